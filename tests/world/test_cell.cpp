/*
 * Tests the cell type and its per-layer State on their own, without a World. A cell takes its
 * layer count from NbDemePerCell when it is made, so fixture tests may change that global and
 * TearDown resets it. Small grids come from CellBlock, whose state database holds the recorded
 * history that the cell's accessors read back. The carried-fraction tests drive each accumulator
 * through one shared table of cases.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "stadedb.h"
#include "support/cell_block.h"

namespace {

using testsupport::CellBlock;
using testsupport::ShortKey;

class CellTest : public ::testing::Test {
 protected:
  // Resets the count after each test, so a value one test set does not reach the next.
  void TearDown() override { NbDemePerCell = 1; }
};

// ---------------------------------------------------------------------------
// Construction and reset
// ---------------------------------------------------------------------------

TEST_F(CellTest, NewCellHasOneZeroedStatePerLayerAndItsResetValues) {
  // Checked with one and two layers, since states, sourceId and emigrantRemainder are read for
  // every layer up to the count.
  for (int layers : {1, 2}) {
    SCOPED_TRACE(layers);
    NbDemePerCell = layers;
    cell c;
    ASSERT_EQ(c.numLayers, layers);
    for (int l = 0; l < layers; ++l) {
      const State& s = c.states[l];
      EXPECT_EQ(s.N, 0);
      EXPECT_EQ(s.K, 0);
      EXPECT_EQ(s.BilanMigr, 0);
      EXPECT_EQ(s.F, 0.0f);
      EXPECT_EQ(s.N_float, 0.0f);
      EXPECT_EQ(s.FractionalGrowth, 0.0f);
      EXPECT_EQ(s.FractionalMigr_N + s.FractionalMigr_W + s.FractionalMigr_S + s.FractionalMigr_E, 0.0f);
      EXPECT_EQ(s.FractionalMigr_P1_to_P2 + s.FractionalMigr_P2_to_P1, 0.0f);
      EXPECT_EQ(c.sourceId[l], 0);
      EXPECT_EQ(c.emigrantRemainder[l], 0.0f);
    }
    EXPECT_TRUE(c.emerged);
    EXPECT_TRUE(c.accessible);
    EXPECT_FALSE(c.colonised);
    EXPECT_FALSE(c.isCoast);
    EXPECT_EQ(c.history, nullptr);
    EXPECT_EQ(c.north, nullptr);
    EXPECT_EQ(c.southEast, nullptr);
    EXPECT_EQ(c.dbIndex, 0);
    EXPECT_EQ(c.overflowSourceId, 0);
  }
}

// init clears position, flags, neighbours, terrain values and per-layer bookkeeping. It keeps
// numLayers and the states, even after NbDemePerCell has changed.
TEST_F(CellTest, InitResetsTheCellButLeavesItsStates) {
  NbDemePerCell = 2;
  cell c;
  cell other;
  c.row = 3;
  c.column = 4;
  c.dbIndex = 9;
  c.sourceId[1] = 2;
  c.emigrantRemainder[0] = 0.5f;
  c.overflowSourceId = 1;
  c.colonised = c.isCoast = true;
  c.emerged = c.accessible = false;
  c.river = 1;
  c.north = c.southWest = &other;
  c.altitude = 120.0f;
  c.roughness = 3.0f;
  c.presentVegetation = 7;
  c.lgmVegetation = 8;
  c.assimilationRate_P1_to_P2 = 0.1f;
  c.states[1].N = 42;
  c.states[0].K = 100;
  NbDemePerCell = 1;  // the cell keeps the count it was made for

  c.init();
  EXPECT_EQ(c.row, 0);
  EXPECT_EQ(c.column, 0);
  EXPECT_EQ(c.dbIndex, 0);
  EXPECT_EQ(c.sourceId[1], 0);
  EXPECT_EQ(c.emigrantRemainder[0], 0.0f);
  EXPECT_EQ(c.overflowSourceId, 0);
  EXPECT_FALSE(c.colonised);
  EXPECT_FALSE(c.isCoast);
  EXPECT_TRUE(c.emerged);
  EXPECT_TRUE(c.accessible);
  EXPECT_EQ(c.river, 0);
  EXPECT_EQ(c.north, nullptr);
  EXPECT_EQ(c.southWest, nullptr);
  EXPECT_EQ(c.altitude, 0.0f);
  EXPECT_EQ(c.roughness, 0.0f);
  EXPECT_EQ(c.presentVegetation, 0);
  EXPECT_EQ(c.lgmVegetation, 0);
  EXPECT_EQ(c.assimilationRate_P1_to_P2, 0.0f);
  EXPECT_EQ(c.numLayers, 2);
  EXPECT_EQ(c.states[1].N, 42);
  EXPECT_EQ(c.states[0].K, 100);
}

TEST_F(CellTest, DestroyingACellLeavesTheLatticeRatesToTheSimulation) {
  // The test owns this buffer: the cell's destructor leaves it alone, and the pointer is cleared
  // before the delete so no later cell sees a freed array.
  float* rates = new float[4]{0.1f, 0.2f, 0.3f, 0.4f};
  cell::_m_array = rates;
  { cell temporary; }
  EXPECT_EQ(cell::_m_array, rates);
  EXPECT_EQ(cell::_m_array[3], 0.4f);
  cell::_m_array = nullptr;
  delete[] rates;
}

// ---------------------------------------------------------------------------
// Carried fractions
// ---------------------------------------------------------------------------

struct FractionCase {
  const char* name;
  std::vector<float> fractions;
  std::vector<int> countAfterEach;
  float remainder;
};

// Each case is applied call by call. countAfterEach is the released count after each call, and
// remainder is what stays in the accumulator. A release needs a sum strictly above 1 and happens
// at most once per call. 0.4 x 3 = 1.2 releases one and keeps 0.2. 0.5 + 0.5 is exactly 1 and
// waits for the 0.1. 2.5 releases one, keeps 1.5, and releases again on the next call, leaving
// 0.5. Seven times 0.3 releases at 1.2 and again at 0.2 + 0.9 = 1.1, leaving 0.1.
const FractionCase kFractionCases[] = {
    {"ThreeTimesZeroPointFour", {0.4f, 0.4f, 0.4f}, {0, 0, 1}, 0.2f},
    {"ExactlyOneIsKeptBack", {0.5f, 0.5f, 0.1f}, {0, 0, 1}, 0.1f},
    {"OneReleasePerCall", {2.5f}, {1}, 1.5f},
    {"KeptExcessReleasesOnNextCall", {2.5f, 0.0f, 0.0f}, {1, 2, 2}, 0.5f},
    {"ZeroFractionsReleaseNothing", {0.0f, 0.0f}, {0, 0}, 0.0f},
    {"LongRunSumIsKept", {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f}, {0, 0, 0, 1, 1, 1, 2}, 0.1f},
};

// Each accumulator of a State as an update through its own operation.
struct Accumulator {
  const char* name;
  float State::*field;
  void (*update)(State&, int&, float);
};

// The two between-layer fractions share one update. Each wrapper feeds its own side and gives the
// other side 0 and a throwaway counter, so each entry exercises one accumulator alone.
const Accumulator kAccumulators[] = {
    {"N", &State::FractionalMigr_N, [](State& s, int& n, float f) { s.updateFractionalMigr_N(n, f); }},
    {"W", &State::FractionalMigr_W, [](State& s, int& n, float f) { s.updateFractionalMigr_W(n, f); }},
    {"S", &State::FractionalMigr_S, [](State& s, int& n, float f) { s.updateFractionalMigr_S(n, f); }},
    {"E", &State::FractionalMigr_E, [](State& s, int& n, float f) { s.updateFractionalMigr_E(n, f); }},
    {"P1toP2", &State::FractionalMigr_P1_to_P2,
     [](State& s, int& n, float f) {
       int unused = 0;
       s.updateFractionalMigrIntedeme(f, n, 0.0f, unused);
     }},
    {"P2toP1", &State::FractionalMigr_P2_to_P1,
     [](State& s, int& n, float f) {
       int unused = 0;
       s.updateFractionalMigrIntedeme(0.0f, unused, f, n);
     }},
};

TEST(CarriedFractions, EveryAccumulatorReleasesOnlyAboveOne) {
  const float State::*all[] = {&State::FractionalMigr_N,        &State::FractionalMigr_W,
                               &State::FractionalMigr_S,        &State::FractionalMigr_E,
                               &State::FractionalMigr_P1_to_P2, &State::FractionalMigr_P2_to_P1};
  // Every accumulator runs through every case on a fresh State, and the five other accumulators
  // must stay at 0.
  for (const Accumulator& a : kAccumulators) {
    for (const FractionCase& k : kFractionCases) {
      SCOPED_TRACE(std::string(a.name) + " " + k.name);
      State s;
      int count = 0;
      for (size_t i = 0; i < k.fractions.size(); ++i) {
        a.update(s, count, k.fractions[i]);
        EXPECT_EQ(count, k.countAfterEach[i]) << "after call " << i;
      }
      EXPECT_NEAR(s.*(a.field), k.remainder, 1e-5f);
      // The other accumulators are untouched.
      for (const float State::*other : all) {
        if (other == a.field) continue;
        EXPECT_EQ(s.*other, 0.0f);
      }
    }
  }
}

TEST(CarriedFractions, SumIsFormedInSinglePrecision) {
  // 0.7f + 0.3f rounds to exactly 1.0f in single precision: kept back.
  State s;
  int count = 0;
  s.updateFractionalMigr_N(count, 0.7f);
  s.updateFractionalMigr_N(count, 0.3f);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(s.FractionalMigr_N, 1.0f);
  // Any amount above 1 now releases.
  s.updateFractionalMigr_N(count, 1e-6f);
  EXPECT_EQ(count, 1);
}

TEST(CarriedFractions, BetweenLayerPairsAreIndependent) {
  State s;
  int a = 0;
  int b = 10;
  // Each pair keeps its own sum: 0.75 + 0.75 = 1.5 releases one into a and keeps 0.5, while 0.5 +
  // 0.5 stays at exactly 1. The counter is added to, not set, so b keeps its 10.
  s.updateFractionalMigrIntedeme(0.75f, a, 0.5f, b);
  s.updateFractionalMigrIntedeme(0.75f, a, 0.5f, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 10);  // 0.5 + 0.5 is exactly one: kept back
  EXPECT_FLOAT_EQ(s.FractionalMigr_P1_to_P2, 0.5f);
  EXPECT_FLOAT_EQ(s.FractionalMigr_P2_to_P1, 1.0f);
}

// ---------------------------------------------------------------------------
// Reads of the history
// ---------------------------------------------------------------------------

TEST_F(CellTest, ColonisationDateIsTheFirstGenerationWithIndividuals) {
  // findDateOfColonization returns the first generation with individuals in the given layer, or -1
  // when there is none. Layers are read separately, and a record at generation 0 counts.
  CellBlock b(1, 1, 2, 6);
  cell* c = b.at(0, 0);
  EXPECT_EQ(c->findDateOfColonization(0), -1);
  b.db->recordN(c, 1, 6, 1);  // only at the last generation
  EXPECT_EQ(c->findDateOfColonization(1), 6);
  EXPECT_EQ(c->findDateOfColonization(0), -1);
  b.db->recordN(c, 0, 3, 2);
  b.db->recordN(c, 0, 5, 9);
  EXPECT_EQ(c->findDateOfColonization(0), 3);
  b.db->recordN(c, 0, 0, 50);  // a source founded at generation 0
  EXPECT_EQ(c->findDateOfColonization(0), 0);
}

TEST_F(CellTest, MinimumColonisationDateNeedsAPositiveThreshold) {
  CellBlock b(1, 1, 1, 5);
  cell* c = b.at(0, 0);
  // The date is the first generation whose density reaches the threshold. With 0, 2, 4, 4, 9, 3, a
  // threshold of 3 gives 2 and 5 gives 4. 10 is never reached, and a threshold of 0 or below gives
  // -1 even though generation 0 holds 0.
  const int densities[] = {0, 2, 4, 4, 9, 3};
  for (int t = 0; t <= 5; ++t) b.db->recordN(c, 0, t, densities[t]);
  const std::pair<int, int> cases[] = {{-3, -1}, {0, -1}, {1, 1}, {2, 1}, {3, 2}, {5, 4}, {9, 4}, {10, -1}};
  for (const auto& [threshold, expected] : cases) {
    EXPECT_EQ(c->findDateOfMinimumColonization(threshold, 0), expected) << threshold;
  }
}

TEST_F(CellTest, ShortSeriesReadBackEverySixteenBitValue) {
  // ShortKey::One makes the N series 16-bit. One generation per value, from -32768 to 32767, shows
  // that every value reads back exactly and that none sets recordOverflow.
  CellBlock b(1, 1, 1, 65535, ShortKey::One);
  cell* c = b.at(0, 0);
  ASSERT_TRUE(c->history->states[0].N.isShort);
  for (int v = -32768; v <= 32767; ++v) b.db->recordN(c, 0, v + 32768, v);
  int mismatches = 0;
  for (int v = -32768; v <= 32767; ++v) mismatches += c->getN(v + 32768, 0) != v;
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(b.db->recordOverflow);
}

TEST_F(CellTest, ArrivalAccessorsReadTheSeriesOfTheirSide) {
  CellBlock b(3, 3, 1, 2);
  cell* centre = b.at(1, 1);
  // The four counts are the movers sent north, south, east and west. Each getm accessor of the
  // centre reads what its neighbour on that side sent towards it: 11 + 12 + 13 + 14 = 50.
  b.db->setMigrationRArrive(1, b.at(0, 1), 0, 0, 11, 0, 0);  // north neighbour sends south
  b.db->setMigrationRArrive(1, b.at(2, 1), 0, 12, 0, 0, 0);  // south neighbour sends north
  b.db->setMigrationRArrive(1, b.at(1, 0), 0, 0, 0, 13, 0);  // west neighbour sends east
  b.db->setMigrationRArrive(1, b.at(1, 2), 0, 0, 0, 0, 14);  // east neighbour sends west
  EXPECT_EQ(centre->getmN(1, 0), 11);
  EXPECT_EQ(centre->getmS(1, 0), 12);
  EXPECT_EQ(centre->getmW(1, 0), 13);
  EXPECT_EQ(centre->getmE(1, 0), 14);
  EXPECT_EQ(centre->mTotal(1, 0), 50);
  EXPECT_EQ(centre->mTotal(2, 0), 0);

  b.at(2, 1)->emerged = false;  // arrivals from a submerged neighbour are ignored
  // 50 - 12 = 38. Then, without the west neighbour's 13, the total is 25.
  EXPECT_EQ(centre->mTotal(1, 0), 38);
  b.at(1, 0)->emerged = false;
  EXPECT_EQ(centre->mTotal(1, 0), 25);
}

TEST_F(CellTest, TotalArrivalsSkipAMissingNeighbour) {
  // mTotal counts a side only when that neighbour exists. The corner lacks north and west, so the
  // 99 in its north series is never added and only the east neighbour's 6 counts.
  CellBlock b(2, 2, 1, 2, ShortKey::Absent, {{0, 0}});
  cell* corner = b.at(1, 0);  // no north (removed), no west (edge)
  b.db->setMigrationRArrive(2, b.at(1, 1), 0, 0, 0, 0, 6);
  corner->history->states[0].mN.AddFast(99, 2);  // a value no neighbour can have sent
  EXPECT_EQ(corner->mTotal(2, 0), 6);
}

TEST_F(CellTest, EdgeCellsAreThoseMissingAnOrthogonalNeighbour) {
  // 4x4 block; (0,1) removed, so the inner cell below it is an edge cell too.
  CellBlock b(4, 4, 1, 0, ShortKey::Absent, {{0, 1}});
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const cell* x = b.at(r, c);
      // Removed positions come back as null and are skipped.
      if (x == nullptr) continue;
      const bool ring = r == 0 || r == 3 || c == 0 || c == 3;
      const bool expected = ring || (r == 1 && c == 1);
      EXPECT_EQ(x->EdgeorCoastCell(), expected) << r << "," << c;
    }
  }
  b.at(2, 2)->isCoast = true;  // the flag is not consulted
  EXPECT_FALSE(b.at(2, 2)->EdgeorCoastCell());
}

TEST_F(CellTest, CumulativeDensitySumsTheGenerationsBeforeT) {
  const int endTime = 4;
  CellBlock b(1, 1, 2, endTime);
  cell* c = b.at(0, 0);
  // The sum covers generations 0 to T - 1 of the given layer. T = 3 gives 1 + 2 + 3 million, and T
  // = endTime gives 10 million. A T below 1 or above endTime gives 0, and so does the empty layer
  // 0.
  for (int t = 0; t <= endTime; ++t) b.db->recordN(c, 1, t, 1000000 * (t + 1));
  const std::pair<int, std::int64_t> cases[] = {
      {-1, 0}, {0, 0}, {1, 1000000}, {3, 6000000}, {endTime, 10000000}, {endTime + 1, 0}};
  for (const auto& [T, expected] : cases) {
    EXPECT_EQ(c->ComputeCumulativeDensityOfCell(T, 1), expected) << T;
    EXPECT_EQ(c->ComputeCumulativeDensityOfCell(T, 0), 0) << T;
  }
}

TEST_F(CellTest, CumulativeDensityDoesNotOverflowAnInt) {
  CellBlock b(1, 1, 1, 3);
  cell* c = b.at(0, 0);
  // Three generations of 2,000,000,000 sum to 6,000,000,000, past the int range, and the result
  // must hold it exactly.
  for (int t = 0; t <= 3; ++t) b.db->recordN(c, 0, t, 2000000000);
  EXPECT_EQ(c->ComputeCumulativeDensityOfCell(3, 0), std::int64_t{6000000000});
}

}  // namespace
