// The exact floor: a second, separately written implementation of the
// bench's cases that gives the engine's results bit for bit, in the
// tightest shape this machine allows, so that "engine / exact floor" is
// above 1 only where the engine is slower, never because the floor skips
// work. It shares no code with the engine's ensemble (only the class flux
// formula, the draw rule and the statistics finish, which define the
// results).
//
// Its shape: members mapped to tuples by a mixed-radix code of their draws;
// blocks of 16 steps; per block the drawn sets' rows, then every tuple's
// combined values block-major (16 steps of a tuple contiguous, gaps as +0 so
// that no block is ever split), the tuples' day and year sums four tuples
// to a vector; then all members over the block, 16 steps in registers; the
// members' daily and annual sums 16 periods to a pass. With several threads
// a window of blocks is cut three ways: rows, then tuples, then blocks.
//
// It covers what the bench's cases have: 16 | steps per day, and no
// coefficient set whose flux equals the missing-value marker outside the
// flux's own gaps. Anything else is refused (Run returns false), never
// computed wrongly.
#ifndef QSF_BENCH_EXACT_FLOOR_H_
#define QSF_BENCH_EXACT_FLOOR_H_

#include <string>

#include "engine/draw.h"
#include "engine/qsf.h"

namespace qsf::bench {

// The ensemble of `settings`, drawing from `draws`, on `threads` threads at
// the widest vector width (or `width` 2/4 when given). False, with `why`,
// for an input outside what it covers.
bool ExactFloorRun(const RunSettings& settings, const ParameterLibrary& library,
                   const ForcingSeries& forcing, DrawGenerator& draws, int threads,
                   ResultSeries& results, std::string* why, int width = 0);

}  // namespace qsf::bench

#endif  // QSF_BENCH_EXACT_FLOOR_H_
