/*
 * Checks the reader of time labels, the SVG renderer, the conversion to UTF-8 and the figure built
 * from a run's results. The rendering tests fill a Figure, render it to a string and search that
 * string, so they depend on the exact markup, down to attribute order and path letters. PathOf
 * picks out one path by its colour, and Count and Heights then read its commands and coordinates,
 * which is why a series under test gets a colour of its own. The tests share no state.
 */
#include "tools/svg_plot.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qsf::plot {
namespace {

constexpr double M = MISSING_VALUE;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The "d" attribute of the path drawn in `color` (std::regex recurses per
// character and would overflow the stack on a long path).
std::string PathOf(const std::string& svg, const std::string& color) {
  for (size_t at = svg.find("<path d=\""); at != std::string::npos;
       at = svg.find("<path d=\"", at + 1)) {
    // The text searched for is nine characters long, so the path data starts just after its
    // opening quote.
    const size_t start = at + 9;
    const size_t end = svg.find('"', start);
    const size_t close = svg.find('>', end);
    // Only the attributes that follow the data are searched; a path written with its colour before
    // "d" would not be found.
    const std::string rest = svg.substr(end, close - end);
    if (rest.find("stroke=\"" + color + "\"") != std::string::npos ||
        rest.find("fill=\"" + color + "\"") != std::string::npos) {
      return svg.substr(start, end - start);
    }
  }
  // No path has this colour. Counts taken on the empty string are 0, so a test that expects some
  // commands fails.
  return "";
}

// The y coordinates of the points of a path.
std::vector<double> Heights(const std::string& d) {
  std::vector<double> ys;
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] != 'M' && d[i] != 'L') continue;
    // Each M or L is taken to be followed by "x,y", and strtod stops at the first character that
    // is not part of the number: "M10,20L30,40" gives 20 and 40.
    const size_t comma = d.find(',', i);
    ys.push_back(std::strtod(d.c_str() + comma + 1, nullptr));
  }
  return ys;
}

TEST(ParseTimeLabel, DatesAndTimes) {
  struct Case {
    const char* text;
    bool ok;
    CivilTime t;
  } cases[] = {
      {"2021/06/01 13:30", true, {2021, 6, 1, 13, 30}},
      {"  2021-6-1 0:05", true, {2021, 6, 1, 0, 5}},
      {"2021-12-31T23:59:59", true, {2021, 12, 31, 23, 59}},
      {"2021.01.02", true, {2021, 1, 2, 0, 0}},
      {"2010/08/01 00:00 end", true, {2010, 8, 1, 0, 0}},
      {"2020/02/29 12:00", true, {2020, 2, 29, 12, 0}},
      {"2021/02/29 12:00", false, {}},
      {"2021/13/01", false, {}},
      {"2021/06-01", false, {}},
      {"21/06/01", false, {}},
      {"2021/06/011", false, {}},
      {"2021/06/01 25:00", false, {}},
      {"2021/06/01 12:7", false, {}},
      {"day 1", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CivilTime t;
    ASSERT_EQ(ParseTimeLabel(c.text, &t), c.ok);
    // For a rejected label only the return value is checked, not what is left in t.
    if (!c.ok) continue;
    EXPECT_EQ(t.year, c.t.year);
    EXPECT_EQ(t.month, c.t.month);
    EXPECT_EQ(t.day, c.t.day);
    EXPECT_EQ(t.hour, c.t.hour);
    EXPECT_EQ(t.minute, c.t.minute);
  }
}

TEST(RenderSvg, MissingValuesBreakLinesAndBands) {
  Figure f;
  f.steps = 7;
  Line line;
  line.y = {1, 2, M, 4, 5, std::nan(""), 7};
  line.color = "#123456";
  f.lines.push_back(line);
  Band band;
  // A band step needs both edges: step 3 lacks its lower value and step 6 its upper one, so each
  // breaks the band.
  band.lower = {0, 1, 2, M, 4, 5, 6};
  band.upper = {2, 3, 4, 5, 6, 7, std::nan("")};
  band.color = "#654321";
  f.bands.push_back(band);
  const std::string svg = RenderSvg(f);
  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns="));
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  // A run of n points is one M and n - 1 Ls, so runs of 2, 2 and 1 points give three Ms and two
  // Ls.
  const std::string d = PathOf(svg, "#123456");
  EXPECT_EQ(Count(d, "M"), 3) << d;  // 1-2, 4-5, and 7 alone
  EXPECT_EQ(Count(d, "L"), 2) << d;
  const std::string b = PathOf(svg, "#654321");
  EXPECT_EQ(Count(b, "Z"), 2) << b;  // steps 0-2 and 4-5
}

// Within one pixel column only the extremes and the ends are kept, so a
// spike of one step in a long series still shows.
TEST(RenderSvg, LongSeriesKeepTheirExtremes) {
  Figure f;
  f.steps = 200000;
  Line line;
  line.y.assign(200000, 10);
  line.y[123457] = 500;
  line.y[7] = -300;
  line.color = "#123456";
  f.lines.push_back(line);
  const std::string svg = RenderSvg(f);
  const std::string d = PathOf(svg, "#123456");
  // One point per step would need 199999 Ls; the limit allows four points in each of 1000 columns.
  EXPECT_LT(Count(d, "L"), 4 * 1000);
  // The spike and the trough are both there, in the right proportion to the
  // level of the rest (the most common height).
  std::map<double, int> heights;
  for (double y : Heights(d)) ++heights[y];
  ASSERT_GE(heights.size(), 3u);
  // SVG heights grow downwards and the map is sorted, so its first key is the spike and its last
  // the trough.
  const double top = heights.begin()->first, bottom = heights.rbegin()->first;
  const double level = std::max_element(heights.begin(), heights.end(), [](auto& a, auto& b) {
                         return a.second < b.second;
                       })->first;
  // The spike is 500 - 10 = 490 above the level and the trough 10 + 300 = 310 below it. Comparing
  // the ratio keeps the test independent of the axis scale.
  EXPECT_NEAR((level - top) / (bottom - level), 490.0 / 310.0, 0.01);
}

TEST(RenderSvg, TimeAxisFromLabelsOrDayNumbers) {
  Figure f;
  f.stepsPerDay = 24;
  f.steps = 24 * 120;
  for (int d = 0; d < 120; ++d) {
    int month = 1, day = d + 1;
    // Turns the day count into a date: d = 59 starts as day 60, less 31 is 29, less 28 is 1, which
    // is 1 March. The four lengths add up to the 120 days used.
    for (int len : {31, 28, 31, 30}) {
      if (day <= len) break;
      day -= len;
      ++month;
    }
    for (int h = 0; h < 24; ++h) {
      char label[32];
      std::snprintf(label, sizeof label, "2021/%02d/%02d %02d:00", month, day, h);
      f.timeLabels.push_back(label);
    }
  }
  Line line;
  line.y.assign(f.steps, 1.0);
  f.lines.push_back(line);
  std::string svg = RenderSvg(f);
  EXPECT_NE(svg.find(">Jan</text>"), std::string::npos);
  EXPECT_NE(svg.find(">2021</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Apr</text>"), std::string::npos);
  EXPECT_NE(svg.find("time (from the time labels)"), std::string::npos);

  // Labels that are not dates make the axis fall back to day numbers; 2880 steps at 24 a day reach
  // day 120, so 100 is on it.
  f.timeLabels.assign(f.steps, "step");
  svg = RenderSvg(f);
  EXPECT_EQ(svg.find(">Jan</text>"), std::string::npos);
  EXPECT_NE(svg.find("days from the first step"), std::string::npos);
  EXPECT_NE(svg.find(">100</text>"), std::string::npos);
}

TEST(RenderSvg, TextIsEscaped) {
  Figure f;
  f.title = "a<b & \"c\"";
  f.steps = 1;
  const std::string svg = RenderSvg(f);
  EXPECT_NE(svg.find("a&lt;b &amp; &quot;c&quot;"), std::string::npos);
  EXPECT_NE(svg.find("no values to show"), std::string::npos);
}

// Text from a code page reaches the picture as UTF-8; what is not valid
// there shows as U+FFFD instead of breaking the document.
TEST(ToUtf8, CodePagesAndInvalidBytes) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text, codePage, utf8;
  };
  // Some literals are split because a hex escape takes in every hex digit after it: "\x20b" would
  // be read as one escape. In the overlong and surrogate case each of the five bytes gets its own
  // mark.
  const Case cases[] = {
      {"\x93\xfa\x96\x7b_site", "CP932", "\xE6\x97\xA5\xE6\x9C\xAC_site"},  // 日本
      {"\x81\x40x", "CP932", "\xE3\x80\x80x"},                              // the ideographic space
      {"a\x81\x20"
       "b",
       "CP932", "a" + fffd + " b"},        // a lead byte without its second
      {"end\x93", "CP932", "end" + fffd},  // cut short
      {"caf\xe9 \xb0"
       "C",
       "ISO-8859-1",
       "caf\xC3\xA9 \xC2\xB0"
       "C"},
      {"caf\xC3\xA9", "UTF-8", "caf\xC3\xA9"},
      {"a\xff"
       "b\xC3",
       "UTF-8", "a" + fffd + "b" + fffd},
      {"\xC0\xAF\xED\xA0\x80", "UTF-8", fffd + fffd + fffd + fffd + fffd},  // overlong, surrogate
      {"", "CP932", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(c.text, c.codePage), c.utf8) << c.codePage << " " << c.text;
  }
}

TEST(RenderSvg, InvalidBytesInTextAreReplaced) {
  Figure f;
  f.title = "\x93\xfa\x96\x7b: modelled G";  // raw code-page bytes
  f.subtitle = "caf\xe9 \xC2\xB1 1";
  f.steps = 1;
  const std::string svg = RenderSvg(f);
  // Converting valid UTF-8 changes nothing, while an invalid byte would be replaced, so equality
  // shows that the whole document is valid.
  EXPECT_EQ(ToUtf8(svg, "UTF-8"), svg) << "not valid UTF-8";
  EXPECT_NE(svg.find("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD{: modelled G"), std::string::npos);
  EXPECT_NE(svg.find("caf\xEF\xBF\xBD \xC2\xB1 1"), std::string::npos);
}

TEST(ResultFigure, BandIsMeanPlusMinusOneStdevWherePresent) {
  ResultSeries r;
  r.stepMean = {10, 20, M, 40};
  r.stepStdev = {1, M, 3, std::nan("")};
  r.dailyMean = {25};
  const Figure f = ResultFigure({}, r, 4, "t", "");
  ASSERT_EQ(f.bands.size(), 1u);
  // Only step 0 has both values, giving 10 - 1 and 10 + 1. The gaps must be MISSING_VALUE, not
  // NaN, for this comparison to hold, since NaN never equals itself.
  EXPECT_EQ(f.bands[0].lower, (std::vector<double>{9, M, M, M}));
  EXPECT_EQ(f.bands[0].upper, (std::vector<double>{11, M, M, M}));
  ASSERT_EQ(f.lines.size(), 2u);
  EXPECT_EQ(f.lines[1].y, std::vector<double>{25});
  EXPECT_EQ(f.lines[1].offset, 2);  // the middle of the day
  EXPECT_EQ(f.lines[1].spacing, 4);
}

}  // namespace
}  // namespace qsf::plot
