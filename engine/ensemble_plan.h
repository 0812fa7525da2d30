// How the ensemble's work is cut into pieces: segments of steps, chunks of
// a segment, ranges of tuples. The plan changes no result, only how fast
// and in how much memory it is reached.
#ifndef QSF_ENGINE_ENSEMBLE_PLAN_H_
#define QSF_ENGINE_ENSEMBLE_PLAN_H_

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qsf::ensemble {

// Tuples whose day and year sums run side by side, at most (the widest
// kernels take all, the others half): the unit of the tuple ranges.
constexpr int kGroup = 16;
// Steps of a group's rows made and summed at a time, and the row stride of
// a group's own buffer.
constexpr long kBlock = 256;
constexpr std::size_t kGroupStride = kBlock + 8;

// Rows of the tile that members read over a chunk, at most, where the
// tuples are more: 16 steps of 4096 rows are 512 KB, which stay in a
// core's own cache. Members then read their tuple's prefix (the sum of its
// first classes) and add its other classes' rows themselves.
constexpr std::size_t kMaxTileRows = 4096;

// Days (or years) whose member sums are formed side by side at most, one
// chain of additions per lane; groups are whole multiples of 4 lanes.
constexpr long kPeriodLanes = 16;

// What a run has to do, as far as the plan cares.
struct Workload {
  long steps = 0;
  long perDay = 48, perYear = 48 * 365;
  std::size_t tuples = 0;  // distinct tuples
  std::size_t rows = 0;    // distinct (part, set) rows
  long members = 0;
  // Row additions that make every tuple's combined values once per step:
  // a tuple after the first in sorted order adds only the levels it does
  // not share with the one before it.
  double levels = 0;
  // Rows of the tile members read per step: the tuples, or fewer prefixes
  // of them (0: the tuples), which each member-sum item then makes for its
  // own chunk; and the class rows each member then adds.
  std::size_t tileRows = 0;
  double extraRows = 0;
  // The part of the shared cache the work's buffers may take: less than
  // all where several pieces of a run are worked on at once.
  double share = 1;
};

struct Plan {
  int threads = 1;         // workers used, the calling thread included
  bool localRows = false;  // tuple rows made by each worker for itself
  long segment = 1;        // steps per segment
  long chunk = 1;          // steps per column chunk, the unit of the missing-value flags
  int chunks = 1;          // chunks per segment
  int tupleItems = 1;
  long maxDays = 1;  // day ends a segment can hold
  long maxYears = 1;
  // The members' day and year sums run up to kPeriodLanes periods side by
  // side (fewer where a segment holds fewer, so that each member reads
  // little): one item per group of them.
  static long LanesFor(long periods) { return std::min(kPeriodLanes, (periods + 3) / 4 * 4); }
  long dayLanes() const { return LanesFor(maxDays); }
  long yearLanes() const { return LanesFor(maxYears); }
  long dayItems() const { return (maxDays + dayLanes() - 1) / dayLanes(); }
  long yearItems() const { return (maxYears + yearLanes() - 1) / yearLanes(); }
  // Doubles per tuple of the day and year values (whole groups).
  std::size_t dayStride() const { return static_cast<std::size_t>(dayItems() * dayLanes()); }
  std::size_t yearStride() const { return static_cast<std::size_t>(yearItems() * yearLanes()); }

  long classItems() const { return chunks; }
  long memberItems() const { return chunks + dayItems() + yearItems(); }
  long perSegment() const { return classItems() + tupleItems + memberItems(); }
  // Doubles per row of a per-worker chunk buffer.
  std::size_t chunkStride() const { return static_cast<std::size_t>(chunk) + 8; }
};

// Threads a run is offered when it asks for `requested` (0: the CPUs this
// process may use, UsableCpuCount(), fewer for few `members`); past a few
// hundred, more would only wait for items. MakePlan may use fewer.
// Given the run's `steps` (>= 0), a run that chose its threads itself and
// is too short for more than one takes one without asking the system.
int ChooseThreads(int requested, long members, long steps = -1);

// The threads a run of `members` over `steps` steps is likely to use when
// offered `requested` (as ChooseThreads), judged before its draws are
// known, from its members' additions alone: for helpers started ahead.
int ThreadsForRun(int requested, long members, long steps);

// The plan for at most `threads` workers. It uses fewer where more would
// only wait for one another: never more than the work can keep busy, so
// that a run is never slower for being offered more threads; `exact` (for
// tests) keeps all `threads`; `automatic` (the run chose `threads` itself)
// asks much more work of each thread, as a whole process must pay for it.
Plan MakePlan(int threads, const Workload& work, bool exact = false, bool automatic = false);

// A run cut into pieces of whole years: no day or year sum runs from one
// piece into the next, so each is worked on by a thread of its own, with
// none of the waits at segment ends that threads sharing a piece have.
// Where the pieces do not share out evenly, those of the last round are
// planned for several threads each, which the threads done with the
// others join. A series of less than two years is one piece.
struct PiecePlan {
  int threads = 1;          // threads the run starts, the calling one included
  long length = 0;          // steps of each piece but the last, which takes the rest
  std::vector<Plan> plans;  // one per piece, in the order they are started
};

PiecePlan MakePiecePlan(int threads, const Workload& work, bool exact = false,
                        bool automatic = false);

}  // namespace qsf::ensemble

#endif  // QSF_ENGINE_ENSEMBLE_PLAN_H_
