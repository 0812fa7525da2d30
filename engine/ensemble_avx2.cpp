// The worker loop four doubles wide, for CPUs with AVX2 (chosen at run
// time). Only the ensemble's own templates are built for AVX2: every other
// header comes first, so no inline function of the library or of the rest
// of the engine is made here with instructions an older CPU lacks. AVX2
// brings no fused multiply-add (a separate extension, never enabled).
#if defined(__x86_64__) && defined(__GNUC__)

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/ensemble_internal.h"
#include "engine/ensemble_stats.h"

#if defined(__clang__)
// clang has no GCC target pragma; its own form marks every function below.
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define QSF_SIMD_TARGET avx2
// Templates and always-inlined pieces only, from here on.
#include "engine/class_flux.h"
#include "engine/simd.h"
//
#include "engine/ensemble_rows.h"
#include "engine/ensemble_sums.h"

namespace qsf::ensemble {

template void Ensemble::Work<4>(int worker, bool caller);

}  // namespace qsf::ensemble
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
