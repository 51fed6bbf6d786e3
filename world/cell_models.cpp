// Density models of a run with one population layer, and the growth,
// sharing and dealing helpers that every density step reuses.
//
// A step is the hot loop of the demographic phase: it runs once per occupied
// cell and generation, so it allocates nothing, reads no setting (the rates
// come in a DemographicRates made once per simulation) and writes nothing
// but the cell, its four neighbours' balances and four history entries.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "stat_utils.h"

namespace {

// The largest float below 2^31: every whole count stays a valid int, also
// after its conversion through float.
constexpr double kLargestWholeCount = 2147483520.0;

// Bound of the emigrants dealt in one step (2^30), so that the four counts
// and their sum stay within int whatever MigrationRate holds. The cap at the
// cell's own number takes everything beyond N back anyway.
constexpr float kMaxEmigrantsDealt = 1073741824.0f;

// The accumulators of State::updateFractionalMigr_N, _W, _S and _E, by
// dealing direction; the dealing applies their rule in line.
constexpr float State::*kDirectionAccumulator[4] = {&State::FractionalMigr_N, &State::FractionalMigr_W,
                                                    &State::FractionalMigr_S, &State::FractionalMigr_E};

// The order in which an excess of emigrants is taken back.
constexpr int kTakeBackOrder[4] = {DIR_EAST, DIR_WEST, DIR_NORTH, DIR_SOUTH};

float boundedEmigrants(const float& emigrants) {
  return emigrants > kMaxEmigrantsDealt ? kMaxEmigrantsDealt : emigrants;
}

}  // namespace

// ---------------------------------------------------------------------------
// Growth
// ---------------------------------------------------------------------------

double cell::bevertonHoltGrowth(const float& x, const float& r, const int& K) {
  const float numerator = (1.0f + r) * x;
  const double denominator = static_cast<double>((r / static_cast<float>(K)) * x) + 1.0;
  return static_cast<double>(numerator) / denominator;
}

int cell::wholeIndividuals(const double& y, float& fraction) {
  fraction = 0.0f;
  // Not finite: the law has no value here (a negative growth rate can zero
  // its denominator); nothing such may reach an int conversion.
  if (!std::isfinite(y) || y < 0.0) return 0;
  if (y >= kLargestWholeCount) return static_cast<int>(kLargestWholeCount);
  const float rounded = static_cast<float>(y);
  const int whole = static_cast<int>(rounded);
  fraction = rounded - static_cast<float>(whole);
  return whole;
}

int cell::growBevertonHolt(State& s, const float& r) {
  const float x = static_cast<float>(s.N) + s.FractionalGrowth;
  return wholeIndividuals(bevertonHoltGrowth(x, r, s.K), s.FractionalGrowth);
}

int cell::poissonCount(const float& mean) {
  float unused;
  return wholeIndividuals(static_cast<double>(poidev(mean, &_lidum)), unused);
}

// ---------------------------------------------------------------------------
// Sharing and dealing
// ---------------------------------------------------------------------------

void cell::collectDispersalShares(const int& layer, const bool& onlyAccessible, DispersalShares& out) const {
  cell* const neighbours[4] = {north, west, south, east};
  float friction[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  out.weightSum = 0.0f;
  for (int dir = 0; dir < 4; ++dir) {
    out.to[dir] = nullptr;
    out.share[dir] = 0.0f;
    cell* const n = neighbours[dir];
    if (n == nullptr || (onlyAccessible && !n->accessible)) continue;
    const State& ns = n->states[layer];
    if (ns.K <= 0) continue;
    const float F = ns.F;
    if (!(F > 0.0f && F < 1.0f)) continue;  // NaN drops out too
    out.to[dir] = n;
    friction[dir] = F;
    out.weightSum += 1.0f / F;
  }
  for (int dir = 0; dir < 4; ++dir) {
    if (out.to[dir] != nullptr) out.share[dir] = 1.0f / (friction[dir] * out.weightSum);
  }
}

std::int64_t cell::dealWithAccumulators(State& s, const float& emigrants, const DispersalShares& d, int counts[4]) {
  std::int64_t dealt = 0;
  for (int dir = 0; dir < 4; ++dir) {
    if (d.to[dir] == nullptr) continue;
    // x >= 0 (a positive share of at least one emigrant), so the
    // truncation is its floor.
    const float x = d.share[dir] * emigrants;
    int n = static_cast<int>(x);
    carryFraction(s.*kDirectionAccumulator[dir], n, x - static_cast<float>(n));
    counts[dir] = n;
    dealt += n;
  }
  return dealt;
}

std::int64_t cell::dealByFloor(const float& emigrants, const DispersalShares& d, int counts[4]) {
  std::int64_t dealt = 0;
  for (int dir = 0; dir < 4; ++dir) {
    if (d.to[dir] == nullptr) continue;
    counts[dir] = static_cast<int>(d.share[dir] * emigrants);  // >= 0: truncation is the floor
    dealt += counts[dir];
  }
  return dealt;
}

float cell::clampProbability(const float& p) {
  if (!(p >= 0.0f)) return 0.0f;
  return p > 1.0f ? 1.0f : p;
}

std::int64_t cell::dealByBinomials(const int& total, const DispersalShares& d, int counts[4]) {
  int last = -1;
  for (int dir = 0; dir < 4; ++dir) {
    if (d.to[dir] != nullptr) last = dir;
  }
  int remaining = total;
  for (int dir = 0; dir < 4; ++dir) {
    if (d.to[dir] == nullptr) continue;
    if (dir == DIR_EAST) {
      counts[dir] = remaining;
      return total;
    }
    // North draws with its own share; a later direction with its share of
    // what it and the directions after it hold. The last usable direction
    // draws with probability 1 (its share alone may round just below 1).
    float p = d.share[dir];
    if (dir == last) {
      p = 1.0f;
    } else if (dir != DIR_NORTH) {
      float rest = 0.0f;
      for (int k = dir; k < 4; ++k) {
        if (d.share[k] > 0.0f) rest += d.share[k];
      }
      p = d.share[dir] / rest;
    }
    const int n = static_cast<int>(bnldev(clampProbability(p), remaining));
    counts[dir] = n;
    remaining -= n;
  }
  return static_cast<std::int64_t>(total) - remaining;
}

void cell::takeBackExcessEmigrants(int counts[4], const std::int64_t& dealt, const int& holding) {
  std::int64_t excess = dealt - std::max(holding, 0);
  for (int k = 0; k < 4 && excess > 0; ++k) {
    int& c = counts[kTakeBackOrder[k]];
    const int taken = static_cast<int>(std::min<std::int64_t>(c, excess));
    c -= taken;
    excess -= taken;
  }
}

void cell::takeBackExcessEmigrants(int counts[4], const int& holding) {
  const std::int64_t dealt = static_cast<std::int64_t>(counts[0]) + counts[1] + counts[2] + counts[3];
  takeBackExcessEmigrants(counts, dealt, holding);
}

void cell::sendEmigrants(const int& layer, const DispersalShares& d, const int counts[4]) {
  int sent = 0;
  for (int dir = 0; dir < 4; ++dir) {
    if (d.to[dir] == nullptr) continue;
    d.to[dir]->states[layer].BilanMigr += counts[dir];
    sent += counts[dir];
  }
  states[layer].BilanMigr -= sent;
  _States->setMigrationRArrive(_Current_time, this, layer, counts[DIR_NORTH], counts[DIR_SOUTH], counts[DIR_EAST],
                               counts[DIR_WEST]);
}

void cell::recordNoEmigrants(const int& layer) {
  _States->setMigrationRArrive(_Current_time, this, layer, 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// Models 1, 2 and 3
// ---------------------------------------------------------------------------

bool cell::startOneLayerStep(const int& layer, const float& r, int& grown) {
  State& s = states[layer];
  if (s.K <= 0) {
    recordNoEmigrants(layer);
    return false;
  }
  grown = growBevertonHolt(s, r);
  return true;
}

int cell::iterateDensity_BaseModel_MigrMax_fast(const int& layer, const DemographicRates& rates) {
  int grown = 0;
  if (!startOneLayerStep(layer, rates.growth[0], grown)) return 0;
  State& s = states[layer];
  s.N = grown;
  const float m = rates.oneLayerMigration;

  DispersalShares d;
  collectDispersalShares(layer, true, d);
  if (d.weightSum == 0.0f) {
    recordNoEmigrants(layer);
    return 0;
  }
  const float emigrants = boundedEmigrants(m * static_cast<float>(grown));
  int counts[4] = {0, 0, 0, 0};
  if (emigrants >= 1.0f) {  // false for NaN too
    takeBackExcessEmigrants(counts, dealWithAccumulators(s, emigrants, d, counts), grown);
  }
  sendEmigrants(layer, d, counts);
  return 1;
}

int cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(const int& layer, const bool& stochastic,
                                                                 const bool& binomial, const DemographicRates& rates) {
  int grown = 0;
  if (!startOneLayerStep(layer, rates.growth[0], grown)) return 0;
  if (stochastic) grown = poissonCount(static_cast<float>(grown));
  states[layer].N = grown;
  const float m = rates.oneLayerMigration;

  DispersalShares d;
  collectDispersalShares(layer, false, d);
  if (d.weightSum == 0.0f) {
    recordNoEmigrants(layer);
    return 0;
  }
  float emigrants = boundedEmigrants(m * static_cast<float>(grown));
  if (stochastic) emigrants = static_cast<float>(std::min(poissonCount(emigrants), grown));
  int counts[4] = {0, 0, 0, 0};
  if (emigrants >= 1.0f) {
    const std::int64_t dealt = binomial ? dealByBinomials(static_cast<int>(emigrants), d, counts)
                                        : dealByFloor(emigrants, d, counts);
    takeBackExcessEmigrants(counts, dealt, grown);
  }
  sendEmigrants(layer, d, counts);
  return 1;
}

// ---------------------------------------------------------------------------
// Summary of one cell's history
// ---------------------------------------------------------------------------

int cell::computeNumberOfMigrantsDuringLocalGrowth(const int& duration, const int& layer) const {
  const int start = findDateOfColonization(layer);
  if (start < 0) return 0;
  const int endTime = _Settings->getIntParameterFast(INT_EndTime, true);
  const int last = duration < endTime - start ? start + duration : endTime;
  std::int64_t sum = 0;
  for (int t = start; t <= last; ++t) {
    sum += static_cast<std::int64_t>(getmS(t, layer)) + getmW(t, layer) + getmN(t, layer) + getmE(t, layer);
  }
  return static_cast<int>(sum);
}
