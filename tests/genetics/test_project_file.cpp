// The project file of a simulation: the allele texts kept per chromosome,
// the comment header and chromosome paragraphs, the profile, the sample
// blocks with their row labels and the structure section, on samples and
// alleles set by hand.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "deme.h"
#include "genealgy.h"
#include "public.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::GeneticFixture;

MY_TArrayAsVector<int> typeTable(const std::vector<int>& types) {
  MY_TArrayAsVector<int> table(10, 10);
  for (int t : types) table.Add(t);
  return table;
}

// Gives a tip its alleles, one per locus of the chromosome.
void setAlleles(TNode* tip, const std::vector<int>& alleles) {
  // Each allele goes to the locus at its own index, and numSites is set to the number of alleles
  // given. For example, {0, 1, 3} fills loci 0 to 2 and gives the tip 3 sites.
  const int L = static_cast<int>(alleles.size());
  MY_TArrayAsVector<int>* s = tip->ensureSequence(L);
  for (int l = 0; l < L; ++l) s->data[l] = alleles[static_cast<std::size_t>(l)];
  tip->numSites = L;
}

// Copies the characters through c_str(), so that EXPECT_EQ compares text contents and not
// pointers.
std::string text(const my_string& s) { return s.c_str(); }

// ---------------------------------------------------------------------------
// Allele texts
// ---------------------------------------------------------------------------

// The row of a single gene copy under the run type the profile declares:
// its alleles as kept after one chromosome, between the row label and the
// closing tab.
std::string rowOfOneCopy(Mut_Type run, const std::vector<int>& types, const std::vector<int>& alleles,
                         bool oneType) {
  // The tip at nodeAt(0) is this sample's only gene copy, so the row under label 1_1 belongs to
  // it.
  GeneticFixture g(1, 1, 1, 10);
  g.addSample(0, 0, 0, 1);
  // The phase gets one locus per type entry, so the types and the alleles must have the same
  // length.
  g.startPhase(static_cast<int>(types.size()));
  // With an empty allele list the tip has no sequence. Each locus is then printed as the missing
  // mark '?'.
  if (!alleles.empty()) setAlleles(g.tree().nodeAt(0), alleles);
  // Chooses which write_locus_data_to_array overload keeps the allele texts: the single type, or
  // the per-locus table.
  if (oneType) {
    g.demes().write_locus_data_to_array(static_cast<Mut_Type>(types[0]));
  } else {
    g.demes().write_locus_data_to_array(typeTable(types));
  }
  std::ostringstream os;
  g.demes().write_loci_to_Tessarin_file(os, run, 0);
  const std::string out = os.str();
  // A row opens with the copy label and a second tab-separated column, and the alleles follow
  // them.
  const std::string label = "1_1\t1\t";
  // Each chromosome's text ends in a tab, and the row ends in a newline. With one chromosome, the
  // alleles are what lies between the label and the first "\t\n". For example, "1_1\t1\tAGT\t\n"
  // gives "AGT".
  const std::size_t from = out.find(label) + label.size();
  return out.substr(from, out.find("\t\n", from) - from);
}

// The expected rows show the codes: DNA 0, 1, 2, 3 print as A, G, C, T, and a microsatellite
// repeat r prints as 500 + r. For example, -4 prints as 496.
TEST(ProjectFileTest, RowsSeparateTheAllelesAsTheProfileDeclares) {
  struct Case {
    const char* what;
    Mut_Type run;
    std::vector<int> types;
    std::vector<int> alleles;  // empty: the tip holds no sequence
    const char* row;
  };
  const Case cases[] = {
      // LocusSeparator=NONE: one character per locus.
      {"DNA letters run together", DNA, {DNA, DNA, DNA}, {0, 1, 3}, "AGT"},
      {"RFLP states run together", RFLP, {RFLP, RFLP, RFLP}, {1, 0, 1}, "101"},
      {"a tip without sequence, DNA", DNA, {DNA, DNA}, {}, "??"},
      // LocusSeparator=WHITESPACE: every allele followed by a blank.
      {"repeat numbers + 500", MICROSAT, {MICROSAT, MICROSAT}, {3, -4}, "503 496 "},
      {"SNP digits", SNP, {SNP, SNP, SNP}, {0, 1, 2}, "0 1 2 "},
      {"STANDARD states", STANDARD, {STANDARD, STANDARD, STANDARD}, {0, 0, 0}, "0 0 0 "},
      {"DNA letters of a run of several types", STANDARD, {DNA, DNA, MICROSAT}, {2, 3, -4}, "C T 496 "},
      {"RFLP, DNA and SNP together", STANDARD, {RFLP, DNA, SNP}, {1, 0, 2}, "1 A 2 "},
      {"a tip without sequence, several types", STANDARD, {DNA, DNA, MICROSAT}, {}, "? ? ? "},
  };
  // These cases always pass false, so the texts are kept through the per-locus table even when
  // every locus has the same type.
  for (const Case& c : cases) {
    EXPECT_EQ(rowOfOneCopy(c.run, c.types, c.alleles, false), c.row) << c.what;
  }
}

// When every locus has one type, the scalar overload must keep the same texts as the table
// overload. The row format follows only the run type.
TEST(ProjectFileTest, AllelesKeptWithOneTypeForEveryLocusPrintTheSame) {
  struct Case {
    Mut_Type type;
    std::vector<int> alleles;
    const char* row;
  };
  const Case cases[] = {
      {DNA, {0, 1, 2}, "AGC"},
      {SNP, {1, 0, 2}, "1 0 2 "},
      {MICROSAT, {1, 2, -1}, "501 502 499 "},
      {STANDARD, {0, 0, 0}, "0 0 0 "},
  };
  for (const Case& c : cases) {
    // The enum prints as its integer value in a failure message.
    EXPECT_EQ(rowOfOneCopy(c.type, {c.type, c.type, c.type}, c.alleles, true), c.row) << c.type;
  }
}

// ---------------------------------------------------------------------------
// The whole file
// ---------------------------------------------------------------------------

// Two demes: (0,0) holds the samples "A1" (2 copies) and "A2" (1 copy), the
// first and third of the sample file; (0,1) holds "B" (2 copies), the
// second. The tips of (0,0) come first: A1's two, then A2's.
class ProjectFileLayoutTest : public ::testing::Test {
 protected:
  ProjectFileLayoutTest() : g_(1, 2, 1, 100) {
    g_.addSample(0, 0, 0, 2, false, "A1");
    g_.addSample(0, 1, 0, 2, false, "B");
    g_.addSample(0, 0, 0, 1, false, "A2");
  }

  // One chromosome: the tips' alleles, then the texts the driver keeps.
  void simulateChromosome(const std::vector<int>& types, const std::vector<std::vector<int>>& alleles) {
    // The locus count is static on TNode, so it is set for each chromosome before the tips get
    // alleles: 2 loci for the first chromosome, 1 for the second.
    TNode::num_linked_loci = static_cast<int>(types.size());
    // Rows in the expected file hold the texts of both chromosomes, so reset() between chromosomes
    // leaves the texts already kept.
    g_.demes().reset();
    // Tips go in tip order: A1's two, then A2's one, then B's two. So the third allele vector {0,
    // 0} becomes A2's row "A A", not a row of B.
    for (std::size_t k = 0; k < alleles.size(); ++k) setAlleles(g_.tree().nodeAt(static_cast<int>(k)), alleles[k]);
    g_.demes().write_locus_data_to_array(typeTable(types));
  }

  GeneticFixture g_;
};

TEST_F(ProjectFileLayoutTest, CommentHeaderChromosomesAndSectionsInTheirLayout) {
  // Two loci per chromosome, the largest count a chromosome uses here.
  g_.startPhase(2);
  std::ostringstream os;
  // The sampled deme sizes give the "#Deme #n" lines: deme 1 holds 3 genes (A1 2 plus A2 1) and
  // deme 2 holds 2.
  write_Tessarin_comment_header(os, g_.demes().sampledDemeSizes(), 2);

  write_Tessarin_chromosome_heading(os, 1, 1);
  TessarinBlock dna;
  dna.type = DNA;
  dna.numLoci = 2;
  dna.recombinationRate = 0.01;
  dna.mutationRate = 0.0005;
  write_Tessarin_block_paragraph(os, 1, dna);
  simulateChromosome({DNA, DNA}, {{0, 1}, {2, 3}, {0, 0}, {1, 1}, {3, 2}});

  write_Tessarin_chromosome_heading(os, 2, 1);
  TessarinBlock microsat;
  microsat.type = MICROSAT;
  microsat.numLoci = 1;
  microsat.mutationRate = 0.001;
  // The microsatellite block sets no recombination rate and no range. The paragraph prints "0" and
  // "(No range constraint)" for them.
  write_Tessarin_block_paragraph(os, 1, microsat);
  simulateChromosome({MICROSAT}, {{1}, {-2}, {0}, {4}, {1}});

  // The run type is STANDARD because the chromosomes mix DNA and MICROSAT. It declares 3 samples,
  // and the last argument 0 gives GenotypicData=0.
  write_Tessarin_header(3, STANDARD, os, 0);
  // Rows are grouped by sample in file order (A1, B, A2), even though A2's tip comes before B's.
  // A2's copy is labelled 3_3 because copy numbers continue inside deme (0,0) after A1's 1 and 2.
  g_.demes().write_loci_to_Tessarin_file(os, STANDARD, 0);
  // The structure section lists every sample name as one group, in sample-file order.
  g_.demes().write_group_section_to_Tessarin_file(os);

  const std::string expected =
      "#Tessarin input file written by the simulation program KESTRAVA ver2 (the kestrava2 authors 2010)\n"
      "\n"
      "#Simulation parameters:\n"
      "#======================\n"
      "\n#Deme sizes\n"
      "\n#Sample sizes (in number of genes)\n"
      "#Deme #1\t3\n"
      "#Deme #2\t2\n"
      "\n#Number of chromosome        : 2\n\n"
      "\n#Chromosome no 1\n"
      "#---------------\n"
      "#Num Linkage Blocks: 1\n"
      "\n#Blocks n 1\n"
      "#DNA\n"
      "#Num linked loci      : 2\n"
      "#Recombination rate per generation      : 0.01\n"
      "#Mutation rate per generation      : 0.0005\n"
      "\n#Chromosome no 2\n"
      "#---------------\n"
      "#Num Linkage Blocks: 1\n"
      "\n#Blocks n 1\n"
      "#MICROSAT (No range constraint)\n"
      "#Num linked loci      : 1\n"
      "#Recombination rate per generation      : 0\n"
      "#Mutation rate per generation      : 0.001\n"
      "\n[Profile]\n"
      "\tTitle=\"A series of simulated samples\"\n"
      "\tNbSamples=3\n"
      "\tGenotypicData=0\n"
      "\tGameticPhase=1\n"
      "\tRecessiveData=0\n"
      "\tDataType=STANDARD\n"
      "\tLocusSeparator=WHITESPACE\n"
      "\tMissingData='?'\n"
      "\n[Data]\n"
      "\t[[Samples]]\n\n"
      "\t\tSampleName=\"A1\"\n"
      "\t\tSampleSize=2\n"
      "\t\tSampleData= {\n"
      "1_1\t1\tA G \t501 \t\n"
      "1_2\t1\tC T \t498 \t\n"
      "\n}\n"
      "\t\tSampleName=\"B\"\n"
      "\t\tSampleSize=2\n"
      "\t\tSampleData= {\n"
      "2_1\t1\tG G \t504 \t\n"
      "2_2\t1\tT C \t501 \t\n"
      "\n}\n"
      "\t\tSampleName=\"A2\"\n"
      "\t\tSampleSize=1\n"
      "\t\tSampleData= {\n"
      "3_3\t1\tA A \t500 \t\n"
      "\n}\n"
      "\n[[Structure]]\n"
      "\n\tStructureName=\"Simulated data\""
      "\n\tNbGroups=1"
      "\n\tGroup={"
      "\n\t   \"A1\""
      "\n\t   \"B\""
      "\n\t   \"A2\""
      "\n\t}\n";
  // Each row joins its chromosomes' texts, each ending in a tab. For example, "A G \t501 \t" is
  // A1's first copy.
  EXPECT_EQ(os.str(), expected);
}

TEST(ProjectFileTest, SecondSampleOfADemeContinuesItsCopyNumbers) {
  // Five and three copies in one deme: 1_1 .. 1_5, then 2_6 .. 2_8.
  GeneticFixture g(1, 1, 1, 100);
  TDeme* d = g.addSample(0, 0, 0, 5, false, "first");
  g.addSample(0, 0, 0, 3, false, "second");
  g.startPhase(1);
  // Copy k gets allele k % 4, so copies 0 to 7 read A G C T A G C T. That gives 1_5 = A, 2_6 = G
  // and 2_8 = T.
  for (int k = 0; k < 8; ++k) setAlleles(g.tree().nodeAt(k), {k % 4});
  g.demes().write_locus_data_to_array(typeTable({DNA}));
  // The deme keeps one text for each of its 8 tips across both samples. Both samples' rows are
  // read from this one list.
  ASSERT_EQ(d->loci[0].numTexts, 8);

  std::ostringstream os;
  g.demes().write_loci_to_Tessarin_file(os, DNA, 0);
  const std::string out = os.str();
  for (const char* label : {"1_1\t1\tA\t\n", "1_5\t1\tA\t\n", "2_6\t1\tG\t\n", "2_8\t1\tT\t\n"}) {
    EXPECT_NE(out.find(label), std::string::npos) << label;
  }
  // The second sample never restarts its numbering at 1.
  EXPECT_EQ(out.find("2_1\t"), std::string::npos);
  EXPECT_NE(out.find("SampleName=\"second\"\n\t\tSampleSize=3\n"), std::string::npos);
}

TEST(ProjectFileTest, GenotypicRowsPairTheCopiesOfAnIndividual) {
  GeneticFixture g(1, 1, 1, 100);
  g.addSample(0, 0, 0, 4, false, "G");
  g.startPhase(1);
  for (int k = 0; k < 4; ++k) setAlleles(g.tree().nodeAt(k), {k});
  g.demes().write_locus_data_to_array(typeTable({DNA}));

  std::ostringstream os;
  // With the genotypic flag the 4 copies form 2 individuals, so SampleSize is halved. The second
  // copy of each pair goes on an unlabelled line: 1_1 holds A and G, 1_2 holds C and T.
  g.demes().write_loci_to_Tessarin_file(os, DNA, 1);
  EXPECT_EQ(os.str(),
            "\t\tSampleName=\"G\"\n"
            "\t\tSampleSize=2\n"
            "\t\tSampleData= {\n"
            "1_1\t1\tA\t\n"
            "\t\tG\t\n"
            "1_2\t1\tC\t\n"
            "\t\tT\t\n"
            "\n}\n");
}

TEST(ProjectFileTest, ASampleOfADemeWithoutCopiesIsSkippedButKeepsItsNumber) {
  GeneticFixture g(1, 2, 1, 100);
  // A sample with 0 copies writes no block and no group entry. It still uses up number 1, so X's
  // copy is labelled 2_1.
  g.addSample(0, 0, 0, 0, false, "empty");
  g.addSample(0, 1, 0, 1, false, "X");
  g.startPhase(1);
  setAlleles(g.tree().nodeAt(0), {2});
  g.demes().write_locus_data_to_array(typeTable({DNA}));

  std::ostringstream os;
  g.demes().write_loci_to_Tessarin_file(os, DNA, 0);
  g.demes().write_group_section_to_Tessarin_file(os);
  const std::string out = os.str();
  EXPECT_EQ(out.find("empty"), std::string::npos);
  EXPECT_NE(out.find("2_1\t1\tC\t\n"), std::string::npos);
  EXPECT_NE(out.find("\n\tGroup={\n\t   \"X\"\n\t}\n"), std::string::npos);
}

// The cases show an SNP run declared as DataType=RFLP with a whitespace separator.
TEST(ProjectFileTest, ProfileNamesTheRunDataType) {
  struct Case {
    Mut_Type type;
    const char* lines;
  };
  const Case cases[] = {
      {MICROSAT, "\tDataType=MICROSAT\n\tLocusSeparator=WHITESPACE\n"},
      {DNA, "\tDataType=DNA\n\tLocusSeparator=NONE\n"},
      {STANDARD, "\tDataType=STANDARD\n\tLocusSeparator=WHITESPACE\n"},
      {RFLP, "\tDataType=RFLP\n\tLocusSeparator=NONE\n"},
      {SNP, "\tDataType=RFLP\n\tLocusSeparator=WHITESPACE\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    // A genotypic flag of 1 gives GenotypicData=1 and GameticPhase=0.
    write_Tessarin_header(4, c.type, os, 1);
    EXPECT_NE(os.str().find(c.lines), std::string::npos) << c.type;
    EXPECT_NE(os.str().find("\tNbSamples=4\n\tGenotypicData=1\n\tGameticPhase=0\n"), std::string::npos);
  }
}

TEST(ProjectFileTest, BlockParagraphTypeLines) {
  TessarinBlock ranged;
  ranged.type = MICROSAT;
  // The range bounds print shifted by 500: -5 and 5 become [495;505].
  ranged.microsatRange = 10;
  ranged.minAllele = -5;
  ranged.maxAllele = 5;
  TessarinBlock snp;
  snp.type = SNP;
  snp.snpMinFrequency = 0.05;
  TessarinBlock rflp;
  rflp.type = RFLP;
  TessarinBlock standard;
  standard.type = STANDARD;
  struct Case {
    TessarinBlock block;
    const char* line;
  };
  const Case cases[] = {
      {ranged, "\n#Blocks n 2\n#MICROSAT (Range constraint : 10 [495;505])\n"},
      {snp, "\n#Blocks n 2\n#SNP Minimum Frequency = 0.05\n"},
      {rflp, "\n#Blocks n 2\n#RFLP\n"},
      {standard, "\n#Blocks n 2\n#STANDARD\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    write_Tessarin_block_paragraph(os, 2, c.block);
    // rfind(line, 0) == 0 holds only when the output starts with the expected lines.
    EXPECT_EQ(os.str().rfind(c.line, 0), 0u) << os.str();
  }
}

TEST(ProjectFileTest, SampleHeaderWithANumberNamesTheSample) {
  std::ostringstream os;
  // The genotypic flag halves the 6 copies to SampleSize=3. A plain number names the sample
  // "Sample 7".
  write_Tessarin_sample_header(7, 6, os, 1);
  EXPECT_EQ(os.str(), "\t\tSampleName=\"Sample 7\"\n\t\tSampleSize=3\n\t\tSampleData= {\n");
}

// ---------------------------------------------------------------------------
// Members that no step of a run calls
// ---------------------------------------------------------------------------

MY_TArrayAsVector<my_string> texts(const std::vector<const char*>& values) {
  MY_TArrayAsVector<my_string> t(10, 10);
  for (const char* v : values) t.Add(v);
  return t;
}

TEST(ProjectFileTest, PolymorphicSitesOfAlleleTexts) {
  const MY_TArrayAsVector<my_string> copies = texts({"AGCT 501 ", "AGTT 502 ", "CGCT 501 "});
  std::vector<int> flags;
  // One flag per character over 9 characters. Positions 0 (A/A/C), 2 (C/T/C) and 7 (1/2/1) differ
  // between copies, so the count is 3.
  EXPECT_EQ(findPolymorphicLoci(copies, 3, flags), 3);
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 1, 0, 0, 0, 0, 1, 0}));

  int position = 0;
  // The overload with a position covers one stretch up to the next blank. It flags "AGCT" (2
  // sites) and moves the position past the blank to 5. The next call covers "501"/"502" and finds
  // 1 site.
  EXPECT_EQ(findPolymorphicLoci(copies, 3, position, flags), 2);
  EXPECT_EQ(flags, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(position, 5);
  EXPECT_EQ(findPolymorphicLoci(copies, 3, position, flags), 1);
  EXPECT_EQ(flags, (std::vector<int>{0, 0, 1}));

  MY_TArrayAsVector<my_string> rewritten = texts({"AGCT", "AGTT", "CGCA"});
  // Each character becomes 0 where it matches the first copy and 1 where it does not. "CGCA"
  // against "AGCT" gives "1001".
  EXPECT_EQ(findPolymorphicLociAndChangeToZeroOne(rewritten, 3, flags), 3);
  EXPECT_EQ(text(rewritten[0]), "0000");
  EXPECT_EQ(text(rewritten[1]), "0010");
  EXPECT_EQ(text(rewritten[2]), "1001");

  MY_TArrayAsVector<my_string> stretch = texts({"AG 501 ", "AC 502 "});
  position = 0;
  // Only the stretch before the blank is recoded. The microsatellite numbers stay as they were.
  EXPECT_EQ(findPolymorphicLociAndChangeToZeroOne(stretch, 2, position, flags), 1);
  EXPECT_EQ(text(stretch[0]), "00 501 ");
  EXPECT_EQ(text(stretch[1]), "01 502 ");
}

TEST(ProjectFileTest, EarlierSampleWritersPrintHitsAndOneTypeRows) {
  GeneticFixture g(1, 1, 1, 100);
  g.addSample(0, 0, 0, 2, false, "S");
  g.startPhase(2);
  setAlleles(g.tree().nodeAt(0), {0, 3});
  setAlleles(g.tree().nodeAt(1), {1, 3});
  // The hit counts are static and shared, so they are saved here and restored after the writers
  // run.
  const MY_TArrayAsVector<int> savedHits = TNode::hits;
  TNode::hits.Flush();
  TNode::hits.Add(4);
  TNode::hits.Add(0);

  std::ostringstream all;
  // These writers label copies from 0 ("1_0") and print the hits per site above the rows.
  // SampleSize prints as 1 for the 2 copies here.
  g.demes().write_samples_to_Tessarin_file(all, DNA);
  std::ostringstream first;
  // Only site 0 is printed, with its hit count of 4.
  g.demes().write_samples_with_first_locus_to_Tessarin_file(first, DNA);
  TNode::hits = savedHits;

  EXPECT_EQ(all.str(),
            "\t\tSampleName=\"Sample 1\"\n\t\tSampleSize=1\n\t\tSampleData= {\n"
            "#Number of mutation hits per site\n"
            "#Sites    0    1 \n"
            "#Hits     4    0 \n"
            "1_0 1 AT\n"
            "1_1 1 GT\n"
            "\n}\n");
  EXPECT_NE(first.str().find("#Sites    0 \n#Hits     4 \n1_0 1 A\n1_1 1 G\n"), std::string::npos);
}

TEST(ProjectFileTest, HaplotypeMatrixKeepsHitsAndAllelesPerIndependentLocus) {
  // Catches the error that print_all_haplotypes_for_Tessarin_Multi logs further down.
  testsupport::LogCapture log;
  GeneticFixture g(1, 1, 1, 100);
  TDeme* d = g.addSample(0, 0, 0, 2, false, "S");
  g.startPhase(2);
  TDemeCollection& demes = g.demes();
  demes.numIndepLoci = 2;
  // Rows: the hits, then one per tip; columns: 2 independent loci x 2 sites.
  std::vector<std::vector<int>> storage(3, std::vector<int>(4, -1));
  std::vector<int*> rows{storage[0].data(), storage[1].data(), storage[2].data()};
  demes.haplotypeMatrix = rows.data();
  const MY_TArrayAsVector<int> savedHits = TNode::hits;
  TNode::hits.Flush();
  TNode::hits.Add(2);
  TNode::hits.Add(1);
  setAlleles(g.tree().nodeAt(0), {0, 1});
  setAlleles(g.tree().nodeAt(1), {2, 3});
  // Locus 1 fills columns 2 and 3. Row 0 gets the hits {2, 1}, and each tip row gets its alleles,
  // for example {2, 3} for tip 1.
  demes.store_haplotypes(1);
  TNode::hits = savedHits;

  EXPECT_EQ(storage[0], (std::vector<int>{-1, -1, 2, 1}));
  EXPECT_EQ(storage[2], (std::vector<int>{-1, -1, 2, 3}));
  std::ostringstream some;
  // Columns 0 and 2 are printed, the first site of each independent locus. Column 0 still holds
  // -1.
  d->print_some_haplotypes_for_Tessarin_Multi(some, 1);
  EXPECT_EQ(some.str(),
            "#Number of mutation hits per site\n#Sites    0    2 \n#Hits    -1    2 \n1_0 1 -1 0 \n1_1 1 -1 2 \n");

  // A second sample in the same deme makes the all-haplotypes writer log an error and print
  // nothing.
  g.addSample(0, 0, 0, 1, false, "T");  // a second sample in the deme
  std::ostringstream all;
  d->print_all_haplotypes_for_Tessarin_Multi(all, 1);
  EXPECT_EQ(all.str(), "");
  EXPECT_NE(log.text().find("ERROR:Multiple samples in one deme not implemented for multiple independent loci!!!"),
            std::string::npos);
  // The matrix rows belong to this test's vectors, so the pointer is cleared before they go away.
  demes.haplotypeMatrix = nullptr;
}

}  // namespace
