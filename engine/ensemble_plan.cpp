#include "engine/ensemble_plan.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/cpu_count.h"

namespace qsf::ensemble {
namespace {

// Items per thread and phase: enough that a thread held up by other work on
// the machine leaves the rest to the others.
constexpr long kItemsPerThread = 3;
// With prefixes a segment holds no tile and can be long: more, equally long
// items per thread leave less of a phase's last item for the others to wait
// for (100000 members, 6 classes, 8 threads: 49.5 -> 46 ms).
constexpr long kPrefixItemsPerThread = 5;
// (100000 members, 6 classes, 2 threads: 175 -> 152 ms; 4 threads 90 -> 86.)
constexpr long kPrefixSegmentThreads = 8;
constexpr long kMaxChunk = 64;
constexpr long kMinChunk = 16;
// What a segment's weighted class rows and tuple rows may take, so that
// they stay in the shared cache while they are made and read.
constexpr double kSegmentBytes = 8.0 * 1024 * 1024;
// The most they may take with many tuples and threads (see MakePlanFor).
constexpr double kLargeSegmentBytes = 32.0 * 1024 * 1024;
// Never fewer steps than this (unless the series is shorter): the buffers
// then still grow only linearly with the tuples.
constexpr long kMinSegment = 64;
// Largest per-worker copy of all tuples' rows over one chunk, and the size
// it should keep to if the chunk can still be long enough.
constexpr double kChunkRowsBytes = 1024.0 * 1024;
// (Longer chunks are fewer passes over the members: 100000 members, 625
// tuples, 8 threads: 20 -> 18 ms from 40 to 64 steps at 384 KB.)
constexpr double kChunkCacheBytes = 384.0 * 1024;
constexpr int kMaxThreads = 256;
constexpr long kMembersPerThread = 64;
// Additions (member sums, row levels, day and year sums) a thread must have
// to do before another one pays for its start and its waits.
constexpr double kWorkPerThread = 6e6;
// When the run chose the threads itself, a whole process pays for each
// thread's start, its first-touched pages and a core that wakes for it,
// which only the members' sums of a run this long win back (in a whole
// one-year run at the default threads: 1000 and 2000 members gain nothing
// from threads, 3000 run 7.2 -> 5.5 ms on 7): below, one thread; above,
// each thread must have this much more to do.
constexpr double kAutoLeastMemberWork = 8e7;
constexpr double kAutoWorkPerThread = 1.5e7;
constexpr double kSegmentWorkPerThread = 6e6;
// With rows made per worker a segment's shared buffers hold only the class
// rows and per-step sums: bounded, so that they stay in the shared cache and
// a run touches (and faults in) only a segment's worth of pages, however long
// its series. A segment's end then costs its threads less than a shared
// segment's, as its rows stay cached.
constexpr double kLocalSegmentBytes = 512.0 * 1024;
constexpr double kLocalSegmentWorkPerThread = 1e6;
constexpr long kLocalChunksPerThread = 16;

// Below kAutoLeastMemberWork: one thread, when the run chose them itself.
bool TooShortForThreads(long steps, long members) {
  return 2.0 * static_cast<double>(steps) * static_cast<double>(members) < kAutoLeastMemberWork;
}

Plan MakePlanFor(int threads, const Workload& w, bool localRows) {
  const long n = w.steps, D = w.perDay, Y = w.perYear;
  const std::size_t tuples = w.tuples, rows = w.rows;
  Plan plan;
  plan.threads = threads;
  const double u = static_cast<double>(tuples);
  plan.localRows = localRows;
  // With prefixes, the member sums make their chunk's prefix values
  // themselves: a segment holds only the class rows and the tuples' day and
  // year values, as with rows made per worker.
  const bool prefixes = w.tileRows > 0 && w.tileRows < tuples;
  const long each = prefixes ? kPrefixItemsPerThread : kItemsPerThread;
  const long items = each * threads;
  long segment = localRows ? n : std::min(n, std::max(each, items) * kMaxChunk);
  // With prefixes a segment holds no tuple rows: a few threads take
  // segments as long as eight would, fewer ends of a segment to wait at.
  if (prefixes && threads > 1) {
    segment = std::min(n, each * kMaxChunk * std::max<long>(threads, kPrefixSegmentThreads));
  }
  const double perStep = localRows || prefixes ? static_cast<double>(rows) + u / D + u / Y
                                               : static_cast<double>(tuples + rows);
  long cap = static_cast<long>(std::max(1.0, kSegmentBytes * w.share / (8.0 * perStep + 64.0)));
  // Many tuples would cap the segment at fewer steps than give every
  // thread four chunks of member sums, and the threads would then wait at
  // every segment's end: let such a segment grow, up to a larger bound.
  const long wanted = 4 * kMinChunk * threads;
  if (!localRows && cap < wanted) {
    cap =
        std::min(wanted, static_cast<long>(kLargeSegmentBytes * w.share / (8.0 * perStep + 64.0)));
  }
  segment = std::max(std::min(n, kMinSegment), std::min(segment, cap));
  if (localRows) {
    // The class rows, the per-step sums and flags, the day and year values
    // within a bound; but chunks enough that the threads' last items of a
    // phase leave little of it to wait for; and segments of one length, so
    // that no short one at the end costs its waits for little work.
    const double bytes = 8.0 * (static_cast<double>(rows) + 5 + u / D + u / Y);
    const long bounded = static_cast<long>(kLocalSegmentBytes / bytes);
    const long least =
        std::max({kMinSegment, bounded, kLocalChunksPerThread * threads * kMaxChunk});
    const long count =
        std::max(1L, std::lround(static_cast<double>(n) / static_cast<double>(least)));
    segment = std::min(segment, ((n + count - 1) / count + kMaxChunk - 1) / kMaxChunk * kMaxChunk);
  }
  plan.segment = segment;
  // Whole cache lines of doubles, so that items never share one; with rows
  // made per worker, few enough steps that a chunk's rows of all tuples stay
  // in the worker's own cache while its members are added.
  long chunk = segment / items;
  if (localRows) chunk = std::min(chunk, static_cast<long>(kChunkCacheBytes / (8.0 * u + 1)) - 8);
  plan.chunk = std::clamp(chunk, kMinChunk, kMaxChunk) / 8 * 8;
  plan.chunks = static_cast<int>((segment + plan.chunk - 1) / plan.chunk);
  const long groups = static_cast<long>((tuples + kGroup - 1) / kGroup);
  plan.tupleItems = static_cast<int>(std::max(1L, std::min(groups, items)));
  plan.maxDays = segment / D + 1;
  plan.maxYears = segment / Y + 1;
  return plan;
}

// With several threads every worker makes the tuple rows it needs over one
// chunk in its own buffer, if that stays small. Then no buffer holds all
// tuples over a whole segment, and segments can be long: fewer of them means
// fewer times that all threads wait for the last item of a phase. But each
// tuple's rows are then made twice, for its day and year sums and for the
// step statistics, which two threads do not win back, nor any number when
// making them costs more than the members' own additions.
Plan MakePlanAt(int threads, const Workload& w) {
  const bool prefixes = w.tileRows > 0 && w.tileRows < w.tuples;
  if (threads > 2 && !prefixes && w.levels <= static_cast<double>(w.members)) {
    Plan plan = MakePlanFor(threads, w, true);
    if (8.0 * static_cast<double>(w.tuples) * static_cast<double>(plan.chunk + 8) <=
        kChunkRowsBytes) {
      return plan;
    }
  }
  return MakePlanFor(threads, w, false);
}

}  // namespace

int ChooseThreads(int requested, long members, long steps) {
  int threads = std::min(requested, kMaxThreads);
  if (threads <= 0 && steps >= 0 && TooShortForThreads(steps, members)) return 1;
  if (threads <= 0) {
    // The CPUs this process may use (affinity, cgroup quota, Slurm), not
    // the machine's: more threads than those only take turns.
    threads = UsableCpuCount();
    // Each item of step statistics runs through all members; with few of
    // them the items are short, and waiting for one another and fetching
    // each other's rows would cost the threads more than they save.
    threads = static_cast<int>(std::min<long>(threads, std::max(1L, members / kMembersPerThread)));
  }
  return threads;
}

namespace {

double Additions(const Workload& w) {
  return static_cast<double>(w.steps) * ((2.0 + w.extraRows) * static_cast<double>(w.members) +
                                         w.levels + 2.0 * static_cast<double>(w.tuples));
}

// Each thread needs work enough.
int ThreadsForWork(const Workload& w, bool automatic) {
  if (automatic && TooShortForThreads(w.steps, w.members)) return 1;
  return static_cast<int>(
      std::clamp(Additions(w) / (automatic ? kAutoWorkPerThread : kWorkPerThread), 1.0, 1e6));
}

}  // namespace

int ThreadsForRun(int requested, long members, long steps) {
  Workload w;
  w.steps = steps;
  w.members = members;
  return MakePiecePlan(ChooseThreads(requested, members, steps), w, false, requested <= 0).threads;
}

Plan MakePlan(int threads, const Workload& w, bool exact, bool automatic) {
  threads = std::max(1, threads);
  if (exact) return MakePlanAt(threads, w);
  // The member sums of a segment run on its chunks of steps, which bounds
  // the threads that can share them; and each thread needs work enough.
  const double n = static_cast<double>(w.steps);
  const double additions = Additions(w);
  const int byWork = ThreadsForWork(w, automatic);
  // Every segment ends in a wait for its last item, so it has to give each
  // thread enough to do between waits. Fewer threads may mean another shape
  // of plan (shared rows, shorter segments) that keeps fewer still busy: the
  // count is checked again on the plan it gives, until it holds.
  int used = std::min(threads, byWork);
  // No steps: nothing to share, and no segment to count the steps by.
  if (w.steps <= 0) return MakePlanAt(used, w);
  for (;;) {
    const Plan plan = MakePlanAt(used, w);
    const double segments = std::ceil(n / static_cast<double>(plan.segment));
    const double perSegment = plan.localRows ? kLocalSegmentWorkPerThread : kSegmentWorkPerThread;
    const int bySegment = static_cast<int>(std::clamp(additions / segments / perSegment, 1.0, 1e6));
    const int fit = std::min({used, bySegment, plan.chunks});
    if (fit == used) return plan;
    used = fit;
  }
}

PiecePlan MakePiecePlan(int threads, const Workload& w, bool exact, bool automatic) {
  threads = std::max(1, threads);
  PiecePlan p;
  const long years = w.perYear > 0 ? w.steps / w.perYear : 0;
  if (years < 2) {
    p.plans.push_back(MakePlan(threads, w, exact, automatic));
    p.threads = p.plans[0].threads;
    p.length = w.steps;
    return p;
  }
  const int T = exact ? threads : std::min(threads, ThreadsForWork(w, automatic));
  p.threads = T;
  p.length = w.perYear;
  // Whole rounds of one piece per thread, each with its part of the cache;
  // then the rest, fewer pieces than threads, share the threads out.
  const long rest = years % T;
  const long whole = years - rest;
  Workload piece = w;
  piece.steps = w.perYear;
  for (long i = 0; i < years; ++i) {
    const bool last = i + 1 == years;
    if (last) piece.steps = w.steps - (years - 1) * w.perYear;
    const long atOnce = i < whole ? std::min<long>(years, T) : rest;
    piece.share = 1.0 / static_cast<double>(atOnce);
    const int each = i < whole ? 1 : static_cast<int>(T / rest);
    p.plans.push_back(MakePlan(each, piece, exact, automatic));
  }
  return p;
}

}  // namespace qsf::ensemble
