/*
 * Turns a variance attribution into a stacked-band figure and joins rendered SVG texts into one
 * tall document. The figure part only fills in data: it walks the classes once, keeping a running
 * top per day so that each band starts where the one before it ended. The joining part works on
 * text alone, reading sizes from each root tag and nesting the documents at growing y offsets.
 */
#include "tools/attribution_plot.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>
#include <utility>

#include "tools/fixed_text.h"

namespace qsf::plot {
namespace {

// One colour per class, in class order (VEG ... WATER), told apart in print.
constexpr const char* kClassNames[kClassCount] = {"Vegetation", "Tree",     "Grass",     "Cropland",
                                                  "Pavement",   "Building", "Bare soil", "Water"};
constexpr const char* kClassColors[kClassCount] = {"#1b9e77", "#1b7837", "#a6d96a", "#e6ab02",
                                                   "#7f7f7f", "#d95f02", "#a6761d", "#2c7fb8"};

// The number in attribute `name` of the first element of `svg`, 0 if none.
double Attribute(std::string_view svg, std::string_view name) {
  // Limits the search to the opening tag, so a child element's attribute is never taken.
  const std::size_t end = svg.find('>');
  // The leading space keeps "width" from matching inside "stroke-width".
  const std::string key = " " + std::string(name) + "=\"";
  const std::size_t at = svg.substr(0, end).find(key);
  if (at == std::string_view::npos) return 0;
  const std::string_view text = svg.substr(at + key.size());
  double value = 0;
  // Parsing stops at the first character that is not part of a number, such as the closing quote;
  // with no number, value stays 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

Figure AttributionFigure(const LabelList& timeLabels, const Attribution& attribution, long steps,
                         int stepsPerDay, std::string title, std::string subtitle) {
  Figure f;
  f.title = std::move(title);
  f.subtitle = std::move(subtitle);
  f.yLabel = "share of the variance";
  f.steps = steps;
  f.stepsPerDay = stepsPerDay;
  f.timeLabels.assign(timeLabels.begin(), timeLabels.end());
  const LimitSeries& daily = attribution.daily;
  const std::size_t days = daily.mean.size();
  std::vector<double> below(days, 0.0);
  for (std::size_t c = 0; c < attribution.classes.size(); ++c) {
    Band band;
    // Names and colours go by class index, but daily.share goes by position in
    // attribution.classes.
    band.label = kClassNames[Index(attribution.classes[c])];
    band.color = kClassColors[Index(attribution.classes[c])];
    band.opacity = 0.85;
    band.spacing = stepsPerDay;
    band.offset = stepsPerDay / 2.0;
    // Days skipped below keep these missing values and so become gaps.
    band.lower.assign(days, MISSING_VALUE);
    band.upper.assign(days, MISSING_VALUE);
    for (std::size_t d = 0; d < days; ++d) {
      const double share = daily.share[c][d];
      // No spread (every share 0) or no value: nothing to stack that day.
      if (IsMissing(share) || IsMissing(daily.stdev[d]) || !(daily.stdev[d] > 0)) continue;
      band.lower[d] = below[d];
      // Shares 0.25 and 0.5 give bands 0 to 0.25 and 0.25 to 0.75.
      band.upper[d] = below[d] + share;
      below[d] = band.upper[d];
    }
    f.bands.push_back(std::move(band));
  }
  return f;
}

std::string StackSvg(const std::vector<std::string>& documents) {
  std::string inner;
  double width = 0, height = 0;
  for (std::string_view doc : documents) {
    // Without a newline, npos + 1 wraps to 0 and nothing is removed.
    if (doc.starts_with("<?xml")) doc.remove_prefix(doc.find('\n') + 1);
    const std::size_t tag = doc.find("<svg ");
    if (tag == std::string_view::npos) continue;
    doc.remove_prefix(tag);
    width = std::max(width, Attribute(doc, "width"));
    // Heights 300 and 200 put the second document at y 300, in a total of 500.
    inner += "<svg y=\"" + Fixed(height, 0) + "\" ";
    // Skips the five characters of "<svg ", already written above with the y attribute.
    inner += doc.substr(5);
    height += Attribute(doc, "height");
  }
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Fixed(width, 0) + "\" height=\"" +
         Fixed(height, 0) + "\" viewBox=\"0 0 " + Fixed(width, 0) + " " + Fixed(height, 0) +
         "\">\n";
  svg += inner;
  svg += "</svg>\n";
  return svg;
}

}  // namespace qsf::plot
