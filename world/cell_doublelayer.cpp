// Density models of a run with two population layers (models 21, 22, 23):
// assimilation between the layers of a cell, growth of both layers under
// competition, and each layer's dispersal with carried remainders.
//
// The driver steps a cell twice per generation: in the pass of layer 0 the
// cell exchanges individuals between its layers, grows both and sends layer
// 0's emigrants; in the pass of layer 1 it only sends layer 1's emigrants.
// Sharing, dealing and recording go through the helpers of cell_models.cpp.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "cell.h"

namespace {

// Bound of the emigrants dealt in one step (2^30), so that the counts stay
// within int whatever the migration rates hold; everything beyond the
// cell's own number is taken back anyway.
constexpr double kMaxEmigrantsDealt = 1073741824.0;

// A moved share of a layer: a negative or undefined product (a negative or
// NaN rate) moves nobody.
float movedShare(const int& n, const float& p, const double& rate) {
  const float x = static_cast<float>(static_cast<double>(static_cast<float>(n) * p) * rate);
  return x > 0.0f ? x : 0.0f;
}

// floor(x) as a count no larger than limit (x >= 0).
int wholeMoved(const float& whole, const int& limit) {
  return whole >= static_cast<float>(limit) ? limit : static_cast<int>(whole);
}

int clampToInt(const std::int64_t& v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Assimilation
// ---------------------------------------------------------------------------

float cell::encounterProbability(const int& n0, const int& n1) {
  // Layer sizes are below 2^31, so 2 n0 n1 < 2^63 and (n0 + n1)^2 < 2^64.
  const std::uint64_t a = static_cast<std::uint64_t>(std::max(n0, 0));
  const std::uint64_t b = static_cast<std::uint64_t>(std::max(n1, 0));
  const std::uint64_t cross = 2u * a * b;
  const std::uint64_t total = (a + b) * (a + b);
  if (total == 0u) return 0.0f;
  return static_cast<float>(cross) / static_cast<float>(total);
}

bool cell::layersMeet() const { return states[0].N >= 1 && states[1].N >= 1 && states[0].K >= 1; }

float cell::assimilateLayers(const double& a01, const double& a10) {
  State& s0 = states[0];
  State& s1 = states[1];
  const int n0 = s0.N;
  const int n1 = s1.N;
  const float p = encounterProbability(n0, n1);
  int q01;
  int q10;
  recordLayerMoves(movedShare(n0, p, a01), movedShare(n1, p, a10), n0, n1, q01, q10);
  s0.N = clampToInt(static_cast<std::int64_t>(n0) - q01 + q10);
  s1.N = clampToInt(static_cast<std::int64_t>(n1) + q01 - q10);
  return p;
}

void cell::recordLayerMoves(const float& x01, const float& x10, const int& n0, const int& n1, int& q01,
                            int& q10) {
  const float whole01 = std::floor(x01);
  const float whole10 = std::floor(x10);
  // Capping before the accumulators add their migrant gives the same count
  // as capping after: min(min(q, n) + 1, n) = min(q + 1, n).
  q01 = wholeMoved(whole01, n0);
  q10 = wholeMoved(whole10, n1);
  states[0].updateFractionalMigrIntedeme(x01 - whole01, q01, x10 - whole10, q10);
  q01 = std::min(q01, n0);
  q10 = std::min(q10, n1);
  _States->setMigrationRArrive_BetweenDemes(_Current_time, this, 0, 1, q01);
  _States->setMigrationRArrive_BetweenDemes(_Current_time, this, 1, 0, q10);
}

// ---------------------------------------------------------------------------
// Growth under competition
// ---------------------------------------------------------------------------

void cell::competitionTerms(const int& type, const float& x0, const float& x1, float& term0, float& term1) {
  term0 = 0.0f;
  term1 = 0.0f;
  if (type == 1) {
    // Each layer is weighed down by the other in proportion to the other's
    // share of the cell.
    if (x0 > 0.0f && x1 > 0.0f) {
      const float both = x0 + x1;
      term0 = x1 * (x1 / both);
      term1 = x0 * (x0 / both);
    }
  } else if (type == 2) {
    if (x1 > 0.0f) term0 = x1;
    if (x0 > 0.0f) term1 = x0;
  }
}

int cell::logisticGrowth(const float& x, const float& r, const int& K, const float& term, float& fraction) {
  const float capacity = static_cast<float>(K);
  const float g = r * ((capacity - x) - term) / capacity;
  const double y = static_cast<double>(x) * (static_cast<double>(g) + 1.0);
  return wholeIndividuals(y, fraction);
}

void cell::growBothLayers(const int& competitionType, const float& r0, const float& r1, const bool& stochastic) {
  State& s0 = states[0];
  State& s1 = states[1];
  const float x0 = s0.N > 0 ? static_cast<float>(s0.N) + s0.FractionalGrowth : 0.0f;
  const float x1 = s1.N > 0 ? static_cast<float>(s1.N) + s1.FractionalGrowth : 0.0f;
  float term0;
  float term1;
  competitionTerms(competitionType, x0, x1, term0, term1);

  int n0 = 0;
  int n1 = 0;
  float f0 = 0.0f;
  float f1 = 0.0f;
  if (s0.N > 0 && s0.K > 0) n0 = logisticGrowth(x0, r0, s0.K, term0, f0);
  if (s1.N > 0 && s1.K > 0) n1 = logisticGrowth(x1, r1, s1.K, term1, f1);
  if (stochastic) {
    n0 = poissonCount(static_cast<float>(n0));
    n1 = poissonCount(static_cast<float>(n1));
  }
  s0.FractionalGrowth = f0;
  s1.FractionalGrowth = f1;
  s1.N = n1;
  s0.N = s0.K > 0 ? n0 : 0;
}

// ---------------------------------------------------------------------------
// Dispersal of one layer
// ---------------------------------------------------------------------------

int cell::disperseLayer(const int& layer, const int& holding, const bool& allowed, const float& m,
                        const bool& stochastic, const bool& binomial) {
  DispersalShares d;
  int result;
  if (!layerMaySend(layer, allowed, d, result)) return result;
  sendLayerEmigrants(layer, holding, carriedEmigrants(layer, holding, m), d, stochastic, binomial);
  return 1;
}

double cell::carriedEmigrants(const int& layer, const int& holding, const float& m) {
  // The fraction of an emigrant that the floor drops is carried to the
  // next generation, so that a small flow still leaves at its mean rate.
  float& remainder = emigrantRemainder[layer];
  const double e = static_cast<double>(static_cast<float>(holding) * m + remainder);
  const double E = std::floor(e);
  remainder = static_cast<float>(e - E);
  if (!std::isfinite(remainder)) remainder = 0.0f;  // an undefined rate must not stick
  return E;
}

void cell::sendLayerEmigrants(const int& layer, const int& holding, double E, const DispersalShares& d,
                              const bool& stochastic, const bool& binomial) {
  if (stochastic) {
    E = static_cast<double>(std::min(poissonCount(static_cast<float>(E)), std::max(holding, 0)));
  }
  int counts[4] = {0, 0, 0, 0};
  if (E >= 1.0) {  // false for NaN too
    const float dealt = static_cast<float>(std::min(E, kMaxEmigrantsDealt));
    const std::int64_t sent = binomial ? dealByBinomials(static_cast<int>(dealt), d, counts)
                                       : dealWithAccumulators(states[layer], dealt, d, counts);
    takeBackExcessEmigrants(counts, sent, holding);
  }
  sendEmigrants(layer, d, counts);
}

// ---------------------------------------------------------------------------
// Models 21, 22 and 23
// ---------------------------------------------------------------------------

bool cell::beginTwoLayerPass(const int& layer) {
  // The model reads both layers of the cell; a cell made for one layer has
  // no second State to step.
  if (numLayers < 2 || layer < 0 || layer > 1) return false;
  State& s = states[layer];
  if (layer == 1 && s.K <= 0) {
    s.N = 0;
    recordNoEmigrants(layer);
    return false;
  }
  return true;
}

bool cell::emigrationAllowed(const int& layer, const double& delayedMigration) const {
  const State& s = states[layer];
  return s.K > 0 && static_cast<double>(s.N) >= delayedMigration * static_cast<double>(s.K);
}

int cell::iterateDensity_doubleLayer_assimilation(const int& layer, const int& competitionType,
                                                  const bool& stochastic, const bool& binomial,
                                                  const DemographicRates& rates) {
  if (!beginTwoLayerPass(layer)) return 0;
  const bool allowed = emigrationAllowed(layer, rates.delayedMigration);
  if (layer == 0) {
    if (layersMeet()) assimilateLayers(rates.layer0To1, rates.layer1To0);
    growBothLayers(competitionType, rates.growth[0], rates.growth[1], stochastic);
  }
  return disperseLayer(layer, states[layer].N, allowed, rates.migration[layer], stochastic, binomial);
}
