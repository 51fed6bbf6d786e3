// NEXUS files with PAUP blocks, the tree texts of each locus, the tree files
// and the node tables, on gene trees built by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "deme.h"
#include "genealgy.h"
#include "public.h"
#include "support/genetic_fixture.h"
#include "support/run_binary.h"

namespace {

using testsupport::GeneticFixture;

// Sizes the tip's sequence to the number of alleles given and copies them in order. numSites is
// set to the same count, so a tip's row holds exactly these sites.
void setAlleles(TNode* tip, const std::vector<int>& alleles) {
  const int L = static_cast<int>(alleles.size());
  MY_TArrayAsVector<int>* s = tip->ensureSequence(L);
  for (int l = 0; l < L; ++l) s->data[l] = alleles[static_cast<std::size_t>(l)];
  tip->numSites = L;
}

// Makes an internal node of the given kind at the given time over d1 and d2 and points each
// child's ancestor at it. d2 may be null, which gives the one-sided nodes used here for the two
// parts of a recombining lineage.
TNode* join(TTree& tree, int kind, TNode* d1, TNode* d2, long time) {
  TNode* node = tree.newInternalNode(kind);
  node->desc1 = d1;
  node->desc2 = d2;
  node->time = time;
  d1->ancestor = node;
  if (d2 != nullptr) d2->ancestor = node;
  return node;
}

// Stores the per-locus mutation counts of a node for loci 0 and 1 only, so it fits the two-locus
// trees of these tests.
void setMutations(TNode* node, std::int64_t locus0, std::int64_t locus1) {
  node->locusMutations[0] = locus0;
  node->locusMutations[1] = locus1;
}

// Tips 1.1 and 2.1 sampled in cell (0,0), 3.2 in cell (0,1), two loci. The
// lineage of tip 2 recombines at step 2 between the loci: its left part r1
// carries locus 0, its right part r2 locus 1. x joins tip 1 and r1 at 3,
// y joins r2 and tip 3 at 5, z joins x and y at 8. Locus 0's tree is
// ((1, 2), 3), locus 1's (1, (2, 3)).
class RecombiningTreeTest : public ::testing::Test {
 protected:
  // The first sample adds two tips to cell (0,0) and the second adds one to cell (0,1), so
  // nodeAt(0..2) are tips 1.1, 2.1 and 3.2. startPhase(2) sets up two loci.
  RecombiningTreeTest() : g_(1, 2, 1, 100) {
    g_.addSample(0, 0, 0, 2, false, "A");
    g_.addSample(0, 1, 0, 1, false, "B");
    g_.startPhase(2);
    TTree& tree = g_.tree();
    a_ = tree.nodeAt(0);
    b_ = tree.nodeAt(1);
    c_ = tree.nodeAt(2);
    // r1 is cleared for locus 1 and r2 for locus 0, so each part of tip 2's lineage carries one
    // locus.
    r1_ = join(tree, 2, b_, nullptr, 2);
    r1_->carries[1] = 0;
    r2_ = join(tree, 2, b_, nullptr, 2);
    r2_->carries[0] = 0;
    // The second join left b's ancestor pointing at r2. It is set back to r1, and both parts are
    // recorded as b's recombination parents.
    b_->ancestor = r1_;
    b_->recombParent1 = r1_;
    b_->recombParent2 = r2_;
    x_ = join(tree, 1, a_, r1_, 3);
    y_ = join(tree, 1, r2_, c_, 5);
    z_ = join(tree, 1, x_, y_, 8);
    tree.resetLocusBookkeeping(2, 3);
    // Both loci share z as their root, so each printed marginal tree starts from the same node.
    tree.locusMRCA[0] = z_;
    tree.locusMRCA[1] = z_;
    // Mutations per locus as the mutation models leave them: a node inside a
    // marginal branch holds its own segment's, a node of the locus' tree the
    // whole branch above it. Segments: a 1 2, b 1 1, c 4 2, r1 2 0, r2 0 0,
    // x 0 5, y 3 1; locus 0 runs through r1 (above b) and y (above c),
    // locus 1 through x (above a) and r2 (above b).
    setMutations(a_, 1, 2 + 5);
    // Worked sums: b's locus-0 branch runs b then r1, giving 1 + 2 = 3. Its locus-1 branch runs b
    // then r2, giving 1 + 0 = 1. Tip a gets 1 on locus 0, where x is a real join, but 2 + 5 = 7 on
    // locus 1, where x only passes a's lineage up to z.
    setMutations(b_, 1 + 2, 1 + 0);
    setMutations(c_, 4 + 3, 2);
    setMutations(r1_, 2, 0);
    setMutations(r2_, 0, 0);
    setMutations(x_, 0, 5);
    setMutations(y_, 3, 1);
  }

  // Prints the marginal tree of one locus with the given branch-length type and rate, and returns
  // the Newick text with its trailing newline.
  std::string tree(int type, float rate, int locus) {
    std::ostringstream os;
    g_.tree().print_nodes(os, type, rate, locus);
    return os.str();
  }

  GeneticFixture g_;
  TNode* a_;
  TNode* b_;
  TNode* c_;
  TNode* r1_;
  TNode* r2_;
  TNode* x_;
  TNode* y_;
  TNode* z_;
};

// Generation lengths are differences of node times. On locus 0, tip 2 reaches x through r1, giving
// 3 - 0 = 3, and x reaches z in 8 - 3 = 5. On locus 1, tip 2 reaches y through r2, giving 5, and y
// reaches z in 3. With rate 0.5, each of these lengths is halved, for example 3 becomes 1.5.
TEST_F(RecombiningTreeTest, EachLocusPrintsItsOwnMarginalTree) {
  struct Case {
    const char* what;
    int type;
    float rate;
    int locus;
    const char* expected;
  };
  const Case cases[] = {
      {"generations, locus 0", GENERATIONS, 1.0f, 0, "((1.1:3, 2.1:3):5, 3.2:8);\n"},
      {"generations, locus 1", GENERATIONS, 1.0f, 1, "(1.1:8, (2.1:5, 3.2:5):3);\n"},
      {"mutation-rate units, locus 0", MUTATION_RATE_UNITS, 0.5f, 0, "((1.1:1.5, 2.1:1.5):2.5, 3.2:4);\n"},
      {"mutation-rate units, locus 1", MUTATION_RATE_UNITS, 0.5f, 1, "(1.1:4, (2.1:2.5, 3.2:2.5):1.5);\n"},
      // A branch that runs through r1, r2 or a one-sided join counts the
      // mutations of the locus on every segment of it.
      {"mutations, locus 0", MUTATIONS, 1.0f, 0, "((1.1:1, 2.1:3):0, 3.2:7);\n"},
      {"mutations, locus 1", MUTATIONS, 1.0f, 1, "(1.1:7, (2.1:1, 3.2:2):1);\n"},
  };
  // The case label is streamed into the failure message, so a mismatch names the type and locus
  // that broke.
  for (const Case& c : cases) {
    EXPECT_EQ(tree(c.type, c.rate, c.locus), c.expected) << c.what;
  }
}

TEST_F(RecombiningTreeTest, NexusFileOfADnaRunInItsLayout) {
  // Alleles 0, 1 and 2 print as A, G and C in the DNA matrix, so tip 1's row reads AG and tip 2's
  // row reads C?.
  setAlleles(a_, {0, 1});
  setAlleles(b_, {2, 7});  // 7 is no nucleotide: missing
  // Tip 3 holds no sequence: its row is missing data.
  TDemeCollection& demes = g_.demes();
  std::ostringstream os;
  // The arguments are taxa, loci, demes, mutation rate, alpha and transition ratio. A ratio of 0.5
  // prints as 50 percent with ts/tv 0.5/0.5 = 1.
  write_PAUP_opening(os, demes.numTaxa, 2, demes.numSampledDemes, 0.001, 0.0, 0.5);
  write_PAUP_header(os, "out/x_sim1_chrom1.log");
  write_PAUP_replicate_number(1, os);
  write_PAUP_data_header(demes.numTaxa, 2, DNA, os);
  demes.write_samples_to_PAUP_file(os, DNA);
  write_PAUP_end_matrix(os);
  write_PAUP_begin_trees(os);
  for (int l = 0; l < 2; ++l) {
    // The tree name carries simulation 1, the locus and chromosome 1, so each locus gets its own
    // statement after one shared matrix.
    write_PAUP_tree_name_perLoc(os, 1, l, GENERATIONS, 1);
    g_.tree().print_nodes(os, GENERATIONS, 1.0f, l);
  }
  write_PAUP_end(os);
  // Passing 0.03 and 2 yields a printed tree length of 0.015, with 1 site hit.
  write_PAUP_tree_length_comment(os, 0.03, 2, 1);
  write_PAUP_block(os, EQUAL_FREQ_EQUAL_RATES);
  write_PAUP_footer(os);

  const std::string expected =
      "#NEXUS\n"
      "\n[Simulated data generated by program KESTRAVA ver2 the kestrava2 authors (2010)"
      "\n\tSimulation conditions:"
      "\n\tNo. of taxa   : 3"
      "\n\tNo. of loci   : 2"
      "\n\tNo. of demes  : 2"
      "\n\tMutation rate : 0.001 per locus (site) per generation"
      "\n\tAlpha         : 0 (0=homogeneity)"
      "\n\t%Transitions  : 50 (ts/tv=1)\n]\n\n"
      "\nbegin paup; [header to log results into a log file]"
      "\n\tlog start file=out/x_sim1_chrom1.log repl=yes;"
      "\nend;"
      "\n"
      "\n[Replicate # 1 ]\n"
      "\nbegin data;"
      "\n\tdimensions ntax=3 nchar=2;"
      "\n\tformat datatype=dna;"
      "\n\tmatrix"
      "\n"
      "1.1\nAG\n"
      "2.1\nC?\n"
      "3.2\n??\n"
      "\t;\n end;\n"
      "begin trees;\n"
      "\ttree Num_generations_simul_1_chrom_1_Loc_0 = [&R] ((1.1:3, 2.1:3):5, 3.2:8);\n"
      "\ttree Num_generations_simul_1_chrom_1_Loc_1 = [&R] (1.1:8, (2.1:5, 3.2:5):3);\n"
      "end;\n"
      "\n\t[Tree length = 0.015"
      "\n\tNumber of sites hit by mutations = 1]\n"
      "\nbegin paup;"
      "\n\tset autoclose=yes warnreset=no increase=auto; [turns off user prompts]"
      "\n\tset crit=likelihood;"
      "\n\tlset nst=2 tratio=est base=equal rates=equal;"
      "\n\tlscore;"
      "\n\tsavetree brlens=yes maxdec=5 append=yes;"
      "\nend;"
      "\n"
      "\nbegin paup;  [footer to stop]"
      "\n\tlog stop;"
      "\nend;"
      "\nquit;"
      "\n";
  EXPECT_EQ(os.str(), expected);

  // A reader matches tree tips to matrix rows by label: the same set, ntax of them.
  const std::string text = os.str();
  // The matrix body is taken from just after "matrix\n" (7 characters) up to the first "\t;",
  // which ends the matrix.
  const std::string matrix = text.substr(text.find("matrix\n") + 7, text.find("\t;") - text.find("matrix\n") - 7);
  std::set<std::string> rowLabels;
  std::istringstream rows(matrix);
  // Rows alternate a label line and a data line, so they are read in pairs and only the labels are
  // kept.
  for (std::string label, data; std::getline(rows, label) && std::getline(rows, data);) rowLabels.insert(label);
  // A tip label is digits, a dot and digits, preceded by '(', ',' or a blank and followed by ':'.
  // Internal branches start with ')' and so are never matched.
  const std::regex tipLabel("[(, ]([0-9]+\\.[0-9]+):");
  for (int l = 0; l < 2; ++l) {
    const std::string newick = tree(GENERATIONS, 1.0f, l);
    std::set<std::string> treeLabels;
    for (std::sregex_iterator m(newick.begin(), newick.end(), tipLabel), end; m != end; ++m) {
      treeLabels.insert((*m)[1]);
    }
    EXPECT_EQ(treeLabels, rowLabels) << "locus " << l;
  }
  // Three labels, one per taxon, matching ntax=3 in the data header.
  EXPECT_EQ(rowLabels.size(), 3u);
}

// Both files share one header. Each locus writes its own named statement: the generation tree goes
// to one file and the mutation-count tree to the other.
TEST_F(RecombiningTreeTest, TreeFilesHoldOneStatementPerLocus) {
  std::ostringstream trueTrees;
  std::ostringstream mutationTrees;
  write_PAUP_trees_section_header(trueTrees);
  write_PAUP_trees_section_header(mutationTrees);
  for (int l = 0; l < 2; ++l) {
    write_PAUP_tree_name_perLoc(trueTrees, 3, l, GENERATIONS, 2);
    g_.tree().print_nodes(trueTrees, GENERATIONS, 1.0f, l);
    write_PAUP_tree_name_perLoc(mutationTrees, 3, l, MUTATIONS, 2);
    g_.tree().print_nodes(mutationTrees, MUTATIONS, 1.0f, l);
  }
  write_PAUP_end(trueTrees);
  write_PAUP_end(mutationTrees);

  const std::string header =
      "#NEXUS\nbegin trees;  [Treefile generated by KESTRAVA ver2, the kestrava2 authors (2010) ]\n\n";
  EXPECT_EQ(trueTrees.str(), header +
                                 "\ttree Num_generations_simul_3_chrom_2_Loc_0 = [&R] ((1.1:3, 2.1:3):5, 3.2:8);\n"
                                 "\ttree Num_generations_simul_3_chrom_2_Loc_1 = [&R] (1.1:8, (2.1:5, 3.2:5):3);\n"
                                 "end;\n");
  EXPECT_EQ(mutationTrees.str(), header +
                                     "\ttree Num_mutations_simul_3_chrom_2_Loc_0 = [&R] ((1.1:1, 2.1:3):0, 3.2:7);\n"
                                     "\ttree Num_mutations_simul_3_chrom_2_Loc_1 = [&R] (1.1:7, (2.1:1, 3.2:2):1);\n"
                                     "end;\n");
}

// Two tips in one cell joined at time 10 give both branches a length of 10 - 0 = 10.
TEST(NexusTest, TwoTipTreePrintsBranchLengthsInGenerations) {
  GeneticFixture g(1, 1, 1, 100);
  g.addSample(0, 0, 0, 2);
  g.startPhase(1);
  TTree& tree = g.tree();
  TNode* root = join(tree, 1, tree.nodeAt(0), tree.nodeAt(1), 10);
  tree.resetLocusBookkeeping(1, 2);
  tree.locusMRCA[0] = root;
  std::ostringstream os;
  tree.print_nodes(os, GENERATIONS, 1.0f, 0);
  EXPECT_EQ(os.str(), "(1.1:10, 2.1:10);\n");
}

TEST(NexusTest, DataHeaderNamesTheDataType) {
  struct Case {
    Mut_Type type;
    const char* format;
  };
  const Case cases[] = {
      {DNA, "\n\tformat datatype=dna;\n"},
      {RFLP, "\n\tformat datatype=standard symbols=\"01\";\n"},
      {MICROSAT, "\n\tformat datatype=continuous;\n"},
      {STANDARD, "\n\tformat datatype=standard symbols=\"0123\";\n"},
      {SNP, "\n\tformat datatype=standard symbols=\"012\";\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    // ntax and nchar echo the first two arguments. Only the format line changes with the data
    // type.
    write_PAUP_data_header(12, 4, c.type, os);
    EXPECT_EQ(os.str(), std::string("\nbegin data;\n\tdimensions ntax=12 nchar=4;") + c.format + "\tmatrix\n")
        << c.type;
  }
}

// The matrix type decides how a row is written, and each locus's own type decides whether its
// value fits. A value that fits nowhere prints as '?'. Continuous (MICROSAT) matrices add 500 to
// each value and follow it with a blank.
TEST(NexusTest, MatrixRowsShowOnlyTheLociTheDeclaredDatatypeHolds) {
  struct Case {
    const char* what;
    Mut_Type matrix;
    std::vector<int> types;
    std::vector<int> alleles;  // empty: no sequence
    const char* row;
  };
  const Case cases[] = {
      {"DNA letters; a value that is no nucleotide is missing", DNA, {DNA, DNA}, {1, -1}, "G?"},
      {"repeat 501 is no nucleotide", DNA, {DNA, MICROSAT}, {2, 1}, "C?"},
      {"digit states are no nucleotides", DNA, {SNP, RFLP}, {0, 1}, "??"},
      {"repeat numbers + 500, each with a blank", MICROSAT, {MICROSAT, MICROSAT}, {3, -2}, "503 498 "},
      {"a continuous matrix holds no letters", MICROSAT, {MICROSAT, DNA}, {1, 0}, "501 ? "},
      {"RFLP states", RFLP, {RFLP, RFLP}, {1, 0}, "10"},
      {"SNP states reach 2, beyond the RFLP symbols", RFLP, {RFLP, SNP}, {1, 1}, "1?"},
      {"STANDARD in an RFLP matrix; a repeat number is no state", RFLP, {STANDARD, MICROSAT}, {0, 1}, "0?"},
      {"SNP with RFLP", SNP, {SNP, RFLP}, {2, 1}, "21"},
      {"a value outside the SNP symbols", SNP, {SNP, SNP}, {2, 3}, "2?"},
      {"STANDARD with SNP", STANDARD, {STANDARD, SNP}, {0, 2}, "02"},
      {"STANDARD holds no letters or repeat numbers", STANDARD, {DNA, MICROSAT}, {1, 1}, "??"},
      {"no sequence, continuous", MICROSAT, {MICROSAT, MICROSAT}, {}, "? ? "},
      {"no sequence, standard", STANDARD, {STANDARD, STANDARD}, {}, "??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeneticFixture g(1, 1, 1, 100);
    g.addSample(0, 0, 0, 1);
    g.startPhase(2);
    // Each case writes its per-locus types into the deme collection's type table before printing.
    for (int l = 0; l < 2; ++l) g.demes().mutTypes->data[l] = c.types[static_cast<std::size_t>(l)];
    // An empty allele list leaves the tip without a sequence, so every locus prints as missing.
    if (!c.alleles.empty()) setAlleles(g.tree().nodeAt(0), c.alleles);
    std::ostringstream os;
    g.demes().write_samples_to_PAUP_file(os, c.matrix);
    EXPECT_EQ(os.str(), std::string("1.1\n") + c.row + "\n");
  }
}

TEST(NexusTest, MatrixRowsWithoutATypeTableTakeTheMatrixType) {
  GeneticFixture g(1, 1, 1, 100);
  TDeme* d = g.addSample(0, 0, 0, 1);
  g.startPhase(2);
  setAlleles(g.tree().nodeAt(0), {3, -2});
  std::ostringstream os;
  // Called on the deme directly with MICROSAT. The values 3 and -2 print as 503 and 498, each
  // followed by a blank.
  d->print_haplotypes_for_PAUP(os, MICROSAT);
  EXPECT_EQ(os.str(), "1.1\n503 498 \n");
}

// The ratio is printed as a percentage, with ts/tv = ratio / (1 - ratio). For example, 0.75 gives
// 75 and 0.75/0.25 = 3. A ratio of 1 prints inf.
TEST(NexusTest, OpeningCommentGivesTheTransitionRatio) {
  struct Case {
    double ratio;
    const char* line;
  };
  const Case cases[] = {
      {1.0, "\n\t%Transitions  : 100 (ts/tv=inf)\n]\n\n"},
      {0.75, "\n\t%Transitions  : 75 (ts/tv=3)\n]\n\n"},
      {0.0, "\n\t%Transitions  : 0 (ts/tv=0)\n]\n\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    write_PAUP_opening(os, 10, 4, 2, 0.002, 0.5, c.ratio);
    const std::string text = os.str();
    // Only the tail is compared, since the transition line and the closing bracket end the opening
    // comment.
    EXPECT_EQ(text.substr(text.size() - std::string(c.line).size()), c.line);
    EXPECT_NE(text.find("\n\tMutation rate : 0.002 per locus (site) per generation"), std::string::npos);
    EXPECT_NE(text.find("\n\tAlpha         : 0.5 (0=homogeneity)"), std::string::npos);
  }
}

// Only the lset line depends on the model. A value outside the listed models (7) leaves that line
// empty and the rest of the block unchanged.
TEST(NexusTest, PaupBlockWritesTheModelLine) {
  struct Case {
    int model;
    const char* line;
  };
  const Case cases[] = {
      {EQUAL_FREQ_GAMMA_RATES, "\n\tlset nst=2 tratio=est base=equal rates=gamma shape=est ncat=8;"},
      {EQUAL_FREQ_EQUAL_RATES, "\n\tlset nst=2 tratio=est base=equal rates=equal;"},
      {GAMMA_RATES, "\n\tlset nst=2 tratio=est rates=gamma shape=est ncat=8;"},
      {EQUAL_RATES, "\n\tlset nst=2 tratio=est rates=equal;"},
      {7, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    write_PAUP_block(os, static_cast<Mut_Model>(c.model));
    EXPECT_EQ(os.str(), std::string("\nbegin paup;"
                                    "\n\tset autoclose=yes warnreset=no increase=auto; [turns off user prompts]"
                                    "\n\tset crit=likelihood;") +
                            c.line + "\n\tlscore;\n\tsavetree brlens=yes maxdec=5 append=yes;\nend;\n")
        << c.model;
  }
}

TEST(NexusTest, TreeStatementHeadsByType) {
  std::ostringstream os;
  // The per-locus head names the type, simulation, chromosome and locus. The older heads name only
  // a tree number, and write_PAUP_tree_header also opens a "begin tree;" block.
  write_PAUP_tree_name_perLoc(os, 2, 0, MUTATION_RATE_UNITS, 3);
  write_PAUP_tree_name(os, 4, GENERATIONS);
  write_PAUP_tree_name(os, 4, MUTATIONS);
  write_PAUP_tree_header(os, 5);
  EXPECT_EQ(os.str(),
            "\ttree Mutation_rate_simul_2_chrom_3_Loc_0 = [&R] "
            "\ttree Number_generations_tree_4 = [&R] "
            "\ttree Number_mutations_tree_4 = [&R] "
            "\nbegin tree;\n\ttree true_tree_5 = [&R] ");
}

// ---------------------------------------------------------------------------
// Node tables
// ---------------------------------------------------------------------------

// Tips 1 and 2 in cell 0, layer 0; tip 3 in cell 1 of the last layer, whose
// lineage moved to cell 0 at generation 96. Node 4 joins 1 and 2 in cell 0
// at generation 97, node 5 joins 4 and 3 in cell 1 at generation 92.
std::string nodeTable(int layers, const testsupport::ScratchDir& dir) {
  // Join times 3 and 8 are not what the table shows. It lists the generations stored through
  // Store_Node_Migration: 97, 92 and tip 3's move at 96, while tips show generation 100.
  GeneticFixture g(1, 2, layers, 100);
  g.addSample(0, 0, 0, 2);
  g.addSample(0, 1, layers - 1, 1);
  g.startPhase(1);
  TTree& tree = g.tree();
  TNode* tip3 = tree.nodeAt(2);
  // Tip 3 starts in cell 1 at generation 100 and records its move to cell 0 at 96, so its row
  // lists two deme entries.
  tip3->Store_Node_Migration(g.index(0, 0), 96, 0);
  TNode* x = join(tree, 1, tree.nodeAt(0), tree.nodeAt(1), 3);
  x->Store_Node_Migration(g.index(0, 0), 97, 0);
  TNode* z = join(tree, 1, x, tip3, 8);
  z->Store_Node_Migration(g.index(0, 1), 92, layers - 1);
  const std::filesystem::path base = dir / "exp_north";
  // write_TreeInFile returns 1 once the file is written. The file name is the base plus
  // "_tree_sim1_chrom2.tri".
  EXPECT_EQ(tree.write_TreeInFile(1, 2, base.string().c_str()), 1);
  return testsupport::readFile(dir / "exp_north_tree_sim1_chrom2.tri");
}

TEST(NodeTableTest, OneLayerHistoriesHoldDemeAndGeneration) {
  testsupport::ScratchDir dir("node_table_one_layer");
  // Each row holds the node id, its two children (-1 for tips), the count of deme entries, those
  // entries, and the ancestor (-1 at the root). Ids count from 1.
  EXPECT_EQ(nodeTable(1, dir),
            "5\n"
            "1\t-1 -1\t1\t0 100\t\t4\n"
            "2\t-1 -1\t1\t0 100\t\t4\n"
            "3\t-1 -1\t2\t1 100\t0 96\t\t5\n"
            "4\t1 2\t1\t0 97\t\t5\n"
            "5\t4 3\t1\t1 92\t\t-1\n");
}

TEST(NodeTableTest, TwoLayerHistoriesAlsoHoldTheLayer) {
  testsupport::ScratchDir dir("node_table_two_layers");
  // With two layers every entry gains a layer column, written one above the layer passed. Layer 0
  // appears as 1, and the last layer (1) appears as 2.
  EXPECT_EQ(nodeTable(2, dir),
            "5\n"
            "1\t-1 -1\t1\t0 1 100\t\t4\n"
            "2\t-1 -1\t1\t0 1 100\t\t4\n"
            "3\t-1 -1\t2\t1 2 100\t0 1 96\t\t5\n"
            "4\t1 2\t1\t0 1 97\t\t5\n"
            "5\t4 3\t1\t1 2 92\t\t-1\n");
}

TEST(NodeTableTest, AFileThatCannotBeCreatedIsReported) {
  testsupport::ScratchDir dir("node_table_missing_folder");
  GeneticFixture g(1, 1, 1, 100);
  g.addSample(0, 0, 0, 1);
  g.startPhase(1);
  const std::filesystem::path base = dir / "no_such_folder" / "x";
  // The folder does not exist, so the file cannot be opened and the call returns 0.
  EXPECT_EQ(g.tree().write_TreeInFile(1, 1, base.string().c_str()), 0);
}

// ---------------------------------------------------------------------------
// Members that no step of a run calls
// ---------------------------------------------------------------------------

// One deme of four copies (two individuals), loci DNA, MICROSAT, DNA: locus
// 0 differs in copy 2, locus 1 in copy 3, locus 2 nowhere.
class HaplotypeInputTest : public ::testing::Test {
 protected:
  // Four copies make two individuals. Locus 0 varies only in copy 2, locus 1 only in copy 3, and
  // locus 2 is 2 everywhere.
  HaplotypeInputTest() : g_(1, 1, 1, 100) {
    deme_ = g_.addSample(0, 0, 0, 4);
    g_.startPhase(3);
    setAlleles(g_.tree().nodeAt(0), {0, 1, 2});
    setAlleles(g_.tree().nodeAt(1), {1, 1, 2});
    setAlleles(g_.tree().nodeAt(2), {0, 3, 2});
    setAlleles(g_.tree().nodeAt(3), {0, 1, 2});
    for (int t : {DNA, MICROSAT, DNA}) types_.Add(t);
  }

  GeneticFixture g_;
  TDeme* deme_;
  MY_TArrayAsVector<int> types_{10, 10};
};

TEST_F(HaplotypeInputTest, PhaseInputOfTheDemesPolymorphicSites) {
  std::ostringstream perLocus;
  deme_->print_loci_for_Phase(perLocus, 1, types_);
  // Locus 2 is monomorphic and left out, so the header gives 2 individuals, 2 loci and the type
  // letters SM. Each individual, 1_1 and 1_2, then lists its two copies, with the microsatellite
  // values raised by 500.
  EXPECT_EQ(perLocus.str(), "2\n2\nSM\n1_1\n0 501 \n1 501 \n1_2\n0 503 \n0 501 \n");
  std::ostringstream oneType;
  deme_->print_loci_for_Phase(oneType, 1, DNA);
  // With a single type for all loci, both retained loci are marked S, and locus 1 is no longer
  // written as repeat numbers plus 500.
  EXPECT_EQ(oneType.str(), "2\n2\nSS\n1_1\n0 0 \n1 0 \n1_2\n0 1 \n0 0 \n");
  std::ostringstream header;
  // The header gives individuals, loci and one letter per locus type, here 2, 3 and SMS.
  write_PHASE_Header(header, 2, 3, types_);
  EXPECT_EQ(header.str(), "2\n3\nSMS\n");
}

TEST_F(HaplotypeInputTest, HaplotyperGenotypeCodes) {
  std::ostringstream os;
  deme_->print_loci_for_Haplotyper(os);
  EXPECT_EQ(os.str(), "01\n10\n");
}

TEST_F(HaplotypeInputTest, SequencesOfTheTipsWithTheirHits) {
  g_.demes().Initialize_Recomb_Genetic_Param();
  for (int t : {DNA, MICROSAT, DNA}) g_.demes().mutTypes->Add(t);
  // TNode::hits is static and shared by all nodes. It is saved, replaced with one entry per locus
  // and restored after printing, so later tests see their own values.
  const MY_TArrayAsVector<int> savedHits = TNode::hits;
  TNode::hits.Flush();
  for (int h : {1, 1, 0}) TNode::hits.Add(h);
  std::ostringstream os;
  g_.tree().print_sequences(os);
  TNode::hits = savedHits;
  // Each tip line joins its loci with no separator: DNA alleles as letters and the microsatellite
  // locus as its value plus 500, giving A501 C for tip 1.
  EXPECT_EQ(os.str(), "Hits\t1 1 0 \n\n1\t\tA501 C\n2\t\tG501 C\n3\t\tA503 C\n4\t\tA501 C\n");
  EXPECT_EQ(g_.tree().read_TreeInFile(), 1);
}

TEST(StatisticsTablesTest, CoalescenceTimesAndRecombinationRows) {
  const double row0[] = {1.0, 2.5};
  const double row1[] = {3.0, 0.25};
  const double* values[] = {row0, row1};
  const std::vector<my_string> labels{"a", "b"};
  std::ostringstream coal;
  // Each row is its label followed by every value with six decimals, separated by semicolons.
  write_output_coalTimes(coal, labels, values, 2, 2);
  EXPECT_EQ(coal.str(), "a;   1.000000;   2.500000\nb;   3.000000;   0.250000\n");
  std::ostringstream recom;
  write_output_RecomStats(recom, labels, values, 2, 2);
  // The expected recombination table holds only the second row, written with wider padding and a
  // trailing semicolon.
  EXPECT_EQ(recom.str(), "b;        3.000000;   0.250000;\n");
}

}  // namespace
