/*
 * Puts dialogs, message boxes, the system choosers and the wait cursor on the Win32 API. A dialog
 * peer builds its window from a template resource, turns window messages into calls on its
 * DialogSite, and runs its own message loop from RunModal until EndModal. The peers share the
 * backend's state: the stack of running modal dialogs, which supplies default owners, the busy
 * window and the wait count. Long work can move to a second thread while the window thread keeps
 * dispatching messages; calls from that worker that touch windows are queued back to the window
 * thread. The backend must be constructed on the thread that will own the windows.
 */
#include "platform/gui/win32/win32_gui.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <cstdio>
#include <cstring>

#include "platform/gui/win32/text.h"

#include <windows.h>
#include <commdlg.h>
#include <objbase.h>
#include <shlobj.h>
#include <shellapi.h>
#include <shobjidl.h>

namespace qsf::gui::win32 {

namespace {

HINSTANCE Module(void* module) { return static_cast<HINSTANCE>(module); }

bool IsEditKind(ControlKind kind) { return kind == ControlKind::kEdit; }

// The buffer has one extra place for the terminator, and the result is cut to the count actually
// copied, so no trailing NUL stays in the string: for "abc" the buffer holds 4 and the result 3.
std::wstring WindowTextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int n = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(n, 0)));
  return text;
}

// The handle is shared (LR_SHARED) and belongs to the system, so callers must not destroy it. No
// icon gives a null handle, which WM_SETICON takes as "remove the icon".
HICON IconHandle(void* module, const IconResource* icon, bool big) {
  if (icon == nullptr) return nullptr;
  const int cx = GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON);
  const int cy = GetSystemMetrics(big ? SM_CYICON : SM_CYSMICON);
  return static_cast<HICON>(
      LoadImageW(Module(module), MAKEINTRESOURCEW(icon->id), IMAGE_ICON, cx, cy, LR_SHARED));
}

// The template of dialog `tmpl` among the module's resources, copied so
// that it can be made without showing it at once (the framework fills the
// controls first).
std::vector<unsigned char> LoadDialogTemplate(void* module, const DialogTemplate& tmpl) {
  HINSTANCE instance = Module(module);
  const LPCWSTR kDialogType = MAKEINTRESOURCEW(5);  // RT_DIALOG
  // The template's exact language comes first; if the module lacks it, the system's own choice of
  // language decides. An empty result means there is no usable template.
  HRSRC found = FindResourceExW(instance, kDialogType, MAKEINTRESOURCEW(tmpl.id),
                                static_cast<WORD>(tmpl.language));
  if (found == nullptr) found = FindResourceW(instance, MAKEINTRESOURCEW(tmpl.id), kDialogType);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(instance, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(instance, found);
  // 18 bytes is the header of a plain DLGTEMPLATE. The check also covers the extended layout's
  // style at bytes 12 to 15, so the reads and the write below stay inside the copy.
  if (data == nullptr || size < 18) return {};
  std::vector<unsigned char> bytes(static_cast<const unsigned char*>(data),
                                   static_cast<const unsigned char*>(data) + size);
  // DLGTEMPLATEEX starts with version 1 and signature 0xFFFF; its style
  // follows the help id and the extended style. A plain DLGTEMPLATE starts
  // with the style.
  const bool extended = bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0xFF && bytes[3] == 0xFF;
  // Version and signature take 2 bytes each, the help id and the extended style 4 each, hence 12.
  const size_t styleAt = extended ? 12 : 0;
  DWORD style;
  std::memcpy(&style, bytes.data() + styleAt, sizeof style);
  style &= ~static_cast<DWORD>(WS_VISIBLE);
  std::memcpy(bytes.data() + styleAt, &style, sizeof style);
  return bytes;
}

// Painting during WM_PAINT for the framework's paint handler.
class PaintOnWindow final : public PaintSurface {
 public:
  PaintOnWindow(HWND window, void* module) : window_(window), module_(module) {}
  // Ends the painting only if some drawing began it, so BeginPaint and EndPaint stay paired.
  ~PaintOnWindow() {
    if (dc_ != nullptr) EndPaint(window_, &paint_);
  }

  // The default procedure does its own BeginPaint and EndPaint, so it may run only while this
  // object has not begun painting; after the first drawing call this does nothing.
  void DrawDefault() override {
    if (dc_ == nullptr) DefWindowProcW(window_, WM_PAINT, 0, 0);
  }
  void EraseBackground() override {
    RECT rect;
    GetClientRect(window_, &rect);
    FillRect(Dc(), &rect, GetSysColorBrush(COLOR_3DFACE));
  }
  void DrawIcon(int x, int y, const IconResource& icon) override {
    ::DrawIcon(Dc(), x, y, IconHandle(module_, &icon, true));
  }

 private:
  // Painting begins at the first drawing call rather than in the constructor, which leaves
  // DrawDefault possible until then. Later calls reuse the same context.
  HDC Dc() {
    if (dc_ == nullptr) dc_ = BeginPaint(window_, &paint_);
    return dc_;
  }

  HWND window_;
  void* module_;
  PAINTSTRUCT paint_{};
  HDC dc_ = nullptr;
};

}  // namespace

// --- Dialogs ------------------------------------------------------------------

class Win32DialogPeer final : public DialogPeer {
 public:
  // The template and the site are held by reference and must outlive the peer.
  Win32DialogPeer(Win32Gui* gui, const DialogTemplate& tmpl, DialogSite& site)
      : gui_(gui), tmpl_(tmpl), site_(site) {}

  // The user pointer is cleared first: DestroyWindow sends further messages, and Proc then finds
  // no peer and leaves the site alone.
  ~Win32DialogPeer() override {
    if (window_ != nullptr) {
      SetWindowLongPtrW(window_, DWLP_USER, 0);
      DestroyWindow(window_);
    }
  }

  // Makes the hidden window and pairs its children with the template's controls. window_ is set by
  // Proc during WM_INITDIALOG, before the creating call returns. After a failure the peer is
  // unusable, and its destructor destroys any window that was made.
  bool Create(HWND owner) {
    std::vector<unsigned char> bytes = LoadDialogTemplate(gui_->module(), tmpl_);
    if (bytes.empty()) return false;
    owner_ = owner;
    HWND window = CreateDialogIndirectParamW(Module(gui_->module()),
                                             reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                             &Proc, reinterpret_cast<LPARAM>(this));
    if (window == nullptr) return false;
    // The dialog manager makes the controls in template order, which is
    // also their order among the dialog's children.
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      controls_.push_back(child);
    }
    // Count and ids must both agree, because controls are addressed by index afterwards. Ids are
    // compared in their low 16 bits, so an id of -1 in the table matches 65535 in the resource.
    bool matches = controls_.size() == tmpl_.controls.size();
    for (size_t i = 0; matches && i < controls_.size(); ++i) {
      const int id = tmpl_.controls[i].id;
      matches = (GetDlgCtrlID(controls_[i]) & 0xFFFF) == (id & 0xFFFF);
    }
    if (!matches) {
      // A module whose template is not the one the framework holds.
      controls_.clear();
      // With controls_ empty, Proc forwards nothing from this window to the site.
      return false;
    }
    // Kept so that CentreUnlessMoved can tell whether the dialog was moved between creation and
    // showing.
    GetWindowRect(window_, &created_);
    return true;
  }

  // As the framework centres a modal dialog whose OnInitDialog left it where
  // the template put it: over its owner, or over the work area when it has
  // none (or the owner is minimised), kept inside the work area.
  void CentreUnlessMoved() {
    RECT now;
    GetWindowRect(window_, &now);
    if (!EqualRect(&now, &created_)) return;  // the dialog placed itself
    HMONITOR monitor =
        MonitorFromWindow(owner_ != nullptr ? owner_ : window_, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const RECT area = info.rcWork;
    RECT over = area;
    if (owner_ != nullptr && IsWindowVisible(owner_) && !::IsIconic(owner_))
      GetWindowRect(owner_, &over);
    // For an owner from 100 to 900 and a dialog 300 wide, x is 100 + (800 - 300) / 2 = 350.
    const int w = now.right - now.left, h = now.bottom - now.top;
    int x = over.left + (over.right - over.left - w) / 2;
    int y = over.top + (over.bottom - over.top - h) / 2;
    // The upper limit is applied before the lower one, so a dialog larger than the work area keeps
    // its top left corner visible: with an area from 0 to 1000 and a width of 1200, min gives -200
    // or less and max brings it back to 0.
    x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - w));
    y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - h));
    SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  HWND window() const { return window_; }

  // --- DialogPeer ----------------------------------------------------------
  void SetText(int control, std::string_view text) override {
    // A negative control means the dialog's own caption; otherwise it is an index into the
    // template's controls.
    if (window_ == nullptr) return;
    // Setting an edit's text sends EN_CHANGE before the call returns. Command ignores it while
    // this count is above zero, so only the user's changes reach TextEdited. A count, unlike a
    // flag, survives nested calls.
    ++settingText_;
    if (control < 0) {
      SetWindowTextW(window_, Utf8ToWide(text).c_str());
    } else if (IsEditKind(tmpl_.controls[control].kind)) {
      // An edit's content is in the ANSI code page in both directions; Command reads it back with
      // WideToAnsi.
      SetWindowTextW(controls_[control], AnsiToWide(text).c_str());
    } else {
      SetWindowTextW(controls_[control], Utf8ToWide(text).c_str());
    }
    --settingText_;
  }

  void SetChecked(int control, bool checked) override {
    SendMessageW(controls_[control], BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }

  void SetEnabled(int control, bool enabled) override {
    EnableWindow(controls_[control], enabled ? TRUE : FALSE);
  }

  void SetVisible(int control, bool visible) override {
    ShowWindow(controls_[control], visible ? SW_SHOW : SW_HIDE);
  }

  void SetFocus(int control) override {
    if (control < 0) return;
    // A hidden window cannot take the focus usefully, so the request is kept and RunModal repeats
    // it after showing the window. The last request wins.
    if (!IsWindowVisible(window_)) {
      pendingFocus_ = control;  // given when the dialog shows
      return;
    }
    // Through the dialog manager, so the default button follows the focus.
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(controls_[control]), TRUE);
  }

  void SetSystemMenu(std::span<const MenuItem> items) override {
    // Resetting destroys the earlier modified copy and the next call makes a fresh one, so setting
    // the menu again does not pile up items.
    GetSystemMenu(window_, TRUE);  // back to the window's own items
    HMENU menu = GetSystemMenu(window_, FALSE);
    if (menu == nullptr) return;
    // The window's own commands (Close and the like) are in the menu
    // already; only the program's items are added after them.
    size_t first = 0;
    while (first < items.size() && (items[first].separator || items[first].id >= 0xF000)) ++first;
    // Steps back over the separator just before the first program item so that it is appended too.
    // For Move (0xF010), Close (0xF060), a separator and an item with id 0x10, the loop stops at 3
    // and this makes it 2.
    if (first > 0 && items[first - 1].separator) --first;
    for (size_t i = first; i < items.size(); ++i) {
      const MenuItem& item = items[i];
      if (item.separator) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else {
        AppendMenuW(menu, MF_STRING, item.id, Utf8ToWide(item.text).c_str());
      }
    }
  }

  void SetIcon(const IconResource* icon, bool big) override {
    SendMessageW(window_, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                 reinterpret_cast<LPARAM>(IconHandle(gui_->module(), icon, big)));
  }

  bool IsIconic() const override { return ::IsIconic(window_) != FALSE; }

  // Goes straight to the default procedure, which runs the system's move loop, without passing
  // through Handle.
  void StartMove() override { DefWindowProcW(window_, WM_SYSCOMMAND, SC_MOVE, 0); }

  void ClientSize(int* width, int* height) const override {
    RECT rect{};
    GetClientRect(window_, &rect);
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
  }

  void Invalidate() override { InvalidateRect(window_, nullptr, TRUE); }

  // Shows the dialog and dispatches messages until EndModal or WM_QUIT. ended_ is not reset, so a
  // peer runs modally once, and a dialog already ended while it was being set up is never shown.
  void RunModal() override {
    if (ended_) return;
    // Only an owner that was enabled is disabled and later enabled again; one that something else
    // had disabled stays that way.
    const bool ownerWasEnabled = owner_ != nullptr && IsWindowEnabled(owner_);
    if (ownerWasEnabled) EnableWindow(owner_, FALSE);
    // From here until the loop ends, this dialog is what ActiveWindow returns, and so the default
    // owner of boxes and choosers.
    gui_->modal_.push_back(this);
    CentreUnlessMoved();
    ShowWindow(window_, SW_SHOWNORMAL);
    SetForegroundWindow(window_);
    if (pendingFocus_ >= 0) {
      const int control = pendingFocus_;
      // Cleared before the call, which must come after ShowWindow: while the window is hidden
      // SetFocus would only store the request again.
      pendingFocus_ = -1;
      SetFocus(control);
    }
    MSG message;
    while (!ended_) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        PostQuitMessage(static_cast<int>(message.wParam));  // for the loop outside
        break;
      }
      if (got < 0) break;
      // Handles Tab, Enter, Esc and the like. When it returns true it has already processed the
      // message, which must not be dispatched a second time.
      if (!IsDialogMessageW(window_, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    gui_->modal_.erase(std::find(gui_->modal_.begin(), gui_->modal_.end(), this));
    // The owner comes back before this window goes, so it is activated.
    if (ownerWasEnabled) EnableWindow(owner_, TRUE);
    ShowWindow(window_, SW_HIDE);
  }

  // Only marks the end; RunModal does the hiding and the enabling of the owner. The posted message
  // is needed because the loop tests ended_ only after GetMessageW returns.
  void EndModal() override {
    ended_ = true;
    if (window_ != nullptr) PostMessageW(window_, WM_NULL, 0, 0);  // wakes the loop
  }

 private:
  // The result is the template index that the site knows the control by, or -1 for a window that
  // is not one of the controls.
  int IndexOf(HWND control) const {
    for (size_t i = 0; i < controls_.size(); ++i) {
      if (controls_[i] == control) return static_cast<int>(i);
    }
    return -1;
  }

  // Windows sends messages before WM_INITDIALOG, when no peer is attached, and others before
  // Create has listed the controls. Both kinds get FALSE, the default handling.
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<Win32DialogPeer*>(lParam);
      self->window_ = window;
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      return FALSE;  // the framework gives the focus
    }
    auto* self = reinterpret_cast<Win32DialogPeer*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr || self->controls_.empty()) return FALSE;
    return self->Handle(message, wParam, lParam);
  }

  // TRUE tells the dialog manager that the message is dealt with, FALSE asks for its default
  // handling, apart from the few messages whose answer is the return value itself.
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COMMAND:
        return Command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      case WM_SYSCOMMAND:
        // The system uses the low four bits of a system command itself, so they are masked off
        // before comparing.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
          if (gui_->busyWindow() != window_) site_.CloseBoxPressed();  // inert while busy
          return TRUE;
        }
        // The program's own items; moving, minimising and the like stay
        // the window's.
        if ((wParam & 0xFFF0) < 0xF000) {
          site_.SystemCommand(static_cast<unsigned>(wParam));
          return TRUE;
        }
        return FALSE;
      // Reached by closes that do not come through WM_SYSCOMMAND. TRUE holds back the dialog
      // manager's own handling, so the site alone decides whether the dialog ends.
      case WM_CLOSE:
        if (gui_->busyWindow() != window_) site_.CloseBoxPressed();
        return TRUE;
      case WM_PAINT: {
        ++gui_->paints_;
        // The surface's destructor ends the painting when this block is left, after the site has
        // drawn.
        PaintOnWindow surface(window_, gui_->module());
        site_.Paint(surface);
        return TRUE;
      }
      case WM_QUERYDRAGICON:
        // One of the messages a dialog procedure answers by its result.
        return reinterpret_cast<INT_PTR>(IconHandle(gui_->module(), site_.QueryDragIcon(), true));
      case WM_SETCURSOR:
        if (gui_->waiting()) {
          ::SetCursor(LoadCursorA(nullptr, IDC_WAIT));
          // The return value only says that the message was handled; the answer the sender sees
          // goes into DWLP_MSGRESULT. TRUE there stops the control under the mouse from setting
          // its own cursor over the hourglass.
          SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  // Translates a control's notification into a site call by template index. Esc in a dialog that
  // has an IDCANCEL button arrives with that button's handle and is therefore reported as a click,
  // not as EscapePressed.
  INT_PTR Command(UINT id, UINT code, HWND control) {
    const int index = control != nullptr ? IndexOf(control) : -1;
    if (index < 0) {
      // From the dialog manager: Enter with no default button to click,
      // or Esc.
      if (control == nullptr && id == IDCANCEL) site_.EscapePressed();
      if (control == nullptr && id == IDOK) site_.EnterPressed();
      return TRUE;
    }
    const ControlKind kind = tmpl_.controls[index].kind;
    if (IsEditKind(kind)) {
      if (code == EN_CHANGE && settingText_ == 0) {
        // The site gets the whole new text each time, not the difference.
        site_.TextEdited(index, WideToAnsi(WindowTextOf(control)));
      } else if (code == EN_KILLFOCUS) {
        // Only a move to another control of this dialog counts; a box or
        // chooser opening, or another program taking the focus, does not.
        HWND next = GetFocus();
        if (next != nullptr && IsChild(window_, next)) site_.FocusLeft(index);
      }
    } else if (code == BN_CLICKED) {
      site_.Clicked(index);
    }
    return TRUE;
  }

  Win32Gui* gui_;
  const DialogTemplate& tmpl_;
  DialogSite& site_;
  HWND window_ = nullptr;
  HWND owner_ = nullptr;
  RECT created_{};  // where the template put it
  // In template order, so the same index serves controls_ and tmpl_.controls.
  std::vector<HWND> controls_;
  // Above zero while SetText is changing a text.
  int settingText_ = 0;
  // Index of the control to focus once the window shows, or -1 for none.
  int pendingFocus_ = -1;
  bool ended_ = false;
};

// --- The backend --------------------------------------------------------------

Win32Gui::Win32Gui(void* module) : module_(module != nullptr ? module : GetModuleHandleW(nullptr)) {
  // OnWindowThread compares against this id to decide whether a call must be handed over.
  windowThread_ = GetCurrentThreadId();
  // COM counts each successful initialization, including one on a thread already initialized the
  // same way, and needs a matching CoUninitialize. A failed one, such as a different threading
  // mode, must not be matched, hence the flag.
  comInitialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  previousServices_ = platform::InstallServices(this);
  previousWindowSystem_ = InstallWindowSystem(this);
}

// Undoes the constructor in reverse order. COM is initialized per thread, so this has to run on
// the thread that constructed the object.
Win32Gui::~Win32Gui() {
  InstallWindowSystem(previousWindowSystem_);
  platform::InstallServices(previousServices_);
  if (comInitialized_) CoUninitialize();
}

// The file name of the module without folder and extension: "C:\Tools\app.1.exe" gives "app.1". A
// dot in first place is not taken as the start of an extension.
std::string Win32Gui::ModuleName() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetModuleFileNameW(Module(module_), path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut, so the buffer doubles and the call
    // repeats. A failure returns 0 and ends the loop with an empty name.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.resize(dot);
  return WideToUtf8(name);
}

// Null for no peer and for a peer of another class.
void* Win32Gui::WindowOf(const DialogPeer* peer) {
  const auto* win32 = dynamic_cast<const Win32DialogPeer*>(peer);
  return win32 != nullptr ? win32->window() : nullptr;
}

void* Win32Gui::ActiveWindow() const { return modal_.empty() ? nullptr : modal_.back()->window(); }

// An explicit owner wins; without one the innermost running modal dialog is used, or no owner at
// all.
void* Win32Gui::OwnerWindow(DialogPeer* owner) const {
  void* window = WindowOf(owner);
  return window != nullptr ? window : ActiveWindow();
}

void Win32Gui::ShowMessage(std::string_view text) {
  // Off the window thread the method calls itself again over there. The captured references are
  // valid only because the caller waits until the call has run; the other methods with this first
  // line rely on the same.
  if (!OnWindowThread()) return CallOnWindowThread([&] { ShowMessage(text); });
  const std::string bytes(text);
  const std::string caption = Utf8ToAnsi(ProgramName());
  MessageBoxA(static_cast<HWND>(ActiveWindow()), bytes.c_str(), caption.c_str(),
              MB_OK | MB_ICONEXCLAMATION);
}

void Win32Gui::WriteStandardOutput(std::string_view text) {
  if (!OnWindowThread()) return CallOnWindowThread([&] { WriteStandardOutput(text); });
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void Win32Gui::BeginWaitCursor() {
  if (!OnWindowThread()) return CallOnWindowThread([&] { BeginWaitCursor(); });
  // Begin and End nest; only the outermost pair changes the cursor, and WM_SETCURSOR keeps it in
  // place in between.
  if (waitCount_++ == 0) cursorBeforeWait_ = ::SetCursor(LoadCursorA(nullptr, IDC_WAIT));
}

void Win32Gui::EndWaitCursor() {
  if (!OnWindowThread()) return CallOnWindowThread([&] { EndWaitCursor(); });
  // A surplus End is ignored, so the count never drops below zero here.
  if (waitCount_ == 0) return;
  if (--waitCount_ == 0) {
    HCURSOR previous = static_cast<HCURSOR>(cursorBeforeWait_);
    ::SetCursor(previous != nullptr ? previous : LoadCursorA(nullptr, IDC_ARROW));
  }
}

// Null when the template is missing or does not match; the half-made peer is destroyed on return
// along with its window.
std::unique_ptr<DialogPeer> Win32Gui::CreateDialogPeer(const DialogTemplate& tmpl, DialogSite& site,
                                                       DialogPeer* owner) {
  auto peer = std::make_unique<Win32DialogPeer>(this, tmpl, site);
  if (!peer->Create(static_cast<HWND>(OwnerWindow(owner)))) return nullptr;
  return peer;
}

FileChooserResult Win32Gui::ChooseFile(const FileChooserRequest& request) {
  // "desc\0pattern\0...\0\0", the descriptions in the ANSI code page.
  std::string filter;
  for (const FileFilter& f : request.filters) {
    filter += Utf8ToAnsi(f.description);
    filter += '\0';
    filter += f.patterns;
    filter += '\0';
  }
  filter += '\0';

  // Serves as both input and output. At most size - 1 bytes of the initial name are copied, so the
  // buffer stays terminated.
  std::vector<char> file(32768, '\0');
  std::memcpy(file.data(), request.initialName.data(),
              std::min(request.initialName.size(), file.size() - 1));

  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = static_cast<HWND>(OwnerWindow(request.owner));
  ofn.lpstrFilter = request.filters.empty() ? nullptr : filter.c_str();
  // The index counts from 1; 0 would select the chooser's custom filter, so smaller values are
  // raised to 1.
  ofn.nFilterIndex = static_cast<DWORD>(std::max(request.filterIndex, 1));
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = request.initialDir.empty() ? nullptr : request.initialDir.c_str();
  ofn.lpstrDefExt = request.defaultExt.empty() ? nullptr : request.defaultExt.c_str();
  // The framework's option bits are the chooser's own; the explorer-style
  // chooser is the one with long names.
  ofn.Flags = request.flags | OFN_EXPLORER;

  const BOOL chosen = request.open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
  FileChooserResult result;
  // Cancelling and a chooser error look the same to the caller: a result with chosen unset.
  if (!chosen) return result;
  result.chosen = true;
  result.path = file.data();
  result.filterIndex = static_cast<int>(ofn.nFilterIndex);
  return result;
}

namespace {

// Virtual folders have no file system path; for them hasPath keeps its default and only the
// display name is filled in. The item list stays the caller's to free.
ShellItem ItemOf(LPCITEMIDLIST items) {
  ShellItem item;
  char path[MAX_PATH] = {};
  if (SHGetPathFromIDListA(items, path)) {
    item.path = path;
    item.hasPath = true;
  }
  SHFILEINFOA info{};
  if (SHGetFileInfoA(reinterpret_cast<LPCSTR>(items), 0, &info, sizeof info,
                     SHGFI_PIDL | SHGFI_DISPLAYNAME)) {
    item.displayName = info.szDisplayName;
  }
  return item;
}

// What the browser's callback may do to the browser.
class BrowserControl final : public FolderBrowserControl {
 public:
  // Set at BFFM_INITIALIZED, before events get to use this object.
  HWND window = nullptr;
  void EnableOk(bool enable) override {
    SendMessageA(window, BFFM_ENABLEOK, 0, enable ? TRUE : FALSE);
  }
  void SetSelection(const std::string& path) override {
    // TRUE says that the last argument is a path string and not an item list.
    SendMessageA(window, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
  }
};

// Lives on BrowseForFolder's stack while the browser is open and reaches the callback through its
// lParam.
struct BrowseContext {
  FolderBrowseEvents* events;
  BrowserControl control;
};

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
  auto* context = reinterpret_cast<BrowseContext*>(data);
  switch (message) {
    case BFFM_INITIALIZED:
      context->control.window = window;
      context->events->Initialized(context->control);
      return 0;
    case BFFM_SELCHANGED:
      context->events->SelectionChanged(ItemOf(reinterpret_cast<LPCITEMIDLIST>(lParam)));
      return 0;
    case BFFM_VALIDATEFAILEDA:
      // Nonzero keeps the browser open.
      return context->events->ValidateFailed(reinterpret_cast<const char*>(lParam)) ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace

bool Win32Gui::BrowseForFolder(const FolderBrowseRequest& request, FolderBrowseEvents& events,
                               ShellItem* chosen) {
  LPITEMIDLIST root = nullptr;
  if (request.root != nullptr) {
    // A special folder this backend resolved is browsed from the shell's
    // own item; any other folder from its path.
    for (const Resolved& r : resolved_) {
      // All three fields must agree, since several virtual folders can lack a path and differ in
      // name only.
      if (r.item.path == request.root->path && r.item.hasPath == request.root->hasPath &&
          r.item.displayName == request.root->displayName) {
        SHGetSpecialFolderLocation(nullptr, r.folderId, &root);
        break;
      }
    }
    if (root == nullptr && request.root->hasPath) {
      const std::wstring path = AnsiToWide(request.root->path);
      SFGAOF attributes = 0;
      SHParseDisplayName(path.c_str(), nullptr, &root, 0, &attributes);
    }
    // A requested root that cannot be found fails the call; a null root would silently browse from
    // the desktop instead.
    if (root == nullptr) return false;
  }

  char displayName[MAX_PATH] = {};
  const std::string title = Utf8ToAnsi(request.title);
  BrowseContext context{&events, {}};
  BROWSEINFOA info{};
  info.hwndOwner = static_cast<HWND>(OwnerWindow(request.owner));
  info.pidlRoot = root;
  info.pszDisplayName = displayName;
  info.lpszTitle = title.empty() ? nullptr : title.c_str();
  info.ulFlags = request.flags;
  info.lpfn = &BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(&context);

  LPITEMIDLIST items = SHBrowseForFolderA(&info);
  // Frees the root made above; CoTaskMemFree accepts null, the case of no requested root.
  CoTaskMemFree(root);
  if (items == nullptr) return false;
  char path[MAX_PATH] = {};
  const BOOL hasPath = SHGetPathFromIDListA(items, path);
  CoTaskMemFree(items);
  chosen->hasPath = hasPath != FALSE;
  chosen->path = hasPath ? path : "";
  chosen->displayName = displayName;
  return true;
}

bool Win32Gui::ResolveSpecialFolder(int folderId, ShellItem* item) {
  LPITEMIDLIST items = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &items)) || items == nullptr)
    return false;
  *item = ItemOf(items);
  CoTaskMemFree(items);
  // Remembers which folder id produced this item, so BrowseForFolder can get back to the shell's
  // own item, even for a folder without a path.
  resolved_.push_back(Resolved{*item, folderId});
  return true;
}

int Win32Gui::SystemMetric(Metric metric) {
  switch (metric) {
    case Metric::kIconWidth:
      return GetSystemMetrics(SM_CXICON);
    case Metric::kIconHeight:
      return GetSystemMetrics(SM_CYICON);
    case Metric::kSmallIconWidth:
      return GetSystemMetrics(SM_CXSMICON);
    case Metric::kSmallIconHeight:
      return GetSystemMetrics(SM_CYSMICON);
  }
  return 0;
}

// --- A run off the window thread -------------------------------------------

namespace {

// Keyboard and mouse input for `busy` or one of its controls. The caption
// and the frame (non-client messages) stay the window's, so it moves; its
// close box is ignored in the dialog's procedure.
bool IsInputFor(HWND busy, const MSG& m) {
  const bool input = (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ||
                     (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST);
  // Input for other windows, such as a message box the run has opened, still gets through.
  return input && busy != nullptr && (m.hwnd == busy || IsChild(busy, m.hwnd));
}

// The taskbar's list interface, by its ids (no import library needed).
const CLSID kTaskbarList = {
    0x56FDF344, 0xFD6D, 0x11d0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const IID kTaskbarList3 = {
    0xea1afb91, 0x9e28, 0x4b86, {0x90, 0xe9, 0x9e, 0x9f, 0x8a, 0x5e, 0xef, 0xaf}};

}  // namespace

bool Win32Gui::IgnoredWhileBusy(const void* message) const {
  return IsInputFor(static_cast<HWND>(busy_), *static_cast<const MSG*>(message));
}

bool Win32Gui::OnWindowThread() const { return GetCurrentThreadId() == windowThread_; }

// Runs `work` on a second thread and returns when it is done, keeping the windows alive meanwhile.
// An exception from the work is carried over and thrown again here, so callers see it as if the
// work had run directly.
void Win32Gui::RunOffTheWindowThread(DialogPeer* busy, const std::function<void()>& work) {
  if (!OnWindowThread() || busy_ != nullptr) return work();  // nested: already off
  busy_ = busy != nullptr ? WindowOf(busy) : ActiveWindow();
  BeginWaitCursor();
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  const DWORD windowThread = windowThread_;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // Set after `failure`, which the window thread reads only after the join.
    finished = true;
    PostThreadMessageW(windowThread, WM_NULL, 0, 0);  // wakes the loop below
  });
  // The window thread's own loop meanwhile: paints, moves, the system's
  // pings (answered by dispatching at all), the run's calls and progress.
  MSG message;
  bool quit = false;
  int quitCode = 0;
  while (!finished) {
    calls_.RunQueued();
    ShowTaskbarProgress();
    // The 20 ms limit matters: ShowProgress posts no wake-up, and a thread message can be
    // swallowed by another message loop, such as a message box's. Finish, queued calls and
    // progress are then still noticed at the next pass.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // The quit is held back and posted again at the end, because the worker still uses this
        // function's locals and has to finish first.
        quit = true;
        quitCode = static_cast<int>(message.wParam);
        continue;
      }
      if (IgnoredWhileBusy(&message)) continue;  // inert, dropped
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  worker.join();
  calls_.RunQueued();
  if (taskbar_ != nullptr) {
    auto* taskbar = static_cast<ITaskbarList3*>(taskbar_);
    taskbar->SetProgressState(static_cast<HWND>(busy_), TBPF_NOPROGRESS);
    taskbar->Release();
    taskbar_ = nullptr;
  }
  // Progress left over from this run must not show up in the next, which may also try for the
  // taskbar afresh.
  progress_ = -1;
  taskbarTried_ = false;
  EndWaitCursor();
  busy_ = nullptr;
  // Comes before the rethrow, which leaves the function and would otherwise lose the quit.
  if (quit) PostQuitMessage(quitCode);
  if (failure) std::rethrow_exception(failure);
}

// On the window thread the call runs at once, since waiting for itself would never end. From
// another thread it is queued, and the loop in RunOffTheWindowThread picks it up.
void Win32Gui::CallOnWindowThread(const std::function<void()>& call) {
  if (OnWindowThread()) return call();
  calls_.CallAndWait(call, [&] { PostThreadMessageW(windowThread_, WM_NULL, 0, 0); });
}

void Win32Gui::ShowProgress(int done, int total) {
  if (total <= 0) return;
  // Both numbers travel in one value, so the reader never pairs a new count with an old total: 3
  // of 10 is stored as 3 * 2^32 + 10. A newer report replaces one not yet shown.
  progress_ = (static_cast<long long>(done) << 32) | static_cast<unsigned>(total);
}

void Win32Gui::ShowTaskbarProgress() {
  // Takes the latest report and leaves -1, "nothing new", so each is shown at most once.
  const long long value = progress_.exchange(-1);
  if (value < 0 || busy_ == nullptr) return;
  if (taskbar_ == nullptr) {
    if (taskbarTried_) return;
    // Set before trying, so a failed attempt is not repeated on every pass of the loop during this
    // run.
    taskbarTried_ = true;
    ITaskbarList3* taskbar = static_cast<ITaskbarList3*>(testTaskbar_);
    if (taskbar != nullptr) {
      // Balances the Release at the end of the run, so both sources of the interface are handled
      // alike.
      taskbar->AddRef();
    } else if (FAILED(CoCreateInstance(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3,
                                       reinterpret_cast<void**>(&taskbar))) ||
               taskbar == nullptr) {
      return;  // no taskbar (or an old system): no progress shown, nothing else changes
    }
    // The interface requires HrInit before its other methods are used.
    if (FAILED(taskbar->HrInit())) {
      taskbar->Release();
      return;
    }
    taskbar_ = taskbar;
  }
  auto* taskbar = static_cast<ITaskbarList3*>(taskbar_);
  // Unpacks what ShowProgress stored: the count from the high 32 bits, the total from the low 32.
  taskbar->SetProgressValue(static_cast<HWND>(busy_), static_cast<ULONGLONG>(value >> 32),
                            static_cast<ULONGLONG>(value & 0xFFFFFFFF));
}

}  // namespace qsf::gui::win32
