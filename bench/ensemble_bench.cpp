// Times the bootstrap ensemble on inputs built in memory, against the
// literal keep-every-member algorithm, the exact floor (bench/exact_floor.h:
// a second implementation in the fastest shape, with the same result bits,
// checked on every run) and the arithmetic-only bound (bench/floor.h: the
// additions alone, from pools in cache), and prints tables: one thread per
// case, then each case on 1, 2, 4, 8 and all threads with verdicts on
// whether more threads were ever slower than fewer and on the speed-ups.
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
//   --rounds=N           children per measurement (default 3; the median is kept)
//   --threads-only       only the thread table
//   --growth             also the growth table (members 10^3-10^6, years 1-30)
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
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/exact_floor.h"
#include "bench/floor.h"
#include "engine/draw.h"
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
  bool literal;     // small enough for the literal algorithm's memory
  int classes = 4;  // taking-part classes: 4 (aggregate vegetation) or 6 (detailed)
};

const BenchCase kCases[] = {
    {'a', "1000 members, 1 year", 1000, 365, 5, true},
    {'b', "10000 members, 1 year", 10000, 365, 5, true},
    {'c', "100000 members, 1 year", 100000, 365, 5, false},
    {'d', "1000 members, 10 years", 1000, 3650, 5, true},
    {'e', "1000 members, 200 sets", 1000, 365, 200, true},
    {'f', "100000 members, 6 classes", 100000, 365, 5, false, 6},
};

// Only for the growth table: members and years beyond the cases above.
const BenchCase kGrowthCases[] = {
    {'m', "1000000 members, 1 year", 1000000, 365, 5, false},
    {'y', "1000 members, 30 years", 1000, 365 * 30, 5, false},
};

const BenchCase* FindCase(char id) {
  for (const BenchCase& c : kCases) {
    if (c.id == id) return &c;
  }
  for (const BenchCase& c : kGrowthCases) {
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
  using LC = qsf::LandCoverClass;
  std::vector<LC> classes = {LC::VEG, LC::PAVE, LC::BLD, LC::SOIL};
  if (c.classes == 6) {
    // Detailed vegetation: tree, grass and crop instead of VEG.
    in.settings.detailedVegetation = 1;
    in.settings.fraction = {0, 0.1, 0.1, 0.1, 0.2, 0.4, 0.1, 0};
    classes = {LC::TREE, LC::GRASS, LC::CROP, LC::PAVE, LC::BLD, LC::SOIL};
  }
  for (LC k : classes) {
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

// Distinct tuples the case's draws give, replaying the run's draws.
long DistinctTuples(const Inputs& in, int* parts) {
  std::vector<std::size_t> sizes;
  for (qsf::LandCoverClass c : qsf::kAllClasses) {
    if (qsf::TakesPart(in.settings, in.library, c)) sizes.push_back(in.library.list(c).size());
  }
  *parts = static_cast<int>(sizes.size());
  qsf::DrawGenerator draws(1);
  std::set<std::vector<std::size_t>> tuples;
  for (int m = 0; m < in.settings.bootstrapCount; ++m) {
    std::vector<std::size_t> t;
    for (std::size_t size : sizes) t.push_back(qsf::DrawIndex(draws, size));
    tuples.insert(std::move(t));
  }
  return static_cast<long>(tuples.size());
}

qsf::bench::FloorShape ShapeOf(const BenchCase& c, const Inputs& in) {
  qsf::bench::FloorShape shape;
  shape.members = c.members;
  shape.steps = static_cast<long>(in.forcing.flux.size());
  shape.tuples = DistinctTuples(in, &shape.parts);
  return shape;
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
  const qsf::bench::FloorShape shape = ShapeOf(*c, in);
  // Only a floor's child holds the floor's pools, so that they count in no
  // other measurement's peak memory.
  std::optional<qsf::bench::Floor> floor;
  if (method == "floor") floor.emplace(shape, 4);
  double best = 1e300;
  std::uint64_t hash = 0;
  double total = 0;
  for (int rep = 0; rep < 30 && (rep == 0 || total < 1.5); ++rep) {
    // The results are hashed after the clock stops: a hash of every step's
    // bits is no part of the work measured, and on one thread it would
    // flatten the speed-up of a long series.
    qsf::ResultSeries r;
    std::uint64_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    if (method == "literal") {
      qsf::DrawGenerator draws(1);
      qsf::testing::LiteralRunEnsemble(in.settings, in.library, in.forcing, r, &draws);
    } else if (method == "engine" || method == "engine-once") {
      qsf::DrawGenerator draws(1);
      qsf::EnsembleOptions options;
      options.threads = threads;
      options.draws = &draws;
      qsf::RunEnsemble(in.settings, in.library, in.forcing, r, options);
    } else if (method == "exact") {
      qsf::DrawGenerator draws(1);
      std::string why;
      if (!qsf::bench::ExactFloorRun(in.settings, in.library, in.forcing, draws, threads, r,
                                     &why)) {
        std::fprintf(stderr, "exact floor: %s\n", why.c_str());
        return 3;
      }
    } else if (method == "floor") {
      got = floor->Run(threads);
    } else {
      return 2;
    }
    const double t = Seconds(std::chrono::steady_clock::now() - start);
    if (method != "floor") got = Hash(r);
    // Every repetition must give the same bits; one that does not leaves a
    // hash no other way can match.
    hash = rep == 0 || got == hash ? got : 0;
    best = std::min(best, t);
    total += t;
    // One run only: its peak memory is that of one run, as a program's is
    // (repeated runs in one process let the heap grow a little each time).
    if (method == "literal" || method == "engine-once") break;
  }
  std::printf("%.6f %ld %016llx\n", best, PeakKilobytes(), static_cast<unsigned long long>(hash));
  return 0;
}

struct Measured {
  bool ok = false;
  double seconds = 0;
  double spread = 0;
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
// repetitions, so each figure is the median of several children, and the
// ways compared are measured in turn within each round (paired,
// interleaved), so that a burst falls on all of them alike.
int gRounds = 3;

struct Way {
  const char* method;
  int threads;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Every way once per round, in turn; per way the median child, and per
// pair (i, j) the median over rounds of time i / time j.
struct Paired {
  std::vector<Measured> ways;
  std::vector<std::vector<double>> times;  // way × round
  double ratio(std::size_t i, std::size_t j) const {
    std::vector<double> r;
    for (std::size_t k = 0; k < times[i].size() && k < times[j].size(); ++k) {
      r.push_back(times[i][k] / times[j][k]);
    }
    return r.empty() ? 0 : Median(r);
  }
};

Paired MeasurePaired(const std::string& self, char id, const std::vector<Way>& ways) {
  Paired out;
  std::vector<std::vector<Measured>> all(ways.size());
  out.times.resize(ways.size());
  for (int r = 0; r < gRounds; ++r) {
    for (std::size_t w = 0; w < ways.size(); ++w) {
      const bool once = std::string(ways[w].method) == "literal";
      if (once && r > 0) continue;
      const Measured m = MeasureOnce(self, id, ways[w].method, ways[w].threads);
      if (!m.ok) continue;
      all[w].push_back(m);
      out.times[w].push_back(m.seconds);
    }
  }
  for (std::vector<Measured>& list : all) {
    Measured median;
    if (!list.empty()) {
      std::vector<Measured> sorted = list;
      std::sort(sorted.begin(), sorted.end(),
                [](const Measured& x, const Measured& y) { return x.seconds < y.seconds; });
      median = sorted[sorted.size() / 2];
      for (const Measured& m : list) {
        median.peakMB = std::max(median.peakMB, m.peakMB);
        if (m.hash != median.hash) median.hash = "varies";
      }
      median.spread = (sorted.back().seconds - sorted.front().seconds) / median.seconds;
    }
    out.ways.push_back(median);
  }
  return out;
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

std::string Fixed(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  return buf;
}

std::string MB(const Measured& m) {
  if (!m.ok) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", m.peakMB);
  return buf;
}

std::string CpuName() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown CPU";
  char line[512];
  std::string name = "unknown CPU";
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon) name = colon + 2;
      if (!name.empty() && name.back() == '\n') name.pop_back();
      break;
    }
  }
  std::fclose(f);
  return name;
}

// The machine's load average over the last minute, as the figures beside
// it were taken.
std::string Load() {
  double one = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = 0;
    std::fclose(f);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", one);
  return buf;
}

// More threads must never be slower than fewer, beyond the noise of this
// machine: the paired median of time(t) / time(s) for s < t at most
// 1 + tolerance.
constexpr double kTolerance = 0.10;

// The speed-up a case must reach at 8 threads (or at all CPUs, on fewer),
// as a fraction of the threads; 0: none asked.
double GoalOf(char id) { return id == 'c' || id == 'f' ? 0.7 : id == 'd' ? 0.6 : 0; }

int Parent(const std::vector<char>& ids, bool threadsOnly, bool growth) {
  const std::string self = SelfPath();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int width = qsf::KernelWidthAvailable(4) ? 4 : 2;
  std::printf(
      "QSF ensemble benchmark: %s, %d CPUs; kernels %d doubles wide (%s).\n"
      "Times: median of %d children, the ways of a row taken in turn in each round, each child\n"
      "the best of up to 30 runs in 1.5 s (literal: 1 run). exact: the exact floor, a second\n"
      "implementation in the fastest shape (bench/exact_floor.h) whose result bits must equal\n"
      "the engine's; arith.: the arithmetic-only bound (the additions alone, inputs from pools\n"
      "in cache: no exact method can reach it). +-: spread of the engine's children.\n"
      "load: the machine's load average when the row was measured.\n\n",
      CpuName().c_str(), cores, width, width == 4 ? "AVX2" : "SSE2", gRounds);
  bool allSame = true;
  if (!threadsOnly) {
    std::printf("One thread:\n%-26s %9s %9s %9s %5s %8s %9s %7s %7s  %-14s %-13s %s\n", "case",
                "literal", "exact", "engine", "+-", "e/exact", "arith.", "e/arith", "lit/e",
                "peak MB l/x/e", "bits", "load");
    for (char id : ids) {
      const BenchCase* c = FindCase(id);
      const std::string load = Load();
      std::vector<Way> ways = {{"engine", 1}, {"exact", 1}, {"floor", 1}};
      if (c->literal) ways.push_back({"literal", 1});
      const Paired p = MeasurePaired(self, id, ways);
      const Measured& one = p.ways[0];
      const Measured& exact = p.ways[1];
      const Measured& arith = p.ways[2];
      const Measured literal = c->literal ? p.ways[3] : Measured{};
      bool same = one.ok && exact.ok && exact.hash == one.hash;
      std::string bits = same ? "exact=e" : "EXACT!=E";
      if (literal.ok) {
        same = same && literal.hash == one.hash;
        bits += literal.hash == one.hash ? ",lit=e" : ",LIT!=E";
      }
      allSame = allSame && same;
      char label[64], spread[16];
      std::snprintf(label, sizeof label, "(%c) %s", c->id, c->title);
      std::snprintf(spread, sizeof spread, "%.0f%%", one.spread * 100);
      const std::string peaks = MB(literal) + "/" + MB(exact) + "/" + MB(one);
      std::printf("%-26s %9s %9s %9s %5s %8s %9s %7s %7s  %-14s %-13s %s\n", label,
                  Time(literal).c_str(), Time(exact).c_str(), Time(one).c_str(), spread,
                  one.ok && exact.ok ? Fixed(p.ratio(0, 1)).c_str() : "-", Time(arith).c_str(),
                  one.ok && arith.ok ? Fixed(p.ratio(0, 2)).c_str() : "-",
                  Ratio(literal, one).c_str(), peaks.c_str(), bits.c_str(), load.c_str());
      std::fflush(stdout);
    }
  }
  std::vector<int> counts;
  for (int t : {1, 2, 4, 8}) {
    if (t < cores) counts.push_back(t);
  }
  counts.push_back(cores);
  const int goalThreads = std::min(8, cores);
  std::printf(
      "\nThreads (engine: time, paired speed-up over 1 thread, engine / exact floor at that "
      "count):\n");
  std::printf("%-26s", "case");
  for (int t : counts) std::printf(" %22dT", t);
  std::printf("  %9s  %s\n", "auto", "verdict");
  bool neverSlower = true, goals = true;
  for (char id : ids) {
    const BenchCase* c = FindCase(id);
    char label[64];
    std::snprintf(label, sizeof label, "(%c) %s", c->id, c->title);
    std::printf("%-26s", label);
    std::fflush(stdout);
    const std::string load = Load();
    std::vector<Way> ways;
    for (int t : counts) ways.push_back({"engine", t}), ways.push_back({"exact", t});
    ways.push_back({"engine", 0});
    const Paired p = MeasurePaired(self, id, ways);
    std::string verdict = "more threads never slower";
    double peak = 0, atGoal = 0;
    const std::string reference = p.ways[0].hash;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const Measured& m = p.ways[2 * i];
      const Measured& exact = p.ways[2 * i + 1];
      const double speedUp = i == 0 ? 1.0 : 1.0 / p.ratio(2 * i, 0);
      if (counts[i] == goalThreads) atGoal = speedUp;
      char cell[64];
      std::snprintf(cell, sizeof cell, "%s %.2fx %s", Time(m).c_str(), speedUp,
                    m.ok && exact.ok ? Fixed(p.ratio(2 * i, 2 * i + 1)).c_str() : "-");
      std::printf(" %23s", cell);
      for (std::size_t j = 0; j < i; ++j) {
        const double slower = p.ratio(2 * i, 2 * j);
        if (m.ok && p.ways[2 * j].ok && slower > 1 + kTolerance) {
          char buf[96];
          std::snprintf(buf, sizeof buf, "SLOWER: %dT %.2fx the time of %dT", counts[i], slower,
                        counts[j]);
          verdict = buf;
          neverSlower = false;
        }
      }
      allSame = allSame && m.ok && exact.ok && m.hash == reference && exact.hash == reference;
      peak = std::max(peak, m.peakMB);
    }
    const Measured& automatic = p.ways.back();
    allSame = allSame && automatic.ok && automatic.hash == reference;
    std::string goal;
    if (GoalOf(id) > 0) {
      const double want = GoalOf(id) * goalThreads;
      const bool met = atGoal >= want;
      goals = goals && met;
      char buf[96];
      std::snprintf(buf, sizeof buf, "; %.2fx at %dT (goal %.1fx: %s)", atGoal, goalThreads, want,
                    met ? "met" : "NOT MET");
      goal = buf;
    }
    std::printf("  %9s  %s%s; peak %.0f MB; load %s\n", Time(automatic).c_str(), verdict.c_str(),
                goal.c_str(), peak, load.c_str());
    std::fflush(stdout);
  }
  if (growth) {
    // Time per member-step should stay flat from 10^3 to 10^6 members and
    // from 1 to 30 years, and memory bounded (at most 35 MB at 10^6).
    std::printf(
        "\nGrowth (engine, default threads, and one thread; one run per child): time, ns per "
        "member-step, peak MB; load %s\n",
        Load().c_str());
    for (char id : {'a', 'b', 'c', 'm', 'd', 'y'}) {
      const BenchCase* c = FindCase(id);
      const Paired p = MeasurePaired(self, id, {{"engine-once", 0}, {"engine-once", 1}});
      const double memberSteps = static_cast<double>(c->members) * c->days * 48;
      char label[64];
      std::snprintf(label, sizeof label, "(%c) %s", c->id, c->title);
      std::printf("%-26s  auto %9s %6.2f ns %5s MB   1T %9s %6.2f ns %5s MB\n", label,
                  Time(p.ways[0]).c_str(), p.ways[0].seconds * 1e9 / memberSteps,
                  MB(p.ways[0]).c_str(), Time(p.ways[1]).c_str(),
                  p.ways[1].seconds * 1e9 / memberSteps, MB(p.ways[1]).c_str());
      allSame = allSame && p.ways[0].ok && p.ways[0].hash == p.ways[1].hash;
      std::fflush(stdout);
    }
  }
  std::printf(
      "\nVerdict: %s; speed-up goals %s; results %s across thread counts and the exact floor.\n",
      neverSlower ? "more threads were never slower than fewer (beyond 10%)"
                  : "MORE THREADS WERE SLOWER somewhere (see above)",
      goals ? "met" : "NOT all met", allSame ? "bit-identical" : "DIFFERENT");
  return allSame ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) {
    return Child(argv[2][0], argv[3], std::atoi(argv[4]));
  }
  std::vector<char> ids;
  bool threadsOnly = false, growth = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--growth") == 0) {
      growth = true;
      continue;
    }
    if (std::strncmp(argv[i], "--rounds=", 9) == 0 && std::atoi(argv[i] + 9) > 0) {
      gRounds = std::atoi(argv[i] + 9);
      continue;
    }
    if (std::strcmp(argv[i], "--threads-only") == 0) {
      threadsOnly = true;
      continue;
    }
    if (std::strlen(argv[i]) != 1 || FindCase(argv[i][0]) == nullptr) {
      std::fprintf(stderr,
                   "usage: qsf_bench [--rounds=N] [--threads-only] [--growth] [a|b|c|d|e|f ...]\n");
      return 2;
    }
    ids.push_back(argv[i][0]);
  }
  if (ids.empty()) {
    for (const BenchCase& c : kCases) ids.push_back(c.id);
  }
  return Parent(ids, threadsOnly, growth);
}
