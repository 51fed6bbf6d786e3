// The read-only view of the recorded history that the genetic phase reads:
// every read against what was recorded (arrivals seen from the receiving
// side) and the neighbours by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cell.h"
#include "history_view.h"
#include "stadedb.h"
#include "support/cell_block.h"

namespace {

using testsupport::CellBlock;
using testsupport::ShortKey;

constexpr int kEndTime = 4;

// Values recorded for cell index i, layer l and generation t; distinct and
// within 16 bits.
int densityOf(int i, int l, int t) { return 1000 * i + 100 * l + t; }
// What the cell of index i sends towards side k (0 north, 1 south, 2 east, 3 west).
int sentBy(int i, int l, int k, int t) { return 400 * i + 40 * k + 10 * l + t + 1; }
int movedOf(int i, int from, int t) { return 50 * i + 20 * from + t + 3; }

// A 3 x 3 block without a cell at row 0, column 1 (index order: row-major
// over the 8 cells), every value recorded at every generation.
class HistoryViewTest : public ::testing::TestWithParam<ShortKey> {
 protected:
  HistoryViewTest() : block(3, 3, 2, kEndTime, GetParam(), {{0, 1}}) {
    StateDB& db = *block.db;
    for (cell* c : block.cells()) {
      const int i = c->dbIndex;
      for (int t = 0; t <= kEndTime; ++t) {
        for (int l = 0; l < 2; ++l) {
          db.recordN(c, l, t, densityOf(i, l, t));
          db.setMigrationRArrive(t, c, l, sentBy(i, l, 0, t), sentBy(i, l, 1, t), sentBy(i, l, 2, t),
                                 sentBy(i, l, 3, t));
          db.setMigrationRArrive_BetweenDemes(t, c, l, 1 - l, movedOf(i, l, t));
        }
      }
    }
  }

  int indexAt(int row, int col) const {
    const cell* c = block.at(row, col);
    return c != nullptr ? c->dbIndex : -1;
  }

  CellBlock block;
};

TEST_P(HistoryViewTest, ShapeOfTheStore) {
  const HistoryView view = block.db->view();
  EXPECT_TRUE(view.valid());
  EXPECT_EQ(view.lastGeneration(), kEndTime);
  EXPECT_EQ(view.numCells(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(view.numLayers(i), 2);
    EXPECT_EQ(view.cellAt(i), block.cells()[i]);
  }
  const HistoryView none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.numCells(), 0);
  EXPECT_EQ(none.lastGeneration(), -1);
}

TEST_P(HistoryViewTest, DensitiesAndMovesBetweenLayersAreTheRecordedOnes) {
  const HistoryView view = block.db->view();
  for (int i = 0; i < 8; ++i) {
    for (int t = 0; t <= kEndTime; ++t) {
      for (int l = 0; l < 2; ++l) {
        EXPECT_EQ(view.N(i, l, t), densityOf(i, l, t));
        EXPECT_EQ(view.movedBetweenLayers(i, l, 1 - l, t), movedOf(i, l, t));
        EXPECT_EQ(view.movedBetweenLayers(i, l, l, t), 0);
      }
    }
  }
}

TEST_P(HistoryViewTest, ArrivalsFromASideAreWhatTheNeighbourThereSentTowardsTheCell) {
  const HistoryView view = block.db->view();
  struct Side {
    HistorySide from;
    int dRow;
    int dCol;
    int sentTowards;  // the direction the neighbour sent in
  };
  const Side sides[] = {{FROM_NORTH, -1, 0, 1}, {FROM_SOUTH, 1, 0, 0}, {FROM_EAST, 0, 1, 3}, {FROM_WEST, 0, -1, 2}};
  for (const cell* c : block.cells()) {
    for (const Side& s : sides) {
      const int n = indexAt(c->row + s.dRow, c->column + s.dCol);
      SCOPED_TRACE(::testing::Message() << "cell " << c->row << ";" << c->column << ", side " << s.from);
      EXPECT_EQ(view.neighbour(c->dbIndex, s.from), n);
      for (int l = 0; l < 2; ++l) {
        for (int t = 0; t <= kEndTime; ++t) {
          const int expected = n < 0 ? 0 : sentBy(n, l, s.sentTowards, t);
          EXPECT_EQ(view.arrivals(c->dbIndex, l, s.from, t), expected);
        }
      }
    }
  }
  // The cells' own readers agree.
  const cell* centre = block.at(1, 1);
  EXPECT_EQ(view.arrivals(centre->dbIndex, 1, FROM_SOUTH, 3), centre->getmS(3, 1));
  EXPECT_EQ(view.arrivals(centre->dbIndex, 0, FROM_EAST, 2), centre->getmE(2, 0));
  EXPECT_EQ(view.arrivals(centre->dbIndex, 0, FROM_WEST, 4), centre->getmW(4, 0));
}

// The cursor of a layer reads, generation after generation, what the view
// reads: the density, the arrivals from each side and the moves into the
// layer from the other one.
TEST_P(HistoryViewTest, ACursorReadsWhatTheViewReads) {
  const HistoryView view = block.db->view();
  for (int i = 0; i < 8; ++i) {
    for (int l = 0; l < 2; ++l) {
      const HistoryCursor cursor = view.cursor(i, l);
      ASSERT_TRUE(cursor.valid());
      for (int t = kEndTime; t >= 0; --t) {
        SCOPED_TRACE(::testing::Message() << "cell " << i << ", layer " << l << ", generation " << t);
        cursor.prefetch(t);
        EXPECT_EQ(cursor.N(t), view.N(i, l, t));
        for (int side = FROM_NORTH; side <= FROM_WEST; ++side) {
          EXPECT_EQ(cursor.arrivals(side, t), view.arrivals(i, l, static_cast<HistorySide>(side), t));
        }
        EXPECT_EQ(cursor.fromOtherLayer(t), view.movedBetweenLayers(i, 1 - l, l, t));
      }
    }
  }
}

// A lineage step's reads of a layer at once: the density a generation
// earlier and every arrival of the generation, from the other layer too
// when asked, as the single reads give them.
TEST_P(HistoryViewTest, AStepsReadsAreTheSingleReads) {
  const HistoryView view = block.db->view();
  for (int i = 0; i < 8; ++i) {
    for (int l = 0; l < 2; ++l) {
      const HistoryCursor cursor = view.cursor(i, l);
      ASSERT_TRUE(cursor.valid());
      for (int t = kEndTime; t >= 1; --t) {
        SCOPED_TRACE(::testing::Message() << "cell " << i << ", layer " << l << ", generation " << t);
        int sides = 0;
        for (int side = FROM_NORTH; side <= FROM_WEST; ++side) sides += cursor.arrivals(side, t);
        for (bool otherLayer : {false, true}) {
          const HistoryCursor::StepReads reads = cursor.stepReads(t - 1, t, std::max(t - 3, 0), otherLayer);
          EXPECT_EQ(reads.before, cursor.N(t - 1));
          EXPECT_EQ(reads.arrivals, sides + (otherLayer ? cursor.fromOtherLayer(t) : 0));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, HistoryViewTest, ::testing::Values(ShortKey::Absent, ShortKey::One),
                         [](const ::testing::TestParamInfo<ShortKey>& info) {
                           return std::string(info.param == ShortKey::One ? "SixteenBits" : "ThirtyTwoBits");
                         });

TEST(HistoryView, OneLayerHasNoMovesBetweenLayers) {
  CellBlock block(1, 2, 1, 3);
  block.db->recordN(block.at(0, 1), 0, 3, 12);
  const HistoryView view = block.db->view();
  EXPECT_EQ(view.numLayers(1), 1);
  EXPECT_EQ(view.N(1, 0, 3), 12);
  EXPECT_EQ(view.movedBetweenLayers(1, 0, 1, 3), 0);
  EXPECT_EQ(view.neighbour(0, FROM_EAST), 1);
  EXPECT_EQ(view.neighbour(1, FROM_EAST), -1);
}

TEST(HistoryView, OneLayersCursorHasNoMovesBetweenLayers) {
  CellBlock block(1, 2, 1, 3, ShortKey::One);
  block.db->recordN(block.at(0, 1), 0, 3, 12);
  block.db->setMigrationRArrive(2, block.at(0, 0), 0, 0, 0, 5, 0);
  const HistoryCursor cursor = block.db->view().cursor(1, 0);
  ASSERT_TRUE(cursor.valid());
  EXPECT_EQ(cursor.N(3), 12);
  EXPECT_EQ(cursor.arrivals(FROM_WEST, 2), 5);
  EXPECT_EQ(cursor.fromOtherLayer(2), 0);
}

// Without a store, or for a record whose series have no storage (added
// after the store was allocated), there is no cursor: the readers go
// through the view.
TEST(HistoryView, NoCursorWithoutSeries) {
  EXPECT_FALSE(HistoryView().cursor(0, 0).valid());
  CellBlock block(1, 2, 1, 3);
  cell extra;
  ASSERT_NE(block.db->addRecord(&extra), nullptr);
  EXPECT_FALSE(block.db->view().cursor(extra.dbIndex, 0).valid());
  EXPECT_TRUE(block.db->view().cursor(0, 0).valid());
  EXPECT_FALSE(block.db->view().cursor(0, 1).valid());  // no such layer
  extra.history = nullptr;
}

TEST(HistoryView, ItsLastGenerationIsTheStoresAtTheTimeItIsTaken) {
  CellBlock block(1, 1, 1, 3);
  EXPECT_EQ(block.db->view().lastGeneration(), 3);
  ASSERT_EQ(block.db->AllocateTimeStoFull(9, false), 1);
  EXPECT_EQ(block.db->view().lastGeneration(), 9);
  EXPECT_EQ(block.db->view().N(0, 0, 9), 0);
}

}  // namespace
