// Model 1's step on several cells side by side, for the generation loop's
// sweep (cell_sweep.cpp): a group of W cells goes through the scalar
// operations of cell::stepCarryingFractions lane by lane (GCC and Clang
// vector extensions: every operation is the scalar one in the same
// precision and rounding, so the values are those of the per-cell step).
//
// Everything here has internal linkage: the header is compiled once for the
// baseline instruction set (four lanes) and, where the compiler can, once
// more for wider registers (eight lanes, cell_lanes_avx2.cpp); no copy of
// one may stand in for the other.
#ifndef KESTRAVA2_WORLD_CELL_LANES_H
#define KESTRAVA2_WORLD_CELL_LANES_H

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The arrays of the sweep as plain pointers, held by the generation's loop
// (stores into the arrays cannot move them), in list order.
struct CellSweepArrays {
  int* n;
  float* growthFraction;
  float* carried[4];  // by dealing direction
  int* colonised;
  const int* k;
  const float* rOverK;
  const float* share[4];
  const int* flags;  // bit d: direction d can receive; 16: some direction can
  int* dealt[4];
  const int* sender[4];
  const int* groupOffset;
};

// The step of the cells first .. end - 1 (whole groups: the arrays reach
// beyond the list with empty cells), with 1 + r and the migration rate m.
// settle[c - first] is set to 1 for a cell that deals more than it holds,
// or, with shortSeries, a count beyond 16 bits, and to 0 otherwise; the
// result tells whether any is set.
using CellLanesStep = bool (*)(const CellSweepArrays& a, int first, int end, float onePlusR, float m,
                               bool shortSeries, std::uint8_t* settle);

// The eight-lane step where the processor and the compiler have it, else
// null.
CellLanesStep wideCellLanesStep();

namespace {
namespace celllanes {

constexpr int kAnyUsable = 16;

// The vectors of W lanes: floats, ints, half the lanes in float and in
// double (spelled out for each width: GCC takes no vector size that
// depends on a template parameter).
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  using F = float __attribute__((vector_size(16)));
  using I = int __attribute__((vector_size(16)));
  using Half = float __attribute__((vector_size(8)));
  using D = double __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  using F = float __attribute__((vector_size(32)));
  using I = int __attribute__((vector_size(32)));
  using Half = float __attribute__((vector_size(16)));
  using D = double __attribute__((vector_size(32)));
};

template <class T, class E>
[[gnu::always_inline]] inline T lanesAt(const E* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T, class E>
[[gnu::always_inline]] inline void putLanes(E* p, const T& v) {
  std::memcpy(p, &v, sizeof v);
}
template <class V, class E>
[[gnu::always_inline]] inline V splat(E x) {
  return x - V{};
}

// Bit k set for every lane k whose mask (all bits or none) is set.
template <int W>
[[gnu::always_inline]] inline int laneBits(const typename Lanes<W>::I& m) {
#if defined(__AVX__)
  if constexpr (W == 8) return _mm256_movemask_ps(reinterpret_cast<__m256>(m));
#endif
#if defined(__SSE2__)
  if constexpr (W == 4) return _mm_movemask_ps(reinterpret_cast<__m128>(m));
#endif
  int bits = 0;
  for (int k = 0; k < W; ++k) bits |= (m[k] & 1) << k;
  return bits;
}

// The half of the lanes from lane `From` in double (the lower half from 0,
// the upper from W / 2), and the two halves back in float.
template <int W, std::size_t From, std::size_t... Is>
[[gnu::always_inline]] inline typename Lanes<W>::D halfOf(const typename Lanes<W>::F& v, std::index_sequence<Is...>) {
  return __builtin_convertvector(__builtin_shufflevector(v, v, (Is + From)...), typename Lanes<W>::D);
}
template <int W, std::size_t... Is>
[[gnu::always_inline]] inline typename Lanes<W>::F joinHalves(const typename Lanes<W>::D& low,
                                                              const typename Lanes<W>::D& high,
                                                              std::index_sequence<Is...>) {
  return __builtin_shufflevector(__builtin_convertvector(low, typename Lanes<W>::Half),
                                 __builtin_convertvector(high, typename Lanes<W>::Half), Is...);
}

// One group of W cells from i; the lanes to settle, as bits.
template <int W>
[[gnu::always_inline]] inline int stepGroup(const CellSweepArrays& a, std::size_t i, float onePlusR, float m,
                                            bool shortSeries) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  using D = typename Lanes<W>::D;
  const auto halves = std::make_index_sequence<W / 2>();
  const I N = lanesAt<I>(a.n + i);
  const I taken = (N > 0) & (lanesAt<I>(a.k + i) > 0);
  if (laneBits<W>(taken) == 0) {
    for (int* dealt : a.dealt) putLanes(dealt + i, splat<I>(0));
    return 0;
  }
  // cell::growBevertonHolt: the numerator in float, the quotient in double.
  const F fraction = lanesAt<F>(a.growthFraction + i);
  const F x = __builtin_convertvector(N, F) + fraction;
  const F numerator = onePlusR * x;
  const F rx = lanesAt<F>(a.rOverK + i) * x;
  const D yLow = halfOf<W, 0>(numerator, halves) / (halfOf<W, 0>(rx, halves) + 1.0);
  const D yHigh = halfOf<W, W / 2>(numerator, halves) / (halfOf<W, W / 2>(rx, halves) + 1.0);
  // cell::wholeIndividuals: a y that is negative or not finite gives
  // nothing (its lane takes -1, negative in float too); a y whose float
  // reaches the largest whole count gives that count (the y just below it
  // round up to it and give it too), with no fraction.
  const D none = splat<D>(-1.0);
  const F rounded = joinHalves<W>(((yLow >= 0.0) & (yLow <= DBL_MAX)) ? yLow : none,
                                  ((yHigh >= 0.0) & (yHigh <= DBL_MAX)) ? yHigh : none,
                                  std::make_index_sequence<W>());
  constexpr float kLargestWholeCount = 2147483520.0f;
  const I counted = rounded >= 0.0f;
  const I whole = __builtin_convertvector(rounded, I);
  const I largest = rounded >= kLargestWholeCount;
  const I grownWhole = counted & (largest ? splat<I>(static_cast<int>(kLargestWholeCount)) : whole);
  const F grownFraction = (counted & ~largest) ? rounded - __builtin_convertvector(whole, F) : splat<F>(0.0f);
  const I grown = taken ? grownWhole : N;
  putLanes(a.n + i, grown);
  putLanes(a.growthFraction + i, taken ? grownFraction : fraction);

  // cell::dealCarryingFractions, the four directions of each lane.
  const F raw = m * __builtin_convertvector(grown, F);
  constexpr float kMaxEmigrantsDealt = 1073741824.0f;  // cell::boundedEmigrants
  const F emigrants = raw > kMaxEmigrantsDealt ? splat<F>(kMaxEmigrantsDealt) : raw;
  const I flags = lanesAt<I>(a.flags + i);
  const I deal = taken & (grown > 0) & ((flags & kAnyUsable) != 0) & (emigrants >= 1.0f);
  if (laneBits<W>(deal) == 0) {
    for (int* dealt : a.dealt) putLanes(dealt + i, splat<I>(0));
    return 0;
  }
  I total = splat<I>(0);
  I either = splat<I>(0);
  for (int dir = 0; dir < 4; ++dir) {
    const I keep = deal & ((flags & (1 << dir)) != 0);
    const F before = lanesAt<F>(a.carried[dir] + i);
    const F share = lanesAt<F>(a.share[dir] + i) * emigrants;
    const I part = __builtin_convertvector(share, I);
    const F sum = (share - __builtin_convertvector(part, F)) + before;
    const I released = (sum > 1.0f) & 1;
    putLanes(a.carried[dir] + i, keep ? sum - __builtin_convertvector(released, F) : before);
    const I dealt = keep ? part + released : splat<I>(0);
    putLanes(a.dealt[dir] + i, dealt);
    total += dealt;
    either |= dealt;
  }
  // Shares sum to 1 and the emigrants are bounded by 2^30, so the total
  // stays within int; lanes that send more than they hold, and those with
  // counts beyond 16 bits when the store is 16-bit, are settled one by one.
  I settle = deal & (total > grown);
  if (shortSeries) settle |= deal & (either > std::numeric_limits<std::int16_t>::max());
  return laneBits<W>(settle);
}

template <int W>
bool stepBlock(const CellSweepArrays& a, int first, int end, float onePlusR, float m, bool shortSeries,
               std::uint8_t* settle) {
  bool any = false;
  for (int i = first; i < end; i += W) {
    const int bits = stepGroup<W>(a, static_cast<std::size_t>(i), onePlusR, m, shortSeries);
    for (int lane = 0; lane < W; ++lane) settle[i - first + lane] = static_cast<std::uint8_t>((bits >> lane) & 1);
    any = any || bits != 0;
  }
  return any;
}

}  // namespace celllanes
}  // namespace

#endif
