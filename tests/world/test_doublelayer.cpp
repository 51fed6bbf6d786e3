// The two-layer density models (21, 22, 23): assimilation between the layers
// of a cell with its exact encounter probability and carried fractions,
// growth under the three competition laws, the delayed-migration threshold,
// emigrants with carried remainders and the excess taken back, and the
// per-layer balance of a whole grid stepped as the driver steps it.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "support/grid_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::currentRates;
using testsupport::GridFixture;
using testsupport::GridPlan;
using testsupport::Matrix;

constexpr int kUnwritten = -7777;  // sentinel of the history entries no step wrote

// A two-layer grid of one row of cells with the same K in both layers
// unless k1 is given; F 0.5 everywhere.
GridPlan rowOfCells(const std::vector<int>& k0, const std::vector<int>& n0, const std::vector<int>& n1,
                    std::vector<int> k1 = {}, int endTime = 20) {
  if (k1.empty()) k1 = k0;
  GridPlan plan;
  plan.layers.resize(2);
  plan.layers[0].K = {k0};
  plan.layers[0].N = {n0};
  plan.layers[1].K = {k1};
  plan.layers[1].N = {n1};
  plan.endTime = endTime;
  return plan;
}

// Rates of a test: no growth, no assimilation, no emigration unless set.
void setRates(GridFixture& grid, double r0, double r1, double m0, double m1, double a01, double a10) {
  grid.setDouble(DBL_GrowthRate, r0);
  grid.setDouble(DBL_GrowthRate_P2, r1);
  grid.setDouble(DBL_MigrationRate, m0);
  grid.setDouble(DBL_MigrationRate_P2, m1);
  grid.setDouble(DBL_MigrRate_P1_to_P2, a01);
  grid.setDouble(DBL_MigrRate_P2_to_P1, a10);
}

int step(cell* c, int layer, int competition = 0) {
  return c->iterateDensity_doubleLayer_assimilation(layer, competition, false, false, currentRates());
}

// One generation as the driver runs it: the pass of layer 0, the pass of
// layer 1 (cells holding individuals in either layer), then the commit.
void driverGeneration(GridFixture& grid, int competition) {
  grid.beginGeneration();
  const auto either = [](cell* c) { return c->states[0].N > 0 || c->states[1].N > 0; };
  for (int l = 0; l < 2; ++l) grid.pass(l, either, [l, competition](cell* c) { step(c, l, competition); });
  grid.commitGeneration();
}

// What the cell recorded as sent towards each direction (DispersalDirection
// order), read from the neighbours' facing series; -1 where no neighbour.
std::array<int, 4> recordedSends(const cell* c, int t, int layer) {
  return {c->north ? c->north->getmS(t, layer) : -1, c->west ? c->west->getmE(t, layer) : -1,
          c->south ? c->south->getmN(t, layer) : -1, c->east ? c->east->getmW(t, layer) : -1};
}

int moved(cell* c, int from, int to, int t) { return c->history->get_migrBetweenDemes(from, to, t); }

// ---------------------------------------------------------------------------
// Assimilation
// ---------------------------------------------------------------------------

TEST(TwoLayerAssimilation, EncounterProbabilityUsesExactWideProducts) {
  struct Case {
    int n0;
    int n1;
    float expected;
  };
  const double big = 2147483647.0;
  const Case cases[] = {
      {100, 100, 0.5f},
      {1, 3, 0.375f},
      {0, 0, 0.0f},
      {5, 0, 0.0f},
      {0, 5, 0.0f},
      // Products far beyond 32 bits: 8e18 and 1.6e19 (the latter beyond a
      // signed 64-bit int).
      {2000000000, 2000000000, 0.5f},
      {INT_MAX, INT_MAX, 0.5f},
      {1, INT_MAX, static_cast<float>(static_cast<float>(2.0 * big) / static_cast<float>((big + 1) * (big + 1)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n0) + " " + std::to_string(c.n1));
    const float p = cell::encounterProbability(c.n0, c.n1);
    EXPECT_FLOAT_EQ(p, c.expected);
    EXPECT_LE(p, 0.5f);
    if (c.n0 > 0 && c.n1 > 0) {
      EXPECT_GT(p, 0.0f);
    }
  }
}

TEST(TwoLayerAssimilation, WorkedCaseMovesFiveAndTen) {
  struct Case {
    int n;
    int expected0;
    int expected1;
    int moved01;
    int moved10;
  };
  // p = 0.5 in both; a01 = 0.1, a10 = 0.2. The second case needs the wide
  // products (2 x 2e9 x 2e9 overflows 32 and signed 64 bits).
  for (const Case& c : {Case{100, 105, 95, 5, 10}, Case{2000000000, 2100000000, 1900000000, 100000000, 200000000}}) {
    SCOPED_TRACE(c.n);
    GridFixture grid(rowOfCells({INT_MAX}, {c.n}, {c.n}));
    setRates(grid, 0.0, 0.0, 0.1, 0.1, 0.1, 0.2);
    grid.fillHistory(kUnwritten);
    cell* x = grid.at(0, 0);
    const int t = grid.beginGeneration();
    EXPECT_EQ(step(x, 0), 0);  // a cell alone has nobody to send to
    EXPECT_EQ(x->states[0].N, c.expected0);
    EXPECT_EQ(x->states[1].N, c.expected1);
    EXPECT_EQ(moved(x, 0, 1, t), c.moved01);
    EXPECT_EQ(moved(x, 1, 0, t), c.moved10);
    EXPECT_EQ(x->states[0].FractionalMigr_P1_to_P2, 0.0f);
    EXPECT_EQ(x->states[0].FractionalMigr_P2_to_P1, 0.0f);
    // The pass of layer 1 moves nobody between the layers.
    EXPECT_EQ(step(x, 1), 0);
    EXPECT_EQ(static_cast<std::int64_t>(x->states[0].N) + x->states[1].N, 2 * static_cast<std::int64_t>(c.n));
  }
}

TEST(TwoLayerAssimilation, FractionsOfMovesAreCarriedUntilTheyMakeAnIndividual) {
  // 10 and 10, p = 0.5, both rates 0.08: 0.4 of an individual each way per
  // generation; the sums 0.4, 0.8, 1.2 release one each way at generation 3.
  GridFixture grid(rowOfCells({1000}, {10}, {10}));
  setRates(grid, 0.0, 0.0, 0.0, 0.0, 0.08, 0.08);
  cell* x = grid.at(0, 0);
  for (int expectedMove : {0, 0, 1, 0, 0}) {
    driverGeneration(grid, 0);
    const int t = cell::_Current_time;
    SCOPED_TRACE(t);
    EXPECT_EQ(moved(x, 0, 1, t), expectedMove);
    EXPECT_EQ(moved(x, 1, 0, t), expectedMove);
    EXPECT_EQ(x->getN(t, 0), 10);
    EXPECT_EQ(x->getN(t, 1), 10);
  }
  // Generations 4 and 5 added 0.8 to the 0.2 left at generation 3.
  EXPECT_NEAR(x->states[0].FractionalMigr_P1_to_P2, 1.0, 1e-5);
  EXPECT_NEAR(x->states[0].FractionalMigr_P2_to_P1, 1.0, 1e-5);
}

TEST(TwoLayerAssimilation, NeedsBothLayersAndCapacityInLayerZero) {
  struct Case {
    const char* what;
    int K0;
    int n0;
    int n1;
    int expected0;  // r = 0.5, K = 100 where K0 > 0; a01 = a10 = 0.5
    int expected1;
  };
  const Case cases[] = {
      // Layer 0 alone: 50 -> 62.5; no move recorded.
      {"layer 1 empty", 100, 50, 0, 62, 0},
      {"layer 0 empty", 100, 0, 50, 0, 62},
      // Layer 0 without capacity: no exchange, layer 0 emptied by growth.
      {"no capacity in layer 0", 0, 50, 50, 0, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridFixture grid(rowOfCells({c.K0}, {c.n0}, {c.n1}, {100}));
    setRates(grid, 0.5, 0.5, 0.0, 0.0, 0.5, 0.5);
    grid.fillHistory(kUnwritten);
    cell* x = grid.at(0, 0);
    const int t = grid.beginGeneration();
    step(x, 0);
    EXPECT_EQ(x->states[0].N, c.expected0);
    EXPECT_EQ(x->states[1].N, c.expected1);
    EXPECT_EQ(moved(x, 0, 1, t), kUnwritten);
    EXPECT_EQ(moved(x, 1, 0, t), kUnwritten);
    EXPECT_EQ(x->states[0].FractionalMigr_P1_to_P2, 0.0f);
  }
}

TEST(TwoLayerAssimilation, MovesNeverExceedTheLayerNorGoNegative) {
  struct Case {
    double a01;
    double a10;
    int expected0;
    int expected1;
  };
  // 10 and 30: p = 600 / 1600 = 0.375; x01 = 3.75 a01, x10 = 11.25 a10.
  const Case cases[] = {
      {10.0, 0.0, 0, 40},    // 37.5 asked of 10: all 10 move
      {0.0, 10.0, 40, 0},    // 112.5 asked of 30: all 30 move
      {10.0, 10.0, 30, 10},  // both capped: the layers swap
      {-1.0, -1.0, 10, 30},  // a negative rate moves nobody
      {std::nan(""), 0.0, 10, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a01) + " " + std::to_string(c.a10));
    GridFixture grid(rowOfCells({1000}, {10}, {30}));
    setRates(grid, 0.0, 0.0, 0.0, 0.0, c.a01, c.a10);
    cell* x = grid.at(0, 0);
    // Accumulators about to release one more individual than the layer holds.
    x->states[0].FractionalMigr_P1_to_P2 = 0.9f;
    x->states[0].FractionalMigr_P2_to_P1 = 0.9f;
    const int t = grid.beginGeneration();
    step(x, 0);
    EXPECT_EQ(x->states[0].N, c.expected0);
    EXPECT_EQ(x->states[1].N, c.expected1);
    EXPECT_GE(moved(x, 0, 1, t), 0);
    EXPECT_GE(moved(x, 1, 0, t), 0);
    EXPECT_EQ(moved(x, 0, 1, t) - moved(x, 1, 0, t), 10 - c.expected0);
    EXPECT_TRUE(std::isfinite(x->states[0].FractionalMigr_P1_to_P2));
  }
}

// ---------------------------------------------------------------------------
// Growth
// ---------------------------------------------------------------------------

TEST(TwoLayerGrowth, CompetitionLawsTableOfCases) {
  struct Case {
    const char* what;
    int type;
    int n0;
    int n1;
    int K0;
    int K1;
    int expected0;
    float fraction0;
    int expected1;
    float fraction1;
  };
  // r0 = r1 = 0.5; no assimilation.
  const Case cases[] = {
      {"logistic alone", 0, 50, 0, 100, 100, 62, 0.5f, 0, 0.0f},
      {"logistic side by side", 0, 50, 20, 100, 100, 62, 0.5f, 28, 0.0f},
      // 50 (1 + 0.5 x 30 / 100) = 57.5; 20 (1 + 0.5 x 30 / 100) = 23.
      {"full competition", 2, 50, 20, 100, 100, 57, 0.5f, 23, 0.0f},
      // terms 400/70 and 2500/70: 50 x 1.221428 = 61.0714, 20 x 1.221428 = 24.4286.
      {"weighted competition", 1, 50, 20, 100, 100, 61, 0.0714286f, 24, 0.428571f},
      {"weighted competition, layer 1 empty", 1, 50, 0, 100, 100, 62, 0.5f, 0, 0.0f},
      // 50 (1 + 0.5 (50 - 300) / 100) < 0 and 300 (1 + 0.5 (-200 - 50) / 100) < 0.
      {"overcrowded under full competition", 2, 50, 300, 100, 100, 0, 0.0f, 0, 0.0f},
      // 30 (1 - 1.15) < 0; 300 (1 + 0.5 x 670 / 1000) = 400.5.
      {"one layer overcrowded", 2, 30, 300, 100, 1000, 0, 0.0f, 400, 0.5f},
      {"layer 1 without capacity", 0, 50, 20, 100, 0, 62, 0.5f, 0, 0.0f},
      {"layer 0 without capacity", 2, 50, 20, 0, 100, 0, 0.0f, 23, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridFixture grid(rowOfCells({c.K0}, {c.n0}, {c.n1}, {c.K1}));
    setRates(grid, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0);
    cell* x = grid.at(0, 0);
    grid.beginGeneration();
    step(x, 0, c.type);
    EXPECT_EQ(x->states[0].N, c.expected0);
    EXPECT_NEAR(x->states[0].FractionalGrowth, c.fraction0, 1e-4);
    EXPECT_EQ(x->states[1].N, c.expected1);
    EXPECT_NEAR(x->states[1].FractionalGrowth, c.fraction1, 1e-4);
  }
}

TEST(TwoLayerGrowth, FractionIsCarriedIntoTheNextGeneration) {
  // 50 -> 62.5 -> 62.5 (1 + 0.5 x 37.5 / 100) = 74.21875.
  GridFixture grid(rowOfCells({100}, {50}, {0}));
  setRates(grid, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0);
  cell* x = grid.at(0, 0);
  driverGeneration(grid, 0);
  EXPECT_EQ(x->getN(1, 0), 62);
  driverGeneration(grid, 0);
  EXPECT_EQ(x->getN(2, 0), 74);
  EXPECT_NEAR(x->states[0].FractionalGrowth, 0.21875, 1e-5);
}

// Under full competition with equal rates and capacities, each layer grows
// by the factor of the whole cell: the ratio stays and the total follows
// the logistic law of a single layer.
TEST(TwoLayerGrowth, FullCompetitionKeepsTheRatioAndTheTotalFollowsOneLayer) {
  const int generations = 60;
  // Cell 0 holds both layers (3 : 1), cell 2 the same total in layer 0
  // alone; cell 1 has no capacity and so parts them.
  GridFixture grid(rowOfCells({1000, 0, 1000}, {30, 0, 40}, {10, 0, 0}, {}, generations));
  setRates(grid, 0.3, 0.3, 0.2, 0.2, 0.0, 0.0);
  cell* mixed = grid.at(0, 0);
  cell* alone = grid.at(0, 2);
  double expected = 40.0;
  for (int t = 1; t <= generations; ++t) {
    driverGeneration(grid, 2);
    expected *= 1.0 + 0.3 * (1000.0 - expected) / 1000.0;
    SCOPED_TRACE(t);
    const double x0 = mixed->states[0].N + mixed->states[0].FractionalGrowth;
    const double x1 = mixed->states[1].N + mixed->states[1].FractionalGrowth;
    const double single = alone->states[0].N + alone->states[0].FractionalGrowth;
    EXPECT_NEAR(x0 / x1, 3.0, 1e-4);
    EXPECT_NEAR(x0 + x1, single, 1e-4 * single);
    EXPECT_NEAR(single, expected, 1e-4 * expected);
    // The whole numbers lag the real sizes by less than one individual each.
    EXPECT_NEAR(mixed->getN(t, 0) + mixed->getN(t, 1), expected, 2.0 + 1e-4 * expected);
  }
  EXPECT_GE(alone->getN(generations, 0), 995);  // settled just below K
  EXPECT_LE(alone->getN(generations, 0), 1000);
}

// ---------------------------------------------------------------------------
// Dispersal
// ---------------------------------------------------------------------------

TEST(TwoLayerDispersal, DelayedMigrationThreshold) {
  struct Case {
    const char* what;
    int layer;
    int n;
    double r;
    int expectedSent;
  };
  // DelayedMigration 0.5, K = 100 in the sending cell: the threshold is 50.
  // m = 0.1, one neighbour to the east.
  const Case cases[] = {
      {"layer 0 below", 0, 49, 0.0, 0},
      {"layer 0 at the threshold", 0, 50, 0.0, 5},
      // The size at the start of the generation counts, not the grown one
      // (49 grows to 61).
      {"layer 0 grown past it", 0, 49, 0.5, 0},
      {"layer 1 below", 1, 49, 0.0, 0},
      {"layer 1 at the threshold", 1, 50, 0.0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<int> n = {c.n, 0};
    GridFixture grid(rowOfCells({100, 100}, c.layer == 0 ? n : std::vector<int>{0, 0},
                                c.layer == 1 ? n : std::vector<int>{0, 0}));
    setRates(grid, c.r, c.r, 0.1, 0.1, 0.0, 0.0);
    grid.setDouble(DBL_DelayedMigration, 0.5);
    grid.fillHistory(kUnwritten);
    cell* x = grid.at(0, 0);
    const int t = grid.beginGeneration();
    EXPECT_EQ(step(x, 0), 1);
    EXPECT_EQ(step(x, 1), 1);
    EXPECT_EQ(x->east->getmW(t, c.layer), c.expectedSent);
    EXPECT_EQ(x->states[c.layer].BilanMigr, -c.expectedSent);
    EXPECT_EQ(x->east->states[c.layer].BilanMigr, c.expectedSent);
    // Below the threshold the remainder is left as it was.
    EXPECT_EQ(x->emigrantRemainder[c.layer], 0.0f);
  }
}

TEST(TwoLayerDispersal, RemainderIsCarriedFromGenerationToGeneration) {
  // m = 0.05 and 30 individuals: e = 1.5, 2.0, 1.5, 2.0.
  for (int layer = 0; layer < 2; ++layer) {
    SCOPED_TRACE(layer);
    GridFixture grid(rowOfCells({100, 100}, {30, 0}, {30, 0}));
    setRates(grid, 0.0, 0.0, 0.05, 0.05, 0.0, 0.0);
    cell* x = grid.at(0, 0);
    for (int expected : {1, 2, 1, 2}) {
      const int t = grid.beginGeneration();
      step(x, 0);
      step(x, 1);
      EXPECT_EQ(x->east->getmW(t, layer), expected);
      for (int l = 0; l < 2; ++l) {  // back to 30 for the next generation
        x->states[l].BilanMigr = 0;
        x->east->states[l].BilanMigr = 0;
      }
    }
    EXPECT_EQ(x->emigrantRemainder[layer], 0.0f);
  }
}

// A centre cell (1, 1) with four neighbours whose F and K are set per case.
GridPlan cross(const std::array<float, 4>& F, const std::array<int, 4>& K, int n) {
  // Neighbours in DispersalDirection order: north, west, south, east.
  Matrix<int> k = {{0, K[0], 0}, {K[1], 100, K[3]}, {0, K[2], 0}};
  Matrix<float> f = {{0.5f, F[0], 0.5f}, {F[1], 0.5f, F[3]}, {0.5f, F[2], 0.5f}};
  Matrix<int> nn = {{0, 0, 0}, {0, n, 0}, {0, 0, 0}};
  GridPlan plan;
  plan.layers.resize(2);
  for (int l = 0; l < 2; ++l) {
    plan.layers[l].K = k;
    plan.layers[l].F = f;
    plan.layers[l].N = nn;
  }
  return plan;
}

TEST(TwoLayerDispersal, SharesByFrictionTableOfCases) {
  struct Case {
    const char* what;
    std::array<float, 4> F;
    std::array<int, 4> K;
    int result;
    std::array<int, 4> sent;  // north, west, south, east
  };
  // 60 in both layers, m = 0.1: 6 emigrants per layer.
  const Case cases[] = {
      {"two equal", {0.5f, 1.0f, 0.5f, 1.0f}, {100, 100, 100, 100}, 1, {3, 0, 3, 0}},
      {"one third and two thirds", {0.5f, 0.0f, 0.25f, 0.0f}, {100, 100, 100, 100}, 1, {2, 0, 4, 0}},
      {"no capacity drops a neighbour", {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 100, 0}, 1, {0, 0, 6, 0}},
      {"nobody usable", {1.0f, 0.0f, -1.0f, 1.5f}, {100, 100, 100, 100}, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridFixture grid(cross(c.F, c.K, 60));
    setRates(grid, 0.0, 0.0, 0.1, 0.1, 0.0, 0.0);
    grid.fillHistory(kUnwritten);
    cell* x = grid.at(1, 1);
    // Accessibility is not consulted by the two-layer models.
    for (cell* n : {x->north, x->west, x->south, x->east}) n->accessible = false;
    x->emigrantRemainder[0] = 0.25f;
    x->emigrantRemainder[1] = 0.25f;
    const int t = grid.beginGeneration();
    for (int l = 0; l < 2; ++l) {
      EXPECT_EQ(step(x, l), c.result);
      const std::array<int, 4> sent = recordedSends(x, t, l);
      EXPECT_EQ(sent, c.sent);
      EXPECT_EQ(x->states[l].BilanMigr, -(c.sent[0] + c.sent[1] + c.sent[2] + c.sent[3]));
      // Without a usable neighbour the remainder is not touched.
      EXPECT_FLOAT_EQ(x->emigrantRemainder[l], 0.25f);
    }
  }
}

TEST(TwoLayerDispersal, ExcessIsTakenBackEastWestNorthSouth) {
  struct Case {
    int n;  // m = 1: all of them leave
    std::array<float, 4> F;
    std::array<float, 4> accumulators;
    std::array<int, 4> sent;  // north, west, south, east
  };
  const Case cases[] = {
      // 2.5 each, every accumulator releases one: 12 for 10, east gives 2.
      {10, {0.5f, 0.5f, 0.5f, 0.5f}, {0.99f, 0.99f, 0.99f, 0.99f}, {3, 3, 3, 1}},
      // Shares 4/13.1, 4/13.1, 4/13.1 and 1.11/13.1: 4, 4, 4 and 1 for 10:
      // east gives its 1, west 2.
      {10, {0.25f, 0.25f, 0.25f, 0.9f}, {0.99f, 0.99f, 0.99f, 0.5f}, {4, 2, 4, 0}},
      // 0.5 each, all released: 4 for 2.
      {2, {0.5f, 0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f, 0.6f}, {1, 0, 1, 0}},
      // 0.25 each, all released: 4 for 1, south keeps the last.
      {1, {0.5f, 0.5f, 0.5f, 0.5f}, {0.8f, 0.8f, 0.8f, 0.8f}, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    for (int layer = 0; layer < 2; ++layer) {
      GridFixture grid(cross(c.F, {100, 100, 100, 100}, c.n));
      setRates(grid, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0);
      cell* x = grid.at(1, 1);
      State& s = x->states[layer];
      s.FractionalMigr_N = c.accumulators[0];
      s.FractionalMigr_W = c.accumulators[1];
      s.FractionalMigr_S = c.accumulators[2];
      s.FractionalMigr_E = c.accumulators[3];
      const int t = grid.beginGeneration();
      step(x, 0);
      step(x, 1);
      EXPECT_EQ(recordedSends(x, t, layer), c.sent) << "layer " << layer;
      EXPECT_EQ(s.BilanMigr, -c.n);
    }
  }
}

TEST(TwoLayerDispersal, LayerOneWithoutCapacityIsEmptiedAtItsPass) {
  GridFixture grid(rowOfCells({100, 100}, {0, 0}, {30, 0}, {0, 100}));
  setRates(grid, 0.0, 0.0, 0.5, 0.5, 0.0, 0.0);
  grid.fillHistory(kUnwritten);
  cell* x = grid.at(0, 0);
  x->emigrantRemainder[1] = 0.75f;
  const int t = grid.beginGeneration();
  EXPECT_EQ(step(x, 1), 0);
  EXPECT_EQ(x->states[1].N, 0);
  EXPECT_EQ(x->states[1].BilanMigr, 0);
  EXPECT_EQ(x->east->states[1].BilanMigr, 0);
  EXPECT_EQ(x->east->getmW(t, 1), 0);  // the zero is recorded
  EXPECT_EQ(x->emigrantRemainder[1], 0.75f);
}

TEST(TwoLayerDispersal, LayerZeroWithoutCapacityKeepsNobodyAndSendsNobody) {
  // Without capacity layer 0 may not send: its dispersal runs with four
  // zero counts (result 1), unlike layer 1's pass, which empties the layer.
  GridFixture grid(rowOfCells({0, 100}, {30, 0}, {0, 0}));
  setRates(grid, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0);
  grid.fillHistory(kUnwritten);
  cell* x = grid.at(0, 0);
  const int t = grid.beginGeneration();
  EXPECT_EQ(step(x, 0), 1);
  EXPECT_EQ(x->states[0].N, 0);
  EXPECT_EQ(x->east->getmW(t, 0), 0);
}

TEST(TwoLayerDispersal, UnusedVariantsDealTheRightTotals) {
  // Binomial dealing sends exactly E; the stochastic variant never sends
  // more than the layer holds, even with m = 1.
  for (const bool stochastic : {false, true}) {
    GridFixture grid(cross({0.5f, 0.3f, 0.5f, 0.7f}, {100, 100, 100, 100}, 40));
    setRates(grid, 0.5, 0.5, 1.0, 0.35, 0.0, 0.0);
    cell* x = grid.at(1, 1);
    for (int g = 0; g < 20; ++g) {
      SCOPED_TRACE(std::to_string(stochastic) + " generation " + std::to_string(g));
      const int t = grid.beginGeneration();
      x->states[0].N = 40;
      x->states[1].N = 40;
      for (int l = 0; l < 2; ++l) {
        const float remainderBefore = x->emigrantRemainder[l];
        x->iterateDensity_doubleLayer_assimilation(l, 0, stochastic, true, currentRates());
        const std::array<int, 4> sent = recordedSends(x, t, l);
        int total = 0;
        for (int n : sent) {
          EXPECT_GE(n, 0);
          total += n;
        }
        EXPECT_LE(total, x->states[l].N);
        if (!stochastic) {
          const double e = static_cast<float>(x->states[l].N) * static_cast<float>(l == 0 ? 1.0 : 0.35) +
                           remainderBefore;
          EXPECT_EQ(total, static_cast<int>(std::floor(e)));
        }
        x->states[l].BilanMigr = 0;
      }
    }
  }
}

TEST(TwoLayerModel, CellOfOneLayerIsNotStepped) {
  GridPlan plan;
  plan.layers[0].K = {{100, 100}};
  plan.layers[0].N = {{50, 0}};
  GridFixture grid(plan);
  setRates(grid, 0.5, 0.5, 0.5, 0.5, 0.1, 0.1);
  cell* x = grid.at(0, 0);
  grid.beginGeneration();
  EXPECT_EQ(step(x, 0), 0);
  EXPECT_EQ(x->states[0].N, 50);
  EXPECT_EQ(x->states[0].BilanMigr, 0);
}

// ---------------------------------------------------------------------------
// A whole grid stepped as the driver steps it
// ---------------------------------------------------------------------------

struct GridRun {
  int competition;
  double r;
  double m0;
  double m1;
  double delay;
  unsigned seed;
};

GridPlan randomGrid(std::mt19937& rng, int rows, int cols, int endTime) {
  std::uniform_int_distribution<int> capacity(0, 300);
  std::uniform_real_distribution<float> friction(0.05f, 1.2f);
  GridPlan plan;
  plan.layers.resize(2);
  plan.endTime = endTime;
  for (int l = 0; l < 2; ++l) {
    plan.layers[l].K.assign(rows, std::vector<int>(cols));
    plan.layers[l].F.assign(rows, std::vector<float>(cols));
    plan.layers[l].N.assign(rows, std::vector<int>(cols, 0));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        plan.layers[l].K[r][c] = capacity(rng) < 30 ? 0 : capacity(rng);
        plan.layers[l].F[r][c] = friction(rng);
      }
    }
  }
  // Founders within capacity: the logistic law empties a cell far above K.
  const auto found = [&plan](int layer, int row, int col, int n) {
    for (int l = 0; l < 2; ++l) plan.layers[l].K[row][col] = 300;
    plan.layers[layer].N[row][col] = n;
  };
  found(0, rows / 2, cols / 2, 250);
  found(1, 0, 0, 150);
  found(1, rows - 1, cols - 1, 20);
  plan.mask.assign(rows, std::string(cols, '#'));
  plan.mask[1][cols - 2] = '.';
  return plan;
}

TEST(TwoLayerConservation, EveryLayerBalancesItsMovesAndNeverGoesNegative) {
  const int generations = 40;
  const GridRun runs[] = {
      {0, 0.0, 0.3, 0.6, 0.0, 11},  // no growth: the layers' sums balance exactly
      {1, 0.0, 1.0, 1.0, 0.2, 12},
      {2, 0.0, 0.7, 0.05, 0.0, 13},
      {0, 0.4, 1.0, 0.8, 0.0, 14},  // growth: each cell balances around its grown size
      {1, 0.9, 0.5, 1.0, 0.3, 15},
      {2, 1.5, 1.0, 1.0, 0.0, 16},
  };
  for (const GridRun& run : runs) {
    SCOPED_TRACE("competition " + std::to_string(run.competition) + " r " + std::to_string(run.r) + " m " +
                 std::to_string(run.m0) + "/" + std::to_string(run.m1));
    testsupport::LogCapture log;
    std::mt19937 rng(run.seed);
    GridFixture grid(randomGrid(rng, 6, 7, generations));
    setRates(grid, run.r, run.r, run.m0, run.m1, 0.15, 0.35);
    grid.setDouble(DBL_DelayedMigration, run.delay);
    grid.recordInitialDensities();
    const std::vector<cell*>& cells = grid.cells();
    std::vector<std::array<int, 2>> grown(cells.size());
    const auto either = [](cell* c) { return c->states[0].N > 0 || c->states[1].N > 0; };
    std::int64_t everMoved = 0;
    for (int t = 1; t <= generations; ++t) {
      grid.beginGeneration();
      for (int l = 0; l < 2; ++l) {
        grid.pass(l, either, [l, &run](cell* c) { step(c, l, run.competition); });
      }
      for (std::size_t i = 0; i < cells.size(); ++i) grown[i] = {cells[i]->states[0].N, cells[i]->states[1].N};
      grid.commitGeneration();
      for (std::size_t i = 0; i < cells.size(); ++i) {
        cell* c = cells[i];
        const int m01 = moved(c, 0, 1, t);
        const int m10 = moved(c, 1, 0, t);
        ASSERT_GE(m01, 0);
        ASSERT_GE(m10, 0);
        ASSERT_LE(m01, c->getN(t - 1, 0));
        ASSERT_LE(m10, c->getN(t - 1, 1));
        everMoved += m01 + m10;
        for (int l = 0; l < 2; ++l) {
          ASSERT_GE(c->getN(t, l), 0);
          const std::int64_t departures = grid.departuresOf(c, l, t);
          ASSERT_LE(departures, grown[i][l]) << "t " << t << " cell " << c->row << ";" << c->column;
          ASSERT_EQ(c->getN(t, l), grown[i][l] - departures + grid.arrivalsOf(c, l, t));
        }
        if (run.r == 0.0 && c->states[1].K > 0 && c->states[0].K > 0) {
          // Without growth a cell's layers change only by the moves.
          ASSERT_EQ(grown[i][0], c->getN(t - 1, 0) - m01 + m10) << "t " << t;
          ASSERT_EQ(grown[i][1], c->getN(t - 1, 1) + m01 - m10) << "t " << t;
        }
      }
    }
    EXPECT_GT(everMoved, 0);
    EXPECT_GT(grid.totalN(0), 0);
    EXPECT_EQ(log.text().find("<0"), std::string::npos) << log.text();
  }
}

}  // namespace
