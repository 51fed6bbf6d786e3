// Demes and the lists of the genetic-phase collection: samples grouped into
// demes, tips handed to them, the list updates of a generation and the
// resets between trees.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "deme.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::GeneticFixture;

std::string slotText(const DemeSlot& s) { return std::to_string(s.cellIndex) + "," + std::to_string(s.layer); }

TEST(DemeSamples, TwoSamplesOfOneCellAndLayerMakeOneDemeWithTwoGroups) {
  testsupport::LogCapture log;
  GeneticFixture g(2, 2, 1, 10);
  TDeme* first = g.addSample(0, 1, 0, 4, false, "north");
  TDeme* second = g.addSample(0, 1, 0, 3, false, "again");
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->sampleSize, 7);
  EXPECT_EQ(first->numLineages, 7);
  EXPECT_EQ(first->numExtraGroups, 1);
  ASSERT_EQ(first->sampleNames.size(), 3u);
  EXPECT_STREQ(first->sampleNames[0].c_str(), "north");
  EXPECT_STREQ(first->sampleNames[1].c_str(), "north");
  EXPECT_STREQ(first->sampleNames[2].c_str(), "again");
  ASSERT_EQ(g.demes().samples.size(), 2u);
  EXPECT_EQ(g.demes().samples[0], std::make_pair(0, 0));
  EXPECT_EQ(g.demes().samples[1], std::make_pair(0, 1));
  EXPECT_EQ(first->groups[1], std::make_pair(3, 1));
  EXPECT_NE(log.text().find(" has been added in deme #" + std::to_string(g.index(0, 1))), std::string::npos);
}

TEST(DemeSamples, AncientGroupsRecordWhereTheirTipsStart) {
  GeneticFixture g(1, 2, 1, 10);
  int firstAncient = -1;
  TDemeCollection& d = g.demes();
  d.addDeme(g.at(0, 0), "modern", 2, 0, 0, false, firstAncient);
  d.addDeme(g.at(0, 0), "old", 3, 0, 1, true, firstAncient);
  EXPECT_EQ(firstAncient, 0);
  TDeme* deme = d.addDeme(g.at(0, 0), "older", 2, 0, 2, true, firstAncient);
  EXPECT_EQ(firstAncient, 3) << "the ancient tips the deme held before";
  EXPECT_EQ(deme->numAncient, 5);
  EXPECT_EQ(deme->numPendingAncient, 5);
  EXPECT_EQ(deme->numLineages, 2);

  g.startPhase(1);
  ASSERT_EQ(deme->lineages.size(), 2u);
  ASSERT_EQ(deme->pendingAncient.size(), 5u);
  EXPECT_EQ(deme->lineages[0], g.tree().nodeAt(0));
  EXPECT_EQ(deme->pendingAncient[0], g.tree().nodeAt(2));
  EXPECT_EQ(deme->pendingAncient[4], g.tree().nodeAt(6));
}

TEST(DemeSamples, GroupsOfNoCopiesArePassedOverWhereverTheyStand) {
  // (copies, ancient) per group of one deme, in sample order. A group of 0
  // copies once moved the boundary too late, so every later tip took the
  // kind of the group before it.
  const std::vector<std::vector<std::pair<int, bool>>> layouts = {
      {{2, false}, {0, true}, {3, false}},
      {{0, true}, {2, false}},
      {{0, false}, {2, true}, {3, false}},
      {{2, false}, {0, false}, {0, true}, {3, true}, {1, false}},
  };
  for (const auto& layout : layouts) {
    GeneticFixture g(1, 1, 1, 200);
    g.holdN(0, 0, 0, 1000);
    TDemeCollection& d = g.demes();
    TDeme* deme = nullptr;
    int sampleIndex = 0;
    std::vector<int> modern;
    std::vector<int> ancient;
    int tip = 0;
    for (const auto& [copies, isAncient] : layout) {
      int firstAncient = 0;
      deme = d.addDeme(g.at(0, 0), "s", copies, 0, sampleIndex++, isAncient, firstAncient);
      for (int k = 0; k < copies; ++k) (isAncient ? ancient : modern).push_back(tip++);
    }
    g.startPhase(1);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(deme->numLineages, static_cast<int>(modern.size()));
      ASSERT_EQ(deme->lineages.size(), modern.size());
      ASSERT_EQ(deme->pendingAncient.size(), ancient.size());
      for (std::size_t k = 0; k < modern.size(); ++k) EXPECT_EQ(deme->lineages[k], g.tree().nodeAt(modern[k]));
      for (std::size_t k = 0; k < ancient.size(); ++k) {
        EXPECT_EQ(deme->pendingAncient[k], g.tree().nodeAt(ancient[k]));
      }
      d.reset();  // the second pass checks what a reset restores
    }
  }
}

TEST(DemeSamples, DemesAreNumberedInSampleOrderAndTakeConsecutiveTips) {
  GeneticFixture g(2, 2, 2, 10);
  TDeme* a = g.addSample(1, 1, 1, 2);
  TDeme* b = g.addSample(0, 0, 0, 3);
  g.startPhase(2);
  EXPECT_EQ(a->demeNumber, 0);
  EXPECT_EQ(b->demeNumber, 1);
  TDemeCollection& d = g.demes();
  EXPECT_EQ(d.numTaxa, 5);
  EXPECT_EQ(d.numSampledDemes, 2);
  EXPECT_EQ(slotText(d.sampledDemeList[0]), slotText(DemeSlot{g.index(1, 1), 1}));
  for (int k = 0; k < 5; ++k) {
    const TNode* tip = g.tree().nodeAt(k);
    const bool inA = k < 2;
    EXPECT_EQ(tip->demeIndex, inA ? 0 : 1);
    EXPECT_EQ(tip->sampleDeme, inA ? g.index(1, 1) : g.index(0, 0));
    EXPECT_EQ(tip->sampleLayer, inA ? 1 : 0);
    EXPECT_EQ(tip->layer, tip->sampleLayer);
  }
}

TEST(DemeSamples, NoSampledCopyMakesNoTip) {
  testsupport::LogCapture log;
  GeneticFixture g(1, 1, 1, 10);
  g.demes().createInitialDemeList();
  EXPECT_EQ(g.demes().createLineages(), 0);
  EXPECT_EQ(g.tree().nodeCount(), 0);
  EXPECT_NE(log.text().find("TDemeCollection::createlineages() : Tree is empty \n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// List updates at the end of a generation
// ---------------------------------------------------------------------------

// Moves the first active lineage of `from` to the incoming lineages of the
// deme of (cellIndex, layer), making it when needed, as a lineage move does.
void moveFirstLineage(TDemeCollection& d, TDeme* from, cell* to, int layer) {
  TNode* node = from->takeLineage(0);
  TDeme* target = d.deme(to->dbIndex, layer);
  if (target == nullptr) target = d.createDeme(to->dbIndex, to, layer);
  if (target->numLineages == 0 && target->numIncoming == 0) d.listNewDeme(target);
  target->incoming.push_back(node);
  ++target->numIncoming;
}

TEST(DemeLists, GenerationsOfMovesAddAndRemoveDemes) {
  GeneticFixture g(1, 3, 1, 10);
  TDeme* left = g.addSample(0, 0, 0, 1);
  TDeme* middle = g.addSample(0, 1, 0, 2);
  g.startPhase(1);
  TDemeCollection& d = g.demes();
  TDeme::totNumActiveLineages = 3;

  // Generation 1: the single lineage of the left deme moves to the right
  // cell, which has no deme yet.
  moveFirstLineage(d, left, g.at(0, 2), 0);
  d.UpdateDemeList();
  EXPECT_EQ(d.activeDemeCount, 1) << "the emptied first entry is replaced by the last one";
  EXPECT_EQ(slotText(d.activeDemeList[0]), slotText(DemeSlot{g.index(0, 1), 0}));
  EXPECT_EQ(slotText(d.activeDemeList[1]), "-1,-1");
  d.AddNewDeme();
  EXPECT_EQ(d.newDemeCount, 0);
  ASSERT_EQ(d.activeDemeCount, 2);
  TDeme* right = d.deme(g.index(0, 2), 0);
  EXPECT_EQ(right->numLineages, 1);
  EXPECT_EQ(right->demeNumber, g.index(0, 2)) << "a deme made by migration is numbered by its cell";
  EXPECT_EQ(TDeme::totNumActiveLineages, 3);

  // Generation 2: one lineage of the middle deme moves right, into a
  // listed deme: AddNewDeme has nothing to add.
  moveFirstLineage(d, middle, g.at(0, 2), 0);
  d.UpdateDemeList();
  d.AddNewDeme();
  EXPECT_EQ(d.activeDemeCount, 2);
  EXPECT_EQ(right->numLineages, 2);
  EXPECT_EQ(middle->numLineages, 1);

  // Generation 3: the last entry (right) empties and is removed.
  moveFirstLineage(d, right, g.at(0, 1), 0);
  moveFirstLineage(d, right, g.at(0, 1), 0);
  d.UpdateDemeList();
  d.AddNewDeme();
  EXPECT_EQ(d.activeDemeCount, 1);
  EXPECT_EQ(middle->numLineages, 3);

  // Between trees every deme goes back to its samples: the deme made by
  // migration stays in the table, empty and unlisted.
  d.reset();
  EXPECT_EQ(d.activeDemeCount, 2);
  EXPECT_EQ(left->numLineages, 1);
  EXPECT_EQ(middle->numLineages, 2);
  EXPECT_EQ(right->numLineages, 0);
  EXPECT_TRUE(right->lineages.empty());
  EXPECT_EQ(middle->lineages[0], g.tree().nodeAt(1));
  EXPECT_EQ(middle->lineages[1], g.tree().nodeAt(2));
  EXPECT_EQ(TDeme::totNumActiveLineages, 0);
}

TEST(DemeLists, AncientSamplesEnterAnEmptyDemeThroughTheNewList) {
  GeneticFixture g(1, 2, 1, 10);
  TDemeCollection& d = g.demes();
  int firstAncient = 0;
  TDeme* modern = g.addSample(0, 0, 0, 1);
  TDeme* ancient = d.addDeme(g.at(0, 1), "old", 2, 0, 1, true, firstAncient);
  g.startPhase(1);
  TDeme::totNumActiveLineages = 1;

  ancient->addserialsamples(4, 6, 0, 2);
  EXPECT_EQ(d.newDemeCount, 1);
  EXPECT_EQ(ancient->numPendingAncient, 0);
  EXPECT_EQ(ancient->numIncoming, 2);
  EXPECT_EQ(ancient->incoming[0]->time, 4);
  EXPECT_EQ(ancient->incoming[0]->timeVector->data[0], 6);

  d.UpdateDemeList();  // the ancient deme is listed already (sampled): its tips join it here
  EXPECT_EQ(ancient->numLineages, 2);
  d.AddNewDeme();      // ... so the new list passes over it
  EXPECT_EQ(d.activeDemeCount, 2);
  EXPECT_EQ(TDeme::totNumActiveLineages, 3);
  EXPECT_EQ(modern->numLineages, 1);
  EXPECT_EQ(ancient->pendingAncient.size(), 2u) << "entering does not remove the pending tips";
}

TEST(DemeLists, UpdateRemovesLastEntryAndRevisitsAMovedOne) {
  GeneticFixture g(1, 3, 1, 10);
  TDeme* a = g.addSample(0, 0, 0, 1);
  TDeme* b = g.addSample(0, 1, 0, 1);
  TDeme* c = g.addSample(0, 2, 0, 1);
  g.startPhase(1);
  TDemeCollection& d = g.demes();
  a->takeLineage(0);
  c->takeLineage(0);
  d.UpdateDemeList();
  ASSERT_EQ(d.activeDemeCount, 1);
  EXPECT_EQ(d.listedDeme(0), b);
}

TEST(DemeReset, RestoresTipsAfterATree) {
  GeneticFixture g(1, 1, 2, 10);
  TDeme* deme = g.addSample(0, 0, 1, 2);
  g.startPhase(3);
  TNode* tip = g.tree().nodeAt(0);
  tip->carries[2] = 0;
  tip->ensureSequence(3);
  tip->numSites = 3;
  tip->recombParent1 = g.tree().nodeAt(1);
  tip->ancestor = g.tree().nodeAt(1);
  tip->numMutations = 4;
  tip->minPos = 1;
  tip->maxPos = 1;
  tip->layer = 0;
  deme->takeLineage(0);
  deme->size = 8;

  g.demes().reset();
  EXPECT_EQ(tip->sequence, nullptr);
  EXPECT_EQ(tip->numSites, 0);
  EXPECT_EQ(tip->carries[2], 1);
  EXPECT_EQ(tip->numDesc[2], 0);
  EXPECT_EQ(tip->recombParent1, nullptr);
  EXPECT_EQ(tip->ancestor, nullptr);
  EXPECT_EQ(tip->numMutations, 0);
  EXPECT_EQ(tip->minPos, 0);
  EXPECT_EQ(tip->maxPos, 2);
  EXPECT_EQ(tip->layer, 1) << "a tip starts every tree in its sample layer";
  EXPECT_EQ(deme->numLineages, 2);
  EXPECT_EQ(deme->lineages[0], tip);
  EXPECT_FLOAT_EQ(deme->invSize, 1.0f / 8.0f);
}

TEST(DemeTable, AGridWithoutPositionsChangesNothing) {
  GeneticFixture g(1, 2, 1, 10);
  TDemeCollection& d = g.demes();
  const int before = d.numDemes;
  GeneticWorld empty;
  d.createDemes(empty);
  EXPECT_EQ(d.numDemes, before);
  EXPECT_EQ(d.demes.size(), 2u);
}

// A deme made again in its cell and layer (the old one is freed) is the one
// every list leads to, wherever the old one was listed.
TEST(DemeLists, ADemeMadeAgainReplacesTheOldOneInTheLists) {
  GeneticFixture g(1, 2, 1, 10);
  TDeme* left = g.addSample(0, 0, 0, 1);
  g.addSample(0, 1, 0, 1);
  g.startPhase(1);
  TDemeCollection& d = g.demes();
  ASSERT_EQ(d.listedDeme(0), left);
  d.listNewDeme(left);
  TDeme* again = d.createDeme(g.index(0, 0), g.at(0, 0), 0);
  ASSERT_NE(again, left);
  EXPECT_EQ(d.listedDeme(0), again);
  EXPECT_EQ(d.newDemeList[0].deme, again);
  ASSERT_FALSE(d.sampledDemeList.empty());
  EXPECT_EQ(d.sampledDemeList[0].deme, again);
  // Entries written without their deme are reached through the table.
  d.activeDemeList[0] = DemeSlot{g.index(0, 1), 0};
  EXPECT_EQ(d.listedDeme(0), d.deme(g.index(0, 1), 0));
}

TEST(DemeTable, DemeMadeByMigrationTakesItsCellSizeAtTheFrictionTime) {
  GeneticFixture g(1, 2, 1, 10);
  g.setN(0, 1, 0, 6, 42);
  TDeme::_frictionTime = 6;
  TDeme* d = g.demes().createDeme(g.index(0, 1), g.at(0, 1), 0);
  EXPECT_EQ(d->size, 42);
  EXPECT_EQ(d->numLineages, 0);
  EXPECT_EQ(g.demes().deme(g.index(0, 1), 0), d);
}

}  // namespace

namespace {

TEST(DemeLists, SampledDemeReachedAgainKeepsItsNumber) {
  testsupport::GeneticFixture g(1, 2, 1, 10);
  TDeme* left = g.addSample(0, 0, 0, 1);
  TDeme* right = g.addSample(0, 1, 0, 1);
  g.startPhase(1);
  TDemeCollection& d = g.demes();
  // The left lineage moves right: the left deme empties and leaves the list.
  moveFirstLineage(d, left, g.at(0, 1), 0);
  d.UpdateDemeList();
  d.AddNewDeme();
  ASSERT_EQ(d.activeDemeCount, 1);
  // Both lineages move back left: the left deme comes back through the new list.
  moveFirstLineage(d, right, g.at(0, 0), 0);
  moveFirstLineage(d, right, g.at(0, 0), 0);
  d.UpdateDemeList();
  d.AddNewDeme();
  EXPECT_EQ(left->numLineages, 2);
  EXPECT_EQ(left->demeNumber, 0);
}

}  // namespace

namespace {

// The common-ancestor table: every entry starts at -1, so that trees that
// wrote none (recombining, failed) count nowhere; it is sized in 64 bits and
// holds only what was recorded, however many trees a run asks for.
TEST(DemeTable, MRCALocationsStartAtMinusOneAndGrowAsTreesAreRecorded) {
  TDemeCollection d;
  d.createMRCALocations(5);
  ASSERT_EQ(d.mrcaTableSize(), 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(d.mrcaLocations[k], -1) << k;
  d.setMRCALocation(1, 7);
  d.setMRCALocation(12, 3);
  ASSERT_GE(d.mrcaTableSize(), 13);
  for (int k = 0; k < d.mrcaTableSize(); ++k) EXPECT_EQ(d.mrcaLocations[k], k == 1 ? 7 : k == 12 ? 3 : -1) << k;

  d.createMRCALocations(static_cast<std::int64_t>(2147483647) * 2);
  EXPECT_GT(d.mrcaTableSize(), 0);
  EXPECT_LE(d.mrcaTableSize(), 1 << 20) << "made small, not for every tree asked for";
  EXPECT_EQ(d.mrcaLocations[d.mrcaTableSize() - 1], -1);
}

TEST(DemeCopy, ACopiedCollectionHasItsOwnDemesAndReadsTheSameNodes) {
  testsupport::GeneticFixture g(1, 2, 1, 10);
  g.addSample(0, 0, 0, 3, false, "west");
  g.addSample(0, 1, 0, 2, false, "east");
  g.startPhase(2);
  TDemeCollection& d = g.demes();
  g.tree().newInternalNode(1);
  const int numbers = TNode::node_count;
  {
    TDemeCollection copy;
    copy = d;
    EXPECT_EQ(copy.numTaxa, 5);
    EXPECT_EQ(copy.activeDemeCount, 2);
    EXPECT_EQ(copy.samples, d.samples);
    TDeme* west = copy.deme(g.index(0, 0), 0);
    ASSERT_NE(west, nullptr);
    EXPECT_NE(west, d.deme(g.index(0, 0), 0));
    EXPECT_EQ(west->sampleSize, 3);
    EXPECT_STREQ(west->sampleNames[0].c_str(), "west");
    EXPECT_EQ(west->lineages, d.deme(g.index(0, 0), 0)->lineages) << "the same nodes";
    EXPECT_EQ(copy.tree.nodeCount(), d.tree.nodeCount());
    EXPECT_EQ(copy.tree.nodeAt(5), d.tree.nodeAt(5));
    EXPECT_EQ(copy.tree.ownsNodes, 0);
    EXPECT_EQ(copy.recombRates->count, 2);
    EXPECT_NE(copy.recombRates, d.recombRates);
    // The copy's lists lead to its own demes, never to the original's.
    for (int i = 0; i < copy.activeDemeCount; ++i) {
      const DemeSlot& slot = copy.activeDemeList[static_cast<std::size_t>(i)];
      EXPECT_EQ(copy.listedDeme(i), copy.deme(slot.cellIndex, slot.layer));
      EXPECT_NE(copy.listedDeme(i), d.listedDeme(i));
    }
    EXPECT_EQ(copy.sampledDemeList[1].deme, copy.deme(g.index(0, 1), 0));
  }
  // The copy went without freeing a node of the original.
  EXPECT_EQ(TNode::node_count, numbers);
  EXPECT_EQ(d.tree.nodeAt(5)->kind, 1);
}

}  // namespace
