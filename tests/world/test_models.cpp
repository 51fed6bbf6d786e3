// The one-layer density models: Beverton-Holt growth with its carried
// fraction, friction shares, the deterministic and binomial dealing of
// emigrants, the cap at the cell's own number and the arrival records.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "support/grid_fixture.h"

namespace {

using testsupport::currentRates;
using testsupport::GridFixture;
using testsupport::GridPlan;
using testsupport::Matrix;

// Tests that drive single cells of a small grid through the density-step methods of cell.
// GridFixture builds the grid from a GridPlan of per-layer K, F and N matrices and an optional
// mask. Each test reads back the new number, the carried fractions and the per-direction emigrant
// counts that neighbours record in their facing history series. Most tests follow one order: build
// the fixture, set growth and migration rates, optionally fill history with a sentinel and record
// initial densities, then for each generation call beginGeneration, step the cells and call
// commitGeneration before reading getN. Growth is checked against the closed-form Beverton-Holt
// trajectory, dealing against a table of exact splits, and the stochastic models against sample
// moments.
constexpr int kUnwritten = -7777;  // sentinel of the history entries no step wrote

// Steps one cell with the model number of the driver and the rates it
// hands over.
int stepModel(cell* c, int model, int layer = 0) {
  const DemographicRates rates = currentRates();
  // Models 2 and 3 call one method and differ only in its first flag. The ensemble tests show that
  // false deals a fixed emigrant number by binomial draws, and true draws both growth and
  // emigrants.
  switch (model) {
    case 1:
      return c->iterateDensity_BaseModel_MigrMax_fast(layer, rates);
    case 2:
      return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(layer, false, true, rates);
    default:
      return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(layer, true, true, rates);
  }
}

// What the cell recorded as sent towards each direction (DispersalDirection
// order), read from the neighbours' facing series; -1 where no neighbour.
std::array<int, 4> recordedSends(const cell* c, int t, int layer = 0) {
  // Each send is read on the receiving side: what the centre sent north is the north neighbour's
  // arrivals from the south (getmS), and so on. The array is in north, west, south, east order to
  // match the DIR_ indices, and -1 keeps a missing neighbour distinct from a recorded 0.
  return {c->north ? c->north->getmS(t, layer) : -1, c->west ? c->west->getmE(t, layer) : -1,
          c->south ? c->south->getmN(t, layer) : -1, c->east ? c->east->getmW(t, layer) : -1};
}

// A 3 x 3 grid around the cell (1, 1). Neighbour positions by direction.
constexpr int kRow[4] = {0, 1, 2, 1};
// Index d follows the same order: d = 0 is north at (0, 1), 1 is west at (1, 0), 2 is south at (2,
// 1) and 3 is east at (1, 2).
constexpr int kCol[4] = {1, 0, 1, 2};

// ---------------------------------------------------------------------------
// Growth
// ---------------------------------------------------------------------------

// A centre whose four neighbours all have F = 1: it grows alone.
GridPlan isolatedCell(int K, int N0, int endTime) {
  GridPlan plan;
  plan.layers[0].K = {{0, 100, 0}, {100, K, 100}, {0, 100, 0}};
  // The corners keep F = 0.5 but have K = 0; the dealing table shows that a zero-capacity
  // neighbour receives nothing, just as an F = 1 neighbour does.
  plan.layers[0].F = {{0.5f, 1.0f, 0.5f}, {1.0f, 0.5f, 1.0f}, {0.5f, 1.0f, 0.5f}};
  plan.layers[0].N = {{0, 0, 0}, {0, N0, 0}, {0, 0, 0}};
  plan.endTime = endTime;
  return plan;
}

// The real-valued growth is truncated to whole individuals, and the remainder is kept in
// FractionalGrowth for the next step. Trace with r = 0.5, K = 100: 1.5 x 50 / (1 + 0.25) = 60 with
// no remainder; then 90 / 1.3 = 69.23, giving N = 69 and fraction 0.2308.
TEST(OneLayerGrowth, FirstStepsKeepTheFractionOfTheTruncatedGrowth) {
  struct Case {
    int N0;
    int expected1;
    float fraction1;
    int expected2;
    float fraction2;
  };
  // r = 0.5, K = 100: 50 -> 60 exactly -> 69.23; 10 -> 14.2857 (the next
  // step, 20 in exact arithmetic, is left to the trajectory test).
  for (const Case& c : {Case{50, 60, 0.0f, 69, 0.2308f}, Case{10, 14, 0.2857f, -1, 0.0f}}) {
    SCOPED_TRACE(c.N0);
    GridFixture grid(isolatedCell(100, c.N0, 2));
    grid.setDouble(DBL_GrowthRate, 0.5);
    grid.setDouble(DBL_MigrationRate, 0.1);
    cell* centre = grid.at(1, 1);
    grid.beginGeneration();
    // Every neighbour has F = 1 or K = 0, so the call reports 0 and deals nobody out.
    EXPECT_EQ(centre->iterateDensity_BaseModel_MigrMax_fast(0, currentRates()), 0);  // nobody can receive
    EXPECT_EQ(centre->states[0].N, c.expected1);
    EXPECT_NEAR(centre->states[0].FractionalGrowth, c.fraction1, 1e-4);
    // A negative expected2 marks a case where only the first step is checked.
    if (c.expected2 < 0) continue;
    // Committing and then beginning again moves to the next generation, so the second step starts
    // from the first step's result, as in the multi-generation tests below.
    grid.commitGeneration();
    grid.beginGeneration();
    centre->iterateDensity_BaseModel_MigrMax_fast(0, currentRates());
    EXPECT_EQ(centre->states[0].N, c.expected2);
    EXPECT_NEAR(centre->states[0].FractionalGrowth, c.fraction2, 1e-3);
  }
}

TEST(OneLayerGrowth, IsolatedCellFollowsTheClosedFormTrajectory) {
  struct Case {
    int model;
    double r;
    int K;
    int N0;
  };
  const int generations = 200;
  // The case with N0 = 5000 above K = 1000 checks that the trajectory falls toward K from above.
  for (const Case& c : {Case{1, 0.5, 100, 1}, Case{1, 0.05, 10000, 5}, Case{2, 1.2, 50, 3},
                        Case{1, 0.3, 1000, 5000}, Case{2, 0.02, 3000, 17}}) {
    SCOPED_TRACE("model " + std::to_string(c.model) + " r " + std::to_string(c.r) + " K " + std::to_string(c.K));
    GridFixture grid(isolatedCell(c.K, c.N0, generations));
    grid.setDouble(DBL_GrowthRate, c.r);
    // The migration rate is nonzero, yet the sends must stay 0 because every neighbour has F = 1.
    grid.setDouble(DBL_MigrationRate, 0.25);
    grid.fillHistory(kUnwritten);
    grid.recordInitialDensities();
    cell* centre = grid.at(1, 1);
    for (int t = 1; t <= generations; ++t) {
      grid.beginGeneration();
      grid.passOverOccupied(0, [&](cell* x) { EXPECT_EQ(stepModel(x, c.model), 0); });
      grid.commitGeneration();
      // r passes through float before the power, so the expected trajectory uses the
      // single-precision rate rather than the exact double.
      const double growth = std::pow(1.0 + static_cast<double>(static_cast<float>(c.r)), t);
      // This is N_t = K N0 g / (K + N0 (g - 1)) with g = (1 + r)^t. For K = 100, N0 = 1, r = 0.5,
      // t = 1 it gives 150 / 100.5 = 1.49: getN is 1 while N plus the fraction is about 1.49.
      const double expected = c.K * c.N0 * growth / (c.K + c.N0 * (growth - 1.0));
      // The whole number lags the real-valued size by less than one
      // individual; the size itself (number plus carried fraction) follows
      // the law up to the drift of single-precision arithmetic over 200
      // steps (a few parts in a million).
      const double drift = 1e-5 * expected + 1e-3;
      // getN holds only the truncated whole number, so it may trail the closed form by up to one
      // individual.
      ASSERT_NEAR(centre->getN(t, 0), expected, 1.0 + drift) << "generation " << t;
      const State& s = centre->states[0];
      ASSERT_NEAR(s.N + s.FractionalGrowth, expected, drift) << "generation " << t;
      // The history was filled with kUnwritten, so zeros here show that each step wrote its send
      // records.
      ASSERT_EQ(recordedSends(centre, t), (std::array<int, 4>{0, 0, 0, 0})) << "generation " << t;
    }
  }
}

TEST(OneLayerGrowth, NonFiniteOrNegativeGrowthGivesAnEmptyCell) {
  // r = -0.5, K = 100: the denominator 1 + r x / K is 0 at x = 200 and
  // negative beyond.
  struct Case {
    int N0;
    int expected;
  };
  // With r = -0.5 and K = 100 the step is 0.5 x / (1 - 0.005 x). 200 divides by zero, 300 gives
  // -300, and both end at 0. 150 gives 75 / 0.25 = 300, and 40 gives 20 / 0.8 = 25.
  for (const Case& c : {Case{200, 0}, Case{300, 0}, Case{150, 300}, Case{40, 25}}) {
    SCOPED_TRACE(c.N0);
    GridPlan plan = isolatedCell(100, c.N0, 1);
    plan.layers[0].F[0][1] = 0.5f;  // a usable north neighbour
    GridFixture grid(plan);
    grid.setDouble(DBL_GrowthRate, -0.5);
    grid.setDouble(DBL_MigrationRate, 0.01);
    grid.fillHistory(kUnwritten);
    cell* centre = grid.at(1, 1);
    grid.beginGeneration();
    // The north neighbour is usable, so the call reports 1 even when the cell ends empty.
    EXPECT_EQ(centre->iterateDensity_BaseModel_MigrMax_fast(0, currentRates()), 1);
    EXPECT_EQ(centre->states[0].N, c.expected);
    if (c.expected == 0) {
      // An emptied cell also drops its carried fraction.
      EXPECT_EQ(centre->states[0].FractionalGrowth, 0.0f);
    }
    // Emigrants are m times the grown number and all go to the lone usable north neighbour: 300 x
    // 0.01 = 3, while 25 x 0.01 = 0.25 sends nobody.
    EXPECT_EQ(recordedSends(centre, 1), (std::array<int, 4>{c.expected / 100, 0, 0, 0}));
  }
}

TEST(OneLayerGrowth, WholeIndividualsNeverConvertsAValueOutsideInt) {
  struct Case {
    double y;
    int whole;
    float fraction;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Zero, negative, NaN and infinite inputs give 0 with no fraction. Values at or beyond the int
  // range give the same cap, 2147483520, also with no fraction.
  for (const Case& c : {Case{2.75, 2, 0.75f}, Case{0.0, 0, 0.0f}, Case{-0.5, 0, 0.0f}, Case{nan, 0, 0.0f},
                        Case{inf, 0, 0.0f}, Case{-inf, 0, 0.0f}, Case{1e300, 2147483520, 0.0f},
                        Case{2147483647.0, 2147483520, 0.0f}}) {
    SCOPED_TRACE(c.y);
    // The fraction is preset to -1 so each case shows that the call writes it.
    float fraction = -1.0f;
    EXPECT_EQ(cell::wholeIndividuals(c.y, fraction), c.whole);
    EXPECT_EQ(fraction, c.fraction);
  }
}

// ---------------------------------------------------------------------------
// Dealing out
// ---------------------------------------------------------------------------

struct DealCase {
  const char* name;
  int model;  // 1 or 2
  // The migration rate; emigrants are m times the cell's number, and values above 1 are allowed.
  double m;
  int N;                         // the cell's number; r = 0 keeps it
  std::array<int, 4> K;          // neighbours north, west, south, east; -1: no neighbour
  std::array<float, 4> F;
  // Applied to the neighbour cells' accessible flag before the step.
  std::array<bool, 4> accessible;
  float accumulator;             // preset of the four direction accumulators
  // The value stepModel must return; it is 0 in the one case with no usable receiver.
  int result;
  std::array<int, 4> expected;   // -1: drawn, only the total is fixed
  // The expected sum of all sends, which also checks drawn cases whose split is left open.
  int total;
  float accumulatorAfter;        // NaN: not checked
};

// NaN marks an unchecked field because the test tests it with std::isnan, not by comparing.
constexpr float kNoCheck = std::numeric_limits<float>::quiet_NaN();
constexpr std::array<int, 4> kK = {1000, 1000, 1000, 1000};
constexpr std::array<bool, 4> kOpen = {true, true, true, true};

const DealCase kDealCases[] = {
    {"equal frictions share equally", 1, 0.1, 60, kK, {0.5f, 1.0f, 0.5f, 1.0f}, kOpen, 0.0f, 1, {3, 0, 3, 0}, 6,
     kNoCheck},
    {"shares in inverse proportion to friction", 1, 0.1, 60, kK, {0.5f, 0.25f, 1.0f, 1.0f}, kOpen, 0.0f, 1,
     {2, 4, 0, 0}, 6, kNoCheck},
    {"below one emigrant nobody leaves", 1, 0.1, 9, kK, {0.5f, 0.5f, 0.5f, 0.5f}, kOpen, 0.95f, 1, {0, 0, 0, 0},
     0, 0.95f},
    {"accumulators release a migrant", 1, 0.1, 50, kK, {0.5f, 0.5f, 0.5f, 0.5f}, kOpen, 0.8f, 1, {2, 2, 2, 2}, 8,
     0.05f},
    {"an accumulated sum of exactly one is kept", 1, 0.1, 50, kK, {0.5f, 0.5f, 0.5f, 0.5f}, kOpen, 0.75f, 1,
     {1, 1, 1, 1}, 4, 1.0f},
    {"releases at a sparse front are capped east and west first", 1, 0.5, 2, kK, {0.5f, 0.5f, 0.5f, 0.5f},
     kOpen, 0.9f, 1, {1, 0, 1, 0}, 2, kNoCheck},
    {"a migration rate above one is capped east first", 1, 1.5, 10, kK, {0.5f, 1.0f, 1.0f, 0.5f}, kOpen, 0.0f, 1,
     {7, 0, 0, 3}, 10, kNoCheck},
    {"model 1 skips an inaccessible neighbour", 1, 0.1, 60, kK, {0.5f, 0.5f, 0.5f, 0.5f},
     {true, false, true, true}, 0.0f, 1, {2, 0, 2, 2}, 6, kNoCheck},
    {"model 1 with only an inaccessible neighbour sends nobody", 1, 0.1, 60, kK, {1.0f, 0.5f, 1.0f, 1.0f},
     {true, false, true, true}, 0.0f, 0, {0, 0, 0, 0}, 0, kNoCheck},
    {"model 2 sends to an inaccessible neighbour", 2, 0.1, 60, kK, {1.0f, 0.5f, 1.0f, 1.0f},
     {true, false, true, true}, 0.0f, 1, {0, 6, 0, 0}, 6, kNoCheck},
    {"frictions of 0 and 1 drop out", 1, 0.1, 60, kK, {0.0f, 1.0f, 0.5f, 1.0f}, kOpen, 0.0f, 1, {0, 0, 6, 0}, 6,
     kNoCheck},
    {"no capacity or no neighbour receives nothing", 1, 0.1, 60, {0, 1000, 1000, -1}, {0.5f, 0.5f, 0.5f, 0.5f},
     kOpen, 0.0f, 1, {0, 3, 3, 0}, 6, kNoCheck},
    {"model 2 sends trunc(E)", 2, 0.1, 79, kK, {0.5f, 1.0f, 0.5f, 1.0f}, kOpen, 0.0f, 1, {-1, 0, -1, 0}, 7,
     kNoCheck},
    {"model 2 with four neighbours", 2, 0.3, 100, kK, {0.5f, 0.2f, 0.9f, 0.4f}, kOpen, 0.0f, 1, {-1, -1, -1, -1},
     30, kNoCheck},
    {"model 2 above one sends at most what the cell holds", 2, 1.5, 10, kK, {1.0f, 1.0f, 1.0f, 0.5f}, kOpen, 0.0f,
     1, {0, 0, 0, 10}, 10, kNoCheck},
    {"model 2 gives a lone north neighbour everything", 2, 0.1, 60, kK, {0.3f, 1.0f, 1.0f, 1.0f}, kOpen, 0.0f, 1,
     {6, 0, 0, 0}, 6, kNoCheck},
};

GridPlan dealGrid(const DealCase& c) {
  GridPlan plan;
  // Every cell is in the mask with K = 0, so the corners never receive; only the four direction
  // cells get the case's K and F.
  plan.layers[0].K = Matrix<int>(3, std::vector<int>(3, 0));
  plan.layers[0].F = Matrix<float>(3, std::vector<float>(3, 0.5f));
  plan.layers[0].N = Matrix<int>(3, std::vector<int>(3, 0));
  plan.mask = {"###", "###", "###"};
  plan.layers[0].K[1][1] = 1000;
  plan.layers[0].N[1][1] = c.N;
  for (int d = 0; d < 4; ++d) {
    // A negative K removes that neighbour from the mask, so grid.at returns null there.
    if (c.K[d] < 0) {
      plan.mask[kRow[d]][kCol[d]] = '.';
    } else {
      plan.layers[0].K[kRow[d]][kCol[d]] = c.K[d];
      plan.layers[0].F[kRow[d]][kCol[d]] = c.F[d];
    }
  }
  plan.endTime = 1;
  return plan;
}

TEST(OneLayerDealing, TableOfCases) {
  for (const DealCase& c : kDealCases) {
    SCOPED_TRACE(c.name);
    GridFixture grid(dealGrid(c));
    grid.setDouble(DBL_GrowthRate, 0.0);
    grid.setDouble(DBL_MigrationRate, c.m);
    grid.fillHistory(kUnwritten);
    cell* centre = grid.at(1, 1);
    for (int d = 0; d < 4; ++d) {
      if (cell* n = grid.at(kRow[d], kCol[d])) n->accessible = c.accessible[d];
    }
    State& s = centre->states[0];
    // All four direction accumulators start from the same preset, so the after-values of the table
    // can be checked one by one.
    s.FractionalMigr_N = s.FractionalMigr_W = s.FractionalMigr_S = s.FractionalMigr_E = c.accumulator;

    const int t = grid.beginGeneration();
    EXPECT_EQ(stepModel(centre, c.model), c.result);
    // With r = 0 the number is unchanged: the emigrants are booked in BilanMigr, not subtracted
    // from N.
    EXPECT_EQ(s.N, c.N);

    const std::array<int, 4> sent = recordedSends(centre, t);
    int total = 0;
    for (int d = 0; d < 4; ++d) {
      SCOPED_TRACE(d);
      cell* n = grid.at(kRow[d], kCol[d]);
      if (n == nullptr) {
        EXPECT_EQ(sent[d], -1);
        continue;
      }
      if (c.expected[d] >= 0) {
        EXPECT_EQ(sent[d], c.expected[d]);
      }
      EXPECT_GE(sent[d], 0);
      // The receiving cell's balance must match the send record, and the centre's balance must
      // equal minus the total, so history and balances agree.
      EXPECT_EQ(n->states[0].BilanMigr, sent[d]);  // the balance went where the record says
      total += sent[d];
    }
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(s.BilanMigr, -c.total);
    if (!std::isnan(c.accumulatorAfter)) {
      EXPECT_NEAR(s.FractionalMigr_N, c.accumulatorAfter, 1e-6);
      EXPECT_NEAR(s.FractionalMigr_W, c.accumulatorAfter, 1e-6);
      EXPECT_NEAR(s.FractionalMigr_S, c.accumulatorAfter, 1e-6);
      EXPECT_NEAR(s.FractionalMigr_E, c.accumulatorAfter, 1e-6);
    }
  }
}

// The centre has K = 0 and N = 40. Every model returns 0 and leaves N at 40 despite r = 0.5. East
// and west record 0 rather than the sentinel, and north and south read -1 since the single row has
// no such neighbours.
TEST(OneLayerDealing, CellWithoutCapacityKeepsItsNumberAndRecordsZeros) {
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    GridPlan plan;
    plan.layers[0].K = {{100, 0, 100}};
    plan.layers[0].N = {{0, 40, 0}};
    plan.endTime = 1;
    GridFixture grid(plan);
    grid.setDouble(DBL_GrowthRate, 0.5);
    grid.setDouble(DBL_MigrationRate, 0.5);
    grid.fillHistory(kUnwritten);
    const int t = grid.beginGeneration();
    EXPECT_EQ(stepModel(grid.at(0, 1), model), 0);
    EXPECT_EQ(grid.state(0, 1).N, 40);
    EXPECT_EQ(recordedSends(grid.at(0, 1), t), (std::array<int, 4>{-1, 0, -1, 0}));
  }
}

// The excess over holding is removed east first, then west, north and south. For {3, 2, 5, 1}
// holding 6, the excess of 5 empties east (1) and west (2) and takes 2 from north, leaving {1, 0,
// 5, 0}. Holding 2 leaves 2 in south.
TEST(OneLayerDealing, TakeBackOrderIsEastWestNorthSouth) {
  struct Case {
    std::array<int, 4> counts;  // north, west, south, east
    int holding;
    std::array<int, 4> expected;
  };
  for (const Case& c : {Case{{1, 1, 1, 1}, 4, {1, 1, 1, 1}}, Case{{1, 1, 1, 1}, 2, {1, 0, 1, 0}},
                        Case{{3, 2, 5, 1}, 6, {1, 0, 5, 0}}, Case{{3, 2, 5, 1}, 2, {0, 0, 2, 0}},
                        Case{{3, 2, 5, 1}, 0, {0, 0, 0, 0}}, Case{{0, 0, 0, 7}, 3, {0, 0, 0, 3}}}) {
    std::array<int, 4> counts = c.counts;
    cell::takeBackExcessEmigrants(counts.data(), c.holding);
    EXPECT_EQ(counts, c.expected) << "holding " << c.holding;
  }
}

TEST(OneLayerDealing, BinomialProbabilityIsClamped) {
  // NaN and negatives clamp to 0, values above 1 clamp to 1, and values inside the range pass
  // unchanged.
  EXPECT_EQ(cell::clampProbability(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(cell::clampProbability(-1e-7f), 0.0f);
  EXPECT_EQ(cell::clampProbability(1.0000001f), 1.0f);
  EXPECT_EQ(cell::clampProbability(0.3f), 0.3f);

  // A share a rounding slip put above 1 draws as 1 and the later direction
  // gets what is left (nothing); the lone usable direction gets everything
  // even when its share rounds below 1.
  GridPlan plan;
  plan.layers[0].K = {{100}};
  GridFixture grid(plan);
  cell* target = grid.at(0, 0);
  // North's share is just above 1, so its draw takes all 500 and west, dealt later, has nothing
  // left.
  cell::DispersalShares d{{target, target, nullptr, nullptr}, {1.0000001f, 0.25f, 0.0f, 0.0f}, 1.0f};
  int counts[4] = {0, 0, 0, 0};
  cell::dealByBinomials(500, d, counts);
  EXPECT_EQ(counts[DIR_NORTH], 500);
  EXPECT_EQ(counts[DIR_WEST], 0);

  // A lone usable direction gets every emigrant even though its share is just below 1.
  cell::DispersalShares lone{{target, nullptr, nullptr, nullptr}, {0.99999994f, 0.0f, 0.0f, 0.0f}, 1.0f};
  int loneCounts[4] = {0, 0, 0, 0};
  cell::dealByBinomials(100000, lone, loneCounts);
  EXPECT_EQ(loneCounts[DIR_NORTH], 100000);
}

// The lattice rates are indexed by generation, with entry 0 unused. Generation 1 uses 0.1 and
// generation 2 uses 0.2, so 60 individuals send 6 and then 12 instead of the 30 the 0.5 setting
// would give.
TEST(OneLayerDealing, LatticeRateOfTheGenerationReplacesMigrationRate) {
  GridPlan plan;
  plan.layers[0].K = {{1000, 1000, 1000}};
  plan.layers[0].N = {{0, 60, 0}};
  plan.endTime = 2;
  GridFixture grid(plan);
  grid.setDouble(DBL_GrowthRate, 0.0);
  grid.setDouble(DBL_MigrationRate, 0.5);
  grid.useLatticeRates({-999.0f, 0.1f, 0.2f});
  cell* centre = grid.at(0, 1);
  for (int t = 1; t <= 2; ++t) {
    // The number and all balances are reset before each generation, with no commit in between, so
    // only the rate differs between the two steps.
    centre->states[0].N = 60;
    grid.state(0, 0).BilanMigr = grid.state(0, 2).BilanMigr = centre->states[0].BilanMigr = 0;
    grid.beginGeneration();
    centre->iterateDensity_BaseModel_MigrMax_fast(0, currentRates());
    EXPECT_EQ(centre->states[0].BilanMigr, -6 * t) << "generation " << t;
  }
}

// ---------------------------------------------------------------------------
// Conservation over a random landscape
// ---------------------------------------------------------------------------

GridPlan randomLandscape(unsigned seed, int rows, int cols) {
  // A fixed seed makes the landscape reproducible, and below(n) reduces each draw modulo n.
  std::mt19937 gen(seed);
  const auto below = [&gen](unsigned n) { return static_cast<int>(gen() % n); };
  GridPlan plan;
  plan.layers[0].K = Matrix<int>(rows, std::vector<int>(cols));
  plan.layers[0].F = Matrix<float>(rows, std::vector<float>(cols));
  plan.layers[0].N = Matrix<int>(rows, std::vector<int>(cols, 0));
  plan.mask.assign(rows, std::string(cols, '#'));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // About 15 % of cells are masked out and about 10 % have K = 0; the rest get K from 20 to
      // 419. F is 0 or 1 with about 8 % each, otherwise between 0.02 and 0.98.
      if (below(100) < 15) plan.mask[r][c] = '.';
      const int k = below(100) < 10 ? 0 : 20 + below(400);
      plan.layers[0].K[r][c] = k;
      const int f = below(100);
      plan.layers[0].F[r][c] = f < 8 ? 0.0f : f < 16 ? 1.0f : 0.02f + 0.96f * static_cast<float>(below(1000)) / 1000.0f;
      // A quarter of the cells with capacity start with 1 to 2K individuals, so some start above
      // capacity.
      if (k > 0 && below(100) < 25) plan.layers[0].N[r][c] = 1 + below(2 * k);
    }
  }
  return plan;
}

TEST(OneLayerConservation, ChangeOfEveryCellIsItsArrivalsMinusItsDepartures) {
  struct Case {
    int model;
    double m;
  };
  const int generations = 40;
  for (const Case& c : {Case{1, 0.3}, Case{2, 0.3}, Case{3, 0.3}, Case{1, 0.05}, Case{1, 1.5}, Case{2, 1.5},
                        Case{3, 1.5}}) {
    SCOPED_TRACE("model " + std::to_string(c.model) + " m " + std::to_string(c.m));
    // Each model gets its own seed and so its own landscape.
    GridPlan plan = randomLandscape(20240611u + static_cast<unsigned>(c.model), 12, 15);
    plan.endTime = generations;
    GridFixture grid(plan);
    grid.setDouble(DBL_GrowthRate, 0.0);
    grid.setDouble(DBL_MigrationRate, c.m);
    grid.fillHistory(kUnwritten);
    grid.recordInitialDensities();
    const std::int64_t initialTotal = grid.totalN();
    ASSERT_GT(initialTotal, 0);

    std::vector<int> grown(grid.cells().size());
    std::int64_t emigrantsSent = 0;
    for (int t = 1; t <= generations; ++t) {
      grid.beginGeneration();
      grid.passOverOccupied(0, [&](cell* x) { stepModel(x, c.model); });
      // The snapshot between the step pass and commitGeneration is the number after growth, before
      // the migration balances are applied.
      for (std::size_t i = 0; i < grid.cells().size(); ++i) grown[i] = grid.cells()[i]->states[0].N;
      std::int64_t grownTotal = 0;
      for (int n : grown) grownTotal += n;
      grid.commitGeneration();

      for (std::size_t i = 0; i < grid.cells().size(); ++i) {
        const cell* x = grid.cells()[i];
        const std::int64_t in = grid.arrivalsOf(x, 0, t);
        const std::int64_t out = grid.departuresOf(x, 0, t);
        // Each committed number must be the grown number plus recorded arrivals minus recorded
        // departures, and departures can never exceed what the cell held.
        ASSERT_EQ(x->getN(t, 0), grown[i] + in - out) << "cell " << x->row << ";" << x->column << " generation " << t;
        ASSERT_LE(out, grown[i]) << "cell " << x->row << ";" << x->column << " generation " << t;
        ASSERT_GE(in, 0);
        // Model 3 draws its growth even at r = 0, so only models 1 and 2 must keep every number
        // and the initial total.
        if (c.model != 3) {
          ASSERT_EQ(grown[i], x->getN(t - 1, 0));  // r = 0 keeps every number
        }
        emigrantsSent += out;
      }
      ASSERT_EQ(grid.totalN(), grownTotal) << "generation " << t;
      if (c.model != 3) {
        ASSERT_EQ(grid.totalN(), initialTotal) << "generation " << t;
      }
    }
    EXPECT_GT(emigrantsSent, 0);
  }
}

// ---------------------------------------------------------------------------
// Seeded ensembles of the stochastic dealing
// ---------------------------------------------------------------------------

// A centre with three usable neighbours (north, west, south) of different
// friction; east has F = 1.
struct Ensemble {
  // Frictions of north, west and south; shares go as 1 / F, i.e. 2, 4 and 1.25 out of 7.25, or
  // about 0.276, 0.552 and 0.172.
  static constexpr float kF[3] = {0.5f, 0.25f, 0.8f};
  static constexpr int kN = 100;

  // Only one generation is begun; every draw reuses generation 1 and resets the centre's state
  // itself.
  Ensemble() : grid(plan()) {
    grid.setDouble(DBL_GrowthRate, 0.0);
    grid.setDouble(DBL_MigrationRate, 0.2);
    grid.beginGeneration();
  }
  static GridPlan plan() {
    GridPlan s;
    s.layers[0].K = {{0, 1000, 0}, {1000, 1000, 1000}, {0, 1000, 0}};
    s.layers[0].F = {{0.5f, kF[0], 0.5f}, {kF[1], 0.5f, 1.0f}, {0.5f, kF[2], 0.5f}};
    s.endTime = 1;
    return s;
  }
  // One step from the same start; returns the counts north, west, south
  // and the cell's number after its growth draw.
  std::array<int, 4> draw(bool stochastic) {
    cell* centre = grid.at(1, 1);
    // Balances are zeroed before each draw so every draw starts from the same state.
    for (cell* x : grid.cells()) x->states[0].BilanMigr = 0;
    centre->states[0].N = kN;
    centre->states[0].FractionalGrowth = 0.0f;
    centre->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(0, stochastic, true, currentRates());
    const std::array<int, 4> sent = recordedSends(centre, 1);
    EXPECT_EQ(sent[DIR_EAST], 0);
    // The last entry is the centre's N after the step; emigrants are not taken from it.
    return {sent[DIR_NORTH], sent[DIR_WEST], sent[DIR_SOUTH], centre->states[0].N};
  }
  static double share(int k) {
    const double sum = 1.0 / kF[0] + 1.0 / kF[1] + 1.0 / kF[2];
    return (1.0 / kF[k]) / sum;
  }
  GridFixture grid;
};

struct Moments {
  double sum = 0, sumSq = 0;
  int n = 0;
  void add(double x) {
    sum += x;
    sumSq += x * x;
    ++n;
  }
  double mean() const { return sum / n; }
  // The unbiased sample variance, computed from running sums with n - 1 in the denominator, so it
  // needs at least two samples.
  double variance() const { return (sumSq - sum * sum / n) / (n - 1); }
};

// Mean within 4 standard errors; variance within 5 standard errors of a
// sample variance (sd of s^2 about sigma^2 sqrt(2 / n) for these near-normal
// counts).
void expectMoments(const Moments& m, double mean, double variance, const char* what) {
  EXPECT_NEAR(m.mean(), mean, 4.0 * std::sqrt(variance / m.n)) << what;
  EXPECT_NEAR(m.variance(), variance, 5.0 * variance * std::sqrt(2.0 / m.n)) << what;
}

TEST(OneLayerEnsemble, Model2DealsAMultinomialByBinomialDraws) {
  Ensemble e;
  const int replicates = 4000;
  // With r = 0 model 2 keeps N = 100 and sends exactly 20 each time. Each direction is then
  // Binomial(20, s): for west, mean 11.03 and variance 4.95.
  const int total = 20;  // trunc(0.2 x 100)
  Moments dir[3];
  for (int i = 0; i < replicates; ++i) {
    const std::array<int, 4> d = e.draw(false);
    ASSERT_EQ(d[0] + d[1] + d[2], total);
    ASSERT_EQ(d[3], Ensemble::kN);
    for (int k = 0; k < 3; ++k) dir[k].add(d[k]);
  }
  const char* names[3] = {"north", "west", "south"};
  for (int k = 0; k < 3; ++k) {
    const double s = Ensemble::share(k);
    expectMoments(dir[k], total * s, total * s * (1.0 - s), names[k]);
  }
}

TEST(OneLayerEnsemble, Model3DrawsPoissonGrowthAndPoissonEmigrants) {
  Ensemble e;
  const int replicates = 6000;
  const double m = 0.2;
  const double N = Ensemble::kN;
  Moments grown, sent, dir[3];
  for (int i = 0; i < replicates; ++i) {
    const std::array<int, 4> d = e.draw(true);
    const int total = d[0] + d[1] + d[2];
    // Model 3 never sends more than the number it drew.
    ASSERT_LE(total, d[3]);
    grown.add(d[3]);
    sent.add(total);
    for (int k = 0; k < 3; ++k) dir[k].add(d[k]);
  }
  // N' ~ Poisson(N); E | N' ~ Poisson(m N'), so E has mean m N and variance
  // m N + m^2 N; a direction thins E with its share.
  expectMoments(grown, N, N, "growth");
  const double meanE = m * N;
  const double varE = m * N + m * m * N;
  expectMoments(sent, meanE, varE, "emigrants");
  const char* names[3] = {"north", "west", "south"};
  for (int k = 0; k < 3; ++k) {
    const double s = Ensemble::share(k);
    // By the law of total variance a direction has s^2 Var E + E[E] s (1 - s): the spread of E,
    // plus the binomial thinning.
    expectMoments(dir[k], meanE * s, s * s * varE + meanE * s * (1.0 - s), names[k]);
  }
}

// ---------------------------------------------------------------------------
// Migrants during local growth
// ---------------------------------------------------------------------------

TEST(OneLayerHistory, MigrantsDuringLocalGrowthSumTheArrivalsFromColonisation) {
  GridPlan plan;
  plan.layers[0].K = {{500, 500, 500, 500, 500}};
  // A single row with all individuals in the first cell, so the later cells are colonised from the
  // west over the generations.
  plan.layers[0].N = {{400, 0, 0, 0, 0}};
  plan.endTime = 12;
  {
    GridFixture grid(plan);
    grid.setDouble(DBL_GrowthRate, 0.4);
    grid.setDouble(DBL_MigrationRate, 0.2);
    grid.recordInitialDensities();
    for (int t = 1; t <= plan.endTime; ++t) {
      grid.beginGeneration();
      grid.passOverOccupied(0, [](cell* x) { x->iterateDensity_BaseModel_MigrMax_fast(0, currentRates()); });
      grid.commitGeneration();
    }
    const cell* third = grid.at(0, 2);
    const int d = third->findDateOfColonization(0);
    ASSERT_GT(d, 0);
    // The cell has no north or south neighbour: those series stay 0.
    const auto arrivals = [&](int from, int to) {
      int sum = 0;
      // Only the west and east series can hold arrivals here.
      for (int t = from; t <= to; ++t) sum += third->getmW(t, 0) + third->getmE(t, 0);
      return sum;
    };
    EXPECT_GT(arrivals(d, d), 0);
    EXPECT_EQ(third->computeNumberOfMigrantsDuringLocalGrowth(0, 0), arrivals(d, d));
    // Arrivals are summed from the colonisation generation d through d plus the argument.
    EXPECT_EQ(third->computeNumberOfMigrantsDuringLocalGrowth(3, 0), arrivals(d, d + 3));
    // A span beyond endTime stops at the last generation; a negative span, or a cell never
    // colonised, gives 0.
    EXPECT_EQ(third->computeNumberOfMigrantsDuringLocalGrowth(1000, 0), arrivals(d, plan.endTime));
    EXPECT_EQ(third->computeNumberOfMigrantsDuringLocalGrowth(-1, 0), 0);
  }

  plan.layers[0].N = {{0, 0, 0, 0, 0}};
  GridFixture empty(plan);
  empty.recordInitialDensities();
  EXPECT_EQ(empty.at(0, 2)->computeNumberOfMigrantsDuringLocalGrowth(5, 0), 0);
}

// ---------------------------------------------------------------------------
// The fixture itself (other steps' tests build on it)
// ---------------------------------------------------------------------------

TEST(GridFixture, TwoLayersMissingCellsAndGlobals) {
  // The fixture sets process-wide globals, so they are saved here to check they are back once it
  // is destroyed.
  const int layersBefore = NbDemePerCell;
  StateDB* const storeBefore = cell::_States;
  {
    GridPlan plan;
    plan.layers.resize(2);
    plan.layers[0].K = {{10, 20}, {30, 40}};
    plan.layers[1].K = {{1, 2}, {3, 4}};
    plan.layers[1].N = {{5, 0}, {0, 6}};
    // Cell (1, 0) is masked out, leaving 3 cells. dbIndex counts only the cells present, so (1, 1)
    // gets index 2.
    plan.mask = {"##", ".#"};
    plan.endTime = 3;
    GridFixture grid(plan);
    EXPECT_EQ(NbDemePerCell, 2);
    EXPECT_EQ(cell::_States, &grid.store());
    EXPECT_EQ(cell::_Settings, &grid.settings());
    ASSERT_EQ(grid.cells().size(), 3u);
    EXPECT_EQ(grid.at(1, 0), nullptr);
    cell* a = grid.at(0, 0);
    EXPECT_EQ(a->east, grid.at(0, 1));
    EXPECT_EQ(a->south, nullptr);
    // Diagonal links are set even where the direct south neighbour is missing.
    EXPECT_EQ(a->southEast, grid.at(1, 1));
    EXPECT_EQ(grid.at(1, 1)->north, grid.at(0, 1));
    EXPECT_EQ(grid.at(1, 1)->dbIndex, 2);
    EXPECT_EQ(grid.state(1, 1, 1).N, 6);
    EXPECT_EQ(grid.state(0, 1, 0).K, 20);
    // Layer 0 has no F matrix, and the fixture gives F = 0.5.
    EXPECT_EQ(grid.state(0, 1, 0).F, 0.5f);
    ASSERT_NE(a->history->betweenLayers, nullptr);
    EXPECT_FALSE(a->history->states[0].N.isShort);
    // Layer 1's N series has size 4 for endTime 3.
    EXPECT_EQ(a->history->states[1].N.size, 4);
    grid.recordInitialDensities();
    // recordInitialDensities writes the plan's N into generation 0 of the history, per layer.
    EXPECT_EQ(a->getN(0, 1), 5);
  }
  EXPECT_EQ(NbDemePerCell, layersBefore);
  EXPECT_EQ(cell::_States, storeBefore);
}

}  // namespace
