// Windows as objects: message dispatch through the maps, and the window
// operations every CWnd has.
#include <cstdio>

#include "platform/gui/core.h"

namespace qsf {

// --- Dispatch ------------------------------------------------------------

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window is answered with 0, so callers such as CWnd::SendMessage need not check whether
  // they are attached.
  if (window == nullptr) return 0;
  // An attached object sees the message before the window's own handling, which then runs only if
  // WindowProc or a handler passes the message on through DefWindowProc.
  if (window->subclass != nullptr) return window->subclass->WindowProc(message, wParam, lParam);
  return window->DefaultProc(message, wParam, lParam);
}

namespace {

// Outside WM_COMMAND the message number alone decides. A command must also match the notification
// code in the high word and the control id in the low word: wParam 0x00010064 fits an entry with
// code 1 and id 100. An entry with an ids predicate lets that decide in place of its single id.
bool Matches(const MessageMapEntry& entry, UINT message, WPARAM wParam) {
  if (entry.message != message) return false;
  if (message != WM_COMMAND) return true;
  if (entry.code != HIWORD(wParam)) return false;
  if (entry.ids != nullptr) return entry.ids(static_cast<int>(LOWORD(wParam)));
  // The mask brings a negative id to the 16 bits a command carries: -1 becomes 65535, which is
  // what LOWORD yields for it.
  return static_cast<UINT>(entry.id & 0xFFFF) == LOWORD(wParam);
}

}  // namespace

// Searches the object's own map first and then each base map, stopping at the first match, so a
// derived class's entry hides a base entry for the same message. Messages without a match go to
// DefWindowProc.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler may send this same object another message before it returns. Keeping the outer
  // message here and restoring it afterwards lets a later Default() in the outer handler forward
  // its own message, not the nested one.
  UINT savedMessage = currentMessage_;
  WPARAM savedW = currentWParam_;
  LPARAM savedL = currentLParam_;
  currentMessage_ = message;
  currentWParam_ = wParam;
  currentLParam_ = lParam;
  LRESULT result = 0;
  bool handled = false;
  for (const MessageMap* map = GetMessageMap(); map != nullptr && !handled;
       map = map->base ? map->base() : nullptr) {
    // The entry list has no count; an entry with a null thunk ends it.
    for (const MessageMapEntry* e = map->entries; e != nullptr && e->thunk != nullptr; ++e) {
      if (Matches(*e, message, wParam)) {
        result = e->thunk(this, wParam, lParam);
        handled = true;
        break;
      }
    }
  }
  if (!handled) result = DefWindowProc(message, wParam, lParam);
  currentMessage_ = savedMessage;
  currentWParam_ = savedW;
  currentLParam_ = savedL;
  return result;
}

const MessageMap* CWnd::GetThisMessageMap() {
  // The root of every chain: a lone terminator entry and no base, so the search in WindowProc ends
  // here.
  static const MessageMapEntry entries[] = {MessageMapEntry{}};
  static const MessageMap map{nullptr, entries};
  return &map;
}

const MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Calls DefaultProc directly. Going through SendMessage would lead back into WindowProc and
  // recurse without end for an unhandled message.
  return m_hWnd != nullptr ? m_hWnd->DefaultProc(message, wParam, lParam) : 0;
}

LRESULT CWnd::Default() { return DefWindowProc(currentMessage_, currentWParam_, currentLParam_); }

void CWnd::OnSysCommand(UINT nID, LPARAM lParam) { DefWindowProc(WM_SYSCOMMAND, nID, lParam); }
void CWnd::OnPaint() { DefWindowProc(WM_PAINT, 0, 0); }
HCURSOR CWnd::OnQueryDragIcon() {
  return reinterpret_cast<HCURSOR>(DefWindowProc(WM_QUERYDRAGICON, 0, 0));
}
void CWnd::OnClose() { DefWindowProc(WM_CLOSE, 0, 0); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return qsf::SendMessage(m_hWnd, message, wParam, lParam);
}

// --- Life and handles ------------------------------------------------------

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // Detaches from the window so that SendMessage cannot reach a destroyed object. ~WindowHandle
  // clears the opposite pointer, so either side may go first.
  if (m_hWnd != nullptr && m_hWnd->subclass == this) m_hWnd->subclass = nullptr;
}

CWnd* CWnd::FromHandle(HWND window) {
  if (window == nullptr) return nullptr;
  return window->subclass != nullptr ? window->subclass : window->Permanent();
}

BOOL CWnd::SubclassWindow(HWND window) {
  // The link is one to one: it is refused if this object already has a window or the window
  // already has an object, and nothing changes then.
  if (window == nullptr || m_hWnd != nullptr || window->subclass != nullptr) return FALSE;
  window->subclass = this;
  m_hWnd = window;
  return TRUE;
}

HWND CWnd::UnsubclassWindow() {
  HWND window = m_hWnd;
  // The window's link is cleared only if it points here, so another object's attachment survives.
  if (window != nullptr && window->subclass == this) window->subclass = nullptr;
  m_hWnd = nullptr;
  return window;
}

// --- Window operations -------------------------------------------------------

CWnd* CWnd::GetDlgItem(int id) const {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  if (dialog == nullptr) return nullptr;
  return FromHandle(dialog->Handle(id));
}

int CWnd::GetDlgCtrlID() const { return m_hWnd != nullptr ? m_hWnd->ControlId() : 0; }

BOOL CWnd::EnableWindow(BOOL enable) {
  return m_hWnd != nullptr && m_hWnd->Enable(enable != FALSE) ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const { return m_hWnd != nullptr && m_hWnd->IsEnabled(); }

BOOL CWnd::ShowWindow(int command) {
  if (m_hWnd == nullptr) return FALSE;
  // Read before Show changes it, because the result is the earlier visibility, not success. Any
  // command but SW_HIDE simply shows the window.
  BOOL wasVisible = m_hWnd->IsVisible();
  m_hWnd->Show(command != SW_HIDE);
  return wasVisible;
}

BOOL CWnd::IsWindowVisible() const { return m_hWnd != nullptr && m_hWnd->IsVisible(); }

void CWnd::SetWindowText(std::string_view text) {
  if (m_hWnd != nullptr) m_hWnd->SetText(text);
}

void CWnd::GetWindowText(std::string& text) const {
  text = m_hWnd != nullptr ? m_hWnd->GetText() : std::string();
}

CWnd* CWnd::SetFocus() {
  if (m_hWnd != nullptr) m_hWnd->Focus();
  // The previously focused window is not reported, so a caller cannot use the result to restore
  // focus.
  return nullptr;
}

void CWnd::CheckDlgButton(int id, UINT check) {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  int index = dialog != nullptr ? dialog->IndexOf(id) : -1;
  // Only BST_CHECKED sets the mark; any other value clears it. An id the dialog does not have is
  // ignored.
  if (index >= 0) dialog->SetControlChecked(index, check == BST_CHECKED);
}

UINT CWnd::IsDlgButtonChecked(int id) const {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  int index = dialog != nullptr ? dialog->IndexOf(id) : -1;
  // An unknown id or a missing dialog reads as unchecked, so the result cannot tell these cases
  // apart.
  return index >= 0 && dialog->control(index).checked ? BST_CHECKED : BST_UNCHECKED;
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  if (m_hWnd == nullptr || m_hWnd->Dialog() == nullptr) return FALSE;
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  // The exchange object collects any failure during DoDataExchange, so it is asked only after that
  // returns.
  return dx.failed() ? FALSE : TRUE;
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  if (dialog == nullptr) return nullptr;
  if (bRevert) {
    dialog->ResetSystemMenu();
    // After a reset there is no menu to hand back; call again with FALSE to get the one to edit.
    return nullptr;
  }
  return &dialog->systemMenu();
}

HICON CWnd::SetIcon(HICON icon, BOOL bBigIcon) {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  return dialog != nullptr ? dialog->SetIcon(icon, bBigIcon != FALSE) : nullptr;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  return dialog != nullptr ? dialog->Icon(bBigIcon != FALSE) : nullptr;
}

BOOL CWnd::IsIconic() const {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  return dialog != nullptr && dialog->peer() != nullptr && dialog->peer()->IsIconic();
}

void CWnd::GetClientRect(CRect* rect) const {
  *rect = CRect{};
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  if (dialog != nullptr && dialog->peer() != nullptr) {
    // The rectangle starts out reset, so the client width and height can be written straight into
    // right and bottom. Without a peer it stays reset.
    dialog->peer()->ClientSize(&rect->right, &rect->bottom);
  }
}

void CWnd::Invalidate(BOOL) {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  if (dialog != nullptr && dialog->peer() != nullptr) dialog->peer()->Invalidate();
}

// --- Menus, cursors, painting ------------------------------------------------

BOOL CMenu::AppendMenu(UINT flags, UINT id, std::string_view text) {
  // A separator is stored with id 0 whatever the caller passed. The item is added before the owner
  // is notified, so the owner finds the new item in the menu.
  items_.push_back(Item{flags, (flags & MF_SEPARATOR) ? 0u : id, std::string(text)});
  if (owner_ != nullptr) owner_->MenuChanged();
  return TRUE;
}

UINT CMenu::GetMenuItemID(int position) const {
  // Out of range gives 0xFFFFFFFF, which stays distinct from a separator's 0.
  if (position < 0 || position >= GetMenuItemCount()) return 0xFFFFFFFFu;
  return items_[position].id;
}

std::string CMenu::GetMenuString(int position) const {
  if (position < 0 || position >= GetMenuItemCount()) return {};
  return items_[position].text;
}

void CCmdTarget::BeginWaitCursor() { platform::Services().BeginWaitCursor(); }
void CCmdTarget::EndWaitCursor() { platform::Services().EndWaitCursor(); }

// Tied to scope, so the begin and end calls stay paired on early returns and exceptions; direct
// BeginWaitCursor callers must pair them themselves.
CWaitCursor::CWaitCursor() { platform::Services().BeginWaitCursor(); }
CWaitCursor::~CWaitCursor() { platform::Services().EndWaitCursor(); }

CPaintDC::CPaintDC(CWnd* window) { window_ = window; }

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
  gui::DialogCore* dialog =
      window_ != nullptr && window_->m_hWnd != nullptr ? window_->m_hWnd->Dialog() : nullptr;
  // The surface belongs to the dialog, not to this object, and lasts only for a paint. Without
  // one, nothing is drawn and the result is FALSE.
  if (dialog == nullptr || dialog->surface() == nullptr || icon == nullptr) return FALSE;
  dialog->surface()->DrawIcon(x, y, *icon);
  return TRUE;
}

int GetSystemMetrics(int index) {
  gui::WindowSystem& system = gui::CurrentWindowSystem();
  switch (index) {
    case SM_CXICON:
      return system.SystemMetric(gui::Metric::kIconWidth);
    case SM_CYICON:
      return system.SystemMetric(gui::Metric::kIconHeight);
    case SM_CXSMICON:
      return system.SystemMetric(gui::Metric::kSmallIconWidth);
    case SM_CYSMICON:
      return system.SystemMetric(gui::Metric::kSmallIconHeight);
    default:
      return 0;
  }
}

namespace gui {

WindowHandle::~WindowHandle() {
  // The object may outlive its window; with a null handle its window operations fall back to their
  // unattached results.
  if (subclass != nullptr) subclass->m_hWnd = nullptr;
}

DialogPeer* PeerOf(HWND window) {
  DialogCore* dialog = window != nullptr ? window->Dialog() : nullptr;
  // Null also covers a dialog that has no peer, so callers must check the result.
  return dialog != nullptr ? dialog->peer() : nullptr;
}

}  // namespace gui
}  // namespace qsf
