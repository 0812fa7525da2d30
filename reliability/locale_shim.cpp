// Preloaded (LD_PRELOAD) into a program by the locale test: switches the
// process to the locale its environment names before main runs, for C and
// C++ alike, as a GUI toolkit does at start-up. With QSF_LOCALE_PROBE set it
// writes printf's "%.2f" of 2.25 to that file, so the test can see the
// locale took hold ("2,25" for a comma locale).
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <stdexcept>

namespace {

struct SwitchToEnvironmentLocale {
  SwitchToEnvironmentLocale() {
    if (std::setlocale(LC_ALL, "") == nullptr) return;
    try {
      std::locale::global(std::locale(""));
    } catch (const std::runtime_error&) {
      return;
    }
    if (const char* probe = std::getenv("QSF_LOCALE_PROBE")) {
      if (std::FILE* f = std::fopen(probe, "w")) {
        std::fprintf(f, "%.2f", 2.25);
        std::fclose(f);
      }
    }
  }
} switchToEnvironmentLocale;

}  // namespace
