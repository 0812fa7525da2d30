// The picture of an attribution: each class's share of the limit variance
// per day, stacked, so which surface makes the spread shows at a glance.
#ifndef QSF_TOOLS_ATTRIBUTION_PLOT_H_
#define QSF_TOOLS_ATTRIBUTION_PLOT_H_

#include <string>
#include <vector>

#include "engine/attribution.h"
#include "tools/svg_plot.h"

namespace qsf::plot {

// Daily shares stacked from 0 to 1 in class order, one band per class; a
// day without spread or without values is a gap.
Figure AttributionFigure(const LabelList& timeLabels, const Attribution& attribution, long steps,
                         int stepsPerDay, std::string title, std::string subtitle);

// One SVG document holding the rendered documents one below the other.
std::string StackSvg(const std::vector<std::string>& documents);

}  // namespace qsf::plot

#endif  // QSF_TOOLS_ATTRIBUTION_PLOT_H_
