// One grid square that holds land, with one State per population layer.
//
// The run-wide context (settings, history store, current generation,
// calendar time) reaches the cell code through the class-wide members
// below, which a CellPublication (cell_publication.h) sets and withdraws;
// the lattice migration rates are the running simulation's.
#ifndef KESTRAVA2_WORLD_CELL_H
#define KESTRAVA2_WORLD_CELL_H

#include <cassert>
#include <cstdint>

#include "demographic_rates.h"
#include "stadedb.h"

class TExtendedSettings;

// The demographic state of one layer of one cell in the running generation.
class State {
 public:
  State();
  virtual ~State();

  // Fractional-migrant accumulators: add the fraction; a sum strictly above
  // 1.0 releases one migrant into count (at most one per call).
  void updateFractionalMigr_N(int& count, const float& fraction);
  void updateFractionalMigr_W(int& count, const float& fraction);
  void updateFractionalMigr_S(int& count, const float& fraction);
  void updateFractionalMigr_E(int& count, const float& fraction);
  void updateFractionalMigrIntedeme(float fractionA, int& countA, float fractionB, int& countB);

  // End-of-generation commits of the migration balance (the cell is named
  // in the message of a negative density). The sum is taken in 64 bits:
  // commitBalance returns it (0 when it went negative) while N keeps it up
  // to the largest int, so that the caller can record, and the history
  // store refuse, a density beyond the int range; add_BilanMigr_to_N
  // returns N.
  int add_BilanMigr_to_N(const class cell* c);
  std::int64_t commitBalance(const class cell* c);
  // The committed density of a sum: the sum, or 0 after the log lines of a
  // negative density (naming the cell and the current generation).
  static std::int64_t committedDensity(const std::int64_t& sum, const class cell* c);
  int add_BilanMigr_float_to_N(bool clearBalance, const class cell* c);
  int replace_N_by_BilanMigr(const class cell* c);

  int N;
  float N_float;
  int K;
  float F;
  // Arrivals minus departures of the running generation; 64 bits, since
  // four neighbours may each send up to 2^30 individuals.
  std::int64_t BilanMigr;
  bool S_flag;
  float S_value1;
  float S_value2;
  float BilanMigr_float;
  float FractionalGrowth;
  float FractionalMigr_P1_to_P2;
  float FractionalMigr_P2_to_P1;
  float FractionalMigr_N;
  float FractionalMigr_W;
  float FractionalMigr_S;
  float FractionalMigr_E;
};

// Directions in the order in which emigrants are dealt out.
enum DispersalDirection { DIR_NORTH = 0, DIR_WEST = 1, DIR_SOUTH = 2, DIR_EAST = 3 };

class cell {
 public:
  cell();
  virtual ~cell();
  cell(const cell&) = delete;
  cell& operator=(const cell&) = delete;

  void init();

  // Reads of the history record; t in 0..EndTime, layer in range, history
  // set.
  int getN(const int& t, const int& layer) const { return recorded(layer).N.get(t); }
  int getmN(const int& t, const int& layer) const { return recorded(layer).mN.get(t); }
  int getmS(const int& t, const int& layer) const { return recorded(layer).mS.get(t); }
  int getmW(const int& t, const int& layer) const { return recorded(layer).mW.get(t); }
  int getmE(const int& t, const int& layer) const { return recorded(layer).mE.get(t); }

  int findDateOfColonization(const int& layer) const;
  int findDateOfMinimumColonization(const int& threshold, const int& layer) const;
  int mTotal(const int& t, const int& layer) const;
  bool EdgeorCoastCell() const;
  std::int64_t ComputeCumulativeDensityOfCell(const int& T, const int& layer) const;

  // Density models of a run with one layer (models 1, 2 and 3), with the
  // rates of the generation being computed (DemographicRates::ofGeneration).
  int iterateDensity_BaseModel_MigrMax_fast(const int& layer, const DemographicRates& rates);
  int iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(const int& layer, const bool& stochastic,
                                                             const bool& binomial, const DemographicRates& rates);
  // Density model of a run with two layers (models 21, 22 and 23).
  int iterateDensity_doubleLayer_assimilation(const int& layer, const int& competitionType,
                                              const bool& stochastic, const bool& binomial,
                                              const DemographicRates& rates);

  // Further density steps, which no model number selects (cell_further.cpp).
  // Each varies a step above only where its comment there says; the rates must
  // come from DemographicRates::withFurtherModels.
  int iterateDensity_BaseModel_1_Diffusion(const int& layer, const bool& stochastic, const DemographicRates& rates);
  int iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_ExpGr(int layer, const bool& stochastic,
                                                                   const bool& binomial, const DemographicRates& rates);
  int iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_KN(int layer, const bool& stochastic, const bool& binomial,
                                                                const DemographicRates& rates);
  int iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_with_m_changes(int layer, const bool& stochastic,
                                                                            const bool& notRead,
                                                                            const bool& emptyWithoutCapacity,
                                                                            const DemographicRates& rates);
  int iterateDensity_Instantaneous_colonization(int layer, const bool& stochastic, const bool& binomial,
                                                const DemographicRates& rates);
  int iterateDensity_doubleLayer_hybridization(const int& layer, const int& competitionType, const bool& stochastic,
                                               const bool& binomial, const DemographicRates& rates);
  int iterateDensity_doubleLayer_hybridization_specialdispersal(const int& layer, const int& competitionType,
                                                                const bool& stochastic, const bool& binomial,
                                                                const int& densityMode, const DemographicRates& rates);
  int iterateDensity_doubleLayer_assimilation_mchanges(const int& layer, const int& competitionType,
                                                       const bool& stochastic, const DemographicRates& rates);
  int iterateDensity_doubleLayer_assimilation_variouscompetition(const int& layer, const int& notRead,
                                                                 const bool& stochastic, const bool& binomial,
                                                                 const bool& decreaseMigration,
                                                                 const bool& slowAssimilationOn31,
                                                                 const bool& progressiveAssimilation,
                                                                 const DemographicRates& rates);
  int iterateDensity_competition_density_dependant_Fast_with_m_changes(int layer, const bool& stochastic,
                                                                       const bool& notRead,
                                                                       const bool& emptyWithoutCapacity,
                                                                       const DemographicRates& rates);

  int computeNumberOfMigrantsDuringLocalGrowth(const int& duration, const int& layer) const;

  // Places n founders of source id in the layer and spreads what exceeds K
  // over the neighbours.
  int ArrangeInitialDensity(int n, int id, int layer);

  // Per-generation lattice migration rates of the running simulation.
  static void Init_m_vector();
  static void delete_m_vector();

  bool visited;
  float assimilationRate_P1_to_P2;
  float assimilationRate_P2_to_P1;
  StateOfDemes* history;
  cell* east;
  cell* west;
  cell* north;
  cell* south;
  cell* northWest;
  cell* northEast;
  cell* southWest;
  cell* southEast;
  State* states;
  int row;
  int column;
  int dbIndex;
  int* sourceId;
  int overflowSourceId;
  bool colonised;
  bool isCoast;
  int river;
  bool emerged;
  bool accessible;
  float* emigrantRemainder;
  float altitude;
  float roughness;
  int presentVegetation;
  int lgmVegetation;
  int mMapClass;
  int selectionId;

  // Layers this cell was made for.
  int numLayers;

  static int _Current_time;
  static int _Current_RealBP_time;
  static TExtendedSettings* _Settings;
  static StateDB* _States;
  static float* _m_array;
  static long _lidum;

  // The series of a layer of the history record, for the readers above.
  const StatesOfCell& recorded(const int& layer) const { return history->states[layer]; }

  // ---- helpers of the one-layer models (cell_models.cpp) ----
  // Growth, sharing and dealing are written once here; every density step
  // (one layer, two layers and their variants, on the cells or on the
  // generation loop's copies, cell_sweep.h) goes through them.

  // The neighbours that can receive a layer's emigrants, indexed by
  // DispersalDirection (the dealing order north, west, south, east), and
  // their shares in inverse proportion to friction.
  struct DispersalShares {
    cell* to[4];      // null where the direction cannot receive
    float share[4];   // 1 / (F x weightSum); 0 where the direction cannot receive
    float weightSum;  // sum of 1/F over the usable neighbours; 0 when there is none
  };
  // What the dealing reads of the shares: the share of each direction and
  // whether it can receive (1) or not (0). Ints, so that the four
  // directions can be dealt side by side.
  struct DealingShares {
    float share[4];
    int usable[4];
  };
  // The shares of d as the dealing reads them.
  static DealingShares dealingOf(const DispersalShares& d);
  // The probability each usable direction draws with when the emigrants are
  // dealt by binomials: north its share, a later direction its share of
  // what it and the later ones hold, the last usable direction 1; each
  // clamped into [0, 1], 0 where none.
  static void binomialProbabilities(const DealingShares& d, float p[4]);

  // The constants of a layer's Beverton-Holt law, in float: 1 + r and r / K
  // (K > 0), as the law has always computed them.
  struct GrowthLaw {
    float onePlusR;
    float rOverK;
    static GrowthLaw of(const float& r, const int& K) { return {1.0f + r, r / static_cast<float>(K)}; }
  };
  // (1 + r) x / (1 + r x / K), the numerator in float and the quotient in
  // double; K > 0. Not finite when 1 + r x / K is 0 (a negative r).
  static double bevertonHoltGrowth(const float& x, const float& r, const int& K) {
    return bevertonHoltGrowth(x, GrowthLaw::of(r, K));
  }
  static double bevertonHoltGrowth(const float& x, const GrowthLaw& law) {
    const float numerator = law.onePlusR * x;
    const double denominator = static_cast<double>(law.rOverK * x) + 1.0;
    return static_cast<double>(numerator) / denominator;
  }
  // The whole individuals of y (rounded to float) with the rest of y in
  // fraction. A y that is negative or not finite gives 0 and fraction 0, a
  // finite y beyond the int range the largest float below 2^31, fraction 0.
  static int wholeIndividuals(const double& y, float& fraction);
  // N + fraction grown by the Beverton-Holt law; fraction receives the new
  // fraction, N is left to the caller. K > 0.
  static int growBevertonHolt(const int& N, float& fraction, const GrowthLaw& law) {
    const float x = static_cast<float>(N) + fraction;
    return wholeIndividuals(bevertonHoltGrowth(x, law), fraction);
  }
  static int growBevertonHolt(State& s, const float& r) {
    return growBevertonHolt(s.N, s.FractionalGrowth, GrowthLaw::of(r, s.K));
  }
  // The emigrants of a step, bounded by 2^30.
  static float boundedEmigrants(const float& emigrants);
  // trunc(poidev(mean)) drawn from the one stream through _lidum.
  static int poissonCount(const float& mean);

  // One step of model 1 on a layer's values, wherever they are held: N
  // grows by the law (of a K > 0); when some direction can receive, the
  // emigrants of rate m are dealt into counts (zeroed by the caller) with
  // the carried fractions (the accumulators of the directions north, west,
  // south, east) and the result is true.
  static bool stepCarryingFractions(int& N, float& growthFraction, const GrowthLaw& law, float carried[4],
                                    const DealingShares& d, const bool& anyUsable, const float& m, int counts[4]);
  // Its second half, on the grown N: the dealing.
  static bool dealCarryingFractions(const int& grown, float carried[4], const DealingShares& d,
                                    const bool& anyUsable, const float& m, int counts[4]);
  // One step of model 2 (or 3 when stochastic) on a layer's values: N grows
  // (drawn from a Poisson law under model 3); when some direction can
  // receive, the emigrants are dealt into counts by binomial draws and the
  // result is true.
  // p: the binomial probabilities of the shares (binomialProbabilities).
  static bool stepDealingBinomials(const bool& stochastic, int& N, float& growthFraction, const GrowthLaw& law,
                                   const DealingShares& d, const float p[4], const bool& anyUsable, const float& m,
                                   int counts[4]);

  // The rule of every fractional-migrant accumulator of State: the fraction
  // is added (in float, the fraction first); a sum strictly above 1.0
  // releases one migrant into count and keeps the rest. Callers pass the
  // part of a share that truncation dropped, so the released migrants keep
  // the long-run sum of the shares; one call releases at most one migrant.
  static void carryFraction(float& accumulator, int& count, const float& fraction) {
    // Without a branch: whether a migrant is released follows the
    // fractions, which no predictor can.
    // (sum - 0 is sum itself, so the one subtraction serves both cases.)
    const float sum = fraction + accumulator;
    const int released = sum > 1.0f ? 1 : 0;
    count += released;
    accumulator = sum - static_cast<float>(released);
  }

  // Candidates exist and have K > 0 in the layer (and are accessible when
  // onlyAccessible); usable ones also have 0 < F < 1.
  void collectDispersalShares(const int& layer, const bool& onlyAccessible, DispersalShares& out) const;
  // Whether the layer may send anyone: false, with zeros recorded and the
  // step's result set (1 when emigration is not allowed, 0 when no
  // neighbour can receive), or true with the friction shares in d.
  bool layerMaySend(const int& layer, const bool& allowed, DispersalShares& d, int& result);
  // share x emigrants per usable direction, floored; the dropped fraction
  // goes into the direction's accumulator (carried, by dealing direction),
  // which may add one migrant. The dealers return the sum of the counts;
  // a direction that cannot receive gets 0.
  static std::int64_t dealWithAccumulators(float carried[4], const float& emigrants, const DealingShares& d,
                                           int counts[4]);
  static std::int64_t dealWithAccumulators(State& s, const float& emigrants, const DispersalShares& d,
                                           int counts[4]);
  // share x emigrants per usable direction, floored, nothing carried.
  static std::int64_t dealByFloor(const float& emigrants, const DealingShares& d, int counts[4]);
  // total dealt by successive binomial draws north, west, south (each with
  // its share of what the later directions leave), east taking the rest; the
  // last usable direction always receives the whole remainder.
  static std::int64_t dealByBinomials(const int& total, const DealingShares& d, const float p[4], int counts[4]);
  static std::int64_t dealByBinomials(const int& total, const DispersalShares& d, int counts[4]) {
    const DealingShares dealing = dealingOf(d);
    float p[4];
    binomialProbabilities(dealing, p);
    return dealByBinomials(total, dealing, p, counts);
  }
  // Clamps a binomial probability into [0, 1] (NaN gives 0).
  static float clampProbability(const float& p);
  // Takes back what the counts send beyond holding, east first, then west,
  // north and south, so that a cell never sends more than it holds; dealt
  // is the sum of the counts.
  static void takeBackExcessEmigrants(int counts[4], const std::int64_t& dealt, const int& holding);
  static void takeBackExcessEmigrants(int counts[4], const int& holding);
  // Steps 5 to 12 of models 2 and 3 once the layer has grown to grown: the
  // Poisson draw of the grown number when stochastic, N set, the shares,
  // the emigrants of rate m (a Poisson draw of them, at most grown, when
  // stochastic) dealt and sent; 0, with zeros recorded, when no neighbour
  // can receive.
  int finishOneLayerStep(const int& layer, int grown, const bool& stochastic, const bool& binomial, const float& m);
  // Deals the emigrants (nobody below one) by binomials or floored shares,
  // takes back what exceeds holding and sends them; returns 1.
  int dealOneLayer(const int& layer, const DispersalShares& d, const float& emigrants, const int& holding,
                   const bool& binomial);
  // Moves the counts from this cell's balance to the usable neighbours'
  // balances of the layer and records all four directions, zeros included,
  // at the current generation.
  void sendEmigrants(const int& layer, const DispersalShares& d, const int counts[4]);
  // Records zero emigrants towards every neighbour of the layer.
  void recordNoEmigrants(const int& layer);

  // ---- helpers of the two-layer model (cell_doublelayer.cpp) ----

  // 2 n0 n1 / (n0 + n1)^2: the chance that two individuals drawn with
  // replacement from the two layers belong to different layers. Both
  // products are exact 64-bit integers; 0 when both layers are empty.
  static float encounterProbability(const int& n0, const int& n1);
  // Both layers hold individuals and layer 0 has capacity: the layers can
  // exchange individuals.
  bool layersMeet() const;
  // Exchanges individuals between the two layers (rates a01 from layer 0
  // to layer 1, a10 back) and records both moves at the current generation;
  // returns the encounter probability the moves were drawn from.
  float assimilateLayers(const double& a01, const double& a10);
  // The whole movers q01 of x01 (layer 0 to 1, at most n0) and q10 of x10
  // (back, at most n1), the dropped fractions carried in layer 0's
  // between-layer accumulators; both moves recorded at the current
  // generation. The layers' numbers are left to the caller.
  void recordLayerMoves(const float& x01, const float& x10, const int& n0, const int& n1, int& q01, int& q10);
  // What each layer loses to its competitor under competition type 0, 1
  // or 2, given the two sizes x0 and x1 with their carried fractions.
  static void competitionTerms(const int& type, const float& x0, const float& x1, float& term0, float& term1);
  // x (1 + r ((K - x) - term) / K), whole individuals returned and the rest
  // in fraction; K > 0. A negative result gives 0 and fraction 0.
  static int logisticGrowth(const float& x, const float& r, const int& K, const float& term, float& fraction);
  // Grows both layers of the cell with the competition type.
  void growBothLayers(const int& competitionType, const float& r0, const float& r1, const bool& stochastic);
  // Sends the layer's emigrants (rate m, carried remainder, direction
  // accumulators) out of holding individuals; nobody leaves unless allowed.
  // 0 when the layer has no capacity or no neighbour can receive, else 1.
  int disperseLayer(const int& layer, const int& holding, const bool& allowed, const float& m,
                    const bool& stochastic, const bool& binomial);
  // floor(holding x m + the layer's carried remainder), the rest carried.
  double carriedEmigrants(const int& layer, const int& holding, const float& m);
  // Deals E emigrants (a Poisson draw of them, at most holding, when
  // stochastic) by binomials or with the direction accumulators, takes back
  // what exceeds holding and sends them.
  void sendLayerEmigrants(const int& layer, const int& holding, double E, const DispersalShares& d,
                          const bool& stochastic, const bool& binomial);
  // Step 1 of the two-layer model: false when the cell has no second layer,
  // or (layer 1 emptied, zeros recorded) when layer 1 has no capacity.
  bool beginTwoLayerPass(const int& layer);
  // The layer held at least DelayedMigration x K at the start of the step.
  bool emigrationAllowed(const int& layer, const double& delayedMigration) const;

  // ---- helpers of the founders' spreading (populationSource.cpp) ----
};

#include "cell_steps.h"

#endif
