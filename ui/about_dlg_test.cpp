// The About box on the scripted backend.
#include <gtest/gtest.h>

#include "platform/gui/headless/headless_gui.h"
#include "qsf_version.h"
#include "res/resource.h"
#include "ui/about_dlg.h"

namespace qsf {
namespace {

using gui::headless::HeadlessGui;
using gui::headless::ScriptedDialog;

// The script must be registered before DoModal, which runs it against the open box. The checks are
// made inside the script, and its click on OK is what lets DoModal return.
TEST(AboutDlg, ShowsIconVersionAndAuthorship) {
  HeadlessGui gui;
  gui.OnDialog(IDD_ABOUTBOX, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.caption(), "QSFのﾊﾞｰｼﾞｮﾝ情報");
    const gui::DialogTemplate& t = d.dialogTemplate();
    ASSERT_EQ(t.controls.size(), 4u);
    EXPECT_EQ(t.controls[0].kind, gui::ControlKind::kIcon);
    EXPECT_EQ(t.controls[0].iconId, IDR_MAINFRAME);
    EXPECT_EQ(t.controls[1].text, "QSF Version " QSF_VERSION_SHORT);
    // Without the no-prefix style a static control takes "&" as a mnemonic mark and does not draw
    // it.
    EXPECT_NE(t.controls[1].style & gui::style::kStaticNoPrefix, 0u);
    EXPECT_EQ(t.controls[2].text, "Copyright (C) 2026 the QSF authors");
    EXPECT_TRUE(d.IsEnabled(IDOK));
    EXPECT_EQ(d.FocusedId(), IDOK);
    d.Click(IDOK);
  });
  CAboutDlg about;
  EXPECT_EQ(about.DoModal(), IDOK);
  EXPECT_TRUE(gui.errors.empty());
  EXPECT_TRUE(gui.messages.empty());
}

TEST(AboutDlg, ClosesWithOkEnterEscapeAndTheCloseBox) {
  struct Case {
    const char* how;
    // A pointer to member lets one loop drive all three ways of closing; Enter must act as OK, the
    // other two as cancel.
    bool (ScriptedDialog::*act)();
    INT_PTR result;
  };
  const Case cases[] = {
      {"enter", &ScriptedDialog::PressEnter, IDOK},
      {"escape", &ScriptedDialog::PressEscape, IDCANCEL},
      {"close box", &ScriptedDialog::PressCloseBox, IDCANCEL},
  };
  for (const Case& c : cases) {
    // A fresh backend for each case keeps one case's errors out of the next.
    HeadlessGui gui;
    gui.OnDialog(IDD_ABOUTBOX, [&](ScriptedDialog& d) { (d.*c.act)(); });
    CAboutDlg about;
    EXPECT_EQ(about.DoModal(), c.result) << c.how;
    EXPECT_TRUE(gui.errors.empty()) << c.how;
  }
}

}  // namespace
}  // namespace qsf
