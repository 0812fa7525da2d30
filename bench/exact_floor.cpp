/*
 * Computes an ensemble's mean and deviation per step, day and year by reducing the members to
 * their distinct draws and working through the series one window at a time. The draws become
 * sorted tuples and one row per drawn coefficient set. Worker threads then take each window
 * through three phases: rows and gaps, tuple tiles with running period sums, and member
 * statistics. They share the window buffers without locks, since a barrier after each phase
 * separates writing from reading. Day and year sums carry over between windows, so windows must
 * run in time order.
 */
#include "bench/exact_floor.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/exact_floor_kernels.h"
#include "engine/ensemble.h"
#include "engine/ensemble_stats.h"

namespace qsf::bench {
namespace exact {

#if defined(__x86_64__) && defined(__GNUC__)
Kernels KernelsAvx2();
#endif

namespace {

// Every thread waits here until all have come; spins, then yields, since a
// phase lasts microseconds to a millisecond.
class Barrier {
 public:
  explicit Barrier(int n) : n_(n) {}
  void Wait() {
    if (n_ == 1) return;
    // Read before arriving: once the last thread has come the generation may already have moved
    // on, and a thread reading it afterwards would wait for a change that has already happened.
    const int generation = generation_.load(std::memory_order_acquire);
    if (count_.fetch_add(1, std::memory_order_acq_rel) == n_ - 1) {
      // The count returns to zero before the generation moves, because a released thread may reach
      // the next barrier at once and must be counted from zero.
      count_.store(0, std::memory_order_relaxed);
      generation_.fetch_add(1, std::memory_order_release);
      return;
    }
    for (int spin = 0; generation_.load(std::memory_order_acquire) == generation; ++spin) {
      if (spin > 2000) std::this_thread::yield();
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
    }
  }

 private:
  const int n_;
  // Separate cache lines keep arrivals from disturbing the threads that spin on the generation.
  alignas(64) std::atomic<int> count_{0};
  alignas(64) std::atomic<int> generation_{0};
};

// A group of up to 16 days (or years) whose values are all in: its buffer
// and how many slots it fills, and where its first period's results go.
struct Group {
  const double* values = nullptr;
  int slots = 0;
  long first = 0;
};

std::vector<double> Zeros(std::size_t n) { return std::vector<double>(n, 0.0); }

}  // namespace

// Returns true with empty results when there are no members, no class taking part or no steps. A
// refusal over the steps per day comes before the first draw, so it leaves the generator
// untouched.
bool Run(const RunSettings& settings, const ParameterLibrary& library, const ForcingSeries& forcing,
         DrawGenerator& generator, int threads, ResultSeries& results, std::string* why,
         int width) {
  results.clear();
  std::vector<double> fractions;
  std::vector<const std::vector<CoefficientSet>*> lists;
  for (LandCoverClass c : kAllClasses) {
    if (TakesPart(settings, library, c)) {
      fractions.push_back(settings.fractionOf(c));
      lists.push_back(&library.list(c));
    }
  }
  const long K = settings.bootstrapCount;
  const int P = static_cast<int>(lists.size());
  if (K <= 0 || P == 0) return true;
  const long D = settings.stepsPerDay(), Y = settings.stepsPerYear();
  if (D % kB != 0) {
    *why = "steps per day not a multiple of 16";
    return false;
  }

  // Draws in member order, each member's folded into one mixed-radix code,
  // which orders tuples as their draws do.
  std::vector<std::uint64_t> code(static_cast<std::size_t>(K));
  std::uint64_t space = 1;
  for (int p = 0; p < P; ++p) space *= lists[p]->size();
  for (long m = 0; m < K; ++m) {
    std::uint64_t c = 0;
    for (int p = 0; p < P; ++p) {
      // The first class is the highest digit: with lists of 3 and 4 sets, draws 2 and 1 give 2 * 4
      // + 1 = 9. Sorted codes thus put tuples with equal first classes side by side, which lets
      // the tuple kernel reuse partial sums.
      c = c * lists[p]->size() + DrawIndex(generator, lists[p]->size());
    }
    code[m] = c;
  }
  const long n = static_cast<long>(forcing.flux.size());
  // Tested after the drawing, so the generator advances by the same draws even for an empty
  // series.
  if (n == 0) return true;

  std::vector<std::int32_t> memberTuple(static_cast<std::size_t>(K));
  std::vector<std::uint64_t> tupleCode;
  // A table over all codes replaces sorting while it stays small against K: 1000 members allow up
  // to 64000 codes. Both branches number the distinct codes in ascending order, so they give the
  // same tuples.
  if (space <= (std::uint64_t{1} << 24) && space <= 64 * static_cast<std::uint64_t>(K)) {
    std::vector<std::int32_t> slot(space, -1);
    for (long m = 0; m < K; ++m) slot[code[m]] = 0;
    for (std::uint64_t c = 0; c < space; ++c) {
      if (slot[c] == 0)
        slot[c] = static_cast<std::int32_t>(tupleCode.size()), tupleCode.push_back(c);
    }
    for (long m = 0; m < K; ++m) memberTuple[m] = slot[code[m]];
  } else {
    tupleCode = code;
    std::sort(tupleCode.begin(), tupleCode.end());
    tupleCode.erase(std::unique(tupleCode.begin(), tupleCode.end()), tupleCode.end());
    for (long m = 0; m < K; ++m) {
      memberTuple[m] = static_cast<std::int32_t>(
          std::lower_bound(tupleCode.begin(), tupleCode.end(), code[m]) - tupleCode.begin());
    }
  }
  code = {};
  const long tuples = static_cast<long>(tupleCode.size());
  // Rounded up to whole groups of 16, as 37 tuples become 48, because the tuple kernel adds to the
  // period sums only when a group is full. No member refers to the padding.
  const long padded = (tuples + kSumTuples - 1) / kSumTuples * kSumTuples;

  // One row per drawn (class, set); tuples padded with copies of the last.
  std::vector<CoefficientSet> rowSet;
  std::vector<double> rowFraction;
  std::vector<std::int32_t> tupleRow(static_cast<std::size_t>(padded) * P);
  {
    std::vector<std::vector<std::int32_t>> rowOf(P);
    for (int p = 0; p < P; ++p) rowOf[p].assign(lists[p]->size(), -1);
    for (long u = 0; u < padded; ++u) {
      std::uint64_t c = tupleCode[std::min(u, tuples - 1)];
      // Digits come off lowest first, so the last class is decoded first: 9 gives 9 % 4 = 1, then
      // 9 / 4 = 2.
      for (int p = P - 1; p >= 0; --p) {
        const std::size_t set = c % lists[p]->size();
        c /= lists[p]->size();
        if (rowOf[p][set] < 0) {
          rowOf[p][set] = static_cast<std::int32_t>(rowSet.size());
          rowSet.push_back((*lists[p])[set]);
          rowFraction.push_back(fractions[p]);
        }
        tupleRow[static_cast<std::size_t>(u) * P + p] = rowOf[p][set];
      }
    }
  }

  // Holds plain pointers into this function's vectors, which must neither be resized nor destroyed
  // until the helpers are joined.
  Shared sh;
  sh.flux = forcing.flux.data();
  sh.n = n;
  sh.h = settings.stencilHalfWidth();
  sh.parts = P;
  sh.members = K;
  sh.memberTuple = memberTuple.data();
  sh.tuples = padded;
  sh.tupleRow = tupleRow.data();
  sh.rows = static_cast<long>(rowSet.size());
  sh.rowSet = rowSet.data();
  sh.rowFraction = rowFraction.data();

  Kernels k = KernelsAt<2>();
#if defined(__x86_64__) && defined(__GNUC__)
  // A width of 4 is a request, not a demand: without CPU support the two-double kernels stay in
  // place.
  if (width != 2 && KernelWidthAvailable(4)) k = KernelsAvx2();
#endif

  results.stepMean.resize(static_cast<std::size_t>(n));
  results.stepStdev.resize(static_cast<std::size_t>(n));
  const long days = n / D, years = n / Y;
  results.dailyMean.resize(static_cast<std::size_t>(days));
  results.dailyStdev.resize(static_cast<std::size_t>(days));
  results.annualMean.resize(static_cast<std::size_t>(years));
  results.annualStdev.resize(static_cast<std::size_t>(years));

  // Spans of nb blocks, whose tiles stay in the second-level cache where
  // the tuples are few enough; a window of T spans, whose tiles together
  // stay within a few MB and span at most 16 days, so that at most one
  // group of days ends in it (and the other buffer of the pair is the one
  // being filled).
  const int T = std::max(1, threads);
  const std::size_t tileDoubles = static_cast<std::size_t>(padded) * kB;
  const double blockBytes = 8.0 * static_cast<double>(tileDoubles);
  // For 1024 padded tuples a block takes 128 KiB, so a span gets 2 blocks; for 48 tuples the
  // quotient 42 is cut to 4. With 16 threads those 4 would make 64 blocks, so the loop goes down
  // to 3.
  long nb = std::clamp(static_cast<long>(256.0 * 1024 / blockBytes), 1L, kMaxSpan / kB);
  while (nb > 1 && (T * nb > 48 || T * nb * blockBytes > 8.0 * 1024 * 1024)) --nb;
  const long S = nb * kB;
  const long windowSpans = T;
  const long spans = (n + S - 1) / S;
  const std::size_t rowDoubles = static_cast<std::size_t>(sh.rows) * S;
  const std::size_t spanTile = tileDoubles * nb;

  std::vector<double> rowBuf(windowSpans * rowDoubles), tile(windowSpans * spanTile);
  std::vector<std::int64_t> gap(windowSpans * S);
  std::vector<PeriodEnd> dayEnd(windowSpans * nb), yearEnd(windowSpans * nb);
  std::vector<double> daySum = Zeros(padded), yearSum = Zeros(padded);
  // Day d fills slot d % 16 of buffer (d / 16) % 2: day 37 goes to slot 5 of buffer 0.
  std::vector<double> dayBuf[2] = {Zeros(tileDoubles), Zeros(tileDoubles)};
  std::vector<double> yearBuf[2] = {Zeros(tileDoubles), Zeros(tileDoubles)};
  // The groups that end in the current window: at most a whole one and
  // the series' last, shorter one.
  Group dayGroup[2], yearGroup[2];
  std::int64_t dayPresent = 0, yearPresent = 0;
  std::atomic<bool> bad{false};
  Barrier barrier(T);

  auto finishGroup = [&](const Group& g, std::vector<double>& mean, std::vector<double>& stdev) {
    if (g.slots == 0) return;
    alignas(64) double s[kB], q[kB];
    std::int64_t count[kB];
    k.periods(sh, g.values, s, q, count);
    // The kernel computes all 16 slots, but a short last group has only its first ones filled, so
    // the rest are ignored.
    for (int i = 0; i < g.slots; ++i) {
      FinishStats(count[i], s[i], q[i], mean[g.first + i], stdev[g.first + i]);
    }
  };

  auto worker = [&](int j) {
    alignas(64) double lx[kMaxSpan], lrate[kMaxSpan];
    alignas(64) std::int64_t lgap[kMaxSpan];
    alignas(64) double s[kB], q[kB];
    // Neighbouring shares meet exactly: 10 rows on 4 threads are cut at 0, 2, 5, 7 and 10. The
    // tuples are cut the same way, but in whole groups of 16.
    const long r0 = sh.rows * j / T, r1 = sh.rows * (j + 1) / T;
    const long u0 = padded / kSumTuples * j / T * kSumTuples;
    const long u1 = padded / kSumTuples * (j + 1) / T * kSumTuples;
    for (long w0 = 0; w0 < spans; w0 += windowSpans) {
      const long wn = std::min(windowSpans, spans - w0);
      // Rows, this thread's share; thread 0 also keeps the gaps and the
      // period ends for the others.
      if (j == 0) {
        for (int g = 0; g < 2; ++g) dayGroup[g] = yearGroup[g] = Group{};
      }
      for (long i = 0; i < wn; ++i) {
        const long t0 = (w0 + i) * S;
        // Each thread works out the span's inputs in its own stack buffers, so the rows need no
        // extra barrier; thread 0 later publishes the gaps for the other phases.
        k.gaps(sh, t0, S, lx, lrate, lgap);
        if (!k.rows(sh, lx, lrate, lgap, S, r0, r1, rowBuf.data() + i * rowDoubles)) bad = true;
        if (j != 0) continue;
        std::copy(lgap, lgap + S, gap.data() + i * S);
        for (long b = 0; b < nb; ++b) {
          PeriodEnd& de = dayEnd[i * nb + b];
          PeriodEnd& ye = yearEnd[i * nb + b];
          de = ye = PeriodEnd{};
          const long begin = t0 + b * kB;
          if (begin >= n) continue;
          const long end = std::min(n, begin + kB);
          const long present = std::count(lgap + b * kB, lgap + b * kB + (end - begin), 0);
          dayPresent += present, yearPresent += present;
          // Blocks start at multiples of 16 and D is one too, so a day can end only where a block
          // does. A series that stops within a day never meets this test for it, and that day gets
          // no result.
          if (end % D == 0) {
            const long day = end / D - 1;
            de = {dayPresent, dayBuf[(day / 16) % 2].data() + day % 16};
            dayPresent = 0;
            // If day 37 is the last, its group has 6 slots and its first result goes to day 32.
            if (day % 16 == 15 || day == days - 1) {
              dayGroup[dayGroup[0].slots == 0 ? 0 : 1] = {
                  dayBuf[(day / 16) % 2].data(), static_cast<int>(day % 16 + 1), day / 16 * 16};
            }
          }
          if (end % Y == 0) {
            const long year = end / Y - 1;
            ye = {yearPresent, yearBuf[(year / 16) % 2].data() + year % 16};
            yearPresent = 0;
            if (year % 16 == 15 || year == years - 1) {
              yearGroup[yearGroup[0].slots == 0 ? 0 : 1] = {
                  yearBuf[(year / 16) % 2].data(), static_cast<int>(year % 16 + 1), year / 16 * 16};
            }
          }
        }
      }
      barrier.Wait();
      // Tuples, this thread's share, span after span.
      for (long i = 0; i < wn; ++i) {
        // Spans go in time order, and a thread keeps the same tuples in every window, so it alone
        // touches their running sums and adds their steps in sequence.
        if (!k.tuples(sh, rowBuf.data() + i * rowDoubles, gap.data() + i * S, S, u0, u1,
                      tile.data() + i * spanTile, tileDoubles, daySum.data(), yearSum.data(),
                      dayEnd.data() + i * nb, yearEnd.data() + i * nb)) {
          bad = true;
        }
      }
      barrier.Wait();
      // Members, block by block across the threads.
      for (long i = j; i < wn * nb; i += T) {
        const long t0 = w0 * S + i * kB;
        if (t0 >= n) continue;
        k.members(sh, tile.data() + i * tileDoubles, s, q);
        const std::int64_t* g = gap.data() + i * kB;
        for (long c = 0; c < kB && t0 + c < n; ++c) {
          // At a gap the tile holds zeros for all tuples, so the count must be 0 there rather than
          // K.
          FinishStats(g[c] != 0 ? 0 : K, s[c], q[c], results.stepMean[t0 + c],
                      results.stepStdev[t0 + c]);
        }
      }
      // Must finish before the barrier below, since thread 0 clears the groups at the start of the
      // next window.
      if (j == T - 1) {
        for (int g = 0; g < 2; ++g) {
          finishGroup(dayGroup[g], results.dailyMean, results.dailyStdev);
          finishGroup(yearGroup[g], results.annualMean, results.annualStdev);
        }
      }
      barrier.Wait();
    }
  };
  std::vector<std::thread> helpers;
  for (int j = 1; j < T; ++j) helpers.emplace_back(worker, j);
  worker(0);
  for (std::thread& t : helpers) t.join();
  // Workers only raise the flag and carry on, because one leaving early would strand the others at
  // the barrier. The results are therefore already filled when false is returned.
  if (bad) {
    *why = "a set's flux, or a member's value, equals the marker outside the gaps";
    return false;
  }
  return true;
}

}  // namespace exact

bool ExactFloorRun(const RunSettings& settings, const ParameterLibrary& library,
                   const ForcingSeries& forcing, DrawGenerator& draws, int threads,
                   ResultSeries& results, std::string* why, int width) {
  return exact::Run(settings, library, forcing, draws, threads, results, why, width);
}

}  // namespace qsf::bench
