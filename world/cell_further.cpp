// Further density steps of a cell, which no model number selects: an
// eight-neighbour diffusion, four variants of the one-layer step of models 2
// and 3 and five variants of the two-layer step of models 21 to 23.
//
// A variant is its live step with the pieces it changes swapped in (the
// growth, the emigrants, the shares, the moves between the layers); every
// other piece is the live step's own helper (cell_models.cpp,
// cell_doublelayer.cpp). The m-map class rates (the World's Veg2m rows),
// DispersalConstraint, MigrDecrease and the cell size come in the
// DemographicRates (withFurtherModels), read once like every other rate.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "cell.h"
#include "globalDefs.h"

namespace {

// ---------------------------------------------------------------------------
// m-map class rates
// ---------------------------------------------------------------------------

// A cell's class rates of a layer, by dealing direction.
struct ClassRates {
  float rate[4];
  float sum;  // north + east + south + west, in the order of the table row
};

// 0 in every direction without a table for the layer or for a class that
// the table does not hold.
ClassRates classRatesOf(const cell& c, const int& layer, const DemographicRates& rates) {
  ClassRates out{{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f};
  const std::array<float, 4>* table = (layer == 0 || layer == 1) ? rates.classMigration[layer] : nullptr;
  if (table == nullptr || c.mMapClass < 0 || c.mMapClass >= rates.migrationClasses) return out;
  const std::array<float, 4>& row = table[c.mMapClass];  // north, east, south, west
  out.rate[DIR_NORTH] = row[0];
  out.rate[DIR_EAST] = row[1];
  out.rate[DIR_SOUTH] = row[2];
  out.rate[DIR_WEST] = row[3];
  out.sum = row[0] + row[1] + row[2] + row[3];
  return out;
}

// The friction-usable neighbours of the layer whose class rate is above 0
// (only they are candidates); false, with zeros recorded, when none is left.
// The friction shares of d are not used by the dealing by class rates.
bool ratedNeighbours(cell& c, const int& layer, const ClassRates& r, cell::DispersalShares& d) {
  c.collectDispersalShares(layer, false, d);
  bool any = false;
  for (int dir = 0; dir < 4; ++dir) {
    if (!(r.rate[dir] > 0.0f)) d.to[dir] = nullptr;
    any = any || d.to[dir] != nullptr;
  }
  if (!any) c.recordNoEmigrants(layer);
  return any;
}

// The accumulator rule of State on the direction's field.
void carryInto(State& s, const int& dir, int& count, const float& fraction) {
  switch (dir) {
    case DIR_NORTH:
      s.updateFractionalMigr_N(count, fraction);
      break;
    case DIR_WEST:
      s.updateFractionalMigr_W(count, fraction);
      break;
    case DIR_SOUTH:
      s.updateFractionalMigr_S(count, fraction);
      break;
    default:
      s.updateFractionalMigr_E(count, fraction);
      break;
  }
}

// Each usable direction with a rate above 0 receives floor(rate x holding),
// the dropped fraction going into its accumulator of `carried` (null:
// nothing carried), or with stochastic a Poisson draw of rate x holding
// (drawn north, west, south, east). The sum of the counts.
std::int64_t dealByClassRates(const ClassRates& r, const int& holding, const cell::DispersalShares& d,
                              const bool& stochastic, State* carried, int counts[4]) {
  std::int64_t dealt = 0;
  for (int dir = 0; dir < 4; ++dir) {
    counts[dir] = 0;
    if (d.to[dir] == nullptr || !(r.rate[dir] > 0.0f)) continue;
    const float x = cell::boundedEmigrants(r.rate[dir] * static_cast<float>(std::max(holding, 0)));
    if (stochastic) {
      counts[dir] = cell::poissonCount(x);
    } else {
      const float whole = std::floor(x);
      counts[dir] = static_cast<int>(whole);
      if (carried != nullptr) carryInto(*carried, dir, counts[dir], x - whole);
    }
    dealt += counts[dir];
  }
  return dealt;
}

// Deals the class rates of holding when anything moves, takes back what
// exceeds holding (east, west, north, south) and sends the counts; 1.
int sendByClassRates(cell& c, const int& layer, const int& holding, const ClassRates& r,
                     const cell::DispersalShares& d, const bool& moves, const bool& stochastic, State* carried) {
  int counts[4] = {0, 0, 0, 0};
  if (moves) {
    const std::int64_t dealt = dealByClassRates(r, holding, d, stochastic, carried, counts);
    cell::takeBackExcessEmigrants(counts, dealt, holding);
  }
  c.sendEmigrants(layer, d, counts);
  return 1;
}

// ---------------------------------------------------------------------------
// Growth of the one-layer variants
// ---------------------------------------------------------------------------

// The factor of the exponential growth at generation t: three fixed
// stages, then 1 + r.
float exponentialFactor(const int& t, const float& r) {
  if (t < 1200) return 1.003f;
  if (t < 1520) return 1.007f;
  if (t < 1600) return 1.0397f;
  return 1.0f + r;
}

// (N + carried fraction) x g in whole individuals, at most K; no fraction
// is carried on.
int growExponentially(State& s, const float& g) {
  const float y = (static_cast<float>(s.N) + s.FractionalGrowth) * g;
  float dropped;
  const int grown = cell::wholeIndividuals(static_cast<double>(y), dropped);
  s.FractionalGrowth = 0.0f;
  return std::min(grown, s.K);
}

// The Beverton-Holt growth while N + carried fraction is at most K; above
// K the layer is set back to K and no fraction is carried on.
int growUpToCapacity(State& s, const float& r) {
  if (static_cast<float>(s.N) + s.FractionalGrowth <= static_cast<float>(s.K)) return cell::growBevertonHolt(s, r);
  s.FractionalGrowth = 0.0f;
  return s.K;
}

// ---------------------------------------------------------------------------
// Diffusion
// ---------------------------------------------------------------------------

constexpr float kOrthogonalWeight = 2.0f / 3.0f;
constexpr float kDiagonalWeight = 1.0f / 6.0f;

// 1000 F over the cell's area in square kilometres (cell size in metres).
float diffusionCoefficient(const float& F, const double& cellSize) {
  const float scaled = 1000.0f * F;
  return static_cast<float>(static_cast<double>(scaled) / (cellSize * cellSize / 1000000.0));
}

// trunc(w x D x difference), kept within int (0 when undefined).
int diffusionFlux(const float& w, const float& D, const std::int64_t& difference) {
  constexpr float kLargestFlux = 2147483520.0f;  // the largest float below 2^31
  const float x = w * D * static_cast<float>(difference);
  if (!(x == x)) return 0;
  if (x >= kLargestFlux) return static_cast<int>(kLargestFlux);
  if (x <= -kLargestFlux) return -static_cast<int>(kLargestFlux);
  return static_cast<int>(x);
}

// ---------------------------------------------------------------------------
// Moves between the layers
// ---------------------------------------------------------------------------

// The assimilation of the two-layer step with its check of the encounter
// probability, which the variants that keep the assimilation report.
void assimilateChecked(cell& c, const double& a01, const double& a10) {
  const int n0 = c.states[0].N;
  const int n1 = c.states[1].N;
  const float p = c.assimilateLayers(a01, a10);
  if (p >= 0.0f && p <= 0.5f) return;
  AOS << "ERROR:[cell::iterateDensity_competition_density_dependant]: Probality of intermariage has a wrong value: "
      << p << ", new_density_P0: " << n0 << ", new_density_P1: " << n1 << std::endl;
}

// Steps 4 and 5 of the two-layer step (assimilation checked).
void assimilateCheckedAndGrow(cell& c, const int& competitionType, const bool& stochastic,
                              const DemographicRates& rates) {
  if (c.layersMeet()) assimilateChecked(c, rates.layer0To1, rates.layer1To0);
  c.growBothLayers(competitionType, rates.growth[0], rates.growth[1], stochastic);
}

// A moved share: a negative or undefined one moves nobody.
float nonNegative(const double& x) { return x > 0.0 ? static_cast<float>(x) : 0.0f; }

// Step 5 of the two-layer step, then the gene flow between layers that met
// at the start: a01 G1 N0 / (2 (N0 + N1)) from layer 0 to layer 1 and
// a10 G0 N1 / (2 (N0 + N1)) back (N before, G after the growth), recorded as
// moves with their fractions carried. The numbers stay those of the growth.
void growWithGeneFlow(cell& c, const int& competitionType, const bool& stochastic, const DemographicRates& rates) {
  const bool met = c.layersMeet();
  const int n0 = c.states[0].N;
  const int n1 = c.states[1].N;
  c.growBothLayers(competitionType, rates.growth[0], rates.growth[1], stochastic);
  if (!met) return;
  const double both = 2.0 * (static_cast<double>(n0) + static_cast<double>(n1));
  const float x01 = nonNegative(rates.layer0To1 * c.states[1].N * n0 / both);
  const float x10 = nonNegative(rates.layer1To0 * c.states[0].N * n1 / both);
  int q01;
  int q10;
  c.recordLayerMoves(x01, x10, n0, n1, q01, q10);
}

// At each assimilation the progressive rates grow by a tenth of their
// settings (a hundredth on vegetation 31 when slow), never beyond them.
void advanceAssimilationRates(cell& c, const bool& slowOn31, const DemographicRates& rates) {
  const double divisor = (slowOn31 && c.presentVegetation == 31) ? 100.0 : 10.0;
  c.assimilationRate_P1_to_P2 = std::min(static_cast<float>(c.assimilationRate_P1_to_P2 + rates.layer0To1 / divisor),
                                         static_cast<float>(rates.layer0To1));
  c.assimilationRate_P2_to_P1 = std::min(static_cast<float>(c.assimilationRate_P2_to_P1 + rates.layer1To0 / divisor),
                                         static_cast<float>(rates.layer1To0));
}

// ---------------------------------------------------------------------------
// Shares by density
// ---------------------------------------------------------------------------

// A neighbour's weight by its number n: density mode 1 n (0.1 below one
// individual), mode 2 1 / n (10 below one), any other mode 0.
float densityWeight(const int& mode, const int& n) {
  if (mode == 1) return n < 1 ? 0.1f : static_cast<float>(n);
  if (mode == 2) return n < 1 ? 10.0f : 1.0f / static_cast<float>(n);
  return 0.0f;
}

// The friction shares s of d combined with the density shares q (each
// neighbour that exists and has K > 0 weighs by densityWeight; q is its
// weight over the sum, 0 when the sum is 0): constraint 1 keeps s, 2 takes
// (s + q) / 2, 0 takes q. A usable direction left with a share of 0 receives
// nobody: it is dropped from the dealing, so that no binomial probability
// is ever 0 / 0.
void weighByDensities(const cell& c, const int& layer, const int& mode, const int& constraint,
                      cell::DispersalShares& d) {
  if (constraint == 1) return;
  const cell* const neighbours[4] = {c.north, c.west, c.south, c.east};
  float weight[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float sum = 0.0f;
  for (int dir = 0; dir < 4; ++dir) {
    const cell* n = neighbours[dir];
    if (n == nullptr || n->states[layer].K <= 0) continue;
    weight[dir] = densityWeight(mode, n->states[layer].N);
    sum += weight[dir];
  }
  for (int dir = 0; dir < 4; ++dir) {
    if (d.to[dir] == nullptr) continue;
    const float q = sum > 0.0f ? weight[dir] / sum : 0.0f;
    d.share[dir] = constraint == 2 ? (d.share[dir] + q) / 2.0f : q;
    if (d.share[dir] > 0.0f) continue;
    d.to[dir] = nullptr;
    d.share[dir] = 0.0f;
  }
}

// trunc(remainder + m x holding) in single precision, the rest carried.
double singlePrecisionEmigrants(float& remainder, const int& holding, const float& m) {
  const float e = remainder + m * static_cast<float>(holding);
  const float E = std::trunc(e);
  remainder = e - E;
  if (!std::isfinite(remainder)) remainder = 0.0f;  // an undefined rate must not stick
  return static_cast<double>(E);
}

}  // namespace

// ---------------------------------------------------------------------------
// Eight-neighbour diffusion
// ---------------------------------------------------------------------------

// The grown number plus the fluxes from the eight neighbours go into the
// balance, for a commit that replaces N by the balance
// (State::replace_N_by_BilanMigr): N itself, the neighbours' balances and
// the history are left alone.
int cell::iterateDensity_BaseModel_1_Diffusion(const int& layer, const bool& stochastic,
                                               const DemographicRates& rates) {
  State& s = states[layer];
  if (s.K <= 0) return 0;
  const float D = diffusionCoefficient(s.F, rates.cellSize);
  int grown = growBevertonHolt(s, rates.growth[0]);
  if (stochastic) grown = poissonCount(static_cast<float>(grown));

  const cell* const around[8] = {north, west, south, east, northWest, northEast, southWest, southEast};
  bool anyone = s.N != 0;
  for (const cell* n : around) anyone = anyone || (n != nullptr && n->states[layer].N != 0);
  if (!anyone) return 0;

  std::int64_t flux = 0;
  for (int k = 0; k < 8; ++k) {
    const cell* n = around[k];
    if (n == nullptr || n->states[layer].K <= 0) continue;
    const std::int64_t difference = static_cast<std::int64_t>(n->states[layer].N) - s.N;
    flux += diffusionFlux(k < 4 ? kOrthogonalWeight : kDiagonalWeight, D, difference);
  }
  s.BilanMigr += grown + flux;
  return 0;
}

// ---------------------------------------------------------------------------
// Variants of the one-layer step of models 2 and 3
// ---------------------------------------------------------------------------

// Growth by a fixed factor of the generation instead of Beverton-Holt.
int cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_ExpGr(int layer, const bool& stochastic,
                                                                       const bool& binomial,
                                                                       const DemographicRates& rates) {
  State& s = states[layer];
  if (s.K <= 0) {
    recordNoEmigrants(layer);
    return 0;
  }
  const int grown = growExponentially(s, exponentialFactor(_Current_time, rates.growth[0]));
  return finishOneLayerStep(layer, grown, stochastic, binomial, rates.oneLayerMigration);
}

// A layer above K falls back to K at once.
int cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_KN(int layer, const bool& stochastic,
                                                                    const bool& binomial,
                                                                    const DemographicRates& rates) {
  State& s = states[layer];
  if (s.K <= 0) {
    recordNoEmigrants(layer);
    return 0;
  }
  return finishOneLayerStep(layer, growUpToCapacity(s, rates.growth[0]), stochastic, binomial,
                            rates.oneLayerMigration);
}

// Growth as the KN variant; each rated neighbour receives its class rate of
// the grown number (no friction shares, no binomial dealing, MigrationRate
// not read); a layer without capacity may be emptied.
int cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_with_m_changes(int layer, const bool& stochastic,
                                                                                const bool& /*notRead*/,
                                                                                const bool& emptyWithoutCapacity,
                                                                                const DemographicRates& rates) {
  State& s = states[layer];
  if (s.K <= 0) {
    if (emptyWithoutCapacity) s.N = 0;
    recordNoEmigrants(layer);
    return 0;
  }
  int grown = growUpToCapacity(s, rates.growth[0]);
  if (stochastic) grown = poissonCount(static_cast<float>(grown));
  s.N = grown;
  const ClassRates r = classRatesOf(*this, layer, rates);
  DispersalShares d;
  if (!ratedNeighbours(*this, layer, r, d)) return 0;
  return sendByClassRates(*this, layer, grown, r, d, r.sum * static_cast<float>(grown) >= 1.0f, stochastic, nullptr);
}

// The layer holds K at once (no growth, no draw of it) and sends m K
// emigrants, drawn from a Poisson law without the cap at the layer's
// number when stochastic.
int cell::iterateDensity_Instantaneous_colonization(int layer, const bool& stochastic, const bool& binomial,
                                                    const DemographicRates& rates) {
  State& s = states[layer];
  if (s.K <= 0) {
    recordNoEmigrants(layer);
    return 0;
  }
  s.N = s.K;
  DispersalShares d;
  int result;
  if (!layerMaySend(layer, true, d, result)) return result;
  float emigrants = boundedEmigrants(rates.oneLayerMigration * static_cast<float>(s.K));
  if (stochastic) emigrants = static_cast<float>(poissonCount(emigrants));
  return dealOneLayer(layer, d, emigrants, s.K, binomial);
}

// ---------------------------------------------------------------------------
// Variants of the two-layer step of models 21 to 23
// ---------------------------------------------------------------------------

// No assimilation: after the growth the gene flow between the layers is
// recorded as moves, and the numbers stay those of the growth.
int cell::iterateDensity_doubleLayer_hybridization(const int& layer, const int& competitionType,
                                                   const bool& stochastic, const bool& binomial,
                                                   const DemographicRates& rates) {
  if (!beginTwoLayerPass(layer)) return 0;
  const bool allowed = emigrationAllowed(layer, rates.delayedMigration);
  if (layer == 0) growWithGeneFlow(*this, competitionType, stochastic, rates);
  return disperseLayer(layer, states[layer].N, allowed, rates.migration[layer], stochastic, binomial);
}

// The hybridization variant whose shares also weigh the neighbours'
// numbers (DispersalConstraint) and whose emigrants are counted in single
// precision.
int cell::iterateDensity_doubleLayer_hybridization_specialdispersal(const int& layer, const int& competitionType,
                                                                    const bool& stochastic, const bool& binomial,
                                                                    const int& densityMode,
                                                                    const DemographicRates& rates) {
  if (!beginTwoLayerPass(layer)) return 0;
  const bool allowed = emigrationAllowed(layer, rates.delayedMigration);
  if (layer == 0) growWithGeneFlow(*this, competitionType, stochastic, rates);
  DispersalShares d;
  int result;
  if (!layerMaySend(layer, allowed, d, result)) return result;
  weighByDensities(*this, layer, densityMode, rates.dispersalConstraint, d);
  const int holding = states[layer].N;
  const double E = singlePrecisionEmigrants(emigrantRemainder[layer], holding, rates.migration[layer]);
  sendLayerEmigrants(layer, holding, E, d, stochastic, binomial);
  return 1;
}

// Each rated neighbour receives its class rate of the layer, its fraction
// carried in the direction's accumulator (or a Poisson draw when
// stochastic), once the carried total of the rates makes an emigrant.
int cell::iterateDensity_doubleLayer_assimilation_mchanges(const int& layer, const int& competitionType,
                                                           const bool& stochastic, const DemographicRates& rates) {
  if (!beginTwoLayerPass(layer)) return 0;
  const bool allowed = emigrationAllowed(layer, rates.delayedMigration);
  if (layer == 0) assimilateCheckedAndGrow(*this, competitionType, stochastic, rates);
  if (!allowed) {
    recordNoEmigrants(layer);
    return 1;
  }
  const ClassRates r = classRatesOf(*this, layer, rates);
  DispersalShares d;
  if (!ratedNeighbours(*this, layer, r, d)) return 0;
  const int holding = states[layer].N;
  const bool moves = carriedEmigrants(layer, holding, r.sum) >= 1.0;
  return sendByClassRates(*this, layer, holding, r, d, moves, stochastic, &states[layer]);
}

// Competition by vegetation (none on class 31, full elsewhere), optionally
// progressive assimilation rates and a migration rate divided by
// MigrDecrease in a layer above 0.9 K.
int cell::iterateDensity_doubleLayer_assimilation_variouscompetition(
    const int& layer, const int& /*notRead*/, const bool& stochastic, const bool& binomial,
    const bool& decreaseMigration, const bool& slowAssimilationOn31, const bool& progressiveAssimilation,
    const DemographicRates& rates) {
  if (!beginTwoLayerPass(layer)) return 0;
  const State& s = states[layer];
  const bool allowed = emigrationAllowed(layer, rates.delayedMigration);
  float m = rates.migration[layer];
  if (decreaseMigration && static_cast<double>(s.N) > 0.9 * static_cast<double>(s.K)) {
    m /= static_cast<float>(rates.migrationDecrease);
  }
  if (layer == 0) {
    if (layersMeet()) {
      double a01 = rates.layer0To1;
      double a10 = rates.layer1To0;
      if (progressiveAssimilation) {
        advanceAssimilationRates(*this, slowAssimilationOn31, rates);
        a01 = assimilationRate_P1_to_P2;
        a10 = assimilationRate_P2_to_P1;
      }
      assimilateChecked(*this, a01, a10);
    }
    growBothLayers(presentVegetation == 31 ? 0 : 2, rates.growth[0], rates.growth[1], stochastic);
  }
  return disperseLayer(layer, s.N, allowed, m, stochastic, binomial);
}

// Either layer without capacity sends nobody (and may be emptied); no
// delay threshold; full competition without draws; each usable direction
// receives its class rate of the layer, nothing carried (a Poisson draw
// when stochastic).
int cell::iterateDensity_competition_density_dependant_Fast_with_m_changes(int layer, const bool& stochastic,
                                                                           const bool& /*notRead*/,
                                                                           const bool& emptyWithoutCapacity,
                                                                           const DemographicRates& rates) {
  if (numLayers < 2 || layer < 0 || layer > 1) return 0;
  State& s = states[layer];
  if (s.K <= 0) {
    if (emptyWithoutCapacity) s.N = 0;
    recordNoEmigrants(layer);
    return 0;
  }
  if (layer == 0) assimilateCheckedAndGrow(*this, 2, false, rates);
  DispersalShares d;
  int result;
  if (!layerMaySend(layer, true, d, result)) return result;
  const ClassRates r = classRatesOf(*this, layer, rates);
  const int holding = s.N;
  return sendByClassRates(*this, layer, holding, r, d, r.sum * static_cast<float>(holding) >= 1.0f, stochastic,
                          nullptr);
}
