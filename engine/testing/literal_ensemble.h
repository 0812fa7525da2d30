// A deliberately plain bootstrap ensemble for tests and benchmarks to check
// the streaming one against: every member's step, daily and annual series
// are kept until the last member is done and only then reduced, one member
// and one step at a time, exactly in the documented order. Its memory grows
// with members × steps, so it is for modest inputs only.
#ifndef QSF_ENGINE_TESTING_LITERAL_ENSEMBLE_H_
#define QSF_ENGINE_TESTING_LITERAL_ENSEMBLE_H_

#include <vector>

#include "engine/draw.h"
#include "engine/qsf.h"

namespace qsf::testing {

// Mean and sample standard deviation per index over the members' values
// that are not MISSING_VALUE, by the one-pass formula; a variance that
// rounds below zero gives a standard deviation of 0.
void LiteralEnsembleStats(const std::vector<std::vector<double>>& members,
                          std::vector<double>& mean, std::vector<double>& stdev);

// Draws from `draws`, or the process-wide generator when null, so it
// continues the same sequence as RunEnsemble.
void LiteralRunEnsemble(const RunSettings& settings, const ParameterLibrary& library,
                        const ForcingSeries& forcing, ResultSeries& results,
                        DrawGenerator* draws = nullptr);

}  // namespace qsf::testing

#endif  // QSF_ENGINE_TESTING_LITERAL_ENSEMBLE_H_
