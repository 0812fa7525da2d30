// Times the bootstrap ensemble on inputs built in memory, against the
// literal keep-every-member algorithm and against a floor kernel, and prints
// a table.
//
// The floor kernel adds K arrays of n values, in member order, into a
// running sum and a running sum of squares: the least work any exact method
// must do, since every member's value at every step has to be added in
// member order. It walks the steps in blocks so that its sums stay in the
// first-level cache, adds four members per pass over them, and reads its
// arrays from a pool of 16, so it is bound by arithmetic, not by memory.
// Run on several threads (blocks dealt out, nothing shared), it shows how
// far this machine lets such work scale.
//
// Inputs: 48 steps a day, four taking-part classes, a four-step gap in the
// flux every ten days.
//
// Each measurement runs in a fresh child process (the program starts itself
// again), so every peak memory figure belongs to that measurement alone. A
// child prints its time, its peak resident memory and a hash of the result
// bits; the engine must give the literal algorithm's hash.
//
//   qsf_bench            all cases
//   qsf_bench a c        some of them
//   --rounds=N           children per quick measurement (default 3)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/ensemble.h"
#include "engine/testing/literal_ensemble.h"

namespace {

using qsf::MISSING_VALUE;

struct BenchCase {
  char id;
  const char* title;
  long members;
  long days;
  int setsPerClass;
  bool literal;  // small enough for the literal algorithm's memory
};

const BenchCase kCases[] = {
    {'a', "1000 members, 1 year", 1000, 365, 5, true},
    {'b', "10000 members, 1 year", 10000, 365, 5, true},
    {'c', "100000 members, 1 year", 100000, 365, 5, false},
    {'d', "1000 members, 10 years", 1000, 3650, 5, true},
    {'e', "1000 members, 200 sets", 1000, 365, 200, true},
};

const BenchCase* FindCase(char id) {
  for (const BenchCase& c : kCases) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

struct Inputs {
  qsf::RunSettings settings;
  qsf::ParameterLibrary library;
  qsf::ForcingSeries forcing;
};

double Uniform(std::uint64_t& state, double lo, double hi) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return lo + (hi - lo) * static_cast<double>(state >> 11) * 0x1.0p-53;
}

// 48 steps a day, the default fractions (VEG, PAVE, BLD and SOIL take part),
// a diurnal flux with noise and a short gap every ten days.
Inputs Build(const BenchCase& c) {
  Inputs in;
  std::uint64_t state = 2024;
  in.settings.bootstrapCount = static_cast<int>(c.members);
  in.settings.runPerDayChoice = 1;
  const long n = c.days * 48;
  in.forcing.flux.resize(static_cast<std::size_t>(n));
  for (long t = 0; t < n; ++t) {
    const double phase = static_cast<double>(t % 48) / 48;
    in.forcing.flux[t] = 450 * std::max(0.0, std::sin(6.283185307179586 * (phase - 0.25))) - 60 +
                         Uniform(state, -30, 30);
  }
  for (long t = 480 + 17; t + 4 < n; t += 480) {
    for (long k = 0; k < 4; ++k) in.forcing.flux[t + k] = MISSING_VALUE;
  }
  for (qsf::LandCoverClass k : {qsf::LandCoverClass::VEG, qsf::LandCoverClass::PAVE,
                                qsf::LandCoverClass::BLD, qsf::LandCoverClass::SOIL}) {
    for (int i = 0; i < c.setsPerClass; ++i) {
      in.library.list(k).push_back(
          {Uniform(state, 0.1, 0.6), Uniform(state, -0.3, 0.3), Uniform(state, -40, 20)});
    }
  }
  return in;
}

std::uint64_t Hash(std::uint64_t h, const std::vector<double>& v) {
  for (double x : v) {
    std::uint64_t bits = std::isnan(x) ? 0x7FF8000000000000ull : std::bit_cast<std::uint64_t>(x);
    for (int i = 0; i < 8; ++i) {
      h = (h ^ (bits & 0xFF)) * 1099511628211ull;
      bits >>= 8;
    }
  }
  return h;
}

std::uint64_t Hash(const qsf::ResultSeries& r) {
  std::uint64_t h = 14695981039346656037ull;
  for (const std::vector<double>* v :
       {&r.stepMean, &r.stepStdev, &r.dailyMean, &r.dailyStdev, &r.annualMean, &r.annualStdev}) {
    h = Hash(h, *v);
  }
  return h;
}

// As wide as the target's vector unit, as in the engine.
#if defined(__AVX__)
constexpr int kLanes = 4;
#else
constexpr int kLanes = 2;
#endif
typedef double VD __attribute__((vector_size(8 * kLanes)));

VD Load(const double* p) {
  VD v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store(double* p, VD v) { std::memcpy(p, &v, sizeof v); }

void FloorBlocks(const std::vector<std::vector<double>>& pool, long K, long n, int first, int every,
                 std::vector<double>& s, std::vector<double>& q);

// K arrays (pool[k % pool.size()]) of n values into s and q, in member
// order within each block of steps, four members per pass over the sums.
// With several threads, each takes every threads-th block: the blocks share
// nothing, so this shows how far the machine itself lets such work scale.
void FloorKernel(const std::vector<std::vector<double>>& pool, long K, long n, int threads,
                 std::vector<double>& s, std::vector<double>& q) {
  s.assign(static_cast<std::size_t>(n), 0.0);
  q.assign(static_cast<std::size_t>(n), 0.0);
  if (threads > 1) {
    std::vector<std::thread> workers;
    for (int j = 0; j < threads; ++j) {
      workers.emplace_back([&, j] { FloorBlocks(pool, K, n, j, threads, s, q); });
    }
    for (std::thread& w : workers) w.join();
  } else {
    FloorBlocks(pool, K, n, 0, 1, s, q);
  }
}

void FloorBlocks(const std::vector<std::vector<double>>& pool, long K, long n, int first, int every,
                 std::vector<double>& s, std::vector<double>& q) {
  constexpr long kBlock = 256;
  const std::size_t P = pool.size();
  // The sums of a block in a buffer of this thread's own, so that no two
  // threads ever write to one cache line while they work.
  alignas(64) double ss[kBlock];
  alignas(64) double qq[kBlock];
  for (long t0 = first * kBlock; t0 < n; t0 += every * kBlock) {
    const long len = std::min(kBlock, n - t0);
    std::fill(ss, ss + len, 0.0);
    std::fill(qq, qq + len, 0.0);
    long k = 0;
    for (; k + 4 <= K; k += 4) {
      const double* a = pool[static_cast<std::size_t>(k) % P].data() + t0;
      const double* b = pool[static_cast<std::size_t>(k + 1) % P].data() + t0;
      const double* c = pool[static_cast<std::size_t>(k + 2) % P].data() + t0;
      const double* d = pool[static_cast<std::size_t>(k + 3) % P].data() + t0;
      long i = 0;
      for (; i + kLanes <= len; i += kLanes) {
        const VD xa = Load(a + i), xb = Load(b + i), xc = Load(c + i), xd = Load(d + i);
        Store(ss + i, (((Load(ss + i) + xa) + xb) + xc) + xd);
        Store(qq + i, (((Load(qq + i) + xa * xa) + xb * xb) + xc * xc) + xd * xd);
      }
      for (; i < len; ++i) {
        ss[i] = (((ss[i] + a[i]) + b[i]) + c[i]) + d[i];
        qq[i] = (((qq[i] + a[i] * a[i]) + b[i] * b[i]) + c[i] * c[i]) + d[i] * d[i];
      }
    }
    for (; k < K; ++k) {
      const double* x = pool[static_cast<std::size_t>(k) % P].data() + t0;
      for (long i = 0; i < len; ++i) {
        ss[i] += x[i];
        qq[i] += x[i] * x[i];
      }
    }
    std::copy(ss, ss + len, s.data() + t0);
    std::copy(qq, qq + len, q.data() + t0);
  }
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One measurement: prints "seconds peak-kB hash". Quick ones are repeated
// (other work on the machine makes single times noisy) and the best kept; every repetition starts
// the generator afresh so that all of them compute the same ensemble.
int Child(char id, const std::string& method, int threads) {
  const BenchCase* c = FindCase(id);
  if (c == nullptr) return 2;
  const Inputs in = Build(*c);
  double best = 1e300;
  std::uint64_t hash = 0;
  double total = 0;
  std::vector<std::vector<double>> pool;
  if (method == "floor") {
    for (int i = 0; i < 16; ++i) {
      std::vector<double> x(in.forcing.flux.size());
      std::uint64_t state = 77 + i;
      for (double& v : x) v = Uniform(state, -100, 400);
      pool.push_back(std::move(x));
    }
  }
  for (int rep = 0; rep < 30 && (rep == 0 || total < 1.5); ++rep) {
    const auto start = std::chrono::steady_clock::now();
    if (method == "literal") {
      qsf::testing::SetDrawState(1);
      qsf::ResultSeries r;
      qsf::testing::LiteralRunEnsemble(in.settings, in.library, in.forcing, r);
      hash = Hash(r);
    } else if (method == "engine") {
      qsf::testing::SetDrawState(1);
      qsf::ResultSeries r;
      qsf::EnsembleOptions options;
      options.threads = threads;
      qsf::RunEnsemble(in.settings, in.library, in.forcing, r, options);
      hash = Hash(r);
    } else if (method == "floor") {
      std::vector<double> s, q;
      FloorKernel(pool, c->members, static_cast<long>(in.forcing.flux.size()), threads, s, q);
      hash = Hash(Hash(14695981039346656037ull, s), q);
    } else {
      return 2;
    }
    const double t = Seconds(std::chrono::steady_clock::now() - start);
    best = std::min(best, t);
    total += t;
    if (method == "literal") break;
  }
  std::printf("%.6f %ld %016llx\n", best, PeakKilobytes(), static_cast<unsigned long long>(hash));
  return 0;
}

struct Measured {
  bool ok = false;
  double seconds = 0;
  double peakMB = 0;
  std::string hash;
};

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "qsf_bench";
  buf[n] = 0;
  return buf;
}

Measured MeasureOnce(const std::string& self, char id, const char* method, int threads) {
  Measured m;
  const std::string command =
      "'" + self + "' --child " + id + " " + method + " " + std::to_string(threads);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return m;
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = pclose(pipe);
  double seconds = 0;
  long kb = 0;
  char hash[64] = {};
  if (got && status == 0 && std::sscanf(line, "%lf %ld %63s", &seconds, &kb, hash) == 3) {
    m.ok = true;
    m.seconds = seconds;
    m.peakMB = kb / 1024.0;
    m.hash = hash;
  }
  return m;
}

// Other work on the machine comes in bursts longer than one child's
// repetitions, so quick measurements are taken in several children a little
// apart, and the best kept.
int gRounds = 3;

Measured Measure(const std::string& self, char id, const char* method, int threads) {
  const int rounds = std::string(method) == "literal" ? 1 : gRounds;
  Measured best;
  for (int i = 0; i < rounds; ++i) {
    const Measured m = MeasureOnce(self, id, method, threads);
    if (!m.ok) return m;
    if (!best.ok || m.seconds < best.seconds) {
      const double peak = std::max(best.peakMB, m.peakMB);
      best = m;
      best.peakMB = peak;
    }
    if (m.hash != best.hash) best.hash = "varies";
    if (i + 1 < rounds) usleep(200 * 1000);
  }
  return best;
}

std::string Time(const Measured& m) {
  if (!m.ok) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, m.seconds < 1 ? "%.1f ms" : "%.2f s",
                m.seconds < 1 ? m.seconds * 1e3 : m.seconds);
  return buf;
}

std::string Ratio(const Measured& a, const Measured& b) {
  if (!a.ok || !b.ok || b.seconds <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", a.seconds / b.seconds);
  return buf;
}

std::string MB(const Measured& m) {
  if (!m.ok) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", m.peakMB);
  return buf;
}

int Parent(const std::vector<char>& ids) {
  const std::string self = SelfPath();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf(
      "QSF ensemble benchmark, %d cores. Times: best of %d children of up to 30 runs "
      "each (literal: 1 run).\n"
      "engine N: %d threads; auto: the thread count RunEnsemble picks itself.\n"
      "Peak: resident memory of the measuring process, inputs included.\n\n",
      cores, gRounds, cores);
  std::printf("%-26s %9s %9s %9s %9s %9s %8s %7s %6s %6s  %-22s %s\n", "case", "literal", "floor",
              "engine 1", "engine N", "auto", "e1/floor", "lit/e1", "e1/eN", "e1/au",
              "peak MB lit/fl/e1/eN", "bits");
  bool allSame = true;
  for (char id : ids) {
    const BenchCase* c = FindCase(id);
    if (c == nullptr) {
      std::fprintf(stderr, "qsf_bench: no case '%c'\n", id);
      return 2;
    }
    const Measured literal = c->literal ? Measure(self, id, "literal", 1) : Measured{};
    const Measured floor = Measure(self, id, "floor", 1);
    const Measured one = Measure(self, id, "engine", 1);
    const Measured all = Measure(self, id, "engine", cores);
    const Measured automatic = Measure(self, id, "engine", 0);
    std::string bits = "no literal";
    if (literal.ok) {
      const bool same = one.ok && all.ok && automatic.ok && one.hash == literal.hash &&
                        all.hash == literal.hash && automatic.hash == literal.hash;
      bits = same ? "identical" : "DIFFERENT";
      allSame = allSame && same;
    } else {
      const bool same =
          one.ok && all.ok && automatic.ok && one.hash == all.hash && one.hash == automatic.hash;
      bits = same ? "1T = NT" : "DIFFERENT";
      allSame = allSame && same;
    }
    char label[64];
    std::snprintf(label, sizeof label, "(%c) %s", c->id, c->title);
    const std::string peaks = MB(literal) + "/" + MB(floor) + "/" + MB(one) + "/" + MB(all);
    std::printf("%-26s %9s %9s %9s %9s %9s %8s %7s %6s %6s  %-22s %s\n", label,
                Time(literal).c_str(), Time(floor).c_str(), Time(one).c_str(), Time(all).c_str(),
                Time(automatic).c_str(), Ratio(one, floor).c_str(), Ratio(literal, one).c_str(),
                Ratio(one, all).c_str(), Ratio(one, automatic).c_str(), peaks.c_str(),
                bits.c_str());
    std::fflush(stdout);
    if (id == 'c') {
      // The floor's blocks share nothing, so its speed-up is what the
      // machine allows any method.
      std::vector<int> counts;
      for (int t : {2, 4, 8}) {
        if (t < cores) counts.push_back(t);
      }
      counts.push_back(cores);
      for (const char* method : {"engine", "floor"}) {
        const Measured& base = std::string(method) == "engine" ? one : floor;
        std::printf("    (c) speed-up, %-6s  ", method);
        for (int t : counts) {
          const Measured m = Measure(self, id, method, t);
          std::printf("  %2dT %8s = %4sx", t, Time(m).c_str(), Ratio(base, m).c_str());
          if (std::string(method) == "engine") allSame = allSame && m.ok && m.hash == one.hash;
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
  }
  return allSame ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return Child(argv[2][0], argv[3], std::atoi(argv[4]));
  }
  std::vector<char> ids;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0 && std::atoi(argv[i] + 9) > 0) {
      gRounds = std::atoi(argv[i] + 9);
      continue;
    }
    if (std::strlen(argv[i]) != 1 || FindCase(argv[i][0]) == nullptr) {
      std::fprintf(stderr, "usage: qsf_bench [--rounds=N] [a|b|c|d|e ...]\n");
      return 2;
    }
    ids.push_back(argv[i][0]);
  }
  if (ids.empty()) {
    for (const BenchCase& c : kCases) ids.push_back(c.id);
  }
  return Parent(ids);
}
