// How the ensemble's work is cut into pieces: segments of steps, chunks of
// a segment, ranges of tuples. The plan changes no result, only how fast
// and in how much memory it is reached.
#ifndef QSF_ENGINE_ENSEMBLE_PLAN_H_
#define QSF_ENGINE_ENSEMBLE_PLAN_H_

#include <cstddef>

namespace qsf::ensemble {

// Tuples whose day and year sums run side by side.
constexpr int kGroup = 8;
// Steps of a group's rows made and summed at a time, and the row stride of
// a group's own buffer.
constexpr long kBlock = 256;
constexpr std::size_t kGroupStride = kBlock + 8;

struct Plan {
  bool localRows = false;  // tuple rows made by each worker for itself
  long segment = 1;        // steps per segment
  long chunk = 1;          // steps per column chunk, the unit of the missing-value flags
  int chunks = 1;          // chunks per segment
  int tupleItems = 1;
  long maxDays = 1;  // day ends a segment can hold
  long maxYears = 1;

  long classItems() const { return chunks; }
  long memberItems() const { return chunks + maxDays + maxYears; }
  long perSegment() const { return classItems() + tupleItems + memberItems(); }
  // Doubles per row of a per-worker chunk buffer.
  std::size_t chunkStride() const { return static_cast<std::size_t>(chunk) + 8; }
};

// Threads for a run that asks for `requested` (0: the CPUs this process may
// use, UsableCpuCount()) of
// `members` members: past a few hundred, more would only wait for items.
int ChooseThreads(int requested, long members);

// The plan for `threads` workers over n steps, D a day and Y a year, with
// `tuples` distinct tuples of `rows` distinct (class, set) rows.
Plan MakePlan(int threads, long n, long D, long Y, std::size_t tuples, std::size_t rows);

}  // namespace qsf::ensemble

#endif  // QSF_ENGINE_ENSEMBLE_PLAN_H_
