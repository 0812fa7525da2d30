// Data exchange: members to controls and back for every kind, and the
// failures that stop gathering.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/gui/afxwin.h"
#include "platform/gui/headless/headless_gui.h"

namespace qsf {
namespace {

using gui::ControlKind;
using gui::headless::HeadlessGui;
using gui::headless::ScriptedDialog;
namespace s = gui::style;

// Runs real dialogs on the headless window system to test the exchange in both directions, then
// tests the number parsing and formatting directly. Each dialog test sets the members, registers a
// script with OnDialog, and calls DoModal, during which the script reads and edits the controls,
// calls UpdateData and closes the dialog with Escape. Members, recorded messages and focus then
// show what the pass did. The parsing tests need no window; the last one also switches the process
// locale and restores it.
constexpr std::uint32_t kEditStyle = s::kVisible | s::kTabStop | s::kBorder;

enum : int {
  kName = 10,
  kFraction = 11,
  kCount = 12,
  kSecond = 13,
  kFlag = 14,
  kRadioA = 15,
  kRadioB = 16,
  kRadioC = 17,
  kAfter = 18
};

// Only the first radio button carries kGroup, which starts the group of three. The static text
// after them carries it too and so ends the group; without it the group would have no marked end
// before the last edit.
constexpr gui::ControlTemplate kControls[] = {
    {kName, ControlKind::kEdit, "", 0, 0, 50, 14, kEditStyle},
    {kFraction, ControlKind::kEdit, "", 0, 20, 50, 14, kEditStyle},
    {kCount, ControlKind::kEdit, "", 0, 40, 50, 14, kEditStyle},
    {kSecond, ControlKind::kEdit, "", 0, 60, 50, 14, kEditStyle},
    {kFlag, ControlKind::kAutoCheckBox, "flag", 0, 80, 50, 10, s::kVisible | s::kTabStop},
    {kRadioA, ControlKind::kAutoRadioButton, "a", 0, 90, 20, 10,
     s::kVisible | s::kGroup | s::kTabStop},
    {kRadioB, ControlKind::kAutoRadioButton, "b", 20, 90, 20, 10, s::kVisible},
    {kRadioC, ControlKind::kAutoRadioButton, "c", 40, 90, 20, 10, s::kVisible},
    {gui::kNoId, ControlKind::kStatic, "after", 0, 100, 50, 8, s::kVisible | s::kGroup},
    {kAfter, ControlKind::kEdit, "", 0, 110, 50, 14, kEditStyle},
};
constexpr gui::DialogTemplate kTemplate = {
    500, 0x0411, "exchange", "ＭＳ Ｐゴシック", 9, s::kPopup | s::kCaption | s::kSysMenu, 0, 0,
    0,   100,    130,        kControls};

// One member of every kind, in table order, with the range checks the
// program's own dialog uses.
class ExchangeDlg : public CDialog {
 public:
  ExchangeDlg() { InitModalIndirect(&kTemplate); }
  std::string name = "site";
  double fraction = 0.11;
  int count = 1000;
  double second = 0.5;
  int flag = 0;
  int choice = 1;
  double after = 0.25;

 protected:
  // The order matters to the tests: each range check follows the exchange of its own member, and
  // `after` comes last so that a stopped pass is seen to leave it alone.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Text(pDX, kName, name);
    DDX_Text(pDX, kFraction, fraction);
    DDV_MinMaxDouble(pDX, fraction, 0, 1);
    DDX_Text(pDX, kCount, count);
    DDV_MinMaxInt(pDX, count, 1, 100000);
    DDX_Text(pDX, kSecond, second);
    DDV_MinMaxDouble(pDX, second, 0, 1);
    DDX_Check(pDX, kFlag, flag);
    DDX_Radio(pDX, kRadioA, choice);
    DDX_Text(pDX, kAfter, after);
  }
};

// The starting values differ from the defaults, so text that matches can only have come from the
// members set here.
TEST(DataExchange, ShowsMembersAndGathersThemBack) {
  HeadlessGui gui;
  ExchangeDlg dlg;
  dlg.name = "札幌 site";
  dlg.fraction = 0.1 + 0.2;  // needs all 17 digits
  dlg.count = 100000;
  dlg.second = 1e-5;
  dlg.flag = 1;
  dlg.choice = 2;
  dlg.after = -0.0;
  // The script must be registered before DoModal, which does not return until the dialog has
  // ended.
  gui.OnDialog([&](ScriptedDialog& d) {
    // OnInitDialog showed the members.
    EXPECT_EQ(d.Text(kName), "札幌 site");
    EXPECT_EQ(d.Text(kFraction), "0.30000000000000004");
    EXPECT_EQ(d.Text(kCount), "100000");
    EXPECT_EQ(d.Text(kSecond), "1e-05");
    EXPECT_TRUE(d.IsChecked(kFlag));
    EXPECT_FALSE(d.IsChecked(kRadioA));
    EXPECT_FALSE(d.IsChecked(kRadioB));
    EXPECT_TRUE(d.IsChecked(kRadioC));
    EXPECT_EQ(d.Text(kAfter), "-0");

    // Change every member from the controls, then gather.
    d.Type(kName, "other");
    // The blanks around the number are trimmed, and the plus sign on the next line is accepted
    // too.
    d.Type(kFraction, " 0.11 ");
    d.Type(kCount, "+7");
    d.Type(kSecond, "1");
    d.Check(kFlag, false);
    d.Check(kRadioA);
    d.Type(kAfter, "-2.5E+3");
    EXPECT_FALSE(d.IsChecked(kRadioC));  // a group holds one check
    EXPECT_TRUE(dlg.UpdateData(TRUE));
    d.PressEscape();
  });
  dlg.DoModal();
  EXPECT_EQ(dlg.name, "other");
  // Exact comparison is right here: the typed text and the literal both round to the same nearest
  // double.
  EXPECT_EQ(dlg.fraction, 0.11);
  EXPECT_EQ(dlg.count, 7);
  EXPECT_EQ(dlg.second, 1.0);
  EXPECT_EQ(dlg.flag, 0);
  EXPECT_EQ(dlg.choice, 0);
  EXPECT_EQ(dlg.after, -2500.0);
  EXPECT_TRUE(gui.messages.empty());
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(gui.errors.empty()) << gui.errors.front();
}

TEST(DataExchange, RadioGroupWithNothingCheckedGathersMinusOne) {
  HeadlessGui gui;
  ExchangeDlg dlg;
  dlg.choice = -1;
  gui.OnDialog([&](ScriptedDialog& d) {
    EXPECT_FALSE(d.IsChecked(kRadioA) || d.IsChecked(kRadioB) || d.IsChecked(kRadioC));
    // 5 is no position in the group, so the -1 expected below must come from gathering and not
    // from the value set at the start.
    dlg.choice = 5;
    EXPECT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.choice, -1);
    d.PressEscape();
  });
  dlg.DoModal();
}

// A bad control stops gathering: one box, focus back on it, the members
// before it gathered, those after it untouched.
struct Failure {
  int control;
  const char* text;
  const char* message;
  bool memberTakesValue;  // a range failure: the member holds what was typed
  // GoogleTest finds this by argument lookup and uses it to print the parameter, so a failing case
  // shows its control and text.
  friend void PrintTo(const Failure& f, std::ostream* os) {
    *os << "control " << f.control << " \"" << f.text << "\"";
  }
};

class GatherFailure : public ::testing::TestWithParam<Failure> {};

// The name comes before either bad control and must be gathered. The second fraction, the flag and
// the last edit come after it, so their valid new values must not reach the members.
TEST_P(GatherFailure, StopsAtTheBadControl) {
  const Failure& f = GetParam();
  HeadlessGui gui;
  ExchangeDlg dlg;
  gui.OnDialog([&](ScriptedDialog& d) {
    d.Type(kName, "gathered");
    d.Type(f.control, f.text);
    d.Type(kSecond, "0.75");
    d.Type(kAfter, "9");
    d.Check(kFlag);
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    // The script touched the check box last, so focus on the bad control can only come from the
    // failed pass.
    EXPECT_EQ(d.FocusedId(), f.control);
    d.PressEscape();
  });
  dlg.DoModal();
  // One message also means that closing with Escape did not gather again. The assertion stops the
  // test here otherwise, as messages[0] needs an entry.
  ASSERT_EQ(gui.messages.size(), 1u);
  EXPECT_EQ(gui.messages[0], f.message);
  EXPECT_EQ(dlg.name, "gathered");
  if (f.control == kFraction) {
    if (f.memberTakesValue) {
      // The member is compared as text, so a case that stores its value must be written in the
      // shortest form: "1.5" matches, "1.50" would not.
      EXPECT_EQ(FormatDialogDouble(dlg.fraction), f.text);
    } else {
      EXPECT_EQ(dlg.fraction, 0.11);
    }
    EXPECT_EQ(dlg.count, 1000);  // after the bad control: not read
  } else {
    EXPECT_EQ(dlg.fraction, 0.11);  // shown at start, gathered unchanged
    if (f.memberTakesValue) {
      EXPECT_EQ(std::to_string(dlg.count), f.text);
    } else {
      EXPECT_EQ(dlg.count, 1000);
    }
  }
  EXPECT_EQ(dlg.second, 0.5);
  EXPECT_EQ(dlg.flag, 0);
  EXPECT_EQ(dlg.after, 0.25);
}

// The message tells the two kinds of failure apart. "1.5" as a fraction parses and then fails its
// range, so the member takes it; as a count it does not parse. "99999999999" overflows int, so it
// gets the parse message rather than the range one.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatherFailure,
    ::testing::Values(Failure{kFraction, "1.5", "Please enter a number between 0 and 1.", true},
                      Failure{kFraction, "-0.001", "Please enter a number between 0 and 1.", true},
                      Failure{kFraction, "abc", "Please enter a number.", false},
                      Failure{kFraction, "", "Please enter a number.", false},
                      Failure{kFraction, "0,5", "Please enter a number.", false},
                      Failure{kFraction, "0.5x", "Please enter a number.", false},
                      Failure{kFraction, "nan", "Please enter a number.", false},
                      Failure{kFraction, "inf", "Please enter a number.", false},
                      Failure{kFraction, "1e999", "Please enter a number.", false},
                      Failure{kCount, "0", "Please enter an integer between 1 and 100000.", true},
                      Failure{kCount, "100001", "Please enter an integer between 1 and 100000.",
                              true},
                      Failure{kCount, "1.5", "Please enter an integer.", false},
                      Failure{kCount, "12abc", "Please enter an integer.", false},
                      Failure{kCount, "99999999999", "Please enter an integer.", false}));

TEST(DataExchange, RangeCheckRejectsNaNMember) {
  // A NaN that reaches a member some other way is out of every range.
  HeadlessGui gui;
  // A plain CDialog exchanges none of these controls, so the single message expected below comes
  // from the check called by hand.
  CDialog dlg;
  dlg.InitModalIndirect(&kTemplate);
  gui.OnDialog([&](ScriptedDialog& d) {
    // Built inside the script, while the dialog's window exists. TRUE matters, because range
    // checks do nothing when members are being shown.
    CDataExchange dx(&dlg, TRUE);
    double nan = std::numeric_limits<double>::quiet_NaN();
    DDV_MinMaxDouble(&dx, nan, 0, 1);
    EXPECT_TRUE(dx.failed());
    d.PressEscape();
  });
  dlg.DoModal();
  ASSERT_EQ(gui.messages.size(), 1u);
  EXPECT_EQ(gui.messages[0], "Please enter a number between 0 and 1.");
}

// Both members start outside their ranges, 7 against 0 to 1 and -3 against 1 to 100000, and must
// still appear in the controls without a message.
TEST(DataExchange, ShowingNeverChecksRanges) {
  HeadlessGui gui;
  ExchangeDlg dlg;
  dlg.fraction = 7;
  dlg.count = -3;
  gui.OnDialog([&](ScriptedDialog& d) {
    EXPECT_EQ(d.Text(kFraction), "7");
    EXPECT_EQ(d.Text(kCount), "-3");
    d.PressEscape();
  });
  dlg.DoModal();
  EXPECT_TRUE(gui.messages.empty());
}

TEST(DialogNumberText, ReadsOnlyPlainDecimalNumbers) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // The extremes sit on both sides of what a double can hold: 4.9e-324 is the smallest positive
  // one and is kept, 1e-400 falls below it and reads as zero, and 1.7976931348623159e308 rounds
  // past the largest and is refused.
  const Case cases[] = {
      {"0.11", true, 0.11},
      {"  .5\t", true, 0.5},
      {"+.5", true, 0.5},
      {"-5e-1", true, -0.5},
      {"5.", true, 5.0},
      {"1E3", true, 1000.0},
      {"4.9e-324", true, 4.9e-324},
      {"1e-400", true, 0.0},
      {"-1e-400", true, -0.0},
      {".", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"0x10", false, 0},
      {"1 2", false, 0},
      {"--1", false, 0},
      {"NaN", false, 0},
      {"-inf", false, 0},
      {"infinity", false, 0},
      {"1.7976931348623159e308", false, 0},
  };
  for (const Case& c : cases) {
    // A value that no case produces, so the check in the failing branch proves that a refused text
    // leaves the output alone.
    double value = 12345;
    EXPECT_EQ(ParseDialogDouble(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
      // -0.0 and 0.0 compare equal, so only the sign bit shows that "-1e-400" kept its minus.
      EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
    } else {
      EXPECT_EQ(value, 12345) << c.text;
    }
  }
}

TEST(DialogNumberText, ShortestRoundTripInEveryLocale) {
  // Covers short decimals, exponent forms, negative zero and the smallest denormal, each of which
  // must come back as the same double.
  const double values[] = {0.11,       0.62, 1.0,
                           100000,     1e-5, 1e21,
                           123456.789, -0.0, std::numeric_limits<double>::denorm_min()};
  auto roundTrip = [&] {
    for (double v : values) {
      std::string text = FormatDialogDouble(v);
      EXPECT_EQ(text.find(','), std::string::npos) << text;
      double back = 0;
      // An assertion inside a lambda returns only from the lambda, so the locale is still restored
      // below after a failure here.
      ASSERT_TRUE(ParseDialogDouble(text, &back)) << text;
      EXPECT_EQ(back, v) << text;
    }
    EXPECT_EQ(FormatDialogDouble(0.11), "0.11");
    double half = 0;
    EXPECT_TRUE(ParseDialogDouble("0.5", &half));
    EXPECT_EQ(half, 0.5);
    EXPECT_FALSE(ParseDialogDouble("0,5", &half));
  };
  // The first pass runs under the locale already in force, so it counts even when no comma locale
  // can be found.
  roundTrip();
  // Again under a comma-decimal locale, built for the test when missing.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  std::string dir = ::testing::TempDir() + "qsf_gui_locale";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  bool setLocpath = false;
  if (!switched) {
    // Built once per machine; later runs find it.
    std::string command = "test -d '" + dir + "/de_DE.UTF-8' || { mkdir -p '" + dir +
                          "' && localedef -i de_DE -f UTF-8 '" + dir +
                          "/de_DE.UTF-8' >/dev/null 2>&1; }";
    // The command succeeds when the directory is already there or localedef has just built it.
    if (std::system(command.c_str()) == 0) {
      // setlocale looks in LOCPATH when it loads a locale, so the variable must be set before the
      // second attempt.
      setenv("LOCPATH", dir.c_str(), 1);
      setLocpath = true;
      switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
  }
  if (switched) {
    char buffer[16];
    // snprintf follows LC_NUMERIC, unlike to_chars and from_chars. Without this check the second
    // pass could run under a point locale and prove nothing.
    std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
    EXPECT_STREQ(buffer, "0,5");  // the locale really is in force
    roundTrip();
  }
  // The locale belongs to the whole process, so it is put back before the skip below, which
  // returns from the test.
  std::setlocale(LC_NUMERIC, saved.c_str());
  // Only a LOCPATH set by this test is removed; one from the environment stays when the locale
  // loaded at the first attempt.
  if (setLocpath) unsetenv("LOCPATH");
  if (!switched) GTEST_SKIP() << "no de_DE.UTF-8 locale (install the locales package)";
}

}  // namespace
}  // namespace qsf
