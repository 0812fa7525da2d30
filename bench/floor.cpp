/*
 * Makes the additions of one benchmark case and returns a digest of the member and period sums.
 * The constructor fixes the vector width and lays out the input pools for it, so Run has to use
 * that same width. Run then splits tuple groups, steps and periods among threads that only read
 * the shared pools. Each thread writes its own ranges of the output vectors, so no locks are
 * needed, and the digest is taken after the threads have joined.
 */
#include "bench/floor.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/floor_kernels.h"
#include "engine/ensemble.h"

namespace qsf::bench {

#if defined(__x86_64__) && defined(__GNUC__)
// Built for AVX2 in floor_avx2.cpp, so they may run only where the CPU has it; the constructor's
// fallback to width 2 keeps Run away from them elsewhere.
void FloorTuplesAvx2(const FloorWork& w);
void FloorMembersAvx2(const FloorWork& w);
#endif

namespace {

std::vector<double> Pool(std::size_t n, std::uint64_t seed) {
  std::vector<double> v(n);
  for (double& x : v) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 53 bits scaled by 2^-53 give a fraction below 1, so values run from -100 to just
    // under 400 and repeat exactly for the same seed.
    x = -100 + 500 * static_cast<double>(seed >> 11) * 0x1.0p-53;
  }
  return v;
}

std::uint64_t Digest(std::uint64_t h, const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    h = (h ^ std::bit_cast<std::uint64_t>(v[i])) * 1099511628211ull;
  return h;
}

template <typename F>
void OnThreads(int threads, F&& f) {
  std::vector<std::thread> helpers;
  // The calling thread takes share 0, so 4 threads start 3 helpers. They hold f by reference,
  // which is sound because all are joined before the return.
  for (int j = 1; j < threads; ++j) helpers.emplace_back([&f, j] { f(j); });
  f(0);
  for (std::thread& t : helpers) t.join();
}

}  // namespace

double FloorAdditions(const FloorShape& s) {
  const double n = static_cast<double>(s.steps);
  // With 4 parts this is 5 additions a tuple and step: 3 to combine, 2 for the day and year sums.
  const double tuples = static_cast<double>(s.tuples) * n * (s.parts - 1 + 2);
  const double members = static_cast<double>(s.members) * n * 2;
  const double periods = static_cast<double>(s.steps / s.perDay + s.steps / s.perYear);
  return tuples + members + static_cast<double>(s.members) * periods * 2;
}

struct Floor::Data {
  std::vector<std::vector<double>> lanes;
  std::vector<const double*> lanesPool;
  std::vector<double> memberPool;
  std::vector<std::int32_t> memberRow;
  std::vector<double> periodPool;
};

Floor::Floor(const FloorShape& shape, int width)
    : shape_(shape), width_(width == 4 && !KernelWidthAvailable(4) ? 2 : width), data_(new Data) {
  const int L = 4 * width_;
  for (int p = 0; p < shape_.parts; ++p) {
    data_->lanes.push_back(Pool(static_cast<std::size_t>(kPoolSteps) * L, 11 + p));
    // These pointers stay valid while lanes grows, since moving an inner vector keeps its heap
    // buffer.
    data_->lanesPool.push_back(data_->lanes.back().data());
  }
  const std::size_t n = static_cast<std::size_t>(shape_.steps);
  data_->memberPool = Pool(16 * n, 5);
  data_->memberRow.resize(static_cast<std::size_t>(shape_.members));
  for (long m = 0; m < shape_.members; ++m) data_->memberRow[m] = static_cast<std::int32_t>(m % 16);
  const long periods = shape_.steps / shape_.perDay + shape_.steps / shape_.perYear;
  data_->periodPool = Pool(16 * static_cast<std::size_t>(periods) + 16, 9);
}

Floor::~Floor() { delete data_; }

std::uint64_t Floor::Run(int threads) {
  const FloorShape& s = shape_;
  const int width = width_;
  const int L = 4 * width;
  std::vector<double> sums(static_cast<std::size_t>(s.steps), 0.0);
  std::vector<double> squares(static_cast<std::size_t>(s.steps), 0.0);
  std::vector<double> digests(static_cast<std::size_t>(threads) * L, 0.0);
  // Rounded up: 10 tuples in lanes of 8 make 2 groups, the last computed at full width.
  const long groups = (s.tuples + L - 1) / L;
  const long block = 4 * width;
  const long blocks = (s.steps + block - 1) / block;

  void (*tuples)(const FloorWork&) = width == 1 ? FloorTuples<1> : FloorTuples<2>;
  void (*members)(const FloorWork&) = width == 1 ? FloorMembers<1> : FloorMembers<2>;
#if defined(__x86_64__) && defined(__GNUC__)
  if (width == 4) tuples = FloorTuplesAvx2, members = FloorMembersAvx2;
#endif
  // Daily and annual values of every member into their sums, from a pool
  // of 16 members' values per period.
  const long periods = s.steps / s.perDay + s.steps / s.perYear;
  std::vector<double> periodSums(static_cast<std::size_t>(periods) * 2, 0.0);

  OnThreads(threads, [&](int j) {
    FloorWork w{};
    w.steps = s.steps;
    w.perDay = s.perDay;
    w.perYear = s.perYear;
    w.parts = s.parts;
    w.lanesPool = data_->lanesPool.data();
    w.firstGroup = groups * j / threads;
    w.groups = groups * (j + 1) / threads - w.firstGroup;
    w.tupleDigest = digests.data() + static_cast<std::size_t>(j) * L;
    w.memberPool = data_->memberPool.data();
    w.memberRow = data_->memberRow.data();
    w.members = s.members;
    // Multiplying before dividing keeps the bounds on whole blocks with no gap or overlap. For 100
    // steps at width 2 there are 13 blocks of 8, so two threads take [0, 48) and [48, 100), the
    // end cut from 104.
    w.firstStep = std::min(s.steps, blocks * j / threads * block);
    w.lastStep = std::min(s.steps, blocks * (j + 1) / threads * block);
    w.s = sums.data();
    w.q = squares.data();
    tuples(w);
    members(w);
    const double* pool = data_->periodPool.data();
    for (long d = periods * j / threads; d < periods * (j + 1) / threads; ++d) {
      double sum = 0, sq = 0;
      for (long m = 0; m < s.members; ++m) {
        const double x = pool[static_cast<std::size_t>(d) * 16 + m % 16];
        sum += x;
        sq += x * x;
      }
      periodSums[2 * d] = sum;
      periodSums[2 * d + 1] = sq;
    }
  });
  std::uint64_t h = 14695981039346656037ull;
  h = Digest(h, sums.data(), sums.size());
  h = Digest(h, squares.data(), squares.size());
  return Digest(h, periodSums.data(), periodSums.size());
}

}  // namespace qsf::bench
