// Mutation models on gene trees built by hand: the states and counts every
// locus receives on its own marginal tree, the single SNP mutation and its
// candidates, the hit counters and the tree length, and the laws of the
// mutation process on trees of a known law (Kingman trees of one deme).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TException.h"
#include "deme.h"
#include "genealgy.h"
#include "mut_type.h"
#include "mutation.h"
#include "settings.h"
#include "stat_utils.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"
#include "support/run_binary.h"

namespace {

using testsupport::GeneticFixture;

// ---------------------------------------------------------------------------
// Trees built as the generation loops build them
// ---------------------------------------------------------------------------

// A gene tree of n tips and L loci in a collection's tree: tips from
// allocate_tree, internal nodes from newInternalNode, with children,
// ancestors, recombination parents, carried loci and the per-locus
// bookkeeping (lineages per locus, common ancestors) set as the loops set
// them. restart() begins a new tree on the same tips, whose sequences are
// kept: the mutation step must not rely on fresh nodes.
class HandTree {
 public:
  HandTree(TTree& tree, int n, int L) : tree_(tree), n_(n), L_(L) {
    TNode::num_linked_loci = L;
    tree_.allocate_tree(n);
    for (int i = 0; i < n; ++i) tip(i)->create_LocationAndTime_Vectors();
    restart();
  }

  void restart() {
    TNode::num_linked_loci = L_;
    tree_.ResetMigrations(0, 0);
    for (int i = 0; i < n_; ++i) {
      TNode* t = tip(i);
      t->resetLoci(L_);
      t->time = 0;
      t->ancestor = nullptr;
      t->recombParent1 = nullptr;
      t->recombParent2 = nullptr;
      t->minPos = 0;
      t->maxPos = L_ - 1;
    }
    tree_.resetLocusBookkeeping(L_, n_);
    if (n_ == 1) {
      for (int l = 0; l < L_; ++l) tree_.locusMRCA[l] = tip(0);
    }
  }

  TNode* tip(int i) const { return tree_.nodeAt(i); }

  TNode* coalesce(TNode* a, TNode* b, long t) {
    TNode* x = tree_.newInternalNode(1);
    x->time = t;
    x->desc1 = a;
    x->desc2 = b;
    for (TNode* c : {a, b}) {
      c->ancestor = x;
      c->recombParent1 = x;
      c->recombParent2 = nullptr;
    }
    for (int l = 0; l < L_; ++l) {
      x->carries[l] = static_cast<unsigned char>(a->carriesLocus(l) || b->carriesLocus(l));
      if (a->carriesLocus(l) && b->carriesLocus(l) && --tree_.activeLineagesPerLocus[l] == 1) {
        tree_.locusMRCA[l] = x;
      }
    }
    x->minPos = std::min(a->minPos, b->minPos);
    x->maxPos = std::max(a->maxPos, b->maxPos);
    return x;
  }

  // The two parents of m for a break between locus b and b + 1.
  std::pair<TNode*, TNode*> recombine(TNode* m, int b, long t) {
    TNode* left = tree_.newInternalNode(2);
    TNode* right = tree_.newInternalNode(2);
    for (int l = 0; l < L_; ++l) {
      left->carries[l] = l <= b ? m->carries[l] : 0;
      right->carries[l] = l <= b ? 0 : m->carries[l];
    }
    for (TNode* p : {left, right}) {
      p->time = t;
      p->desc1 = m;
    }
    m->ancestor = left;
    m->recombParent1 = left;
    m->recombParent2 = right;
    return {left, right};
  }

 private:
  TTree& tree_;
  int n_;
  int L_;
};

// Uniform on [0, 1) from 53 bits, the same on every platform.
double uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// A Kingman tree of the tips in a deme held at N: k lineages wait an
// exponential time of rate k(k-1)/(2N) generations, then a uniform pair
// merges. Node times are rounded to whole generations, as the loops give
// them; with N of 10^5 the rounding (at most half a generation per node,
// unbiased) is negligible against branches of order N. The shape draws come
// from their own generator, apart from the ran3 stream of the mutations.
// Returns the tree's total branch length in (integer) generations.
long kingmanTree(HandTree& h, int n, double N, std::mt19937_64& rng) {
  std::vector<TNode*> lineages;
  for (int i = 0; i < n; ++i) lineages.push_back(h.tip(i));
  double t = 0.0;
  long length = 0;
  while (lineages.size() > 1) {
    const double k = static_cast<double>(lineages.size());
    t += -std::log(1.0 - uniform(rng)) * 2.0 * N / (k * (k - 1.0));
    const std::size_t i = rng() % lineages.size();
    std::size_t j = rng() % (lineages.size() - 1);
    if (j >= i) ++j;
    const long time = std::lround(t);
    TNode* x = h.coalesce(lineages[i], lineages[j], time);
    length += 2 * time - lineages[i]->time - lineages[j]->time;
    lineages[std::min(i, j)] = x;
    lineages.erase(lineages.begin() + static_cast<std::ptrdiff_t>(std::max(i, j)));
  }
  return length;
}

// ---------------------------------------------------------------------------
// Loci of a chromosome
// ---------------------------------------------------------------------------

struct LocusParams {
  int type;
  double mu;
  double geometricParam = 0.0;
  double range = 0.0;
};

// The per-locus tables of one block of loci, as the parameter reader leaves
// them.
void setLoci(TDemeCollection& d, const std::vector<LocusParams>& loci, double snpFrequency = 0.0,
             double transitionRatio = 0.5) {
  d.Initialize_Recomb_Genetic_Param();
  for (const LocusParams& s : loci) {
    d.recombRates->Add(0.0);
    d.mutTypes->Add(s.type);
    d.mutationRates->Add(s.mu);
    d.geometricParams->Add(s.geometricParam);
    d.microsatRanges->Add(s.range);
  }
  d.snpMinFrequencies->Add(snpFrequency);
  d.transitionRatios->Add(transitionRatio);
  d.numBlocks = 1;
  d.numLoci = static_cast<int>(loci.size());
}

std::int64_t sprinkle(TDemeCollection& d, float transitionRatio = 0.5f) {
  return d.sprinkle_mutations(d.numLoci, *d.mutTypes, 0.0f, 1.0f, 1.0f, transitionRatio, 0);
}

int stateOf(const TNode* x, int locus) { return (*x->sequence)[locus]; }

// The nodes of a locus' marginal tree in pre-order, each with its marginal
// parent (null for the common ancestor).
void marginalNodes(TNode* x, TNode* parent, int locus, std::vector<std::pair<TNode*, TNode*>>& out) {
  out.emplace_back(x, parent);
  for (TNode* c : {x->desc1, x->desc2}) {
    if (c != nullptr && c->carriesLocus(locus)) marginalNodes(marginalChild(c, locus), x, locus, out);
  }
}

std::vector<std::pair<TNode*, TNode*>> marginalTree(TTree& tree, int locus) {
  std::vector<std::pair<TNode*, TNode*>> out;
  marginalNodes(tree.locusMRCA[locus], nullptr, locus, out);
  return out;
}

// Everything a test of the mutation step changes in the class-wide state.
class MutationModelsTest : public ::testing::Test {
 protected:
  MutationModelsTest() : g_(1, 1, 1, 10) {}
  void SetUp() override {
    savedRecombination_ = TDemeCollection::isRecombination;
    TDemeCollection::isRecombination = false;
  }
  void TearDown() override {
    TDemeCollection::isRecombination = savedRecombination_;
    TNode::setMicrosatBounds(0);
  }

  TDemeCollection& d() { return g_.demes(); }
  TTree& tree() { return g_.tree(); }

  testsupport::LogCapture log_;
  GeneticFixture g_;

 private:
  bool savedRecombination_ = false;
};

class MutationModelsStatistical : public MutationModelsTest {};

// One mutation on the branch of a tip below a parent in state `from`: the
// tip's new state. The tip has no children, so no Poisson draw is made.
int oneMutation(TNode* parent, TNode* tip, int from, int type, double p, float transitionRatio, int rangeFlag) {
  (*parent->ensureSequence(1))[0] = from;
  long idum = 1;
  tip->add_mutations(&idum, 1, 0, 1, type, 0.0, p, 0.0f, transitionRatio, rangeFlag, parent);
  return stateOf(tip, 0);
}

// ---------------------------------------------------------------------------
// Trees of a known law
// ---------------------------------------------------------------------------

// n = 10 copies in a deme held at N = 10^5, one locus with theta = 2 N mu = 5.
// Over R = 20000 trees:
// - the number of mutations S has mean theta a_n and variance
//   theta a_n + theta^2 b_n (a_n = sum 1/i, b_n = sum 1/i^2, i = 1..n-1);
//   its mean is checked within 4 SE = 4 sqrt(Var S / R); its sample variance
//   within 4 SE of a sample variance, sqrt((m4 - s^4) / R), m4 the sample's
//   fourth central moment;
// - the tree length has mean 2 N a_n mu and variance 4 N^2 b_n mu^2 (the
//   total length of a Kingman tree in units of N generations has mean 2 a_n
//   and variance 4 b_n), its mean checked within 4 sqrt(4 N^2 b_n mu^2 / R);
//   on every tree it is the tree's integer branch length times mu.
TEST_F(MutationModelsStatistical, KingmanTreesMutationCountAndTreeLength) {
  constexpr int n = 10;
  constexpr double N = 1e5;
  constexpr double theta = 5.0;
  constexpr double mu = theta / (2.0 * N);
  constexpr int R = 20000;
  double a = 0.0;
  double b = 0.0;
  for (int i = 1; i < n; ++i) {
    a += 1.0 / i;
    b += 1.0 / (static_cast<double>(i) * i);
  }
  setLoci(d(), {{STANDARD, mu}});
  HandTree h(tree(), n, 1);
  std::mt19937_64 rng(20240611);
  std::vector<double> counts;
  double lengthSum = 0.0;
  for (int r = 0; r < R; ++r) {
    h.restart();
    const long length = kingmanTree(h, n, N, rng);
    const std::int64_t S = sprinkle(d());
    ASSERT_NEAR(TNode::tree_length, static_cast<double>(length) * mu, 1e-9 * static_cast<double>(length) * mu);
    ASSERT_EQ(TNode::hits[0], S);
    counts.push_back(static_cast<double>(S));
    lengthSum += TNode::tree_length;
  }
  double mean = 0.0;
  for (double s : counts) mean += s;
  mean /= R;
  double m2 = 0.0;
  double m4 = 0.0;
  for (double s : counts) {
    const double dev = (s - mean) * (s - mean);
    m2 += dev;
    m4 += dev * dev;
  }
  m2 /= R;
  m4 /= R;
  const double variance = theta * a + theta * theta * b;
  EXPECT_NEAR(mean, theta * a, 4.0 * std::sqrt(variance / R));
  EXPECT_NEAR(m2, variance, 4.0 * std::sqrt((m4 - m2 * m2) / R));
  EXPECT_NEAR(lengthSum / R, 2.0 * N * a * mu, 4.0 * std::sqrt(4.0 * N * N * b * mu * mu / R));
}

// ---------------------------------------------------------------------------
// DNA, RFLP and STANDARD
// ---------------------------------------------------------------------------

// The share of transitions among R = 20000 single mutations (2500 from each
// base, twice) is the transition ratio: exactly for ratios 0 and 1, within
// 4 SE = 4 sqrt(r (1 - r) / R) for 0.7. A transversion goes to either base of
// the other pair, each with chance 1/2: the share of those going to the
// first base of the pair (A or C) within 4 sqrt(0.25 / T), T transversions.
TEST_F(MutationModelsStatistical, DnaTransitionShareIsTheTransitionRatio) {
  HandTree h(tree(), 2, 1);
  TNode* parent = h.coalesce(h.tip(0), h.tip(1), 10);
  constexpr int R = 20000;
  for (const float ratio : {0.0f, 1.0f, 0.7f}) {
    int transitions = 0;
    int transversions = 0;
    int toFirstOfPair = 0;
    for (int r = 0; r < R; ++r) {
      const int from = r % 4;
      const int to = oneMutation(parent, h.tip(0), from, DNA, 0.0, ratio, 0);
      ASSERT_GE(to, 0);
      ASSERT_LE(to, 3);
      ASSERT_NE(to, from);
      if (to == (from ^ 1)) {
        ++transitions;
      } else {
        ++transversions;
        ASSERT_NE(to / 2, from / 2) << "a transversion changes the pair";
        if (to % 2 == 0) ++toFirstOfPair;
      }
    }
    const double share = static_cast<double>(transitions) / R;
    if (ratio == 0.0f || ratio == 1.0f) {
      EXPECT_EQ(share, ratio);
    } else {
      EXPECT_NEAR(share, ratio, 4.0 * std::sqrt(ratio * (1.0 - ratio) / R));
    }
    if (transversions > 0) {
      EXPECT_NEAR(static_cast<double>(toFirstOfPair) / transversions, 0.5, 4.0 * std::sqrt(0.25 / transversions));
    }
  }
}

TEST_F(MutationModelsTest, RflpFlipsAndStatesFollowTheMutationsOfTheirPath) {
  HandTree h(tree(), 8, 2);
  setLoci(d(), {{RFLP, 2e-3}, {DNA, 2e-3}});
  std::mt19937_64 rng(7);
  bool rootState[2] = {false, false};
  for (int r = 0; r < 60; ++r) {
    h.restart();
    kingmanTree(h, 8, 500.0, rng);
    sprinkle(d());
    for (const auto& [x, parent] : marginalTree(tree(), 0)) {
      const int s = stateOf(x, 0);
      ASSERT_TRUE(s == 0 || s == 1);
      const int from = parent != nullptr ? stateOf(parent, 0) : s;
      EXPECT_EQ(s, static_cast<int>((from + x->mutationsAt(0)) % 2)) << "every mutation flips the state";
      if (parent == nullptr) rootState[s] = true;
    }
    for (const auto& [x, parent] : marginalTree(tree(), 1)) {
      EXPECT_GE(stateOf(x, 1), 0);
      EXPECT_LE(stateOf(x, 1), 3);
      if (parent != nullptr && x->mutationsAt(1) == 0) {
        EXPECT_EQ(stateOf(x, 1), stateOf(parent, 1));
      }
    }
  }
  EXPECT_TRUE(rootState[0] && rootState[1]) << "the common ancestor draws its state";
}

TEST_F(MutationModelsTest, StandardCountsHitsButEveryNodeKeepsZero) {
  HandTree h(tree(), 6, 2);
  setLoci(d(), {{STANDARD, 5e-3}, {MICROSAT, 5e-3}});
  std::mt19937_64 rng(11);
  kingmanTree(h, 6, 1000.0, rng);
  // Sequences left by an earlier tree: nothing of them may show.
  for (int i = 0; i < tree().nodeCount(); ++i) {
    (*tree().nodeAt(i)->ensureSequence(2))[0] = 7;
    (*tree().nodeAt(i)->ensureSequence(2))[1] = 7;
  }
  const std::int64_t count = sprinkle(d());
  ASSERT_GT(TNode::hits[0], 0);
  EXPECT_EQ(count, TNode::hits[0] + TNode::hits[1]);
  for (const auto& [x, parent] : marginalTree(tree(), 0)) EXPECT_EQ(stateOf(x, 0), 0);
  EXPECT_EQ(stateOf(tree().locusMRCA[1], 1), 0) << "a microsatellite starts at 0";
}

// ---------------------------------------------------------------------------
// Microsatellites
// ---------------------------------------------------------------------------

// p = 0.5: of R = 20000 single mutations from state 0 without range, the
// share of one-repeat steps is 1 - p and the share of upward steps 1/2, each
// within 4 sqrt(q (1 - q) / R); the step lengths k + 1 follow
// P(k >= j) = p^j, so their mean is 1 / (1 - p), within 4 sqrt(p) / (1 - p)
// / sqrt(R) (the variance of k is p / (1 - p)^2).
TEST_F(MutationModelsStatistical, MicrosatStepsOfOneWithChanceOneMinusP) {
  HandTree h(tree(), 2, 1);
  TNode* parent = h.coalesce(h.tip(0), h.tip(1), 10);
  constexpr int R = 20000;
  constexpr double p = 0.5;
  int single = 0;
  int up = 0;
  double lengthSum = 0.0;
  for (int r = 0; r < R; ++r) {
    const int step = oneMutation(parent, h.tip(0), 0, MICROSAT, p, 0.0f, 0);
    ASSERT_NE(step, 0);
    if (std::abs(step) == 1) ++single;
    if (step > 0) ++up;
    lengthSum += std::abs(step);
  }
  EXPECT_NEAR(static_cast<double>(single) / R, 1.0 - p, 4.0 * std::sqrt(p * (1.0 - p) / R));
  EXPECT_NEAR(static_cast<double>(up) / R, 0.5, 4.0 * std::sqrt(0.25 / R));
  EXPECT_NEAR(lengthSum / R, 1.0 / (1.0 - p), 4.0 * std::sqrt(p) / (1.0 - p) / std::sqrt(static_cast<double>(R)));
}

TEST_F(MutationModelsTest, GeometricParameterZeroOrOneGivesSingleStepsWithoutDraw) {
  for (const double p : {0.0, 1e-11, 1.0}) {
    seed_ran3(-99);
    EXPECT_EQ(geometric(p), 0) << p;
    long idum = 1;
    const double next = ran3(&idum);
    seed_ran3(-99);
    EXPECT_EQ(ran3(&idum), next) << "no draw for p = " << p;
  }
}

TEST_F(MutationModelsTest, MicrosatBoundsHoldTheRangeAroundZero) {
  struct Case {
    int range, min, max;
  };
  for (const Case& c : {Case{10, -5, 4}, Case{5, -2, 2}, Case{2, -1, 0}, Case{1, 0, 0}, Case{0, 0, 0}}) {
    TNode::setMicrosatBounds(c.range);
    EXPECT_EQ(TNode::min_mic, c.min) << c.range;
    EXPECT_EQ(TNode::max_mic, c.max) << c.range;
    if (c.range > 0) {
      EXPECT_EQ(TNode::max_mic - TNode::min_mic + 1, c.range);
    }
  }
}

TEST_F(MutationModelsTest, MicrosatRangeIsKeptAndBoundsStepInwardWithoutDraw) {
  HandTree h(tree(), 2, 1);
  TNode* parent = h.coalesce(h.tip(0), h.tip(1), 10);
  TNode::setMicrosatBounds(5);  // -2 .. 2
  // Geometric steps and single steps: a walk of 5000 mutations stays inside.
  for (const double p : {0.6, 0.0}) {
    int s = 0;
    int lowest = 0;
    int highest = 0;
    for (int r = 0; r < 5000; ++r) {
      s = oneMutation(parent, h.tip(0), s, MICROSAT, p, 0.0f, 1);
      ASSERT_GE(s, -2) << p;
      ASSERT_LE(s, 2) << p;
      lowest = std::min(lowest, s);
      highest = std::max(highest, s);
    }
    EXPECT_EQ(lowest, -2) << p;
    EXPECT_EQ(highest, 2) << p;
  }
  // A single step from a bound moves one repeat inward and draws nothing.
  for (const auto& [from, to] : {std::pair{-2, -1}, std::pair{2, 1}}) {
    seed_ran3(-5);
    EXPECT_EQ(oneMutation(parent, h.tip(0), from, MICROSAT, 0.0, 0.0f, 1), to);
    long idum = 1;
    const double next = ran3(&idum);
    seed_ran3(-5);
    EXPECT_EQ(ran3(&idum), next);
  }
  // A range of one state holds the allele there.
  TNode::setMicrosatBounds(1);
  EXPECT_EQ(oneMutation(parent, h.tip(0), 0, MICROSAT, 0.0, 0.0f, 1), 0);
  EXPECT_EQ(oneMutation(parent, h.tip(0), 0, MICROSAT, 0.5, 0.0f, 1), 0);
  // Without range the allele goes below 0.
  TNode::setMicrosatBounds(0);
  int lowest = 0;
  for (int r = 0; r < 100; ++r) lowest = std::min(lowest, oneMutation(parent, h.tip(0), 0, MICROSAT, 0.0, 0.0f, 0));
  EXPECT_EQ(lowest, -1);
}

TEST_F(MutationModelsTest, RangeConstrainedLocusSetsItsBoundsBeforeItsWalk) {
  HandTree h(tree(), 6, 2);
  setLoci(d(), {{MICROSAT, 2e-2, 0.5, 6.0}, {MICROSAT, 2e-2, 0.0, 0.0}});
  std::mt19937_64 rng(3);
  kingmanTree(h, 6, 1000.0, rng);
  sprinkle(d());
  EXPECT_EQ(TNode::min_mic, -3);
  EXPECT_EQ(TNode::max_mic, 2);
  for (const auto& [x, parent] : marginalTree(tree(), 0)) {
    EXPECT_GE(stateOf(x, 0), -3);
    EXPECT_LE(stateOf(x, 0), 2);
  }
}

// ---------------------------------------------------------------------------
// The order of the draws
// ---------------------------------------------------------------------------

// A cherry of two tips below a root at generation 1000, one locus: the
// states replayed by hand from the same stream in the order of the model
// (the root's state, then per tip one Poisson draw and its mutations).
TEST_F(MutationModelsTest, DrawsComeInTheOrderOfTheModel) {
  struct Case {
    int type;
    double p;
  };
  for (const Case& c : {Case{DNA, 0.0}, Case{MICROSAT, 0.5}, Case{RFLP, 0.0}}) {
    HandTree h(tree(), 2, 1);
    h.coalesce(h.tip(0), h.tip(1), 1000);
    setLoci(d(), {{c.type, 3e-3, c.p, 0.0}});
    seed_ran3(-4242);
    const std::int64_t count = sprinkle(d(), 0.3f);

    seed_ran3(-4242);
    long idum = 1;
    int root = 0;
    if (c.type == DNA) root = static_cast<int>(4.0 * ran3(&idum));
    if (c.type == RFLP) root = static_cast<int>(2.0 * ran3(&idum));
    std::int64_t expectedCount = 0;
    for (int i = 0; i < 2; ++i) {
      const int k = static_cast<int>(poisson_count(1000 * 3e-3, &idum));
      int s = root;
      for (int m = 0; m < k; ++m) {
        if (c.type == RFLP) {
          s = 1 - s;
        } else if (c.type == DNA) {
          if (ran3(&idum) < 0.3f) {
            s ^= 1;
          } else {
            const double v = ran3(&idum);
            s = s <= 1 ? (v < 0.5 ? 2 : 3) : (v < 0.5 ? 0 : 1);
          }
        } else {
          const int step = geometric(c.p) + 1;
          s += ran3(&idum) < 0.5 ? step : -step;
        }
      }
      EXPECT_EQ(stateOf(h.tip(i), 0), s) << c.type << " tip " << i;
      EXPECT_EQ(h.tip(i)->mutationsAt(0), k);
      expectedCount += k;
    }
    EXPECT_EQ(count, expectedCount) << c.type;
    EXPECT_DOUBLE_EQ(TNode::tree_length, 2 * 1000 * 3e-3);
  }
}

// ---------------------------------------------------------------------------
// Recombining chromosome: every locus on its own marginal tree
// ---------------------------------------------------------------------------

// Tips A, B, C and two loci. A recombines at generation 1 between locus 0
// and 1 (left part P1 carries locus 0, right part P2 locus 1); P1 and B
// coalesce at 2 (X), X and C at 3 (Y, common ancestor of locus 0), Y and P2
// at 5 (Z, common ancestor of locus 1). Locus 0's tree is ((A:2, B:2):1,
// C:3), of length 8; locus 1's is ((B:3, C:3):2, A:5), of length 13.
class RecombiningGraphTest : public MutationModelsTest {
 protected:
  void build() {
    h_ = std::make_unique<HandTree>(tree(), 3, 2);
    A = h_->tip(0);
    B = h_->tip(1);
    C = h_->tip(2);
    const auto parts = h_->recombine(A, 0, 1);
    P1 = parts.first;
    P2 = parts.second;
    X = h_->coalesce(P1, B, 2);
    Y = h_->coalesce(X, C, 3);
    Z = h_->coalesce(Y, P2, 5);
    TDemeCollection::isRecombination = true;
  }

  std::unique_ptr<HandTree> h_;
  TNode *A = nullptr, *B = nullptr, *C = nullptr, *P1 = nullptr, *P2 = nullptr, *X = nullptr, *Y = nullptr,
        *Z = nullptr;
};

TEST_F(RecombiningGraphTest, EachLocusIsMutatedOnItsOwnMarginalTree) {
  build();
  ASSERT_EQ(tree().locusMRCA[0], Y);
  ASSERT_EQ(tree().locusMRCA[1], Z);
  constexpr double mu0 = 0.25;
  constexpr double mu1 = 0.5;
  setLoci(d(), {{RFLP, mu0}, {RFLP, mu1}});
  bool ownCounts = false;
  for (int r = 0; r < 200; ++r) {
    const std::int64_t count = sprinkle(d());
    ASSERT_DOUBLE_EQ(TNode::tree_length, 8 * mu0 + 13 * mu1);
    std::int64_t sum = 0;
    for (int l = 0; l < 2; ++l) {
      std::int64_t onTree = 0;
      for (const auto& [x, parent] : marginalTree(tree(), l)) {
        onTree += x->mutationsAt(l);
        if (parent != nullptr) {
          EXPECT_EQ(stateOf(x, l), static_cast<int>((stateOf(parent, l) + x->mutationsAt(l)) % 2))
              << "locus " << l << " node " << x->number;
        }
      }
      EXPECT_EQ(onTree, TNode::hits[l]) << "a marginal branch holds the mutations of all its segments";
      sum += onTree;
    }
    EXPECT_EQ(sum, count);
    // The same tip below branches of different lengths and parents.
    if (B->mutationsAt(0) != B->mutationsAt(1)) ownCounts = true;
    EXPECT_EQ(P1->mutationsAt(1), 0) << "P1 does not carry locus 1";
    EXPECT_EQ(P2->mutationsAt(0), 0) << "P2 does not carry locus 0";
  }
  EXPECT_TRUE(ownCounts);
}

// The mutation tree of each locus, as the tree files print it, holds every
// mutation laid on the locus once.
TEST_F(RecombiningGraphTest, MutationTreesShowEachMutationOnce) {
  build();
  setLoci(d(), {{RFLP, 0.25}, {RFLP, 0.5}});
  for (int r = 0; r < 50; ++r) {
    sprinkle(d());
    for (int l = 0; l < 2; ++l) {
      std::ostringstream newick;
      tree().print_nodes(newick, MUTATIONS, 1.0f, l);
      const std::string text = newick.str();
      std::int64_t printed = 0;
      for (std::size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 1)) {
        printed += std::stoll(text.substr(at + 1));
      }
      EXPECT_EQ(printed, TNode::hits[l]) << "locus " << l << ": " << text;
    }
  }
}

TEST_F(RecombiningGraphTest, SnpCandidatesAreTheMarginalBranches) {
  build();
  setLoci(d(), {{SNP, 0.0}, {SNP, 0.0}});
  sprinkle(d());
  // Locus 1 in pre-order: Z (no branch), Y (5 - 3), B (3 - 0: its marginal
  // parent is Y), C (3), A (5: through P2).
  tree().getRootNodeForMutation(1, 0.0, true);
  const std::vector<TNode*> nodes = {Z, Y, B, C, A};
  const std::vector<double> weights = {0.0, 2.0 / 13, 3.0 / 13, 3.0 / 13, 5.0 / 13};
  ASSERT_EQ(TTree::matchingNodes.count, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(TTree::matchingNodes[i], nodes[static_cast<std::size_t>(i)]) << i;
    EXPECT_DOUBLE_EQ(TTree::nodeWeights[i], weights[static_cast<std::size_t>(i)]) << i;
  }
  // A minimum of 2/3 leaves Z (weight 0) and Y for locus 1: Y always.
  for (int r = 0; r < 20; ++r) EXPECT_EQ(tree().getRootNodeForMutation(1, 0.6, true), Y);
  // Locus 0: X (2 tips of 3) is its only branch of share >= 2/3.
  for (int r = 0; r < 20; ++r) EXPECT_EQ(tree().getRootNodeForMutation(0, 0.6, true), X);
}

// ---------------------------------------------------------------------------
// The single mutation of SNP loci
// ---------------------------------------------------------------------------

// The derived branch of a SNP locus: the one marginal node in state 1 whose
// marginal parent is not (the ancestral state being 0 or 2). Null when more
// than one node or none starts the derived state.
TNode* derivedBranch(TTree& tree, int locus) {
  TNode* found = nullptr;
  for (const auto& [x, parent] : marginalTree(tree, locus)) {
    if (stateOf(x, locus) != 1 || (parent != nullptr && stateOf(parent, locus) == 1)) continue;
    if (found != nullptr) return nullptr;
    found = x;
  }
  return found;
}

int tipsInState(TTree& tree, int locus, int state) {
  int n = 0;
  for (int i = 0; i < tree.numTips; ++i) n += stateOf(tree.nodeAt(i), locus) == state ? 1 : 0;
  return n;
}

TEST_F(MutationModelsTest, SnpLociTakeOneDerivedStateOnABranchOfEnoughShare) {
  constexpr int n = 12;
  HandTree h(tree(), n, 4);
  setLoci(d(), {{SNP, 0.0}, {SNP, 0.0}, {SNP, 0.0}, {SNP, 0.0}}, 0.25);
  std::mt19937_64 rng(5);
  for (int r = 0; r < 100; ++r) {
    h.restart();
    kingmanTree(h, n, 1000.0, rng);
    EXPECT_EQ(sprinkle(d()), 0);
    EXPECT_EQ(TNode::tree_length, 0.0);
    EXPECT_EQ(TNode::count_polym_sites(), 0);
    for (int l = 0; l < 4; ++l) {
      const int derived = tipsInState(tree(), l, 1);
      if (tipsInState(tree(), l, 2) > 0) {
        // Fallback: no branch other than the root's reaches a quarter.
        EXPECT_EQ(tipsInState(tree(), l, 2) + derived, n);
        continue;
      }
      TNode* branch = derivedBranch(tree(), l);
      ASSERT_NE(branch, nullptr) << "exactly one derived branch";
      EXPECT_NE(branch, tree().locusMRCA[l]);
      EXPECT_EQ(derived, branch->numDesc[0]);
      EXPECT_GE(static_cast<double>(derived) / n, 0.25);
      EXPECT_EQ(tipsInState(tree(), l, 0), n - derived);
    }
  }
}

// A cherry (A, B) joined at generation 1 and C, root at 3: branches A 1,
// B 1, their parent 2, C 3 (the root has none). With a minimum frequency of
// 0 each carries the mutation with chance length / 7. Over R = 14000 loci
// each share is within 4 sqrt(q (1 - q) / R).
TEST_F(MutationModelsStatistical, SnpBranchDrawnInProportionToItsLength) {
  constexpr int L = 50;
  HandTree h(tree(), 3, L);
  TNode* ab = h.coalesce(h.tip(0), h.tip(1), 1);
  h.coalesce(ab, h.tip(2), 3);
  setLoci(d(), std::vector<LocusParams>(L, {SNP, 0.0}), 0.0);
  const std::vector<TNode*> branches = {h.tip(0), h.tip(1), ab, h.tip(2)};
  const std::vector<double> share = {1.0 / 7, 1.0 / 7, 2.0 / 7, 3.0 / 7};
  std::vector<int> hits(4, 0);
  constexpr int R = 14000;
  for (int r = 0; r < R / L; ++r) {
    sprinkle(d());
    for (int l = 0; l < L; ++l) {
      TNode* branch = derivedBranch(tree(), l);
      ASSERT_NE(branch, nullptr);
      const auto at = std::find(branches.begin(), branches.end(), branch);
      ASSERT_NE(at, branches.end()) << "the root has no branch";
      ++hits[static_cast<std::size_t>(at - branches.begin())];
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const double q = share[i];
    EXPECT_NEAR(static_cast<double>(hits[i]) / R, q, 4.0 * std::sqrt(q * (1.0 - q) / R)) << i;
  }
}

TEST_F(MutationModelsTest, SnpWithoutBranchOfEnoughShareFallsBackToStateTwo) {
  HandTree h(tree(), 5, 3);
  std::mt19937_64 rng(17);
  kingmanTree(h, 5, 100.0, rng);
  setLoci(d(), {{SNP, 0.0}, {SNP, 0.0}, {SNP, 0.0}}, 1.5);
  sprinkle(d());
  for (int l = 0; l < 3; ++l) {
    TNode* branch = derivedBranch(tree(), l);
    ASSERT_NE(branch, nullptr);
    for (const auto& [x, parent] : marginalTree(tree(), l)) {
      EXPECT_TRUE(stateOf(x, l) == 1 || stateOf(x, l) == 2);
    }
    EXPECT_EQ(tipsInState(tree(), l, 1), branch->numDesc[0]);
  }
}

TEST_F(MutationModelsTest, TreeOfOneTipTakesTheAncestralStates) {
  HandTree h(tree(), 1, 3);
  setLoci(d(), {{SNP, 0.0}, {DNA, 0.5}, {MICROSAT, 0.5, 0.5, 4.0}}, 0.1);
  EXPECT_EQ(sprinkle(d()), 0);
  EXPECT_EQ(stateOf(h.tip(0), 0), 2) << "no branch: the fallback's ancestral state";
  EXPECT_GE(stateOf(h.tip(0), 1), 0);
  EXPECT_LE(stateOf(h.tip(0), 1), 3);
  EXPECT_EQ(stateOf(h.tip(0), 2), 0);
  EXPECT_EQ(TNode::tree_length, 0.0);
}

// The candidate lists serve the next SNP locus of a tree without
// recombination that asks for the same minimum frequency; another minimum
// or recombination searches anew; none of these grows the lists again.
TEST_F(MutationModelsTest, SnpCandidatesAreReusedForTheSameMinimumFrequencyOnly) {
  HandTree h(tree(), 6, 1);
  std::mt19937_64 rng(23);
  kingmanTree(h, 6, 100.0, rng);
  TNode* root = tree().locusMRCA[0];
  setLoci(d(), {{SNP, 0.0}}, 0.3);
  sprinkle(d());
  const auto weights = [] {
    return std::vector<double>(TTree::nodeWeights.data, TTree::nodeWeights.data + TTree::nodeWeights.count);
  };
  tree().getRootNodeForMutation(0, 0.3, false);
  const std::vector<double> first = weights();
  const double* storage = TTree::nodeWeights.data;
  TNode* const* slots = TTree::matchingNodes.data;

  root->time += 50;  // every branch below the root grows: weights change
  tree().getRootNodeForMutation(0, 0.3, false);
  EXPECT_EQ(weights(), first) << "reused";
  tree().getRootNodeForMutation(0, 0.2, false);
  const std::vector<double> second = weights();
  EXPECT_NE(second, first) << "searched anew";
  root->time += 50;
  tree().getRootNodeForMutation(0, 0.2, true);
  const std::vector<double> third = weights();
  EXPECT_NE(third, second) << "searched anew with recombination";
  root->time += 50;
  tree().getRootNodeForMutation(0, 0.2, true);
  EXPECT_NE(weights(), third) << "never reused with recombination";
  EXPECT_EQ(TTree::nodeWeights.data, storage);
  EXPECT_EQ(TTree::matchingNodes.data, slots);
}

// Blocks of a parsed chromosome: every SNP locus uses its own block's
// minimum frequency, found through the block sizes of the chromosome the
// tables hold.
TEST_F(MutationModelsTest, SnpLociUseTheMinimumFrequencyOfTheirBlock) {
  testsupport::ScratchDir dir("snpblocks");
  const auto path = dir.write("blocks.par",
                              "2\n"
                              "#chromosome 1\n3\nSNP 1 0 0.0\nSNP 2 0 0.8\nSNP 1 0 0.0\n"
                              "#chromosome 2\n2\nSNP 3 0 0.0\nSNP 1 0 0.8\n");
  g_.settings().setParameterFast(STR_GeneticFile, path.string().c_str());
  constexpr int n = 5;
  const std::vector<std::vector<double>> minimum = {{0.0, 0.8, 0.8, 0.0}, {0.0, 0.0, 0.0, 0.8}};
  for (int c = 0; c < 2; ++c) {
    d().Initialize_Recomb_Genetic_Param();
    ASSERT_GT(d().readRecombParams(c), -1.0f);
    HandTree h(tree(), n, 4);
    std::mt19937_64 rng(29);
    std::vector<bool> belowHigh(4, false);
    for (int r = 0; r < 300; ++r) {
      h.restart();
      kingmanTree(h, n, 100.0, rng);
      sprinkle(d());
      for (int l = 0; l < 4; ++l) {
        const double share = static_cast<double>(tipsInState(tree(), l, 1)) / n;
        if (tipsInState(tree(), l, 2) > 0) continue;  // fallback
        if (share < 0.8) belowHigh[static_cast<std::size_t>(l)] = true;
        EXPECT_GE(share, minimum[static_cast<std::size_t>(c)][static_cast<std::size_t>(l)]) << c << " " << l;
      }
    }
    for (int l = 0; l < 4; ++l) {
      if (minimum[static_cast<std::size_t>(c)][static_cast<std::size_t>(l)] == 0.0) {
        EXPECT_TRUE(belowHigh[static_cast<std::size_t>(l)]) << "locus " << l << " never drew from the list of 0.8";
      }
    }
  }
}

// Two DNA blocks of 100 sites with transition ratios 0.9 and 0.1 on a cherry
// whose branches carry 0.1 mutations each per site: at every site with a
// single mutation the mutated tip shows a transition (A-G, C-T) with its
// block's ratio, within 4 SE. The ratio of the last block once served both.
TEST_F(MutationModelsStatistical, EachDnaBlockMutatesWithItsOwnTransitionRatio) {
  testsupport::ScratchDir dir("dnablocks");
  const auto path = dir.write("blocks.par", "1\n#chromosome 1\n2\nDNA 100 0 0.01 0.9\nDNA 100 0 0.01 0.1\n");
  g_.settings().setParameterFast(STR_GeneticFile, path.string().c_str());
  d().Initialize_Recomb_Genetic_Param();
  ASSERT_GT(d().readRecombParams(0), -1.0f);
  HandTree h(tree(), 2, 200);
  TNode* root = h.coalesce(h.tip(0), h.tip(1), 10);
  int singles[2] = {0, 0};
  int transitions[2] = {0, 0};
  for (int r = 0; r < 300; ++r) {
    sprinkle(d());
    for (int l = 0; l < 200; ++l) {
      if (h.tip(0)->mutationsAt(l) + h.tip(1)->mutationsAt(l) != 1) continue;
      const TNode* mutated = h.tip(0)->mutationsAt(l) == 1 ? h.tip(0) : h.tip(1);
      const int block = l / 100;
      ++singles[block];
      if (stateOf(mutated, l) == (stateOf(root, l) ^ 1)) ++transitions[block];
    }
  }
  const double ratios[2] = {0.9, 0.1};
  for (int block = 0; block < 2; ++block) {
    ASSERT_GT(singles[block], 1000);
    const double r = ratios[block];
    const double share = static_cast<double>(transitions[block]) / singles[block];
    EXPECT_NEAR(share, r, 4.0 * std::sqrt(r * (1.0 - r) / singles[block])) << "block " << block;
  }
}

TEST_F(MutationModelsTest, SnpBlocksOfTablesWithoutChromosomeAreRefused) {
  HandTree h(tree(), 2, 2);
  h.coalesce(h.tip(0), h.tip(1), 4);
  setLoci(d(), {{SNP, 0.0}, {SNP, 0.0}});
  d().snpMinFrequencies->Add(0.5);
  d().transitionRatios->Add(0.5);
  d().numBlocks = 2;
  EXPECT_THROW(sprinkle(d()), TException);
  EXPECT_NE(log_.text().find("linkage blocks of the SNP loci are unknown"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Counters of a chromosome
// ---------------------------------------------------------------------------

TEST_F(MutationModelsTest, ChromosomeAfterALongerOneHasExactlyItsHitCounters) {
  {
    HandTree h(tree(), 4, 5);
    std::mt19937_64 rng(31);
    kingmanTree(h, 4, 1000.0, rng);
    setLoci(d(), {{STANDARD, 0.0}, {STANDARD, 0.0}, {STANDARD, 0.0}, {STANDARD, 1e-2}, {STANDARD, 1e-2}});
    sprinkle(d());
    ASSERT_EQ(TNode::count_polym_sites(), 2);
  }
  HandTree h(tree(), 4, 3);
  std::mt19937_64 rng(37);
  kingmanTree(h, 4, 1000.0, rng);
  setLoci(d(), {{STANDARD, 0.0}, {DNA, 0.0}, {MICROSAT, 0.0}});
  EXPECT_EQ(sprinkle(d()), 0);
  EXPECT_EQ(TNode::hits.count, 3);
  EXPECT_EQ(TNode::count_polym_sites(), 0);
}

TEST_F(MutationModelsTest, CountsOfSeveralLociSumAndEachLocusKeepsItsOwn) {
  HandTree h(tree(), 6, 3);
  std::mt19937_64 rng(41);
  const long length = kingmanTree(h, 6, 1000.0, rng);
  setLoci(d(), {{DNA, 1e-3}, {SNP, 0.0}, {MICROSAT, 3e-3, 0.2}}, 0.1);
  const std::int64_t count = sprinkle(d());
  EXPECT_EQ(count, TNode::hits[0] + TNode::hits[2]);
  EXPECT_EQ(TNode::hits[1], 0);
  EXPECT_NEAR(TNode::tree_length, static_cast<double>(length) * 4e-3, 1e-9);
  std::int64_t onTree0 = 0;
  std::int64_t onTree2 = 0;
  for (const auto& [x, parent] : marginalTree(tree(), 0)) {
    onTree0 += x->mutationsAt(0);
    onTree2 += x->mutationsAt(2);
    EXPECT_EQ(x->numMutations, x->mutationsAt(2)) << "numMutations: the last locus walked";
    EXPECT_EQ(x->mutationsAt(1), 0);
  }
  EXPECT_EQ(onTree0, TNode::hits[0]);
  EXPECT_EQ(onTree2, TNode::hits[2]);
}

TEST_F(MutationModelsTest, CallThatDoesNotMatchTheTreeIsRefused) {
  HandTree h(tree(), 2, 1);
  h.coalesce(h.tip(0), h.tip(1), 4);
  setLoci(d(), {{DNA, 1e-3}, {DNA, 1e-3}});
  EXPECT_THROW(sprinkle(d()), TException);
  HandTree open(tree(), 3, 1);
  open.coalesce(open.tip(0), open.tip(1), 4);
  setLoci(d(), {{DNA, 1e-3}});
  EXPECT_THROW(sprinkle(d()), TException);
  EXPECT_NE(log_.text().find("locus 0 has no common ancestor"), std::string::npos);
}

TEST_F(MutationModelsTest, SiteRatesStartEmpty) {
  EXPECT_EQ(TNode::mut_rates.numRates, 0);
  EXPECT_TRUE(TNode::mut_rates.rates.empty());
  EXPECT_EQ(TNode::mut_rates.rate2, 1.0);
  EXPECT_EQ(TNode::mut_rates.alpha, 0.0);
  EXPECT_EQ(TNode::mut_rates.numSpecial, 0);
}

// ---------------------------------------------------------------------------
// Operations no step of a run calls
// ---------------------------------------------------------------------------

TEST_F(MutationModelsTest, OlderSingleMutationOperations) {
  HandTree h(tree(), 3, 1);
  TNode* ab = h.coalesce(h.tip(0), h.tip(1), 2);
  TNode* root = h.coalesce(ab, h.tip(2), 5);
  EXPECT_EQ(root->count_SNP_desc(0), 3);
  EXPECT_EQ(h.tip(2)->count_SNP_desc(0), 1);

  // Positions along the branches, depth first: root-ab 0..3, ab-A 3..5,
  // ab-B 5..7, root-C 7..12. Target 5 falls on B's branch.
  setLoci(d(), {{STANDARD, 0.0}});
  sprinkle(d());
  for (TNode* x : {root, ab, h.tip(0), h.tip(1), h.tip(2)}) (*x->sequence)[0] = 0;
  EXPECT_EQ(root->add_mutations_snp(5, 0, 0), 12);
  EXPECT_EQ(TNode::hits[0], 1);
  EXPECT_EQ(stateOf(h.tip(1), 0), 1);
  EXPECT_EQ(stateOf(h.tip(0), 0), 0);
  EXPECT_EQ(stateOf(ab, 0), 0);

  // The same line with add_SNP_mutation: the first branch whose end passes
  // the target takes the mutation.
  int position = 0;
  bool done = false;
  TNode* mutated = nullptr;
  long idum = 1;
  EXPECT_EQ(root->add_SNP_mutation(&idum, 0, 0, 1, 0.0f, 0.0f, 0, nullptr, 4, position, done, mutated), 1);
  EXPECT_EQ(mutated, h.tip(0));
  EXPECT_TRUE(done);
  EXPECT_EQ(stateOf(h.tip(0), 0), 1);
  EXPECT_EQ(stateOf(h.tip(1), 0), 0);
  EXPECT_EQ(stateOf(h.tip(2), 0), 0);
}

}  // namespace
