/*
 * Tests for the per-cell history store (StateDB, with its TimeStoFull series and StateOfDemes
 * records) and for the end-of-generation commits on State. Each test builds a CellBlock of cells
 * with a given number of layers, a last generation and a short-width key, then works on the store
 * through g.db. The tests cover series shape and width, allocation failure, where recorded
 * arrivals land, moves between layers, 16-bit overflow, reading and flushing, the
 * row-by-generation block layout with readied pages, and commits. The StoreTest fixture captures
 * the log for exact message checks and puts the layer-count globals back after each test.
 */
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <climits>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TException.h"
#include "cell.h"
#include "cell_publication.h"
#include "globalDefs.h"
#include "history_view.h"
#include "settings.h"
#include "stadedb.h"
#include "support/cell_block.h"
#include "support/log_capture.h"
#include "timesto.h"

namespace {

using testsupport::CellBlock;
using testsupport::ShortKey;

// Every entry of every arrival series of every cell and layer, except the
// ones listed as (row, column, series name, t).
int nonZeroArrivalsOtherThan(const CellBlock& g, const std::set<std::tuple<int, int, std::string, int>>& expected) {
  // The result is a count: 0 means every nonzero arrival entry is one of the expected tuples. An
  // expected tuple whose entry stayed zero is not reported, so the caller checks the expected
  // values separately.
  int found = 0;
  for (const cell* c : g.cells()) {
    for (int l = 0; l < c->numLayers; ++l) {
      const StatesOfCell& s = c->history->states[l];
      // Pairing each series with its name lets the name join row, column and t as the key looked
      // up in the expected set.
      const std::pair<const char*, const TimeStoFull*> series[] = {
          {"mN", &s.mN}, {"mS", &s.mS}, {"mE", &s.mE}, {"mW", &s.mW}};
      for (const auto& [name, ts] : series) {
        for (int t = 0; t < ts->size; ++t) {
          if (ts->get(t) != 0 && expected.count({c->row, c->column, name, t}) == 0) ++found;
        }
      }
    }
  }
  return found;
}

// TearDown sets NbDemePerCell back to 1 and previousNbDemePerCell to 0.
// RecordFreesItsSeriesByItsOwnLayerCount changes them, and records built by later tests read them.
class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    NbDemePerCell = 1;
    previousNbDemePerCell = 0;
  }
  // Tests call log.clear() before the call whose output they compare, so text from building the
  // block does not count.
  testsupport::LogCapture log;
  // Gives back the clock that the commit tests set.
  CellPublication published{nullptr, nullptr};
};

// ---------------------------------------------------------------------------
// Shape and storage width
// ---------------------------------------------------------------------------

struct ShapeCase {
  const char* name;
  int layers;
  int endTime;
  ShortKey key;
  // Among the instances, only ShortKey::One is expected to give 16-bit series; Absent, Zero, Two
  // and SlotOnly all give 32 bits.
  bool expectShort;
};

class StoreShape : public StoreTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(StoreShape, EverySeriesHasEndTimePlusOneEntriesOfTheChosenWidth) {
  const ShapeCase& p = GetParam();
  CellBlock g(2, 3, p.layers, p.endTime, p.key);  // throws when the store cannot be allocated
  // A 2x3 block with no missing cells gives six records.
  ASSERT_EQ(g.db->demes.count, 6);

  const size_t width = p.expectShort ? 2 : 4;
  // These are the ordered pairs of distinct layers: 0 with one layer, 2 with two (0→1 and 1→0).
  const int pairs = p.layers * (p.layers - 1);
  for (int i = 0; i < g.db->demes.count; ++i) {
    const StateOfDemes* record = g.db->demes.data[i];
    ASSERT_EQ(record->numLayers, p.layers);
    // Each record's dbIndex is its position in demes.data; the record's own row and column are
    // expected to stay at -1.
    EXPECT_EQ(record->cell->dbIndex, i);
    EXPECT_EQ(record->column, -1);
    EXPECT_EQ(record->row, -1);
    std::vector<const TimeStoFull*> all;
    for (int l = 0; l < p.layers; ++l) {
      const StatesOfCell& s = record->states[l];
      // Each layer has five series: the density N and the arrivals from the north, south, east and
      // west.
      for (const TimeStoFull* ts : {&s.N, &s.mN, &s.mS, &s.mE, &s.mW}) all.push_back(ts);
    }
    // With one layer there are no pairs, and the between-layer pointer is expected to be null, not
    // an empty array.
    if (pairs == 0) {
      EXPECT_EQ(record->betweenLayers, nullptr);
    } else {
      for (int k = 0; k < pairs; ++k) all.push_back(record->betweenLayers[k]);
    }
    for (const TimeStoFull* ts : all) {
      EXPECT_EQ(ts->size, p.endTime + 1);
      EXPECT_EQ(ts->isShort, p.expectShort);
      EXPECT_EQ(ts->data16 != nullptr, p.expectShort);
      EXPECT_EQ(ts->data32 != nullptr, !p.expectShort);
      for (int t = 0; t < ts->size; ++t) EXPECT_EQ(ts->get(t), 0);
    }
  }
  // 20 bytes per cell and generation with one layer, 48 with two, in 32 bits.
  const size_t seriesPerCell = static_cast<size_t>(5 * p.layers + pairs);
  // Worked case for two layers, EndTime 7, 16 bits: 6 cells × (5·2+2)=12 series × 8 entries × 2
  // bytes = 1152. For one layer in 32 bits: 6 × 5 × 8 × 4 = 960.
  EXPECT_EQ(g.db->bytesAllocated(), 6 * seriesPerCell * static_cast<size_t>(p.endTime + 1) * width);
}

// The lambda names each instance after ShapeCase::name, so a failure reads as, say,
// TwoLayersKeyOne.
INSTANTIATE_TEST_SUITE_P(
    WidthAndLayers, StoreShape,
    ::testing::Values(ShapeCase{"OneLayerKeyAbsent", 1, 7, ShortKey::Absent, false},
                      ShapeCase{"OneLayerKeyZero", 1, 7, ShortKey::Zero, false},
                      ShapeCase{"OneLayerKeyOne", 1, 7, ShortKey::One, true},
                      ShapeCase{"OneLayerKeyTwo", 1, 7, ShortKey::Two, false},
                      ShapeCase{"OneLayerSlotWithoutKey", 1, 7, ShortKey::SlotOnly, false},
                      ShapeCase{"TwoLayersKeyAbsent", 2, 7, ShortKey::Absent, false},
                      ShapeCase{"TwoLayersKeyOne", 2, 7, ShortKey::One, true},
                      ShapeCase{"OneLayerEndTimeZero", 1, 0, ShortKey::Absent, false},
                      ShapeCase{"TwoLayersEndTimeZeroShort", 2, 0, ShortKey::One, true}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// With EndTime 0 each series has one entry, so all writes here go to generation 0 and must still
// be stored.
TEST_F(StoreTest, EndTimeZeroHoldsGenerationZeroOnly) {
  CellBlock g(1, 2, 2, 0);
  cell* c = g.at(0, 0);
  g.db->recordN(c, 0, 0, 17);
  g.db->recordN(c, 1, 0, 4);
  // The arguments are generation, sender, layer, then the counts sent north, south, east and west.
  // Here 9 go east from (0,0), so they land in the mW series of (0,1) at layer 1.
  g.db->setMigrationRArrive(0, c, 1, 0, 0, 9, 0);
  g.db->setMigrationRArrive_BetweenDemes(0, c, 1, 0, 3);
  EXPECT_EQ(c->getN(0, 0), 17);
  EXPECT_EQ(c->getN(0, 1), 4);
  EXPECT_EQ(g.at(0, 1)->getmW(0, 1), 9);
  EXPECT_EQ(c->history->get_migrBetweenDemes(1, 0, 0), 3);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 0), 0);
  EXPECT_FALSE(g.db->recordOverflow);
}

TEST_F(StoreTest, WidthAndLastGenerationAreThoseOfTheLatestAllocation) {
  // The width is decided when the series are allocated, by the caller: the
  // settings are not the store's business.
  CellBlock g(1, 1, 1, 3, ShortKey::Absent);
  EXPECT_FALSE(g.at(0, 0)->history->states[0].N.isShort);
  EXPECT_EQ(g.db->lastGeneration(), 3);
  // The parameter is changed both by name and by its fast index. Neither change touches series
  // that already exist.
  g.settings.setParameter("AllowShortIntForNumberOfIndividuals", "1");
  g.settings.setIntParameterFast(INT_AllowShortIntForNumberOfIndividuals, 1);
  EXPECT_FALSE(g.at(0, 0)->history->states[0].N.isShort);
  // The bool argument alone picks the width. One cell with one layer and EndTime 6 holds 5 series
  // × 7 entries × 2 bytes = 70 bytes.
  ASSERT_EQ(g.db->AllocateTimeStoFull(6, true), 1);
  EXPECT_TRUE(g.at(0, 0)->history->states[0].N.isShort);
  EXPECT_EQ(g.db->lastGeneration(), 6);
  EXPECT_EQ(g.db->bytesAllocated(), 5u * 7u * 2u);
  // Allocating again in 32 bits with EndTime 2 gives back 5 × 3 × 4 = 60 bytes. The width and the
  // size follow the latest call only.
  ASSERT_EQ(g.db->AllocateTimeStoFull(2, false), 1);
  EXPECT_FALSE(g.at(0, 0)->history->states[0].N.isShort);
  EXPECT_EQ(g.db->bytesAllocated(), 5u * 3u * 4u);
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

TEST_F(StoreTest, SeriesAllocationRefusedForASizeThatCannotBeIndexedIsReportedAsFailure) {
  // A series of n holds n+1 entries. That count is -1 and 0 less than one for the negative sizes,
  // and 2^31 (past int) for INT_MAX.
  for (int n : {-1, -2, INT_MAX}) {
    log.clear();
    TimeStoFull ts;
    EXPECT_EQ(ts.AllocateTimeStoFullMemory(n, false), 0) << n;
    // A refused allocation leaves the series empty: no storage and size 0.
    EXPECT_FALSE(ts.hasStorage());
    EXPECT_EQ(ts.size, 0);
    // The report gives the entry count as n+1. For INT_MAX that is 2147483648 entries × 4 =
    // 8589934592 bytes; for n = -1 and -2 it is 0 and -1 entries, with 0 bytes.
    const std::string asked = n == INT_MAX ? "  (8589934592 bytes asked for: 2147483648 entries of 4 bytes)\n"
                                           : "  (0 bytes asked for: " + std::to_string(n + 1) + " entries of 4 bytes)\n";
    EXPECT_EQ(log.text(), "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!\n" + asked);
  }
}

TEST_F(StoreTest, StoreAllocationFailureFailsAndNamesTheSizeAskedFor) {
  CellBlock g(1, 2, 2, 2);
  log.clear();
  // After a failed store allocation no generation is held, so lastGeneration reports -1.
  EXPECT_EQ(g.db->AllocateTimeStoFull(INT_MAX, false), 0);
  EXPECT_EQ(g.db->lastGeneration(), -1);
  const std::string text = log.text();
  EXPECT_NE(text.find("ERROR: {StateDB::AllocateTimeStoFull()} [cannot allocate the history store: "),
            std::string::npos)
      << text;
  // 2 cells x 12 series x 2^31 entries x 4 bytes.
  EXPECT_NE(text.find("206158430208 bytes asked for (2 cells, 24 series of 2147483648 entries of 4 bytes)]"),
            std::string::npos)
      << text;
}

// The value written at generation 5 must not carry over: the new series of 10 entries read zero
// throughout.
TEST_F(StoreTest, ReallocationReplacesTheSeries) {
  CellBlock g(1, 1, 1, 5);
  g.db->recordN(g.at(0, 0), 0, 5, 11);
  ASSERT_EQ(g.db->AllocateTimeStoFull(9, false), 1);
  const TimeStoFull& n = g.at(0, 0)->history->states[0].N;
  EXPECT_EQ(n.size, 10);
  for (int t = 0; t < n.size; ++t) EXPECT_EQ(n.get(t), 0);
}

// ---------------------------------------------------------------------------
// Recording arrivals
// ---------------------------------------------------------------------------

TEST_F(StoreTest, EmigrantsLandInTheSeriesOfTheSideFacingTheSender) {
  // 3x3 block whose north-centre cell is missing (sea).
  CellBlock g(3, 3, 1, 4, ShortKey::Absent, {{0, 1}});
  // The cell to the north of the centre is missing, so the centre's north pointer is null.
  cell* centre = g.at(1, 1);
  ASSERT_EQ(centre->north, nullptr);
  // The call reports success (1) even though the 100 migrants sent north have no cell to land in.
  EXPECT_EQ(g.db->setMigrationRArrive(2, centre, 0, 100, 2, 3, 4), 1);

  EXPECT_EQ(g.at(2, 1)->getmN(2, 0), 2);  // went south: arrived from the north
  EXPECT_EQ(g.at(1, 2)->getmW(2, 0), 3);  // went east: arrived from the west
  EXPECT_EQ(g.at(1, 0)->getmE(2, 0), 4);  // went west: arrived from the east
  // The migrants sent north are recorded nowhere, and nothing else moved.
  EXPECT_EQ(nonZeroArrivalsOtherThan(g, {{2, 1, "mN", 2}, {1, 2, "mW", 2}, {1, 0, "mE", 2}}), 0);

  // A cell with all four neighbours: the north neighbour's mS gets what went north.
  cell* south = g.at(2, 1);
  // From (1,0), the 7 sent north land in the mS of (0,0), the 8 sent south in the mN of (2,0), and
  // the 9 sent east in the centre's mW. The 10 sent west are dropped.
  g.db->setMigrationRArrive(3, g.at(1, 0), 0, 7, 8, 9, 10);  // west-centre: no west neighbour
  EXPECT_EQ(g.at(0, 0)->getmS(3, 0), 7);
  EXPECT_EQ(g.at(2, 0)->getmN(3, 0), 8);
  EXPECT_EQ(centre->getmW(3, 0), 9);
  // Cell (2,1) received nothing at generation 3, which shows each write reaches only the sender's
  // own neighbours.
  EXPECT_EQ(south->getmN(3, 0), 0);
  EXPECT_EQ(nonZeroArrivalsOtherThan(g, {{2, 1, "mN", 2},
                                        {1, 2, "mW", 2},
                                        {1, 0, "mE", 2},
                                        {0, 0, "mS", 3},
                                        {2, 0, "mN", 3},
                                        {1, 1, "mW", 3}}),
            0);
}

// The layer argument also selects the receiving cell's layer: 6 go south in layer 1 and layer 0 of
// (1,0) stays 0.
TEST_F(StoreTest, EmigrantsOfOneLayerStayInThatLayer) {
  CellBlock g(2, 1, 2, 3);
  g.db->setMigrationRArrive(1, g.at(0, 0), 1, 0, 6, 0, 0);
  EXPECT_EQ(g.at(1, 0)->getmN(1, 1), 6);
  EXPECT_EQ(g.at(1, 0)->getmN(1, 0), 0);
}

// Records replace the entry, they do not add to it: the second arrival call, with all zeros, wipes
// the 5, and 13 replaces 12.
TEST_F(StoreTest, LaterRecordOverwritesTheEntry) {
  CellBlock g(2, 1, 1, 3);
  g.db->setMigrationRArrive(1, g.at(1, 0), 0, 5, 0, 0, 0);
  g.db->setMigrationRArrive(1, g.at(1, 0), 0, 0, 0, 0, 0);
  EXPECT_EQ(g.at(0, 0)->getmS(1, 0), 0);
  g.db->recordN(g.at(0, 0), 0, 2, 12);
  g.db->recordN(g.at(0, 0), 0, 2, 13);
  EXPECT_EQ(g.at(0, 0)->getN(2, 0), 13);
}

// ---------------------------------------------------------------------------
// Moves between layers
// ---------------------------------------------------------------------------

TEST(StatePairIndex, OrderedPairsFillTheSeriesInOrder) {
  // Ordered pairs (from, to) with from ≠ to are numbered row by row with the diagonal skipped. The
  // table fits from·(n−1)+to, less one when to > from; for example (1,2,3) gives 2+2−1 = 3.
  EXPECT_EQ(StateOfDemes::pairIndex(0, 1, 2), 0);
  EXPECT_EQ(StateOfDemes::pairIndex(1, 0, 2), 1);
  const int expected[3][3] = {{-1, 0, 1}, {2, -1, 3}, {4, 5, -1}};
  for (int from = 0; from < 3; ++from) {
    for (int to = 0; to < 3; ++to) {
      if (from == to) continue;
      // The trace appends from and to, so a failure names the pair.
      EXPECT_EQ(StateOfDemes::pairIndex(from, to, 3), expected[from][to]) << from << to;
    }
  }
}

TEST_F(StoreTest, TwoLayersKeepEachDirectionInItsOwnSeries) {
  CellBlock g(1, 1, 2, 4);
  cell* c = g.at(0, 0);
  // With two layers, 0→1 goes to series 0 and 1→0 to series 1, as pairIndex(…, 2) gives.
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(2, c, 0, 1, 5), 1);
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(2, c, 1, 0, 8), 1);
  EXPECT_EQ(c->history->betweenLayers[0]->get(2), 5);
  EXPECT_EQ(c->history->betweenLayers[1]->get(2), 8);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 2), 5);
  EXPECT_EQ(c->history->get_migrBetweenDemes(1, 0, 2), 8);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 3), 0);
  // A null cell is accepted and reported as success, with nothing written.
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(2, nullptr, 0, 1, 5), 1);  // no cell: nothing to do
}

TEST_F(StoreTest, SameLayerPairIsRefusedWithItsMessage) {
  CellBlock g(1, 1, 2, 4);
  cell* c = g.at(0, 0);
  log.clear();
  // A same-layer pair is refused with 0 through the store, and the direct set returns false. Each
  // refusal logs one line, and the read logs a third.
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(1, c, 1, 1, 9), 0);
  EXPECT_FALSE(c->history->set_migrBetweenDemes(0, 0, 9, 1));
  EXPECT_EQ(c->history->get_migrBetweenDemes(1, 1, 1), 0);
  EXPECT_EQ(log.text(),
            "StateOfDemes::set_migrBetweenDemes(const int& i, const int& j): Try to set a migration between "
            "the same deme (i=j!!!)\n"
            "StateOfDemes::set_migrBetweenDemes(const int& i, const int& j): Try to set a migration between "
            "the same deme (i=j!!!)\n"
            "StateOfDemes::get_migrBetweenDemes(const int& i, const int& j): Try to get a migration between "
            "the same deme (i=j!!!)\n");
  // Nothing was written to either between-layer series at any generation.
  for (int k = 0; k < 2; ++k) {
    for (int t = 0; t <= 4; ++t) EXPECT_EQ(c->history->betweenLayers[k]->get(t), 0);
  }
  EXPECT_FALSE(g.db->recordOverflow);  // a refused pair is not an overflow
}

TEST_F(StoreTest, OneLayerRecordsNoMovesBetweenLayers) {
  CellBlock g(1, 1, 1, 4);
  cell* c = g.at(0, 0);
  ASSERT_EQ(c->history->betweenLayers, nullptr);
  // With one layer the direct set returns true and the store returns 1, yet nothing is kept, the
  // read gives 0 and nothing is logged.
  EXPECT_TRUE(c->history->set_migrBetweenDemes(0, 1, 3, 1));
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(1, c, 0, 1, 3), 1);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 1), 0);
  EXPECT_EQ(log.text(), "");
}

TEST_F(StoreTest, RecordFreesItsSeriesByItsOwnLayerCount) {
  // The record was made with two layers; the globals say otherwise by the
  // time it is destroyed (checked for leaks and bad frees under sanitizers).
  NbDemePerCell = 2;
  auto record = std::make_unique<StateOfDemes>();
  // init reads the layer count from NbDemePerCell, here 2, and numLayers keeps that count
  // afterwards.
  record->init();
  ASSERT_EQ(record->numLayers, 2);
  // The between-layer series are given storage here so that the later re-init and the destruction
  // have memory to free.
  for (int k = 0; k < 2; ++k) ASSERT_EQ(record->betweenLayers[k]->AllocateTimeStoFullMemory(3, false), 1);
  NbDemePerCell = 1;
  previousNbDemePerCell = 0;
  EXPECT_EQ(record->numLayers, 2);
  record->init();  // a second init replaces the series by the current count
  EXPECT_EQ(record->numLayers, 1);
  EXPECT_EQ(record->betweenLayers, nullptr);
  NbDemePerCell = 2;
  // The record is built again with two layers, then destroyed while the globals say one layer. Its
  // own numLayers must decide what gets freed.
  record->init();
  NbDemePerCell = 1;
  record.reset();
}

// ---------------------------------------------------------------------------
// 16-bit storage
// ---------------------------------------------------------------------------

TEST_F(StoreTest, ShortStoreKeepsTheWholeSixteenBitRange) {
  // The values sit exactly on the 16-bit limits, -32768 and 32767. They must be stored as they
  // are, with no overflow flag and no log.
  CellBlock g(2, 1, 2, 3, ShortKey::One);
  cell* c = g.at(0, 0);
  g.db->recordN(c, 0, 1, 32767);
  g.db->recordN(c, 1, 1, -32768);
  // 32767 go south from (0,0), so they land in the mN of (1,0) at generation 2.
  g.db->setMigrationRArrive(2, c, 0, 0, 32767, 0, 0);
  g.db->setMigrationRArrive_BetweenDemes(3, c, 0, 1, -32768);
  EXPECT_EQ(c->getN(1, 0), 32767);
  EXPECT_EQ(c->getN(1, 1), -32768);
  EXPECT_EQ(g.at(1, 0)->getmN(2, 0), 32767);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 3), -32768);
  EXPECT_FALSE(g.db->recordOverflow);
  EXPECT_EQ(log.text(), "");
}

TEST_F(StoreTest, ShortStoreRefusesToWrapAValueAndFlagsTheSimulation) {
  struct Case {
    const char* what;
    int value;
    std::function<void(CellBlock&)> record;
    int row, column, t;
  };
  // Each case names the cell whose series got the value. In the arrival case 70000 go east from
  // (1,0), so the cell named is (1,1).
  const std::vector<Case> cases = {
      {"density", 32768, [](CellBlock& g) { g.db->recordN(g.at(1, 1), 0, 2, 32768); }, 1, 1, 2},
      {"negative density", -40000, [](CellBlock& g) { g.db->recordN(g.at(0, 1), 1, 3, -40000); }, 0, 1, 3},
      // Recorded in the east neighbour's series: that cell is named.
      {"arrival", 70000, [](CellBlock& g) { g.db->setMigrationRArrive(1, g.at(1, 0), 0, 0, 0, 70000, 0); }, 1, 1,
       1},
      {"between layers", 40000,
       [](CellBlock& g) { g.db->setMigrationRArrive_BetweenDemes(4, g.at(0, 0), 1, 0, 40000); }, 0, 0, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new block for each case, so recordOverflow starts false every time.
    CellBlock g(2, 2, 2, 4, ShortKey::One);
    log.clear();
    k.record(g);
    EXPECT_TRUE(g.db->recordOverflow);
    const std::string expected = "ERROR: {StateDB} [the value " + std::to_string(k.value) + " recorded at generation " +
                                 std::to_string(k.t) + " for cell " + std::to_string(k.row) + ";" +
                                 std::to_string(k.column) + " does not fit the 16-bit history store";
    // rfind at position 0 checks only that the log starts with the expected text; the rest of the
    // message is not compared.
    EXPECT_EQ(log.text().rfind(expected, 0), 0u) << log.text();
  }
}

// In 32 bits, values well beyond the 16-bit range are kept without the flag or a log.
TEST_F(StoreTest, WideStoreHoldsLargeValuesWithoutComplaint) {
  CellBlock g(2, 1, 1, 2, ShortKey::Absent);
  g.db->recordN(g.at(0, 0), 0, 1, 5000000);
  g.db->setMigrationRArrive(2, g.at(0, 0), 0, 0, -70000, 0, 0);
  EXPECT_EQ(g.at(0, 0)->getN(1, 0), 5000000);
  EXPECT_EQ(g.at(1, 0)->getmN(2, 0), -70000);
  EXPECT_FALSE(g.db->recordOverflow);
}

// ---------------------------------------------------------------------------
// Reading, flushing
// ---------------------------------------------------------------------------

TEST_F(StoreTest, CheckedReadThrowsOutsideTheSeries) {
  // A series of 2 has entries 0 to 2. getData checks the index, while get and AddFast (value, t)
  // are the unchecked accessors used elsewhere.
  TimeStoFull ts;
  ASSERT_EQ(ts.AllocateTimeStoFullMemory(2, true), 1);
  ts.AddFast(-5, 2);
  EXPECT_EQ(ts.getData(2), -5);
  // 3 is one past the end and -1 is before the start. Each must throw a fatal TException with this
  // exact message.
  for (int t : {3, 100, -1}) {
    try {
      ts.getData(t);
      ADD_FAILURE() << "no exception for " << t;
    } catch (const TException& e) {
      EXPECT_STREQ(e.getMessage().c_str(), "Value required exceeding TimeSto object size.");
      EXPECT_EQ(e.getKind(), EXC_FATAL);
    }
  }
  // A series with no storage has no valid index, so even entry 0 throws.
  TimeStoFull empty;
  EXPECT_THROW(empty.getData(0), TException);
}

TEST_F(StoreTest, FlushKeepsEntryZeroOnlyWhenAsked) {
  // Both widths are checked: the flag keeps entry 0 (here 10) and zeros entries 1 to 3; without
  // the flag, entry 0 is zeroed too.
  for (bool isShort : {false, true}) {
    TimeStoFull ts;
    ASSERT_EQ(ts.AllocateTimeStoFullMemory(3, isShort), 1);
    for (int t = 0; t <= 3; ++t) ts.AddFast(t + 10, t);
    EXPECT_EQ(ts.flushTimeStoButKeepFirstElement(true), 1);
    EXPECT_EQ(ts.get(0), 10);
    for (int t = 1; t <= 3; ++t) EXPECT_EQ(ts.get(t), 0);
    ts.flushTimeStoButKeepFirstElement(false);
    EXPECT_EQ(ts.get(0), 0);
  }
  // Flushing a series without storage is not an error and returns 1.
  TimeStoFull none;
  EXPECT_EQ(none.flushTimeStoButKeepFirstElement(true), 1);
}

TEST_F(StoreTest, FlushAllButFirstValuesKeepsOnlyTheStartingDensities) {
  CellBlock g(2, 1, 2, 3);
  cell* top = g.at(0, 0);
  for (int l = 0; l < 2; ++l) {
    // The density at generation t of layer l is 5+t+l, so the values kept at generation 0 are 5
    // and 6.
    for (int t = 0; t <= 3; ++t) g.db->recordN(top, l, t, 5 + t + l);
  }
  g.db->setMigrationRArrive(0, g.at(1, 0), 1, 4, 0, 0, 0);
  g.db->setMigrationRArrive(2, g.at(1, 0), 0, 4, 0, 0, 0);
  // The between-layer entries, including the one at generation 0, are expected to be cleared as
  // well.
  g.db->setMigrationRArrive_BetweenDemes(0, top, 0, 1, 2);
  g.db->setMigrationRArrive_BetweenDemes(1, top, 1, 0, 2);
  EXPECT_EQ(g.db->FlushAll_but_keep_first_values(), 1);
  EXPECT_EQ(top->getN(0, 0), 5);
  EXPECT_EQ(top->getN(0, 1), 6);
  for (int t = 1; t <= 3; ++t) {
    EXPECT_EQ(top->getN(t, 0), 0);
    EXPECT_EQ(top->getN(t, 1), 0);
  }
  EXPECT_EQ(nonZeroArrivalsOtherThan(g, {}), 0);
  EXPECT_EQ(top->history->get_migrBetweenDemes(0, 1, 0), 0);
  EXPECT_EQ(top->history->get_migrBetweenDemes(1, 0, 1), 0);
}

TEST_F(StoreTest, FlushAllDropsEveryRecord) {
  CellBlock g(2, 2, 1, 3);
  // Each cell drops its pointer before FlushAll destroys the records, so no cell is left pointing
  // at a freed record.
  for (cell* c : g.cells()) c->history = nullptr;  // the records are about to go
  EXPECT_EQ(g.db->FlushAll(), 1);
  EXPECT_EQ(g.db->demes.count, 0);
  // After the flush the store is empty but keeps a capacity of 1001 slots.
  EXPECT_EQ(g.db->demes.capacity, 1001);
  EXPECT_EQ(g.db->bytesAllocated(), 0u);
}

// ---------------------------------------------------------------------------
// One block laid out by generation
// ---------------------------------------------------------------------------

// Every series of the store, record by record.
std::vector<TimeStoFull*> allSeries(const CellBlock& g) {
  // The order is fixed: for each record, per layer N, mN, mS, mE, mW, then the pairs. Both passes
  // in SeriesOfTheStoreNeverShareAnEntry depend on calling this twice and getting the same order.
  std::vector<TimeStoFull*> all;
  for (cell* c : g.cells()) {
    StateOfDemes* r = c->history;
    for (int l = 0; l < r->numLayers; ++l) {
      StatesOfCell& s = r->states[l];
      for (TimeStoFull* ts : {&s.N, &s.mN, &s.mS, &s.mE, &s.mW}) all.push_back(ts);
    }
    for (int k = 0; k < r->numLayers * (r->numLayers - 1); ++k) all.push_back(r->betweenLayers[k]);
  }
  return all;
}


// Each entry gets the next number mod 30000, which fits 16 bits. If two series shared an entry,
// the later write would replace the earlier and the read-back count would be nonzero.
TEST_F(StoreTest, SeriesOfTheStoreNeverShareAnEntry) {
  for (const auto& [layers, endTime, key] : {std::tuple{1, 0, ShortKey::Absent}, std::tuple{2, 3, ShortKey::One},
                                             std::tuple{2, 300, ShortKey::Absent}, std::tuple{1, 1000, ShortKey::One}}) {
    SCOPED_TRACE(std::to_string(layers) + " layers, EndTime " + std::to_string(endTime));
    // Cell (1,1) is missing, so there are 11 records.
    CellBlock g(3, 4, layers, endTime, key, {{1, 1}});
    int next = 1;
    for (TimeStoFull* ts : allSeries(g)) {
      for (int t = 0; t < ts->size; ++t) ts->AddFast(next++ % 30000, t);
    }
    int expected = 1;
    int wrong = 0;
    for (const TimeStoFull* ts : allSeries(g)) {
      for (int t = 0; t < ts->size; ++t) wrong += ts->get(t) != expected++ % 30000 ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The generation loop writes a layer's generation through layerRow, five
// entries per record in record order; the series and the view must read
// what it wrote, and nothing else may move.
TEST_F(StoreTest, GenerationRowsHoldEachLayersEntriesInRecordOrder) {
  // Record i's entries in a row sit at 5i to 5i+4: N, then the arrivals in HistorySide order.
  // Worked case: t=2, l=1, i=3 gives first = 2000+100+15 = 2115, so N reads 2115 and side 0 reads
  // 2116.
  for (const auto& [layers, key] : {std::pair{1, ShortKey::Absent}, std::pair{2, ShortKey::One}}) {
    SCOPED_TRACE(std::to_string(layers) + " layers");
    CellBlock g(3, 4, layers, 6, key, {{1, 2}});
    const int records = g.db->numRecords();
    for (int t = 0; t <= 6; ++t) {
      for (int l = 0; l < layers; ++l) {
        void* row = g.db->layerRow(t, l);
        ASSERT_NE(row, nullptr);
        for (int k = 0; k < records * 5; ++k) {
          const int v = 1000 * t + 100 * l + k;
          // The element type of a row follows the store's width, int16 or int32, so the test
          // writes through the matching pointer.
          if (g.db->shortSeries()) {
            static_cast<std::int16_t*>(row)[k] = static_cast<std::int16_t>(v);
          } else {
            static_cast<std::int32_t*>(row)[k] = v;
          }
        }
      }
      // The between-layer series are not part of the rows; they are written through the store, and
      // cell 3 of the block is read back as record 3.
      if (layers == 2) g.db->setMigrationRArrive_BetweenDemes(t, g.cells()[3], 1, 0, -t);
    }
    const HistoryView view = g.db->view();
    int wrong = 0;
    for (int t = 0; t <= 6; ++t) {
      for (int l = 0; l < layers; ++l) {
        for (int i = 0; i < records; ++i) {
          const int first = 1000 * t + 100 * l + 5 * i;
          wrong += view.N(i, l, t) != first ? 1 : 0;
          for (int side = 0; side < 4; ++side) {
            wrong += view.arrivals(i, l, static_cast<HistorySide>(side), t) != first + 1 + side ? 1 : 0;
          }
        }
      }
      if (layers == 2) wrong += view.movedBetweenLayers(3, 1, 0, t) != -t ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    // Rows past the last generation, and layers the records do not have, give null rather than a
    // pointer.
    EXPECT_EQ(g.db->layerRow(7, 0), nullptr);       // beyond the last generation
    EXPECT_EQ(g.db->layerRow(0, layers), nullptr);  // a layer the records do not have
  }
}

// Pages readied a stretch ahead of the writes leave the history as written,
// also when the block is laid out again.
TEST_F(StoreTest, PagesReadiedAheadLeaveTheHistoryAsWritten) {
  constexpr int kEnd = 1000;
  // 500 records × 5 entries × 4 bytes is 10000 bytes a row, and 1001 rows make about 10 MB.
  CellBlock g(20, 25, 1, kEnd);  // 10 MB of history
  const int records = g.db->numRecords();
  const auto writeAndCheck = [&](int salt) {
    for (int t = 0; t <= kEnd; ++t) {
      auto* row = static_cast<std::int32_t*>(g.db->layerRow(t, 0));
      ASSERT_NE(row, nullptr);
      // prepareThrough is handed the span of the row about to be written, just before the writes.
      g.db->prepareThrough(row, row + records * 5);
      for (int k = 0; k < records * 5; ++k) row[k] = salt + 7 * t + k;
    }
    const HistoryView view = g.db->view();
    int wrong = 0;
    for (int t = 0; t <= kEnd; ++t) {
      for (int i = 0; i < records; ++i) {
        wrong += view.N(i, 0, t) != salt + 7 * t + 5 * i ? 1 : 0;
        // FROM_WEST is read at offset 4, the last of the five entries of a record.
        wrong += view.arrivals(i, 0, FROM_WEST, t) != salt + 7 * t + 5 * i + 4 ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0) << "salt " << salt;
  };
  writeAndCheck(1);
  writeAndCheck(2);
  // The block is laid out again and rewritten with a new salt, so a value left over from salt 2
  // would be counted as wrong.
  ASSERT_EQ(g.db->AllocateTimeStoFull(kEnd, false), 1);
  writeAndCheck(3);
}

// A row counts as clear until a generation loop takes it, and again once
// the block is cleared or laid out anew; row 0 (the founders) never does.
TEST_F(StoreTest, RowsCountAsClearUntilTakenAndAfterEachClearing) {
  CellBlock g(2, 3, 1, 5);
  EXPECT_FALSE(g.db->takeClearRow(0));
  EXPECT_TRUE(g.db->takeClearRow(1));
  EXPECT_FALSE(g.db->takeClearRow(1));  // taken
  // Taking row 4 passes over rows 2 and 3; after that they no longer count as clear.
  EXPECT_TRUE(g.db->takeClearRow(4));
  EXPECT_FALSE(g.db->takeClearRow(2));  // behind a taken row: written or not, unknown
  g.db->FlushAll_but_keep_first_values();
  EXPECT_TRUE(g.db->takeClearRow(2));
  ASSERT_EQ(g.db->AllocateTimeStoFull(5, false), 1);
  EXPECT_TRUE(g.db->takeClearRow(1));
  g.db->FlushAll();
  EXPECT_FALSE(g.db->takeClearRow(1));  // no block
}

#if defined(__linux__)
// Pages between two readied stretches are left alone: a part of the history
// that stays zero costs no memory.
TEST_F(StoreTest, PagesSkippedBetweenReadiedStretchesStayUntouched) {
  constexpr int kEnd = 400;
  // 401 rows × 10000 bytes is about 4 MB, so rows 1, 150 and 300 lie on different pages.
  CellBlock g(20, 25, 1, kEnd);  // 10 KB a row, 4 MB in all
  const int records = g.db->numRecords();
  const long page = sysconf(_SC_PAGESIZE);
  const auto resident = [&](const void* at) {
    unsigned char in = 0;
    // The address is rounded down to its page, because mincore takes a page-aligned start; bit 0
    // of the result marks the page as resident.
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(at) / page * page);
    return mincore(start, static_cast<std::size_t>(page), &in) == 0 && (in & 1) != 0;
  };
  auto* first = static_cast<std::int32_t*>(g.db->layerRow(1, 0));
  auto* later = static_cast<std::int32_t*>(g.db->layerRow(300, 0));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(later, nullptr);
  // Where the system cannot ready pages, the writes bring them in.
  const void* ready = g.db->prepareThrough(first, first + records * 5);
  first[0] = 7;
  ASSERT_LT(static_cast<const void*>(g.db->layerRow(150, 0)), static_cast<const void*>(later));
  // The readied stretch returned for row 1 ends before row 150, so row 150's page is left outside
  // it.
  EXPECT_LT(ready, static_cast<const void*>(g.db->layerRow(150, 0)));
  g.db->prepareThrough(later, later + records * 5);
  later[0] = 9;
  EXPECT_TRUE(resident(first));
  EXPECT_TRUE(resident(later));
  EXPECT_FALSE(resident(g.db->layerRow(150, 0)));
  const HistoryView view = g.db->view();
  EXPECT_EQ(view.N(0, 0, 1), 7);
  EXPECT_EQ(view.N(0, 0, 150), 0);
  EXPECT_EQ(view.N(0, 0, 300), 9);
}
#endif

TEST_F(StoreTest, RowsAreNotServedForRecordsTheyWereNotLaidOutFor) {
  CellBlock g(2, 2, 1, 4);
  ASSERT_NE(g.db->layerRow(0, 0), nullptr);
  cell extra;
  // The record is added after the layout, so the rows no longer cover every record and layerRow
  // gives null until the next allocation.
  ASSERT_NE(g.db->addRecord(&extra), nullptr);  // no place in the rows
  EXPECT_EQ(g.db->layerRow(0, 0), nullptr);
  ASSERT_EQ(g.db->AllocateTimeStoFull(4, false), 1);
  EXPECT_NE(g.db->layerRow(4, 0), nullptr);
  // The stack cell drops its pointer to the record before it goes out of scope, as the cells in
  // FlushAllDropsEveryRecord do.
  extra.history = nullptr;
}

// A density beyond the int range cannot be recorded in the 32-bit store
// either: it is reported, naming the value, the generation and the cell,
// stored clamped, and the simulation fails after the generation.
TEST_F(StoreTest, WideStoreReportsADensityBeyondTheIntRange) {
  CellBlock g(2, 2, 1, 4);
  log.clear();
  // 2^32 is passed as a 64-bit value. The store clamps it to INT_MAX, sets the overflow flag, and
  // logs the value together with the range it can hold.
  g.db->recordN(g.at(1, 0), 0, 3, 4294967296LL);
  EXPECT_TRUE(g.db->recordOverflow);
  EXPECT_EQ(log.text(),
            "ERROR: {StateDB} [the value 4294967296 recorded at generation 3 for cell 1;0 does not fit the history "
            "store (it holds -2147483648 to 2147483647)]\n");
  EXPECT_EQ(g.at(1, 0)->getN(3, 0), INT_MAX);
}

// ---------------------------------------------------------------------------
// End-of-generation commits
// ---------------------------------------------------------------------------

struct CommitCase {
  const char* name;
  int n;
  int balance;
  int expectedN;
  bool logs;
};

TEST_F(StoreTest, CommitAddsTheBalanceAndClampsANegativeDensity) {
  // The commit adds the balance to N and zeros the balance. A negative sum becomes 0 and is
  // logged. In the overdrawn case, 5 − 1234567 = −1234562 is the figure shown in the log.
  const CommitCase cases[] = {
      {"arrivals", 5, 3, 8, false},
      {"departures", 5, -3, 2, false},
      {"emptied", 5, -5, 0, false},
      {"overdrawn", 5, -1234567, 0, true},
  };
  cell where;
  where.row = 4;
  where.column = 7;
  // The generation in the message comes from cell::_Current_time, and the row and column come from
  // the cell passed in.
  cell::_Current_time = 12;
  for (const CommitCase& k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    State s;
    s.N = k.n;
    s.BilanMigr = k.balance;
    EXPECT_EQ(s.add_BilanMigr_to_N(&where), k.expectedN);
    EXPECT_EQ(s.N, k.expectedN);
    EXPECT_EQ(s.BilanMigr, 0);
    const std::string expectedLog =
        k.logs ? "[Error in State::add_BilanMigr_to_N()]: _N_POP<0 when add_BilanMigr_to_N, _N_POP= " +
                     std::to_string(k.n + k.balance) + "\n  at generation 12 for cell 4;7\n"
               : "";
    EXPECT_EQ(log.text(), expectedLog);
  }
}

// Four neighbours may each send 2^30 individuals to a cell near 2^31: the
// sum is taken in 64 bits and handed on whole, for the store to refuse.
TEST_F(StoreTest, CommitSumsInSixtyFourBits) {
  cell where;
  State s;
  s.N = 2000000000;
  s.BilanMigr = 4LL * 1073741824LL;
  // commitBalance returns the full 64-bit sum, 6294967296, while N itself is clamped to INT_MAX.
  EXPECT_EQ(s.commitBalance(&where), 2000000000LL + 4294967296LL);
  EXPECT_EQ(s.N, INT_MAX);
  EXPECT_EQ(s.BilanMigr, 0);
  s.N = 2000000000;
  s.BilanMigr = 2000000000;
  // add_BilanMigr_to_N returns the clamped int: 4000000000 does not fit, so INT_MAX is returned.
  EXPECT_EQ(s.add_BilanMigr_to_N(&where), INT_MAX);
  s.N = -2000000000;  // never a density, but the sum must not wrap either
  s.BilanMigr = -2000000000;
  // The sum −4000000000 does not wrap to a positive value: N becomes 0, and the log shows the sum
  // whole.
  EXPECT_EQ(s.commitBalance(&where), 0);
  EXPECT_NE(log.text().find("_N_POP= -4000000000"), std::string::npos) << log.text();
}

TEST_F(StoreTest, ReplaceCommitTakesTheBalanceAsTheDensity) {
  cell where;
  where.row = 1;
  where.column = 2;
  cell::_Current_time = 3;
  State s;
  s.N = 50;
  s.BilanMigr = 7;
  // The replace commit discards the old N of 50: N becomes the balance, 7, and the balance is
  // zeroed.
  EXPECT_EQ(s.replace_N_by_BilanMigr(&where), 7);
  EXPECT_EQ(s.N, 7);
  EXPECT_EQ(s.BilanMigr, 0);
  EXPECT_EQ(log.text(), "");
  s.BilanMigr = -2;
  // A negative balance clamps to 0 and is logged under the add_BilanMigr_to_N name.
  EXPECT_EQ(s.replace_N_by_BilanMigr(&where), 0);
  EXPECT_EQ(s.N, 0);
  EXPECT_EQ(log.text(),
            "[Error in State::add_BilanMigr_to_N()]: _N_POP<0 when add_BilanMigr_to_N, _N_POP= -2\n"
            "  at generation 3 for cell 1;2\n");
}

TEST_F(StoreTest, FloatCommitAddsOnlyAPositiveBalance) {
  cell where;
  where.row = 2;
  where.column = 5;
  cell::_Current_time = 9;
  State s;
  s.N_float = 2.5f;
  s.BilanMigr_float = 1.25f;
  // Without the flag the balance is added but kept: 2.5 + 1.25 = 3.75, and 1.25 stays. With the
  // flag it is added again (5.0) and zeroed.
  EXPECT_EQ(s.add_BilanMigr_float_to_N(false, &where), 1);
  EXPECT_FLOAT_EQ(s.N_float, 3.75f);
  EXPECT_FLOAT_EQ(s.BilanMigr_float, 1.25f);  // kept without the flag
  EXPECT_EQ(s.add_BilanMigr_float_to_N(true, &where), 1);
  EXPECT_FLOAT_EQ(s.N_float, 5.0f);
  EXPECT_FLOAT_EQ(s.BilanMigr_float, 0.0f);
  s.BilanMigr_float = -3.0f;
  // A negative balance is not added, and N stays 5.0. The call still returns 1 and logs nothing.
  EXPECT_EQ(s.add_BilanMigr_float_to_N(true, &where), 1);
  EXPECT_FLOAT_EQ(s.N_float, 5.0f);
  EXPECT_EQ(log.text(), "");

  s.N_float = -0.5f;
  s.BilanMigr_float = 0.0f;
  // A negative N with a zero balance is clamped to 0, returns 0 and is logged with the value -0.5.
  EXPECT_EQ(s.add_BilanMigr_float_to_N(true, &where), 0);
  EXPECT_FLOAT_EQ(s.N_float, 0.0f);
  EXPECT_EQ(log.text(),
            "[Error in State::add_BilanMigr_float_to_N()]: _N_float<0 when add_BilanMigr_float_to_N, "
            "_N_float= -0.5\n  at generation 9 for cell 2;5\n");
}

}  // namespace
