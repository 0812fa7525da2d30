// The ensemble's inner loops, written once for W doubles per operation:
// W = 1 is the portable scalar twin, W = 2 the SSE2 width and W = 4 the AVX2
// width (GCC vector extensions). Each lane is an ordinary rounded double
// operation in the same order, so every width gives the same bits; the
// tests run the bit-for-bit tables at each width the CPU has.
//
// Code for W = 4 is instantiated only in the unit built for AVX2
// (ensemble_avx2.cpp); the others never name it.
#ifndef QSF_ENGINE_SIMD_H_
#define QSF_ENGINE_SIMD_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/qsf.h"

// Each instruction set's unit names its own inline namespace, so that no
// copy built for AVX2 can stand in for one another unit links to.
#ifndef QSF_SIMD_TARGET
#define QSF_SIMD_TARGET generic
#endif

namespace qsf::simd {
inline namespace QSF_SIMD_TARGET {

template <int W>
struct Lanes {
  typedef double D __attribute__((vector_size(8 * W)));
  typedef std::int64_t I __attribute__((vector_size(8 * W)));
};
template <>
struct Lanes<1> {
  using D = double;
  using I = std::int64_t;
};

template <int W>
using VD = typename Lanes<W>::D;
template <int W>
using VI = typename Lanes<W>::I;

template <int W>
inline VD<W> Load(const double* p) {
  VD<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <int W>
inline void Store(double* p, VD<W> v) {
  std::memcpy(p, &v, sizeof v);
}
template <int W>
inline VI<W> LoadI(const std::int64_t* p) {
  VI<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <int W>
inline void StoreI(std::int64_t* p, VI<W> v) {
  std::memcpy(p, &v, sizeof v);
}
template <int W>
inline VD<W> Splat(double x) {
  if constexpr (W == 1) {
    return x;
  } else {
    VD<W> v;
    for (int i = 0; i < W; ++i) v[i] = x;
    return v;
  }
}
// All ones where a equals b, else 0.
template <int W>
inline VI<W> Equal(VD<W> a, VD<W> b) {
  if constexpr (W == 1) {
    return a == b ? -1 : 0;
  } else {
    return (VI<W>)(a == b);
  }
}
// x where the mask is all ones, +0 where it is 0.
template <int W>
inline VD<W> Keep(VD<W> x, VI<W> mask) {
  if constexpr (W == 1) {
    return std::bit_cast<double>(std::bit_cast<std::int64_t>(x) & mask);
  } else {
    return (VD<W>)((VI<W>)x & mask);
  }
}
template <int W>
inline bool Any(VI<W> mask) {
  if constexpr (W == 1) {
    return mask != 0;
  } else {
    bool any = false;
    for (int i = 0; i < W; ++i) any = any || mask[i] != 0;
    return any;
  }
}

// Accumulators start at +0 and so are never -0; adding +0 for a skipped
// value therefore leaves them unchanged bit for bit, which lets the masked
// loops add a zeroed lane instead of branching.

// s[i] += x[i], q[i] += x[i]·x[i] for a run free of missing values.
template <int W>
inline void AddClean(const double* x, double* s, double* q, long n) {
  long i = 0;
  for (; i + 2 * W <= n; i += 2 * W) {
    const VD<W> a = Load<W>(x + i);
    const VD<W> b = Load<W>(x + i + W);
    Store<W>(s + i, Load<W>(s + i) + a);
    Store<W>(s + i + W, Load<W>(s + i + W) + b);
    Store<W>(q + i, Load<W>(q + i) + a * a);
    Store<W>(q + i + W, Load<W>(q + i + W) + b * b);
  }
  for (; i < n; ++i) {
    s[i] += x[i];
    q[i] += x[i] * x[i];
  }
}

// The same for four members in member order, a then b, c and d: each sum
// still takes its four values one after another, but is loaded and stored
// once.
template <int W>
inline void AddClean4(const double* a, const double* b, const double* c, const double* d, double* s,
                      double* q, long n) {
  long i = 0;
  for (; i + W <= n; i += W) {
    const VD<W> xa = Load<W>(a + i), xb = Load<W>(b + i), xc = Load<W>(c + i), xd = Load<W>(d + i);
    Store<W>(s + i, (((Load<W>(s + i) + xa) + xb) + xc) + xd);
    Store<W>(q + i, (((Load<W>(q + i) + xa * xa) + xb * xb) + xc * xc) + xd * xd);
  }
  for (; i < n; ++i) {
    s[i] = (((s[i] + a[i]) + b[i]) + c[i]) + d[i];
    q[i] = (((q[i] + a[i] * a[i]) + b[i] * b[i]) + c[i] * c[i]) + d[i] * d[i];
  }
}

// s, q as AddClean, skipping missing values, and k[i] counts the others.
template <int W>
inline void AddMasked(const double* x, double* s, double* q, std::int64_t* k, long n) {
  const VD<W> m = Splat<W>(MISSING_VALUE);
  long i = 0;
  for (; i + W <= n; i += W) {
    const VD<W> a = Load<W>(x + i);
    const VI<W> present = ~Equal<W>(a, m);
    const VD<W> kept = Keep<W>(a, present);
    Store<W>(s + i, Load<W>(s + i) + kept);
    Store<W>(q + i, Load<W>(q + i) + kept * kept);
    StoreI<W>(k + i, LoadI<W>(k + i) - present);
  }
  for (; i < n; ++i) {
    if (x[i] != MISSING_VALUE) {
      s[i] += x[i];
      q[i] += x[i] * x[i];
      k[i] += 1;
    }
  }
}

// out = a + b: the partial sums of a tuple's classes.
template <int W>
inline void AddRows(const double* a, const double* b, double* out, long n) {
  long i = 0;
  for (; i + W <= n; i += W) Store<W>(out + i, Load<W>(a + i) + Load<W>(b + i));
  for (; i < n; ++i) out[i] = a[i] + b[i];
}

// B vectors of W steps of every member's row, in member order, into the sums
// s and q, which stay in registers through all members: member m's values
// start at rows + tuple[m]·stride.
template <int W, std::size_t... J>
__attribute__((always_inline)) inline void AddMembersBlock(const double* rows, std::size_t stride,
                                                           const std::int32_t* tuple, long members,
                                                           double* s, double* q,
                                                           std::index_sequence<J...>) {
  VD<W> sv[sizeof...(J)] = {Load<W>(s + J * W)...};
  VD<W> qv[sizeof...(J)] = {Load<W>(q + J * W)...};
  for (long m = 0; m < members; ++m) {
    const double* x = rows + static_cast<std::size_t>(tuple[m]) * stride;
    const VD<W> xv[sizeof...(J)] = {Load<W>(x + J * W)...};
    ((sv[J] += xv[J]), ...);
    ((qv[J] += xv[J] * xv[J]), ...);
  }
  (Store<W>(s + J * W, sv[J]), ...);
  (Store<W>(q + J * W, qv[J]), ...);
}

// Steps [0, n) of every member's row, none of them missing, into s and q:
// the same sums in the same order as AddClean member after member, with
// the loads and stores of the sums paid once per block instead of once
// per member.
template <int W>
inline void AddMembers(const double* rows, std::size_t stride, const std::int32_t* tuple,
                       long members, long n, double* s, double* q) {
  constexpr long kSteps = 4 * W;
  long i = 0;
  for (; i + kSteps <= n; i += kSteps) {
    AddMembersBlock<W>(rows + i, stride, tuple, members, s + i, q + i,
                       std::make_index_sequence<4>());
  }
  // A tail of two or three vectors in one pass over the members, not one
  // pass each: every pass is a chain of dependent adds as long as the
  // members (40-step chunks over 100000 members at 8 threads: 22 -> 20 ms).
  if (n - i >= 3 * W) {
    AddMembersBlock<W>(rows + i, stride, tuple, members, s + i, q + i,
                       std::make_index_sequence<3>());
    i += 3 * W;
  } else if (n - i >= 2 * W) {
    AddMembersBlock<W>(rows + i, stride, tuple, members, s + i, q + i,
                       std::make_index_sequence<2>());
    i += 2 * W;
  }
  for (; i + W <= n; i += W) {
    AddMembersBlock<W>(rows + i, stride, tuple, members, s + i, q + i,
                       std::make_index_sequence<1>());
  }
  for (; i < n; ++i) {
    AddMembersBlock<1>(rows + i, stride, tuple, members, s + i, q + i,
                       std::make_index_sequence<1>());
  }
}

// As AddMembersBlock, with each member's values made as they are read:
// its prefix's values plus its `extra` other class rows, added in class
// order (the same additions as its tuple's combined values). Prefixes are
// `prefixStride` apart, rows `stride`; member m's prefix is prefix[m], its
// rows rest[m·extra ...]. E > 0 fixes extra at E.
template <int W, int E, std::size_t... J>
__attribute__((always_inline)) inline void AddComposedBlock(
    const double* prefixes, std::size_t prefixStride, const double* rows, std::size_t stride,
    const std::int32_t* prefix, const std::int32_t* rest, int extra, long members, double* s,
    double* q, std::index_sequence<J...>) {
  VD<W> sv[sizeof...(J)] = {Load<W>(s + J * W)...};
  VD<W> qv[sizeof...(J)] = {Load<W>(q + J * W)...};
  const int count = E > 0 ? E : extra;
  for (long m = 0; m < members; ++m) {
    const double* x = prefixes + static_cast<std::size_t>(prefix[m]) * prefixStride;
    VD<W> v[sizeof...(J)] = {Load<W>(x + J * W)...};
    const std::int32_t* r = rest + static_cast<std::size_t>(m) * count;
    for (int e = 0; e < count; ++e) {
      const double* y = rows + static_cast<std::size_t>(r[e]) * stride;
      ((v[J] += Load<W>(y + J * W)), ...);
    }
    ((sv[J] += v[J]), ...);
    ((qv[J] += v[J] * v[J]), ...);
  }
  (Store<W>(s + J * W, sv[J]), ...);
  (Store<W>(q + J * W, qv[J]), ...);
}

template <int W, int E>
inline void AddComposedSteps(const double* prefixes, std::size_t prefixStride, const double* rows,
                             std::size_t stride, const std::int32_t* prefix,
                             const std::int32_t* rest, int extra, long members, long n, double* s,
                             double* q) {
  constexpr long kSteps = 4 * W;
  long i = 0;
  for (; i + kSteps <= n; i += kSteps) {
    AddComposedBlock<W, E>(prefixes + i, prefixStride, rows + i, stride, prefix, rest, extra,
                           members, s + i, q + i, std::make_index_sequence<4>());
  }
  // As in AddMembers: a tail of vectors in one pass over the members.
  if (n - i >= 3 * W) {
    AddComposedBlock<W, E>(prefixes + i, prefixStride, rows + i, stride, prefix, rest, extra,
                           members, s + i, q + i, std::make_index_sequence<3>());
    i += 3 * W;
  } else if (n - i >= 2 * W) {
    AddComposedBlock<W, E>(prefixes + i, prefixStride, rows + i, stride, prefix, rest, extra,
                           members, s + i, q + i, std::make_index_sequence<2>());
    i += 2 * W;
  }
  for (; i + W <= n; i += W) {
    AddComposedBlock<W, E>(prefixes + i, prefixStride, rows + i, stride, prefix, rest, extra,
                           members, s + i, q + i, std::make_index_sequence<1>());
  }
  for (; i < n; ++i) {
    AddComposedBlock<1, E>(prefixes + i, prefixStride, rows + i, stride, prefix, rest, extra,
                           members, s + i, q + i, std::make_index_sequence<1>());
  }
}

// Steps [0, n) of every member, none missing, into s and q (see
// AddComposedBlock), in member order.
template <int W>
inline void AddComposed(const double* prefixes, std::size_t prefixStride, const double* rows,
                        std::size_t stride, const std::int32_t* prefix, const std::int32_t* rest,
                        int extra, long members, long n, double* s, double* q) {
  if (extra == 1) {
    AddComposedSteps<W, 1>(prefixes, prefixStride, rows, stride, prefix, rest, 1, members, n, s, q);
  } else if (extra == 2) {
    AddComposedSteps<W, 2>(prefixes, prefixStride, rows, stride, prefix, rest, 2, members, n, s, q);
  } else {
    AddComposedSteps<W, 0>(prefixes, prefixStride, rows, stride, prefix, rest, extra, members, n, s,
                           q);
  }
}

}  // namespace QSF_SIMD_TARGET
}  // namespace qsf::simd

#endif  // QSF_ENGINE_SIMD_H_
