// The program's start: straight into the main dialog, out when it closes.
#include "ui/flux_app.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/gui/headless/headless_gui.h"
#include "res/resource.h"
#include "ui/flux_dlg.h"

namespace qsf {
namespace {

using gui::headless::HeadlessGui;
using gui::headless::ScriptedDialog;

TEST(FluxAppTest, RunsTheMainDialogAndEndsWithIt) {
  struct Case {
    const char* what;
    void (*close)(ScriptedDialog&);
  };
  const Case cases[] = {
      {"Esc", [](ScriptedDialog& d) { d.PressEscape(); }},
      {"close box", [](ScriptedDialog& d) { d.PressCloseBox(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessGui gui;
    platform::FaultyFileSystem files;  // counts every file opened
    platform::ScopedFileSystem filesInstalled(&files);
    ASSERT_EQ(AfxGetApp(), &theApp);
    gui.OnDialog(IDD_QSF_DIALOG, [&](ScriptedDialog& d) {
      EXPECT_NE(dynamic_cast<CFluxDlg*>(theApp.m_pMainWnd), nullptr);
      EXPECT_EQ(AfxGetMainWnd(), theApp.m_pMainWnd);
      c.close(d);
      EXPECT_TRUE(d.ended());
    });
    // No message loop follows the dialog: the program's exit code comes
    // straight from ExitInstance.
    EXPECT_EQ(AfxWinMain("qsf"), 0);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);
    EXPECT_EQ(std::count(gui.log.begin(), gui.log.end(), "open 102"), 1);
    EXPECT_EQ(std::count(gui.log.begin(), gui.log.end(), "close 102"), 1);
    // Nothing is kept between program runs: no file is read or written.
    EXPECT_EQ(files.reads, 0);
    EXPECT_EQ(files.creates, 0);
    EXPECT_TRUE(gui.messages.empty());
    EXPECT_TRUE(gui.errors.empty());
  }
}

}  // namespace
}  // namespace qsf
