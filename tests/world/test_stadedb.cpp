#include <gtest/gtest.h>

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
  int found = 0;
  for (const cell* c : g.cells()) {
    for (int l = 0; l < c->numLayers; ++l) {
      const StatesOfCell& s = c->history->states[l];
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

class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    NbDemePerCell = 1;
    previousNbDemePerCell = 0;
  }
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
  bool expectShort;
};

class StoreShape : public StoreTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(StoreShape, EverySeriesHasEndTimePlusOneEntriesOfTheChosenWidth) {
  const ShapeCase& p = GetParam();
  CellBlock g(2, 3, p.layers, p.endTime, p.key);  // throws when the store cannot be allocated
  ASSERT_EQ(g.db->demes.count, 6);

  const size_t width = p.expectShort ? 2 : 4;
  const int pairs = p.layers * (p.layers - 1);
  for (int i = 0; i < g.db->demes.count; ++i) {
    const StateOfDemes* record = g.db->demes.data[i];
    ASSERT_EQ(record->numLayers, p.layers);
    EXPECT_EQ(record->cell->dbIndex, i);
    EXPECT_EQ(record->column, -1);
    EXPECT_EQ(record->row, -1);
    std::vector<const TimeStoFull*> all;
    for (int l = 0; l < p.layers; ++l) {
      const StatesOfCell& s = record->states[l];
      for (const TimeStoFull* ts : {&s.N, &s.mN, &s.mS, &s.mE, &s.mW}) all.push_back(ts);
    }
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
  EXPECT_EQ(g.db->bytesAllocated(), 6 * seriesPerCell * static_cast<size_t>(p.endTime + 1) * width);
}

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

TEST_F(StoreTest, EndTimeZeroHoldsGenerationZeroOnly) {
  CellBlock g(1, 2, 2, 0);
  cell* c = g.at(0, 0);
  g.db->recordN(c, 0, 0, 17);
  g.db->recordN(c, 1, 0, 4);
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
  g.settings.setParameter("AllowShortIntForNumberOfIndividuals", "1");
  g.settings.setIntParameterFast(INT_AllowShortIntForNumberOfIndividuals, 1);
  EXPECT_FALSE(g.at(0, 0)->history->states[0].N.isShort);
  ASSERT_EQ(g.db->AllocateTimeStoFull(6, true), 1);
  EXPECT_TRUE(g.at(0, 0)->history->states[0].N.isShort);
  EXPECT_EQ(g.db->lastGeneration(), 6);
  EXPECT_EQ(g.db->bytesAllocated(), 5u * 7u * 2u);
  ASSERT_EQ(g.db->AllocateTimeStoFull(2, false), 1);
  EXPECT_FALSE(g.at(0, 0)->history->states[0].N.isShort);
  EXPECT_EQ(g.db->bytesAllocated(), 5u * 3u * 4u);
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

TEST_F(StoreTest, SeriesAllocationRefusedForASizeThatCannotBeIndexedIsReportedAsFailure) {
  for (int n : {-1, -2, INT_MAX}) {
    log.clear();
    TimeStoFull ts;
    EXPECT_EQ(ts.AllocateTimeStoFullMemory(n, false), 0) << n;
    EXPECT_FALSE(ts.hasStorage());
    EXPECT_EQ(ts.size, 0);
    const std::string asked = n == INT_MAX ? "  (8589934592 bytes asked for: 2147483648 entries of 4 bytes)\n"
                                           : "  (0 bytes asked for: " + std::to_string(n + 1) + " entries of 4 bytes)\n";
    EXPECT_EQ(log.text(), "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!\n" + asked);
  }
}

TEST_F(StoreTest, StoreAllocationFailureFailsAndNamesTheSizeAskedFor) {
  CellBlock g(1, 2, 2, 2);
  log.clear();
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
  cell* centre = g.at(1, 1);
  ASSERT_EQ(centre->north, nullptr);
  EXPECT_EQ(g.db->setMigrationRArrive(2, centre, 0, 100, 2, 3, 4), 1);

  EXPECT_EQ(g.at(2, 1)->getmN(2, 0), 2);  // went south: arrived from the north
  EXPECT_EQ(g.at(1, 2)->getmW(2, 0), 3);  // went east: arrived from the west
  EXPECT_EQ(g.at(1, 0)->getmE(2, 0), 4);  // went west: arrived from the east
  // The migrants sent north are recorded nowhere, and nothing else moved.
  EXPECT_EQ(nonZeroArrivalsOtherThan(g, {{2, 1, "mN", 2}, {1, 2, "mW", 2}, {1, 0, "mE", 2}}), 0);

  // A cell with all four neighbours: the north neighbour's mS gets what went north.
  cell* south = g.at(2, 1);
  g.db->setMigrationRArrive(3, g.at(1, 0), 0, 7, 8, 9, 10);  // west-centre: no west neighbour
  EXPECT_EQ(g.at(0, 0)->getmS(3, 0), 7);
  EXPECT_EQ(g.at(2, 0)->getmN(3, 0), 8);
  EXPECT_EQ(centre->getmW(3, 0), 9);
  EXPECT_EQ(south->getmN(3, 0), 0);
  EXPECT_EQ(nonZeroArrivalsOtherThan(g, {{2, 1, "mN", 2},
                                        {1, 2, "mW", 2},
                                        {1, 0, "mE", 2},
                                        {0, 0, "mS", 3},
                                        {2, 0, "mN", 3},
                                        {1, 1, "mW", 3}}),
            0);
}

TEST_F(StoreTest, EmigrantsOfOneLayerStayInThatLayer) {
  CellBlock g(2, 1, 2, 3);
  g.db->setMigrationRArrive(1, g.at(0, 0), 1, 0, 6, 0, 0);
  EXPECT_EQ(g.at(1, 0)->getmN(1, 1), 6);
  EXPECT_EQ(g.at(1, 0)->getmN(1, 0), 0);
}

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
  EXPECT_EQ(StateOfDemes::pairIndex(0, 1, 2), 0);
  EXPECT_EQ(StateOfDemes::pairIndex(1, 0, 2), 1);
  const int expected[3][3] = {{-1, 0, 1}, {2, -1, 3}, {4, 5, -1}};
  for (int from = 0; from < 3; ++from) {
    for (int to = 0; to < 3; ++to) {
      if (from == to) continue;
      EXPECT_EQ(StateOfDemes::pairIndex(from, to, 3), expected[from][to]) << from << to;
    }
  }
}

TEST_F(StoreTest, TwoLayersKeepEachDirectionInItsOwnSeries) {
  CellBlock g(1, 1, 2, 4);
  cell* c = g.at(0, 0);
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(2, c, 0, 1, 5), 1);
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(2, c, 1, 0, 8), 1);
  EXPECT_EQ(c->history->betweenLayers[0]->get(2), 5);
  EXPECT_EQ(c->history->betweenLayers[1]->get(2), 8);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 2), 5);
  EXPECT_EQ(c->history->get_migrBetweenDemes(1, 0, 2), 8);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 3), 0);
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(2, nullptr, 0, 1, 5), 1);  // no cell: nothing to do
}

TEST_F(StoreTest, SameLayerPairIsRefusedWithItsMessage) {
  CellBlock g(1, 1, 2, 4);
  cell* c = g.at(0, 0);
  log.clear();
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
  for (int k = 0; k < 2; ++k) {
    for (int t = 0; t <= 4; ++t) EXPECT_EQ(c->history->betweenLayers[k]->get(t), 0);
  }
  EXPECT_FALSE(g.db->recordOverflow);  // a refused pair is not an overflow
}

TEST_F(StoreTest, OneLayerRecordsNoMovesBetweenLayers) {
  CellBlock g(1, 1, 1, 4);
  cell* c = g.at(0, 0);
  ASSERT_EQ(c->history->betweenLayers, nullptr);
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
  record->init();
  ASSERT_EQ(record->numLayers, 2);
  for (int k = 0; k < 2; ++k) ASSERT_EQ(record->betweenLayers[k]->AllocateTimeStoFullMemory(3, false), 1);
  NbDemePerCell = 1;
  previousNbDemePerCell = 0;
  EXPECT_EQ(record->numLayers, 2);
  record->init();  // a second init replaces the series by the current count
  EXPECT_EQ(record->numLayers, 1);
  EXPECT_EQ(record->betweenLayers, nullptr);
  NbDemePerCell = 2;
  record->init();
  NbDemePerCell = 1;
  record.reset();
}

// ---------------------------------------------------------------------------
// 16-bit storage
// ---------------------------------------------------------------------------

TEST_F(StoreTest, ShortStoreKeepsTheWholeSixteenBitRange) {
  CellBlock g(2, 1, 2, 3, ShortKey::One);
  cell* c = g.at(0, 0);
  g.db->recordN(c, 0, 1, 32767);
  g.db->recordN(c, 1, 1, -32768);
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
    CellBlock g(2, 2, 2, 4, ShortKey::One);
    log.clear();
    k.record(g);
    EXPECT_TRUE(g.db->recordOverflow);
    const std::string expected = "ERROR: {StateDB} [the value " + std::to_string(k.value) + " recorded at generation " +
                                 std::to_string(k.t) + " for cell " + std::to_string(k.row) + ";" +
                                 std::to_string(k.column) + " does not fit the 16-bit history store";
    EXPECT_EQ(log.text().rfind(expected, 0), 0u) << log.text();
  }
}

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
  TimeStoFull ts;
  ASSERT_EQ(ts.AllocateTimeStoFullMemory(2, true), 1);
  ts.AddFast(-5, 2);
  EXPECT_EQ(ts.getData(2), -5);
  for (int t : {3, 100, -1}) {
    try {
      ts.getData(t);
      ADD_FAILURE() << "no exception for " << t;
    } catch (const TException& e) {
      EXPECT_STREQ(e.getMessage().c_str(), "Value required exceeding TimeSto object size.");
      EXPECT_EQ(e.getKind(), EXC_FATAL);
    }
  }
  TimeStoFull empty;
  EXPECT_THROW(empty.getData(0), TException);
}

TEST_F(StoreTest, FlushKeepsEntryZeroOnlyWhenAsked) {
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
  TimeStoFull none;
  EXPECT_EQ(none.flushTimeStoButKeepFirstElement(true), 1);
}

TEST_F(StoreTest, FlushAllButFirstValuesKeepsOnlyTheStartingDensities) {
  CellBlock g(2, 1, 2, 3);
  cell* top = g.at(0, 0);
  for (int l = 0; l < 2; ++l) {
    for (int t = 0; t <= 3; ++t) g.db->recordN(top, l, t, 5 + t + l);
  }
  g.db->setMigrationRArrive(0, g.at(1, 0), 1, 4, 0, 0, 0);
  g.db->setMigrationRArrive(2, g.at(1, 0), 0, 4, 0, 0, 0);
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
  for (cell* c : g.cells()) c->history = nullptr;  // the records are about to go
  EXPECT_EQ(g.db->FlushAll(), 1);
  EXPECT_EQ(g.db->demes.count, 0);
  EXPECT_EQ(g.db->demes.capacity, 1001);
  EXPECT_EQ(g.db->bytesAllocated(), 0u);
}

// ---------------------------------------------------------------------------
// One block, write-behind
// ---------------------------------------------------------------------------

// Every series of the store, record by record.
std::vector<TimeStoFull*> allSeries(const CellBlock& g) {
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

std::vector<int> entriesOf(const CellBlock& g) {
  std::vector<int> values;
  for (const TimeStoFull* ts : allSeries(g)) {
    for (int t = 0; t < ts->size; ++t) values.push_back(ts->get(t));
  }
  return values;
}

TEST_F(StoreTest, SeriesOfTheStoreNeverShareAnEntry) {
  for (const auto& [layers, endTime, key] : {std::tuple{1, 0, ShortKey::Absent}, std::tuple{2, 3, ShortKey::One},
                                             std::tuple{2, 300, ShortKey::Absent}, std::tuple{1, 1000, ShortKey::One}}) {
    SCOPED_TRACE(std::to_string(layers) + " layers, EndTime " + std::to_string(endTime));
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

// Records of a generation loop (increasing generations, every kind of
// record, a few to an earlier generation, to generation 0 and beyond the
// span) given to a store with the write-behind open and to one without:
// once closed, both hold the same entries.
struct WriteBehindCase {
  const char* name;
  int layers;
  int endTime;
  int first;
  int last;
  ShortKey key;
};

void PrintTo(const WriteBehindCase& c, std::ostream* os) { *os << c.name; }

class WriteBehind : public StoreTest, public ::testing::WithParamInterface<WriteBehindCase> {};

TEST_P(WriteBehind, SeriesEndAsDirectRecordsLeaveThem) {
  const WriteBehindCase& p = GetParam();
  CellBlock staged(4, 5, p.layers, p.endTime, p.key, {{2, 2}});
  CellBlock direct(4, 5, p.layers, p.endTime, p.key, {{2, 2}});
  staged.db->openWriteBehind(p.first, p.last);
  ASSERT_TRUE(staged.db->writeBehindOpen());
  ASSERT_FALSE(direct.db->writeBehindOpen());

  std::mt19937 random(17);
  const auto play = [&](CellBlock& g, int t, unsigned draw) {
    cell* c = g.cells()[draw % g.cells().size()];
    const int layer = static_cast<int>(draw / 7 % p.layers);
    const int v = static_cast<int>(draw % 20000) - 1000;
    switch (draw / 3 % 3) {
      case 0:
        g.db->recordN(c, layer, t, v);
        break;
      case 1:
        g.db->setMigrationRArrive(t, c, layer, v, v + 1, v + 2, v + 3);
        break;
      default:
        g.db->setMigrationRArrive_BetweenDemes(t, c, layer, 1 - layer, v);
        break;
    }
  };
  for (int t = 0; t <= p.endTime; ++t) {
    for (int k = 0; k < 30; ++k) {
      unsigned draw = random();
      int when = t;
      if (draw % 17 == 0) when = t / 2;  // an earlier generation
      if (draw % 23 == 0) when = 0;
      play(staged, when, draw);
      play(direct, when, draw);
    }
  }
  staged.db->closeWriteBehind();
  EXPECT_FALSE(staged.db->writeBehindOpen());
  const std::vector<int> a = entriesOf(staged);
  const std::vector<int> b = entriesOf(direct);
  ASSERT_EQ(a.size(), b.size());
  int differing = 0;
  for (std::size_t k = 0; k < a.size(); ++k) differing += a[k] != b[k] ? 1 : 0;
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(staged.db->recordOverflow, direct.db->recordOverflow);
}

INSTANTIATE_TEST_SUITE_P(
    SpansAndWidths, WriteBehind,
    ::testing::Values(WriteBehindCase{"OneStretch", 1, 9, 1, 9, ShortKey::Absent},
                      WriteBehindCase{"ManyStretches", 2, 100, 1, 100, ShortKey::Absent},
                      WriteBehindCase{"LongStretchesShort", 1, 700, 1, 700, ShortKey::One},
                      WriteBehindCase{"SpanInsideTheSeries", 2, 90, 13, 61, ShortKey::One},
                      WriteBehindCase{"OneGeneration", 1, 5, 5, 5, ShortKey::Absent}),
    [](const ::testing::TestParamInfo<WriteBehindCase>& info) { return std::string(info.param.name); });

TEST_F(StoreTest, WriteBehindHoldsRecordsBackUntilItIsClosed) {
  CellBlock g(2, 2, 1, 40);
  cell* c = g.at(0, 0);
  // The series themselves, past the readers, which refuse to read while
  // the write-behind is open.
  const auto series = [](const cell* x) -> const StatesOfCell& { return x->history->states[0]; };
  g.db->openWriteBehind(1, 40);
  g.db->recordN(c, 0, 0, 8);  // before the span: straight to the series
  g.db->recordN(c, 0, 1, 9);
  g.db->setMigrationRArrive(1, c, 0, 0, 4, 5, 0);
  EXPECT_EQ(series(c).N.get(0), 8);
  EXPECT_EQ(series(c).N.get(1), 0);
  for (int t = 2; t <= 33; ++t) g.db->recordN(c, 0, t, t);  // past the first stretches
  EXPECT_EQ(series(c).N.get(1), 9);
  EXPECT_EQ(series(g.at(1, 0)).mN.get(1), 4);
  g.db->recordN(c, 0, 3, 300);  // an earlier stretch: straight to the series
  EXPECT_EQ(series(c).N.get(3), 300);
  g.db->closeWriteBehind();
  EXPECT_EQ(c->getN(33, 0), 33);
  EXPECT_EQ(g.at(0, 1)->getmW(1, 0), 5);
}

TEST_F(StoreTest, StoreOperationsCloseTheWriteBehindFirst) {
  CellBlock g(1, 2, 2, 20);
  cell* c = g.at(0, 0);
  g.db->openWriteBehind(1, 20);
  g.db->recordN(c, 1, 0, 6);
  g.db->recordN(c, 1, 4, 7);
  g.db->setMigrationRArrive_BetweenDemes(4, c, 0, 1, 2);
  EXPECT_EQ(g.db->FlushAll_but_keep_first_values(), 1);
  EXPECT_FALSE(g.db->writeBehindOpen());
  EXPECT_EQ(c->getN(0, 1), 6);
  EXPECT_EQ(c->getN(4, 1), 0);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 4), 0);

  g.db->openWriteBehind(1, 20);
  g.db->recordN(c, 0, 2, 5);
  ASSERT_EQ(g.db->AllocateTimeStoFull(20, false), 1);  // fresh series, nothing pending left
  EXPECT_FALSE(g.db->writeBehindOpen());
  g.db->closeWriteBehind();
  EXPECT_EQ(c->getN(2, 0), 0);

  g.db->openWriteBehind(1, 20);
  g.db->recordN(c, 0, 2, 5);
  for (cell* x : g.cells()) x->history = nullptr;  // the records are about to go
  EXPECT_EQ(g.db->FlushAll(), 1);
  EXPECT_FALSE(g.db->writeBehindOpen());
}

TEST_F(StoreTest, WriteBehindNeedsRecordsThatMatchTheirCells) {
  CellBlock g(2, 2, 1, 10);
  g.db->openWriteBehind(1, 0);  // an empty span
  EXPECT_FALSE(g.db->writeBehindOpen());
  g.db->openWriteBehind(1, 11);  // beyond the series
  EXPECT_FALSE(g.db->writeBehindOpen());
  g.at(1, 1)->dbIndex = 2;
  g.db->openWriteBehind(1, 10);
  EXPECT_FALSE(g.db->writeBehindOpen());
  g.db->recordN(g.at(0, 0), 0, 3, 12);  // straight to the series
  EXPECT_EQ(g.at(0, 0)->getN(3, 0), 12);
}

TEST_F(StoreTest, WriteBehindReportsASixteenBitOverflowWhenItIsRecorded) {
  CellBlock g(2, 2, 2, 30, ShortKey::One);
  g.db->openWriteBehind(1, 30);
  log.clear();
  g.db->setMigrationRArrive(5, g.at(0, 0), 1, 0, 0, 40000, 0);
  EXPECT_TRUE(g.db->recordOverflow);
  EXPECT_EQ(log.text().rfind("ERROR: {StateDB} [the value 40000 recorded at generation 5 for cell 0;1 does not fit", 0),
            0u)
      << log.text();
  EXPECT_EQ(g.db->setMigrationRArrive_BetweenDemes(6, g.at(1, 0), 0, 1, -50000), 0);
  g.db->closeWriteBehind();
  EXPECT_EQ(g.at(0, 1)->getmW(5, 1), 32767);
  EXPECT_EQ(g.at(1, 0)->history->get_migrBetweenDemes(0, 1, 6), -32768);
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
  const CommitCase cases[] = {
      {"arrivals", 5, 3, 8, false},
      {"departures", 5, -3, 2, false},
      {"emptied", 5, -5, 0, false},
      {"overdrawn", 5, -1234567, 0, true},
  };
  cell where;
  where.row = 4;
  where.column = 7;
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

TEST_F(StoreTest, ReplaceCommitTakesTheBalanceAsTheDensity) {
  cell where;
  where.row = 1;
  where.column = 2;
  cell::_Current_time = 3;
  State s;
  s.N = 50;
  s.BilanMigr = 7;
  EXPECT_EQ(s.replace_N_by_BilanMigr(&where), 7);
  EXPECT_EQ(s.N, 7);
  EXPECT_EQ(s.BilanMigr, 0);
  EXPECT_EQ(log.text(), "");
  s.BilanMigr = -2;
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
  EXPECT_EQ(s.add_BilanMigr_float_to_N(false, &where), 1);
  EXPECT_FLOAT_EQ(s.N_float, 3.75f);
  EXPECT_FLOAT_EQ(s.BilanMigr_float, 1.25f);  // kept without the flag
  EXPECT_EQ(s.add_BilanMigr_float_to_N(true, &where), 1);
  EXPECT_FLOAT_EQ(s.N_float, 5.0f);
  EXPECT_FLOAT_EQ(s.BilanMigr_float, 0.0f);
  s.BilanMigr_float = -3.0f;
  EXPECT_EQ(s.add_BilanMigr_float_to_N(true, &where), 1);
  EXPECT_FLOAT_EQ(s.N_float, 5.0f);
  EXPECT_EQ(log.text(), "");

  s.N_float = -0.5f;
  s.BilanMigr_float = 0.0f;
  EXPECT_EQ(s.add_BilanMigr_float_to_N(true, &where), 0);
  EXPECT_FLOAT_EQ(s.N_float, 0.0f);
  EXPECT_EQ(log.text(),
            "[Error in State::add_BilanMigr_float_to_N()]: _N_float<0 when add_BilanMigr_float_to_N, "
            "_N_float= -0.5\n  at generation 9 for cell 2;5\n");
}

}  // namespace
