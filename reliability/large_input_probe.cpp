// Reads one forcing file as a run does and prints what it cost: rows, time,
// and the peak resident memory before and after. For scripts/large-inputs.
//
//   large_input_probe FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/qsf.h"
#include "files/forcing_file.h"
#include "platform/console.h"

namespace {

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: large_input_probe FILE\n");
    return 2;
  }
  qsf::platform::ConsoleServices console;
  qsf::platform::ScopedServices installed(&console);
  const long before = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  qsf::ForcingSeries series;
  if (!qsf::ReadForcingFile(argv[1], series)) return 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = PeakKilobytes();
  const double rows = static_cast<double>(series.timeLabels.size());
  std::printf(
      "rows %zu, values %zu, read in %.3f s, peak RSS %ld kB (%ld kB before), "
      "%.0f bytes per row at the peak\n",
      series.timeLabels.size(), series.flux.size(), seconds, after, before,
      rows > 0 ? (after - before) * 1024.0 / rows : 0.0);
  return 0;
}
