// The generation loops: the start and end of a tree, their stop rules and
// messages, ancient samples, sources before the expansion, and the laws of
// the trees they build on histories whose answers are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "deme.h"
#include "support/draws.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::GeneticFixture;

// Builds one tree with the loop the driver would choose for the fixture:
// the single-origin loop for one layer and at most one source.
int buildOne(TDemeCollection& d, bool general) {
  return general ? d.buildTree(1) : d.buildTreeOneOriginOneLayerRecombination(1);
}

long rootTime(const TDemeCollection& d, int locus = 0) { return d.tree.locusMRCA[locus]->time; }

// ---------------------------------------------------------------------------
// Stop rules and edge cases
// ---------------------------------------------------------------------------

TEST(TreeLoops, OneGeneCopyIsItsOwnAncestorInBothLoops) {
  for (bool general : {false, true}) {
    GeneticFixture g(1, 1, 1, 20);
    g.holdN(0, 0, 0, 50);
    g.addSample(0, 0, 0, 1);
    g.startPhase(3);
    TDemeCollection& d = g.demes();
    ASSERT_EQ(buildOne(d, general), 1) << general;
    EXPECT_EQ(g.tree().nodeCount(), 1) << "no generation stepped";
    for (int l = 0; l < 3; ++l) EXPECT_EQ(d.tree.locusMRCA[l], g.tree().nodeAt(0));
  }
}

TEST(TreeLoops, NoLineageIsAnError) {
  testsupport::LogCapture log;
  GeneticFixture g(1, 1, 1, 20);
  g.startPhase(1);
  EXPECT_EQ(g.demes().buildTree(1), 0);
  EXPECT_NE(log.text().find("ERROR:{TDemeCollection::buildTree}:[Not enough lineages to perform coalescence!]"),
            std::string::npos);
}

TEST(TreeLoops, OneGenerationAllowedFinishesInContinuousTimeOrFails) {
  testsupport::LogCapture log;
  GeneticFixture g(1, 1, 1, 20);
  g.holdN(0, 0, 0, 30);
  g.settings().setIntParameterFast(INT_MaxNumGenerations, 1);
  g.addSample(0, 0, 0, 4);
  g.startPhase(1);
  TDemeCollection& d = g.demes();
  // Single origin: no generation stepped, the whole tree in continuous time
  // in the sampled deme, with its size at EndTime.
  ASSERT_EQ(d.buildTreeOneOriginOneLayerRecombination(1), 1);
  EXPECT_NE(log.text().find("Entering continuous time function (saving time)!"), std::string::npos);
  EXPECT_EQ(d.tree.nodeCount(), 7);
  EXPECT_GE(rootTime(d), 1);
  // General loop: nothing stepped and a tree without recombination fails.
  d.reset();
  log.clear();
  EXPECT_EQ(d.buildTree(1), 0);
  EXPECT_NE(log.text().find("num_lineages = 4"), std::string::npos);
  d.reset();
}

TEST(TreeLoops, AtMostMaxMinusOneGenerationsAreStepped) {
  GeneticFixture g(1, 1, 1, 1000);
  g.holdN(0, 0, 0, 100000);  // coalescence almost never happens
  g.settings().setIntParameterFast(INT_MaxNumGenerations, 5);
  g.addSample(0, 0, 0, 3);
  g.startPhase(2);
  g.setLoci(2, 0.5);
  TDemeCollection& d = g.demes();
  testsupport::LogCapture log;
  // A recombining tree stopped with loci left fails and names them.
  EXPECT_EQ(d.buildTree(1), 0);
  EXPECT_NE(log.text().find("before these loci found their common ancestor: 0 1"), std::string::npos);
  long oldest = 0;
  for (int k = 0; k < d.tree.nodeCount(); ++k) oldest = std::max(oldest, d.tree.nodeAt(k)->time);
  EXPECT_LE(oldest, 4) << "the last generation stepped has step index M - 1";
  EXPECT_EQ(d.newDemeCount, 0);
  d.reset();
}

TEST(TreeLoops, TreeCompleteBeforeGenerationOneStopsAtOnce) {
  // Two copies in a deme of 1 merge in the first generation: nothing else
  // happens, in either loop.
  for (bool general : {false, true}) {
    testsupport::LogCapture log;
    GeneticFixture g(1, 1, 1, 30);
    g.holdN(0, 0, 0, 1);
    PopulationSource& s = g.addSource(0, 0, 0, 1);
    s.sizeBeforeExpansion = 50;
    g.settings().setParameter("AllowSourcePopulationOverflow", "0");
    g.settings().setdoubleParameterFast(DBL_AllowSourcePopulationOverflow, 0.0);
    g.addSample(0, 0, 0, 2);
    g.startPhase(1);
    TDemeCollection& d = g.demes();
    ASSERT_EQ(buildOne(d, general), 1) << general;
    EXPECT_EQ(rootTime(d), 1);
    EXPECT_EQ(cell::_Current_time, 30);
    const std::string text = log.text();
    EXPECT_EQ(text.find("Entering continuous time"), std::string::npos);
    EXPECT_EQ(text.find("resizing"), std::string::npos);
    d.reset();
  }
}

// A merger that leaves one lineage ends the deme's events for the
// generation: without recombination rates no draw is taken for the lineage
// left (the draws of every later deme and generation follow from this).
TEST(TreeLoops, AMergerLeavingOneLineageTakesNoFurtherDraw) {
  for (bool general : {false, true}) {
    GeneticFixture g(1, 1, 1, 30);
    g.holdN(0, 0, 0, 1);
    g.addSample(0, 0, 0, 2);
    g.startPhase(1);
    TDemeCollection& d = g.demes();
    // Two lineages in a deme of one: each draws its parent (two draws), both
    // merge, and no arrival is recorded, so nothing else is drawn.
    const std::vector<double> u = testsupport::drawsOf(-29, 3);
    ASSERT_EQ(buildOne(d, general), 1) << general;
    EXPECT_EQ(rootTime(d), 1);
    EXPECT_EQ(testsupport::nextDraw(), u[2]) << general;
    d.reset();
  }
}

// Two copies in a deme of a million individuals at every generation but
// one, where it holds a single individual: they merge in that generation,
// as both loops step it. A generation that took the size of the one after
// it (the size the migration step read a generation earlier, say) would
// miss it.
TEST(TreeLoops, EachGenerationTakesTheSizeRecordedForIt) {
  constexpr int kEndTime = 30;
  for (bool general : {false, true}) {
    for (int single : {29, 17, 1}) {
      GeneticFixture g(1, 1, 1, kEndTime);
      g.holdN(0, 0, 0, 1000000);
      g.setN(0, 0, 0, single, 1);
      g.addSample(0, 0, 0, 2);
      g.startPhase(1);
      TDemeCollection& d = g.demes();
      ASSERT_EQ(buildOne(d, general), 1) << general;
      EXPECT_EQ(rootTime(d), kEndTime - single + 1) << "general loop " << general << ", size 1 at " << single;
      d.reset();
    }
  }
}

// A generation of the general loop for a chromosome whose rates are all 0
// takes a draw per lineage, as the recombination step takes for rates that
// never break a lineage: three lineages in a deme of a million take the
// draw of the merger chance and three more (one generation is stepped).
TEST(TreeLoops, WithoutRecombinationRatesTheGeneralLoopStillDrawsOncePerLineage) {
  for (double rate : {0.0, 1e-30}) {
    testsupport::LogCapture log;
    GeneticFixture g(1, 1, 1, 30);
    g.holdN(0, 0, 0, 1000000);
    g.settings().setIntParameterFast(INT_MaxNumGenerations, 2);
    g.addSample(0, 0, 0, 3);
    g.startPhase(2);
    g.setLoci(2, rate);
    TDemeCollection& d = g.demes();
    const std::vector<double> u = testsupport::drawsOf(-31, 5);
    EXPECT_EQ(d.buildTree(1), 0) << "three lineages left after one generation";
    EXPECT_EQ(testsupport::nextDraw(), u[4]) << "rate " << rate;
    d.reset();
  }
}

// Recombination leaves lineages that carry no locus still looking for its
// ancestor: a tree ends in the generation in which the last locus finds
// its own, whatever lineages are left, so that no node is older than the
// oldest of the loci's ancestors. Some of these trees end with lineages
// left (they would go on merging them).
TEST(TreeLoops, ARecombiningTreeEndsOnceEveryLocusHasItsAncestor) {
  constexpr int kLoci = 5;
  for (bool general : {false, true}) {
    GeneticFixture g(1, 1, 1, 5000);
    g.holdN(0, 0, 0, 20);
    g.addSample(0, 0, 0, 6);
    g.startPhase(kLoci);
    g.setLoci(kLoci, 0.05);
    TDemeCollection& d = g.demes();
    int endedWithLineagesLeft = 0;
    for (int r = 0; r < 100; ++r) {
      ASSERT_EQ(buildOne(d, general), 1) << general;
      long oldestAncestor = 0;
      for (int l = 0; l < kLoci; ++l) oldestAncestor = std::max(oldestAncestor, rootTime(d, l));
      long oldestNode = 0;
      for (int k = 0; k < d.tree.nodeCount(); ++k) oldestNode = std::max(oldestNode, d.tree.nodeAt(k)->time);
      EXPECT_EQ(oldestNode, oldestAncestor) << "general loop " << general << ", tree " << r;
      if (TDeme::totNumActiveLineages >= 2) ++endedWithLineagesLeft;
      d.reset();
    }
    EXPECT_GT(endedWithLineagesLeft, 10) << general;
  }
}

TEST(TreeLoops, OverflowGatheringBringsTheLineagesBackToTheSourceCell) {
  // The founders of the source in cell (0,0) spilled into (0,1); copies
  // sampled there are gathered into the source's deme at the end of
  // generation 1, in every tree, and finish their tree there.
  for (bool gathering : {false, true}) {
    GeneticFixture g(1, 3, 1, 2);
    for (int col = 0; col < 3; ++col) g.holdN(0, col, 0, 1000000);
    g.addSource(0, 0, 0, 1000000);
    g.at(0, 1)->overflowSourceId = 1;
    if (gathering) {
      g.settings().setParameter("AllowSourcePopulationOverflow", "0");
      g.settings().setdoubleParameterFast(DBL_AllowSourcePopulationOverflow, 0.0);
    }
    g.addSample(0, 1, 0, 3);
    g.startPhase(1);
    TDemeCollection& d = g.demes();
    for (int r = 0; r < 3; ++r) {
      ASSERT_EQ(d.buildTreeOneOriginOneLayerRecombination(1), 1);
      const TNode* root = d.tree.locusMRCA[0];
      EXPECT_EQ(root->locationVector->data[0], gathering ? g.index(0, 0) : g.index(0, 1)) << gathering;
      d.reset();
    }
  }
}

TEST(TreeLoops, ASourceWhoseCellWasGatheredIntoAnotherIsListedOnce) {
  // The first source's founders spilled into the cell of the second, whose
  // deme gives its lineages to the first at the gathering but stays listed
  // as a source deme; it was appended a second time and then stepped twice
  // in every generation before the expansion.
  testsupport::LogCapture log;
  GeneticFixture g(1, 2, 1, 2);
  for (int col = 0; col < 2; ++col) g.holdN(0, col, 0, 1000000);
  const char* names[] = {"S0", "S1"};
  for (int col = 0; col < 2; ++col) {
    PopulationSource& s = g.addSource(0, col, 0, 1000000);
    s.name = names[col];
    s.sizeBeforeExpansion = 20;
    s.migrationBeforeExpansion = 0.5f;
  }
  g.at(0, 1)->overflowSourceId = 1;
  g.settings().setParameter("AllowSourcePopulationOverflow", "0");
  g.settings().setdoubleParameterFast(DBL_AllowSourcePopulationOverflow, 0.0);
  g.settings().setIntParameterFast(INT_TauValue, 3);
  g.settings().setIntParameterFast(INT_AncestralSize, 5);
  g.addSample(0, 1, 0, 4);
  g.startPhase(1);
  g.readRunValues(true, true);
  TDemeCollection& d = g.demes();
  const int trees = 20;
  for (int r = 0; r < trees; ++r) {
    ASSERT_EQ(d.buildTree(1), 1);
    d.reset();
  }
  const std::string text = log.text();
  for (const char* name : names) {
    const std::string line = std::string("At generation 0 resizing of Source ") + name + " to 20\n";
    int count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    EXPECT_EQ(count, trees) << "one resize per tree of the deme of " << name;
  }
}

// The entry of an ancient sample of layer 0 in cell (0,0) in the tables the
// sample reader fills: its date, size and first tip among the deme's
// ancient tips.
void listAncientSample(GeneticFixture& g, const char* name, int date, int size, int firstTip) {
  TDemeCollection& d = g.demes();
  d.ancientNames->Add(name);
  d.ancientDates->Add(date);
  d.ancientSizes->Add(size);
  d.ancientFirstTips->Add(firstTip);
  d.ancientLayers->Add(0);
  d.ancientY->Add(g.yOf(0));
  d.ancientX->Add(g.xOf(0));
  ++d.numAncientSamples;
}

TEST(TreeLoops, AncientSampleEntersAtTheEndOfItsGeneration) {
  GeneticFixture g(1, 1, 1, 50);
  g.holdN(0, 0, 0, 1000000);  // no coalescence: only the entry is seen
  TDemeCollection& d = g.demes();
  int firstAncient = 0;
  g.addSample(0, 0, 0, 2);
  d.addDeme(g.at(0, 0), "old", 2, 0, 1, true, firstAncient);
  listAncientSample(g, "old", 40, 2, firstAncient);
  g.settings().setIntParameterFast(INT_MaxNumGenerations, 13);
  g.startPhase(1);
  // The limit stops the generations at step 12, the continuous finish then
  // merges the four lineages of the deme.
  EXPECT_EQ(d.buildTreeOneOriginOneLayerRecombination(1), 1);
  // Generation 40 is step 11: the ancient tips take that step as their age.
  EXPECT_EQ(g.tree().nodeAt(2)->time, 11);
  EXPECT_EQ(g.tree().nodeAt(3)->timeVector->data[0], 40);
  EXPECT_EQ(d.numAncientLeft, 0);
  for (int k = 4; k < g.tree().nodeCount(); ++k) EXPECT_GE(g.tree().nodeAt(k)->time, 13) << "no merger before the finish";
  d.reset();
}

// A sampled deme whose copies are all ancient leaves the active list at the
// end of the first generation, although no lineage moved then, and joins
// it again when its copies enter: the list order, which is the order of the
// demes' draws, shows it.
TEST(TreeLoops, ADemeOfAncientCopiesOnlyLeavesTheListInTheFirstGeneration) {
  GeneticFixture g(1, 3, 1, 10);
  for (int col = 0; col < 3; ++col) g.holdN(0, col, 0, 1000000);  // no arrivals: nothing moves
  TDemeCollection& d = g.demes();
  g.addSample(0, 0, 0, 2, true, "old");
  g.addSample(0, 1, 0, 2);
  g.addSample(0, 2, 0, 2);
  listAncientSample(g, "old", 8, 2, 0);
  // Generations 10 to 7 (steps 1 to 4), the copies entering at the end of
  // generation 8.
  g.settings().setIntParameterFast(INT_MaxNumGenerations, 5);
  g.startPhase(1);
  EXPECT_EQ(d.buildTree(1), 0);
  ASSERT_EQ(d.activeDemeCount, 3);
  // (0,0) left the list at once, (0,2) took its place, (0,0) came back last.
  EXPECT_EQ(d.activeDemeList[0].cellIndex, g.index(0, 2));
  EXPECT_EQ(d.activeDemeList[1].cellIndex, g.index(0, 1));
  EXPECT_EQ(d.activeDemeList[2].cellIndex, g.index(0, 0));
  EXPECT_EQ(d.numAncientLeft, 0);
  d.reset();
}

TEST(TreeLoops, AncientSampleAsLargeAsItsDemeIsRefusedOnEntry) {
  testsupport::LogCapture log;
  GeneticFixture g(1, 1, 1, 10);
  g.holdN(0, 0, 0, 5);
  g.setN(0, 0, 0, 6, 2);
  TDemeCollection& d = g.demes();
  int firstAncient = 0;
  g.addSample(0, 0, 0, 2);
  d.addDeme(g.at(0, 0), "old", 2, 0, 1, true, firstAncient);
  listAncientSample(g, "old", 6, 2, 0);
  g.settings().setIntParameterFast(INT_MaxNumGenerations, 200);
  g.startPhase(1);
  // Its tips stay in the lineage count: the tree runs to the limit and fails.
  EXPECT_EQ(d.buildTree(1), 0);
  EXPECT_NE(log.text().find("ERROR: Ancient sample old not added because not enough people in this deme! (sample "
                            "size = 2) (deme size = 2)"),
            std::string::npos);
  d.reset();
}

// ---------------------------------------------------------------------------
// Before the expansion
// ---------------------------------------------------------------------------

TEST(TreeLoops, TwoSourcesMergeAtMinusTau) {
  testsupport::LogCapture log;
  GeneticFixture g(1, 2, 1, 5);
  g.holdN(0, 0, 0, 1000000);
  g.holdN(0, 1, 0, 1000000);
  g.addSource(0, 0, 0, 1000000);
  g.addSource(0, 1, 0, 1000000);
  g.settings().setIntParameterFast(INT_TauValue, 7);
  g.settings().setIntParameterFast(INT_AncestralSize, 3);
  g.addSample(0, 0, 0, 2);
  g.addSample(0, 1, 0, 2);
  g.startPhase(1);
  g.readRunValues(true, true);
  TDemeCollection& d = g.demes();
  ASSERT_EQ(d.buildTree(1), 1);
  const std::string text = log.text();
  const std::string merger = "At generation -7 (tau) all remaining demes are merged in one single deme of size 3";
  ASSERT_NE(text.find(merger), std::string::npos);
  EXPECT_EQ(text.find(merger), text.rfind(merger)) << "the merger happens once";
  // Every merger older than the merger lies in the ancestral deme of size 3.
  EXPECT_GE(rootTime(d), 5 + 1 + 7);
  d.reset();
}

// Sources side by side in one row, each in its own cell held at a size so
// large that nothing merges during the recorded generations (EndTime 1);
// before the expansion source i has size N[i] and rate m[i], and the
// sources merge at -tau into a deme of size A.
struct SourcesBeforeExpansion {
  std::vector<int> N;
  std::vector<float> m;
  int tau;
  int A;
};

std::unique_ptr<GeneticFixture> sourcesFixture(const SourcesBeforeExpansion& p, const std::vector<int>& copies) {
  const int k = static_cast<int>(p.N.size());
  auto g = std::make_unique<GeneticFixture>(1, k, 1, 1);
  for (int i = 0; i < k; ++i) {
    g->holdN(0, i, 0, 1 << 30);
    PopulationSource& s = g->addSource(0, i, 0, 1 << 30);
    const char* names[] = {"S0", "S1", "S2"};
    s.name = names[i];
    s.sizeBeforeExpansion = p.N[static_cast<std::size_t>(i)];
    s.migrationBeforeExpansion = p.m[static_cast<std::size_t>(i)];
  }
  g->settings().setIntParameterFast(INT_TauValue, p.tau);
  g->settings().setIntParameterFast(INT_AncestralSize, p.A);
  for (int i = 0; i < k; ++i) {
    if (copies[static_cast<std::size_t>(i)] > 0) g->addSample(0, i, 0, copies[static_cast<std::size_t>(i)]);
  }
  g->startPhase(1);
  g->readRunValues(true, true);
  return g;
}

// First and second moments of the generations G (from generation 0 on, 1
// for a merger in generation 0) to the merger of two lineages that stand
// in source demes a and b when the expansion ends. Each generation a pair
// in deme i merges with chance 1/N[i]; then every lineage of deme i leaves
// with chance m[i] for one of the other demes, drawn uniformly. In
// generation -tau only the first deme's pair may merge, then every lineage
// joins it and it takes size A: a geometric wait of chance 1/A follows.
void pairMomentsBeforeExpansion(const SourcesBeforeExpansion& p, int a, int b, double& mean, double& second) {
  const int k = static_cast<int>(p.N.size());
  auto move = [&](int from, int to) {
    const double m = p.m[static_cast<std::size_t>(from)];
    return from == to ? 1.0 - m : m / (k - 1);
  };
  std::vector<double> at(static_cast<std::size_t>(k * k), 0.0);
  at[static_cast<std::size_t>(a * k + b)] = 1.0;
  mean = 0.0;
  second = 0.0;
  auto mergeHere = [&](int i, double g, double& w) {
    const double c = 1.0 / p.N[static_cast<std::size_t>(i)];
    mean += g * w * c;
    second += g * g * w * c;
    w *= 1.0 - c;
  };
  for (int g = 1; g <= p.tau; ++g) {
    std::vector<double> next(at.size(), 0.0);
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        double w = at[static_cast<std::size_t>(i * k + j)];
        if (i == j) mergeHere(i, g, w);
        for (int i2 = 0; i2 < k; ++i2) {
          for (int j2 = 0; j2 < k; ++j2) next[static_cast<std::size_t>(i2 * k + j2)] += w * move(i, i2) * move(j, j2);
        }
      }
    }
    at = next;
  }
  const double g = p.tau + 1.0;
  double left = 0.0;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      double w = at[static_cast<std::size_t>(i * k + j)];
      if (i == 0 && j == 0) mergeHere(0, g, w);
      left += w;
    }
  }
  const double q = 1.0 / p.A;
  mean += left * (g + 1.0 / q);
  second += left * (g * g + 2.0 * g / q + (2.0 - q) / (q * q));
}

TEST(TreeLoopsStatistical, PairTimesOfSourcesExchangingMigrantsBeforeTheExpansion) {
  // Migrants once joined their deme only at its own next step, and not at
  // all in a deme whose rate is 0; the merger left waiting lineages behind,
  // so that trees stopped with two lineages, or ran long.
  const std::vector<SourcesBeforeExpansion> cases = {
      {{64, 64}, {0.0f, 0.5f}, 40, 32},
      {{64, 64}, {0.5f, 0.0f}, 40, 32},
      {{32, 128}, {0.25f, 0.5f}, 60, 16},
  };
  // One copy in each source: a source deme takes part only while it is
  // listed, and it is listed from the expansion on only when it holds a
  // lineage then (it stays listed when it loses them).
  for (const SourcesBeforeExpansion& p : cases) {
    auto g = sourcesFixture(p, {1, 1});
    TDemeCollection& d = g->demes();
    const int R = 20000;
    double sum = 0.0;
    for (int r = 0; r < R; ++r) {
      ASSERT_EQ(d.buildTree(1), 1);
      sum += static_cast<double>(rootTime(d)) - 1.0;  // generation 1 is the recorded one
      d.reset();
    }
    double mean = 0.0;
    double second = 0.0;
    pairMomentsBeforeExpansion(p, 0, 1, mean, second);
    EXPECT_NEAR(sum / R, mean, 4.0 * std::sqrt((second - mean * mean) / R))
        << "N " << p.N[0] << "," << p.N[1] << " m " << p.m[0] << "," << p.m[1];
  }
}

TEST(TreeLoops, ThreeSourcesExchangingMigrantsEndInOneDeme) {
  testsupport::LogCapture log;
  const SourcesBeforeExpansion p{{50, 50, 50}, {0.5f, 0.5f, 0.5f}, 5, 20};
  auto g = sourcesFixture(p, {2, 2, 2});
  TDemeCollection& d = g->demes();
  for (int r = 0; r < 300; ++r) {
    ASSERT_EQ(d.buildTree(1), 1) << "tree " << r;
    d.reset();
  }
  EXPECT_EQ(log.text().find("num_lineages"), std::string::npos);
}

TEST(TreeLoops, SingleOriginRecombiningTreeResizesAtZeroAndAtTheBottleneck) {
  testsupport::LogCapture log;
  GeneticFixture g(1, 1, 1, 3);
  g.holdN(0, 0, 0, 1000000);
  PopulationSource& s = g.addSource(0, 0, 0, 1000000);
  s.name = "origin";
  s.sizeBeforeExpansion = 500000;
  s.bottleneckDuration = 4;
  s.sizeBeforeBottleneck = 2;
  g.addSample(0, 0, 0, 3);
  g.startPhase(2);
  g.setLoci(2, 1e-9);  // recombines, but rarely
  TDemeCollection& d = g.demes();
  ASSERT_TRUE(TDemeCollection::isRecombination);
  ASSERT_EQ(d.buildTreeOneOriginOneLayerRecombination(1), 1);
  EXPECT_NE(log.text().find("At generation 0 resizing of Source origin to 500000"), std::string::npos);
  EXPECT_NE(log.text().find("At generation -4 resizing of Source origin to 2"), std::string::npos);
  // From generation -4 on, three lineages in a deme of 2 merge within a few generations.
  EXPECT_GE(rootTime(d), 3 + 1 + 4);
  d.reset();
}

// ---------------------------------------------------------------------------
// Laws of the trees
// ---------------------------------------------------------------------------

// Mean and variance of the time to the last merger of n lineages in a deme
// held at N, when every generation merges one pair with chance
// p_k = k(k - 1) / (2N): a sum of geometric waits, mean sum 1/p_k =
// 2N(1 - 1/n), variance sum (1 - p_k)/p_k^2.
void geometricStages(int n, double N, double& mean, double& variance) {
  mean = 0.0;
  variance = 0.0;
  for (int k = 2; k <= n; ++k) {
    const double p = k * (k - 1) / (2.0 * N);
    mean += 1.0 / p;
    variance += (1.0 - p) / (p * p);
  }
}

TEST(TreeLoopsStatistical, TimeToTheLastMergerInTheGenerationLoop) {
  GeneticFixture g(1, 1, 1, 4000);
  g.holdN(0, 0, 0, 100);
  g.addSample(0, 0, 0, 10);
  g.startPhase(1);
  TDemeCollection& d = g.demes();
  const int R = 3000;
  double sum = 0.0;
  for (int r = 0; r < R; ++r) {
    ASSERT_EQ(d.buildTreeOneOriginOneLayerRecombination(1), 1);
    sum += static_cast<double>(rootTime(d));
    d.reset();
  }
  double mean = 0.0;
  double variance = 0.0;
  geometricStages(10, 100.0, mean, variance);
  EXPECT_DOUBLE_EQ(mean, 180.0);
  // 4 standard errors of the mean of R trees. The chance that a tree is
  // still unfinished after 4000 generations is below e^-40.
  EXPECT_NEAR(sum / R, mean, 4.0 * std::sqrt(variance / R));
}

TEST(TreeLoopsStatistical, TimeToTheLastMergerInContinuousTime) {
  // MaxNumGenerations 1: the whole tree is drawn by the continuous finish,
  // whose ages are s (1) plus trunc(N x W), W the coalescent time: the
  // truncation takes off 1/2 on average, so the mean age is
  // 1 + 2N(1 - 1/n) - 1/2. Var(N W) = N^2 sum_k (2/(k(k-1)))^2.
  GeneticFixture g(1, 1, 1, 50);
  g.holdN(0, 0, 0, 100);
  g.settings().setIntParameterFast(INT_MaxNumGenerations, 1);
  g.addSample(0, 0, 0, 10);
  g.startPhase(1);
  TDemeCollection& d = g.demes();
  const int R = 4000;
  double sum = 0.0;
  for (int r = 0; r < R; ++r) {
    ASSERT_EQ(d.buildTreeOneOriginOneLayerRecombination(1), 1);
    sum += static_cast<double>(rootTime(d));
    d.reset();
  }
  double variance = 0.0;
  for (int k = 2; k <= 10; ++k) variance += std::pow(100.0 * 2.0 / (k * (k - 1.0)), 2);
  EXPECT_NEAR(sum / R, 1.0 + 180.0 - 0.5, 4.0 * std::sqrt((variance + 1.0 / 12.0) / R));
}

// Two demes of N held constant, each receiving M individuals of the other
// every generation. A pair of lineages is in the same deme (S) or not (D):
// from S it merges with chance 1/N, then the two lineages draw their
// parents without replacement (each leaves with the chance of the arrivals
// left among the individuals left); from D each leaves with chance M/N. First and second moments of the generations to the merger.
struct PairChain {
  double meanS, meanD, secondS, secondD;
};

PairChain pairChain(double N, double M) {
  const double c = 1.0 / N;
  const double m = M / N;
  // The second lineage draws its parent among the N - 1 others.
  const double stay = m * (M - 1.0) / (N - 1.0) + (1.0 - m) * (1.0 - M / (N - 1.0));  // S stays S
  const double meet = 2.0 * m * (1.0 - m);                                  // D becomes S
  // T_D = T_S + 1/meet;  T_S = 1 + (1 - c)(T_S + (1 - stay)/meet).
  PairChain p{};
  p.meanS = (1.0 + (1.0 - c) * (1.0 - stay) / meet) / c;
  p.meanD = p.meanS + 1.0 / meet;
  // Second moments: V = 1 + 2(T - 1) + E[V'] for the next state.
  // V_S = 2T_S - 1 + (1 - c)(stay V_S + (1 - stay) V_D)
  // V_D = 2T_D - 1 + meet V_S + (1 - meet) V_D  =>  V_D = V_S + (2T_D - 1)/meet
  const double a = 2.0 * p.meanS - 1.0;
  const double b = (2.0 * p.meanD - 1.0) / meet;
  p.secondS = (a + (1.0 - c) * (1.0 - stay) * b) / c;
  p.secondD = p.secondS + b;
  return p;
}

TEST(TreeLoopsStatistical, PairTimesWithinAndBetweenTwoDemes) {
  // With parents drawn without replacement the mean time of two copies of
  // one deme is 2N exactly, as in the symmetric island model; a second
  // lineage that kept the chance M/N after a stay would give 19.5 here,
  // 3.5 standard errors away.
  const int N = 10;
  const int M = 3;
  const PairChain chain = pairChain(N, M);
  EXPECT_NEAR(chain.meanS, 2.0 * N, 1e-9);
  for (bool apart : {false, true}) {
    GeneticFixture g(1, 2, 1, 3000);
    for (int col = 0; col < 2; ++col) g.holdN(0, col, 0, N);
    g.holdArrivals(0, 0, 0, FROM_EAST, M);
    g.holdArrivals(0, 1, 0, FROM_WEST, M);
    if (apart) {
      g.addSample(0, 0, 0, 1);
      g.addSample(0, 1, 0, 1);
    } else {
      g.addSample(0, 0, 0, 2);
    }
    g.startPhase(1);
    TDemeCollection& d = g.demes();
    const int R = 80000;
    double sum = 0.0;
    for (int r = 0; r < R; ++r) {
      ASSERT_EQ(d.buildTree(1), 1);
      sum += static_cast<double>(rootTime(d));
      d.reset();
    }
    const double mean = apart ? chain.meanD : chain.meanS;
    const double second = apart ? chain.secondD : chain.secondS;
    const double sd = std::sqrt(second - mean * mean);
    EXPECT_NEAR(sum / R, mean, 4.0 * sd / std::sqrt(R)) << (apart ? "different demes" : "same deme");
  }
}

TEST(TreeLoopsStatistical, RecombiningLociKeepTheLawOfOneLocusTree) {
  const int L = 10;
  GeneticFixture g(1, 1, 1, 6000);
  g.holdN(0, 0, 0, 100);
  g.addSample(0, 0, 0, 10);
  g.startPhase(L);
  g.setLoci(L, 1e-3);
  TDemeCollection& d = g.demes();
  const int R = 1500;
  std::vector<double> sums(L, 0.0);
  int sameAdjacent = 0;
  int sameDistant = 0;
  for (int r = 0; r < R; ++r) {
    ASSERT_EQ(d.buildTreeOneOriginOneLayerRecombination(1), 1);
    for (int l = 0; l < L; ++l) sums[l] += static_cast<double>(rootTime(d, l));
    if (d.tree.locusMRCA[0] == d.tree.locusMRCA[1]) ++sameAdjacent;
    if (d.tree.locusMRCA[0] == d.tree.locusMRCA[L - 1]) ++sameDistant;
    d.reset();
  }
  double mean = 0.0;
  double variance = 0.0;
  geometricStages(10, 100.0, mean, variance);
  // Each locus' tree is a one-locus tree; 5 standard errors since ten
  // loci are tested at once.
  for (int l = 0; l < L; ++l) EXPECT_NEAR(sums[l] / R, mean, 5.0 * std::sqrt(variance / R)) << "locus " << l;
  EXPECT_GT(sameAdjacent, sameDistant + 4 * std::sqrt(static_cast<double>(R)));
}

TEST(TreeLoops, WithoutRecombinationEveryLocusSharesOneTree) {
  GeneticFixture g(1, 1, 1, 3000);
  g.holdN(0, 0, 0, 50);
  g.addSample(0, 0, 0, 6);
  g.startPhase(5);
  TDemeCollection& d = g.demes();
  for (int r = 0; r < 50; ++r) {
    ASSERT_EQ(d.buildTree(1), 1);
    for (int l = 1; l < 5; ++l) EXPECT_EQ(d.tree.locusMRCA[l], d.tree.locusMRCA[0]);
    EXPECT_EQ(d.tree.nodeCount(), 11) << "no recombination parent";
    d.reset();
  }
}

}  // namespace
