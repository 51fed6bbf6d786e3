// Coalescent events: the single event, the multiple-merger step, the merge
// with its per-locus bookkeeping and the continuous-time finish. Exact tests
// replay the draws of the seeded stream and work out the expected merger
// from them; statistical tests compare waiting times and merger counts with
// the coalescent's laws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "deme.h"
#include "stat_utils.h"
#include "support/draws.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::GeneticFixture;

constexpr int kRankRedrawLimit = 51;

std::set<const TNode*> tipsUnder(const TNode* n) {
  if (n->desc1 == nullptr && n->desc2 == nullptr) return {n};
  std::set<const TNode*> tips;
  for (const TNode* child : {n->desc1, n->desc2}) {
    if (child == nullptr) continue;
    const std::set<const TNode*> below = tipsUnder(child);
    tips.insert(below.begin(), below.end());
  }
  return tips;
}

// Starts another tree on the same samples.
void newTree(GeneticFixture& g) {
  g.demes().reset();
  g.tree().ResetMigrations(g.endTime(), 0);
  g.beginTree();
}

// One deme of `n` modern copies in cell (0, 0), size N at every generation,
// and a tree begun with L loci.
struct OneDeme {
  OneDeme(int n, int N, int L = 1, int layers = 1, int endTime = 10) : g(1, 1, layers, endTime) {
    g.holdN(0, 0, layers - 1, N);
    deme = g.addSample(0, 0, layers - 1, n);
    g.startPhase(L);
    g.beginTree();
    deme->setSize(N);
  }
  GeneticFixture g;
  TDeme* deme;
};

// ---------------------------------------------------------------------------
// The single event, replayed
// ---------------------------------------------------------------------------

// The single event's draws as the rule states them: a merger when U is at
// most P, then two distinct ranks, the second redrawn at most 51 times.
struct PairReplay {
  bool merged = false;
  int lower = 0;
  int higher = 0;
  int consumed = 0;
};

PairReplay replayPair(const std::vector<double>& u, int n, double P) {
  PairReplay r;
  if (P == 0.0) return r;
  if (u[static_cast<std::size_t>(r.consumed++)] > P) return r;
  const int i1 = static_cast<int>(u[static_cast<std::size_t>(r.consumed++)] * n);
  int i2 = static_cast<int>(u[static_cast<std::size_t>(r.consumed++)] * n);
  for (int redraws = 0; i2 == i1;) {
    i2 = static_cast<int>(u[static_cast<std::size_t>(r.consumed++)] * n);
    if (++redraws == kRankRedrawLimit) return r;
  }
  r.merged = true;
  r.lower = std::min(i1, i2);
  r.higher = std::max(i1, i2);
  return r;
}

TEST(CoalescentSingleEvent, MergesTheDrawnRanksInTheirChainPlaces) {
  // P = 1/12 x 0.5 x 4 x 3 = 0.5: over the seeds both outcomes show.
  int merged = 0;
  int kept = 0;
  for (long seed = -1; seed >= -30; --seed) {
    OneDeme f(4, 12);
    TDeme& d = *f.deme;
    const std::vector<TNode*> before = d.lineages;
    const double P = static_cast<double>(1.0f / 12.0f) * 0.5 * 4 * 3;
    const std::vector<double> u = testsupport::drawsOf(seed, 64);
    const PairReplay expected = replayPair(u, 4, P);

    const int result = d.singleCoalescentEvent(7, 3, f.g.tree());
    EXPECT_EQ(testsupport::nextDraw(), u[static_cast<std::size_t>(expected.consumed)]) << "draws used, seed " << seed;
    if (!expected.merged) {
      ++kept;
      EXPECT_EQ(result, 0);
      EXPECT_EQ(d.lineages, before);
      EXPECT_EQ(f.g.tree().nodeCount(), 4);
      continue;
    }
    ++merged;
    ASSERT_EQ(result, 1);
    TNode* x = f.g.tree().nodes.back();
    std::vector<TNode*> chain = before;
    chain[static_cast<std::size_t>(expected.lower)] = x;
    chain.erase(chain.begin() + expected.higher);
    EXPECT_EQ(d.lineages, chain) << "the node takes the lower rank's place, seed " << seed;
    EXPECT_EQ(d.numLineages, 3);
    EXPECT_EQ(TDeme::totNumActiveLineages, 3);
    EXPECT_EQ(x->desc1, before[static_cast<std::size_t>(expected.lower)]);
    EXPECT_EQ(x->desc2, before[static_cast<std::size_t>(expected.higher)]);
    EXPECT_EQ(x->kind, 1);
    EXPECT_EQ(x->time, 7);
    EXPECT_EQ(x->layer, -1) << "one layer: the node's layer is not set";
    EXPECT_EQ(x->treeIndex, 4);
    for (const TNode* child : {x->desc1, x->desc2}) {
      EXPECT_EQ(child->ancestor, x);
      EXPECT_EQ(child->recombParent1, x);
      EXPECT_EQ(child->recombParent2, nullptr);
    }
    ASSERT_EQ(x->historyLength(), 1);
    EXPECT_EQ(x->locationVector->data[0], f.g.index(0, 0));
    EXPECT_EQ(x->timeVector->data[0], 3);
    EXPECT_EQ(f.g.tree().activeLineagesPerLocus[0], 3);
    EXPECT_EQ(TTree::sumActiveNodes, 3);
  }
  EXPECT_GT(merged, 0);
  EXPECT_GT(kept, 0);
}

TEST(CoalescentSingleEvent, ChanceOfZeroDrawsNothing) {
  OneDeme f(3, 5);
  f.deme->invSize = 0.0f;  // a size whose 1/N was never set
  const std::vector<double> u = testsupport::drawsOf(-5, 1);
  EXPECT_EQ(f.deme->singleCoalescentEvent(1, 1, f.g.tree()), 0);
  EXPECT_EQ(testsupport::nextDraw(), u[0]);
}

// The chance that a pair merges is (1/N) x 0.5 x n x (n - 1) in double
// precision, factor by factor, for every deme size and number of lineages
// (the draws of every run compare against it).
TEST(CoalescentSingleEvent, PairChanceIsTheProductFactorByFactor) {
  OneDeme f(3, 5);
  TDeme& d = *f.deme;
  std::vector<int> sizes;
  for (int n = 1; n <= 300; ++n) sizes.push_back(n);
  for (int n : {997, 1000, 1024, 4093, 65535, 100000, 999983, 16777216, 16777217, 2147483647}) sizes.push_back(n);
  int wrong = 0;
  for (int size : sizes) {
    d.setSize(size);
    for (int n : {0, 1, 2, 3, 10, 100, 1000, 16383, 16384, 46341, 46342, 99991, 1 << 25, (1 << 26) - 1, 1 << 26,
                  2147483647}) {
      d.numLineages = n;
      const double expected = static_cast<double>(d.invSize) * 0.5 * n * (n - 1);
      wrong += d.pairChance() == expected ? 0 : 1;
    }
    for (int n = 2; n < (1 << 15); n += 7) {
      d.numLineages = n;
      const double expected = static_cast<double>(d.invSize) * 0.5 * n * (n - 1);
      wrong += d.pairChance() == expected ? 0 : 1;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(CoalescentSingleEvent, TwoLayersGiveTheNodeTheDemeLayer) {
  OneDeme f(2, 1, 1, 2);
  ASSERT_EQ(f.deme->singleCoalescentEvent(1, 9, f.g.tree()), 1) << "P = 1: the pair merges";
  const TNode* x = f.g.tree().nodes.back();
  EXPECT_EQ(x->layer, 1);
  ASSERT_NE(x->layerVector, nullptr);
  EXPECT_EQ(x->layerVector->data[0], 1);
  EXPECT_EQ(x->demeIndex, f.deme->demeNumber) << "the last merger of the locus: its common ancestor";
  EXPECT_EQ(f.g.tree().locusMRCA[0], x);
}

TEST(CoalescentEvents, ZeroSizeIsReportedAndDrawsNothing) {
  testsupport::LogCapture log;
  OneDeme f(2, 4);
  f.deme->setSize(0);
  const std::vector<double> u = testsupport::drawsOf(-8, 1);
  EXPECT_EQ(f.deme->singleCoalescentEvent(1, 5, f.g.tree()), 0);
  EXPECT_EQ(f.deme->multipleCoalescentEvents(1, 5, f.g.tree()), 0);
  EXPECT_EQ(f.deme->coalesce_lineages(1, 5, f.g.tree(), 0), 0);
  EXPECT_EQ(testsupport::nextDraw(), u[0]);
  const std::string expected = "TDeme::coalesce_curNumLineages() : deme size of population " +
                               std::to_string(f.deme->demeNumber) + " is zero !\n";
  const std::string text = log.text();
  std::size_t times = 0;
  for (std::size_t at = text.find(expected); at != std::string::npos; at = text.find(expected, at + 1)) ++times;
  EXPECT_EQ(times, 2u) << "logged once by each event";
  EXPECT_NE(text.find("TDeme::coalesce_lineages() : deme size of population " + std::to_string(f.g.index(0, 0)) +
                      " is zero at time 5\n"),
            std::string::npos);
}

TEST(CoalescentEvents, FewerThanTwoLineagesMergeNothing) {
  OneDeme f(1, 1);
  const std::vector<double> u = testsupport::drawsOf(-8, 1);
  EXPECT_EQ(f.deme->singleCoalescentEvent(1, 1, f.g.tree()), 0);
  EXPECT_EQ(f.deme->multipleCoalescentEvents(1, 1, f.g.tree()), 0);
  EXPECT_EQ(testsupport::nextDraw(), u[0]);
}

// ---------------------------------------------------------------------------
// The merge: per-locus bookkeeping
// ---------------------------------------------------------------------------

TEST(CoalescentMerge, ALocusCarriedByOneChildKeepsItsCount) {
  OneDeme f(2, 1, 3);
  TNode* a = f.deme->lineages[0];
  TNode* b = f.deme->lineages[1];
  // a carries loci 0 and 1, b loci 1 and 2 (parts of recombined lineages).
  a->carries[2] = 0;
  a->maxPos = 1;
  b->carries[0] = 0;
  b->minPos = 1;
  ASSERT_EQ(TTree::sumActiveNodes, 6);

  ASSERT_EQ(f.deme->singleCoalescentEvent(4, 2, f.g.tree()), 1);
  const TTree& tree = f.g.tree();
  const TNode* x = tree.nodes.back();
  for (int l = 0; l < 3; ++l) EXPECT_EQ(x->carries[l], 1) << "locus " << l;
  EXPECT_EQ(tree.activeLineagesPerLocus[0], 2);
  EXPECT_EQ(tree.activeLineagesPerLocus[1], 1);
  EXPECT_EQ(tree.activeLineagesPerLocus[2], 2);
  EXPECT_EQ(tree.locusMRCA[0], nullptr);
  EXPECT_EQ(tree.locusMRCA[1], x);
  EXPECT_EQ(tree.locusMRCA[2], nullptr);
  EXPECT_EQ(TTree::sumActiveNodes, 5);
  EXPECT_EQ(x->minPos, 0);
  EXPECT_EQ(x->maxPos, 2);
}

TEST(CoalescentMerge, ALocusCarriedByNeitherChildIsNotCarried) {
  OneDeme f(2, 1, 2);
  f.deme->lineages[0]->carries[1] = 0;
  f.deme->lineages[1]->carries[1] = 0;
  ASSERT_EQ(f.deme->singleCoalescentEvent(1, 1, f.g.tree()), 1);
  EXPECT_EQ(f.g.tree().nodes.back()->carries[1], 0);
  EXPECT_EQ(f.g.tree().activeLineagesPerLocus[1], 2);
}

// ---------------------------------------------------------------------------
// The multiple-merger step
// ---------------------------------------------------------------------------

TEST(CoalescentMultipleMergers, LineagesOfOneParentMergeIntoOneNodeInTheFirstPlace) {
  // Replayed: the keys are the parents drawn in chain order; every group of
  // equal keys becomes one node, standing where the group's first lineage
  // stood, and the others leave the chain.
  for (long seed = -11; seed >= -20; --seed) {
    OneDeme f(8, 5);
    TDeme& d = *f.deme;
    const std::vector<TNode*> before = d.lineages;
    const std::vector<double> u = testsupport::drawsOf(seed, 9);
    std::map<int, std::set<const TNode*>> groups;
    std::vector<int> keys;
    for (int r = 0; r < 8; ++r) {
      keys.push_back(static_cast<int>(u[static_cast<std::size_t>(r)] * 5));
      groups[keys.back()].insert(before[static_cast<std::size_t>(r)]);
    }
    const int expectedMergers = 8 - static_cast<int>(groups.size());

    EXPECT_EQ(d.multipleCoalescentEvents(2, 6, f.g.tree()), expectedMergers) << "seed " << seed;
    EXPECT_EQ(testsupport::nextDraw(), u[8]) << "one draw per lineage";
    ASSERT_EQ(d.numLineages, static_cast<int>(groups.size()));
    ASSERT_EQ(d.lineages.size(), groups.size());
    EXPECT_EQ(TDeme::totNumActiveLineages, d.numLineages);
    EXPECT_EQ(f.g.tree().activeLineagesPerLocus[0], d.numLineages);
    std::set<int> seen;
    std::size_t position = 0;
    for (int r = 0; r < 8; ++r) {
      if (!seen.insert(keys[static_cast<std::size_t>(r)]).second) continue;
      EXPECT_EQ(tipsUnder(d.lineages[position]), groups[keys[static_cast<std::size_t>(r)]])
          << "seed " << seed << ", chain position " << position;
      ++position;
    }
  }
}

TEST(CoalescentMultipleMergers, ThreeLineagesOfOneParentMakeTwoNestedNodes) {
  OneDeme f(3, 1);
  const std::vector<TNode*> tips = f.deme->lineages;
  EXPECT_EQ(f.deme->multipleCoalescentEvents(5, 2, f.g.tree()), 2);
  ASSERT_EQ(f.deme->numLineages, 1);
  const TTree& tree = f.g.tree();
  ASSERT_EQ(tree.nodeCount(), 5);
  const TNode* first = tree.nodeAt(3);
  const TNode* second = tree.nodeAt(4);
  EXPECT_EQ(second->desc2, first);
  EXPECT_EQ(first->ancestor, second);
  EXPECT_EQ(f.deme->lineages[0], second);
  EXPECT_EQ(tipsUnder(second), std::set<const TNode*>(tips.begin(), tips.end()));
  EXPECT_EQ(tree.locusMRCA[0], second);
  EXPECT_EQ(tree.activeLineagesPerLocus[0], 1);
}

TEST(CoalescentMultipleMergers, AllParentsDifferentMergeNothingAfterOneDrawEach) {
  OneDeme f(4, 1000000);
  const std::vector<TNode*> before = f.deme->lineages;
  const std::vector<double> u = testsupport::drawsOf(-3, 5);
  std::set<int> keys;
  for (int r = 0; r < 4; ++r) keys.insert(static_cast<int>(u[static_cast<std::size_t>(r)] * 1000000));
  ASSERT_EQ(keys.size(), 4u) << "the seed must give four different parents";
  EXPECT_EQ(f.deme->multipleCoalescentEvents(1, 1, f.g.tree()), 0);
  EXPECT_EQ(testsupport::nextDraw(), u[4]);
  EXPECT_EQ(f.deme->lineages, before);
  EXPECT_EQ(f.g.tree().nodeCount(), 4);
}

TEST(CoalescentMultipleMergers, TwoLineagesInADemeOfOneTakeTheMultipleStepAndMerge) {
  OneDeme f(2, 1);
  const std::vector<double> u = testsupport::drawsOf(-21, 3);
  EXPECT_EQ(f.g.runGeneration(1, f.g.endTime()), 1);
  EXPECT_EQ(testsupport::nextDraw(), u[2]) << "two parent draws, not the single event's three";
  EXPECT_EQ(f.deme->numLineages, 1);
  EXPECT_EQ(f.g.tree().locusMRCA[0], f.g.tree().nodes.back());
}

TEST(CoalescentMultipleMergers, LargeDemesReuseTheRecords) {
  // More lineages than the records first held, then fewer: the records grow
  // once and every step still sees only its own lineages.
  {
    OneDeme big(200, 1);
    EXPECT_EQ(big.deme->multipleCoalescentEvents(1, 1, big.g.tree()), 199);
    EXPECT_EQ(big.deme->lineages.size(), 1u);
  }
  OneDeme small(3, 1000000);
  const std::vector<double> u = testsupport::drawsOf(-3, 3);
  std::set<int> keys;
  for (double v : u) keys.insert(static_cast<int>(v * 1000000));
  ASSERT_EQ(keys.size(), 3u);
  const std::vector<TNode*> before = small.deme->lineages;
  EXPECT_EQ(small.deme->multipleCoalescentEvents(1, 1, small.g.tree()), 0);
  EXPECT_EQ(small.deme->lineages, before);
}

// ---------------------------------------------------------------------------
// The older single step that no run calls
// ---------------------------------------------------------------------------

TEST(CoalescentOlderStep, MergesWithoutBookkeepingAndGivesTheEntryToTheNamedNode) {
  struct Case {
    int position;
    int holder;  // position of the node that receives the history entry
  };
  for (const Case c : {Case{1, 1}, Case{99, 0}, Case{-1, 0}}) {
    OneDeme f(3, 1);
    const std::vector<int> lengths = {f.g.tree().nodeAt(0)->historyLength(), f.g.tree().nodeAt(1)->historyLength()};
    const std::vector<TNode*> before = f.deme->lineages;
    const std::vector<double> u = testsupport::drawsOf(-14 - c.position, 64);
    const PairReplay expected = replayPair(u, 3, 1.0 * 0.5 * 3 * 2);
    ASSERT_EQ(f.deme->coalesce_lineages(6, 4, f.g.tree(), c.position), 1);
    EXPECT_EQ(testsupport::nextDraw(), u[static_cast<std::size_t>(expected.consumed)]);
    const TTree& tree = f.g.tree();
    const TNode* x = tree.nodes.back();
    EXPECT_EQ(x->desc1, before[static_cast<std::size_t>(expected.lower)]);
    EXPECT_EQ(x->desc2, before[static_cast<std::size_t>(expected.higher)]);
    EXPECT_EQ(f.deme->lineages[static_cast<std::size_t>(expected.lower)], x);
    EXPECT_EQ(x->kind, 1);
    EXPECT_EQ(x->time, 6);
    EXPECT_EQ(x->desc1->ancestor, x);
    EXPECT_EQ(x->desc1->recombParent1, nullptr);
    EXPECT_EQ(x->historyLength(), 0);
    EXPECT_EQ(tree.activeLineagesPerLocus[0], 3) << "no per-locus bookkeeping";
    EXPECT_EQ(f.deme->numLineages, 2);
    const TNode* holder = tree.nodeAt(c.holder);
    EXPECT_EQ(holder->historyLength(), lengths[static_cast<std::size_t>(c.holder)] + 1) << "position " << c.position;
    EXPECT_EQ(holder->timeVector->data[holder->historyLength() - 1], 4);
  }
}

// ---------------------------------------------------------------------------
// The continuous-time finish
// ---------------------------------------------------------------------------

// The finish replayed: waiting times for k = k0 .. 2, then the rank pairs.
struct FinishReplay {
  std::vector<long> unscaled;               // per merger, before the bottleneck
  std::vector<long> generations;            // per merger
  std::vector<std::pair<int, int>> ranks;   // per merger (lower, higher)
  int consumed = 0;
};

FinishReplay replayFinish(const std::vector<double>& u, int k0, double R, long D, double f) {
  FinishReplay r;
  double w = 0.0;
  for (int k = k0; k >= 2; --k) {
    w = w + (-2.0 * std::log(1.0 - u[static_cast<std::size_t>(r.consumed++)])) / (static_cast<double>(k) * (k - 1));
    long g = static_cast<long>(w * R);
    r.unscaled.push_back(g);
    if (f > 0.0 && g > D) g = static_cast<long>(static_cast<double>(g - D) * f + static_cast<double>(D));
    r.generations.push_back(g);
  }
  for (int k = k0; k >= 2; --k) {
    if (k == 2) {
      r.ranks.emplace_back(0, 1);
      continue;
    }
    const int i1 = static_cast<int>(u[static_cast<std::size_t>(r.consumed++)] * k);
    int i2 = static_cast<int>(u[static_cast<std::size_t>(r.consumed++)] * k);
    while (i2 == i1) i2 = static_cast<int>(u[static_cast<std::size_t>(r.consumed++)] * k);
    r.ranks.emplace_back(std::min(i1, i2), std::max(i1, i2));
  }
  return r;
}

TEST(CoalescentFinish, BottleneckRescalesMergersOlderThanItsDuration) {
  testsupport::LogCapture log;
  OneDeme f(5, 30, 2);
  PopulationSource& source = f.g.addSource(0, 0, 0, 30);
  source.name = "refuge";
  source.sizeBeforeExpansion = 1000;
  source.bottleneckDuration = 150;
  source.sizeBeforeBottleneck = 100;
  TDeme& d = *f.deme;
  std::vector<TNode*> chain = d.lineages;
  const int countBefore = TNode::node_count;
  const std::vector<double> u = testsupport::drawsOf(-40, 40);
  const FinishReplay expected = replayFinish(u, 5, 1000.0, 150, 100.0 / 1000.0);
  ASSERT_LE(expected.unscaled.front(), 150) << "the seed must give mergers on both sides of the bottleneck";
  ASSERT_GT(expected.unscaled.back(), 150);

  long t = 0;
  long s = 12;
  int lineages = 5;
  ASSERT_EQ(f.g.demes().buildTreeContinuousTime(t, s, lineages, 30, &d), 1);
  EXPECT_EQ(testsupport::nextDraw(), u[static_cast<std::size_t>(expected.consumed)]);
  const TTree& tree = f.g.tree();
  ASSERT_EQ(tree.nodeCount(), 9);
  EXPECT_EQ(TNode::node_count, countBefore + 4) << "the temporary nodes leave no numbers behind";
  for (std::size_t j = 0; j < 4; ++j) {
    const TNode* x = tree.nodeAt(5 + static_cast<int>(j));
    const auto [lower, higher] = expected.ranks[j];
    EXPECT_EQ(x->desc1, chain[static_cast<std::size_t>(lower)]) << "merger " << j;
    EXPECT_EQ(x->desc2, chain[static_cast<std::size_t>(higher)]) << "merger " << j;
    EXPECT_EQ(x->time, 12 + expected.generations[j]);
    EXPECT_EQ(x->timeVector->data[0], 0 - expected.generations[j]);
    EXPECT_EQ(x->layer, -1);
    EXPECT_EQ(x->carries[1], 1);
    chain[static_cast<std::size_t>(lower)] = const_cast<TNode*>(x);
    chain.erase(chain.begin() + higher);
  }
  const TNode* root = tree.nodes.back();
  EXPECT_EQ(t, -expected.generations.back());
  EXPECT_EQ(s, 12 + expected.generations.back());
  EXPECT_EQ(lineages, 1);
  EXPECT_EQ(d.numLineages, 1);
  EXPECT_EQ(d.lineages[0], root);
  EXPECT_EQ(tree.locusMRCA[0], root);
  EXPECT_EQ(tree.locusMRCA[1], root);
  EXPECT_EQ(root->demeIndex, d.demeNumber);
  EXPECT_EQ(tree.activeLineagesPerLocus[0], 5) << "left as the loop had them";
  EXPECT_NE(log.text().find("At generation 0 resizing of Source refuge to 1000\n"), std::string::npos);
  EXPECT_NE(log.text().find("At generation -150 resizing of Source refuge to 100\n"), std::string::npos);
}

TEST(CoalescentFinish, SizesBeforeTheExpansionAndTheBottleneckCountFromOne) {
  struct Case {
    int R, D, B;
    double scale;   // generations per coalescent unit
    double factor;  // 0: no bottleneck
    const char* lines;
  };
  const Case cases[] = {
      {0, 0, 0, 50.0, 0.0, ""},
      {0, 20, 5, 50.0, 0.1, "At generation -20 resizing of Source s to 5\n"},
      {200, 0, 5, 200.0, 0.0, "At generation 3 resizing of Source s to 200\n"},
      {-7, 0, 0, 50.0, 0.0, ""},   // a negative size before the expansion: the deme's own
      {200, 20, -4, 200.0, 0.0, "At generation 3 resizing of Source s to 200\n"},
      {200, 20, 0, 200.0, 0.0, "At generation 3 resizing of Source s to 200\n"},
      {200, -20, 5, 200.0, 0.0, "At generation 3 resizing of Source s to 200\n"},  // no negative duration
  };
  for (const Case& c : cases) {
    OneDeme f(2, 50);
    testsupport::LogCapture log;
    PopulationSource& source = f.g.addSource(0, 0, 0, 50);
    source.name = "s";
    source.sizeBeforeExpansion = c.R;
    source.bottleneckDuration = c.D;
    source.sizeBeforeBottleneck = c.B;
    const std::vector<double> u = testsupport::drawsOf(-77, 2);
    long g = static_cast<long>((-2.0 * std::log(1.0 - u[0])) / 2.0 * c.scale);
    if (c.factor > 0.0 && g > c.D) g = static_cast<long>(static_cast<double>(g - c.D) * c.factor + c.D);
    long t = 3;
    long s = 100;
    int lineages = 2;
    ASSERT_EQ(f.g.demes().buildTreeContinuousTime(t, s, lineages, 50, f.deme), 1);
    EXPECT_EQ(testsupport::nextDraw(), u[1]) << "two lineages: one waiting time, no ranks";
    EXPECT_EQ(s, 100 + g) << "R " << c.R << ", D " << c.D << ", B " << c.B;
    EXPECT_EQ(t, -g);
    EXPECT_EQ(f.g.tree().nodes.back()->time, 100 + g);
    EXPECT_EQ(log.text(), c.lines) << "R " << c.R << ", D " << c.D << ", B " << c.B;
  }
}

TEST(CoalescentFinish, TheLoggedNameIsThatOfTheDemeCellsSource) {
  testsupport::LogCapture log;
  GeneticFixture g(1, 3, 1, 10);
  g.holdN(0, 1, 0, 10);
  g.holdN(0, 2, 0, 10);
  PopulationSource& first = g.addSource(0, 0, 0, 10);
  first.name = "first";
  first.sizeBeforeExpansion = 40;
  g.addSource(0, 1, 0, 10).name = "second";
  TDeme* inSecond = g.addSample(0, 1, 0, 2);
  TDeme* inNone = g.addSample(0, 2, 0, 2);
  g.startPhase(1);
  g.beginTree();
  long t = 0;
  long s = 1;
  int lineages = 2;
  ASSERT_EQ(g.demes().buildTreeContinuousTime(t, s, lineages, 10, inSecond), 1);
  lineages = 2;
  ASSERT_EQ(g.demes().buildTreeContinuousTime(t, s, lineages, 10, inNone), 1);
  EXPECT_NE(log.text().find("resizing of Source second to 40\n"), std::string::npos);
  EXPECT_NE(log.text().find("resizing of Source first to 40\n"), std::string::npos)
      << "a cell without a source of its own names the first source";
}

TEST(CoalescentFinish, ADemeNotHoldingEveryLineageLeavesTheTreeUnfinished) {
  testsupport::LogCapture log;
  OneDeme f(3, 20);
  const std::vector<double> u = testsupport::drawsOf(-9, 1);
  long t = 0;
  long s = 40;
  int lineages = 5;  // two more than the deme holds (ancient copies that never entered)
  EXPECT_EQ(f.g.demes().buildTreeContinuousTime(t, s, lineages, 20, f.deme), 0);
  EXPECT_EQ(testsupport::nextDraw(), u[0]);
  EXPECT_EQ(f.g.tree().nodeCount(), 3);
  EXPECT_EQ(f.deme->numLineages, 3);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(s, 40);
  EXPECT_EQ(lineages, 5);
  EXPECT_NE(log.text().find("holds 3 lineages, not the 5 left in the tree"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Statistical checks
// ---------------------------------------------------------------------------

// Root time of one tree of the deme's lineages, one event per generation.
long generationsToLastMerger(GeneticFixture& g, TDeme& d) {
  long s = 1;
  for (long t = g.endTime(); d.numLineages > 1; --t, ++s) g.runGeneration(s, t);
  return g.tree().nodes.back()->time;
}

TEST(CoalescentStatistical, APairMergesAfterNGenerationsOnAverage) {
  // With P = 1/N per generation the merger time is geometric: mean 1/P (N),
  // variance (1 - P)/P^2 (N(N-1)). Over R trees the mean lies within 4
  // standard errors sqrt(N(N-1)/R) of N.
  constexpr int N = 100;
  constexpr int R = 4000;
  OneDeme f(2, N);
  seed_ran3(-1001);
  double sum = 0.0;
  for (int r = 0; r < R; ++r) {
    if (r > 0) newTree(f.g);
    sum += static_cast<double>(generationsToLastMerger(f.g, *f.deme));
  }
  const double p = static_cast<double>(1.0f / N);
  const double se = std::sqrt((1.0 - p) / (p * p) / R);
  EXPECT_NEAR(sum / R, 1.0 / p, 4.0 * se);
}

TEST(CoalescentStatistical, TenLineagesFindTheirLastMergerAfter2NTimesOneMinusOneOverN) {
  // With k lineages a pair merges with P_k = k(k-1)/2 x 1/N per generation
  // (the single event while P_k < 1, here for every k <= 10 with N = 100),
  // so the last merger is a sum of independent geometric stages: mean
  // sum 1/P_k = 2N(1 - 1/n) = 180, variance sum (1 - P_k)/P_k^2 (about
  // 11,400). Over R trees the mean lies within 4 standard errors of it.
  constexpr int N = 100;
  constexpr int n = 10;
  constexpr int R = 10000;
  OneDeme f(n, N);
  seed_ran3(-1002);
  double sum = 0.0;
  for (int r = 0; r < R; ++r) {
    if (r > 0) newTree(f.g);
    sum += static_cast<double>(generationsToLastMerger(f.g, *f.deme));
  }
  double mean = 0.0;
  double variance = 0.0;
  for (int k = 2; k <= n; ++k) {
    const double p = static_cast<double>(1.0f / N) * 0.5 * k * (k - 1);
    mean += 1.0 / p;
    variance += (1.0 - p) / (p * p);
  }
  EXPECT_NEAR(mean, 2.0 * N * (1.0 - 1.0 / n), 1e-3);
  EXPECT_NEAR(sum / R, mean, 4.0 * std::sqrt(variance / R));
}

// P(k lineages drawing parents uniformly among N make m mergers), by
// enumerating the N^k parent choices: m = k - the number of distinct parents.
std::vector<double> exactMergerLaw(int N, int k) {
  std::vector<double> law(static_cast<std::size_t>(k), 0.0);
  int choices = 1;
  for (int j = 0; j < k; ++j) choices *= N;
  for (int code = 0; code < choices; ++code) {
    std::set<int> parents;
    for (int j = 0, c = code; j < k; ++j, c /= N) parents.insert(c % N);
    law[static_cast<std::size_t>(k - static_cast<int>(parents.size()))] += 1.0 / choices;
  }
  return law;
}

TEST(CoalescentStatistical, TheMultipleMergerStepFollowsTheParentDrawLaw) {
  // Each count of mergers m is binomial over R steps: within 4 standard
  // errors sqrt(R p (1 - p)) of R p.
  struct Case {
    int N;
    int k;
  };
  constexpr int R = 20000;
  seed_ran3(-1003);
  for (const Case c : {Case{2, 4}, Case{3, 5}, Case{3, 3}}) {
    OneDeme f(c.k, c.N);
    std::vector<int> counts(static_cast<std::size_t>(c.k), 0);
    for (int r = 0; r < R; ++r) {
      if (r > 0) {
        newTree(f.g);
        f.deme->setSize(c.N);
      }
      const int mergers = f.deme->multipleCoalescentEvents(1, 1, f.g.tree());
      ASSERT_EQ(f.deme->numLineages, c.k - mergers);
      ++counts[static_cast<std::size_t>(mergers)];
    }
    const std::vector<double> law = exactMergerLaw(c.N, c.k);
    for (int m = 0; m < c.k; ++m) {
      const double p = law[static_cast<std::size_t>(m)];
      EXPECT_NEAR(counts[static_cast<std::size_t>(m)], R * p, 4.0 * std::sqrt(R * p * (1.0 - p)) + 1e-9)
          << "N " << c.N << ", k " << c.k << ", mergers " << m;
    }
  }
}

TEST(CoalescentStatistical, TheFinishPutsTheRootAt2RTimesOneMinusOneOverK0) {
  // The root's waiting time W is a sum of exponentials of rates k(k-1)/2:
  // E[W R] = 2R(1 - 1/k0), Var[W R] = R^2 sum (2/(k(k-1)))^2. The root
  // generation is W R truncated: E[g] lies in (E[W R] - 1, E[W R]], so
  // the mean of g is compared with E[W R] - 0.5 with a margin of 0.5 on top
  // of 4 standard errors; sd(g) <= sd(W R) + 0.5.
  constexpr int size = 1000;
  constexpr int R = 20000;
  seed_ran3(-1004);
  for (const int k0 : {3, 10}) {
    OneDeme f(k0, size);
    double sum = 0.0;
    for (int r = 0; r < R; ++r) {
      if (r > 0) newTree(f.g);
      long t = 0;
      long s = 0;
      int lineages = k0;
      ASSERT_EQ(f.g.demes().buildTreeContinuousTime(t, s, lineages, size, f.deme), 1);
      sum += static_cast<double>(s);
    }
    double variance = 0.0;
    for (int k = 2; k <= k0; ++k) variance += std::pow(2.0 / (k * (k - 1)), 2);
    const double sd = size * std::sqrt(variance) + 0.5;
    const double expected = 2.0 * size * (1.0 - 1.0 / k0);
    EXPECT_NEAR(sum / R, expected - 0.5, 4.0 * sd / std::sqrt(R) + 0.5) << "k0 " << k0;
  }
}

}  // namespace
