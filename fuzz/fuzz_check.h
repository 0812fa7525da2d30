// The fuzz targets' check of what must hold for every input.
#ifndef QSF_FUZZ_FUZZ_CHECK_H_
#define QSF_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Not assert(): it must hold in every build type.
#define QSF_FUZZ_CHECK(condition)                                                             \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

#endif  // QSF_FUZZ_FUZZ_CHECK_H_
