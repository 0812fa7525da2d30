// The records a run reads, keeps and produces.
//
// The dialog owns one RunSettings, one ParameterLibrary and one ResultSeries
// for the whole program run; each run makes a fresh ForcingSeries and drops
// it at the end. The engine and the file formats work on these records only.
#ifndef QSF_ENGINE_QSF_H_
#define QSF_ENGINE_QSF_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/label_list.h"

namespace qsf {

// The missing-data marker of every series and every result file. Recognised
// only by exact equality, never by a range.
inline constexpr double MISSING_VALUE = -9999.9;

inline bool IsMissing(double x) { return x == MISSING_VALUE; }

// The land-cover classes, always in this order: the order of the parameter
// file's tag tests, of the draws and of the weighted sum, and of the
// settings file's fractions. A new class is a new member here and a new row
// in kLandCover below; the static_asserts and tests then name every place
// that still needs a decision (the fraction check's order, the dialog's
// controls and layout).
enum class LandCoverClass : int { VEG, TREE, GRASS, CROP, PAVE, BLD, SOIL, WATER };

inline constexpr int Index(LandCoverClass c) { return static_cast<int>(c); }

// When a class takes part in a run, by the detailed-vegetation flag.
enum class Participation {
  kAggregateVegetation,  // only while detailedVegetation is 0
  kDetailedVegetation,   // only while detailedVegetation is 1
  kAlways,
};

struct LandCoverInfo {
  LandCoverClass cls;
  std::string_view parameterTag;  // "VEG", ... ("BLD" for buildings)
  std::string_view settingsKey;   // "VEG_FRAC", ... ("BUILD_FRAC")
  int editControl;                // dialog control of its fraction
  double defaultFraction;
  Participation participation;
};

// The one table of the classes, in class order.
inline constexpr LandCoverInfo kLandCover[] = {
    {LandCoverClass::VEG, "VEG", "VEG_FRAC", 1007, 0.11, Participation::kAggregateVegetation},
    {LandCoverClass::TREE, "TREE", "TREE_FRAC", 1009, 0, Participation::kDetailedVegetation},
    {LandCoverClass::GRASS, "GRASS", "GRASS_FRAC", 1010, 0, Participation::kDetailedVegetation},
    {LandCoverClass::CROP, "CROP", "CROP_FRAC", 1011, 0, Participation::kDetailedVegetation},
    {LandCoverClass::PAVE, "PAVE", "PAVE_FRAC", 1012, 0.22, Participation::kAlways},
    {LandCoverClass::BLD, "BLD", "BUILD_FRAC", 1013, 0.62, Participation::kAlways},
    {LandCoverClass::SOIL, "SOIL", "SOIL_FRAC", 1015, 0.05, Participation::kAlways},
    {LandCoverClass::WATER, "WATER", "WATER_FRAC", 1016, 0, Participation::kAlways},
};

inline constexpr int kClassCount = static_cast<int>(std::size(kLandCover));

namespace detail {
constexpr bool RowsInClassOrder() {
  for (int i = 0; i < kClassCount; ++i) {
    if (Index(kLandCover[i].cls) != i) return false;
  }
  return true;
}
constexpr std::array<LandCoverClass, kClassCount> AllClasses() {
  std::array<LandCoverClass, kClassCount> all{};
  for (int i = 0; i < kClassCount; ++i) all[i] = kLandCover[i].cls;
  return all;
}
constexpr std::array<double, kClassCount> DefaultFractions() {
  std::array<double, kClassCount> f{};
  for (int i = 0; i < kClassCount; ++i) f[i] = kLandCover[i].defaultFraction;
  return f;
}
constexpr int CountOf(Participation p) {
  int n = 0;
  for (const LandCoverInfo& row : kLandCover) n += row.participation == p ? 1 : 0;
  return n;
}
// True when `order` names every class of participation `p` exactly once
// and no other.
template <size_t N>
constexpr bool NamesEachOnce(const std::array<LandCoverClass, N>& order, Participation p) {
  if (static_cast<int>(N) != CountOf(p)) return false;
  for (size_t i = 0; i < N; ++i) {
    if (Index(order[i]) < 0 || Index(order[i]) >= kClassCount) return false;
    if (kLandCover[Index(order[i])].participation != p) return false;
    for (size_t j = 0; j < i; ++j) {
      if (order[j] == order[i]) return false;
    }
  }
  return true;
}
}  // namespace detail

static_assert(detail::RowsInClassOrder(), "kLandCover: row i must describe class i");
// The enum's last member: a member added after it without a row fails here.
static_assert(
    kLandCover[kClassCount - 1].cls == LandCoverClass::WATER,
    "kLandCover: every class of the enum needs a row (update this check to the new last)");

inline constexpr std::array<LandCoverClass, kClassCount> kAllClasses = detail::AllClasses();

inline constexpr const LandCoverInfo& Info(LandCoverClass c) { return kLandCover[Index(c)]; }

// The order in which the run's fraction check adds the fractions, so that a
// borderline sum is judged the same on every build: the classes that always
// take part first, left to right; then the vegetation group that the flag
// selects, added left to right, plus that first sum.
inline constexpr std::array<LandCoverClass, 4> kAlwaysSumOrder = {
    LandCoverClass::WATER, LandCoverClass::SOIL, LandCoverClass::BLD, LandCoverClass::PAVE};
inline constexpr std::array<LandCoverClass, 3> kDetailedSumOrder = {
    LandCoverClass::CROP, LandCoverClass::GRASS, LandCoverClass::TREE};
inline constexpr std::array<LandCoverClass, 1> kAggregateSumOrder = {LandCoverClass::VEG};
static_assert(detail::NamesEachOnce(kAlwaysSumOrder, Participation::kAlways),
              "kAlwaysSumOrder must name every class that always takes part, once");
static_assert(detail::NamesEachOnce(kDetailedSumOrder, Participation::kDetailedVegetation),
              "kDetailedSumOrder must name every detailed-vegetation class, once");
static_assert(detail::NamesEachOnce(kAggregateSumOrder, Participation::kAggregateVegetation),
              "kAggregateSumOrder must name every aggregate-vegetation class, once");

// One parameter triple of one class: G = a1·X + a2·dX/dt + a3.
struct CoefficientSet {
  double a1 = 0;  // multiplier of the driving flux
  double a2 = 0;  // multiplier of its rate of change per hour
  double a3 = 0;  // constant term, W m-2
  bool operator==(const CoefficientSet&) const = default;
};

// An ordered list of coefficient sets per class, each in file order.
struct ParameterLibrary {
  std::array<std::vector<CoefficientSet>, kClassCount> lists;

  std::vector<CoefficientSet>& list(LandCoverClass c) { return lists[Index(c)]; }
  const std::vector<CoefficientSet>& list(LandCoverClass c) const { return lists[Index(c)]; }
  void clear() {
    for (auto& l : lists) l.clear();
  }
  bool operator==(const ParameterLibrary&) const = default;
};

// What the input file holds: the first field of each data row verbatim, and
// the second as the driving flux (MISSING_VALUE where missing).
struct ForcingSeries {
  LabelList timeLabels;
  std::vector<double> flux;
};

// Everything the user sets.
// An ensemble has 1 to kMaxBootstrap members: the dialog's range, qsf-batch's
// --bootstrap and the Python package's.
inline constexpr int kMaxBootstrap = 100000;

struct RunSettings {
  std::string inputPath;
  std::string parameterPath;
  std::string outputDir;
  std::string fileTitle;  // names the result and settings files
  std::array<double, kClassCount> fraction = detail::DefaultFractions();
  int detailedVegetation = 0;
  int bootstrapCount = 1000;
  int runPerDayChoice = 1;  // radio index: 0 = 24 steps a day, 1 = 48

  double& fractionOf(LandCoverClass c) { return fraction[Index(c)]; }
  double fractionOf(LandCoverClass c) const { return fraction[Index(c)]; }

  int stepsPerDay() const { return runPerDayChoice != 0 ? 48 : 24; }
  int stepsPerYear() const { return stepsPerDay() * 365; }
  // Half-width of the rate-of-change stencil: two steps only for choice 1,
  // so that both ends of the stencil lie two hours apart.
  int stencilHalfWidth() const { return runPerDayChoice == 1 ? 2 : 1; }

  bool operator==(const RunSettings&) const = default;
};

// The six result lists of a run: across-member mean and standard deviation
// per step, per complete day and per complete 365-day year.
struct ResultSeries {
  std::vector<double> stepMean, stepStdev;
  std::vector<double> dailyMean, dailyStdev;
  std::vector<double> annualMean, annualStdev;

  void clear() {
    stepMean.clear();
    stepStdev.clear();
    dailyMean.clear();
    dailyStdev.clear();
    annualMean.clear();
    annualStdev.clear();
  }
};

// Whether the detailed-vegetation flag lets class `c` take part.
inline bool FlagSelects(const RunSettings& settings, LandCoverClass c) {
  switch (Info(c).participation) {
    case Participation::kAggregateVegetation:
      return settings.detailedVegetation == 0;
    case Participation::kDetailedVegetation:
      return settings.detailedVegetation == 1;
    case Participation::kAlways:
      return true;
  }
  return true;
}

// Whether class `c` takes part in a run: a positive fraction, at least one
// coefficient set, and selected by the flag.
inline bool TakesPart(const RunSettings& settings, const ParameterLibrary& library,
                      LandCoverClass c) {
  return settings.fractionOf(c) > 0 && !library.list(c).empty() && FlagSelects(settings, c);
}

// The input file's name without folder and without its last extension
// (for /data/site.csv: site). Both "/" and "\" count as folder separators.
std::string FileTitleOf(std::string_view path);

}  // namespace qsf

#endif  // QSF_ENGINE_QSF_H_
