// The floor four doubles wide, for CPUs with AVX2; as the engine's AVX2
// unit, every other header comes before the target pragma.
#if defined(__x86_64__) && defined(__GNUC__)

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/qsf.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#define QSF_SIMD_TARGET avx2
#include "bench/floor_kernels.h"

namespace qsf::bench {

void FloorTuplesAvx2(const FloorWork& w) { FloorTuples<4>(w); }
void FloorMembersAvx2(const FloorWork& w) { FloorMembers<4>(w); }

}  // namespace qsf::bench
#pragma GCC pop_options

#endif
