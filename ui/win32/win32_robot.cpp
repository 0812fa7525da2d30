// The contract suite's robot on Win32. It works the dialogs from a thread
// timer that runs in whichever modal loop is waiting, posting the keys as
// the keyboard would and letting the dialog manager (IsDialogMessage) act
// on them. Kept apart from the suite: <windows.h> and the framework's
// header do not mix.
#include "ui/win32/win32_robot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <thread>

#include "platform/gui/win32/testing/screen_pixels.h"
#include "platform/gui/win32/text.h"
#include "platform/gui/win32/win32_gui.h"
#include "res/qsf_resources.h"

#include <windows.h>

namespace qsf::testing {
namespace {

using gui::win32::Win32Gui;

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

bool IsDialogClass(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return std::wcscmp(name, L"#32770") == 0;
}

class Win32Robot;
Win32Robot* theRobot = nullptr;

class Win32Robot final : public DialogRobot {
 public:
  Win32Robot() {
    theRobot = this;
    timer_ = SetTimer(nullptr, 0, 20, &Win32Robot::Tick);
  }
  ~Win32Robot() override {
    KillTimer(nullptr, timer_);
    theRobot = nullptr;
    EXPECT_TRUE(scripts_.empty()) << scripts_.size() << " dialog scripts did not run";
  }
  std::string Name() const override { return "win32"; }

  void OnDialog(int templateId, std::function<void()> script) override {
    scripts_.push_back({templateId, std::move(script)});
  }
  void CancelNextFileChooser() override { choosers_.push_back(""); }
  void ChooseNextFile(const std::string& path) override { choosers_.push_back(path); }

  void Focus(int id) override {
    HWND top = Top();
    if (top == nullptr) return;
    SendMessageW(top, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(top, id)), TRUE);
    Settle();
  }
  void Type(int id, const std::string& text) override {
    HWND top = Top();
    if (top == nullptr) return;
    Focus(id);
    SetWindowTextA(GetDlgItem(top, id), text.c_str());
    Settle();
  }
  void Key(RobotKey key) override {
    HWND top = Top();
    if (top == nullptr) return;  // keys to no window would go to whatever has the focus
    UINT vk = 0;
    bool shift = false;
    switch (key) {
      case RobotKey::kTab:
        vk = VK_TAB;
        break;
      case RobotKey::kShiftTab:
        vk = VK_TAB;
        shift = true;
        break;
      case RobotKey::kLeft:
        vk = VK_LEFT;
        break;
      case RobotKey::kRight:
        vk = VK_RIGHT;
        break;
      case RobotKey::kEnter:
        vk = VK_RETURN;
        break;
      case RobotKey::kSpace:
        vk = VK_SPACE;
        break;
      case RobotKey::kEscape:
        vk = VK_ESCAPE;
        break;
    }
    BYTE state[256];
    GetKeyboardState(state);
    BYTE saved = state[VK_SHIFT];
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    HWND target = GetFocus() != nullptr ? GetFocus() : top;
    const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16));
    if (vk == VK_SPACE) PostMessageW(target, WM_CHAR, ' ', 1 | (scan << 16));
    PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
    Settle();
    GetKeyboardState(state);
    state[VK_SHIFT] = saved;
    SetKeyboardState(state);
  }
  void Click(int id) override {
    HWND top = Top();
    if (top == nullptr) return;
    // As the mouse does: the button takes the focus as it goes down; a box
    // raised by the edit that lost it is up when the button comes up again,
    // so the release reaches a button that was never pressed.
    HWND button = GetDlgItem(top, id);
    RECT r;
    GetClientRect(button, &r);
    const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(button, WM_LBUTTONUP, 0, at);
    Settle();
  }
  // The right button pressed and released over the edit's middle: the
  // system turns the release into WM_CONTEXTMENU, and the edit's own menu
  // runs its loop inside Settle until the timer has read it and picked.
  std::vector<EditMenuItem> RightClickEdit(int id, EditCommand pick) override {
    HWND top = Top();
    if (top == nullptr) return {};
    HWND edit = GetDlgItem(top, id);
    RECT r;
    GetClientRect(edit, &r);
    const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    menuRead_.clear();
    menuPick_ = pick;
    menuPending_ = true;
    PostMessageW(edit, WM_RBUTTONDOWN, MK_RBUTTON, at);
    PostMessageW(edit, WM_RBUTTONUP, 0, at);
    Settle();
    EXPECT_FALSE(menuPending_) << "no edit menu opened";
    menuPending_ = false;
    Settle();
    return menuRead_;
  }
  bool PickSystemMenu(unsigned command) override {
    std::vector<unsigned> menu = SystemMenuCommands();
    if (std::find(menu.begin(), menu.end(), command) == menu.end()) return false;
    if (command == SC_MOVE) {
      // The system's move loop takes the keyboard until Esc or Enter.
      movePending_ = true;
    }
    SendMessageW(Top(), WM_SYSCOMMAND, command, 0);
    movePending_ = false;
    Settle();
    return true;
  }
  std::vector<unsigned> SystemMenuCommands() override {
    std::vector<unsigned> ids;
    HMENU menu = GetSystemMenu(Top(), FALSE);
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      const UINT id = GetMenuItemID(menu, i);
      ids.push_back(id == static_cast<UINT>(-1) ? 0 : id);
    }
    return ids;
  }
  int FocusedId() override {
    HWND top = Top();
    HWND focus = GetFocus();
    if (top == nullptr || focus == nullptr || GetParent(focus) != top) return -1;
    return GetDlgCtrlID(focus);
  }
  std::vector<int> Selection(int id) override {
    HWND top = Top();
    if (top == nullptr) return {-1, -1};
    DWORD start = 0, end = 0;
    SendMessageW(GetDlgItem(top, id), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
  }
  std::string Text(int id) override {
    char text[1024] = {};
    HWND top = Top();
    if (top == nullptr) return "";  // GetDlgItem(nullptr, id) may find another window
    GetWindowTextA(GetDlgItem(top, id), text, sizeof text);
    return text;
  }
  bool IsChecked(int id) override {
    HWND top = Top();
    return top != nullptr && SendMessageW(GetDlgItem(top, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  std::vector<ShownBox> Boxes() override { return boxes_; }

  std::vector<int> DialogRect() override {
    HWND top = Top();
    RECT r{};
    if (top != nullptr) GetWindowRect(top, &r);
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
            static_cast<int>(r.bottom - r.top)};
  }
  std::vector<unsigned char> DialogPixels(int* width) override {
    HWND top = Top();
    *width = 0;
    if (top == nullptr) return {};
    Settle();
    UpdateWindow(top);
    RECT r;
    GetClientRect(top, &r);
    const int w = r.right, h = r.bottom;
    HDC screen = GetDC(top);
    std::vector<unsigned char> pixels = qsf::gui::win32::testing::CopyPixels(screen, 0, 0, w, h);
    ReleaseDC(top, screen);
    *width = w;
    return pixels;
  }
  std::vector<int> ControlRect(int id) override {
    HWND top = Top();
    if (top == nullptr) return {0, 0, 0, 0};
    RECT r;
    GetWindowRect(GetDlgItem(top, id), &r);
    MapWindowPoints(nullptr, top, reinterpret_cast<POINT*>(&r), 2);
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
            static_cast<int>(r.bottom - r.top)};
  }
  std::vector<int> WorkArea() override {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
            static_cast<int>(r.bottom - r.top)};
  }
  void WhileBusy(std::function<void()> probe) override { busyProbe_ = std::move(probe); }
  double RepaintMs() override {
    HWND top = Top();
    if (top == nullptr) return -1;
    const int before = gui.paints();
    const Clock::time_point start = Clock::now();
    InvalidateRect(top, nullptr, TRUE);
    return WaitMs(start, [&] { return gui.paints() != before; });
  }
  double MoveMs() override {
    HWND top = Top();
    if (top == nullptr) return -1;
    RECT from;
    GetWindowRect(top, &from);
    // From another thread, as the system's move arrives: the call returns
    // once the window thread has handled it.
    std::atomic<bool> done{false};
    double ms = -1;
    const Clock::time_point start = Clock::now();
    std::thread mover([&] {
      SetWindowPos(top, nullptr, from.left + 8, from.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      done = true;
    });
    WaitMs(start, [&] { return done.load(); });
    mover.join();
    SetWindowPos(top, nullptr, from.left, from.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return ms <= 2000 ? ms : -1;
  }

  Win32Gui gui;

 private:
  struct Pending {
    int templateId;
    std::function<void()> script;
  };

  using Clock = std::chrono::steady_clock;
  // Works the window thread's messages until `answered`: the milliseconds
  // it took, or -1 past two seconds (it goes on until answered).
  static double WaitMs(Clock::time_point start, const std::function<bool()>& answered) {
    for (;;) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (answered()) return ms <= 2000 ? ms : -1;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (theRobot != nullptr && theRobot->gui.IgnoredWhileBusy(&message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
  }

  HWND Top() {
    HWND w = static_cast<HWND>(gui.ActiveWindow());
    EXPECT_NE(w, nullptr) << "no dialog on top";
    return w;
  }
  // Runs the posted input through the dialog manager, as the modal loop
  // would, until nothing is left.
  void Settle() {
    for (int round = 0; round < 3; ++round) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (gui.IgnoredWhileBusy(&message)) continue;  // as the backend's loop does
        HWND top = static_cast<HWND>(gui.ActiveWindow());
        if (top == nullptr || !IsDialogMessageW(top, &message)) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
      }
    }
  }

  // A box or chooser of this thread that is not one of the backend's
  // dialogs.
  static HWND ForeignWindow(HWND ours) {
    struct Search {
      HWND ours, found;
    } search{ours, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          if (w != s->ours && IsWindowVisible(w) && IsDialogClass(w) && GetWindow(w, GW_OWNER)) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    Win32Robot* self = theRobot;
    if (self == nullptr || self->inTick_) return;
    self->inTick_ = true;
    self->Step();
    self->inTick_ = false;
  }
  // A pop-up menu of this thread that is up (nullptr when none).
  static HWND PopUpMenu() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM data) -> BOOL {
          wchar_t name[16] = {};
          GetClassNameW(w, name, 16);
          if (std::wcscmp(name, L"#32768") != 0 || !IsWindowVisible(w)) return TRUE;
          *reinterpret_cast<HWND*>(data) = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  // The edit's menu, item by item, by the commands the edit sends itself;
  // then the pick's mnemonic typed in it, or Esc.
  void ReadAndPickEditMenu(HWND popup) {
    menuPending_ = false;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    wchar_t key = 0;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      EditMenuItem item;
      const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
      if (!(state & MF_SEPARATOR)) {
        switch (GetMenuItemID(menu, i)) {
          case EM_UNDO:
            item.command = EditCommand::kUndo;
            break;
          case WM_CUT:
            item.command = EditCommand::kCut;
            break;
          case WM_COPY:
            item.command = EditCommand::kCopy;
            break;
          case WM_PASTE:
            item.command = EditCommand::kPaste;
            break;
          case WM_CLEAR:
            item.command = EditCommand::kDelete;
            break;
          case EM_SETSEL:
            item.command = EditCommand::kSelectAll;
            break;
          default:  // the system's own further items: read, never picked
            item.command = EditCommand::kNone;
            item.mnemonic = '?';
            break;
        }
        wchar_t text[128] = {};
        GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
        const wchar_t* amp = std::wcschr(text, L'&');
        if (amp != nullptr && amp[1] < 0x80 && item.command != EditCommand::kNone)
          item.mnemonic = static_cast<char>(std::tolower(static_cast<int>(amp[1])));
        item.enabled = !(state & (MF_GRAYED | MF_DISABLED));
        if (item.command == menuPick_ && item.enabled) key = amp != nullptr ? amp[1] : 0;
      }
      menuRead_.push_back(item);
    }
    if (key != 0) {
      PostMessageW(popup, WM_CHAR, key, 1);
    } else {
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 1);
    }
  }

  void Step() {
    if (menuPending_) {
      if (HWND popup = PopUpMenu()) return ReadAndPickEditMenu(popup);
    }
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (movePending_ && GetGUIThreadInfo(GetCurrentThreadId(), &info) &&
        (info.flags & GUI_INMOVESIZE)) {
      PostMessageW(info.hwndMoveSize, WM_KEYDOWN, VK_ESCAPE, 1);
      return;
    }
    if (busyProbe_) {
      const bool busy = gui.busyWindow() != nullptr &&
                        ForeignWindow(static_cast<HWND>(gui.busyWindow())) == nullptr;
      if (busy && Clock::now() - lastProbe_ >= std::chrono::milliseconds(100)) {
        probing_ = true;
        busyProbe_();
        lastProbe_ = Clock::now();
        return;
      }
      if (probing_ && gui.busyWindow() == nullptr) {  // that run is over
        busyProbe_ = nullptr;
        probing_ = false;
      }
    }
    HWND top = static_cast<HWND>(gui.ActiveWindow());
    if (HWND other = ForeignWindow(top)) {
      if (GetDlgItem(other, 0xFFFF) != nullptr && GetDlgItem(other, IDOK) != nullptr) {
        // A message box: its text, caption and icon, then OK.
        ShownBox box;
        box.text = gui::win32::WideToUtf8(TextOf(GetDlgItem(other, 0xFFFF)));
        box.caption = gui::win32::WideToUtf8(TextOf(other));
        for (HWND c = GetWindow(other, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
          if ((GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && IsWindowVisible(c) &&
              SendMessageW(c, STM_GETICON, 0, 0) != 0)
            box.exclamationIcon = true;
        }
        boxes_.push_back(box);
        PostMessageW(other, WM_COMMAND, IDOK, 0);
      } else if (!choosers_.empty() && GetDlgItem(other, kFileNameCombo) != nullptr) {
        const std::string path = choosers_.front();
        choosers_.pop_front();
        if (path.empty()) {
          PostMessageW(other, WM_COMMAND, IDCANCEL, 0);
        } else {
          SetDlgItemTextA(other, kFileNameCombo, path.c_str());
          PostMessageW(GetDlgItem(other, IDOK), BM_CLICK, 0, 0);
        }
      }
      return;
    }
    if (top == nullptr || scripts_.empty() || top == running_) return;
    const std::wstring caption = TextOf(top);
    for (const gui::DialogTemplate& d : res::kDialogs) {
      if (d.id != scripts_.front().templateId) continue;
      if (gui::win32::Utf8ToWide(d.caption) != caption) return;
      Pending next = std::move(scripts_.front());
      scripts_.pop_front();
      HWND outer = running_;
      running_ = top;
      inTick_ = false;  // the script's own boxes need the timer
      next.script();
      inTick_ = true;
      running_ = outer;
      return;
    }
  }

  UINT_PTR timer_ = 0;
  std::deque<Pending> scripts_;
  std::vector<ShownBox> boxes_;
  HWND running_ = nullptr;
  std::function<void()> busyProbe_;
  bool probing_ = false;  // the probe ran in the run now working
  Clock::time_point lastProbe_;
  static constexpr int kFileNameCombo = 0x47C;  // the explorer-style chooser's name field
  std::deque<std::string> choosers_;            // "" cancels
  bool inTick_ = false;
  bool movePending_ = false;
  bool menuPending_ = false;  // a right click waits for its menu
  EditCommand menuPick_ = EditCommand::kNone;
  std::vector<EditMenuItem> menuRead_;
};

}  // namespace

RobotFactory Win32Robots() {
  return {"Win32", [](std::string* why) -> std::unique_ptr<DialogRobot> {
            // Without a display wine makes no windows.
            HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr,
                                         nullptr, nullptr);
            if (probe == nullptr) {
              *why = "no window could be made (no display?)";
              return nullptr;
            }
            DestroyWindow(probe);
            return std::make_unique<Win32Robot>();
          }};
}

}  // namespace qsf::testing
