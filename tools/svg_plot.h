// A plain SVG picture of time series: lines, shaded bands, a time axis taken
// from the rows' time labels where they read as dates, and gaps wherever a
// value is missing. Written for looking at a run before reading its numbers.
#ifndef QSF_TOOLS_SVG_PLOT_H_
#define QSF_TOOLS_SVG_PLOT_H_

#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"
#include "platform/platform.h"

namespace qsf::plot {

// A calendar time read from a label such as "2021/06/01 13:30".
struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Accepts Y/M/D, Y-M-D or Y.M.D, optionally followed by a blank or "T" and
// H:MM (seconds are allowed and ignored); leading blanks are skipped and
// trailing text after the time is ignored. False for anything else.
bool ParseTimeLabel(std::string_view text, CivilTime* time);

// Point i of a series lies at x = offset + i·spacing, in steps of the run
// (step k covers [k, k + 1)). A value that is MISSING_VALUE or not finite
// is left out and breaks the line.
struct Line {
  std::vector<double> y;
  double offset = 0.5;
  double spacing = 1;
  std::string color = "#000000";
  double width = 1;
  double opacity = 1;
  std::string label;
};

// Shaded between lower and upper, where both are present.
struct Band {
  std::vector<double> lower, upper;
  double offset = 0.5;
  double spacing = 1;
  std::string color = "#999999";
  double opacity = 0.4;
  std::string label;
};

struct Figure {
  std::string title;
  std::string subtitle;
  std::string yLabel = "G (W m-2)";
  long steps = 0;                       // width of the x axis, in steps
  int stepsPerDay = 48;                 // for day-numbered axes
  std::vector<std::string> timeLabels;  // one per step; may be empty
  std::vector<Band> bands;              // drawn first
  std::vector<Line> lines;              // drawn over the bands, in order
};

// Every text of a Figure is UTF-8; a byte that is not part of valid UTF-8
// is drawn as U+FFFD, so the picture is always a valid document.
std::string RenderSvg(const Figure& figure);

// `text` in the character set `codePage` ("CP932", "ISO-8859-1", "UTF-8",
// ...) as UTF-8. A byte or sequence that is not valid there becomes U+FFFD
// (a visible replacement mark); a character set this system cannot convert
// from is taken as UTF-8.
std::string ToUtf8(std::string_view text, const std::string& codePage);

// Text in the system's own code page (file names, labels) as UTF-8, for
// placing in a picture: on Windows the ANSI code page; elsewhere text that
// is valid UTF-8 as it is, and other text from the locale's character set.
std::string SystemTextToUtf8(std::string_view text);

// The picture of a run: per-step mean with a ±1 standard deviation band,
// and the daily means over them.
Figure ResultFigure(const LabelList& timeLabels, const ResultSeries& results, int stepsPerDay,
                    std::string title, std::string subtitle);

// Renders and writes through the platform in one operation.
platform::IoStatus WriteSvg(const std::string& path, const Figure& figure);

}  // namespace qsf::plot

#endif  // QSF_TOOLS_SVG_PLOT_H_
