// The arithmetic of the one-layer step that runs for every occupied cell
// and generation: whole individuals, the dealing with carried fractions and
// the take-back, and model 1's step on a layer's values. Inline, so that
// both the per-cell step (cell_models.cpp) and the generation loop's sweep
// (cell_sweep.cpp) compile it into their loops. Included by cell.h.
#ifndef KESTRAVA2_WORLD_CELL_STEPS_H
#define KESTRAVA2_WORLD_CELL_STEPS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "stat_utils.h"

inline float cell::boundedEmigrants(const float& emigrants) {
  // 2^30: the four counts and their sum stay within int whatever
  // MigrationRate holds; the cap at the cell's own number takes everything
  // beyond N back anyway.
  constexpr float kMaxEmigrantsDealt = 1073741824.0f;
  return emigrants > kMaxEmigrantsDealt ? kMaxEmigrantsDealt : emigrants;
}

inline int cell::wholeIndividuals(const double& y, float& fraction) {
  fraction = 0.0f;
  // Not finite: the law has no value here (a negative growth rate can zero
  // its denominator); nothing such may reach an int conversion.
  if (!std::isfinite(y) || y < 0.0) return 0;
  // The largest float below 2^31: every whole count stays a valid int,
  // also after its conversion through float.
  constexpr double kLargestWholeCount = 2147483520.0;
  if (y >= kLargestWholeCount) return static_cast<int>(kLargestWholeCount);
  const float rounded = static_cast<float>(y);
  const int whole = static_cast<int>(rounded);
  fraction = rounded - static_cast<float>(whole);
  return whole;
}

namespace cellsteps {
// Four lanes of floats or ints, one per dealing direction (a compiler
// extension of GCC and Clang: the operations below are the scalar ones,
// lane by lane).
using Lanes4f = float __attribute__((vector_size(16)));
using Lanes4i = int __attribute__((vector_size(16)));
}  // namespace cellsteps

// The four directions go through the same operations side by side, in four
// lanes, with no branch: a direction that cannot receive keeps its
// accumulator and gets a count of 0. Each lane's values are those of
// carryFraction on the direction's truncated share (a positive share of at
// least one emigrant: the truncation is its floor).
inline int cell::poissonCount(const float& mean) {
  float unused;
  return wholeIndividuals(static_cast<double>(poidev(mean, &_lidum)), unused);
}

inline float cell::clampProbability(const float& p) {
  if (!(p >= 0.0f)) return 0.0f;
  return p > 1.0f ? 1.0f : p;
}

inline std::int64_t cell::dealByBinomials(const int& total, const DealingShares& d, const float p[4],
                                          int counts[4]) {
  int remaining = total;
  for (int dir = 0; dir < 4; ++dir) {
    if (!d.usable[dir]) continue;
    if (dir == DIR_EAST) {
      counts[dir] = remaining;
      return total;
    }
    const int n = static_cast<int>(bnldev(p[dir], remaining));
    counts[dir] = n;
    remaining -= n;
  }
  return static_cast<std::int64_t>(total) - remaining;
}

inline bool cell::stepDealingBinomials(const bool& stochastic, int& N, float& growthFraction, const GrowthLaw& law,
                                       const DealingShares& d, const float p[4], const bool& anyUsable,
                                       const float& m, int counts[4]) {
  int grown = growBevertonHolt(N, growthFraction, law);
  if (stochastic) grown = poissonCount(static_cast<float>(grown));
  N = grown;
  if (!anyUsable) return false;
  float emigrants = boundedEmigrants(m * static_cast<float>(grown));
  if (stochastic) emigrants = static_cast<float>(std::min(poissonCount(emigrants), grown));
  if (emigrants >= 1.0f) {
    takeBackExcessEmigrants(counts, dealByBinomials(static_cast<int>(emigrants), d, p, counts), grown);
  }
  return true;
}

inline std::int64_t cell::dealWithAccumulators(float carried[4], const float& emigrants, const DealingShares& d,
                                               int counts[4]) {
  using cellsteps::Lanes4f;
  using cellsteps::Lanes4i;
  Lanes4f share;
  Lanes4f before;
  Lanes4i usable;
  std::memcpy(&share, d.share, sizeof share);
  std::memcpy(&before, carried, sizeof before);
  std::memcpy(&usable, d.usable, sizeof usable);
  const Lanes4f x = share * emigrants;
  const Lanes4i whole = __builtin_convertvector(x, Lanes4i);
  const Lanes4f sum = (x - __builtin_convertvector(whole, Lanes4f)) + before;
  const Lanes4i released = (sum > 1.0f) & 1;
  const Lanes4i keep = usable != 0;
  const Lanes4f after = keep ? sum - __builtin_convertvector(released, Lanes4f) : before;
  const Lanes4i dealt = keep ? whole + released : Lanes4i{0, 0, 0, 0};
  std::memcpy(carried, &after, sizeof after);
  std::memcpy(counts, &dealt, sizeof dealt);
  return static_cast<std::int64_t>(dealt[0]) + dealt[1] + dealt[2] + dealt[3];
}

inline void cell::takeBackExcessEmigrants(int counts[4], const std::int64_t& dealt, const int& holding) {
  // The order in which an excess of emigrants is taken back.
  constexpr int kTakeBackOrder[4] = {DIR_EAST, DIR_WEST, DIR_NORTH, DIR_SOUTH};
  std::int64_t excess = dealt - std::max(holding, 0);
  for (int k = 0; k < 4 && excess > 0; ++k) {
    int& c = counts[kTakeBackOrder[k]];
    const int taken = static_cast<int>(std::min<std::int64_t>(c, excess));
    c -= taken;
    excess -= taken;
  }
}

inline bool cell::dealCarryingFractions(const int& grown, float carried[4], const DealingShares& d,
                                        const bool& anyUsable, const float& m, int counts[4]) {
  if (!anyUsable) return false;
  const float emigrants = boundedEmigrants(m * static_cast<float>(grown));
  if (emigrants >= 1.0f) {  // false for NaN too
    takeBackExcessEmigrants(counts, dealWithAccumulators(carried, emigrants, d, counts), grown);
  }
  return true;
}

inline bool cell::stepCarryingFractions(int& N, float& growthFraction, const GrowthLaw& law, float carried[4],
                                        const DealingShares& d, const bool& anyUsable, const float& m,
                                        int counts[4]) {
  N = growBevertonHolt(N, growthFraction, law);
  return dealCarryingFractions(N, carried, d, anyUsable, m, counts);
}

#endif
