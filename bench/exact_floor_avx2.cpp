// The exact floor four doubles wide, for CPUs with AVX2; as the engine's
// AVX2 unit, every other header comes before the target pragma.
#if defined(__x86_64__) && defined(__GNUC__)

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/qsf.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#define QSF_SIMD_TARGET avx2
#include "bench/exact_floor_kernels.h"

namespace qsf::bench::exact {

Kernels KernelsAvx2() { return KernelsAt<4>(); }

}  // namespace qsf::bench::exact
#pragma GCC pop_options

#endif
