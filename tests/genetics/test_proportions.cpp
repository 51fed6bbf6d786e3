// Lineage proportions of two-layer runs on hand-built gene trees whose
// answers are worked out by hand: the source-derivation walk of each tip,
// the common ancestor of a deme's tips, the rows of the matrix, the
// proportion file, and the matrices no run fills.
//
// Every tree here lives on a 1 x 3 grid with two layers, EndTime 20: cells
// c0, c1, c2 from west to east. The second layer is founded at generation
// T = 10, so the generation that matters is T - 1 = 9.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "TException.h"
#include "deme.h"
#include "settings.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"
#include "support/run_binary.h"

namespace {

using testsupport::GeneticFixture;

constexpr int kEndTime = 20;
constexpr int kFounding = 10;
constexpr float kNoValue = 999999.0f;

// One history entry: cell index, demographic generation, layer.
struct Entry {
  int cell;
  int generation;
  int layer;
};

void setHistory(TNode* node, const std::vector<Entry>& entries) {
  node->locationVector->count = 0;
  node->timeVector->count = 0;
  node->layerVector->count = 0;
  for (const Entry& e : entries) node->Store_Node_Migration(e.cell, e.generation, e.layer);
}

void addEntry(TNode* node, Entry e) { node->Store_Node_Migration(e.cell, e.generation, e.layer); }

// A coalescence node of a and b at the given age, made in the entry's deme.
TNode* join(TTree& tree, TNode* a, TNode* b, long age, Entry made) {
  TNode* n = tree.newInternalNode(1);
  n->desc1 = a;
  n->desc2 = b;
  a->ancestor = n;
  b->ancestor = n;
  n->time = age;
  n->layer = made.layer;
  n->Store_Node_Migration(made.cell, made.generation, made.layer);
  return n;
}

void setRoot(TTree& tree, TNode* root) {
  ASSERT_TRUE(tree.resetLocusBookkeeping(1, tree.numTips));
  tree.locusMRCA[0] = root;
}

class ProportionTest : public ::testing::Test {
 protected:
  ProportionTest() : g(1, 3, 2, kEndTime) {
    c0 = g.index(0, 0);
    c1 = g.index(0, 1);
    c2 = g.index(0, 2);
  }

  TNode* tip(int i) { return g.tree().nodeAt(i); }
  float row(int r, int s = 0, int c = 0) { return *g.demes().propEntry(r, s, c); }
  // The driver's steps before the first tree: tips, one simulation and
  // chromosome in the matrix.
  void start() {
    g.startPhase(1);
    g.demes().creatPropLineagesMatrix(1, g.demes().numSampledDemes);
  }

  testsupport::LogCapture log;
  GeneticFixture g;
  int c0 = 0;
  int c1 = 0;
  int c2 = 0;
};

// ---------------------------------------------------------------------------
// Whole samples with known answers
// ---------------------------------------------------------------------------

TEST_F(ProportionTest, EveryLineageFromTheSourceGivesOneAndNoneGivesZero) {
  g.addSource(0, 0, 0, 50, 0);
  g.addSource(0, 0, 1, 10, kFounding);  // layer 1 of c0 founded from layer 0 at T
  g.addSample(0, 0, 1, 2, false, "X");  // tips 0, 1
  g.addSample(0, 2, 1, 2, false, "Y");  // tips 2, 3
  start();
  // X: both lineages stay in c0 and step into layer 0 at T - 1.
  addEntry(tip(0), {c0, 9, 0});
  addEntry(tip(1), {c0, 9, 0});
  // Y: into layer 0 at T - 1 as well, but in c2, where no source was founded.
  addEntry(tip(2), {c2, 9, 0});
  addEntry(tip(3), {c2, 9, 0});
  TTree& tree = g.tree();
  TNode* x = join(tree, tip(0), tip(1), 15, {c0, 5, 0});
  TNode* y = join(tree, tip(2), tip(3), 14, {c2, 6, 0});
  setRoot(tree, join(tree, x, y, 18, {c1, 2, 0}));

  EXPECT_EQ(tree.LineagesProportionInSamples(g.sources(), 0, 0), 1);
  EXPECT_FLOAT_EQ(row(0), 0.5f);
  EXPECT_FLOAT_EQ(row(1), 1.0f);
  EXPECT_FLOAT_EQ(row(2), 0.0f);
}

TEST_F(ProportionTest, MixedSampleAgainstTheTreeByHand) {
  // Two sources founded at T: c0 and c2. A source founded earlier does not
  // set the founding generation.
  g.addSource(0, 0, 0, 50, 0);
  g.addSource(0, 1, 1, 10, 4);
  g.addSource(0, 0, 1, 10, kFounding);
  g.addSource(0, 2, 1, 10, kFounding);
  g.addSample(0, 1, 1, 3, false, "X");  // tips 0, 1, 2
  g.addSample(0, 2, 1, 2, false, "Y");  // tips 3, 4
  start();
  // tip 0: reaches c0 at 12, steps into layer 0 at 9 while staying: counts.
  addEntry(tip(0), {c0, 12, 1});
  addEntry(tip(0), {c0, 9, 0});
  // tip 1: arrives in c0, layer 0, at 9 from c1: moved, so no count; the
  // next entry is older than T - 1 and ends its walk.
  addEntry(tip(1), {c0, 9, 0});
  addEntry(tip(1), {c0, 8, 0});
  // tip 2: steps into layer 0 at 9, but in c1: no source there.
  addEntry(tip(2), {c1, 9, 0});
  // tip 3: steps into layer 0 in c2 at 9: counts (second source).
  addEntry(tip(3), {c2, 9, 0});
  // tip 4: still in layer 1 at generation 7: its walk ends without a count.
  addEntry(tip(4), {c2, 7, 1});
  TTree& tree = g.tree();
  TNode* a = join(tree, tip(0), tip(3), 12, {c0, 8, 0});
  TNode* b = join(tree, tip(1), tip(2), 13, {c1, 7, 0});
  TNode* c = join(tree, a, tip(4), 15, {c2, 5, 0});
  TNode* root = join(tree, b, c, 17, {c1, 3, 0});
  setRoot(tree, root);

  EXPECT_EQ(tree.LineagesProportionInSamples(g.sources(), 0, 0), 1);
  EXPECT_FLOAT_EQ(row(0), 2.0f / 5.0f);
  EXPECT_FLOAT_EQ(row(1), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(row(2), 1.0f / 2.0f);
  // The common ancestors behind these rows: X's tips meet at the root, Y's
  // at c (younger than the root on the shared path).
  EXPECT_EQ(tree.FindSampleMRCA(c1, 1), root->number);
  EXPECT_EQ(tree.FindSampleMRCA(c2, 1), c->number);
}

TEST_F(ProportionTest, AncestorsMadeInLayerOneCountEveryLineage) {
  g.addSource(0, 0, 0, 50, 0);
  g.addSource(0, 0, 1, 10, kFounding);
  g.addSample(0, 0, 1, 2, false, "X");
  g.addSample(0, 2, 1, 2, false, "Y");
  start();
  // No lineage passes the founding; X's tips meet in layer 0, Y's in layer
  // 1, and the root too was made in layer 1.
  TTree& tree = g.tree();
  TNode* x = join(tree, tip(0), tip(1), 15, {c0, 5, 0});
  TNode* y = join(tree, tip(2), tip(3), 14, {c2, 6, 1});
  setRoot(tree, join(tree, x, y, 18, {c1, 2, 1}));

  EXPECT_EQ(tree.LineagesProportionInSamples(g.sources(), 0, 0), 1);
  EXPECT_FLOAT_EQ(row(0), 1.0f);
  EXPECT_FLOAT_EQ(row(1), 0.0f);
  EXPECT_FLOAT_EQ(row(2), 1.0f);
}

// ---------------------------------------------------------------------------
// The walk of one tip
// ---------------------------------------------------------------------------

struct WalkCase {
  const char* name;
  std::vector<Entry> tip0;    // history of tip 0 (empty: its sampling entry only)
  std::vector<Entry> parent;  // history of P, the parent of tips 0 and 1
  std::vector<Entry> root;    // history of the root, the parent of P and tip 2
  int sources;                // founding sources, all in c0 and layer 1
  float expected;             // share over the three tips
};

TEST_F(ProportionTest, WalkRulesOfOneTip) {
  g.addSample(0, 0, 1, 3, false, "X");
  start();
  const std::vector<WalkCase> cases = {
      {"entry at T - 1 after a stay in the source cell", {{c0, 20, 1}, {c0, 9, 0}}, {}, {}, 1, 1.0f / 3},
      {"entries at T and above are passed over",
       {{c0, 20, 1}, {c0, 15, 1}, {c0, 10, 1}, {c0, 9, 0}}, {}, {}, 1, 1.0f / 3},
      {"previous entry in another cell", {{c1, 20, 1}, {c0, 9, 0}}, {}, {}, 1, 0.0f},
      {"the next entry of the same node is examined", {{c1, 20, 1}, {c0, 9, 0}, {c0, 9, 0}}, {}, {}, 1, 1.0f / 3},
      {"the source's own layer does not count", {{c0, 20, 1}, {c0, 9, 1}}, {}, {}, 1, 0.0f},
      {"another cell does not count", {{c2, 20, 1}, {c2, 9, 0}}, {}, {}, 1, 0.0f},
      {"the first entry of a node never counts", {{c0, 20, 1}, {c0, 15, 1}}, {{c0, 9, 0}}, {}, 1, 0.0f},
      {"a match on the parent counts for both its tips", {}, {{c0, 12, 1}, {c0, 9, 0}}, {}, 1, 2.0f / 3},
      {"an entry older than T - 1 ends the walk", {{c0, 20, 1}, {c0, 8, 1}}, {{c0, 12, 1}, {c0, 9, 0}}, {}, 1,
       1.0f / 3},
      {"a match on the root only is not counted", {}, {}, {{c0, 12, 0}, {c0, 9, 0}}, 1, 0.0f},
      {"two sources of one cell and layer add 2", {{c0, 20, 1}, {c0, 9, 0}}, {}, {}, 2, 2.0f / 3},
  };
  TTree& tree = g.tree();
  for (const WalkCase& w : cases) {
    SCOPED_TRACE(w.name);
    tree.ResetMigrations(kEndTime, 0);
    TNode* p = join(tree, tip(0), tip(1), 15, {c0, 5, 0});
    TNode* root = join(tree, p, tip(2), 18, {c1, 2, 0});
    if (!w.tip0.empty()) setHistory(tip(0), w.tip0);
    if (!w.parent.empty()) setHistory(p, w.parent);
    if (!w.root.empty()) setHistory(root, w.root);
    const std::vector<int> cells(static_cast<std::size_t>(w.sources), c0);
    const std::vector<int> otherLayers(static_cast<std::size_t>(w.sources), 0);
    const std::vector<int> layers(static_cast<std::size_t>(w.sources), 1);
    EXPECT_FLOAT_EQ(tree.CountLineagesProportion(w.sources, kFounding, cells.data(), otherLayers.data(), layers.data()),
                    w.expected);
  }
}

// ---------------------------------------------------------------------------
// Common ancestors of a deme's tips
// ---------------------------------------------------------------------------

TEST_F(ProportionTest, RunOfOneTipTakesItsParent) {
  g.addSource(0, 0, 0, 50, 0);
  g.addSource(0, 0, 1, 10, kFounding);
  g.addSample(0, 0, 1, 2, false, "X");  // tips 0, 1
  g.addSample(0, 2, 1, 1, false, "Z");  // tip 2
  start();
  TTree& tree = g.tree();
  // Z's tip meets tip 0 in a node made in layer 1.
  TNode* a = join(tree, tip(0), tip(2), 12, {c1, 8, 1});
  TNode* root = join(tree, a, tip(1), 16, {c0, 4, 0});
  setRoot(tree, root);
  EXPECT_EQ(tree.FindSampleMRCA(c2, 1), a->number);
  EXPECT_EQ(tree.FindSampleMRCA(c0, 1), root->number);
  EXPECT_EQ(tree.LineagesProportionInSamples(g.sources(), 0, 0), 1);
  EXPECT_FLOAT_EQ(row(1), 0.0f);
  EXPECT_FLOAT_EQ(row(2), 1.0f) << "its one lineage's common ancestor was made in layer 1";
}

TEST_F(ProportionTest, TiesOnThePathGoToTheLowerNode) {
  g.addSample(0, 0, 1, 3, false, "X");
  start();
  TTree& tree = g.tree();
  TNode* a = join(tree, tip(0), tip(1), 12, {c0, 8, 0});
  TNode* b = join(tree, a, tip(2), 12, {c0, 8, 0});
  setRoot(tree, b);
  EXPECT_EQ(tree.FindSampleMRCA(c0, 1), b->number) << "the only common node of all three tips";
  // Of tips 0 and 1 alone the candidates are a and b, made in the same
  // generation: the lower one wins.
  tip(2)->sampleDeme = c2;
  EXPECT_EQ(tree.FindSampleMRCA(c0, 1), a->number);
}

TEST(ProportionOneTip, TreeOfOneTipStopsItsSearchAtTheTip) {
  testsupport::LogCapture log;
  struct Case {
    int layer;
    float expected;
  };
  for (const Case& k : {Case{1, 1.0f}, Case{0, 0.0f}}) {
    SCOPED_TRACE(k.layer);
    GeneticFixture one(1, 3, 2, kEndTime);
    one.addSource(0, 0, 0, 50, 0);
    one.addSource(0, 0, 1, 10, kFounding);
    one.addSample(0, 0, k.layer, 1, false, "single");
    one.startPhase(1);
    one.demes().creatPropLineagesMatrix(1, 1);
    TTree& tree = one.tree();
    ASSERT_TRUE(tree.resetLocusBookkeeping(1, 1));  // no common ancestor
    EXPECT_EQ(tree.FindSampleMRCA(one.index(0, 0), k.layer), tree.nodeAt(0)->number);
    EXPECT_EQ(tree.LineagesProportionInSamples(one.sources(), 0, 0), 1);
    EXPECT_FLOAT_EQ(*one.demes().propEntry(0, 0, 0), k.expected);
    EXPECT_FLOAT_EQ(*one.demes().propEntry(1, 0, 0), k.expected);
  }
}

TEST_F(ProportionTest, FailedSearchKeepsTheDirectCount) {
  g.addSource(0, 0, 0, 50, 0);
  g.addSource(0, 0, 1, 10, kFounding);
  g.addSample(0, 0, 1, 2, false, "X");
  start();
  addEntry(tip(0), {c0, 9, 0});
  // The tips meet in layer 1, but the tree has no common ancestor of locus
  // 0 at which the search could stop.
  join(g.tree(), tip(0), tip(1), 12, {c0, 8, 1});
  EXPECT_EQ(g.tree().FindSampleMRCA(c0, 1), -1);
  EXPECT_EQ(g.tree().FindSampleMRCA(c2, 1), -1) << "no tip sampled there";
  EXPECT_EQ(g.tree().LineagesProportionInSamples(g.sources(), 0, 0), 1);
  EXPECT_FLOAT_EQ(row(1), 0.5f);
}

// ---------------------------------------------------------------------------
// Rows of the matrix
// ---------------------------------------------------------------------------

TEST_F(ProportionTest, SampleWithoutGeneCopiesKeepsItsOwnRow) {
  g.addSource(0, 0, 0, 50, 0);
  g.addSource(0, 0, 1, 10, kFounding);
  g.addSample(0, 0, 1, 2, false, "A");  // tips 0, 1
  g.addSample(0, 1, 1, 0, false, "Z");  // no tip
  g.addSample(0, 2, 1, 2, false, "B");  // tips 2, 3
  start();
  ASSERT_EQ(g.demes().numSampledDemes, 3);
  addEntry(tip(0), {c0, 9, 0});
  addEntry(tip(1), {c0, 9, 0});
  TTree& tree = g.tree();
  TNode* a = join(tree, tip(0), tip(1), 15, {c0, 5, 0});
  TNode* b = join(tree, tip(2), tip(3), 14, {c2, 6, 0});
  setRoot(tree, join(tree, a, b, 18, {c1, 2, 0}));
  EXPECT_EQ(tree.LineagesProportionInSamples(g.sources(), 0, 0), 1);
  EXPECT_FLOAT_EQ(row(1), 1.0f);
  EXPECT_FLOAT_EQ(row(2), kNoValue) << "a deme without tips has no value";
  EXPECT_FLOAT_EQ(row(3), 0.0f) << "B's value stays under B";
}

TEST_F(ProportionTest, ValuesGoToTheirSimulationAndChromosome) {
  g.settings().setIntParameterFast(INT_NumIndeLoci, 2);
  g.demes().set_numIndepLoci();
  g.addSource(0, 0, 0, 50, 0);
  g.addSource(0, 0, 1, 10, kFounding);
  g.addSample(0, 0, 1, 2, false, "X");
  g.startPhase(1);
  g.demes().creatPropLineagesMatrix(3, 1);
  addEntry(tip(0), {c0, 9, 0});
  setRoot(g.tree(), join(g.tree(), tip(0), tip(1), 15, {c0, 5, 0}));
  EXPECT_EQ(g.tree().LineagesProportionInSamples(g.sources(), 2, 1), 1);
  for (int s = 0; s < 3; ++s) {
    for (int c = 0; c < 2; ++c) {
      const float expected = s == 2 && c == 1 ? 0.5f : kNoValue;
      EXPECT_FLOAT_EQ(row(1, s, c), expected) << s << "," << c;
    }
  }
}

TEST_F(ProportionTest, NoLaterFoundingIsAnErrorAndChangesNothing) {
  g.addSample(0, 0, 1, 2, false, "X");
  start();
  setRoot(g.tree(), join(g.tree(), tip(0), tip(1), 15, {c0, 5, 1}));
  for (bool withSources : {false, true}) {
    SCOPED_TRACE(withSources);
    if (withSources) {
      g.addSource(0, 0, 0, 50, 0);
      g.addSource(0, 0, 1, 50, 0);
    }
    log.clear();
    EXPECT_EQ(g.tree().LineagesProportionInSamples(g.sources(), 0, 0), 0);
    EXPECT_EQ(log.text(), "ERROR WHEN COMPUTING INTROGRESSION: expansion time of layer 2 must be > 0 !\n");
    EXPECT_FLOAT_EQ(row(0), kNoValue);
    EXPECT_FLOAT_EQ(row(1), kNoValue);
  }
}

// ---------------------------------------------------------------------------
// The proportion file
// ---------------------------------------------------------------------------

TEST_F(ProportionTest, FileOfOneSimulation) {
  g.settings().setIntParameterFast(INT_NumIndeLoci, 4);
  TDemeCollection& d = g.demes();
  d.set_numIndepLoci();
  d.set_num_linkage_blocks_perchrom();
  d.set_tot_recomb_perchrom();
  g.addSample(0, 0, 1, 2, false, "north");
  g.addSample(0, 0, 1, 1, false, "again");
  g.addSample(0, 2, 1, 2, false, "south");
  g.startPhase(1);
  // Chromosome 2: no recombination rate, but two blocks; chromosome 3
  // recombines; chromosome 4's tree failed.
  for (int c = 0; c < 4; ++c) d.numBlocksPerChromosome[c] = 1;
  d.numBlocksPerChromosome[1] = 2;
  d.recombTotalPerChromosome[2] = 0.5f;
  d.creatPropLineagesMatrix(2, d.numSampledDemes);
  *d.propEntry(1, 0, 0) = 0.5f;
  *d.propEntry(2, 0, 0) = 1.0f;
  *d.propEntry(0, 0, 0) = 0.25f;  // row 0 is never written
  *d.propEntry(1, 1, 0) = 0.75f;  // another simulation

  testsupport::ScratchDir dir("proportions");
  const std::string base = (dir / "exp_north").string();
  EXPECT_EQ(d.writePropLineagesMatrix(0, my_string(base.c_str())), 1);
  EXPECT_EQ(testsupport::readFile(dir / "exp_north_Proportion_1.prop"),
            "Proportion of lineages sampled in P2 which derived from the P2 source population\n"
            "#Chrom\tnorth\tsouth\t\n"
            "Chrom_1\t0.5\t1\t\n"
            "Chrom_2 Not available with recombination!\n"
            "Chrom_3 Not available with recombination!\n"
            "Chrom_4\t999999\t999999\t\n");
  const std::string unreachable = (dir / "missing" / "exp").string();
  EXPECT_EQ(d.writePropLineagesMatrix(1, my_string(unreachable.c_str())), 0) << "a file that cannot be created";
  if (std::filesystem::exists("/dev/full")) {
    std::filesystem::create_symlink("/dev/full", dir / "full_Proportion_1.prop");
    EXPECT_EQ(d.writePropLineagesMatrix(0, my_string((dir / "full").string().c_str())), 0)
        << "a file that cannot be written completely";
  }
}

// ---------------------------------------------------------------------------
// Matrices made with their own dimensions
// ---------------------------------------------------------------------------

TEST_F(ProportionTest, ProportionMatrixIsReleasedAsItWasMade) {
  TDemeCollection& d = g.demes();
  d.numIndepLoci = 2;
  d.creatPropLineagesMatrix(3, 1);
  ASSERT_NE(d.propEntry(1, 2, 1), nullptr);
  EXPECT_FLOAT_EQ(*d.propEntry(1, 2, 1), kNoValue);
  EXPECT_EQ(d.propEntry(2, 0, 0), nullptr);
  EXPECT_EQ(d.propEntry(0, 3, 0), nullptr);
  EXPECT_EQ(d.propEntry(0, 0, 2), nullptr);
  // Counts that changed since must not steer the release (the sanitizers
  // would see rows released that were never made).
  d.numSampledDemes = 6;
  d.numSimulations = 9;
  d.creatPropLineagesMatrix(1, 4);
  EXPECT_NE(d.propEntry(4, 0, 1), nullptr);
  d.creatPropLineagesMatrix(2, -1);
  ASSERT_NE(d.propLineagesMatrix, nullptr);
  EXPECT_EQ(d.propEntry(0, 0, 0), nullptr) << "no row for fewer than 0 demes";
  d.delete_PropLineagesMatrix();
  EXPECT_EQ(d.propLineagesMatrix, nullptr);
}

TEST_F(ProportionTest, MrcaPopulationAndHaplotypeMatrices) {
  TDemeCollection& d = g.demes();
  d.creatPopMRCALocations(3, 2);
  ASSERT_NE(d.mrcaPopMatrix, nullptr);
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.mrcaPopMatrix[r][i], 999999);
  }
  d.numSampledDemes = 7;  // released with the 2 rows it was made with
  d.creatPopMRCALocations(1, 1);
  EXPECT_EQ(d.mrcaPopMatrix[0][0], 999999);

  d.resetHaplotypeMatrix();  // no matrix: nothing happens
  d.numTaxa = 3;
  d.numIndepLoci = 2;
  d.createHaplotypeMatrix(2);
  ASSERT_NE(d.haplotypeMatrix, nullptr);
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(d.haplotypeMatrix[r][i], 0);
      d.haplotypeMatrix[r][i] = r + i + 1;
    }
  }
  d.numLoci = 50;  // more loci than the rows were made for
  d.resetHaplotypeMatrix();
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.haplotypeMatrix[r][i], 0);
  }
  d.numTaxa = 10;  // released with the 4 rows it was made with
  d.delete_Haplotype_Matrix();
  EXPECT_EQ(d.haplotypeMatrix, nullptr);
}

TEST_F(ProportionTest, HaplotypeMatrixBeyondMemoryEndsThePhase) {
  TDemeCollection& d = g.demes();
  d.numIndepLoci = 3;
  EXPECT_THROW(d.createHaplotypeMatrix(INT_MAX), TException);
  EXPECT_EQ(d.haplotypeMatrix, nullptr);
  EXPECT_NE(log.text().find("TDemeCollection::createHaplotypeMatrix() : Memory allocation problem"),
            std::string::npos);
}

}  // namespace
