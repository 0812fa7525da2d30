// The backend contract suite: what every GUI backend must do with the main
// dialog and its boxes, proved through a DialogRobot. Each backend's test
// program includes this header once and instantiates the suite:
//   INSTANTIATE_TEST_SUITE_P(Fltk, BackendContract, ::testing::Values(FltkRobots()),
//                            [](const auto& info) { return info.param.name; });
// docs/backends.md lists the rules the cases prove.
#ifndef QSF_UI_TESTING_BACKEND_CONTRACT_H_
#define QSF_UI_TESTING_BACKEND_CONTRACT_H_

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "run/testing/site_folder.h"
#include "res/resource.h"
#include "ui/flux_dlg.h"
#include "ui/testing/dialog_robot.h"

namespace qsf::testing {

class BackendContract : public ::testing::TestWithParam<RobotFactory> {
 protected:
  void SetUp() override {
    std::string why;
    robot_ = GetParam().make(&why);
    if (robot_ == nullptr) GTEST_SKIP() << why;
  }

  // Opens the main dialog, runs `script` in it, then closes it with Esc;
  // returns what DoModal returned. `setUp` may set the dialog's run options.
  INT_PTR RunMain(const std::function<void()>& script,
                  const std::function<void(CFluxDlg&)>& setUp = {}) {
    CFluxDlg dlg;
    if (setUp) setUp(dlg);
    bool ran = false;
    robot_->OnDialog(IDD_QSF_DIALOG, [&] {
      ran = true;
      script();
      if (!ended_) robot_->Key(RobotKey::kEscape);
    });
    const INT_PTR result = dlg.DoModal();
    EXPECT_TRUE(ran) << "the main dialog's script did not run";
    return result;
  }

  std::unique_ptr<DialogRobot> robot_;
  bool ended_ = false;  // set by a script that ended the dialog itself
};

constexpr const char* kContractRangeMessage = "Please enter a number between 0 and 1.";

// Tab enters the "Run per day" group on its checked button: "24" starts the
// group with a tab stop, "48" has none.
TEST_P(BackendContract, TabEntersTheRadioGroupOnItsCheckedButton) {
  RunMain([&] {
    // As the dialog opens: one tab stop, at the button the exchange checked.
    const int checked =
        robot_->IsChecked(IDC_RUN_PER_DAY_24) ? IDC_RUN_PER_DAY_24 : IDC_RUN_PER_DAY_48;
    robot_->Focus(IDC_RUN);
    robot_->Key(RobotKey::kTab);
    EXPECT_EQ(robot_->FocusedId(), checked);
    robot_->Key(RobotKey::kTab);
    EXPECT_EQ(robot_->FocusedId(), IDC_BOOTSTRAP_NUM);
    robot_->Key(RobotKey::kShiftTab);
    EXPECT_EQ(robot_->FocusedId(), checked);
    robot_->Click(IDC_RUN_PER_DAY_48);
    robot_->Focus(IDC_RUN);
    robot_->Key(RobotKey::kTab);  // past the hidden, disabled OK and the frame
    EXPECT_EQ(robot_->FocusedId(), IDC_RUN_PER_DAY_48);
    robot_->Key(RobotKey::kTab);
    EXPECT_EQ(robot_->FocusedId(), IDC_BOOTSTRAP_NUM);
    robot_->Key(RobotKey::kShiftTab);
    EXPECT_EQ(robot_->FocusedId(), IDC_RUN_PER_DAY_48);
    robot_->Key(RobotKey::kTab);
    robot_->Key(RobotKey::kTab);  // from the last control round to the first
    EXPECT_EQ(robot_->FocusedId(), IDC_INPUT_PATH);
  });
}

// The arrow keys move the check within the group, wrapping, as a click
// would; an edit keeps its arrows.
TEST_P(BackendContract, ArrowKeysCheckTheButtonTheyMoveTo) {
  RunMain([&] {
    robot_->Click(IDC_RUN_PER_DAY_24);
    robot_->Key(RobotKey::kRight);
    EXPECT_EQ(robot_->FocusedId(), IDC_RUN_PER_DAY_48);
    EXPECT_TRUE(robot_->IsChecked(IDC_RUN_PER_DAY_48));
    EXPECT_FALSE(robot_->IsChecked(IDC_RUN_PER_DAY_24));
    robot_->Key(RobotKey::kRight);
    EXPECT_EQ(robot_->FocusedId(), IDC_RUN_PER_DAY_24);
    EXPECT_TRUE(robot_->IsChecked(IDC_RUN_PER_DAY_24));
    robot_->Key(RobotKey::kLeft);
    EXPECT_EQ(robot_->FocusedId(), IDC_RUN_PER_DAY_48);
    EXPECT_TRUE(robot_->IsChecked(IDC_RUN_PER_DAY_48));
    robot_->Focus(IDC_BOOTSTRAP_NUM);
    robot_->Key(RobotKey::kLeft);
    EXPECT_EQ(robot_->FocusedId(), IDC_BOOTSTRAP_NUM);
  });
}

// Enter and Space press the focused push button; Enter in an edit goes to
// the hidden, disabled default button, which swallows it.
TEST_P(BackendContract, EnterAndSpacePressTheFocusedButton) {
  RunMain([&] {
    robot_->Focus(IDC_INPUT_PATH);
    robot_->Key(RobotKey::kEnter);
    EXPECT_TRUE(robot_->Boxes().empty());
    robot_->Focus(IDC_RUN);  // nothing filled in: the run says why it cannot start
    robot_->Key(RobotKey::kEnter);
    ASSERT_EQ(robot_->Boxes().size(), 1u);
    robot_->Focus(IDC_RUN);
    robot_->Key(RobotKey::kSpace);
    ASSERT_EQ(robot_->Boxes().size(), 2u);
    EXPECT_EQ(robot_->Boxes()[1].text, robot_->Boxes()[0].text);
    robot_->CancelNextFileChooser();
    robot_->Focus(IDC_BROWSE_INPUT);
    robot_->Key(RobotKey::kEnter);  // the chooser opened and was cancelled
    EXPECT_EQ(robot_->Text(IDC_INPUT_PATH), "");
  });
}

// A robot asked to work a dialog when none is open fails the test, and the
// test program goes on to the next case.
TEST_P(BackendContract, RobotWithoutADialogFailsInsteadOfCrashing) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    robot_->Click(IDC_RUN);
    robot_->Type(IDC_BOOTSTRAP_NUM, "5");
    robot_->Key(RobotKey::kTab);
    EXPECT_EQ(robot_->FocusedId(), -1);
    EXPECT_EQ(robot_->Text(IDC_BOOTSTRAP_NUM), "");
  }
  ASSERT_GE(failures.size(), 5);
  for (int i = 0; i < failures.size(); ++i) {
    EXPECT_TRUE(failures.GetTestPartResult(i).nonfatally_failed());
    EXPECT_NE(std::string(failures.GetTestPartResult(i).message()).find("no dialog on top"),
              std::string::npos)
        << failures.GetTestPartResult(i).message();
  }
}

TEST_P(BackendContract, EscapeIsCancel) {
  EXPECT_EQ(RunMain([] {}), IDCANCEL);
  EXPECT_TRUE(robot_->Boxes().empty());
}

// A number out of range: one box, captioned with the program's name and the
// exclamation icon, and the focus back on the edit.
TEST_P(BackendContract, RangeMessageReturnsTheFocus) {
  RunMain([&] {
    robot_->Type(IDC_PAVE_FRACTION, "1.5");
    robot_->Key(RobotKey::kTab);
    const std::vector<ShownBox> boxes = robot_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kContractRangeMessage);
    EXPECT_EQ(boxes[0].caption, "QSF");
    EXPECT_TRUE(boxes[0].exclamationIcon);
    EXPECT_EQ(robot_->FocusedId(), IDC_PAVE_FRACTION);
    robot_->Type(IDC_PAVE_FRACTION, "0.5");
    robot_->Key(RobotKey::kTab);
    EXPECT_EQ(robot_->Boxes().size(), 1u);
  });
}

// An edit entered by Tab or Shift+Tab selects its whole text, so typing
// replaces it; a click places the caret instead.
TEST_P(BackendContract, AnEditEnteredByTabSelectsItsWholeText) {
  RunMain([&] {
    robot_->Type(IDC_BLD_FRACTION, "0.4");
    robot_->Type(IDC_PAVE_FRACTION, "0.25");
    if (robot_->Selection(IDC_PAVE_FRACTION).empty()) return;  // a backend without a caret
    robot_->Click(IDC_PAVE_FRACTION);
    const std::vector<int> clicked = robot_->Selection(IDC_PAVE_FRACTION);
    EXPECT_EQ(clicked[0], clicked[1]) << "a click selected text";
    robot_->Key(RobotKey::kTab);
    EXPECT_EQ(robot_->FocusedId(), IDC_BLD_FRACTION);
    EXPECT_EQ(robot_->Selection(IDC_BLD_FRACTION), (std::vector<int>{0, 3}));
    robot_->Key(RobotKey::kShiftTab);
    EXPECT_EQ(robot_->FocusedId(), IDC_PAVE_FRACTION);
    EXPECT_EQ(robot_->Selection(IDC_PAVE_FRACTION), (std::vector<int>{0, 4}));
  });
}

// A right click on an edit opens the edit menu with a native edit's items,
// mnemonics and separators, greyed where they would do nothing; its
// commands act on the edit.
TEST_P(BackendContract, RightClickOnAnEditOpensTheEditMenu) {
  using C = EditCommand;
  auto commands = [](const std::vector<EditMenuItem>& menu) {
    std::string line;  // one letter per item: "u-tcpd-a", '-' a separator
    for (const EditMenuItem& item : menu) line += item.command == C::kNone ? '-' : item.mnemonic;
    return line;
  };
  auto enabled = [](const std::vector<EditMenuItem>& menu, C command) {
    for (const EditMenuItem& item : menu) {
      if (item.command == command) return item.enabled;
    }
    ADD_FAILURE() << "no item " << static_cast<int>(command);
    return false;
  };
  RunMain([&] {
    robot_->Type(IDC_PAVE_FRACTION, "0.25");
    if (robot_->Selection(IDC_PAVE_FRACTION).empty()) return;  // a backend without a caret
    robot_->Click(IDC_PAVE_FRACTION);                          // a caret, nothing selected
    std::vector<EditMenuItem> menu = robot_->RightClickEdit(IDC_PAVE_FRACTION, C::kSelectAll);
    ASSERT_GE(menu.size(), 8u);
    EXPECT_EQ(commands(menu).substr(0, 8), "u-tcpd-a");
    const C order[] = {C::kUndo,  C::kNone,   C::kCut,  C::kCopy,
                       C::kPaste, C::kDelete, C::kNone, C::kSelectAll};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(menu[i].command, order[i]) << "item " << i;
    for (C c : {C::kCut, C::kCopy, C::kDelete}) EXPECT_FALSE(enabled(menu, c));
    EXPECT_TRUE(enabled(menu, C::kSelectAll));
    EXPECT_EQ(robot_->Selection(IDC_PAVE_FRACTION), (std::vector<int>{0, 4}));
    // All selected: the other way round.
    menu = robot_->RightClickEdit(IDC_PAVE_FRACTION, C::kNone);
    for (C c : {C::kCut, C::kCopy, C::kDelete}) EXPECT_TRUE(enabled(menu, c));
    EXPECT_FALSE(enabled(menu, C::kSelectAll));
    EXPECT_EQ(robot_->Text(IDC_PAVE_FRACTION), "0.25");  // Esc picked nothing
    robot_->RightClickEdit(IDC_PAVE_FRACTION, C::kDelete);
    EXPECT_EQ(robot_->Text(IDC_PAVE_FRACTION), "");
    EXPECT_EQ(robot_->FocusedId(), IDC_PAVE_FRACTION);
    robot_->Type(IDC_PAVE_FRACTION, "0.3");
  });
}

// Every Tab round the main dialog draws the control it reaches as focused:
// pixels within it (or a frame's width around it) change. Backends that
// draw nothing (the scripted one) have no pixels to compare.
TEST_P(BackendContract, TabChangesThePixelsOfTheControlItReaches) {
  RunMain([&] {
    int width = 0;
    robot_->Focus(IDC_INPUT_PATH);
    std::vector<unsigned char> before = robot_->DialogPixels(&width);
    if (before.empty()) return;
    const int height = static_cast<int>(before.size() / 3 / width);
    for (int tab = 0; tab < 21; ++tab) {
      robot_->Key(RobotKey::kTab);
      const std::vector<unsigned char> after = robot_->DialogPixels(&width);
      const int id = robot_->FocusedId();
      const std::vector<int> r = robot_->ControlRect(id);
      int changed = 0;
      for (int y = std::max(0, r[1] - 3); y < std::min(height, r[1] + r[3] + 3); ++y) {
        for (int x = std::max(0, r[0] - 3); x < std::min(width, r[0] + r[2] + 3); ++x) {
          const size_t i = (static_cast<size_t>(y) * width + x) * 3;
          if (before[i] != after[i] || before[i + 1] != after[i + 1] ||
              before[i + 2] != after[i + 2])
            ++changed;
        }
      }
      EXPECT_GT(changed, 0) << "Tab " << tab + 1 << " to control " << id << " changed no pixel";
      before = after;
    }
  });
}

// A modal dialog that did not place itself opens centred over its owner;
// the main dialog, which has none, over the work area (within a frame's
// width: window managers frame the window around what the program placed).
TEST_P(BackendContract, ModalDialogsOpenCentredOverTheirOwner) {
  auto expectCentredOver = [](const std::vector<int>& inner, const std::vector<int>& outer) {
    EXPECT_NEAR(inner[0] + inner[2] / 2, outer[0] + outer[2] / 2, 16);
    EXPECT_NEAR(inner[1] + inner[3] / 2, outer[1] + outer[3] / 2, 16);
  };
  RunMain([&] {
    const std::vector<int> main = robot_->DialogRect();
    expectCentredOver(main, robot_->WorkArea());
    bool about = false;
    robot_->OnDialog(IDD_ABOUTBOX, [&] {
      about = true;
      expectCentredOver(robot_->DialogRect(), main);
      robot_->Key(RobotKey::kEnter);
    });
    EXPECT_TRUE(robot_->PickSystemMenu(IDM_ABOUTBOX));
    EXPECT_TRUE(about);
  });
}

// A box raised as the focus leaves an edit for a clicked button takes the
// mouse from that button: the press is cancelled (the run does not start,
// the check box and radio button keep their state) and the focus is back
// on the edit, on every kind of button.
TEST_P(BackendContract, ABoxRaisedByAClickCancelsThePress) {
  RunMain([&] {
    for (int id : {IDC_RUN, IDC_DETAILED_VEGETATION, IDC_RUN_PER_DAY_48, IDC_RUN}) {
      SCOPED_TRACE(id);
      const bool checked = robot_->IsChecked(id);
      const size_t before = robot_->Boxes().size();
      robot_->Type(IDC_PAVE_FRACTION, id == IDC_RUN ? "0.31.5" : "1.5");
      robot_->Click(id);
      const std::vector<ShownBox> boxes = robot_->Boxes();
      ASSERT_EQ(boxes.size(), before + 1);
      EXPECT_EQ(boxes.back().text,
                id == IDC_RUN ? "Please enter a number." : kContractRangeMessage);
      EXPECT_EQ(robot_->FocusedId(), IDC_PAVE_FRACTION);
      EXPECT_EQ(robot_->IsChecked(id), checked);
    }
    // With a good value the same click goes through.
    robot_->Type(IDC_PAVE_FRACTION, "0.5");
    robot_->Click(IDC_DETAILED_VEGETATION);
    EXPECT_TRUE(robot_->IsChecked(IDC_DETAILED_VEGETATION));
  });
}

// The system menu has Move and Close before the program's About item,
// which opens the About box; Move leaves the dialog open.
TEST_P(BackendContract, SystemMenuHasMoveAndOpensTheAboutBox) {
  RunMain([&] {
    const std::vector<unsigned> menu = robot_->SystemMenuCommands();
    auto at = [&](unsigned id) { return std::find(menu.begin(), menu.end(), id) - menu.begin(); };
    ASSERT_LT(at(SC_MOVE), at(SC_CLOSE));
    ASSERT_LT(at(SC_CLOSE), at(IDM_ABOUTBOX));
    ASSERT_LT(at(IDM_ABOUTBOX), static_cast<long>(menu.size()));
    bool about = false;
    robot_->OnDialog(IDD_ABOUTBOX, [&] {
      about = true;
      EXPECT_EQ(robot_->FocusedId(), IDOK);
      robot_->Key(RobotKey::kEnter);
    });
    EXPECT_TRUE(robot_->PickSystemMenu(IDM_ABOUTBOX));
    EXPECT_TRUE(about);
    EXPECT_TRUE(robot_->PickSystemMenu(SC_MOVE));
    robot_->Type(IDC_BOOTSTRAP_NUM, "7");  // still open and working
    EXPECT_EQ(robot_->Text(IDC_BOOTSTRAP_NUM), "7");
  });
}

// A run from the keyboard: the paths typed in, QSF pressed with Enter; the
// outcome box says it is done and the four files are there. With the
// input missing the outcome box says why.
TEST_P(BackendContract, RunFromTheKeyboardShowsItsOutcome) {
  std::string forcing = "Date,Qstar\n--,W m-2\n";
  for (int i = 0; i < 48; ++i) {
    forcing += "2021/06/01 " + std::to_string(i / 2) + ":" + (i % 2 ? "30" : "00") + "," +
               std::to_string(i < 24 ? i * 10 : (48 - i) * 10) + ".0\n";
  }
  SiteFolder site(forcing,
                  "VEG 0.11 0.11 -12.3\nPAVE 0.81 0.10 -79.9\nBLD 0.17 0.10 -17.0\n"
                  "TREE 0.11 0.11 -12.3\nGRASS 0.32 0.54 -27.4\nCROP 0.32 0.54 -27.4\n"
                  "SOIL 0.38 0.56 -27.3\nWATER 0.50 0.00 0.0\n");
  RunMain([&] {
    robot_->Type(IDC_INPUT_PATH, site.inputPath());
    robot_->Type(IDC_PARAMETER_PATH, site.Settings().parameterPath);
    robot_->Type(IDC_OUTPUT_DIR, site.outDir());
    robot_->Type(IDC_BOOTSTRAP_NUM, "5");
    robot_->Focus(IDC_RUN);
    robot_->Key(RobotKey::kEnter);
    ASSERT_FALSE(robot_->Boxes().empty());
    EXPECT_EQ(robot_->Boxes().back().text, "QSF successfully done.");
    EXPECT_EQ(site.OutFiles(), RunFileNames("site"));
    const size_t before = robot_->Boxes().size();
    robot_->Type(IDC_INPUT_PATH, site / "missing.csv");
    robot_->Focus(IDC_RUN);
    robot_->Key(RobotKey::kSpace);
    ASSERT_GT(robot_->Boxes().size(), before);
    EXPECT_NE(robot_->Boxes().back().text, "QSF successfully done.");
  });
}

// A long run keeps the window alive: all the while the ensemble works
// (100000 members over 120 days, held for a second or so), the dialog
// answers a repaint and a move (the times are reported, not judged:
// machines are shared), and its controls and Escape do nothing; the run's
// outcome is the same one box.
TEST_P(BackendContract, ALongRunKeepsTheWindowAlive) {
  constexpr int kDays = 120;
  // 2021/MM/DD of day 1..365.
  auto DayText = [](int day) {
    static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    while (day > kLengths[month]) day -= kLengths[month++];
    std::string text = "2021/00/00";
    text[5] += static_cast<char>((month + 1) / 10);
    text[6] += static_cast<char>((month + 1) % 10);
    text[8] += static_cast<char>(day / 10);
    text[9] += static_cast<char>(day % 10);
    return text;
  };
  std::string forcing = "Date,Qstar\n--,W m-2\n";
  for (int day = 1; day <= kDays; ++day) {
    for (int i = 0; i < 48; ++i) {
      forcing += DayText(day) + " " + std::to_string(i / 2) + ":" + (i % 2 ? "30" : "00") + "," +
                 std::to_string(i < 24 ? i * 10 : (48 - i) * 10) + ".0\n";
    }
  }
  // Twenty rows per class: members draw different coefficients, so the
  // ensemble has as many distinct members to compute as it has members.
  std::string parameters;
  for (const char* tag : {"VEG", "PAVE", "BLD", "TREE", "GRASS", "CROP", "SOIL", "WATER"}) {
    for (int row = 0; row < 20; ++row) {
      char line[64];
      std::snprintf(line, sizeof line, "%s %.2f %.2f %.1f\n", tag, 0.10 + row * 0.01,
                    0.05 + row * 0.01, -10.0 - row);
      parameters += line;
    }
  }
  SiteFolder site(forcing, parameters);
  std::atomic<int> probes{0};  // counted on the window thread, read by the run's
  std::atomic<bool> held{false};
  int unanswered = 0;
  double repaintMs = 0, moveMs = 0, runSeconds = 0;
  RunMain(
      [&] {
        robot_->Type(IDC_INPUT_PATH, site.inputPath());
        robot_->Type(IDC_PARAMETER_PATH, site.Settings().parameterPath);
        robot_->Type(IDC_OUTPUT_DIR, site.outDir());
        robot_->Type(IDC_BOOTSTRAP_NUM, "100000");
        robot_->WhileBusy([&] {
          ++probes;
          const double repaint = robot_->RepaintMs(), move = robot_->MoveMs();
          if (repaint < 0 || move < 0) ++unanswered;
          repaintMs = std::max(repaintMs, repaint);
          moveMs = std::max(moveMs, move);
          robot_->Click(IDC_RUN);          // inert: no second run
          robot_->Key(RobotKey::kEscape);  // inert: the dialog stays
        });
        robot_->Focus(IDC_RUN);
        const auto start = std::chrono::steady_clock::now();
        robot_->Key(RobotKey::kEnter);
        runSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(robot_->Boxes().size(), 1u);
        EXPECT_EQ(robot_->Boxes().back().text, "QSF successfully done.");
        EXPECT_EQ(site.OutFiles(), RunFileNames("site"));
      },
      [&](CFluxDlg& dlg) {
        // The run holds at its first progress report until the window
        // thread has been probed ten times (or no probe came for a second:
        // a backend that probes once), so it lasts however fast the engine
        // is: what is tested is the window thread meanwhile.
        dlg.runOptions().ensemble.progress = [&](int, int) {
          if (held.exchange(true)) return;
          int seen = probes;
          auto last = std::chrono::steady_clock::now();
          while (probes < 10 && std::chrono::steady_clock::now() - last < std::chrono::seconds(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (probes != seen) {
              seen = probes;
              last = std::chrono::steady_clock::now();
            }
          }
        };
      });
  EXPECT_GT(probes, 0) << "the window thread did nothing while the run worked";
  EXPECT_EQ(unanswered, 0) << "a repaint or move went unanswered while the run worked";
  std::printf(
      "[ figures  ] %s: a run of %.1f s, probed %d times: a repaint took at most %.1f ms, a move "
      "%.1f ms\n",
      GetParam().name.c_str(), runSeconds, probes.load(), repaintMs, moveMs);
  RecordProperty("run_s", std::to_string(runSeconds));
  RecordProperty("probes", std::to_string(probes.load()));
  RecordProperty("repaint_ms", std::to_string(repaintMs));
  RecordProperty("move_ms", std::to_string(moveMs));
}

// Save Setting and Load Setting through the choosers: what was saved comes
// back into the controls.
TEST_P(BackendContract, SaveAndLoadSettingThroughTheChoosers) {
  SiteFolder site;
  const std::string saved = site / "saved.set.txt";
  RunMain([&] {
    robot_->Type(IDC_BOOTSTRAP_NUM, "33");
    robot_->Key(RobotKey::kTab);
    robot_->ChooseNextFile(saved);
    robot_->Click(IDC_SAVE_SETTING);
    robot_->Type(IDC_BOOTSTRAP_NUM, "5");
    robot_->Key(RobotKey::kTab);
    robot_->ChooseNextFile(saved);
    robot_->Click(IDC_LOAD_SETTING);
    EXPECT_EQ(robot_->Text(IDC_BOOTSTRAP_NUM), "33");
    EXPECT_TRUE(robot_->Boxes().empty());
  });
  EXPECT_EQ(site.OutFiles().size(), 0u);
  EXPECT_TRUE(std::filesystem::exists(saved));
}

}  // namespace qsf::testing

#endif  // QSF_UI_TESTING_BACKEND_CONTRACT_H_
