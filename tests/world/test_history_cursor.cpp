// The history cursor over series laid out otherwise than in the store's
// block: series that each hold storage of their own, one entry per
// generation. The cursor takes every layout whose series share a step and a
// width; a step's reads, which read the store's own layout as one row, must
// give the same over any other.
#include <gtest/gtest.h>

#include <algorithm>

#include "cell.h"
#include "stadedb.h"
#include "support/cell_block.h"

namespace {

using testsupport::CellBlock;
using testsupport::ShortKey;

constexpr int kEndTime = 5;

// The value written into series s (0 N, then the arrivals from north,
// south, east and west) of layer l at generation t; distinct and within
// 16 bits.
int valueOf(int l, int s, int t) { return 1000 * l + 100 * s + 7 * t + 1; }
// Individuals moved into layer l from the other one during t.
int movedInto(int l, int t) { return 500 + 30 * l + t; }

TEST(HistoryCursor, AStepsReadsOverSeriesOfTheirOwnAreTheSingleEntries) {
  for (ShortKey key : {ShortKey::Absent, ShortKey::One}) {
    CellBlock block(1, 1, 2, kEndTime, key);
    StateOfDemes& record = *block.at(0, 0)->history;
    const bool isShort = record.states[0].N.isShort;
    for (int l = 0; l < 2; ++l) {
      StatesOfCell& states = record.states[l];
      TimeStoFull* const series[5] = {&states.N, &states.mN, &states.mS, &states.mE, &states.mW};
      for (int s = 0; s < 5; ++s) {
        ASSERT_EQ(series[s]->AllocateTimeStoFullMemory(kEndTime, isShort), 1);
        for (int t = 0; t <= kEndTime; ++t) series[s]->put(valueOf(l, s, t), t);
      }
      TimeStoFull& moved = *record.betweenLayers[StateOfDemes::pairIndex(1 - l, l, 2)];
      ASSERT_EQ(moved.AllocateTimeStoFullMemory(kEndTime, isShort), 1);
      for (int t = 0; t <= kEndTime; ++t) moved.put(movedInto(l, t), t);
    }
    for (int l = 0; l < 2; ++l) {
      const HistoryCursor cursor = block.db->cursorOf(0, l);
      ASSERT_TRUE(cursor.valid()) << "series of one step and width";
      for (int t = kEndTime; t >= 1; --t) {
        SCOPED_TRACE(::testing::Message() << (isShort ? "16" : "32") << " bits, layer " << l << ", generation " << t);
        int sides = 0;
        for (int s = 1; s < 5; ++s) sides += valueOf(l, s, t);
        for (bool otherLayer : {false, true}) {
          const HistoryCursor::StepReads reads = cursor.stepReads(t - 1, t, std::max(t - 3, 0), otherLayer);
          EXPECT_EQ(reads.before, valueOf(l, 0, t - 1));
          EXPECT_EQ(reads.arrivals, sides + (otherLayer ? movedInto(l, t) : 0));
        }
      }
    }
  }
}

}  // namespace
