// The input of the drivers' long run: `years` years of a half-hourly day
// that rises and falls, and twenty rows per class, so that every one of
// 100000 members draws its own coefficients and the run lasts.
#ifndef QSF_APPS_LONG_RUN_INPUT_H_
#define QSF_APPS_LONG_RUN_INPUT_H_

#include <cstdio>

namespace qsf::apps {

inline void WriteLongRunSeries(std::FILE* f, int years) {
  std::fprintf(f, "Date,Qstar\n--,W m-2\n");
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int year = 2001; year < 2001 + years; ++year) {
    for (int month = 0; month < 12; ++month) {
      const int days = kLengths[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
      for (int day = 1; day <= days; ++day) {
        for (int i = 0; i < 48; ++i) {
          std::fprintf(f, "%d/%02d/%02d %d:%s,%d.0\n", year, month + 1, day, i / 2,
                       i % 2 ? "30" : "00", i < 24 ? i * 10 : (48 - i) * 10);
        }
      }
    }
  }
}

inline void WriteLongRunParameters(std::FILE* f) {
  for (const char* tag : {"VEG", "PAVE", "BLD", "TREE", "GRASS", "CROP", "SOIL", "WATER"}) {
    for (int row = 0; row < 20; ++row) {
      std::fprintf(f, "%s %.2f %.2f %.1f\n", tag, 0.10 + row * 0.01, 0.05 + row * 0.01,
                   -10.0 - row);
    }
  }
}

}  // namespace qsf::apps

#endif  // QSF_APPS_LONG_RUN_INPUT_H_
