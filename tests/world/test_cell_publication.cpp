// The one guard that publishes a run's settings, history store and clock to
// the class-wide members of cell, and the World's use of it.
#include <gtest/gtest.h>

#include <memory>

#include "cell.h"
#include "cell_publication.h"
#include "settings.h"
#include "stadedb.h"
#include "support/log_capture.h"
#include "support/world_setup.h"
#include "world.h"

namespace {

// Two settings objects and two stores built over no cells give each test distinct addresses to
// publish; only those addresses are compared.
class Publication : public ::testing::Test {
 protected:
  TExtendedSettings a;
  TExtendedSettings b;
  StateDB storeA{nullptr, 0, 0};
  StateDB storeB{nullptr, 0, 0};
  TExtendedSettings* const settingsBefore = cell::_Settings;
  StateDB* const storeBefore = cell::_States;
};

TEST_F(Publication, NestedPublicationsShowTheLatestAndGiveBackTheClock) {
  {
    CellPublication outer(&a, &storeA);
    // startClock restarts the step counter at 0 and sets the real-time clock to the given value,
    // as the next checks show.
    outer.startClock(-5000);
    EXPECT_EQ(cell::_Settings, &a);
    EXPECT_EQ(cell::_States, &storeA);
    EXPECT_EQ(cell::_Current_time, 0);
    EXPECT_EQ(cell::_Current_RealBP_time, -5000);
    // A value of 12 differs from the inner publication's 3, so the check at the end of the block
    // shows the outer clock being given back.
    cell::_Current_time = 12;
    {
      CellPublication inner(&b, &storeB);
      inner.startClock(-100);
      cell::_Current_time = 3;
      EXPECT_EQ(cell::_Settings, &b);
      EXPECT_EQ(cell::_States, &storeB);
    }
    EXPECT_EQ(cell::_Settings, &a);
    EXPECT_EQ(cell::_States, &storeA);
    EXPECT_EQ(cell::_Current_time, 12);
    EXPECT_EQ(cell::_Current_RealBP_time, -5000);
  }
  // Back to null only because nothing was published before the test began.
  EXPECT_EQ(cell::_Settings, nullptr);
  EXPECT_EQ(cell::_States, nullptr);
}

TEST_F(Publication, AnOlderPublicationThatGoesFirstLeavesTheLatestShowing) {
  auto older = std::make_unique<CellPublication>(&a, &storeA);
  auto newer = std::make_unique<CellPublication>(&b, &storeB);
  // The older one goes first, yet the newer one's values stay on show and shown() still reports it
  // as the latest.
  older.reset();
  EXPECT_EQ(cell::_Settings, &b);
  EXPECT_EQ(cell::_States, &storeB);
  EXPECT_TRUE(newer->shown());
  newer.reset();
  EXPECT_EQ(cell::_Settings, nullptr);
  EXPECT_EQ(cell::_States, nullptr);
}

TEST_F(Publication, ARenewedStoreShowsOnceItsPublicationIsTheLatest) {
  CellPublication outer(&a, &storeA);
  {
    CellPublication inner(&b, &storeB);
    // A hidden publication only records its new store; the store shows once inner ends, as the
    // last check confirms.
    outer.setStore(&storeB);  // hidden behind inner: nothing changes yet
    EXPECT_FALSE(outer.shown());
    EXPECT_EQ(cell::_Settings, &b);
    // On the publication that is showing, setStore changes cell::_States at once.
    inner.setStore(nullptr);
    EXPECT_EQ(cell::_States, nullptr);
  }
  EXPECT_EQ(cell::_Settings, &a);
  EXPECT_EQ(cell::_States, &storeB);
}

TEST(WorldPublication, AWorldPublishesFromItsConstructionToItsDestruction) {
  testsupport::LogCapture log;
  testsupport::WorldGlobals globals{[] { return -777L; }};
  TExtendedSettings* const before = cell::_Settings;
  {
    auto first = std::make_unique<World>();
    EXPECT_EQ(cell::_Settings, &first->settings);
    EXPECT_EQ(cell::_States, first->stateDB);
    // Renewing replaces stateDB, so this check compares against the new pointer and shows it was
    // republished.
    first->renewHistoryStore();
    EXPECT_EQ(cell::_States, first->stateDB);

    // A World made before the first one goes (a test fixture replacing its
    // World) stays published when the first goes.
    auto second = std::make_unique<World>();
    first.reset();
    EXPECT_EQ(cell::_Settings, &second->settings);
    EXPECT_EQ(cell::_States, second->stateDB);
  }
  EXPECT_EQ(cell::_Settings, before);
}

}  // namespace
