// The folder chooser: results, hook order and buffers, on the scripted
// folder browser.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/gui/headless/headless_gui.h"
#include "ui/folder_chooser.h"

namespace qsf {
namespace {

using gui::headless::HeadlessGui;
using gui::headless::ScriptedFolderBrowser;

// Records each hook with what it sees of the browser.
class RecordingChooser : public CFolderChooser {
 public:
  using CFolderChooser::CFolderChooser;
  std::vector<std::string> hooks;
  HWND browserWindow = nullptr;

 protected:
  BOOL OnInitialized() override {
    browserWindow = m_hWnd;
    // m_hWnd is set here only if SubclassWindow ran before the hook, so the suffix records that
    // order.
    hooks.push_back(std::string("initialized") + (m_hWnd != nullptr ? " subclassed" : ""));
    return CFolderChooser::OnInitialized();
  }
  // Runs for the browser's starting selection as well as for later ones. The SendMessage below
  // reaches the browser because this object is attached to that window.
  void OnSelChanged(HWND window, LPITEMIDLIST items) override {
    char path[MAX_PATH];
    SHGetPathFromIDListA(items, path);
    // An item without a path leaves nothing after the space, so it is recorded as exactly
    // "selchanged ". A window other than the attached one would add a suffix and break the
    // expected list.
    hooks.push_back(std::string("selchanged ") + path +
                    (window == m_hWnd ? "" : " (other window)"));
    // Only folders with a path may be chosen.
    SendMessage(BFFM_ENABLEOK, 0, path[0] != '\0');
  }
  void OnValidateFailed(const char* text) override {
    hooks.push_back(std::string("validatefailed ") + text);
  }
};

TEST(FolderChooser, ChoosingAFolderCallsTheHooksInOrder) {
  HeadlessGui gui;
  RecordingChooser chooser;
  // The script has to be queued before Browse, which returns only once the browser has closed.
  // When it runs, the starting selection has already gone through OnSelChanged, which turned OK
  // off; selecting /tmp turns it on again.
  gui.OnFolderBrowser([&](ScriptedFolderBrowser& b) {
    EXPECT_EQ(b.root(), nullptr);  // no root: the whole namespace
    EXPECT_FALSE(b.okEnabled());   // "Computer" has no path
    b.Select("/tmp");
    b.Select("/");
    EXPECT_TRUE(b.Ok());
  });
  EXPECT_EQ(chooser.Browse(), 1);
  EXPECT_EQ(chooser.ChosenPath(), "/");
  // The second entry is the starting item, which has no path; the next two come from the script's
  // Select calls. Comparing the whole list also rules out repeated notifications.
  EXPECT_EQ(chooser.hooks, (std::vector<std::string>{"initialized subclassed", "selchanged ",
                                                     "selchanged /tmp", "selchanged /"}));
  // The browser window is gone and the chooser let go of it.
  EXPECT_EQ(chooser.m_hWnd, nullptr);
  EXPECT_EQ(gui.folderBrowsers.size(), 1u);
  EXPECT_EQ(gui.folderBrowsers[0].title, "");
  EXPECT_EQ(gui.folderBrowsers[0].flags, 0u);
  // Counts the item lists still allocated, so whatever the browse obtained must be freed by the
  // time Browse has returned.
  EXPECT_EQ(gui::LiveItemLists(), 0);
  EXPECT_TRUE(gui.errors.empty());
}

TEST(FolderChooser, CancelReturnsTwoAndClearsAnEarlierPath) {
  HeadlessGui gui;
  RecordingChooser chooser;
  gui.OnFolderBrowser([](ScriptedFolderBrowser& b) {
    b.Select("/tmp");
    b.Ok();
  });
  // Scripts are used up one per browser, in the order queued: the first serves the first Browse
  // call, this one the second.
  gui.OnFolderBrowser([](ScriptedFolderBrowser& b) {
    b.Select("/");
    b.Cancel();
  });
  ASSERT_EQ(chooser.Browse(), 1);
  EXPECT_EQ(chooser.ChosenPath(), "/tmp");
  EXPECT_EQ(chooser.Browse(), 2);
  // The second script selected / before cancelling, so an empty path shows that neither the
  // earlier result nor the abandoned selection is kept.
  EXPECT_EQ(chooser.ChosenPath(), "");
  // The second browser was subclassed afresh.
  EXPECT_EQ(std::count(chooser.hooks.begin(), chooser.hooks.end(), "initialized subclassed"), 2);
  EXPECT_EQ(gui::LiveItemLists(), 0);
}

TEST(FolderChooser, ItemWithoutFileSystemPathGivesOneWithEmptyPath) {
  HeadlessGui gui;
  // RecordingChooser would turn OK off for an item without a path, so the plain class is needed to
  // get one chosen.
  CFolderChooser chooser;  // the default hooks leave OK enabled
  gui.OnFolderBrowser([](ScriptedFolderBrowser& b) {
    b.SelectItem(gui::ShellItem{"", false, "Network"});
    EXPECT_TRUE(b.Ok());
  });
  EXPECT_EQ(chooser.Browse(), 1);
  EXPECT_EQ(chooser.ChosenPath(), "");
  EXPECT_EQ(gui::LiveItemLists(), 0);
}

TEST(FolderChooser, RootFolderResolvesOrGivesMinusOne) {
  HeadlessGui gui;
  gui.specialFolders[CSIDL_PERSONAL] = gui::ShellItem{"/tmp", true, "tmp"};
  // This id fails because it is listed here, while 0x4321 below is set up nowhere; both must end
  // in -1.
  gui.unresolvableFolders.push_back(CSIDL_DESKTOPDIRECTORY);
  gui.OnFolderBrowser([](ScriptedFolderBrowser& b) {
    ASSERT_NE(b.root(), nullptr);
    EXPECT_EQ(b.root()->path, "/tmp");
    // The browser starts on its root, so Ok without a Select chooses /tmp.
    EXPECT_EQ(b.selection().path, "/tmp");
    b.Ok();
  });
  CFolderChooser documents(0, "Output folder", CSIDL_PERSONAL);
  EXPECT_EQ(documents.Browse(), 1);
  EXPECT_EQ(documents.ChosenPath(), "/tmp");
  EXPECT_EQ(gui.folderBrowsers.at(0).title, "Output folder");

  CFolderChooser missing(0, nullptr, CSIDL_DESKTOPDIRECTORY);
  EXPECT_EQ(missing.Browse(), -1);
  CFolderChooser unknown(0, nullptr, 0x4321);
  EXPECT_EQ(unknown.Browse(), -1);
  EXPECT_EQ(unknown.ChosenPath(), "");
  EXPECT_EQ(gui.folderBrowsers.size(), 1u);  // neither opened a browser
  EXPECT_EQ(gui::LiveItemLists(), 0);
}

TEST(FolderChooser, ValidationFailureReachesItsHook) {
  HeadlessGui gui;
  // BIF_VALIDATE makes the browser report a rejected name, which needs the edit box that
  // BIF_EDITBOX adds.
  RecordingChooser chooser(BIF_EDITBOX | BIF_VALIDATE);
  gui.OnFolderBrowser([](ScriptedFolderBrowser& b) {
    // The callback answers 0: the browser closes as cancelled.
    EXPECT_FALSE(b.SubmitName("/no/such/folder"));
  });
  EXPECT_EQ(chooser.Browse(), 2);
  // Only the last entry is compared, because the hooks from opening the browser are recorded
  // before it.
  EXPECT_EQ(chooser.hooks.back(), "validatefailed /no/such/folder");
  EXPECT_EQ(gui.folderBrowsers.at(0).flags, BIF_EDITBOX | BIF_VALIDATE);
}

TEST(FolderChooser, LongTitleIsCutAtACharacterBoundary) {
  HeadlessGui gui;
  // Each round adds 6 bytes, so the loop ends at 300 after 50 rounds, more than the chooser's
  // title[256] can hold.
  std::string title;
  while (title.size() < 300) title += "情報";  // three bytes each
  gui.OnFolderBrowser([](ScriptedFolderBrowser& b) { b.Cancel(); });
  CFolderChooser chooser(0, title.c_str());
  chooser.Browse();
  const std::string& shown = gui.folderBrowsers.at(0).title;
  EXPECT_EQ(shown.size(), 255u);  // 85 whole characters
  EXPECT_EQ(title.compare(0, shown.size(), shown), 0);
}

}  // namespace
}  // namespace qsf
