// Message maps, default processing, enabling, the system menu, icons and
// painting, driven through the scripted backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "platform/gui/afxwin.h"
#include "platform/gui/headless/headless_gui.h"

namespace qsf {
namespace {

using gui::ControlKind;
using gui::headless::HeadlessGui;
using gui::headless::ScriptedDialog;
namespace s = gui::style;

constexpr std::uint32_t kEditStyle = s::kVisible | s::kTabStop | s::kBorder;
constexpr std::uint32_t kButtonStyle = s::kVisible | s::kTabStop;

enum : int { kEditA = 20, kEditB = 21, kButton = 22, kOther = 23, kCheck = 24, kHidden = 25 };
// The low four bits are zero because OnSysCommand masks them off before comparing.
constexpr UINT kAboutCommand = 0x0010;

// The order matters: the tests expect the focus to start on the first edit and move down the
// table. kHidden lacks kVisible, which is what hides it.
constexpr gui::ControlTemplate kControls[] = {
    {kEditA, ControlKind::kEdit, "", 10, 10, 50, 14, kEditStyle},
    {kEditB, ControlKind::kEdit, "", 10, 30, 50, 14, kEditStyle},
    {kButton, ControlKind::kPushButton, "Run", 10, 50, 50, 14, kButtonStyle},
    {kOther, ControlKind::kPushButton, "Other", 70, 50, 50, 14, kButtonStyle},
    {kCheck, ControlKind::kAutoCheckBox, "detail", 10, 70, 50, 10, kButtonStyle},
    {kHidden, ControlKind::kPushButton, "hidden", 70, 70, 50, 14, s::kTabStop},
    // Hidden and disabled like the main dialog's OK: Enter must do nothing.
    {1, ControlKind::kDefPushButton, "OK", 10, 90, 50, 14, s::kTabStop | s::kDisabled},
};
constexpr gui::DialogTemplate kTemplate = {
    600, 0x0411, "map", "ＭＳ Ｐゴシック", 9, s::kPopup | s::kCaption | s::kSysMenu, 0, 0,
    0,   160,    110,   kControls};

// Here the OK button is visible and enabled, so Enter in the edit can end the dialog, unlike with
// kTemplate.
constexpr gui::ControlTemplate kOkControls[] = {
    {kEditA, ControlKind::kEdit, "", 10, 10, 50, 14, kEditStyle},
    {1, ControlKind::kDefPushButton, "OK", 10, 30, 50, 14, kButtonStyle},
};
constexpr gui::DialogTemplate kOkTemplate = {
    601, 0x0411, "ok", "ＭＳ Ｐゴシック", 9, s::kPopup | s::kCaption | s::kSysMenu, 0, 0,
    0,   100,    50,   kOkControls};

// Records each handler as it runs.
class BaseDlg : public CDialog {
 public:
  explicit BaseDlg(const gui::DialogTemplate* tmpl = &kTemplate) { InitModalIndirect(tmpl); }
  std::vector<std::string> calls;

 protected:
  void OnOther() { calls.push_back("base other"); }
  // Shares its button with MappedDlg's OnRun, so "base run" in a test shows that no derived entry
  // took the click.
  void OnRunBase() { calls.push_back("base run"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseDlg, CDialog)
ON_BN_CLICKED(kOther, OnOther)
ON_BN_CLICKED(kButton, OnRunBase)
END_MESSAGE_MAP()

class MappedDlg : public BaseDlg {
 public:
  using BaseDlg::BaseDlg;
  // Lies within the 1 to 10 range checked below, so leaving the edit untouched raises no message
  // box.
  int value = 3;
  HICON icon = gui::FindIcon(128);

 protected:
  BOOL OnInitDialog() override {
    // Runs first so the edit is filled from `value` before a handler can read it back.
    CDialog::OnInitDialog();
    calls.push_back("init");
    CMenu* menu = GetSystemMenu(FALSE);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, kAboutCommand, "About...");
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    return TRUE;
  }
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, kEditA, value);
    // Must follow the DDX_Text for the same control: a failed check returns the focus to the
    // control exchanged last. Both limits are allowed, so 11 fails and 10 would pass.
    DDV_MinMaxInt(pDX, value, 1, 10);
  }
  void OnSysCommand(UINT nID, LPARAM lParam) {
    calls.push_back("syscommand " + std::to_string(nID));
    // The program's own command stops here. Others go to the base class, which is how SC_CLOSE
    // ends the dialog.
    if ((nID & 0xFFF0) != kAboutCommand) CDialog::OnSysCommand(nID, lParam);
  }
  void OnPaint() {
    if (IsIconic()) {
      CPaintDC dc(this);
      SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
      CRect rect;
      GetClientRect(&rect);
      // Centres the icon in the client area: (240 - 32 + 1) / 2 = 104 across and (165 - 32 + 1) /
      // 2 = 67 down, with integer division.
      int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
      int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
      dc.DrawIcon(x, y, icon);
    } else {
      CDialog::OnPaint();
    }
  }
  HCURSOR OnQueryDragIcon() { return icon; }
  void OnKillFocusA() {
    calls.push_back("killfocus A");
    // Gathers and checks the edit as soon as it loses the focus. A value out of range raises the
    // box here, before the click that moved the focus is delivered.
    UpdateData(TRUE);
  }
  void OnRun() { calls.push_back("run"); }
  void OnCheck() {
    // The box has already changed state when this runs, so the handler reads the new value.
    calls.push_back(std::string("check ") + (IsDlgButtonChecked(kCheck) ? "on" : "off"));
    GetDlgItem(kEditB)->EnableWindow(IsDlgButtonChecked(kCheck) == BST_CHECKED);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MappedDlg, BaseDlg)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_EN_KILLFOCUS(kEditA, OnKillFocusA)
ON_BN_CLICKED(kButton, OnRun)
ON_BN_CLICKED(kCheck, OnCheck)
END_MESSAGE_MAP()

TEST(MessageMap, DispatchesToTheMostDerivedEntryThenTheBase) {
  HeadlessGui gui;
  MappedDlg dlg;
  // This just queues the script; it runs inside DoModal, so the expectations on `calls` have to
  // come after that call.
  gui.OnDialog([&](ScriptedDialog& d) {
    d.Click(kButton);  // MappedDlg's entry hides BaseDlg's
    d.Click(kOther);   // only BaseDlg has one
    d.PressEscape();
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // The first tab stop had the focus; the click took it away.
  EXPECT_EQ(dlg.calls, (std::vector<std::string>{"init", "killfocus A", "run", "base other"}));
  EXPECT_TRUE(gui.errors.empty());
}

TEST(MessageMap, EditLosingFocusRunsItsHandlerBeforeTheClick) {
  HeadlessGui gui;
  MappedDlg dlg;
  gui.OnDialog([&](ScriptedDialog& d) {
    d.Type(kEditA, "42");
    d.Click(kButton);                  // the failed check's box cancels the click
    EXPECT_EQ(d.FocusedId(), kEditA);  // and took the focus back
    // The edit already has the focus again, so typing moves nothing and no handler runs until
    // Leave.
    d.Type(kEditA, "7");
    d.Leave();
    EXPECT_EQ(d.FocusedId(), kEditB);
    d.PressEscape();
  });
  dlg.DoModal();
  // "run" is missing because the click was cancelled. The first entry is the failed check of 42,
  // the second the successful one of 7.
  EXPECT_EQ(dlg.calls, (std::vector<std::string>{"init", "killfocus A", "killfocus A"}));
  EXPECT_EQ(gui.messages, (std::vector<std::string>{"Please enter an integer between 1 and 10."}));
  EXPECT_EQ(dlg.value, 7);
  // The focus went to the button, back to the edit, then on to the next.
  std::vector<std::string> focus;
  for (const std::string& line : gui.log) {
    // rfind with position 0 tests for a prefix, so other lines that merely contain the word are
    // left out.
    if (line.rfind("focus ", 0) == 0) focus.push_back(line);
  }
  EXPECT_EQ(focus, (std::vector<std::string>{"focus 20", "focus 22", "focus 20", "focus 21"}));
}

// An entry made from a table of ids takes each of them, and only them.
constexpr int kTableEdits[] = {kEditA, kEditB};
// A compile-time predicate over the table, handed to the map entry in place of a single id.
constexpr bool IsTableEdit(int id) {
  return std::find(std::begin(kTableEdits), std::end(kTableEdits), id) != std::end(kTableEdits);
}
class TableDlg : public BaseDlg {
 protected:
  void OnEditLeft() { calls.push_back("edit left"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TableDlg, BaseDlg)
ON_CONTROL_FOR(EN_KILLFOCUS, IsTableEdit, OnEditLeft)
END_MESSAGE_MAP()

TEST(MessageMap, AnEntryForATableOfIdsTakesEachOfThem) {
  HeadlessGui gui;
  TableDlg dlg;
  gui.OnDialog([&](ScriptedDialog& d) {
    // The first edit has the focus from the start, so this is no change and adds no "edit left".
    d.Focus(kEditA);
    d.Leave();         // to B
    d.Leave();         // to the button
    d.Click(kButton);  // not an edit: the base's entry
    d.PressEscape();
  });
  dlg.DoModal();
  // Two entries, one for each edit left. The second Leave already put the focus on the button, so
  // the click moves nothing and just reaches the base entry.
  EXPECT_EQ(dlg.calls, (std::vector<std::string>{"edit left", "edit left", "base run"}));
}

// One way to close a dialog: `act` is the script, `calls` the complete list of handlers expected
// to run, and `what` labels a failure.
struct Ending {
  const char* what;
  std::function<void(ScriptedDialog&)> act;
  std::vector<std::string> calls;
  INT_PTR result;
};

TEST(MessageMap, DefaultProcessingEndsTheDialogOnlyWhereItShould) {
  // 61536 is SC_CLOSE in decimal. Escape does not pass through OnSysCommand, so its case lists
  // "init" alone. The focus stays on the edit in all cases, so no "killfocus A" appears.
  const Ending cases[] = {
      {"escape", [](ScriptedDialog& d) { d.PressEscape(); }, {"init"}, IDCANCEL},
      {"close box goes through OnSysCommand",
       [](ScriptedDialog& d) { d.PressCloseBox(); },
       {"init", "syscommand 61536"},
       IDCANCEL},
      {"system menu Close",
       [](ScriptedDialog& d) { d.PickSystemMenu(SC_CLOSE); },
       {"init", "syscommand 61536"},
       IDCANCEL},
      {"own system command, then enter on a disabled default button, then escape",
       [](ScriptedDialog& d) {
         EXPECT_TRUE(d.PickSystemMenu(kAboutCommand));
         // The focus is on an edit, so Enter goes to the default button, which is disabled, and
         // nothing happens.
         d.PressEnter();
         EXPECT_FALSE(d.ended());
         d.PressEscape();
       },
       {"init", "syscommand 16"},
       IDCANCEL},
  };
  for (const Ending& c : cases) {
    // A fresh backend and dialog for each case keep scripts, errors and calls from carrying over.
    HeadlessGui gui;
    MappedDlg dlg;
    gui.OnDialog(c.act);
    EXPECT_EQ(dlg.DoModal(), c.result) << c.what;
    EXPECT_EQ(dlg.calls, c.calls) << c.what;
    // The streamed front() is evaluated only if the expectation fails, when the vector has at
    // least one element.
    EXPECT_TRUE(gui.errors.empty()) << c.what << ": " << gui.errors.front();
  }
}

TEST(MessageMap, EnterOnAnEnabledDefaultButtonGathersAndEndsWithOk) {
  HeadlessGui gui;
  MappedDlg dlg(&kOkTemplate);
  gui.OnDialog([&](ScriptedDialog& d) {
    d.Type(kEditA, "11");
    d.PressEnter();  // OnOK: the gathering fails, the dialog stays
    EXPECT_FALSE(d.ended());
    d.Type(kEditA, "4");
    d.PressEnter();
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.value, 4);
  // The box came from 11; 4 passed without one.
  EXPECT_EQ(gui.messages.size(), 1u);
}

TEST(MessageMap, EnablingFollowsTheHandlersAndDisabledControlsRefuseInput) {
  HeadlessGui gui;
  MappedDlg dlg;
  gui.OnDialog([&](ScriptedDialog& d) {
    EXPECT_FALSE(d.IsVisible(kHidden));
    EXPECT_FALSE(d.Click(kHidden));
    EXPECT_FALSE(d.IsEnabled(1));
    // Moves the focus off the first edit, which gives the single "killfocus A". The second click
    // finds the box already focused.
    d.Click(kCheck);
    EXPECT_TRUE(d.IsEnabled(kEditB));
    d.Click(kCheck);
    EXPECT_FALSE(d.IsEnabled(kEditB));
    EXPECT_FALSE(dlg.GetDlgItem(kEditB)->IsWindowEnabled());
    EXPECT_FALSE(d.Type(kEditB, "x"));
    // EnableWindow answers whether the control was disabled before.
    EXPECT_TRUE(dlg.GetDlgItem(kEditB)->EnableWindow(TRUE));
    EXPECT_FALSE(dlg.GetDlgItem(kEditB)->EnableWindow(TRUE));
    EXPECT_TRUE(d.Type(kEditB, "x"));
    EXPECT_EQ(dlg.GetDlgItem(999), nullptr);
    d.PressEscape();
  });
  dlg.DoModal();
  EXPECT_EQ(dlg.calls, (std::vector<std::string>{"init", "killfocus A", "check on", "check off"}));
  EXPECT_EQ(gui.errors.size(), 2u);  // the hidden click, typing into the disabled edit
  // Compares whole lines, so "enable 21 on" must match exactly.
  auto has = [&](const std::string& line) {
    return std::find(gui.log.begin(), gui.log.end(), line) != gui.log.end();
  };
  EXPECT_TRUE(has("enable 21 on"));
  EXPECT_TRUE(has("enable 21 off"));
  EXPECT_TRUE(has("check 24 on"));
}

TEST(MessageMap, SystemMenuIconsAndMinimisedPainting) {
  HeadlessGui gui;
  MappedDlg dlg;
  gui.OnDialog([&](ScriptedDialog& d) {
    const std::vector<gui::MenuItem>& menu = d.SystemMenu();
    // An ASSERT, because the lines below index the vector. Two of the five entries are those
    // appended in OnInitDialog.
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].id, SC_MOVE);
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].id, SC_CLOSE);
    EXPECT_TRUE(menu[3].separator);
    EXPECT_EQ(menu[4].id, kAboutCommand);
    EXPECT_EQ(menu[4].text, "About...");
    EXPECT_EQ(dlg.GetSystemMenu(FALSE)->GetMenuItemCount(), 5);
    EXPECT_EQ(d.Icon(true), dlg.icon);
    EXPECT_EQ(d.Icon(false), dlg.icon);
    EXPECT_EQ(dlg.GetIcon(TRUE), dlg.icon);

    // Not minimised yet, so OnPaint takes the CDialog branch and draws the default.
    EXPECT_EQ(d.Paint(), (std::vector<std::string>{"default"}));
    d.SetIconic(true);
    // 160 x 110 dialog units at base units 6 x 12: 240 x 165 pixels.
    EXPECT_EQ(d.Paint(), (std::vector<std::string>{"erase", "icon 128 104 67"}));
    EXPECT_EQ(d.QueryDragIcon(), dlg.icon);
    d.PressEscape();
  });
  dlg.DoModal();
  // The icon comparisons above would also hold if both sides were null; this shows the resource
  // was found.
  EXPECT_NE(dlg.icon, nullptr);
}

// Opens a second dialog from a click.
class OuterDlg : public MappedDlg {
 public:
  INT_PTR inner = 0;

 protected:
  void OnOpenInner() {
    // The child lives on the handler's stack and DoModal blocks, so the outer script's Click
    // returns after the inner dialog has closed.
    MappedDlg child(&kOkTemplate);
    inner = child.DoModal();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(OuterDlg, MappedDlg)
ON_BN_CLICKED(kOther, OnOpenInner)
END_MESSAGE_MAP()

TEST(MessageMap, NestedModalDialogsTakeScriptsInOrder) {
  HeadlessGui gui;
  OuterDlg dlg;
  // Queued first because the outer dialog opens first. Its script is still running, stopped inside
  // Click, when the second one is taken.
  gui.OnDialog(600, [&](ScriptedDialog& d) {
    d.Click(kOther);
    // Evaluated after the inner dialog closed, so the list is back to the outer one.
    EXPECT_TRUE(gui.openDialogs.size() == 1 && gui.openDialogs.back() == &d);
    d.PressEscape();
  });
  gui.OnDialog(601, [&](ScriptedDialog& d) {
    ASSERT_EQ(gui.openDialogs.size(), 2u);
    // Produces the single error expected below; the refusal comes before any focus change or
    // handler in the outer dialog.
    EXPECT_FALSE(gui.openDialogs[0]->Click(kButton));  // the outer one is blocked
    d.Type(kEditA, "5");
    d.PressEnter();
  });
  dlg.DoModal();
  EXPECT_EQ(dlg.inner, IDOK);
  ASSERT_EQ(gui.errors.size(), 1u);
  EXPECT_EQ(gui.errors[0], "dialog 600: click 22: another dialog is on top");
}

TEST(MessageMap, UnscriptedDialogIsRecordedAndCancelled) {
  HeadlessGui gui;
  MappedDlg dlg;
  // With no script to end it, the backend sends Escape, which gives the IDCANCEL result.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ASSERT_EQ(gui.errors.size(), 1u);
  EXPECT_EQ(gui.errors[0], "dialog 600 opened without a script");
}

TEST(MessageMap, UnknownTemplateOrNoWindowSystemGivesMinusOne) {
  CDialog unknown(4242);
  {
    HeadlessGui gui;
    // A backend is installed here, so the -1 comes from the missing template and not from a
    // missing window system.
    EXPECT_EQ(unknown.DoModal(), -1);
  }
  MappedDlg dlg;  // no backend installed: the null one makes no windows
  EXPECT_EQ(dlg.DoModal(), -1);
}

// A GUI backend is the user services and the window system, never the file
// system: a box reaches it, a file does not.
TEST(MessageMap, BackendServesBoxesButNotFiles) {
  static_assert(!std::is_base_of_v<platform::FileSystem, HeadlessGui>);
  // Remembered before the backend exists, so the comparison below can show that installing it left
  // the file system as it was.
  platform::FileSystem* files = &platform::Files();
  {
    HeadlessGui gui;
    EXPECT_EQ(&platform::Services(), &gui);
    EXPECT_EQ(&platform::Files(), files);
    AfxMessageBox("box");
    EXPECT_EQ(gui.messages, std::vector<std::string>{"box"});
  }
  EXPECT_NE(&platform::Services(), nullptr);
}

}  // namespace
}  // namespace qsf
