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

bool cell::layerMaySend(const int& layer, const bool& allowed, DispersalShares& d, int& result) {
  if (!allowed) {  // held back (delay threshold, no capacity): the step ran and sent nobody
    recordNoEmigrants(layer);
    result = 1;
    return false;
  }
  result = 0;
  collectDispersalShares(layer, false, d);
  if (d.weightSum != 0.0f) return true;
  recordNoEmigrants(layer);
  return false;
}

cell::DealingShares cell::dealingOf(const DispersalShares& d) {
  DealingShares out;
  for (int dir = 0; dir < 4; ++dir) {
    out.share[dir] = d.share[dir];
    out.usable[dir] = d.to[dir] != nullptr ? 1 : 0;
  }
  return out;
}

// North draws with its own share; a later direction with its share of what
// it and the directions after it hold. The last usable direction draws with
// probability 1 (its share alone may round just below 1).
void cell::binomialProbabilities(const DealingShares& d, float p[4]) {
  int last = -1;
  for (int dir = 0; dir < 4; ++dir) {
    if (d.usable[dir]) last = dir;
  }
  for (int dir = 0; dir < 4; ++dir) {
    float q = d.share[dir];
    if (dir == last) {
      q = 1.0f;
    } else if (dir != DIR_NORTH) {
      float rest = 0.0f;
      for (int k = dir; k < 4; ++k) {
        if (d.share[k] > 0.0f) rest += d.share[k];
      }
      q = d.share[dir] / rest;
    }
    p[dir] = d.usable[dir] ? clampProbability(q) : 0.0f;
  }
}

std::int64_t cell::dealWithAccumulators(State& s, const float& emigrants, const DispersalShares& d, int counts[4]) {
  // The accumulators of State::updateFractionalMigr_N, _W, _S and _E: the
  // dealing applies their rule in line.
  float carried[4] = {s.FractionalMigr_N, s.FractionalMigr_W, s.FractionalMigr_S, s.FractionalMigr_E};
  const std::int64_t total = dealWithAccumulators(carried, emigrants, dealingOf(d), counts);
  s.FractionalMigr_N = carried[DIR_NORTH];
  s.FractionalMigr_W = carried[DIR_WEST];
  s.FractionalMigr_S = carried[DIR_SOUTH];
  s.FractionalMigr_E = carried[DIR_EAST];
  return total;
}

std::int64_t cell::dealByFloor(const float& emigrants, const DealingShares& d, int counts[4]) {
  std::int64_t dealt = 0;
  for (int dir = 0; dir < 4; ++dir) {
    if (!d.usable[dir]) continue;
    counts[dir] = static_cast<int>(d.share[dir] * emigrants);  // >= 0: truncation is the floor
    dealt += counts[dir];
  }
  return dealt;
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

int cell::iterateDensity_BaseModel_MigrMax_fast(const int& layer, const DemographicRates& rates) {
  State& s = states[layer];
  if (s.K <= 0) {
    recordNoEmigrants(layer);
    return 0;
  }
  DispersalShares d;
  collectDispersalShares(layer, true, d);
  // The accumulators of State::updateFractionalMigr_N, _W, _S and _E, by
  // dealing direction; the dealing applies their rule in line.
  float carried[4] = {s.FractionalMigr_N, s.FractionalMigr_W, s.FractionalMigr_S, s.FractionalMigr_E};
  int counts[4] = {0, 0, 0, 0};
  const bool dispersed = stepCarryingFractions(s.N, s.FractionalGrowth, GrowthLaw::of(rates.growth[0], s.K), carried,
                                               dealingOf(d), d.weightSum != 0.0f, rates.oneLayerMigration, counts);
  s.FractionalMigr_N = carried[DIR_NORTH];
  s.FractionalMigr_W = carried[DIR_WEST];
  s.FractionalMigr_S = carried[DIR_SOUTH];
  s.FractionalMigr_E = carried[DIR_EAST];
  if (!dispersed) {
    recordNoEmigrants(layer);
    return 0;
  }
  sendEmigrants(layer, d, counts);
  return 1;
}

// The binomial flag is always set by the driver (models 2 and 3); without
// it each direction gets its floored share and nothing is carried.
int cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(const int& layer, const bool& stochastic,
                                                                 const bool& binomial, const DemographicRates& rates) {
  State& s = states[layer];
  if (s.K <= 0) {
    recordNoEmigrants(layer);
    return 0;
  }
  return finishOneLayerStep(layer, growBevertonHolt(s, rates.growth[0]), stochastic, binomial,
                            rates.oneLayerMigration);
}

int cell::finishOneLayerStep(const int& layer, int grown, const bool& stochastic, const bool& binomial,
                             const float& m) {
  if (stochastic) grown = poissonCount(static_cast<float>(grown));
  states[layer].N = grown;
  DispersalShares d;
  int result;
  if (!layerMaySend(layer, true, d, result)) return result;
  float emigrants = boundedEmigrants(m * static_cast<float>(grown));
  if (stochastic) emigrants = static_cast<float>(std::min(poissonCount(emigrants), grown));
  return dealOneLayer(layer, d, emigrants, grown, binomial);
}

int cell::dealOneLayer(const int& layer, const DispersalShares& d, const float& emigrants, const int& holding,
                       const bool& binomial) {
  int counts[4] = {0, 0, 0, 0};
  if (emigrants >= 1.0f) {  // false for NaN too
    const std::int64_t dealt = binomial ? dealByBinomials(static_cast<int>(emigrants), d, counts)
                                        : dealByFloor(emigrants, dealingOf(d), counts);
    takeBackExcessEmigrants(counts, dealt, holding);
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
