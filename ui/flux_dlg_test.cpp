// The main dialog on the scripted backend, driven as a user drives it.
#include "ui/flux_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ensemble.h"
#include "engine/draw.h"
#include "run/testing/site_folder.h"
#include "files/settings_file.h"
#include "platform/gui/headless/headless_gui.h"
#include "platform/platform.h"
#include "platform/testing/temp_folder.h"
#include "res/resource.h"

namespace qsf {
namespace {

namespace fs = std::filesystem;
using gui::headless::HeadlessGui;
using gui::headless::ScriptedDialog;
using gui::headless::ScriptedFolderBrowser;

// The exact text of the box that DDV_MinMaxDouble raises for a fraction outside 0 to 1. The tests
// compare whole messages, so a different bound in DoDataExchange shows up here too.
constexpr const char* kRangeMessage = "Please enter a number between 0 and 1.";

// Two days at 48 steps a day, a smooth day curve.
std::string ForcingText() {
  std::string text = "Date,Qstar\n--,W m-2\n";
  for (int i = 0; i < 96; ++i) {
    char row[64];
    // Row i falls on day 1 + i / 48, at hour (i % 48) / 2 and minute 0 or 30. For i = 6 that is
    // 2021/06/01 03:00 with 400 * sin(-pi / 4), about -282.8; for i = 24 it is noon with the peak,
    // 400.0. With the two header lines in front, row i stands on line i + 3 of the file, a number
    // the warnings test relies on.
    std::snprintf(row, sizeof row, "2021/06/%02d %02d:%02d,%.1f\n", 1 + i / 48, (i % 48) / 2,
                  (i % 2) * 30, 400.0 * std::sin((i % 48 - 12) * 3.14159265 / 24.0));
    text += row;
  }
  return text;
}

// All eight land-cover classes have at least one set, so a run finds one whichever vegetation mode
// is on. PAVE has two, the count the run test expects back from the library. A set is a class name
// and three numbers; FailedRunLeavesThePreviousResults drops the third to make the reader refuse
// the file.
constexpr const char* kParameters =
    "VEG 0.11 0.11 -12.3\n"
    "VEG 0.32 0.54 -27.4\n"
    "TREE 0.11 0.11 -12.3\n"
    "GRASS 0.32 0.54 -27.4\n"
    "CROP 0.32 0.54 -27.4\n"
    "PAVE 0.81 0.10 -79.9\n"
    "PAVE 0.36 0.23 -19.3\n"
    "BLD 0.17 0.10 -17.0\n"
    "BLD 0.44 0.57 -28.9\n"
    "SOIL 0.38 0.56 -27.3\n"
    "WATER 0.50 0.00 0.0\n";

// Writes through the standard library and so past files_, whose faults do not touch it. The parent
// folders come first because an ofstream does not create them; binary mode keeps the bytes as
// given. An existing file is replaced, and the temporary stream closes at the end of the
// statement, so the dialog can read the file right after the call.
void WriteBytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names directly inside `dir`, sorted because a directory iterator promises no order. A
// missing folder gives an empty list, so a check that nothing was written holds whether or not the
// folder was made.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FluxDlgTest : public ::testing::Test {
 protected:
  using Script = std::function<void(ScriptedDialog&, CFluxDlg&)>;

  // Puts the draws at the same starting state before each test, so that a result does not depend
  // on the tests that ran earlier.
  void SetUp() override { testing::SetDrawState(1); }
  // Turns whatever the scripted backend noted as an error into a failure of the test, even when
  // the test's own expectations held.
  void TearDown() override {
    for (const std::string& e : gui_.errors) ADD_FAILURE() << "backend: " << e;
  }

  // Opens the dialog, runs `script` in it and closes it with Esc, as a user
  // would; returns what DoModal returned.
  INT_PTR Run(const Script& script) {
    // A new dialog for each call, so every script starts from the default settings; gui_ and the
    // files on disk carry over between calls in one test. The handler may capture by reference,
    // since DoModal returns only after it has run. A failed ASSERT inside a script leaves just the
    // script, and the Esc below still ends the dialog.
    CFluxDlg dlg;
    gui_.OnDialog(IDD_QSF_DIALOG, [&](ScriptedDialog& d) {
      script(d, dlg);
      if (!d.ended()) d.PressEscape();
    });
    return dlg.DoModal();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // An input file, a parameter file and an empty output folder.
  void MakeSite() {
    // Both input files hold the same forcing, so a run on either gives the same step counts, and
    // only the names of the output files tell which path was used.
    site_.Write(ForcingText(), kParameters);
    WriteBytes(dir_ / "other.csv", ForcingText());
  }
  // Fills the three paths as a user types them, and a small ensemble.
  static void FillPaths(ScriptedDialog& d, const std::string& input, const std::string& prm,
                        const std::string& out) {
    // Moving on to the next field makes the one before it lose the focus, which gathers all
    // controls. The last field has no successor, hence the Leave() at the end; without it the
    // count would wait for the next click. Twenty resamples instead of the default 1000 keep the
    // runs short.
    d.Type(IDC_INPUT_PATH, input);
    d.Type(IDC_PARAMETER_PATH, prm);
    d.Type(IDC_OUTPUT_DIR, out);
    d.Type(IDC_BOOTSTRAP_NUM, "20");
    d.Leave();
  }

  // The order of these members matters: filesInstalled_ takes the address of files_, and dir_ is
  // copied from site_, so both must come after what they use. Destruction runs the other way,
  // which ends the installation before files_ goes.
  HeadlessGui gui_;
  platform::FaultyFileSystem files_;
  platform::ScopedFileSystem filesInstalled_{&files_};
  testing::SiteFolder site_;  // empty until MakeSite()
  const fs::path dir_ = site_.path();
};

TEST_F(FluxDlgTest, OpensWithDefaultsEnablingMenuAndIcons) {
  INT_PTR result = Run([](ScriptedDialog& d, CFluxDlg& dlg) {
    EXPECT_EQ(d.caption(), "QSF");
    // Opening the dialog sends the record to the controls but gathers nothing back, so the record
    // still equals a default one.
    EXPECT_EQ(dlg.settings(), RunSettings{});
    // The fractions shown add up to 1: 0.11 + 0.22 + 0.62 + 0.05. The three "..." captions are not
    // in the template; OnInitDialog sets them.
    const std::pair<int, const char*> shown[] = {
        {IDC_INPUT_PATH, ""},        {IDC_PARAMETER_PATH, ""},       {IDC_OUTPUT_DIR, ""},
        {IDC_VEG_FRACTION, "0.11"},  {IDC_TREE_FRACTION, "0"},       {IDC_GRASS_FRACTION, "0"},
        {IDC_CROP_FRACTION, "0"},    {IDC_PAVE_FRACTION, "0.22"},    {IDC_BLD_FRACTION, "0.62"},
        {IDC_SOIL_FRACTION, "0.05"}, {IDC_WATER_FRACTION, "0"},      {IDC_BOOTSTRAP_NUM, "1000"},
        {IDC_BROWSE_INPUT, "..."},   {IDC_BROWSE_PARAMETERS, "..."}, {IDC_BROWSE_OUTPUT_DIR, "..."},
    };
    for (auto [id, text] : shown) EXPECT_EQ(d.Text(id), text) << id;
    EXPECT_FALSE(d.IsChecked(IDC_DETAILED_VEGETATION));
    EXPECT_FALSE(d.IsChecked(IDC_RUN_PER_DAY_24));
    EXPECT_TRUE(d.IsChecked(IDC_RUN_PER_DAY_48));

    EXPECT_TRUE(d.IsEnabled(IDC_VEG_FRACTION));
    for (int id : {IDC_TREE_FRACTION, IDC_GRASS_FRACTION, IDC_CROP_FRACTION}) {
      EXPECT_FALSE(d.IsEnabled(id)) << id;
    }

    const std::vector<gui::MenuItem>& menu = d.SystemMenu();
    // Fatal, because the next lines index from the end, and size() - 2 would wrap around on a
    // shorter menu. OnInitDialog appends the separator and then the item, so they must be the last
    // two entries.
    ASSERT_GE(menu.size(), 2u);
    EXPECT_TRUE(menu[menu.size() - 2].separator);
    EXPECT_EQ(menu.back().id, 0x0010u);
    EXPECT_EQ(menu.back().text, "QSF のﾊﾞｰｼﾞｮﾝ情報(&A)...");

    ASSERT_NE(d.Icon(true), nullptr);
    ASSERT_NE(d.Icon(false), nullptr);
    EXPECT_EQ(d.Icon(true)->id, IDR_MAINFRAME);
    EXPECT_EQ(d.Icon(false)->id, IDR_MAINFRAME);
    // The drag icon is the same handle that OnInitDialog set as the big icon, not another load of
    // the resource.
    EXPECT_EQ(d.QueryDragIcon(), d.Icon(true));

    // The only OK button is hidden and disabled: Enter does not close.
    d.PressEnter();
    EXPECT_FALSE(d.ended());
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(gui_.messages.empty());
}

TEST_F(FluxDlgTest, SystemCommandsOpenAboutBoxOrGoToTheWindow) {
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    // The menu item, and any command whose low four bits are set.
    for (int i = 0; i < 2; ++i) {
      // One handler is queued for each about box about to open, since a handler serves one dialog.
      // The first answers the menu pick, the second the raw message below.
      gui_.OnDialog(IDD_ABOUTBOX, [](ScriptedDialog& about) {
        EXPECT_EQ(about.Text(1), "OK");
        about.Click(1);
      });
    }
    EXPECT_TRUE(d.PickSystemMenu(IDM_ABOUTBOX));
    // IDM_ABOUTBOX is 0x0010, so this sends 0x0013; OnSysCommand masks it with 0xFFF0 and gets
    // 0x0010 again. Windows uses the low four bits of a system command for itself, so a comparison
    // without the mask would miss such a command.
    dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX | 0x3, 0);
    EXPECT_FALSE(d.ended());
    // Anything else is the window's own: Close ends the dialog.
    EXPECT_TRUE(d.PickSystemMenu(SC_CLOSE));
    EXPECT_TRUE(d.ended());
  });
  EXPECT_EQ(std::count(gui_.log.begin(), gui_.log.end(), "open 100"), 2);
  EXPECT_EQ(std::count(gui_.log.begin(), gui_.log.end(), "close 100"), 2);
}

TEST_F(FluxDlgTest, PaintDrawsTheIconCentredOnlyWhenMinimised) {
  struct Case {
    int baseX, baseY;  // client area 299 x 233 dialog units
    int x, y;
  };
  // 449 x 350 pixels, then 523 x 379: the +1 shows on the odd remainders.
  for (Case c : {Case{6, 12, 209, 159}, Case{7, 13, 246, 174}}) {
    // Set before Run opens the dialog, because its size in pixels is worked out from these units:
    // 299 * 6 / 4 = 448.5, rounded to 449, and 233 * 12 / 8 = 349.5, rounded to 350.
    gui_.baseUnitX = c.baseX;
    gui_.baseUnitY = c.baseY;
    Run([&](ScriptedDialog& d, CFluxDlg&) {
      EXPECT_EQ(d.Paint(), std::vector<std::string>{"default"});
      d.SetIconic(true);
      // The order counts as well: the background is erased before the icon is drawn, or the icon
      // would be wiped out again.
      EXPECT_EQ(d.Paint(), (std::vector<std::string>{"erase", "icon 128 " + std::to_string(c.x) +
                                                                  " " + std::to_string(c.y)}));
    });
  }
}

TEST_F(FluxDlgTest, ChoosersAskWithTheirFiltersAndOptions) {
  using Filters = std::vector<std::pair<std::string, std::string>>;
  const Filters input = {{"csv  ファイル   (*.csv)", "*.csv"},
                         {"dat  ファイル   (*.dat)", "*.dat"},
                         {"全ての ファイル   (*.*)", "*.*"}};
  const Filters prm = {{"dat  ファイル   (*.prm.txt)", "*.prm.txt"},
                       {"全ての ファイル   (*.*)", "*.*"}};
  const Filters set = {{"Setting  File   (*.set.txt)", "*.set.txt"}};
  struct Case {
    int button;
    bool open;
    Filters filters;
    bool fileMustExist;  // a new settings file must be savable
  };
  const Case cases[] = {{IDC_BROWSE_INPUT, true, input, true},
                        {IDC_BROWSE_PARAMETERS, true, prm, true},
                        {IDC_LOAD_SETTING, true, set, true},
                        {IDC_SAVE_SETTING, false, set, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // gui_ outlives the dialog of one case, so the requests of the case before must go, or the
    // count of one below would fail.
    gui_.fileChoosers.clear();
    Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
      gui_.CancelFileChooser();
      d.Click(c.button);
      // Save Setting gathers the controls before it opens its chooser, so this also shows that
      // gathering untouched defaults gives the same values back.
      EXPECT_EQ(dlg.settings(), RunSettings{});  // cancelled: nothing changes
      EXPECT_EQ(d.Text(IDC_INPUT_PATH), "");
    });
    ASSERT_EQ(gui_.fileChoosers.size(), 1u);
    const gui::FileChooserRequest& r = gui_.fileChoosers[0];
    EXPECT_EQ(r.open, c.open);
    Filters got;
    for (const gui::FileFilter& f : r.filters) got.emplace_back(f.description, f.patterns);
    EXPECT_EQ(got, c.filters);
    EXPECT_EQ(r.fileMustExist, c.fileMustExist);
    EXPECT_EQ(r.flags & (OFN_HIDEREADONLY | OFN_LONGNAMES), OFN_HIDEREADONLY | OFN_LONGNAMES);
    EXPECT_EQ((r.flags & OFN_FILEMUSTEXIST) != 0, c.fileMustExist);
    EXPECT_TRUE(r.defaultExt.empty());
    EXPECT_TRUE(r.initialName.empty());
  }
  EXPECT_TRUE(FilesIn(dir_).empty());
  EXPECT_TRUE(gui_.messages.empty());
}

TEST_F(FluxDlgTest, ChoosingTheInputFileFillsAnEmptyOutputFolder) {
  WriteBytes(dir_ / "met" / "site2017.csv", ForcingText());
  // As a chooser gives it: the platform's separator.
  const std::string picked = Path(std::string("met") + platform::kPathSeparator + "site2017.csv");
  struct Case {
    std::string outputBefore;
    std::string outputAfter;
  };
  for (const Case& c : {Case{"", Path("met")}, Case{"/results/2017", "/results/2017"}}) {
    Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
      // OnBrowseInput does not gather the controls itself. The typed folder reaches the record
      // because the click on the button takes the focus from this edit; otherwise the dialog would
      // find the folder empty and fill it from the picked path.
      if (!c.outputBefore.empty()) d.Type(IDC_OUTPUT_DIR, c.outputBefore);
      gui_.ChooseFile(picked);
      d.Click(IDC_BROWSE_INPUT);
      EXPECT_EQ(dlg.settings().inputPath, picked);
      EXPECT_EQ(dlg.settings().fileTitle, "site2017");
      EXPECT_EQ(dlg.settings().outputDir, c.outputAfter);
      EXPECT_EQ(d.Text(IDC_INPUT_PATH), picked);
      EXPECT_EQ(d.Text(IDC_OUTPUT_DIR), c.outputAfter);
    });
  }
}

TEST_F(FluxDlgTest, ChoosingTheParameterFileSetsOnlyItsPath) {
  MakeSite();
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    gui_.ChooseFile(Path("site.prm.txt"));
    d.Click(IDC_BROWSE_PARAMETERS);
    // The whole record is compared, so a parameter pick that also filled the output folder, as an
    // input pick does, would fail here.
    RunSettings expected;
    expected.parameterPath = Path("site.prm.txt");
    EXPECT_EQ(dlg.settings(), expected);
    EXPECT_EQ(d.Text(IDC_PARAMETER_PATH), expected.parameterPath);
  });
}

TEST_F(FluxDlgTest, ChoosingTheOutputFolder) {
  fs::create_directories(dir_ / "out");
  struct Case {
    const char* what;
    std::function<void(ScriptedFolderBrowser&)> user;
    std::string outputAfter;
  };
  const Case cases[] = {
      {"a folder",
       [&](ScriptedFolderBrowser& b) {
         b.Select(Path("out"));
         b.Ok();
       },
       Path("out")},
      {"cancel", [](ScriptedFolderBrowser& b) { b.Cancel(); }, "/before"},
      // An item without a file-system path is a choice too, of nothing.
      {"no path",
       [](ScriptedFolderBrowser& b) {
         b.SelectItem(gui::ShellItem{"", false, "Computer"});
         b.Ok();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui_.folderBrowsers.clear();
    gui_.folderRoots.clear();
    Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
      // A value that differs from all the chosen ones, so that "kept" after a cancel and "emptied"
      // after a choice without a path can be told apart.
      d.Type(IDC_OUTPUT_DIR, "/before");
      gui_.OnFolderBrowser(c.user);
      d.Click(IDC_BROWSE_OUTPUT_DIR);
      EXPECT_EQ(dlg.settings().outputDir, c.outputAfter);
      EXPECT_EQ(d.Text(IDC_OUTPUT_DIR), c.outputAfter);
    });
    ASSERT_EQ(gui_.folderBrowsers.size(), 1u);
    EXPECT_EQ(gui_.folderBrowsers[0].flags, 0u);
    EXPECT_EQ(gui_.folderBrowsers[0].title, "");
    EXPECT_EQ(gui_.folderRoots[0].path, "");  // no root: the whole namespace
    EXPECT_EQ(gui_.folderRoots[0].displayName, "");
  }
}

// Every class of the table has its edit in the exchange and in the message
// map: leaving it gathers the typed value into that class's fraction.
TEST_F(FluxDlgTest, EveryClassEditGathersWhenLeft) {
  Run([](ScriptedDialog& d, CFluxDlg& dlg) {
    for (const LandCoverInfo& row : kLandCover) {
      // An edit must be enabled before it can be typed into. The detailed classes need the box
      // ticked and the aggregate class needs it clear; the other classes are enabled either way,
      // so clear does for them. The loop goes over the table, so a new class is tested without a
      // change here.
      d.Check(IDC_DETAILED_VEGETATION, row.participation == Participation::kDetailedVegetation);
      ASSERT_TRUE(d.IsEnabled(row.editControl)) << row.settingsKey;
      ASSERT_TRUE(d.Type(row.editControl, "0.375")) << row.settingsKey;
      d.Leave();
      EXPECT_EQ(dlg.settings().fractionOf(row.cls), 0.375) << row.settingsKey;
    }
  });
}

TEST_F(FluxDlgTest, FractionOutOfRangeIsKeptAndFailsTheRun) {
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    // No site is made: these files do not exist. The test expects no run to get as far as opening
    // them, and the folder must still be empty at the end.
    FillPaths(d, Path("site.csv"), Path("site.prm.txt"), Path("out"));
    d.Type(IDC_PAVE_FRACTION, "1.5");
    d.Leave();
    EXPECT_EQ(gui_.messages, std::vector<std::string>{kRangeMessage});
    // DDX_Text stores the number before DDV_MinMaxDouble looks at it, so a refused value is in the
    // record all the same.
    EXPECT_EQ(dlg.settings().fractionOf(LandCoverClass::PAVE), 1.5);
    EXPECT_EQ(d.FocusedId(), IDC_PAVE_FRACTION);  // back to the bad value

    gui_.messages.clear();
    d.Click(IDC_RUN);
    // Leaving the field for the button complains again, and that box
    // cancels the click, as on Windows: no run, the focus back on the value.
    EXPECT_EQ(gui_.messages, std::vector<std::string>{kRangeMessage});
    EXPECT_EQ(d.FocusedId(), IDC_PAVE_FRACTION);
  });
  EXPECT_TRUE(FilesIn(dir_).empty());
}

TEST_F(FluxDlgTest, RadioClickGathersAtOnce) {
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    // The default is 1, the 48-step choice, so clicking 24 first makes both clicks change the
    // value. The number is the button's place in its group, 0 or 1, not the steps per day, and no
    // Leave() is needed because the click itself gathers.
    d.Click(IDC_RUN_PER_DAY_24);
    EXPECT_EQ(dlg.settings().runPerDayChoice, 0);
    d.Click(IDC_RUN_PER_DAY_48);
    EXPECT_EQ(dlg.settings().runPerDayChoice, 1);
  });
}

TEST_F(FluxDlgTest, DetailedVegetationSwapsTheEnabling) {
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    auto expectDetailed = [&](bool detailed) {
      EXPECT_EQ(d.IsChecked(IDC_DETAILED_VEGETATION), detailed);
      EXPECT_EQ(dlg.settings().detailedVegetation, detailed ? 1 : 0);
      EXPECT_EQ(d.IsEnabled(IDC_VEG_FRACTION), !detailed);
      for (int id : {IDC_TREE_FRACTION, IDC_GRASS_FRACTION, IDC_CROP_FRACTION}) {
        EXPECT_EQ(d.IsEnabled(id), detailed) << id;
      }
    };
    d.Type(IDC_VEG_FRACTION, "0.3");
    d.Check(IDC_DETAILED_VEGETATION);
    expectDetailed(true);
    d.Type(IDC_TREE_FRACTION, "0.05");
    d.Type(IDC_GRASS_FRACTION, "0.03");
    d.Type(IDC_CROP_FRACTION, "0.03");
    // Off and on again, so that the three values typed above have to survive a spell in which
    // their edits are disabled.
    d.Check(IDC_DETAILED_VEGETATION, false);
    expectDetailed(false);
    d.Check(IDC_DETAILED_VEGETATION);
    expectDetailed(true);

    // The disabled edit keeps its value in the exchange and in what is saved.
    EXPECT_EQ(d.Text(IDC_VEG_FRACTION), "0.3");
    gui_.ChooseFile(Path("detailed"));
    d.Click(IDC_SAVE_SETTING);
    const RunSettings& s = dlg.settings();
    EXPECT_EQ(s.fractionOf(LandCoverClass::VEG), 0.3);
    EXPECT_EQ(s.fractionOf(LandCoverClass::TREE), 0.05);
    EXPECT_EQ(s.fractionOf(LandCoverClass::GRASS), 0.03);
    EXPECT_EQ(s.fractionOf(LandCoverClass::CROP), 0.03);
  });
  const std::string saved = testing::ReadBytes((dir_ / "detailed.set.txt").string());
  const auto contains = [&](std::string_view lines) {
    // The expected text is written with "\n" and converted first, because the saved file has the
    // platform's line ends.
    return saved.find(platform::ToPlatformLineEnds(lines)) != std::string::npos;
  };
  // Two neighbouring lines in one search also fix their order and the six decimals of the numbers.
  EXPECT_TRUE(contains("VEG_FRAC:0.300000\nTREE_FRAC:0.050000\n")) << saved;
  EXPECT_TRUE(contains("DetailedVegetation:1\n")) << saved;
  EXPECT_TRUE(gui_.messages.empty());
}

TEST_F(FluxDlgTest, SaveSettingNamesTheFile) {
  struct Case {
    std::string chosen;
    std::string written;
  };
  // The ending must match exactly, letter case included: "site.SET.TXT" does not count as having
  // it and gets a second one, while "site.set.txt" stays as it is.
  const Case cases[] = {{"site", "site.set.txt"},
                        {"site.SET.TXT", "site.SET.TXT.set.txt"},
                        {"site.set.txt", "site.set.txt"},
                        {"a.txt", "a.txt.set.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // FilesIn must see just the file of this case, so what the previous case saved is removed
    // along with its folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Copied out inside the script, because the dialog and its record are gone once Run returns.
    RunSettings shown;
    Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
      d.Type(IDC_PARAMETER_PATH, "/prm/site.prm.txt");
      d.Type(IDC_BOOTSTRAP_NUM, "50");  // taken in when the button is clicked
      gui_.ChooseFile(Path(c.chosen));
      d.Click(IDC_SAVE_SETTING);
      shown = dlg.settings();
    });
    EXPECT_EQ(FilesIn(dir_), std::vector<std::string>{c.written});
    EXPECT_EQ(testing::ReadBytes((dir_ / c.written).string()),
              platform::ToPlatformLineEnds(FormatSettings(shown)));
    EXPECT_EQ(shown.bootstrapCount, 50);
    EXPECT_EQ(shown.parameterPath, "/prm/site.prm.txt");
  }
  EXPECT_TRUE(gui_.messages.empty());
}

TEST_F(FluxDlgTest, SaveSettingFailureShowsOneBox) {
  files_.faults.pathContains = "locked";
  files_.faults.failOpen = true;
  Run([&](ScriptedDialog& d, CFluxDlg&) {
    gui_.ChooseFile(Path("locked"));
    d.Click(IDC_SAVE_SETTING);
  });
  // One box and not two: SaveSettingsFile reports the failure itself, and OnSaveSetting adds
  // nothing to it.
  EXPECT_EQ(gui_.messages.size(), 1u);
  EXPECT_TRUE(FilesIn(dir_).empty());
}

TEST_F(FluxDlgTest, LoadSettingShowsTheFileAndSwapsTheEnabling) {
  WriteBytes(dir_ / "detailed.set.txt", "DetailedVegetation:1\nTREE_FRAC:0.3\nBootstrapNum:77\n");
  WriteBytes(dir_ / "aggregate.set.txt", "DetailedVegetation:0\n");
  WriteBytes(dir_ / "zero.set.txt", "BootstrapNum:0\nDetailedVegetation:1\n");
  WriteBytes(dir_ / "locked.set.txt", "DetailedVegetation:1\n");
  files_.faults.pathContains = "locked";
  files_.faults.failOpen = true;
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    auto load = [&](const char* name) {
      gui_.messages.clear();
      gui_.ChooseFile(Path(name));
      d.Click(IDC_LOAD_SETTING);
    };
    auto expectDetailed = [&](bool detailed) {
      EXPECT_EQ(d.IsChecked(IDC_DETAILED_VEGETATION), detailed);
      EXPECT_EQ(d.IsEnabled(IDC_VEG_FRACTION), !detailed);
      for (int id : {IDC_TREE_FRACTION, IDC_GRASS_FRACTION, IDC_CROP_FRACTION}) {
        EXPECT_EQ(d.IsEnabled(id), detailed) << id;
      }
    };

    load("detailed.set.txt");
    expectDetailed(true);
    EXPECT_EQ(d.Text(IDC_TREE_FRACTION), "0.3");
    EXPECT_EQ(d.Text(IDC_BOOTSTRAP_NUM), "77");
    EXPECT_EQ(dlg.settings().bootstrapCount, 77);
    EXPECT_TRUE(gui_.messages.empty());

    load("aggregate.set.txt");
    expectDetailed(false);
    // This file has no TREE_FRAC line, and a key that is missing leaves the record's value alone,
    // so 0.3 from the load before remains.
    EXPECT_EQ(d.Text(IDC_TREE_FRACTION), "0.3");  // shown, though not taking part

    // A file that cannot be read shows the framework's box and nothing else.
    load("locked.set.txt");
    EXPECT_EQ(gui_.messages.size(), 1u);
    expectDetailed(false);

    // The file's values meet the range checks at the next gathering, which
    // the enabling itself does; the flag comes before the failing count.
    load("zero.set.txt");
    // The gathering takes the flag, then reaches the count, where 0 is below the minimum of 1 and
    // stops it with this box. OnDetailedVegetation goes on regardless, so the enabling follows the
    // new flag. The two refreshes of the controls raise no box, which is why there is exactly one.
    EXPECT_EQ(gui_.messages,
              std::vector<std::string>{"Please enter an integer between 1 and 100000."});
    EXPECT_EQ(d.Text(IDC_BOOTSTRAP_NUM), "0");
    expectDetailed(true);
  });
}

TEST_F(FluxDlgTest, FileTitleFollowsTheInputPath) {
  WriteBytes(dir_ / "met" / "site2017.csv", ForcingText());
  WriteBytes(dir_ / "plain.set.txt", "BootstrapNum:10\n");
  using Step = std::function<void(ScriptedDialog&)>;
  const Step pick = [&](ScriptedDialog& d) {
    gui_.ChooseFile(Path("met/site2017.csv"));
    d.Click(IDC_BROWSE_INPUT);
  };
  auto type = [](std::string path) {
    // The path is captured by value, since the step runs long after this function's parameter is
    // gone.
    return Step([path](ScriptedDialog& d) {
      d.Type(IDC_INPUT_PATH, path);
      d.Leave();
    });
  };
  // The file names no input path, so the title must come through both the load and the gathering
  // that follows it, which derives the title again from the unchanged path.
  const Step load = [&](ScriptedDialog& d) {
    gui_.ChooseFile(Path("plain.set.txt"));
    d.Click(IDC_LOAD_SETTING);
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string title;
  };
  const Case cases[] = {
      {"picked", {pick}, "site2017"},
      {"typed", {type("/data/site.csv")}, "site"},
      {"typed after a pick", {pick, type("/data/other.csv")}, "other"},
      {"emptied after a pick", {pick, type("")}, ""},
      {"a settings load keeps it", {pick, load}, "site2017"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
      for (const Step& step : c.steps) step(d);
      EXPECT_EQ(dlg.settings().fileTitle, c.title);
    });
  }
  EXPECT_TRUE(gui_.messages.empty());
}

TEST_F(FluxDlgTest, RunWritesTheFourFilesNamedAfterTheInput) {
  MakeSite();
  RunSettings used;
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    // Typed before the input file is picked; with an empty folder field the pick would fill in the
    // input file's own folder.
    d.Type(IDC_OUTPUT_DIR, Path("out"));
    gui_.ChooseFile(Path("site.csv"));
    d.Click(IDC_BROWSE_INPUT);
    gui_.ChooseFile(Path("site.prm.txt"));
    d.Click(IDC_BROWSE_PARAMETERS);
    // Then another site typed over the picked one: its own name counts.
    d.Type(IDC_INPUT_PATH, Path("other.csv"));
    d.Type(IDC_BOOTSTRAP_NUM, "20");
    // Drops the lines logged while the fields were filled, so the positions compared below belong
    // to the run.
    gui_.log.clear();
    d.Click(IDC_RUN);
    used = dlg.settings();
    // 96 steps at 48 a day make two daily means, and two days do not make a year, so there is no
    // annual mean.
    EXPECT_EQ(dlg.results().stepMean.size(), 96u);
    EXPECT_EQ(dlg.results().dailyMean.size(), 2u);
    EXPECT_EQ(dlg.results().annualMean.size(), 0u);
    EXPECT_EQ(dlg.library().list(LandCoverClass::PAVE).size(), 2u);
  });
  EXPECT_EQ(gui_.messages, std::vector<std::string>{"QSF successfully done."});
  EXPECT_EQ(FilesIn(dir_ / "out"), testing::RunFileNames("other"));
  EXPECT_EQ(used.inputPath, Path("other.csv"));
  EXPECT_EQ(used.bootstrapCount, 20);
  EXPECT_EQ(site_.ReadOut(kSettingsEchoSuffix, "other"),
            platform::ToPlatformLineEnds(FormatSettings(used)));
  // The hourly file: two header lines and one line per step.
  const std::string hourly = site_.ReadOut(kStepFileSuffix, "other");
  EXPECT_EQ(std::count(hourly.begin(), hourly.end(), '\n'), 98);
  // The wait cursor spans the whole run, its outcome box included.
  auto at = [&](const std::string& line) {
    // A line that was not logged gives the size of the log. The last comparison below shows that
    // "wait end" is really there, and the two before it then show the same for the lines expected
    // earlier.
    return std::find(gui_.log.begin(), gui_.log.end(), line) - gui_.log.begin();
  };
  EXPECT_LT(at("wait begin"), at("box QSF successfully done."));
  EXPECT_LT(at("box QSF successfully done."), at("wait end"));
  EXPECT_LT(at("wait end"), static_cast<std::ptrdiff_t>(gui_.log.size()));
}

// The checks' warnings go to standard error before the run; the boxes are
// the run's alone.
TEST_F(FluxDlgTest, RunWritesTheChecksWarningsToStandardError) {
  std::string forcing = ForcingText();
  const size_t row = forcing.find("2021/06/01 03:00,");
  forcing.replace(row + 17, forcing.find('\n', row) - row - 17, "-9999");
  site_.Write(forcing, kParameters);
  ::testing::internal::CaptureStderr();
  Run([&](ScriptedDialog& d, CFluxDlg&) {
    FillPaths(d, Path("site.csv"), Path("site.prm.txt"), Path("out"));
    d.Click(IDC_RUN);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gui_.messages, std::vector<std::string>{"QSF successfully done."});
  EXPECT_NE(err.find("qsf: warning: " + Path("site.csv") +
                     ":9: read as a flux of -9999; mark missing values with #N/A\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("qsf: warning: " + Path("site.csv") + ":98: 96 steps are fewer than one"),
            std::string::npos)
      << err;
}

// The run options reach the QSF button's runs: a strict run stops at the
// checks' warnings, and a generator of its own leaves the program's alone.
TEST_F(FluxDlgTest, RunTakesTheRunOptions) {
  MakeSite();
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    FillPaths(d, Path("site.csv"), Path("site.prm.txt"), Path("out"));
    dlg.runOptions().strict = true;  // two days: fewer than a year, a warning
    ::testing::internal::CaptureStderr();
    d.Click(IDC_RUN);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(gui_.messages.size(), 1u);
    EXPECT_TRUE(gui_.messages[0].ends_with("the run is strict: nothing was run or written."))
        << gui_.messages[0];
    // The strict run must stop before anything is written, which also leaves the folder clean for
    // the second run.
    EXPECT_TRUE(FilesIn(dir_ / "out").empty());

    dlg.runOptions().strict = false;
    DrawGenerator own;
    dlg.runOptions().ensemble.draws = &own;
    // Taken just before the run. If the run drew from the program's generator, the state would
    // move on; the check on `own` shows that draws were made, and from there.
    const std::uint32_t before = ProcessDraws().state();
    gui_.messages.clear();
    ::testing::internal::CaptureStderr();
    d.Click(IDC_RUN);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gui_.messages, std::vector<std::string>{"QSF successfully done."});
    EXPECT_EQ(ProcessDraws().state(), before);
    EXPECT_NE(own.state(), DrawGenerator().state());
    // The generator is local to this script, while the dialog and its options live on until Esc
    // has closed it, so the pointer must not stay behind.
    dlg.runOptions().ensemble.draws = nullptr;
  });
}

// The desktop program keeps its own end for a parameter file with no set
// for the run, which qsf-batch and the package refuse: success, empty results.
TEST_F(FluxDlgTest, AnEmptyLibraryStillEndsInSuccess) {
  // The file can be read but yields no set. The dialog's options start with failWithoutSets off,
  // and that lets the run go on to its success box.
  site_.Write(ForcingText(), "// no sets\n");
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    FillPaths(d, Path("site.csv"), Path("site.prm.txt"), Path("out"));
    ::testing::internal::CaptureStderr();
    d.Click(IDC_RUN);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gui_.messages, std::vector<std::string>{"QSF successfully done."});
    EXPECT_TRUE(dlg.results().stepMean.empty());
  });
}

TEST_F(FluxDlgTest, FailedRunLeavesThePreviousResults) {
  MakeSite();
  Run([&](ScriptedDialog& d, CFluxDlg& dlg) {
    FillPaths(d, Path("site.csv"), Path("site.prm.txt"), Path("out"));
    d.Click(IDC_RUN);
    ASSERT_EQ(gui_.messages, std::vector<std::string>{"QSF successfully done."});
    // A copy, since results() returns a reference to the record that the next run works with;
    // comparing through a reference would compare the record with itself.
    const ResultSeries before = dlg.results();
    const std::string hourlyBefore = site_.ReadOut(kStepFileSuffix);

    WriteBytes(dir_ / "site.prm.txt", "PAVE 0.81 0.10\n");  // one coefficient short
    gui_.messages.clear();
    d.Click(IDC_RUN);
    ASSERT_EQ(gui_.messages.size(), 2u);  // the reader's own box, then the run's
    EXPECT_EQ(gui_.messages[1], "Fail in setting input file.");
    EXPECT_EQ(dlg.results().stepMean, before.stepMean);
    EXPECT_EQ(dlg.results().stepStdev, before.stepStdev);
    EXPECT_EQ(dlg.results().dailyMean, before.dailyMean);
    EXPECT_EQ(dlg.results().dailyStdev, before.dailyStdev);
    // The failure comes while the inputs are read, before any output, so the file of the earlier
    // run must be unchanged byte for byte.
    EXPECT_EQ(site_.ReadOut(kStepFileSuffix), hourlyBefore);
  });
}

}  // namespace
}  // namespace qsf
