// Statistics of the gene tree against trees worked out by hand: coalescence
// times and pairwise differences within and between demes, pairwise
// divergence moments, tree lengths, allele frequencies per sample, and the
// listings of nodes and demes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "deme.h"
#include "migrmat.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::GeneticFixture;

TNode* join(TTree& tree, TNode* a, TNode* b, long age) {
  TNode* n = tree.newInternalNode(b != nullptr ? 1 : 2);
  n->desc1 = a;
  n->desc2 = b;
  a->ancestor = n;
  if (b != nullptr) b->ancestor = n;
  n->time = age;
  return n;
}

// Four tips in two demes of a 1 x 2 grid, one layer:
//
//   deme 0: tips t0 (#1), t1 (#2); deme 1: tips t2 (#3), t3 (#4)
//   a = (t0, t2) at 3,  b = (t1, t3) at 5,  root = (a, b) at 10
//   mutations on the branches above: t0 1, t1 0, t2 2, t3 1, a 3, b 0
//
// Coalescence times of the six pairs: t0-t1 10, t2-t3 10 (within demes);
// t0-t2 3, t0-t3 10, t1-t2 10, t1-t3 5 (between: sum 28, mean 7, least 3).
// Mutations on the paths: t0-t1 4, t2-t3 6; t0-t2 3, t0-t3 5, t1-t2 5,
// t1-t3 1 (between: sum 14, mean 3.5).
class FourTipTree : public ::testing::Test {
 protected:
  FourTipTree() : g(1, 2, 1, 100) {
    g.addSample(0, 0, 0, 2, false, "west");
    g.addSample(0, 1, 0, 2, false, "east");
    g.startPhase(1);
    TTree& tree = g.tree();
    for (int i = 0; i < 4; ++i) t[i] = tree.nodeAt(i);
    a = join(tree, t[0], t[2], 3);
    b = join(tree, t[1], t[3], 5);
    root = join(tree, a, b, 10);
    const long mutations[4] = {1, 0, 2, 1};
    for (int i = 0; i < 4; ++i) t[i]->numMutations = mutations[i];
    a->numMutations = 3;
    EXPECT_TRUE(tree.resetLocusBookkeeping(1, 4));
    tree.locusMRCA[0] = root;
  }

  testsupport::LogCapture log;
  GeneticFixture g;
  TNode* t[4] = {};
  TNode* a = nullptr;
  TNode* b = nullptr;
  TNode* root = nullptr;
};

std::vector<int> listed(const MY_TArrayAsVector<int>* list) {
  std::vector<int> v;
  if (list != nullptr) v.assign(list->data, list->data + list->count);
  return v;
}

TEST_F(FourTipTree, TipListsHoldTheTipsUnderEachSide) {
  root->build_lists_of_descendent_nodes();
  EXPECT_EQ(listed(root->leftTips), (std::vector<int>{1, 3}));
  EXPECT_EQ(listed(root->rightTips), (std::vector<int>{2, 4}));
  EXPECT_EQ(listed(a->leftTips), (std::vector<int>{1}));
  EXPECT_EQ(listed(a->rightTips), (std::vector<int>{3}));
  EXPECT_EQ(listed(t[3]->leftTips), (std::vector<int>{4}));
  EXPECT_TRUE(listed(t[3]->rightTips).empty());
  // A second build starts every list anew, with room for 2 entries.
  root->build_lists_of_descendent_nodes();
  EXPECT_EQ(listed(root->leftTips), (std::vector<int>{1, 3}));
  EXPECT_EQ(root->leftTips->initialSize, 2);
  EXPECT_EQ(root->leftTips->delta, 10);
}

TEST_F(FourTipTree, CoalescenceTimesAndDifferencesWithinAndBetweenDemes) {
  TDemeCollection& d = g.demes();
  ASSERT_EQ(d.compute_moments_of_demes_coalescence_times(), 1);
  ASSERT_NE(d.coalTimeSums, nullptr);
  const TMigrationMatrix& T = *d.coalTimeSums;
  const TMigrationMatrix& D = *d.pairwiseDifferences;
  const TMigrationMatrix& M = *d.minCoalTimes;
  ASSERT_EQ(T.size, 2);
  EXPECT_DOUBLE_EQ(T(0, 0), 10.0);
  EXPECT_DOUBLE_EQ(T(1, 1), 10.0);
  EXPECT_DOUBLE_EQ(T(1, 0), 7.0);
  EXPECT_DOUBLE_EQ(T(0, 1), 0.0) << "only the lower triangle is used";
  EXPECT_DOUBLE_EQ(D(0, 0), 4.0);
  EXPECT_DOUBLE_EQ(D(1, 1), 6.0);
  EXPECT_DOUBLE_EQ(D(1, 0), 3.5);
  EXPECT_DOUBLE_EQ(M(0, 0), 10.0);
  EXPECT_DOUBLE_EQ(M(1, 1), 10.0);
  EXPECT_DOUBLE_EQ(M(1, 0), 3.0);
  EXPECT_DOUBLE_EQ(M(0, 1), std::ldexp(1.0, 63));
  // A second call starts from empty matrices again.
  ASSERT_EQ(d.compute_moments_of_demes_coalescence_times(), 1);
  EXPECT_DOUBLE_EQ(d.coalTimeSums->operator()(1, 0), 7.0);
  EXPECT_DOUBLE_EQ(d.pairwiseDifferences->operator()(1, 1), 6.0);
}

TEST_F(FourTipTree, SumsBeforeAveraging) {
  root->build_lists_of_descendent_nodes();
  TMigrationMatrix T(2, ISLAND, 0.0f);
  TMigrationMatrix D(2, ISLAND, 0.0f);
  TMigrationMatrix M(2, ISLAND, 0.0f);
  M.set_elems(1000.0);
  EXPECT_EQ(root->compute_total_coal_times_among_demes(g.demes(), T, D, M), 1);
  EXPECT_DOUBLE_EQ(T(1, 0), 28.0);
  EXPECT_DOUBLE_EQ(T(0, 0), 10.0);
  EXPECT_DOUBLE_EQ(D(1, 0), 14.0);
  EXPECT_DOUBLE_EQ(D(0, 0), 4.0);
  EXPECT_DOUBLE_EQ(D(1, 1), 6.0);
  EXPECT_DOUBLE_EQ(M(1, 0), 3.0);
}

TEST_F(FourTipTree, MomentsOfPairwiseCoalescenceTimes) {
  // Pair times 10, 10, 3, 10, 10, 5: mean 8, sample variance 50 / 5 = 10.
  std::vector<std::vector<double>> rows(7, std::vector<double>(1, -1.0));
  std::vector<double*> out;
  for (auto& r : rows) out.push_back(r.data());
  TTree& tree = g.tree();
  ASSERT_EQ(tree.compute_moments_of_coalescence_times(out.data()), 1);
  EXPECT_DOUBLE_EQ(rows[0][0], 10.0);
  EXPECT_DOUBLE_EQ(rows[1][0], 8.0);
  EXPECT_NEAR(rows[2][0], std::sqrt(10.0), 1e-12);
  EXPECT_DOUBLE_EQ(rows[6][0], 96.0) << "sum of the pairwise divergences 2t";
  EXPECT_DOUBLE_EQ(rows[5][0], 96.0 * 96.0);
  EXPECT_DOUBLE_EQ(rows[3][0], -1.0) << "not written";
  EXPECT_DOUBLE_EQ(tree.meanCoalTime, 8.0);
  EXPECT_NEAR(tree.sdCoalTime, std::sqrt(10.0), 1e-12);

  // The divergence sums straight from the counts of the last count_desc.
  double S = 0.0;
  double Q = 0.0;
  root->count_desc(0);
  root->compute_moments_of_pairwise_divergence(S, Q, 0);
  EXPECT_DOUBLE_EQ(S, 96.0);
  EXPECT_DOUBLE_EQ(Q, 1736.0);
}

TEST_F(FourTipTree, TreeLengthWalksEveryBranchAndHandsDownSequences) {
  EXPECT_DOUBLE_EQ(root->TreeLength(2), 3 + 3 + 5 + 5 + 7 + 5);
  ASSERT_NE(t[2]->sequence, nullptr);
  EXPECT_EQ(listed(t[2]->sequence), (std::vector<int>{0, 0, 0})) << "L + 1 entries of 0 under a root without one";
  MY_TArrayAsVector<int>* s = root->ensureSequence(2);
  ASSERT_NE(s, nullptr);
  s->data[0] = 7;
  s->data[1] = 8;
  s->count = 2;
  root->TreeLength(2);
  EXPECT_EQ(listed(t[2]->sequence), (std::vector<int>{7, 8, 0}));
  EXPECT_EQ(listed(b->sequence), (std::vector<int>{7, 8, 0}));

  double size = 0.0;
  root->compute_TreeSize(size, 0);
  EXPECT_DOUBLE_EQ(size, 28.0);
}

TEST_F(FourTipTree, OnlyCompleteTreesAreMeasured) {
  std::vector<std::vector<double>> rows(7, std::vector<double>(1, -1.0));
  std::vector<double*> out;
  for (auto& r : rows) out.push_back(r.data());
  TTree& tree = g.tree();
  tree.locusMRCA[0] = nullptr;
  EXPECT_EQ(tree.compute_moments_of_coalescence_times(out.data()), 0);
  EXPECT_DOUBLE_EQ(rows[1][0], -1.0);
  EXPECT_EQ(g.demes().compute_moments_of_demes_coalescence_times(), 0);
  EXPECT_EQ(g.demes().coalTimeSums, nullptr);
}

TEST(TreeStatistics, OneTipHasNoPairs) {
  GeneticFixture g(1, 1, 1, 10);
  g.addSample(0, 0, 0, 1);
  g.startPhase(1);
  ASSERT_TRUE(g.tree().resetLocusBookkeeping(1, 1));
  g.tree().locusMRCA[0] = g.tree().nodeAt(0);
  double row[7] = {};
  double* out[7] = {row, row, row, row, row, row, row};
  EXPECT_EQ(g.tree().compute_moments_of_coalescence_times(out), 0);
}

// Three tips, two loci; the lineage of t2 recombined at age 2 into a left
// part r1 (locus 0 only) and a right part r2 (locus 1 only):
//
//   a = (t0, r1) at 4,  b = (t1, r2) at 5,  root = (a, b) at 8
//
// Locus 0's tree: root -> a -> {t0, t2}, root -> t1 (b passed through):
// branches 4 + 4 + 4 + 8 = 20. Locus 1's tree: root -> t0 (a passed
// through), root -> b -> {t1, t2}: 8 + 3 + 5 + 5 = 21. Every branch of the
// graph: 4 + 3 + 4 + 2 + 2 + 5 + 3 + 2 = 25.
TEST(TreeStatistics, MarginalTreesOfARecombinedGraph) {
  GeneticFixture g(1, 1, 1, 10);
  g.addSample(0, 0, 0, 3);
  g.startPhase(2);
  TTree& tree = g.tree();
  TNode* t0 = tree.nodeAt(0);
  TNode* t1 = tree.nodeAt(1);
  TNode* t2 = tree.nodeAt(2);
  TNode* r1 = join(tree, t2, nullptr, 2);
  TNode* r2 = tree.newInternalNode(2);
  r2->desc1 = t2;
  r2->time = 2;
  t2->recombParent1 = r1;
  t2->recombParent2 = r2;
  r1->carries[1] = 0;
  r2->carries[0] = 0;
  TNode* a = join(tree, t0, r1, 4);
  TNode* b = join(tree, t1, r2, 5);
  TNode* root = join(tree, a, b, 8);

  double size0 = 0.0;
  double size1 = 0.0;
  root->compute_TreeSize(size0, 0);
  root->compute_TreeSize(size1, 1);
  EXPECT_DOUBLE_EQ(size0, 20.0);
  EXPECT_DOUBLE_EQ(size1, 21.0);
  EXPECT_DOUBLE_EQ(root->TreeLength(2), 25.0);

  // Locus 0's pairs: t0-t2 at 4, t0-t1 and t2-t1 at 8.
  double S = 0.0;
  double Q = 0.0;
  root->count_desc(0);
  root->compute_moments_of_pairwise_divergence(S, Q, 0);
  EXPECT_DOUBLE_EQ(S, 2 * 4 + 2 * 8 + 2 * 8);
  EXPECT_DOUBLE_EQ(Q, 4 * 16 + 2 * (4 * 64));
}

// ---------------------------------------------------------------------------
// Allele frequencies in the samples
// ---------------------------------------------------------------------------

TEST_F(FourTipTree, FrequencyThresholdReachedInSomeSample) {
  struct Case {
    int states[4];  // state of tips 0..3 at locus 0 (tips 0, 1: deme 0)
    double threshold;
    bool expected;
  };
  const Case cases[] = {
      {{1, 0, 1, 1}, 0.5, true},    // deme 0: min(1, 1) / 2
      {{1, 0, 1, 1}, 0.6, false},
      {{1, 1, 0, 1}, 0.5, true},    // reached in the second deme
      {{1, 1, 0, 0}, 0.1, false},   // both demes fixed
      {{1, 0, 1, 0}, 0.0, false},   // a threshold of 0 is never reached
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) t[i]->ensureSequence(1)->data[0] = c.states[i];
    EXPECT_EQ(g.demes().ReachMeanFreqInSample(0, c.threshold), c.expected)
        << c.states[0] << c.states[1] << c.states[2] << c.states[3] << " at " << c.threshold;
  }
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------

TEST_F(FourTipTree, NodeListings) {
  root->count_desc(0);
  std::ostringstream tipText;
  tipText << *t[0];
  EXPECT_EQ(tipText.str(), "\nTip node No 1\n-----------\n");
  std::ostringstream all;
  a->print_info(all);
  EXPECT_EQ(all.str(),
            "\nInternal node No 5\n----------------"
            "\nTime since present       : 3"
            "\nNo. of left descendents  : 1"
            "\nNo. of right descendents : 1\n"
            "\nTip node No 1\n-----------\n"
            "\nTip node No 3\n-----------\n");
}

TEST_F(FourTipTree, DemeListing) {
  TDemeCollection& d = g.demes();
  d.deme(g.index(0, 0), 0)->setSize(40);
  d.deme(g.index(0, 1), 0)->setSize(60);
  std::ostringstream os;
  os << d;
  EXPECT_EQ(os.str(),
            "\nDeme #1\n----------\n\n\nDeme size   : 40\nSample size : 2\n\n---------------------------------------\n"
            "\nDeme #2\n----------\n\n\nDeme size   : 60\nSample size : 2\n\n---------------------------------------\n");
}

// ---------------------------------------------------------------------------
// Recombination-hit counters
// ---------------------------------------------------------------------------

TEST_F(FourTipTree, RecombinationCountersGoBackToZeroWithinTheirOwnSize) {
  // The counters are made for one chromosome's loci; a later chromosome
  // with more loci once sized the clearing and ran past their end (the
  // sanitizer build shows it).
  TDemeCollection& d = g.demes();
  d.numIndepLoci = 2;
  d.numLoci = 3;
  const int entries = d.numDemes * 2 * 2;
  ASSERT_GT(entries, 0);
  ASSERT_EQ(d.allocate_recombHits(), 1);
  d.numLoci = 30;
  for (void (TDemeCollection::*clear)() : {&TDemeCollection::resetRecCounts, &TDemeCollection::initialize_recombHits}) {
    std::fill(d.recombHits, d.recombHits + entries, 5);
    std::fill(d.noEffectiveRecombHits, d.noEffectiveRecombHits + entries, 7);
    (d.*clear)();
    for (int i = 0; i < entries; ++i) {
      EXPECT_EQ(d.recombHits[i], 0);
      EXPECT_EQ(d.noEffectiveRecombHits[i], 0);
    }
  }
  d.recombHits[entries - 1] = 4;
  EXPECT_EQ(d.return_recombHits(entries - 1), 4);
  EXPECT_EQ(d.return_recombHits(entries), 0) << "beyond the counters";
  EXPECT_EQ(d.number_recombHits_perDeme(d.numDemes), 0) << "a sum reads nothing past the counters";

  delete[] d.recombHits;
  d.recombHits = nullptr;
  std::fill(d.noEffectiveRecombHits, d.noEffectiveRecombHits + entries, 7);
  d.resetRecCounts();
  EXPECT_EQ(d.noEffectiveRecombHits[0], 7) << "without hit counters nothing happens";
}

}  // namespace
