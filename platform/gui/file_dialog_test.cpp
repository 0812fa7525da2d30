// The file choosers: filter syntax, options as the backend sees them, and
// the parts of the chosen path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/gui/afxwin.h"
#include "platform/gui/headless/headless_gui.h"
#include "platform/testing/temp_folder.h"

namespace qsf {
namespace {

using gui::headless::HeadlessGui;

// Covers descriptions with spaces, bars' worth of pairs in UTF-8 text, and a pattern that itself
// contains two dots.
TEST(FileFilter, SplitsDescriptionPatternPairs) {
  std::vector<gui::FileFilter> f = ParseFileFilter(
      "csv  ファイル   (*.csv)|*.csv|dat  ファイル   (*.dat)|*.dat|全ての ファイル   (*.*)|*.*|");
  // The closing bar must not produce a fourth, empty filter.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].description, "csv  ファイル   (*.csv)");
  EXPECT_EQ(f[0].patterns, "*.csv");
  EXPECT_EQ(f[2].description, "全ての ファイル   (*.*)");
  EXPECT_EQ(f[2].patterns, "*.*");

  f = ParseFileFilter("Setting  File   (*.set.txt)|*.set.txt|");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].patterns, "*.set.txt");

  f = ParseFileFilter("Text|*.txt;*.csv");  // no closing bar, two patterns
  ASSERT_EQ(f.size(), 1u);
  // Semicolons are left alone here: several patterns stay together in one string.
  EXPECT_EQ(f[0].patterns, "*.txt;*.csv");
  EXPECT_TRUE(ParseFileFilter("").empty());
  // A description without a pattern makes no pair and is dropped rather than kept with an empty
  // pattern.
  EXPECT_TRUE(ParseFileFilter("odd|").empty());
}

// The headless window system records each request and answers with the path set beforehand, so the
// test sees both what the dialog asked for and what it made of the answer.
TEST(FileDialog, PassesItsOptionsAndTakesTheChosenPath) {
  HeadlessGui gui;
  gui.ChooseFile("/met/site2017.csv");
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_LONGNAMES, "csv|*.csv|all|*.*|");
  dlg.m_ofn.nFilterIndex = 2;
  ASSERT_EQ(dlg.DoModal(), IDOK);
  ASSERT_EQ(gui.fileChoosers.size(), 1u);
  const gui::FileChooserRequest& r = gui.fileChoosers[0];
  EXPECT_TRUE(r.open);
  // OFN_FILEMUSTEXIST is not among the flags passed, so the request must not ask for it.
  EXPECT_FALSE(r.fileMustExist);
  EXPECT_EQ(r.flags, OFN_HIDEREADONLY | OFN_LONGNAMES);
  // The index set on m_ofn after construction is read when DoModal runs.
  EXPECT_EQ(r.filterIndex, 2);
  ASSERT_EQ(r.filters.size(), 2u);
  EXPECT_EQ(dlg.GetPathName(), "/met/site2017.csv");
  EXPECT_EQ(dlg.GetFileName(), "site2017.csv");
  EXPECT_EQ(dlg.GetFileTitle(), "site2017");
  EXPECT_EQ(dlg.GetFileExt(), "csv");
}

// The cases cover two extensions, none at all, a leading dot, a dot that belongs to a folder, and
// a path without any folder.
TEST(FileDialog, NamePartsUseTheLastExtensionOnly) {
  struct Case {
    const char* path;
    const char* name;
    const char* title;
    const char* ext;
  };
  const Case cases[] = {
      {"/a/b/site.prm.txt", "site.prm.txt", "site.prm", "txt"},
      {"/a/noext", "noext", "noext", ""},
      {"/a/.hidden", ".hidden", ".hidden", ""},
      {"/a.b/c", "c", "c", ""},
      {"relative.csv", "relative.csv", "relative", "csv"},
  };
  for (const Case& c : cases) {
    // A fresh window system for each case, so no answer or request carries over to the next.
    HeadlessGui gui;
    gui.ChooseFile(c.path);
    CFileDialog dlg(TRUE);
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetFileName(), c.name) << c.path;
    EXPECT_EQ(dlg.GetFileTitle(), c.title) << c.path;
    EXPECT_EQ(dlg.GetFileExt(), c.ext) << c.path;
  }
}

TEST(FileDialog, CancelLeavesThePathEmpty) {
  HeadlessGui gui;
  gui.CancelFileChooser();
  CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.GetPathName(), "");
  // Cancelling is not an error: even with OFN_FILEMUSTEXIST no message may appear.
  EXPECT_TRUE(gui.errors.empty());
}

// The existence check follows the flag and not the open or save mode. A save dialog that keeps the
// flag refuses a new name; once the flag is cleared, the same name is accepted.
TEST(FileDialog, FileMustExistHoldsInBothModesUnlessCleared) {
  qsf::testing::TempFolder folder;  // of its own: another run's tests may be at work beside it
  const std::string& dir = folder.path();
  std::string existing = dir + "/old.set.txt";
  std::ofstream(existing) << "x";
  std::string fresh = dir + "/new.set.txt";
  // Makes sure the name is really unused before the strict case relies on it.
  std::filesystem::remove(fresh);

  HeadlessGui gui;
  const DWORD options = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
  gui.ChooseFile(fresh);
  CFileDialog strict(FALSE, nullptr, nullptr, options);
  // The refused choice shows one error and then ends as a cancel.
  EXPECT_EQ(strict.DoModal(), IDCANCEL);
  ASSERT_EQ(gui.errors.size(), 1u);
  EXPECT_NE(gui.errors[0].find("does not exist"), std::string::npos);

  gui.ChooseFile(existing);
  CFileDialog open(TRUE, nullptr, nullptr, options);
  EXPECT_EQ(open.DoModal(), IDOK);

  gui.ChooseFile(fresh);
  CFileDialog save(FALSE, nullptr, nullptr, options);
  // Cleared after construction, which works because DoModal reads the flags only when it builds
  // the request.
  save.m_ofn.Flags &= ~OFN_FILEMUSTEXIST;
  EXPECT_EQ(save.DoModal(), IDOK);
  EXPECT_FALSE(gui.fileChoosers.back().open);
  EXPECT_FALSE(gui.fileChoosers.back().fileMustExist);
  EXPECT_EQ(save.GetPathName(), fresh);
  std::filesystem::remove_all(dir);
}

TEST(FileDialog, DefaultExtensionGoesOnlyOnNamesWithout) {
  HeadlessGui gui;
  // Two answers are queued and used in order, one for each dialog below.
  gui.ChooseFile("/out/site");
  gui.ChooseFile("/out.d/site.txt");
  CFileDialog first(FALSE, "csv");
  ASSERT_EQ(first.DoModal(), IDOK);
  EXPECT_EQ(first.GetPathName(), "/out/site.csv");
  CFileDialog second(FALSE, "csv");
  ASSERT_EQ(second.DoModal(), IDOK);
  // The name already has an extension, so "csv" is not added, although it differs from the
  // default.
  EXPECT_EQ(second.GetPathName(), "/out.d/site.txt");
}

}  // namespace
}  // namespace qsf
