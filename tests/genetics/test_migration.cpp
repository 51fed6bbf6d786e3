// Backward migration: lineages sent back along the recorded arrivals and
// moves between layers, the redistribution of the lineages of a deme that
// was empty a generation earlier, and the overflow and multi-origin moves.
// Exact tests replay the seeded draws through the rule written out again
// below; a statistical test checks the share of lineages that leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "deme.h"
#include "settings.h"
#include "stat_utils.h"
#include "support/draws.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::GeneticFixture;

constexpr int kFt = 5;  // the generation whose records are read

// The deme whose incoming lineages hold the node; null when none does.
const TDeme* incomingHolder(const TDemeCollection& d, const TNode* node) {
  for (const TDeme* deme : d.demes) {
    if (deme == nullptr) continue;
    for (const TNode* n : deme->incoming) {
      if (n == node) return deme;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The rule of the ordinary migration, written out again for the replays
// ---------------------------------------------------------------------------

struct Arrivals {
  int otherLayer = 0;
  int north = 0;
  int south = 0;
  int east = 0;
  int west = 0;
};

struct Neighbours {
  bool north = true;
  bool south = true;
  bool east = true;
  bool west = true;
};

// Where each lineage (by its rank before the migration) goes: 's' stays,
// 'L' the other layer, 'N', 'S', 'E', 'W' a neighbour; the draws used.
struct MigrationReplay {
  std::string destinations;
  int consumed = 0;
};

MigrationReplay replayMigration(const std::vector<double>& u, int n, int before, int size, Arrivals a,
                                Neighbours has) {
  MigrationReplay r;
  r.destinations.assign(static_cast<std::size_t>(n), 's');
  std::vector<int> chain(static_cast<std::size_t>(n));
  std::iota(chain.begin(), chain.end(), 0);
  int total = a.otherLayer + a.north + a.south + a.east + a.west;
  int remaining = size;
  std::size_t i = 0;
  while (i < chain.size()) {
    const bool cover = before != 0 && before >= static_cast<int>(chain.size());
    const int x = static_cast<int>(u[static_cast<std::size_t>(r.consumed++)] * (cover ? remaining : total));
    if (x >= total) {
      --remaining;
      ++i;
      continue;
    }
    char to = 0;
    if (x < a.otherLayer) {
      to = 'L';
      --a.otherLayer;
    } else if (x < a.otherLayer + a.north && has.north) {
      to = 'N';
      --a.north;
    } else if (x < a.otherLayer + a.north + a.south && has.south) {
      to = 'S';
      --a.south;
    } else if (x < a.otherLayer + a.north + a.south + a.east && has.east) {
      to = 'E';
      --a.east;
    } else if (has.west) {
      to = 'W';
    } else {
      continue;  // drawn again
    }
    r.destinations[static_cast<std::size_t>(chain[i])] = to;
    chain.erase(chain.begin() + static_cast<long>(i));
    --total;
    --remaining;
  }
  return r;
}

// A grid whose deme under test holds `n` modern copies, with its tree begun.
struct MigrationSetup {
  MigrationSetup(int rows, int cols, int layers, int row, int col, int layer, int n, int genealogies = 0,
                 int prop = 0)
      : g(rows, cols, layers, 10) {
    g.settings().setIntParameterFast(INT_GenealogiesFile, genealogies);
    g.settings().setIntParameterFast(INT_PropFile, prop);
    deme = g.addSample(row, col, layer, n);
    layerOf = layer;
  }
  // The phase and the tree begin; the deme's size is its size at kFt.
  void begin(int size) {
    g.startPhase(1);
    g.beginTree();
    TDeme::_frictionTime = kFt;
    deme->setSize(size);
    before = deme->lineages;
  }
  // The deme holding the lineage of rank k after the migration: its own
  // deme when it stayed.
  const TDeme* holderOf(int k) {
    const TNode* node = before[static_cast<std::size_t>(k)];
    const TDeme* holder = incomingHolder(g.demes(), node);
    if (holder != nullptr) return holder;
    for (const TNode* n : deme->lineages) {
      if (n == node) return deme;
    }
    return nullptr;
  }
  GeneticFixture g;
  TDeme* deme = nullptr;
  int layerOf = 0;
  std::vector<TNode*> before;
};

// ---------------------------------------------------------------------------
// TDeme::migrate
// ---------------------------------------------------------------------------

TEST(Migrate, MakesTheTargetDemeAndListsItOnlyWhenItHadNoLineage) {
  MigrationSetup m(1, 3, 1, 0, 0, 0, 3);
  TDeme* sampled = m.g.addSample(0, 1, 0, 1);
  m.g.setN(0, 2, 0, kFt, 17);
  m.begin(10);
  TDemeCollection& d = m.g.demes();
  ASSERT_EQ(d.deme(m.g.index(0, 2), 0), nullptr);

  m.deme->migrate(1, m.g.at(0, 2), 0);
  TDeme* made = d.deme(m.g.index(0, 2), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->size, 17) << "the size of its cell at the friction time";
  EXPECT_EQ(made->numIncoming, 1);
  EXPECT_EQ(made->incoming[0], m.before[1]);
  EXPECT_EQ(d.newDemeCount, 1);
  EXPECT_EQ(m.deme->numLineages, 2);
  EXPECT_EQ(m.deme->lineages[1], m.before[2]) << "the lineages after it move up";
  EXPECT_EQ(TDeme::totNumActiveLineages, 3);

  m.deme->migrate(0, m.g.at(0, 2), 0);
  EXPECT_EQ(d.newDemeCount, 1) << "a deme with incoming lineages is listed once";
  EXPECT_EQ(made->incoming[1], m.before[0]);
  m.deme->migrate(0, m.g.at(0, 1), 0);
  EXPECT_EQ(d.newDemeCount, 1) << "a deme with active lineages is not listed";
  EXPECT_EQ(sampled->numIncoming, 1);
  EXPECT_EQ(m.deme->numLineages, 0);
  EXPECT_EQ(TDeme::totNumActiveLineages, 1);
}

// ---------------------------------------------------------------------------
// Ordinary migration: the worked cases
// ---------------------------------------------------------------------------

TEST(MigrationCases, NorthernArrivalsInADemeOfTenTakeLineagesNorth) {
  // 3 arrivals from the north in a deme of 10 that held 10 a generation
  // earlier: the first lineage leaves with the chance 3/10, the next with
  // 2/9 after a move and 3/9 after a stay (its parents are drawn without
  // replacement); a leaving lineage goes north.
  int moved = 0;
  for (long seed = -1; seed >= -25; --seed) {
    MigrationSetup m(2, 1, 1, 1, 0, 0, 4);
    m.g.holdN(1, 0, 0, 10);
    m.g.setArrivals(1, 0, 0, FROM_NORTH, kFt, 3);
    m.begin(10);
    const std::vector<double> u = testsupport::drawsOf(seed, 8);
    const MigrationReplay expected = replayMigration(u, 4, 10, 10, Arrivals{0, 3, 0, 0, 0}, Neighbours{});

    m.deme->implementMigration(0);
    EXPECT_EQ(testsupport::nextDraw(), u[static_cast<std::size_t>(expected.consumed)]) << "one draw per lineage, seed " << seed;
    const TDeme* north = m.g.demes().deme(m.g.index(0, 0), 0);
    int leaving = 0;
    for (int k = 0; k < 4; ++k) {
      const char to = expected.destinations[static_cast<std::size_t>(k)];
      EXPECT_EQ(m.holderOf(k), to == 'N' ? north : m.deme) << "lineage " << k << ", seed " << seed;
      leaving += to == 'N' ? 1 : 0;
    }
    EXPECT_EQ(TDeme::numMigrEvents, leaving);
    EXPECT_EQ(m.deme->numLineages, 4 - leaving);
    EXPECT_EQ(m.g.demes().newDemeCount, leaving > 0 ? 1 : 0);
    EXPECT_EQ(m.before[0]->historyLength(), 1) << "no history kept with GenealogiesFile 0";
    moved += leaving;
  }
  EXPECT_GT(moved, 0);
}

TEST(MigrationCases, EmptyDemeSendsOneLineagePerArrivalAndRedistributesTheRest) {
  // 5 lineages, a cell empty at ft - 1 and 4 arrivals (2 north, 1 south,
  // 1 east): the first 4 lineages leave, each origin drawn among the
  // arrivals left; the fifth stays through its turn (r = 0 is not below
  // T = 0) and is then sent to an occupied neighbour (north or west).
  for (long seed = -31; seed >= -40; --seed) {
    testsupport::LogCapture log;
    MigrationSetup m(3, 3, 1, 1, 1, 0, 5);
    m.g.setN(0, 1, 0, kFt - 1, 3);
    m.g.setN(1, 0, 0, kFt - 1, 6);
    m.g.setArrivals(1, 1, 0, FROM_NORTH, kFt, 2);
    m.g.setArrivals(1, 1, 0, FROM_SOUTH, kFt, 1);
    m.g.setArrivals(1, 1, 0, FROM_EAST, kFt, 1);
    m.begin(4);
    const std::vector<double> u = testsupport::drawsOf(seed, 8);
    const MigrationReplay expected = replayMigration(u, 5, 0, 4, Arrivals{0, 2, 1, 1, 0}, Neighbours{});
    ASSERT_EQ(expected.destinations.substr(4), "s");
    // The redistribution draws among north (flag 1), south 0, west 1, east 0.
    const int side = static_cast<int>(u[static_cast<std::size_t>(expected.consumed)] * 2);

    m.deme->implementMigration(0);
    EXPECT_EQ(testsupport::nextDraw(), u[static_cast<std::size_t>(expected.consumed) + 1]);
    const TDemeCollection& d = m.g.demes();
    const TDeme* target[4] = {d.deme(m.g.index(0, 1), 0), d.deme(m.g.index(2, 1), 0), d.deme(m.g.index(1, 2), 0),
                              nullptr};
    for (int k = 0; k < 4; ++k) {
      const std::string sides = "NSE";
      const std::size_t which = sides.find(expected.destinations[static_cast<std::size_t>(k)]);
      ASSERT_NE(which, std::string::npos) << "lineage " << k << " leaves";
      EXPECT_EQ(m.holderOf(k), target[which]) << "lineage " << k << ", seed " << seed;
    }
    EXPECT_EQ(m.holderOf(4), side == 0 ? target[0] : d.deme(m.g.index(1, 0), 0));
    EXPECT_EQ(m.deme->numLineages, 0);
    EXPECT_EQ(TDeme::numMigrEvents, 5);
    EXPECT_NE(log.text().find("WARNING[TDeme::Move_Genes_If_NextSize_Equal_Zero]: Cell " +
                              std::to_string(m.g.index(1, 1)) + ", Deme 0, Generation " + std::to_string(kFt - 1) +
                              " -> Redistribution of 1 lineages in neighbouring cells!\n"),
              std::string::npos);
    EXPECT_NE(log.text().find(side == 0 ? "extra gene move to north\n" : "extra gene move to west\n"),
              std::string::npos);
  }
}

TEST(MigrationCases, ARemainingLineageGoesTwoCellsAwayWhenTheDirectNeighboursAreEmpty) {
  testsupport::LogCapture log;
  MigrationSetup m(5, 1, 1, 2, 0, 0, 2);
  m.g.setN(0, 0, 0, kFt - 1, 5);  // only the cell two steps north held individuals
  m.g.setArrivals(2, 0, 0, FROM_SOUTH, kFt, 1);
  m.begin(1);
  m.deme->implementMigration(0);
  const TDemeCollection& d = m.g.demes();
  EXPECT_EQ(m.holderOf(0), d.deme(m.g.index(3, 0), 0)) << "the arrival's origin";
  EXPECT_EQ(m.holderOf(1), d.deme(m.g.index(0, 0), 0)) << "two cells north";
  EXPECT_EQ(d.deme(m.g.index(1, 0), 0), nullptr);
  EXPECT_NE(log.text().find("extra gene move two times north\n"), std::string::npos);
  EXPECT_EQ(TDeme::numMigrEvents, 2);
}

TEST(MigrationCases, LineagesWithNowhereToGoArePrisoners) {
  testsupport::LogCapture log;
  MigrationSetup m(3, 3, 1, 1, 1, 0, 2);
  m.g.setArrivals(1, 1, 0, FROM_NORTH, kFt, 1);
  m.begin(0);
  m.deme->implementMigration(0);
  EXPECT_EQ(m.holderOf(0), m.g.demes().deme(m.g.index(0, 1), 0));
  EXPECT_EQ(m.holderOf(1), m.deme) << "the prisoner stays";
  const std::string cell = std::to_string(m.g.index(1, 1));
  EXPECT_NE(log.text().find("migration from an empty deme (no " + cell + " at time 5)\n"), std::string::npos);
  EXPECT_NE(log.text().find("ERROR[TDeme::implementMigration]: Lineages are prisonner in Cell " + cell +
                            ", Deme 0, at generation 5\n"),
            std::string::npos);
}

TEST(MigrationCases, MovesFromTheOtherLayerTakeLineagesAcrossWithTheirHistory) {
  for (long seed = -51; seed >= -60; --seed) {
    MigrationSetup m(1, 1, 2, 0, 0, 0, 4, 0, 1);
    m.g.holdN(0, 0, 0, 10);
    m.g.setMovesBetweenLayers(0, 0, 1, 0, kFt, 3);
    m.begin(10);
    const std::vector<double> u = testsupport::drawsOf(seed, 8);
    const MigrationReplay expected = replayMigration(u, 4, 10, 10, Arrivals{3, 0, 0, 0, 0}, Neighbours{});
    m.deme->implementMigration(0);
    EXPECT_EQ(testsupport::nextDraw(), u[static_cast<std::size_t>(expected.consumed)]);
    const TDeme* other = m.g.demes().deme(m.g.index(0, 0), 1);
    for (int k = 0; k < 4; ++k) {
      const TNode* node = m.before[static_cast<std::size_t>(k)];
      const bool across = expected.destinations[static_cast<std::size_t>(k)] == 'L';
      EXPECT_EQ(m.holderOf(k), across ? other : m.deme) << "lineage " << k << ", seed " << seed;
      EXPECT_EQ(node->layer, across ? 1 : 0);
      ASSERT_EQ(node->historyLength(), across ? 2 : 1) << "histories kept with PropFile 1";
      if (!across) continue;
      EXPECT_EQ(node->locationVector->data[1], m.g.index(0, 0));
      EXPECT_EQ(node->timeVector->data[1], kFt - 1);
      EXPECT_EQ(node->layerVector->data[1], 1);
    }
  }
}

TEST(MigrationCases, NoArrivalMovesNothingEvenFromADemeEmptyBefore) {
  MigrationSetup m(1, 2, 1, 0, 0, 0, 3);
  m.g.holdN(0, 1, 0, 8);
  m.begin(3);
  const std::vector<double> u = testsupport::drawsOf(-3, 1);
  m.deme->implementMigration(0);
  EXPECT_EQ(testsupport::nextDraw(), u[0]);
  EXPECT_EQ(m.deme->numLineages, 3);
}

// ---------------------------------------------------------------------------
// Histories of the moves
// ---------------------------------------------------------------------------

TEST(MigrationHistories, KeptWhenTheSettingsAskForThem) {
  struct Case {
    int layers, genealogies, prop;
    bool kept;
  };
  for (const Case c : {Case{1, 0, 0, false}, Case{1, 1, 0, true}, Case{2, 0, 1, true}, Case{2, 1, 0, true},
                       Case{2, 0, 0, false}}) {
    MigrationSetup m(1, 2, c.layers, 0, 0, 0, 2, c.genealogies, c.prop);
    m.g.setArrivals(0, 0, 0, FROM_EAST, kFt, 2);
    m.begin(2);
    m.deme->implementMigration(0);  // empty a generation before: both leave east
    for (int k = 0; k < 2; ++k) {
      const TNode* node = m.before[static_cast<std::size_t>(k)];
      ASSERT_EQ(node->historyLength(), c.kept ? 2 : 1) << c.layers << " layers, " << c.genealogies << c.prop;
      if (!c.kept) continue;
      EXPECT_EQ(node->locationVector->data[1], m.g.index(0, 1));
      EXPECT_EQ(node->timeVector->data[1], kFt - 1);
    }
  }
}

TEST(MigrationHistories, RedistributionToTheOtherLayerRecordsOnlyMovesWithinTheCell) {
  struct Case {
    bool ownCellOther;  // the own cell's other layer held individuals
    const char* line;
    int holderCol;
    int entries;
  };
  for (const Case c : {Case{true, "extra gene move to the other population\n", 0, 2},
                       Case{false, "extra gene move to east of the other population\n", 1, 1}}) {
    testsupport::LogCapture log;
    MigrationSetup m(1, 2, 2, 0, 0, 0, 2, 0, 1);
    if (c.ownCellOther) m.g.setN(0, 0, 1, kFt - 1, 4);
    m.g.setN(0, 1, 1, kFt - 1, 4);
    m.g.setArrivals(0, 0, 0, FROM_EAST, kFt, 1);
    m.begin(1);
    m.deme->implementMigration(0);
    const TDeme* other = m.g.demes().deme(m.g.index(0, c.holderCol), 1);
    const TNode* redistributed = m.before[1];
    EXPECT_EQ(m.holderOf(1), other);
    EXPECT_EQ(redistributed->layer, 1) << "the lineage lies in the other layer now";
    EXPECT_EQ(redistributed->historyLength(), c.entries);
    EXPECT_NE(log.text().find(c.line), std::string::npos);
    EXPECT_EQ(TDeme::numMigrEvents, 2);
  }
}

// ---------------------------------------------------------------------------
// Arrivals recorded on a side without a neighbour
// ---------------------------------------------------------------------------

TEST(MigrationMissingNeighbours, ASideWithoutANeighbourHandsItsArrivalsToTheNextSide) {
  MigrationSetup m(2, 1, 1, 0, 0, 0, 1);
  m.g.setArrivals(0, 0, 0, FROM_NORTH, kFt, 1);
  m.g.setN(1, 0, 0, kFt - 1, 2);
  m.begin(1);
  m.deme->implementMigration(0);
  EXPECT_EQ(m.holderOf(0), m.g.demes().deme(m.g.index(1, 0), 0)) << "north is missing: south";
}

TEST(MigrationMissingNeighbours, DrawsEndWithTheLineageStayingWhenNoSideHasACell) {
  testsupport::LogCapture log;
  MigrationSetup m(1, 1, 1, 0, 0, 0, 2);
  m.g.setArrivals(0, 0, 0, FROM_NORTH, kFt, 2);
  m.begin(2);
  const std::vector<double> u = testsupport::drawsOf(-6, 2001);
  m.deme->implementMigration(0);
  EXPECT_EQ(testsupport::nextDraw(), u[2000]) << "1000 draws per lineage";
  EXPECT_EQ(m.deme->numLineages, 2);
  const std::string text = log.text();
  const std::string warning = "WARNING[TDeme::implementMigration]: Cell " + std::to_string(m.g.index(0, 0)) +
                              ", Deme 0, Generation 5 -> arrivals recorded from a side without a neighbouring "
                              "cell: a lineage stays after 1000 draws of its origin\n";
  EXPECT_NE(text.find(warning), std::string::npos);
  EXPECT_NE(text.find(warning, text.find(warning) + 1), std::string::npos) << "one warning per lineage";
  EXPECT_NE(text.find("Lineages are prisonner"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Overflow and multi-origin moves
// ---------------------------------------------------------------------------

TEST(OverflowMigration, EmptiesTheDemeWithoutCountingMoves) {
  MigrationSetup m(1, 2, 1, 0, 1, 0, 3, 1);
  m.begin(50);  // whatever its size
  TDeme::numMigrEvents = 4;
  m.deme->implementOverflowMigration(m.g.at(0, 0), 1, 0);
  EXPECT_EQ(m.deme->numLineages, 0);
  EXPECT_EQ(TDeme::numMigrEvents, 4);
  const TDeme* source = m.g.demes().deme(m.g.index(0, 0), 0);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->incoming, m.before);
  EXPECT_EQ(m.g.demes().newDemeCount, 1);
  for (const TNode* node : m.before) {
    ASSERT_EQ(node->historyLength(), 2);
    EXPECT_EQ(node->locationVector->data[1], m.g.index(0, 0));
    EXPECT_EQ(node->timeVector->data[1], 1);
  }
}

TEST(MultiOriginMigration, EachLineageIsConsideredOnce) {
  // Rate 0.5 over 4 lineages of the first of three listed demes: per
  // lineage one draw against the rate and, when it moves, a target drawn
  // among the other listed demes.
  for (long seed = -61; seed >= -70; --seed) {
    MigrationSetup m(1, 3, 1, 0, 0, 0, 4, 1);
    m.g.addSample(0, 1, 0, 1);
    m.g.addSample(0, 2, 0, 1);
    m.begin(10);
    const std::vector<double> u = testsupport::drawsOf(seed, 40);
    std::vector<int> expected;  // per lineage: the listed position it goes to, 0 when it stays
    int k = 0;
    for (int lineage = 0; lineage < 4; ++lineage) {
      if (static_cast<float>(u[static_cast<std::size_t>(k++)]) >= 0.5f) {
        expected.push_back(0);
        continue;
      }
      int j = static_cast<int>(u[static_cast<std::size_t>(k++)] * 3);
      while (j == 0) j = static_cast<int>(u[static_cast<std::size_t>(k++)] * 3);
      expected.push_back(j);
    }
    m.deme->implementMultiOriginMigration(-3, 0.5f, 0);
    EXPECT_EQ(testsupport::nextDraw(), u[static_cast<std::size_t>(k)]) << "seed " << seed;
    int moves = 0;
    for (int lineage = 0; lineage < 4; ++lineage) {
      const int j = expected[static_cast<std::size_t>(lineage)];
      EXPECT_EQ(m.holderOf(lineage), m.g.demes().listedDeme(j)) << "lineage " << lineage << ", seed " << seed;
      const TNode* node = m.before[static_cast<std::size_t>(lineage)];
      ASSERT_EQ(node->historyLength(), j == 0 ? 1 : 2);
      if (j != 0) {
        EXPECT_EQ(node->timeVector->data[1], -3);
      }
      moves += j != 0 ? 1 : 0;
    }
    EXPECT_EQ(TDeme::numMigrEvents, moves);
  }
}

TEST(MultiOriginMigration, GivesUpWhenNoOtherDemeIsListed) {
  testsupport::LogCapture log;
  MigrationSetup m(1, 1, 1, 0, 0, 0, 3);
  m.begin(10);
  const std::vector<double> u = testsupport::drawsOf(-5, 1003);
  m.deme->implementMultiOriginMigration(0, 1.0f, 0);
  EXPECT_EQ(testsupport::nextDraw(), u[1002]) << "the rate draw, the target and 1000 redraws";
  EXPECT_EQ(m.deme->numLineages, 3);
  EXPECT_NE(log.text().find("WARNING:{TDeme::implementMultiOriginMigration}:[Impossible to find 2 different "
                            "demes!, security number reached]\n"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Statistical check
// ---------------------------------------------------------------------------

// The law of the number of lineages leaving in one generation when the cell
// held at least as many individuals as it has lineages: lineage after
// lineage leaves with the chance (remaining arrivals) / (remaining
// individuals), the arrivals falling with a move and the individuals with
// every lineage: the parents of the n lineages are n of the N individuals
// drawn without replacement, and the number leaving is hypergeometric.
std::vector<double> leavingLaw(int N, int T, int n) {
  std::vector<double> law(static_cast<std::size_t>(n) + 1, 0.0);
  law[0] = 1.0;
  for (int turn = 0; turn < n; ++turn) {
    std::vector<double> next(law.size(), 0.0);
    for (int m = 0; m <= turn; ++m) {
      const double leave = static_cast<double>(T - m) / (N - turn);
      next[static_cast<std::size_t>(m) + 1] += law[static_cast<std::size_t>(m)] * leave;
      next[static_cast<std::size_t>(m)] += law[static_cast<std::size_t>(m)] * (1.0 - leave);
    }
    law = next;
  }
  return law;
}

TEST(MigrationStatistical, LineagesLeaveInProportionToTheArrivals) {
  // The first lineage of the deme leaves with the chance T/N, the share of
  // the deme's individuals that arrived: its count over R generations is
  // binomial, within 4 standard errors sqrt(R p (1 - p)) of R T/N. The
  // number of lineages leaving follows leavingLaw; each of its classes is
  // binomial over R generations and held to 4 standard errors as well.
  // Every lineage, not only the first, leaves with the chance T/N: the mean
  // number leaving is n T/N (the hypergeometric mean), held to 4 standard
  // errors of its variance n (T/N)(1 - T/N)(N - n)/(N - 1) over R.
  struct Case {
    int N, T, n;
  };
  constexpr int R = 20000;
  seed_ran3(-1201);
  for (const Case c : {Case{10, 3, 4}, Case{100, 7, 10}}) {
    MigrationSetup m(2, 1, 1, 1, 0, 0, c.n);
    m.g.holdN(1, 0, 0, c.N);
    m.g.setArrivals(1, 0, 0, FROM_NORTH, kFt, c.T);
    m.begin(c.N);
    int firstLeft = 0;
    std::vector<int> counts(static_cast<std::size_t>(c.n) + 1, 0);
    for (int r = 0; r < R; ++r) {
      if (r > 0) {
        m.g.demes().reset();
        m.g.tree().ResetMigrations(m.g.endTime(), 0);
        m.g.beginTree();
      }
      const TNode* first = m.deme->lineages[0];
      m.deme->implementMigration(0);
      firstLeft += std::find(m.deme->lineages.begin(), m.deme->lineages.end(), first) == m.deme->lineages.end();
      ++counts[static_cast<std::size_t>(c.n - m.deme->numLineages)];
      m.g.demes().UpdateDemeList();
      m.g.demes().AddNewDeme();
    }
    const double share = static_cast<double>(c.T) / c.N;
    EXPECT_NEAR(firstLeft, R * share, 4.0 * std::sqrt(R * share * (1.0 - share)))
        << "N " << c.N << ", T " << c.T << ", n " << c.n;
    const std::vector<double> law = leavingLaw(c.N, c.T, c.n);
    for (int k = 0; k <= c.n; ++k) {
      const double p = law[static_cast<std::size_t>(k)];
      EXPECT_NEAR(counts[static_cast<std::size_t>(k)], R * p, 4.0 * std::sqrt(R * p * (1.0 - p)) + 1e-9)
          << "N " << c.N << ", T " << c.T << ", n " << c.n << ", leaving " << k;
    }
    double leaving = 0.0;
    for (int k = 0; k <= c.n; ++k) leaving += k * static_cast<double>(counts[static_cast<std::size_t>(k)]);
    const double variance = c.n * share * (1.0 - share) * (c.N - c.n) / (c.N - 1.0);
    EXPECT_NEAR(leaving / R, c.n * share, 4.0 * std::sqrt(variance / R)) << "N " << c.N << ", T " << c.T;
  }
}

}  // namespace
