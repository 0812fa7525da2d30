// The Win32 backend with real windows (under wine: needs a display, else
// the tests skip): what a dialog's controls report to the framework and
// what the framework's calls do to them, the modal loop, message boxes,
// the wait cursor, the choosers and the folder browser. Windows opened by
// the backend's own modal loops are worked from a thread timer.
#include "platform/gui/win32/win32_gui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/win32/text.h"
#include "res/qsf_resources.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace qsf::gui::win32 {
namespace {

// "データ" and "気温" in code page 932, as a Japanese user's paths carry them.
constexpr char kData932[] = "\x83\x66\x81\x5b\x83\x5e";
constexpr char kAirTemperature932[] = "\x8b\x43\x89\xb7";

// Byte strings are converted by the process's ANSI code page, so tests with Japanese bytes hold
// only where that page is 932.
bool Japanese() { return GetACP() == 932; }

// An unknown id yields the first template, not an error.
const DialogTemplate& Template(int id) {
  for (const DialogTemplate& d : res::kDialogs) {
    if (d.id == id) return d;
  }
  return res::kDialogs[0];
}

// The peer's calls take a control's position in the template, while Windows and these tests use
// its id. The -1 for an unknown id needs care, since SetText() takes -1 as the dialog's own
// caption.
int IndexOf(const DialogTemplate& tmpl, int id) {
  for (size_t i = 0; i < tmpl.controls.size(); ++i) {
    if (tmpl.controls[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Writes each callback down as a short string, so a test can compare what happened and in which
// order. It keeps a reference to the template, and the tests declare it before the peer so that it
// is destroyed after it.
class RecordingSite : public DialogSite {
 public:
  explicit RecordingSite(const DialogTemplate& tmpl) : tmpl_(tmpl) {}
  std::vector<std::string> events;

  void TextEdited(int c, std::string_view text) override {
    events.push_back("edit " + Id(c) + " " + std::string(text));
  }
  void FocusLeft(int c) override { events.push_back("left " + Id(c)); }
  void Clicked(int c) override { events.push_back("click " + Id(c)); }
  void EnterPressed() override { events.push_back("enter"); }
  void EscapePressed() override { events.push_back("escape"); }
  void CloseBoxPressed() override { events.push_back("close"); }
  void SystemCommand(unsigned id) override { events.push_back("syscommand " + std::to_string(id)); }
  void Paint(PaintSurface& surface) override {
    if (!drawIcon) {
      surface.DrawDefault();
      return;
    }
    // The background goes first, because the icon's transparent pixels leave it showing.
    surface.EraseBackground();
    surface.DrawIcon(10, 10, res::kIcons[0]);
  }
  bool drawIcon = false;  // as the main dialog paints itself when minimised
  const IconResource* QueryDragIcon() override { return &res::kIcons[0]; }

 private:
  // Turns the position a callback carries back into the control's id, which is what the expected
  // strings contain. The position is not checked, so it must be one of the template's.
  std::string Id(int c) const { return std::to_string(tmpl_.controls[c].id); }
  const DialogTemplate& tmpl_;
};

// Runs `action` once from the thread's message loop, whichever loop that
// is (a modal dialog's, a message box's, a chooser's), after `ms`.
std::function<void()> pendingAction;
// There is one slot, so a second call before the first action has run replaces that action. The
// callback is a plain function pointer and can capture nothing, which is why the action waits in a
// global. The timer belongs to no window, so any message loop on this thread can fire it.
void After(UINT ms, std::function<void()> action) {
  pendingAction = std::move(action);
  SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR id, DWORD) {
    // Stopped before the action runs: an action may itself enter a message loop, where a live
    // timer would fire again.
    KillTimer(nullptr, id);
    // Moved out of the slot first, so the action can call After() without overwriting itself while
    // it runs.
    std::function<void()> action = std::move(pendingAction);
    if (action) action();
  });
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

// The visible dialog-class window of this thread that `match` accepts.
HWND FindOwnWindow(const std::function<bool(HWND)>& match) {
  // The enumeration passes its callback a single LPARAM, so the predicate and the result travel
  // together in this struct. It can live on the stack because EnumThreadWindows returns only when
  // the enumeration is over.
  struct Search {
    const std::function<bool(HWND)>* match;
    HWND found;
  } search{&match, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        // #32770 is the system's dialog class, which message boxes and common dialogs share with
        // the program's own dialogs. Where several can be visible, `match` has to tell them apart.
        if (IsWindowVisible(w) && ClassOf(w) == L"#32770" && (*s->match)(w)) {
          s->found = w;
          // FALSE ends the enumeration, so the first match wins.
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Direct children only, in z-order from the top. For a dialog made from a template that is the
// template's order, which lets the tests pair children[i] with controls[i].
std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    children.push_back(c);
  }
  return children;
}

class Win32GuiTest : public ::testing::Test {
 protected:
  // A dialog of the module's template `id`; skips without a display.
  std::unique_ptr<DialogPeer> Open(int id, RecordingSite& site, DialogPeer* owner = nullptr) {
    auto peer = gui.CreateDialogPeer(Template(id), site, owner);
    if (peer == nullptr) return nullptr;
    return peer;
  }
  static HWND Window(const std::unique_ptr<DialogPeer>& peer) {
    return static_cast<HWND>(Win32Gui::WindowOf(peer.get()));
  }
  // Shown and active, as RunModal would leave it.
  static void Show(HWND window) {
    ShowWindow(window, SW_SHOW);
    // Focus tests depend on the dialog being the active window, not merely a visible one.
    SetForegroundWindow(window);
  }

  // A timer action a test did not reach (its window never came) must not
  // act in the next test.
  void TearDown() override { pendingAction = nullptr; }

  // A fixture member, so it outlives the peers, which are locals of the test bodies.
  Win32Gui gui;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper. It also declares the peer in the test's own scope. It expands to several
// statements, so it cannot be the body of an if without braces.
#define OPEN_OR_SKIP(peer, id, site, ...)    \
  auto peer = Open(id, site, ##__VA_ARGS__); \
  if (peer == nullptr) GTEST_SKIP() << "no dialog could be made (no display?)"

TEST_F(Win32GuiTest, TheMainDialogHasEveryControlWhereItsTemplatePutsIt) {
  const DialogTemplate& tmpl = Template(IDD_QSF_DIALOG);
  RecordingSite site(tmpl);
  OPEN_OR_SKIP(peer, IDD_QSF_DIALOG, site);
  HWND dialog = Window(peer);
  EXPECT_EQ(TextOf(dialog), L"QSF");
  EXPECT_FALSE(IsWindowVisible(dialog)) << "shown only when run";
  const std::vector<HWND> children = Children(dialog);
  // Fatal, since the loop indexes the template by the child's position.
  ASSERT_EQ(children.size(), tmpl.controls.size());
  for (size_t i = 0; i < children.size(); ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(c.id));
    // Position and size each in pixels, as the dialog manager makes them.
    RECT want{c.x, c.y, c.cx, c.cy};
    MapDialogRect(dialog, &want);
    RECT got;
    GetWindowRect(children[i], &got);
    // GetWindowRect answers in screen coordinates. The null source window stands for the screen,
    // and the 2 has the rectangle converted as its two corner points, giving positions within the
    // dialog's client area.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(std::vector<long>({got.left, got.top, got.right - got.left, got.bottom - got.top}),
              std::vector<long>({want.left, want.top, want.right, want.bottom}));
    const std::wstring cls = ClassOf(children[i]);
    if (c.kind == ControlKind::kEdit) {
      EXPECT_EQ(cls, L"Edit");
    } else if (c.kind == ControlKind::kStatic) {
      EXPECT_EQ(cls, L"Static");
      EXPECT_EQ(TextOf(children[i]), Utf8ToWide(c.text));
    } else {
      EXPECT_EQ(cls, L"Button");
      EXPECT_EQ(TextOf(children[i]), Utf8ToWide(c.text));
    }
  }
  HWND ok = GetDlgItem(dialog, IDOK);
  EXPECT_FALSE(IsWindowVisible(ok));
  EXPECT_FALSE(IsWindowEnabled(ok));
}

// Every text of both templates fits its control, measured with
// GetTextExtentPoint32 in the dialog's own font (a Japanese Windows' MS P
// Gothic, the IPA font under wine) and in the one a western Windows puts
// in its place (Tahoma, same size); a check box or radio button also holds
// its box and the gap before its text, a push button its frame.
TEST_F(Win32GuiTest, EveryTextFitsItsControlInJapaneseAndWesternFonts) {
  for (int id : {IDD_ABOUTBOX, IDD_QSF_DIALOG}) {
    const DialogTemplate& tmpl = Template(id);
    RecordingSite site(tmpl);
    OPEN_OR_SKIP(peer, id, site);
    HWND dialog = Window(peer);
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    LOGFONTW font{};
    GetObjectW(dialogFont, sizeof font, &font);
    LOGFONTW western = font;
    wcscpy(western.lfFaceName, L"Tahoma");
    // With the Japanese character set left in place, the font mapper could choose a Japanese font
    // in spite of the face name.
    western.lfCharSet = DEFAULT_CHARSET;
    HFONT westernFont = CreateFontIndirectW(&western);
    HDC dc = GetDC(dialog);
    const std::vector<HWND> children = Children(dialog);
    ASSERT_EQ(children.size(), tmpl.controls.size());
    for (size_t i = 0; i < children.size(); ++i) {
      const ControlTemplate& c = tmpl.controls[i];
      const bool box =
          c.kind == ControlKind::kAutoCheckBox || c.kind == ControlKind::kAutoRadioButton;
      const bool push = c.kind == ControlKind::kPushButton || c.kind == ControlKind::kDefPushButton;
      // Edits, group boxes, icons and controls without text are not measured.
      if (c.text.empty() || !(box || push || c.kind == ControlKind::kStatic)) continue;
      std::wstring text = TextOf(children[i]);
      // A static with the no-prefix style draws its ampersands, so they count towards its width.
      // Everywhere else they are dropped: "&Close" is measured as "Close".
      if (!(c.style & style::kStaticNoPrefix) || c.kind != ControlKind::kStatic) {
        std::erase(text, L'&');  // the mnemonic's mark is not drawn
      }
      RECT r;
      GetClientRect(children[i], &r);
      // Pixels needed besides the text. Where a check mark is 13 wide, a check box needs 13 + 4 =
      // 17 more, so a text of 60 pixels must have 77. A plain static needs none.
      const int extra = box ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : push ? 8 : 0;
      for (HFONT f : {dialogFont, westernFont}) {
        HGDIOBJ old = SelectObject(dc, f);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        // The old font goes back in before the next round, because a font must not be deleted
        // while it is selected into a device context.
        SelectObject(dc, old);
        EXPECT_LE(size.cx + extra, r.right)
            << WideToUtf8(text) << " in " << (f == dialogFont ? "the dialog font" : "Tahoma")
            << ": " << size.cx << " + " << extra << " pixels in " << r.right;
      }
    }
    ReleaseDC(dialog, dc);
    // Only the font made here is deleted; the other one was merely asked for and is still the
    // dialog's.
    DeleteObject(westernFont);
  }
}

TEST_F(Win32GuiTest, EditsCarryTheUsersBytesAndLabelsTheProgramsText) {
  if (!Japanese()) GTEST_SKIP() << "needs code page 932";
  const DialogTemplate& tmpl = Template(IDD_QSF_DIALOG);
  RecordingSite site(tmpl);
  OPEN_OR_SKIP(peer, IDD_QSF_DIALOG, site);
  HWND dialog = Window(peer);
  HWND input = GetDlgItem(dialog, IDC_INPUT_PATH);

  // Edits take bytes in the user's code page, unlike the labels further down, whose text is UTF-8.
  peer->SetText(IndexOf(tmpl, IDC_INPUT_PATH), std::string("C:\\") + kData932 + "\\site.csv");
  EXPECT_EQ(TextOf(input), L"C:\\データ\\site.csv");
  EXPECT_TRUE(site.events.empty()) << "the program's own change is not an edit";

  // Sent straight to the control, past the peer, so its change notification arrives as it would
  // for a user's edit.
  SendMessageW(input, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"D:\\気温.csv"));
  ASSERT_EQ(site.events.size(), 1u);
  EXPECT_EQ(site.events[0], std::string("edit 1002 D:\\") + kAirTemperature932 + ".csv");

  peer->SetText(IndexOf(tmpl, IDC_BROWSE_INPUT), "全て");
  EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_BROWSE_INPUT)), L"全て");
  // Position -1 addresses the dialog itself, so this sets its caption.
  peer->SetText(-1, "QSFのﾊﾞｰｼﾞｮﾝ情報");
  EXPECT_EQ(TextOf(dialog), L"QSFのﾊﾞｰｼﾞｮﾝ情報");
}

TEST_F(Win32GuiTest, OnlyAFocusMoveWithinTheDialogLeavesAnEdit) {
  const DialogTemplate& tmpl = Template(IDD_QSF_DIALOG);
  RecordingSite site(tmpl);
  OPEN_OR_SKIP(peer, IDD_QSF_DIALOG, site);
  HWND dialog = Window(peer);
  Show(dialog);
  peer->SetFocus(IndexOf(tmpl, IDC_INPUT_PATH));
  ASSERT_EQ(GetFocus(), GetDlgItem(dialog, IDC_INPUT_PATH));
  peer->SetFocus(IndexOf(tmpl, IDC_PARAMETER_PATH));
  // One event only: gaining the focus is not reported, just losing it to another control of the
  // same dialog.
  EXPECT_EQ(site.events, std::vector<std::string>({"left 1002"}));

  // Another window taking the focus (a box, a chooser) is no leaving.
  RecordingSite aboutSite(Template(IDD_ABOUTBOX));
  OPEN_OR_SKIP(about, IDD_ABOUTBOX, aboutSite);
  // Activating a second dialog takes the focus away from the first one's edit, yet the list of
  // events must stay as it was.
  Show(Window(about));
  SetFocus(GetDlgItem(Window(about), IDOK));
  EXPECT_EQ(site.events, std::vector<std::string>({"left 1002"}));
}

TEST_F(Win32GuiTest, ClicksKeysAndSystemCommandsReachTheFramework) {
  const DialogTemplate& tmpl = Template(IDD_QSF_DIALOG);
  RecordingSite site(tmpl);
  OPEN_OR_SKIP(peer, IDD_QSF_DIALOG, site);
  HWND dialog = Window(peer);
  Show(dialog);
  HWND check = GetDlgItem(dialog, IDC_DETAILED_VEGETATION);
  // BM_CLICK acts as a press and release, so the box toggles itself and notifies the dialog.
  // SendMessage returns after that has been handled, so each event is recorded before the next
  // line runs.
  SendMessageW(check, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  // A change made by the program must not count as a click: the list below holds "click 1008" only
  // once.
  peer->SetChecked(IndexOf(tmpl, IDC_DETAILED_VEGETATION), false);
  EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(GetDlgItem(dialog, IDC_RUN), BM_CLICK, 0, 0);
  SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);         // Esc
  SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);      // close box, Alt+F4
  SendMessageW(dialog, WM_CLOSE, 0, 0);                  // the task bar
  // Windows uses the low four bits of a system command for itself, so a program's id must leave
  // them clear; 16 is 0x10.
  SendMessageW(dialog, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);  // the program's item
  // Passed on to Windows and not reported to the site: the dialog ends up minimised and the list
  // has no entry for it.
  SendMessageW(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);   // the window's own
  // The click took the focus from the first edit, which says so first.
  EXPECT_EQ(site.events, std::vector<std::string>({"left 1002", "click 1008", "click 1020",
                                                   "escape", "close", "close", "syscommand 16"}));
  EXPECT_TRUE(peer->IsIconic());
  ShowWindow(dialog, SW_RESTORE);
  EXPECT_FALSE(peer->IsIconic());
}

TEST_F(Win32GuiTest, APaintHandlerDrawsTheMainIconsBigImage) {
  RecordingSite site(Template(IDD_ABOUTBOX));
  OPEN_OR_SKIP(peer, IDD_ABOUTBOX, site);
  HWND dialog = Window(peer);
  for (HWND c : Children(dialog)) ShowWindow(c, SW_HIDE);  // nothing over the drawing
  Show(dialog);
  site.drawIcon = true;
  InvalidateRect(dialog, nullptr, TRUE);
  // Paints at once instead of when the queue is next served, so the pixels are there to be read
  // below.
  UpdateWindow(dialog);
  HDC dc = GetDC(dialog);
  const IconImage& image = res::kMainIconImages[0];
  ASSERT_EQ(image.width, 32);
  int differing = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const int index = IconPixel(image, x, y);
      // A negative index marks a transparent pixel, where the erased dialog background must show.
      // The palette keeps red in the high byte and a COLORREF keeps it in the low one, so the
      // parts are swapped: 0x800000 becomes 0x000080.
      const std::uint32_t rgb = index < 0 ? GetSysColor(COLOR_3DFACE) : [&] {
        const std::uint32_t c = res::kMainIconPalette[index];
        return static_cast<std::uint32_t>(RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF));
      }();
      // The offset of 10 is where RecordingSite::Paint puts the icon. Differences are counted, so
      // a wrong picture gives one failure rather than up to 1024.
      if (GetPixel(dc, 10 + x, 10 + y) != rgb) ++differing;
    }
  }
  ReleaseDC(dialog, dc);
  EXPECT_EQ(differing, 0);
  EXPECT_NE(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0), 0);
}

TEST_F(Win32GuiTest, TheSystemMenuKeepsItsOwnItemsAndAddsTheProgramsOnce) {
  const DialogTemplate& tmpl = Template(IDD_QSF_DIALOG);
  RecordingSite site(tmpl);
  OPEN_OR_SKIP(peer, IDD_QSF_DIALOG, site);
  HWND dialog = Window(peer);
  const MenuItem items[] = {{false, SC_CLOSE, "&Close\tAlt+F4"},
                            {true, 0, ""},
                            {false, IDM_ABOUTBOX, std::string(res::kStrings[0].text)}};
  peer->SetSystemMenu(items);
  peer->SetSystemMenu(items);  // the whole menu again, after a change
  // FALSE asks for the window's own copy of the menu; TRUE would reset it to the system's default
  // and lose the added item.
  HMENU menu = GetSystemMenu(dialog, FALSE);
  const int count = GetMenuItemCount(menu);
  int about = 0, close = 0;
  for (int i = 0; i < count; ++i) {
    const UINT id = GetMenuItemID(menu, i);
    if (id == SC_CLOSE) ++close;
    if (id == IDM_ABOUTBOX) {
      ++about;
      wchar_t text[128] = {};
      GetMenuStringW(menu, i, text, 128, MF_BYPOSITION);
      EXPECT_EQ(std::wstring(text), Utf8ToWide(res::kStrings[0].text));
      MENUITEMINFOW before{};
      before.cbSize = sizeof before;
      before.fMask = MIIM_FTYPE;
      // TRUE means by position. If the program's item came first, the position would be -1, the
      // call would fail, and the zeroed struct would fail the separator check.
      GetMenuItemInfoW(menu, i - 1, TRUE, &before);
      EXPECT_TRUE(before.fType & MFT_SEPARATOR);
    }
  }
  EXPECT_EQ(about, 1);
  // Close is in the given items as well as in the window's own menu, so it must not appear a
  // second time.
  EXPECT_EQ(close, 1);
}

TEST_F(Win32GuiTest, RunModalHoldsTheOwnerUntilEndModal) {
  RecordingSite mainSite(Template(IDD_QSF_DIALOG));
  OPEN_OR_SKIP(owner, IDD_QSF_DIALOG, mainSite);
  RecordingSite aboutSite(Template(IDD_ABOUTBOX));
  OPEN_OR_SKIP(about, IDD_ABOUTBOX, aboutSite, owner.get());
  HWND ownerWindow = Window(owner);
  Show(ownerWindow);
  // Both flags start at the value that fails the test, so they pass only if the timer action
  // really looked.
  bool ownerEnabledWhileModal = true;
  bool aboutShown = false;
  // Queued before RunModal(), which does not return until the dialog ends; the modal loop itself
  // fires the timer.
  After(50, [&] {
    ownerEnabledWhileModal = IsWindowEnabled(ownerWindow) != FALSE;
    aboutShown = IsWindowVisible(Window(about)) != FALSE;
    EXPECT_EQ(gui.ActiveWindow(), Window(about));
    // This lets RunModal() return, so an action that left it out would hang the test.
    about->EndModal();
  });
  about->RunModal();
  EXPECT_TRUE(aboutShown);
  EXPECT_FALSE(ownerEnabledWhileModal);
  EXPECT_TRUE(IsWindowEnabled(ownerWindow));
  EXPECT_FALSE(IsWindowVisible(Window(about)));
  // The owner was shown but never run, so with the modal dialog gone there is no active window to
  // report.
  EXPECT_EQ(gui.ActiveWindow(), nullptr);
}

TEST_F(Win32GuiTest, AMessageBoxShowsTheTextWithOneOkButton) {
  RecordingSite site(Template(IDD_ABOUTBOX));
  OPEN_OR_SKIP(probe, IDD_ABOUTBOX, site);  // a box needs a display as much
  std::wstring shown;
  // -1 tells a box that was never found from one without buttons.
  int buttons = -1;
  After(100, [&] {
    // Any dialog will do here: the probe is never shown, so the box is the only visible one on
    // this thread.
    HWND box = FindOwnWindow([](HWND) { return true; });
    if (box == nullptr) return;
    buttons = 0;
    for (HWND c : Children(box)) {
      if (ClassOf(c) == L"Button") ++buttons;
      // A box's icon is a static control too, but without text, hence the check for an empty
      // string.
      if (ClassOf(c) == L"Static" && !TextOf(c).empty()) shown = TextOf(c);
    }
    // Posted rather than sent, so this timer callback returns before the box begins to close.
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  });
  const std::string text = Japanese() ? std::string("Cannot open C:\\") + kData932 + "\\x.csv"
                                      : std::string("Cannot open C:\\data\\x.csv");
  gui.ShowMessage(text);
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(shown, Japanese() ? L"Cannot open C:\\データ\\x.csv" : L"Cannot open C:\\data\\x.csv");
}

TEST_F(Win32GuiTest, TheWaitCursorNestsAndEndsWithTheOutermost) {
  // System cursors are shared, so the handle can be compared directly and is not destroyed.
  HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  gui.BeginWaitCursor();
  EXPECT_EQ(GetCursor(), wait);
  gui.BeginWaitCursor();
  // Two begins and one end leave one wait open, so the cursor must stay.
  gui.EndWaitCursor();
  EXPECT_EQ(GetCursor(), wait);
  EXPECT_TRUE(gui.waiting());
  gui.EndWaitCursor();
  EXPECT_NE(GetCursor(), wait);
  EXPECT_FALSE(gui.waiting());
  gui.EndWaitCursor();  // one too many does no harm
  EXPECT_FALSE(gui.waiting());
}

// A taskbar list that notes what it is told (on the window thread).
class NotingTaskbar final : public ITaskbarList3 {
 public:
  struct Value {
    HWND window;
    ULONGLONG done, total;
    // Lets EXPECT_EQ compare whole vectors of reports.
    bool operator==(const Value&) const = default;
  };
  std::vector<Value> values;
  std::vector<TBPFLAG> states;
  // Written on the window thread and polled by the run's thread, hence atomic. The vectors are
  // not: the test reads them only after the run has ended.
  std::atomic<int> noted{0};
  int references = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Counts but never deletes, since the object lives on the test's stack. It starts at 0, so a
  // final 0 means each reference taken was given back.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND w, ULONGLONG done, ULONGLONG total) override {
    values.push_back({w, done, total});
    // Raised after the value is stored, so a count that has been seen always has its value behind
    // it.
    ++noted;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG state) override {
    states.push_back(state);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }
};

// The progress a run reports from its thread reaches the taskbar button of
// the busy dialog, members done of the total, each report once, and the
// button shows no progress once the run is over; nothing is held after it.
TEST_F(Win32GuiTest, ARunsProgressGoesToItsTaskbarButton) {
  RecordingSite site(Template(IDD_QSF_DIALOG));
  OPEN_OR_SKIP(peer, IDD_QSF_DIALOG, site);
  Show(Window(peer));
  NotingTaskbar taskbar;
  gui.UseTaskbarForTests(&taskbar);
  // Covers both ends and a value just short of the total, which must arrive unscaled and
  // unrounded.
  const int reports[] = {0, 250, 99999, 100000};
  gui.RunOffTheWindowThread(peer.get(), [&] {
    int expected = 0;
    for (int done : reports) {
      gui.ShowProgress(done, 100000);
      // The wait below lasts at most 400 * 5 ms, two seconds per report, so a lost report shows up
      // in the comparison instead of hanging the run.
      ++expected;
      // The window thread passes on the latest report: wait for each.
      for (int i = 0; i < 400 && taskbar.noted < expected; ++i) Sleep(5);
    }
  });
  // Detached before `taskbar` goes out of scope, as the GUI was given a plain pointer to it.
  gui.UseTaskbarForTests(nullptr);
  std::vector<NotingTaskbar::Value> expected;
  for (int done : reports) expected.push_back({Window(peer), ULONGLONG(done), 100000});
  EXPECT_EQ(taskbar.values, expected);
  // Exactly one change of state over the whole run: the one that clears the button.
  EXPECT_EQ(taskbar.states, std::vector<TBPFLAG>{TBPF_NOPROGRESS});
  EXPECT_EQ(taskbar.references, 0);
}

TEST_F(Win32GuiTest, TheOpenChooserShowsTheFilterAndReturnsThePathUnchanged) {
  RecordingSite site(Template(IDD_QSF_DIALOG));
  OPEN_OR_SKIP(owner, IDD_QSF_DIALOG, site);
  Show(Window(owner));
  char folder[MAX_PATH];
  GetWindowsDirectoryA(folder, MAX_PATH);
  const std::string path = std::string(folder) + "\\win.ini";

  std::wstring filter;
  After(300, [&] {
    // Told apart by its owner, because the owning dialog is visible too and has the same window
    // class.
    HWND chooser = FindOwnWindow([&](HWND w) { return GetWindow(w, GW_OWNER) == Window(owner); });
    if (chooser == nullptr) return;
    // In this chooser, control 0x470 shows the current filter and 0x47C takes the file name.
    filter = TextOf(GetDlgItem(chooser, 0x470));
    SetWindowTextA(GetDlgItem(chooser, 0x47C), path.c_str());
    PostMessageW(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
  });
  FileChooserRequest request;
  request.filters = {{"全ての ファイル   (*.*)", "*.*"}, {"csv  ファイル   (*.csv)", "*.csv"}};
  request.flags = 0x4 | 0x1000 | 0x200000;  // hide read-only, must exist, long names
  request.owner = owner.get();
  FileChooserResult result = gui.ChooseFile(request);
  EXPECT_TRUE(result.chosen);
  EXPECT_EQ(result.path, path);
  // Filters are counted from 1, so this is the first of the two.
  EXPECT_EQ(result.filterIndex, 1);
  if (Japanese()) {
    EXPECT_EQ(filter, L"全ての ファイル   (*.*)");
  }

  After(300, [&] {
    HWND chooser = FindOwnWindow([&](HWND w) { return GetWindow(w, GW_OWNER) == Window(owner); });
    // Cancels with the command that Esc would send, after which the same request must come back as
    // not chosen.
    if (chooser != nullptr) PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_FALSE(gui.ChooseFile(request).chosen);
}

// Notes the browser's callbacks in order. With `select` set, it also moves the selection from
// within the first callback, which a test then sees as a later "sel" entry.
class RecordingBrowse : public FolderBrowseEvents {
 public:
  std::vector<std::string> events;
  std::string select;  // set on initialisation
  void Initialized(FolderBrowserControl& browser) override {
    events.push_back("init");
    if (!select.empty()) browser.SetSelection(select);
  }
  void SelectionChanged(const ShellItem& item) override {
    // A virtual folder has no path, so it is noted by display name with a marker that keeps it
    // apart from a real one.
    events.push_back("sel " + (item.hasPath ? item.path : "<no path> " + item.displayName));
  }
  bool ValidateFailed(std::string_view text) override {
    events.push_back("invalid " + std::string(text));
    return false;
  }
};

// Recognised by the tree view among its direct children, which tells it from this thread's other
// dialogs.
HWND FindBrowser() {
  return FindOwnWindow([](HWND w) {
    for (HWND c : Children(w)) {
      if (ClassOf(c) == L"SysTreeView32") return true;
    }
    return false;
  });
}

TEST_F(Win32GuiTest, TheFolderBrowserCallsBackAndReturnsTheChosenFolder) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  RecordingBrowse events;
  events.select = windows;
  bool opened = false;
  // The delay gives the browser time to build its tree and apply the selection before OK is
  // pressed.
  After(500, [&] {
    HWND browser = FindBrowser();
    opened = browser != nullptr;
    if (browser != nullptr) PostMessageW(GetDlgItem(browser, IDOK), BM_CLICK, 0, 0);
  });
  ShellItem chosen;
  const bool picked = gui.BrowseForFolder(FolderBrowseRequest{}, events, &chosen);
  // Decided only after the call, as the timer action is what finds out whether a browser appeared.
  if (!opened) GTEST_SKIP() << "no folder browser could be shown (no display?)";
  EXPECT_TRUE(picked);
  EXPECT_TRUE(chosen.hasPath);
  EXPECT_EQ(chosen.path, windows);
  EXPECT_FALSE(chosen.displayName.empty());
  // Only the first and last events are pinned down, since the tree may report other selections in
  // between.
  ASSERT_GE(events.events.size(), 2u);
  EXPECT_EQ(events.events.front(), "init");
  EXPECT_EQ(events.events.back(), std::string("sel ") + windows);

  RecordingBrowse cancelled;
  After(500, [&] {
    if (HWND browser = FindBrowser()) PostMessageW(GetDlgItem(browser, IDCANCEL), BM_CLICK, 0, 0);
  });
  EXPECT_FALSE(gui.BrowseForFolder(FolderBrowseRequest{}, cancelled, &chosen));
  EXPECT_EQ(cancelled.events.front(), "init");
}

TEST_F(Win32GuiTest, SpecialFoldersResolveAndServeAsRoots) {
  ShellItem documents, computer, unknown;
  ASSERT_TRUE(gui.ResolveSpecialFolder(CSIDL_PERSONAL, &documents));
  EXPECT_TRUE(documents.hasPath);
  EXPECT_EQ(GetFileAttributesA(documents.path.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_TRUE(gui.ResolveSpecialFolder(CSIDL_DRIVES, &computer));
  // The computer folder is virtual: it resolves and has a name to show, but no path in the file
  // system.
  EXPECT_FALSE(computer.hasPath);
  EXPECT_TRUE(computer.path.empty());
  EXPECT_FALSE(computer.displayName.empty());
  // An id that stands for no folder has to be refused, not resolved to some default.
  EXPECT_FALSE(gui.ResolveSpecialFolder(0x7777, &unknown));

  // The virtual folder is browsed from the shell's own item.
  RecordingBrowse events;
  bool opened = false;
  std::wstring treeRoot;
  After(500, [&] {
    HWND browser = FindBrowser();
    opened = browser != nullptr;
    if (browser == nullptr) return;
    for (HWND c : Children(browser)) {
      if (ClassOf(c) != L"SysTreeView32") continue;
      wchar_t text[260] = {};
      TVITEMW item{};
      item.mask = TVIF_TEXT;
      // Asks for the first item at the top of the tree. Its text is copied into the caller's
      // buffer, which works because the tree belongs to this same process.
      item.hItem = reinterpret_cast<HTREEITEM>(SendMessageW(c, TVM_GETNEXTITEM, TVGN_ROOT, 0));
      item.pszText = text;
      item.cchTextMax = 260;
      SendMessageW(c, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      treeRoot = text;
    }
    PostMessageW(GetDlgItem(browser, IDCANCEL), BM_CLICK, 0, 0);
  });
  FolderBrowseRequest request;
  // The request keeps only a pointer, so the resolved item must stay alive until the browser has
  // closed.
  request.root = &computer;
  ShellItem chosen;
  EXPECT_FALSE(gui.BrowseForFolder(request, events, &chosen));
  if (!opened) GTEST_SKIP() << "no folder browser could be shown (no display?)";
  EXPECT_EQ(events.events.front(), "init");
  // The display name is in the ANSI code page, so the tree's wide text is converted before the two
  // are compared.
  EXPECT_EQ(WideToAnsi(treeRoot), computer.displayName) << "the tree starts at the root";

  // A root nobody resolved and without a path cannot be browsed.
  ShellItem nowhere{"", false, "nowhere"};
  request.root = &nowhere;
  RecordingBrowse none;
  // A safeguard: should a browser open after all, it is cancelled and the expectations below fail,
  // rather than the test waiting for ever.
  After(1000, [&] {
    if (HWND browser = FindBrowser()) PostMessageW(GetDlgItem(browser, IDCANCEL), BM_CLICK, 0, 0);
  });
  EXPECT_FALSE(gui.BrowseForFolder(request, none, &chosen));
  // Not even the first callback may come, which shows that no browser was opened.
  EXPECT_TRUE(none.events.empty());
}

}  // namespace
}  // namespace qsf::gui::win32
