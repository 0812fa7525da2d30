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

namespace qsf {

// The missing-data marker of every series and every result file. Recognised
// only by exact equality, never by a range.
inline constexpr double MISSING_VALUE = -9999.9;

inline bool IsMissing(double x) { return x == MISSING_VALUE; }

// The eight land-cover classes, always in this order: the order of the
// parameter file's tag tests, of the draws and of the weighted sum, and of
// the settings file's fractions.
enum class LandCoverClass : int { VEG, TREE, GRASS, CROP, PAVE, BLD, SOIL, WATER };

inline constexpr int kClassCount = 8;

inline constexpr std::array<LandCoverClass, kClassCount> kAllClasses = {
    LandCoverClass::VEG,  LandCoverClass::TREE, LandCoverClass::GRASS, LandCoverClass::CROP,
    LandCoverClass::PAVE, LandCoverClass::BLD,  LandCoverClass::SOIL,  LandCoverClass::WATER};

inline constexpr int Index(LandCoverClass c) { return static_cast<int>(c); }

struct LandCoverInfo {
  std::string_view parameterTag;  // "VEG", ... ("BLD" for buildings)
  std::string_view settingsKey;   // "VEG_FRAC", ... ("BUILD_FRAC")
  int editControl;                // dialog control of its fraction
  std::string_view label;         // caption beside that control
  double defaultFraction;
};

inline constexpr std::array<LandCoverInfo, kClassCount> kLandCover = {{
    {"VEG", "VEG_FRAC", 1007, "Vegetation", 0.11},
    {"TREE", "TREE_FRAC", 1009, "Tree", 0},
    {"GRASS", "GRASS_FRAC", 1010, "Grass", 0},
    {"CROP", "CROP_FRAC", 1011, "Cropland", 0},
    {"PAVE", "PAVE_FRAC", 1012, "Pavement", 0.22},
    {"BLD", "BUILD_FRAC", 1013, "Building", 0.62},
    {"SOIL", "SOIL_FRAC", 1015, "Bare Soil", 0.05},
    {"WATER", "WATER_FRAC", 1016, "Water", 0},
}};

inline const LandCoverInfo& Info(LandCoverClass c) { return kLandCover[Index(c)]; }

// One parameter triple of one class: G = a1·X + a2·dX/dt + a3.
struct CoefficientSet {
  double a1 = 0;  // multiplier of the driving flux
  double a2 = 0;  // multiplier of its rate of change per hour
  double a3 = 0;  // constant term, W m-2
  bool operator==(const CoefficientSet&) const = default;
};

// Eight ordered lists of coefficient sets, one per class, each in file order.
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
  std::vector<std::string> timeLabels;
  std::vector<double> flux;
};

// Everything the user sets.
struct RunSettings {
  std::string inputPath;
  std::string parameterPath;
  std::string outputDir;
  std::string fileTitle;  // names the result and settings files
  std::array<double, kClassCount> fraction = {0.11, 0, 0, 0, 0.22, 0.62, 0.05, 0};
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

// The input file's name without folder and without its last extension
// (for /data/site.csv: site). Both "/" and "\" count as folder separators.
std::string FileTitleOf(std::string_view path);

}  // namespace qsf

#endif  // QSF_ENGINE_QSF_H_
