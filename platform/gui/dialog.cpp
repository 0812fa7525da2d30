// Modal dialogs: the core that holds a running dialog's controls and turns
// what the backend reports into messages, and CDialog on top of it.
#include <algorithm>

#include "platform/gui/core.h"

namespace qsf {
namespace gui {

namespace {

// Runs modal dialogs. DialogCore holds the current text, check, enabled and visible state of the
// controls, and its setters update that state before passing it to the peer that displays it. User
// actions come back from the peer through calls such as TextEdited and Clicked, which update the
// state and then send messages to the core. CDialog::DoModal ties this together: it builds the
// core, attaches itself, creates the peer, initializes, runs the modal loop and detaches. Once End
// has latched ended_, later clicks, key presses and close requests are ignored.
bool TakesFocus(ControlKind kind) {
  return kind != ControlKind::kStatic && kind != ControlKind::kIcon &&
         kind != ControlKind::kGroupBox;
}

bool IsButton(ControlKind kind) {
  return kind == ControlKind::kPushButton || kind == ControlKind::kDefPushButton ||
         kind == ControlKind::kAutoCheckBox || kind == ControlKind::kAutoRadioButton;
}

}  // namespace

// --- ControlHandle -----------------------------------------------------------

ControlHandle::ControlHandle(DialogCore* dialog, int index) : dialog_(dialog), index_(index) {
  // The wrapper points back at this object, so a handle must stay at one address; the core keeps
  // each one in its own unique_ptr.
  wrapper_.m_hWnd = this;
}

int ControlHandle::ControlId() const { return dialog_->control(index_).tmpl->id; }

bool ControlHandle::Enable(bool enable) {
  // Read before the change, because the result is the previous state, as with EnableWindow: true
  // if the control was disabled.
  bool wasDisabled = !dialog_->control(index_).enabled;
  dialog_->SetControlEnabled(index_, enable);
  return wasDisabled;
}

bool ControlHandle::IsEnabled() const { return dialog_->control(index_).enabled; }
void ControlHandle::Show(bool show) { dialog_->SetControlVisible(index_, show); }
bool ControlHandle::IsVisible() const { return dialog_->control(index_).visible; }
void ControlHandle::SetText(std::string_view text) { dialog_->SetControlText(index_, text); }
std::string ControlHandle::GetText() const { return dialog_->control(index_).text; }
void ControlHandle::Focus() {
  if (dialog_->peer() != nullptr) dialog_->peer()->SetFocus(index_);
}

// --- DialogCore --------------------------------------------------------------

DialogCore::DialogCore(const DialogTemplate& tmpl) : tmpl_(tmpl), caption_(tmpl.caption) {
  controls_.reserve(tmpl.controls.size());
  for (const ControlTemplate& c : tmpl.controls) {
    Control control;
    // Controls keep pointers into the template, so the template's control list must outlive the
    // core.
    control.tmpl = &c;
    control.text = std::string(c.text);
    // The two flags work in opposite senses: a control with no style bits starts enabled but
    // hidden.
    control.enabled = (c.style & style::kDisabled) == 0;
    control.visible = (c.style & style::kVisible) != 0;
    controls_.push_back(std::move(control));
  }
  for (int i = 0; i < controlCount(); ++i) {
    controls_[i].handle = std::make_unique<ControlHandle>(this, i);
  }
  systemMenu_.owner_ = this;
  ResetSystemMenu();
}

DialogCore::~DialogCore() {
  systemMenu_.owner_ = nullptr;
  // The peer was given a reference to this core, so it is destroyed first, while the controls and
  // menu still exist.
  peer_.reset();
}

bool DialogCore::Create(DialogPeer* owner) {
  peer_ = CurrentWindowSystem().CreateDialogPeer(tmpl_, *this, owner);
  if (peer_ == nullptr) return false;
  // The constructor filled the menu before there was a peer to receive it, so it is sent now.
  MenuChanged();
  return true;
}

void DialogCore::End(int result) {
  // The first result wins; a second EndDialog can't replace it.
  if (ended_) return;
  ended_ = true;
  result_ = result;
  if (peer_ != nullptr) peer_->EndModal();
}

// With duplicate ids the first control in template order is found, so the others can be reached
// only by index.
int DialogCore::IndexOf(int id) const {
  for (int i = 0; i < controlCount(); ++i) {
    if (controls_[i].tmpl->id == id) return i;
  }
  return -1;
}

ControlHandle* DialogCore::Handle(int id) {
  int index = IndexOf(id);
  return index >= 0 ? controls_[index].handle.get() : nullptr;
}

void DialogCore::SetControlText(int index, std::string_view text) {
  Control& c = controls_[index];
  // Unchanged text isn't sent to the peer again. This setter sends no EN_CHANGE itself; TextEdited
  // does that for the user's edits.
  if (c.text == text) return;
  c.text = std::string(text);
  if (peer_ != nullptr) peer_->SetText(index, c.text);
}

// `always` sends the state to the peer even when the core sees no change, which DDX_Radio relies
// on.
void DialogCore::SetControlChecked(int index, bool checked, bool always) {
  Control& c = controls_[index];
  if (c.checked == checked && !always) return;
  c.checked = checked;
  if (peer_ != nullptr) peer_->SetChecked(index, checked);
}

void DialogCore::SetControlEnabled(int index, bool enabled) {
  Control& c = controls_[index];
  if (c.enabled == enabled) return;
  c.enabled = enabled;
  if (peer_ != nullptr) peer_->SetEnabled(index, enabled);
}

void DialogCore::SetControlVisible(int index, bool visible) {
  Control& c = controls_[index];
  if (c.visible == visible) return;
  c.visible = visible;
  if (peer_ != nullptr) peer_->SetVisible(index, visible);
}

void DialogCore::FocusQuietly(int index) {
  if (peer_ == nullptr) return;
  // While this is above zero FocusLeft drops what the peer reports, so a focus move made by the
  // program sends no EN_KILLFOCUS. A counter lets such calls nest.
  ++quietFocus_;
  peer_->SetFocus(index);
  --quietFocus_;
}

void DialogCore::FocusFirstTabStop() {
  for (int i = 0; i < controlCount(); ++i) {
    const Control& c = controls_[i];
    if ((c.tmpl->style & style::kTabStop) && c.enabled && c.visible && TakesFocus(c.tmpl->kind)) {
      FocusQuietly(i);
      return;
    }
  }
}

// Runs from `index` to just before the next control with kGroup, skipping other kinds of control
// on the way. With kGroup on 3 and 6 and radio buttons at 3, 4 and 5, index 3 gives {3, 4, 5} but
// index 4 gives only {4, 5}, so callers pass the group's first control.
std::vector<int> DialogCore::RadioGroup(int index) const {
  std::vector<int> group;
  for (int i = index; i < controlCount(); ++i) {
    const ControlTemplate& t = *controls_[i].tmpl;
    if (i > index && (t.style & style::kGroup)) break;
    if (t.kind == ControlKind::kAutoRadioButton) group.push_back(i);
  }
  return group;
}

void DialogCore::ResetSystemMenu() {
  systemMenu_.items_.clear();
  // A modal frame's own system menu: Move, then Close.
  systemMenu_.items_.push_back(CMenu::Item{MF_STRING, SC_MOVE, "&Move"});
  systemMenu_.items_.push_back(CMenu::Item{MF_SEPARATOR, 0, ""});
  systemMenu_.items_.push_back(CMenu::Item{MF_STRING, SC_CLOSE, "&Close\tAlt+F4"});
  MenuChanged();
}

void DialogCore::MenuChanged() {
  if (peer_ == nullptr) return;
  std::vector<MenuItem> items;
  for (const CMenu::Item& item : systemMenu_.items_) {
    items.push_back(MenuItem{(item.flags & MF_SEPARATOR) != 0, item.id, item.text});
  }
  peer_->SetSystemMenu(items);
}

HICON DialogCore::SetIcon(HICON icon, bool big) {
  HICON& slot = big ? bigIcon_ : smallIcon_;
  HICON previous = slot;
  slot = icon;
  if (peer_ != nullptr) peer_->SetIcon(icon, big);
  return previous;
}

void DialogCore::SetText(std::string_view text) {
  caption_ = std::string(text);
  // Index -1 stands for the window's caption rather than a control.
  if (peer_ != nullptr) peer_->SetText(-1, caption_);
}

void DialogCore::Command(int id, UINT code) {
  // The id goes in the low word and the notification code in the high word: id 5 with EN_CHANGE
  // (0x0300) is 0x03000005. The handler runs before this returns and may end the dialog.
  qsf::SendMessage(this, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), code), 0);
}

// The dialog manager's own processing.
LRESULT DialogCore::DefaultProc(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system and masked off: 0xF063
      // still counts as SC_CLOSE, 0xF060.
      if ((wParam & 0xFFF0) == SC_CLOSE) qsf::SendMessage(this, WM_CLOSE, 0, 0);
      if ((wParam & 0xFFF0) == SC_MOVE && peer_ != nullptr) peer_->StartMove();
      return 0;
    case WM_CLOSE:
      // Closing becomes a Cancel command, so the close box and Esc both end up in the same
      // IDCANCEL handler.
      Command(IDCANCEL, BN_CLICKED);
      return 0;
    case WM_PAINT:
      // The surface is set only while Paint runs; a WM_PAINT sent at another time draws nothing.
      if (surface_ != nullptr) surface_->DrawDefault();
      return 0;
    case WM_ICONERASEBKGND:
      if (surface_ != nullptr) surface_->EraseBackground();
      return 1;
    default:
      return 0;
  }
}

void DialogCore::TextEdited(int index, std::string_view text) {
  Control& c = controls_[index];
  if (c.text == text) return;
  // Stored before the notification, so an EN_CHANGE handler reads the new text. The peer isn't
  // told, as the edit came from it.
  c.text = std::string(text);
  Command(c.tmpl->id, EN_CHANGE);
}

void DialogCore::FocusLeft(int index) {
  if (quietFocus_ > 0 || ended_) return;
  const Control& c = controls_[index];
  if (c.tmpl->kind == ControlKind::kEdit) Command(c.tmpl->id, EN_KILLFOCUS);
}

void DialogCore::Clicked(int index) {
  Control& c = controls_[index];
  if (!c.enabled || !c.visible || !IsButton(c.tmpl->kind) || ended_) return;
  if (c.tmpl->kind == ControlKind::kAutoCheckBox) {
    SetControlChecked(index, !c.checked);
  } else if (c.tmpl->kind == ControlKind::kAutoRadioButton) {
    // Walks back to the control that opens the group, or to control 0. With kGroup on 3, a click
    // on 5 steps through 4 to 3, and of the buttons from 3 on only 5 is left checked.
    int first = index;
    while (first > 0 && !(controls_[first].tmpl->style & style::kGroup)) --first;
    for (int i : RadioGroup(first)) SetControlChecked(i, i == index);
    // A backend may have toggled its own button off; it shows our state.
    if (peer_ != nullptr) peer_->SetChecked(index, true);
  }
  // Sent last, so the handler sees the new check state.
  Command(c.tmpl->id, BN_CLICKED);
}

void DialogCore::EnterPressed() {
  if (ended_) return;
  for (int i = 0; i < controlCount(); ++i) {
    const Control& c = controls_[i];
    if (c.tmpl->kind == ControlKind::kDefPushButton) {
      // A disabled default button swallows Enter: the dialog stays.
      if (c.enabled && c.visible) Command(c.tmpl->id, BN_CLICKED);
      return;
    }
  }
  // A template without a default button still treats Enter as OK.
  Command(IDOK, BN_CLICKED);
}

void DialogCore::EscapePressed() {
  if (!ended_) Command(IDCANCEL, BN_CLICKED);
}

void DialogCore::CloseBoxPressed() {
  // Takes the full route through WM_SYSCOMMAND, WM_CLOSE and IDCANCEL, so a dialog can step in at
  // each stage.
  if (!ended_) qsf::SendMessage(this, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogCore::SystemCommand(unsigned id) {
  if (!ended_) qsf::SendMessage(this, WM_SYSCOMMAND, id, 0);
}

void DialogCore::Paint(PaintSurface& surface) {
  // Restoring the earlier surface keeps a nested Paint from leaving the outer one without its
  // surface.
  PaintSurface* saved = surface_;
  surface_ = &surface;
  qsf::SendMessage(this, WM_PAINT, 0, 0);
  surface_ = saved;
}

const IconResource* DialogCore::QueryDragIcon() {
  // The message result carries the icon pointer; DefaultProc answers 0, which reads as no icon.
  return reinterpret_cast<const IconResource*>(qsf::SendMessage(this, WM_QUERYDRAGICON, 0, 0));
}

}  // namespace gui

// --- CDialog -------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* pParentWnd)
    : templateId_(templateId), m_pParentWnd(pParentWnd) {}

CDialog::CDialog() = default;

CDialog::~CDialog() = default;

BOOL CDialog::InitModalIndirect(const gui::DialogTemplate* tmpl, CWnd* pParentWnd) {
  // Only the pointer is kept, so the template must stay alive through DoModal, where it takes
  // precedence over templateId_.
  template_ = tmpl;
  m_pParentWnd = pParentWnd;
  return tmpl != nullptr;
}

INT_PTR CDialog::DoModal() {
  const gui::DialogTemplate* tmpl =
      template_ != nullptr ? template_ : gui::FindDialogTemplate(static_cast<int>(templateId_));
  // A dialog that already has a window is refused too, so DoModal can't be re-entered on the same
  // object.
  if (tmpl == nullptr || m_hWnd != nullptr) return -1;

  CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
  // The dialog may itself be the main window and must not become its own owner.
  gui::DialogPeer* ownerPeer =
      owner != nullptr && owner != this ? gui::PeerOf(owner->m_hWnd) : nullptr;

  auto core = std::make_unique<gui::DialogCore>(*tmpl);
  // Attached before the peer exists, so messages arising during creation can already reach this
  // object.
  SubclassWindow(core.get());
  if (!core->Create(ownerPeer)) {
    UnsubclassWindow();
    return -1;
  }
  // OnInitDialog returns FALSE when it has placed the focus itself. It may also have called
  // EndDialog, in which case the modal loop is skipped.
  if (OnInitDialog() && !core->ended()) core->FocusFirstTabStop();
  if (!core->ended()) core->peer()->RunModal();
  // The peer may have returned without EndDialog (its window went away).
  int result = core->ended() ? core->result() : IDCANCEL;
  // The core is destroyed when this function returns, so the dialog lets go of it first.
  UnsubclassWindow();
  return result;
}

// Records the result and asks the peer to leave its loop; the window is torn down later, as
// DoModal returns. Without a window it does nothing.
void CDialog::EndDialog(int result) {
  gui::DialogCore* dialog = m_hWnd != nullptr ? m_hWnd->Dialog() : nullptr;
  if (dialog != nullptr) dialog->End(result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // If the exchange fails, the dialog stays open for the user to correct the entry.
  if (UpdateData(TRUE)) EndDialog(IDOK);
}

// No exchange takes place, so edits still in the controls aren't copied to the members.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CWnd::DefWindowProc(message, wParam, lParam);
}

}  // namespace qsf
