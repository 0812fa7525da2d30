#include "files/input_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "files/forcing_file.h"
#include "files/time_label.h"

namespace qsf::checks {
namespace {

// Two header lines, then `steps` rows from `start` at `stepMinutes`, each
// with the flux `value` (a text).
std::string Series(std::int64_t start, int stepMinutes, long steps,
                   const std::string& value = "1.5",
                   const std::string& header = "Date,Qstar\n--,W m-2\n") {
  std::string text = header;
  for (long i = 0; i < steps; ++i) {
    text += FormatTimeLabel(start + i * stepMinutes) + "," + value + "\n";
  }
  return text;
}

std::int64_t At(int y, int mo, int d, int h, int mi) {
  std::int64_t m = 0;
  EXPECT_TRUE(MinutesOf(y, mo, d, h, mi, &m));
  return m;
}

std::vector<Finding> Forcing(const std::string& bytes, int stepsPerDay = 48) {
  std::vector<Finding> out;
  CheckForcingText("in.csv", bytes, stepsPerDay, out);
  return out;
}

// The first finding of `kind`, or nullptr.
const Finding* Find(const std::vector<Finding>& findings, Kind kind) {
  for (const Finding& f : findings) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

std::string Dump(const std::vector<Finding>& findings) { return FormatFindings("t", findings, 99); }

// A whole year of half-hours from 00:30, the shape a good file has.
const std::string kGoodYear = Series(At(2017, 1, 1, 0, 30), 30, 17520);

TEST(InputChecks, AGoodFileGivesNothing) {
  EXPECT_EQ(Dump(Forcing(kGoodYear)), "");
  // Labels that mark the steps' starts from midnight make whole days too.
  EXPECT_EQ(Dump(Forcing(Series(At(2017, 1, 1, 0, 0), 30, 17520))), "");
  EXPECT_EQ(Dump(Forcing(Series(At(2017, 1, 1, 1, 0), 60, 8760), 24)), "");
  // #N/A is the way to say missing; labels that are not dates are not judged.
  std::string text = "a,b\n--,W m-2\n";
  for (int i = 0; i < 17520; ++i)
    text += "step " + std::to_string(i) + (i % 7 ? ",3\n" : ",#N/A\n");
  EXPECT_EQ(Dump(Forcing(text)), "");
}

// Each way of reading a flux field that is not what was meant, with the line
// and the value the run will use.
TEST(InputChecks, FluxFields) {
  struct Case {
    std::string field;
    Kind kind;
    std::string text;
  } cases[] = {
      {"NA", Kind::kNotANumber, "flux field 'NA' is not wholly a number: the run reads it as 0"},
      {"12abc", Kind::kNotANumber,
       "flux field '12abc' is not wholly a number: the run reads it as 12"},
      {"0x10", Kind::kNotANumber, "the run reads it as 16"},
      {" ,7", Kind::kNotANumber, "the flux field is blank: the run reads it as 0"},
      {"-9999", Kind::kMissingMarker, "read as a flux of -9999; mark missing values with #N/A"},
      {"-999.9", Kind::kMissingMarker, "read as a flux of -999.9"},
      {"-6999", Kind::kMissingMarker, "read as a flux of -6999"},
      {"-9000", Kind::kMissingMarker, "read as a flux of -9000"},
      {"NAN", Kind::kNotFinite, "flux field 'NAN' reads as nan"},
      {"201007010030", Kind::kTimeStampAsFlux, "looks like a time stamp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string text = kGoodYear;
    const size_t row = text.find("2017/01/01 02:00,1.5");  // line 6
    text.replace(text.find(",1.5", row) + 1, 3, c.field);
    const std::vector<Finding> findings = Forcing(text);
    ASSERT_EQ(findings.size(), 1u) << Dump(findings);
    EXPECT_EQ(findings[0].kind, c.kind);
    EXPECT_EQ(findings[0].line, 6);
    EXPECT_NE(findings[0].text.find(c.text), std::string::npos) << findings[0].text;
  }
  // Trailing blanks and the exact missing marker are what the reader means.
  for (const char* field : {"12.5  ", " -3e2", "-9999.9", "#N/A", "+4"}) {
    SCOPED_TRACE(field);
    std::string text = kGoodYear;
    text.replace(text.find(",1.5") + 1, 3, field);
    EXPECT_EQ(Dump(Forcing(text)), "");
  }
}

// The layouts people have, given to the run as they are.
TEST(InputChecks, FilesInOtherLayouts) {
  // A flux-network file: one header line, so its first data row is taken
  // as the units line and TIMESTAMP_END is the flux.
  const std::string network =
      "TIMESTAMP_START,TIMESTAMP_END,NETRAD,G_F_MDS\n"
      "201007010000,201007010030,-59.29,-4.86\n"
      "201007010030,201007010100,-9999,-23.53\n";
  std::vector<Finding> f = Forcing(network);
  ASSERT_NE(Find(f, Kind::kHeaderLooksLikeData), nullptr) << Dump(f);
  EXPECT_EQ(Find(f, Kind::kHeaderLooksLikeData)->line, 2);
  ASSERT_NE(Find(f, Kind::kTimeStampAsFlux), nullptr) << Dump(f);
  EXPECT_EQ(Find(f, Kind::kTimeStampAsFlux)->line, 3);

  // Semicolons and tabs: no comma in header line 2, so no flux at all.
  for (const char* sep : {";", "\t"}) {
    SCOPED_TRACE(sep);
    const std::string text =
        std::string("Date") + sep + "Qstar\n--" + sep + "W m-2\n2017/01/01 00:30" + sep + "12\n";
    f = Forcing(text);
    ASSERT_EQ(f.size(), 1u) << Dump(f);
    EXPECT_EQ(f[0].kind, Kind::kNoFluxColumn);
    EXPECT_EQ(f[0].line, 2);
    EXPECT_NE(f[0].text.find("headers only"), std::string::npos);
    EXPECT_NE(f[0].text.find(*sep == ';' ? "';'" : "tabs"), std::string::npos) << f[0].text;
  }
  // A units line without a comma.
  f = Forcing("Date,Qstar\nW m-2\n2017/01/01 00:30,12\n");
  ASSERT_EQ(f.size(), 1u) << Dump(f);
  EXPECT_EQ(f[0].kind, Kind::kNoFluxColumn);

  // A logger file with four header lines: two of them become data rows.
  const std::string toa5 =
      "\"TOA5\",\"CR1000\",\"CR1000\",\"123\",\"CR1000.Std.32\",\"CPU:a.CR1\",\"1\",\"Tab\"\n"
      "\"TIMESTAMP\",\"RECORD\",\"Rn_Avg\"\n"
      "\"TS\",\"RN\",\"W/m^2\"\n"
      "\"\",\"\",\"Avg\"\n"
      "\"2010-07-01 00:30:00\",0,-59.29\n"
      "\"2010-07-01 01:00:00\",1,\"NAN\"\n";
  f = Forcing(toa5);
  ASSERT_NE(Find(f, Kind::kRowLooksLikeHeader), nullptr) << Dump(f);
  EXPECT_EQ(Find(f, Kind::kRowLooksLikeHeader)->line, 3);
  ASSERT_NE(Find(f, Kind::kNotANumber), nullptr) << Dump(f);
  EXPECT_EQ(Find(f, Kind::kNotANumber)->line, 4);
}

TEST(InputChecks, TimeLabels) {
  // Hourly data run at 48 steps a day.
  std::vector<Finding> f = Forcing(Series(At(2017, 1, 1, 1, 0), 60, 8760));
  ASSERT_NE(Find(f, Kind::kStepsPerDay), nullptr) << Dump(f);
  EXPECT_NE(Find(f, Kind::kStepsPerDay)->text.find("24 steps a day"), std::string::npos);
  EXPECT_NE(Find(f, Kind::kStepsPerDay)->text.find("RunPerDayRadio:0"), std::string::npos);
  ASSERT_NE(Find(f, Kind::kStepSpacing), nullptr);
  EXPECT_EQ(Find(f, Kind::kStepSpacing)->line, 4);
  EXPECT_NE(Find(f, Kind::kShortSeries), nullptr);  // 8760 half-hour steps

  // A series starting at 07:00: every day runs 06:30 to 06:30.
  f = Forcing(Series(At(2017, 1, 1, 7, 0), 30, 17520));
  ASSERT_EQ(f.size(), 1u) << Dump(f);
  EXPECT_EQ(f[0].kind, Kind::kDayStart);
  EXPECT_EQ(f[0].line, 3);
  EXPECT_NE(f[0].text.find("ends at 07:00, not at 00:30"), std::string::npos) << f[0].text;

  // A year with seven hours missing (rows left out, not marked).
  std::string text = Series(At(2017, 1, 1, 0, 30), 30, 17520);
  const size_t cut = text.find("2017/03/01 10:00");
  text.erase(cut, text.find("2017/03/01 17:00") - cut);
  f = Forcing(text);
  ASSERT_NE(Find(f, Kind::kStepSpacing), nullptr) << Dump(f);
  EXPECT_NE(Find(f, Kind::kStepSpacing)->text.find("comes 450 min after"), std::string::npos);
  ASSERT_NE(Find(f, Kind::kShortSeries), nullptr);
  EXPECT_NE(Find(f, Kind::kShortSeries)->text.find("annual file will have no rows"),
            std::string::npos);
  ASSERT_NE(Find(f, Kind::kPartialDay), nullptr);
  EXPECT_NE(Find(f, Kind::kPartialDay)->text.find("last 34 steps"), std::string::npos);

  // Going back, repeating, and a label unlike the others; every shape reads.
  f = Forcing(
      "d,q\n--,W\n2017-01-01T00:30,1\n201701010100,1\n01/01/2017 01:30,1\n2017/01/01 01:30,1\n"
      "2017/01/01 01:00,1\nlater,1\n");
  EXPECT_EQ(Find(f, Kind::kStepSpacing), nullptr) << Dump(f);
  ASSERT_NE(Find(f, Kind::kLabelRepeats), nullptr) << Dump(f);
  EXPECT_EQ(Find(f, Kind::kLabelRepeats)->line, 6);
  ASSERT_NE(Find(f, Kind::kLabelBackwards), nullptr);
  EXPECT_EQ(Find(f, Kind::kLabelBackwards)->line, 7);
  ASSERT_NE(Find(f, Kind::kLabelUnreadable), nullptr);
  EXPECT_EQ(Find(f, Kind::kLabelUnreadable)->line, 8);
}

TEST(InputChecks, SettingsLines) {
  std::vector<Finding> f;
  CheckSettingsText("s.set.txt",
                    "PRM_file:a.prm.txt\nbootstrapnum:50\nBootstrapNum = 50\nVEG_FRAC:0.1\n"
                    "VEG_FRAC:abc\n\n",
                    f);
  ASSERT_GE(f.size(), 4u) << Dump(f);
  EXPECT_EQ(f[0].kind, Kind::kSettingsUnknownKey);
  EXPECT_EQ(f[0].line, 2);
  EXPECT_NE(f[0].text.find("(did you mean 'BootstrapNum'?)"), std::string::npos) << f[0].text;
  EXPECT_EQ(f[1].kind, Kind::kSettingsNoColon);
  EXPECT_EQ(f[1].line, 3);
  EXPECT_EQ(f[2].kind, Kind::kSettingsRepeatedKey);
  EXPECT_EQ(f[2].line, 5);
  EXPECT_EQ(f[3].kind, Kind::kSettingsBadValue);
  EXPECT_NE(f[3].text.find("reads as 0.000000"), std::string::npos);
  // Ten keys are missing, BootstrapNum among them with its default.
  long missing = 0;
  for (const Finding& x : f) missing += x.kind == Kind::kSettingsMissingKey;
  EXPECT_EQ(missing, 10);
  EXPECT_NE(Dump(f).find("key 'BootstrapNum' is missing: its default 1000 is used"),
            std::string::npos);
  // A missing key is a note only where its default is a class's fraction
  // of 0 (a file from before the class): each other one is a warning.
  for (const Finding& x : f) {
    if (x.kind != Kind::kSettingsMissingKey) continue;
    bool neutral = false;
    for (const LandCoverInfo& row : kLandCover) {
      if (x.text.find("'" + std::string(row.settingsKey) + "'") != std::string::npos) {
        neutral = row.defaultFraction == 0;
      }
    }
    EXPECT_EQ(x.note, neutral) << x.text;
  }
  // A far-off key gets no suggestion; a complete file gives nothing.
  f.clear();
  CheckSettingsText("s", "Colour:red\n", f);
  EXPECT_EQ(f[0].text.find("did you mean"), std::string::npos);
  f.clear();
  CheckSettingsText(
      "s",
      "PRM_file:C:\\p.prm.txt\nVEG_FRAC:0.11\nTREE_FRAC:0\nGRASS_FRAC:0\nCROP_FRAC:0\n"
      "PAVE_FRAC:0.22\nBUILD_FRAC:0.62\nSOIL_FRAC:0.05\nWATER_FRAC:0\n"
      "DetailedVegetation:0\nBootstrapNum:1000\nRunPerDayRadio:1\n",
      f);
  EXPECT_EQ(Dump(f), "");
}

// The run's years are 365 days from the first step: whole days after the
// last of them are named, by day, step and label.
TEST(InputChecks, DaysInNoYear) {
  // 366 days of half-hours from 2018/12/31 00:30: the last day is 2019/12/31.
  std::vector<Finding> f = Forcing(Series(At(2018, 12, 31, 0, 30), 30, 366 * 48));
  ASSERT_EQ(f.size(), 1u) << Dump(f);
  EXPECT_EQ(f[0].kind, Kind::kDaysOutsideYears);
  EXPECT_EQ(f[0].text,
            "day 366 (steps 17521 to 17568, '2019/12/31 00:30' to '2020/01/01 00:00') falls in "
            "no 365-day year: the annual file has no row for it (the run's years are 365 days "
            "each from the first step)");
  // Two years and three days, hourly: days 731 to 733; a partial day after
  // them is the partial-day warning's, not this one's.
  f = Forcing(Series(At(2017, 1, 1, 1, 0), 60, 733 * 24 + 5), 24);
  const Finding* left = Find(f, Kind::kDaysOutsideYears);
  ASSERT_NE(left, nullptr) << Dump(f);
  EXPECT_TRUE(
      left->text.starts_with("days 731 to 733 (steps 17521 to 17592, "
                             "'2019/01/01 01:00' to '2019/01/04 00:00') fall in no"))
      << left->text;
  EXPECT_NE(Find(f, Kind::kPartialDay), nullptr);
  // Whole years, or less than one (the short-series warning's): nothing.
  EXPECT_EQ(Find(Forcing(Series(At(2017, 1, 1, 0, 30), 30, 2 * 17520)), Kind::kDaysOutsideYears),
            nullptr);
  EXPECT_EQ(Find(Forcing(Series(At(2017, 1, 1, 0, 30), 30, 300 * 48)), Kind::kDaysOutsideYears),
            nullptr);
}

// The reader and the checks walk the same rows: one pass of both gives the
// series of the reader alone and the findings of the checks alone, for
// every shape of the grammar.
TEST(InputChecks, OnePassGivesTheReaderAndTheChecks) {
  using namespace std::string_literals;
  const std::string cases[] = {
      "",
      "only a header",
      "d,q\n",
      "d;q\n--;W\n2017/01/01 00:30;1\n",
      "\xEF\xBB\xBF"
      "d,q\r\n--,W\r\n2017/01/01 00:30,1\r\n\r\n   \n2017/01/01 01:00,#N/A\n",
      "d,q\n--,W\nlabel,\nlabel, \none-field\n-9999\n x , 12abc ,3\ninf,inf\n",
      "d,q\n--,W\n2017/01/01 00:30,5\0,7\n2017/01/01 01:00,\0\n"s,
      "d,q\n1,2\nDate,Qstar\n2017/01/01 00:30,201701010030\n",
      Series(At(2018, 12, 31, 0, 30), 30, 366 * 48 + 3, "-999.9"),
      // Numbers the pass reads once for both: each must be the reader's bits.
      "d,q\n--,W\na,-0\nb,+0.0\nc,\t-12.5 \nd,1e-320\ne,4.9406564584124654e-324\n"
      "f,2.2250738585072011e-308\ng,0.1000000000000000055511151231257827\nh,1."
      "7976931348623157e308\n"
      "i,1e400\nj,-1e-400\nk,0x1p3\nl,1.5e\nm,.5\nn,5.\no,-nan\np,nan(7)\nq,1_0\nr,+-1\n"
      "s,9007199254740993\nt,0.0000000000000000000001\nu,1234567890123456789\n"
      "v,12345678901234567890\nw,-0.000\nx,2.675\ny, 00012.50\t\nz,-.\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 60));
    for (int perDay : {24, 48}) {
      ForcingSeries alone, both;
      ParseForcingFile(text, alone);
      std::vector<Finding> checked, found;
      CheckForcingText("in.csv", text, perDay, checked);
      ReadForcingText("in.csv", text, perDay, both, found);
      EXPECT_EQ(both.timeLabels, alone.timeLabels);
      EXPECT_EQ(both.flux.size(), alone.flux.size());
      for (size_t i = 0; i < both.flux.size() && i < alone.flux.size(); ++i) {
        EXPECT_EQ(std::memcmp(&both.flux[i], &alone.flux[i], sizeof(double)), 0)
            << "row " << i << ": " << both.flux[i] << " against " << alone.flux[i];
      }
      EXPECT_EQ(Dump(found), Dump(checked));
    }
  }
}

// A series held in memory gets the value and label checks of a file's rows.
TEST(InputChecks, ValuesInMemory) {
  const std::vector<double> flux = {1.5, INFINITY, -9999, MISSING_VALUE, 2e11, 3};
  std::vector<Finding> f;
  CheckFluxValues("flux", flux, nullptr, 48, f);
  ASSERT_NE(Find(f, Kind::kNotFinite), nullptr) << Dump(f);
  EXPECT_EQ(Find(f, Kind::kNotFinite)->line, 2);
  EXPECT_EQ(Find(f, Kind::kNotFinite)->text,
            "flux field 'inf' reads as inf, which makes every result it touches not a number; "
            "mark missing values with #N/A");
  ASSERT_NE(Find(f, Kind::kMissingMarker), nullptr);
  EXPECT_EQ(Find(f, Kind::kMissingMarker)->line, 3);
  EXPECT_NE(Find(f, Kind::kTimeStampAsFlux), nullptr);
  EXPECT_NE(Find(f, Kind::kShortSeries), nullptr);
  // With labels, their spacing is judged as in a file.
  const LabelList labels = {"2017/01/01 00:30", "2017/01/01 01:00", "2017/01/01 02:00",
                            "2017/01/01 02:30", "2017/01/01 03:00", "2017/01/01 03:30"};
  f.clear();
  CheckFluxValues("flux", std::vector<double>(6, 1.0), &labels, 48, f);
  ASSERT_NE(Find(f, Kind::kStepSpacing), nullptr) << Dump(f);
  EXPECT_EQ(Find(f, Kind::kStepSpacing)->line, 3);
}

TEST(InputChecks, ParameterListsAgainstFractions) {
  RunSettings s;  // VEG 0.11, PAVE 0.22, BLD 0.62, SOIL 0.05
  std::vector<Finding> f;
  CheckParameterText("p.prm.txt", "// c\nVEG 1 2 3\nPAVE 1 2 3\nBLD 1 2 3\nWATER 1 2 3\n", s, f);
  ASSERT_EQ(f.size(), 2u) << Dump(f);
  EXPECT_EQ(f[0].kind, Kind::kClassWithoutSets);
  EXPECT_NE(f[0].text.find("class SOIL has a fraction of 0.050000"), std::string::npos);
  EXPECT_FALSE(f[0].note);
  EXPECT_EQ(f[1].kind, Kind::kUnusedSets);
  EXPECT_TRUE(f[1].note);
  EXPECT_EQ(CountWarnings(f), 1);
}

// A NUL byte in any of the three files is a warning naming the line and
// where in it the readers stop.
TEST(InputChecks, NulBytesInEveryFile) {
  using namespace std::string_literals;
  RunSettings s;
  std::vector<Finding> f;
  CheckForcingText("in.csv", "Date,G\n--,W m-2\nB,#N/A\0x\n"s, 48, f);
  CheckSettingsText("s.set.txt", "BootstrapNum:5\r\nPRM_file:\0/p.prm.txt\r\n"s, f);
  CheckParameterText("p.prm.txt", "// c\nVEG\0 1 0 0\n"s, s, f);
  std::vector<const Finding*> nul;
  for (const Finding& x : f) {
    if (x.kind == Kind::kNulByte) nul.push_back(&x);
  }
  ASSERT_EQ(nul.size(), 3u) << Dump(f);
  EXPECT_EQ(nul[0]->file, "in.csv");
  EXPECT_EQ(nul[0]->line, 3);
  EXPECT_NE(nul[0]->text.find("byte 7 of the line"), std::string::npos) << nul[0]->text;
  EXPECT_EQ(nul[1]->line, 2);
  EXPECT_NE(nul[1]->text.find("byte 10 of the line"), std::string::npos) << nul[1]->text;
  EXPECT_EQ(nul[2]->line, 2);
  EXPECT_FALSE(nul[2]->note);
}

TEST(InputChecks, FormatCapsEachKind) {
  std::vector<Finding> f;
  for (int i = 1; i <= 8; ++i) f.push_back({Kind::kMissingMarker, false, "a.csv", i, "m"});
  f.push_back({Kind::kShortSeries, false, "a.csv", 0, "short"});
  f.push_back({Kind::kUnusedSets, true, "p.txt", 0, "n"});
  EXPECT_EQ(FormatFindings("qsf-batch", f),
            "qsf-batch: warning: a.csv:1: m\n"
            "qsf-batch: warning: a.csv:2: m\n"
            "qsf-batch: warning: a.csv:3: m\n"
            "qsf-batch: warning: a.csv:4: m\n"
            "qsf-batch: warning: a.csv:5: m\n"
            "qsf-batch: warning: a.csv: 3 more of this kind (missing-value marker read as a flux)\n"
            "qsf-batch: warning: a.csv: short\n"
            "qsf-batch: note: p.txt: n\n");
}

TEST(InputChecks, FractionSumAsTheRunAddsIt) {
  RunSettings s;
  bool passes = false;
  EXPECT_EQ(DescribeFractionSum(s, &passes),
            "WATER 0.000000 + SOIL 0.050000 + BLD 0.620000 + PAVE 0.220000 + VEG 0.110000 = "
            "1.000000 (within 0.001 of 1)");
  EXPECT_TRUE(passes);
  s.fractionOf(LandCoverClass::VEG) = 0.2;
  EXPECT_NE(DescribeFractionSum(s, &passes).find("= 1.090000 (not within"), std::string::npos);
  EXPECT_FALSE(passes);
}

TEST(TimeLabel, ShapesAndCalendar) {
  std::int64_t m = 0;
  const std::int64_t want = At(2010, 7, 1, 0, 30);
  for (const char* text :
       {"2010/07/01 00:30", "2010-07-01 00:30", "2010-07-01T00:30:00Z", "\"2010-07-01 00:30:00\"",
        "201007010030", "01/07/2010 00:30", "  2010/07/01 00:30 "}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(ParseTimeLabel(text, &m));
    EXPECT_EQ(m, want);
  }
  for (const char* text : {"2010/02/30 00:00", "2010/07/01 24:30", "2010-07-01 00:30:15",
                           "20100701003", "2010/07/01", "x", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTimeLabel(text, &m));
  }
  EXPECT_EQ(FormatTimeLabel(At(2016, 2, 29, 24, 0)), "2016/03/01 00:00");
  EXPECT_EQ(FormatTimeLabel(At(1969, 12, 31, 23, 30)), "1969/12/31 23:30");
  // Every day over four centuries goes there and back.
  for (std::int64_t d = DaysFromCivil(1900, 1, 1); d < DaysFromCivil(2300, 1, 1); ++d) {
    int y, mo, dd;
    CivilFromDays(d, &y, &mo, &dd);
    ASSERT_EQ(DaysFromCivil(y, mo, dd), d);
  }
}

// The reader of one label after another keeps a day: every label, of the
// day it holds or another, in its shape or not, valid or not, reads as
// ParseTimeLabel reads it alone.
TEST(TimeLabel, ReaderOfASeriesAnswersAsEachLabelAlone) {
  const char* labels[] = {"2016/02/28 23:30",
                          "2016/02/28 24:00",
                          "2016/02/28 24:30",
                          "2016/02/28 23:60",
                          "2016/02/28 99:00",
                          "2016/02/29 00:30",
                          "2016/02/30 00:30",
                          "2016/02/30 01:00",
                          "2017/02/29 00:30",
                          "2017/02/29 01:00",
                          "2016/02/29 01:00",
                          " 2016/02/29 01:30",
                          "\"2016/02/29 02:00\"",
                          "2016/02/29 02:30 ",
                          "2016-02-29 03:00",
                          "201602290330",
                          "29/02/2016 04:00",
                          "2016/02/29 0400",
                          "2016/02/29T04:30",
                          "2016/02/2a 05:00",
                          "2016/02/29 05:3x",
                          "0000/01/01 00:00",
                          "9999/12/31 24:00",
                          "2016/13/01 00:00",
                          "2016/00/10 00:00",
                          "2016/12/00 00:00",
                          "2016/12/31 00:00",
                          "2016/02/29 06:00",
                          "2016/03/29 06:00",
                          "2016/02/29 0\xb0:00",
                          "2016/02/29 1:000",
                          "2016/0/229 00:00",
                          "2016002/29 00:00",
                          "2016/02/29 00;00",
                          "\xff"
                          "016/02/29 07:00",
                          "",
                          "x"};
  // Forward, backward and each label twice: the day held changes hands
  // at every kind of label.
  std::vector<const char*> order(std::begin(labels), std::end(labels));
  order.insert(order.end(), std::rbegin(labels), std::rend(labels));
  for (const char* l : labels) order.insert(order.end(), {l, l});
  TimeLabelReader reader;
  for (const char* text : order) {
    SCOPED_TRACE(text);
    std::int64_t alone = -1, read = -1;
    const bool ok = ParseTimeLabel(text, &alone);
    EXPECT_EQ(reader.Read(text, &read), ok);
    if (ok) {
      EXPECT_EQ(read, alone);
    }
  }
}

}  // namespace
}  // namespace qsf::checks
