// The shell's item lists, special folders and the browser's callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gui/headless/headless_gui.h"
#include "platform/gui/shell.h"

namespace qsf {
namespace {

using gui::headless::HeadlessGui;
using gui::headless::ScriptedFolderBrowser;
namespace fs = std::filesystem;

// A private home folder for the special-folder lookups.
class FakeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the running test, so that tests using this fixture do not share a folder.
    home_ = ::testing::TempDir() + "qsf_home_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an interrupted run left behind; a leftover Documents folder, for one, would
    // change the results.
    fs::remove_all(home_);
    fs::create_directories(home_ + "/.config");
    const char* old = std::getenv("HOME");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    savedHome_ = old != nullptr ? old : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Tells an unset variable from an empty one, so TearDown puts it back only if it was there.
    hadXdg_ = xdg != nullptr;
    savedXdg_ = hadXdg_ ? xdg : "";
    setenv("HOME", home_.c_str(), 1);
    // The variable would take precedence over .config in the fake home and lead the lookup to the
    // real user's configuration.
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    setenv("HOME", savedHome_.c_str(), 1);
    if (hadXdg_) setenv("XDG_CONFIG_HOME", savedXdg_.c_str(), 1);
    fs::remove_all(home_);
  }
  std::string home_, savedHome_, savedXdg_;
  bool hadXdg_ = false;
};

// Turns the three outcomes into comparable text: no such folder, an item without a path, or the
// path. The list is freed before returning, which is safe for the result because the path was
// copied into the local buffer, and it keeps the live count at zero.
std::string PathOf(int folderId) {
  LPITEMIDLIST items = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, folderId, &items))) return "<failed>";
  char path[MAX_PATH];
  BOOL hasPath = SHGetPathFromIDListA(items, path);
  CoTaskMemFree(items);
  return hasPath ? std::string(path) : "<no path>";
}

TEST_F(FakeHome, SpecialFoldersMapToThisMachinesFolders) {
  fs::create_directories(home_ + "/Desktop");
  EXPECT_EQ(PathOf(CSIDL_PROFILE), home_);
  EXPECT_EQ(PathOf(CSIDL_DESKTOPDIRECTORY), home_ + "/Desktop");
  EXPECT_EQ(PathOf(CSIDL_DESKTOP), home_ + "/Desktop");
  EXPECT_EQ(PathOf(CSIDL_PERSONAL), "<failed>");  // no Documents folder
  EXPECT_EQ(PathOf(CSIDL_DRIVES), "<no path>");
  EXPECT_EQ(PathOf(0x7777), "<failed>");

  // The user's folder names from the XDG file win.
  fs::create_directories(home_ + "/Dokumente");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next lookup. That lookup must read it afresh, since the same folder failed above.
  std::ofstream(home_ + "/.config/user-dirs.dirs")
      << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(PathOf(CSIDL_PERSONAL), home_ + "/Dokumente");
  EXPECT_EQ(gui::LiveItemLists(), 0);
}

TEST(ItemList, PathIsCopiedWholeOrNotAtAll) {
  char path[MAX_PATH];
  // 259 characters and the terminator fill the 260 bytes exactly; one character more needs 261 and
  // is refused.
  std::string fits(MAX_PATH - 1, 'a');
  std::string tooLong(MAX_PATH, 'a');
  LPITEMIDLIST a = gui::NewItemList({fits, true, "a"});
  LPITEMIDLIST b = gui::NewItemList({tooLong, true, "b"});
  EXPECT_TRUE(SHGetPathFromIDListA(a, path));
  EXPECT_EQ(std::string(path), fits);
  EXPECT_FALSE(SHGetPathFromIDListA(b, path));
  // The buffer still held the first path, so this shows that a refusal clears it.
  EXPECT_EQ(std::string(path), "");
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
  EXPECT_EQ(gui::LiveItemLists(), 2);
  CoTaskMemFree(a);
  CoTaskMemFree(b);
  // Must leave the count alone, or the check below would see -1.
  CoTaskMemFree(nullptr);
  EXPECT_EQ(gui::LiveItemLists(), 0);
}

// The callback sees every event in order and can act on the browser.
struct Recorder {
  std::vector<std::string> events;
  static int Callback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
    // The browser's callback is a plain function pointer, so the recorder travels as the lParam of
    // BROWSEINFOA.
    Recorder* self = reinterpret_cast<Recorder*>(data);
    char path[MAX_PATH];
    switch (message) {
      case BFFM_INITIALIZED:
        // Recorded before the message goes out, so that the selection event it causes comes second
        // even if it arrives during SendMessage.
        self->events.push_back("init");
        SendMessage(window, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>("/tmp"));
        break;
      case BFFM_SELCHANGED:
        // The item belongs to the browser and lasts only for this call, so its path is copied out
        // and the item is not released.
        SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path);
        self->events.push_back(std::string("sel ") + path);
        // OK only on the system's temporary folder.
        SendMessage(window, BFFM_ENABLEOK, 0, std::string(path) == "/tmp");
        break;
      case BFFM_VALIDATEFAILEDA:
        self->events.push_back(std::string("invalid ") + reinterpret_cast<const char*>(lParam));
        // BrowserWindow passes any nonzero answer on as true; the results of the other events are
        // ignored.
        return 1;  // keep the browser open
    }
    return 0;
  }
};

TEST(FolderBrowser, CallbackEventsAndMessagesInOrder) {
  HeadlessGui gui;
  Recorder recorder;
  char name[MAX_PATH] = "unchanged";
  // The script is registered first because SHBrowseForFolderA runs it while modal. By then the
  // callback has already selected /tmp and enabled OK.
  gui.OnFolderBrowser([&](ScriptedFolderBrowser& b) {
    EXPECT_EQ(b.selection().path, "/tmp");  // set from the callback
    EXPECT_TRUE(b.okEnabled());
    // The callback disables OK for this folder, so the Ok below is refused; selecting /tmp again
    // enables it.
    b.Select("/");
    EXPECT_FALSE(b.okEnabled());
    EXPECT_FALSE(b.Ok());
    EXPECT_TRUE(b.SubmitName("/no/such/folder"));  // kept open by the callback
    b.Select("/tmp");
    EXPECT_TRUE(b.Ok());
  });
  BROWSEINFOA info{};
  info.pszDisplayName = name;
  info.lpszTitle = "Pick";
  info.ulFlags = BIF_VALIDATE;
  info.lpfn = &Recorder::Callback;
  info.lParam = reinterpret_cast<LPARAM>(&recorder);
  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  ASSERT_NE(chosen, nullptr);
  char path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListA(chosen, path));
  EXPECT_EQ(std::string(path), "/tmp");
  // The buffer began as "unchanged", so this shows the display name was written.
  EXPECT_EQ(std::string(name), "tmp");
  CoTaskMemFree(chosen);
  // The refused OK leaves no event of its own; it shows up only in gui.errors.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"init", "sel /tmp", "sel /",
                                                       "invalid /no/such/folder", "sel /tmp"}));
  ASSERT_EQ(gui.folderBrowsers.size(), 1u);
  EXPECT_EQ(gui.folderBrowsers[0].title, "Pick");
  EXPECT_EQ(gui.folderBrowsers[0].flags, BIF_VALIDATE);
  ASSERT_EQ(gui.errors.size(), 1u);  // the refused OK
  EXPECT_EQ(gui::LiveItemLists(), 0);
}

TEST(FolderBrowser, ValidationFailureAnsweredWithZeroDismissesAsCancel) {
  HeadlessGui gui;
  // False here means the browser closed instead of staying open for another try.
  gui.OnFolderBrowser([&](ScriptedFolderBrowser& b) { EXPECT_FALSE(b.SubmitName("nowhere")); });
  BROWSEINFOA info{};
  info.ulFlags = BIF_VALIDATE;
  // A callback is needed to get the dismissal: without one, ValidateFailed returns true and the
  // browser stays open.
  info.lpfn = [](HWND, UINT, LPARAM, LPARAM) { return 0; };
  EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);
  EXPECT_TRUE(gui.errors.empty());
}

}  // namespace
}  // namespace qsf
