// The genetic parameter file: its parse into linkage blocks, the per-locus and
// per-block tables of a chromosome, and the malformed files with their
// messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deme.h"
#include "genetic_params.h"
#include "settings.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"
#include "support/run_binary.h"

namespace {

using testsupport::GeneticFixture;
using testsupport::ScratchDir;

// Two chromosomes with every block type; CRLF line ends and blank lines
// between the chromosomes.
const char* const kTwoChromosomes =
    "2\r\n"
    "#chromosome 1\r\n"
    "4\r\n"
    "DNA 3 0.001 2e-08 0.7\r\n"
    "MICROSAT 1 0.5 0.0005 0.25 10\r\n"
    "STANDARD 2 0\r\n"
    "SNP 1 0.002 0.05\r\n"
    "\r\n"
    " \t\r\n"
    "#chromosome 2\r\n"
    "1\r\n"
    "RFLP 1 0 0.0001\r\n";

// Fixture for the parameter-file tests; log_ is declared first, so the log capture starts before
// the genetic fixture and the scratch directory are built and stops only after both are destroyed,
// catching messages from their setup and teardown.
class GeneticParamsTest : public ::testing::Test {
 protected:
  GeneticParamsTest() : g_(1, 1, 1, 10), dir_("params") {}

  // Writes the text to chromosomes.par in the scratch directory, points STR_GeneticFile at that
  // path and sets INT_NumIndeLoci to 2. Each test must call it before readRecombParams or the
  // other table builders, which take the path from the settings.
  void useFile(const std::string& text) {
    const auto path = dir_.write("chromosomes.par", text);
    g_.settings().setParameterFast(STR_GeneticFile, path.string().c_str());
    g_.settings().setIntParameterFast(INT_NumIndeLoci, 2);
  }

  testsupport::LogCapture log_;
  GeneticFixture g_;
  ScratchDir dir_;
};

// Builds the per-chromosome counts, total recombination and linked-loci tables in this order
// before any chromosome is read; each step reads the file that useFile named.
TEST_F(GeneticParamsTest, ChromosomeTablesFromMixedBlocks) {
  useFile(kTwoChromosomes);
  TDemeCollection& d = g_.demes();
  d.set_num_linkage_blocks_perchrom();
  d.set_tot_recomb_perchrom();
  d.initializeNumLinkedLociPerBlock(2);
  // 3 DNA + 1 MICROSAT + 2 STANDARD + 1 SNP loci on chromosome 1, plus 1 RFLP locus on chromosome
  // 2, gives 8.
  EXPECT_EQ(d.ComputeTotalLociLength(), 8);

  // Reads chromosome 0 into the collection's tables and returns the sum of its recombination
  // rates.
  const float sum = d.readRecombParams(0);
  ASSERT_EQ(d.numLoci, 7);
  EXPECT_EQ(TNode::num_linked_loci, 7);
  EXPECT_EQ(d.numBlocks, 4);
  EXPECT_EQ(d.numBlocksPerChromosome[0], 4);
  // Loci 0..2 DNA, 3 MICROSAT, 4..5 STANDARD, 6 SNP; the sum leaves out the last locus.
  const double r[] = {0.001, 0.001, 0.001, 0.5, 0.0, 0.0, 0.002};
  const int types[] = {DNA, DNA, DNA, MICROSAT, STANDARD, STANDARD, SNP};
  // The STANDARD loci take the rate of the MICROSAT block before them (5e-4), and the SNP locus
  // has none, so its rate is 0.
  const double mu[] = {2e-8, 2e-8, 2e-8, 5e-4, 5e-4, 5e-4, 0.0};
  // The microsat range (10) and geometric parameter (0.25) are set by the MICROSAT block and stay
  // in force for the STANDARD and SNP loci after it; the DNA loci before it keep 0.
  const double range[] = {0, 0, 0, 10, 10, 10, 10};
  const double geometric[] = {0, 0, 0, 0.25, 0.25, 0.25, 0.25};
  for (int l = 0; l < 7; ++l) {
    EXPECT_DOUBLE_EQ((*d.recombRates)[l], r[l]) << l;
    EXPECT_EQ((*d.mutTypes)[l], types[l]) << l;
    EXPECT_DOUBLE_EQ((*d.mutationRates)[l], static_cast<double>(static_cast<float>(mu[l]))) << "rates are read in single precision";
    EXPECT_DOUBLE_EQ((*d.microsatRanges)[l], range[l]) << l;
    EXPECT_DOUBLE_EQ((*d.geometricParams)[l], geometric[l]) << l;
  }
  // Per-block tables: only the SNP block has a minimum frequency, while the DNA block's transition
  // ratio of 0.7 is repeated for every later block.
  const double snp[] = {0, 0, 0, 0.05};
  const double ts[] = {0.7, 0.7, 0.7, 0.7};
  ASSERT_EQ(d.snpMinFrequencies->count, 4);
  for (int b = 0; b < 4; ++b) {
    EXPECT_DOUBLE_EQ((*d.snpMinFrequencies)[b], snp[b]);
    // Compared within 1e-7 because the ratio passes through single precision.
    EXPECT_NEAR((*d.transitionRatios)[b], ts[b], 1e-7);
    // Expected loci per block: 3, 1, 2 and 1.
    EXPECT_EQ(d.blockSizes[0][b], (b == 0 ? 3 : b == 2 ? 2 : 1));
  }
  // 3 x 0.001 from the DNA loci, 0.5 from the MICROSAT locus and 0 from the two STANDARD loci; the
  // SNP locus's 0.002 is left out as the last locus.
  EXPECT_FLOAT_EQ(sum, 0.001f * 3 + 0.5f);
  EXPECT_TRUE(TDemeCollection::isRecombination);
  EXPECT_NE(log_.text().find("\nNumber of linkage blocks to simulate : 4"), std::string::npos);
  EXPECT_NE(log_.text().find("\nNumber of partially linked STANDARD, recombination and mutation rates: 2 0 0.0005"),
            std::string::npos);

  // Empties the per-locus tables between readings, as recombRates' count of 0 shows.
  d.Initialize_Recomb_Genetic_Param();
  EXPECT_EQ(d.recombRates->count, 0);
  // Read again, as every simulation does: the chromosome's block list keeps
  // its four sizes instead of growing by four at each reading.
  for (int again = 0; again < 25; ++again) {
    d.readRecombParams(0);
    d.Initialize_Recomb_Genetic_Param();
  }
  // After 25 more read-and-clear rounds, the block list must still hold exactly the four sizes of
  // chromosome 0.
  ASSERT_EQ(d.blockSizes[0].count, 4);
  for (int b = 0; b < 4; ++b) EXPECT_EQ(d.blockSizes[0][b], (b == 0 ? 3 : b == 2 ? 2 : 1));
  // Chromosome 1 has a single RFLP locus: with the last locus left out, its recombination sum is
  // 0.
  EXPECT_EQ(d.readRecombParams(1), 0.0f);
  EXPECT_EQ(d.numLoci, 1);
  EXPECT_EQ((*d.mutTypes)[0], RFLP);
  EXPECT_FALSE(TDemeCollection::isRecombination) << "one locus never recombines";
}

// A line whose first word is a number rather than a type name is parsed as a STANDARD block, here
// with 7 loci.
TEST_F(GeneticParamsTest, TheFirstWordNamesTheTypeAndANumberMakesAStandardBlock) {
  std::vector<ChromosomeParams> chromosomes;
  std::string error;
  const auto path = dir_.write("kw.par", "1\n#chromosome\n3\nRFLP 1 0 1e-5\n7 1 0\nSNP 1 0 0.1\n");
  ASSERT_TRUE(parseGeneticFile(path.string(), chromosomes, error)) << error;
  const auto& b = chromosomes[0].blocks;
  EXPECT_EQ(b[0].type, RFLP);
  EXPECT_EQ(b[1].type, STANDARD);
  // The STANDARD block has no rate of its own and inherits the 1e-5 of the RFLP block before it,
  // read in single precision.
  EXPECT_DOUBLE_EQ(b[1].mutationRate, static_cast<double>(1e-5f)) << "a STANDARD block takes the last rate";
  EXPECT_EQ(b[2].type, SNP);
}

// Each malformed file must be refused with a message naming the file's path and holding the listed
// words; chromosome and line numbers count from 1.
TEST_F(GeneticParamsTest, MalformedFilesNameFileChromosomeAndLine) {
  struct Case {
    const char* what;
    const char* text;
    const char* words;
  };
  const Case cases[] = {
      {"no chromosome count", "\n", "line 1 must give the number of chromosomes"},
      {"count written as a word", "two\n", "(line 1) the number of chromosomes 'two' is not an integer"},
      {"count with a word after it", "1 chromosome\n#chromosome\n1\nRFLP 1 0 1e-4\n",
       "(line 1) the number of chromosomes is followed by 'chromosome'"},
      {"zero chromosomes", "0\n", "announces 0 chromosomes"},
      {"fewer markers than chromosomes", "2\n#chromosome\n1\nRFLP 1 0 1e-4\n", "holds 1 of the 2 chromosomes"},
      {"more chromosomes than announced", "1\n#chromosome\n1\nRFLP 1 0 1e-4\n#chromosome\n1\nRFLP 1 0 1e-4\n",
       "(line 5) follows the last of the 1 chromosomes announced"},
      {"more blocks than announced", "2\n#chromosome\n1\nRFLP 1 0 1e-4\nRFLP 1 0 1e-4\n#chromosome\n1\nRFLP 1 0 1e-4\n",
       "(chromosome 2, line 5): a \"#chromosome\" line must follow the last linkage block of chromosome 1"},
      {"a comment line in place of the marker", "1\nfirst chromosome\n1\nRFLP 1 0 1e-4\n",
       "(chromosome 1, line 2): a \"#chromosome\" line must follow the number of chromosomes"},
      {"fewer block lines", "1\n#chromosome\n2\nRFLP 1 0 1e-4\n", "(chromosome 1, line 4): the file ends after 1 of the 2"},
      {"no block", "1\n#chromosome\n0\n", "(chromosome 1, line 3): a chromosome needs at least one linkage block"},
      {"block count with a word after it", "1\n#chromosome\n1 block\nRFLP 1 0 1e-4\n",
       "the number of linkage blocks is followed by 'block'"},
      {"no locus", "1\n#chromosome\n2\nRFLP 0 0 1e-4\nDNA 0 0 1e-4 0.5\n", "(chromosome 1, line 5): the chromosome has no locus"},
      {"loci beyond 32 bits", "1\n#chromosome\n2\nRFLP 2000000000 0 1e-4\nRFLP 2000000000 0 1e-4\n",
       "(chromosome 1, line 5): the linkage blocks of the chromosome hold more than 2147483647 loci"},
      {"loci of all chromosomes beyond 32 bits",
       "2\n#chromosome\n1\nRFLP 2000000000 0 1e-4\n#chromosome\n1\nRFLP 2000000000 0 1e-4\n",
       "(chromosome 2, line 7): the chromosomes hold more than 2147483647 loci together"},
      {"missing rate", "1\n#chromosome\n1\nRFLP 1 0\n", "(chromosome 1, line 4): the mutation rate is missing"},
      {"word after the parameters", "1\n#chromosome\n1\nRFLP 1 0 1e-4 5\n",
       "(chromosome 1, line 4): the word '5' follows the parameters of the RFLP block"},
      {"a typo for a type", "1\n#chromosome\n2\nRFLP 1 0 1e-4\nMICRO 1 0 1e-4 0.2 0\n",
       "(chromosome 1, line 5): the block type 'MICRO' is none of MICROSAT, DNA, SNP, RFLP, STANDARD"},
      {"a type in lower case", "1\n#chromosome\n1\ndna 1 0 1e-4 0.5\n", "the block type 'dna' is none of"},
      {"word for loci", "1\n#chromosome\n1\nRFLP x 0 1e-4\n", "the number of loci 'x'"},
      {"fraction for loci", "1\n#chromosome\n1\nRFLP 2.5 0 1e-4\n", "the number of loci '2.5'"},
      {"trailing text on a rate", "1\n#chromosome\n1\nRFLP 2 0 1e-4x\n", "the mutation rate '1e-4x'"},
      {"negative loci", "1\n#chromosome\n1\nRFLP -2 0 1e-4\n", "a negative number of loci"},
      {"negative recombination", "1\n#chromosome\n1\nRFLP 2 -0.1 1e-4\n", "a negative recombination rate"},
      {"recombination above 1", "1\n#chromosome\n1\nRFLP 2 1.5 1e-4\n",
       "(chromosome 1, line 4): the recombination rate is a chance per generation and cannot exceed 1"},
      {"negative mutation rate", "1\n#chromosome\n1\nDNA 2 0 -1e-4 0.5\n", "a negative mutation rate"},
      {"mutation rate above 1", "1\n#chromosome\n1\nDNA 2 0 1e38 0.5\n",
       "(chromosome 1, line 4): the mutation rate is a chance per generation and cannot exceed 1"},
      {"geometric of 1", "1\n#chromosome\n1\nMICROSAT 1 0 1e-4 1 0\n", "geometric parameter must lie in [0, 1)"},
      {"SNP frequency of 1", "1\n#chromosome\n1\nSNP 1 0 1\n", "the minimum frequency must lie in [0, 1)"},
      {"negative SNP frequency", "1\n#chromosome\n1\nSNP 1 0 -0.1\n", "the minimum frequency must lie in [0, 1)"},
      {"first block STANDARD", "1\n#chromosome\n1\nSTANDARD 1 0\n", "a STANDARD block needs a mutation rate"},
      {"block count missing", "1\n#chromosome\nDNA\n", "(chromosome 1, line 3): the number of linkage blocks 'DNA' is not"},
  };
  // Every case rewrites the same bad.par, so each parse sees only its own text.
  for (const Case& k : cases) {
    std::vector<ChromosomeParams> chromosomes;
    std::string error;
    const auto path = dir_.write("bad.par", k.text);
    EXPECT_FALSE(parseGeneticFile(path.string(), chromosomes, error)) << k.what;
    EXPECT_NE(error.find(path.string()), std::string::npos) << k.what << ": " << error;
    EXPECT_NE(error.find(k.words), std::string::npos) << k.what << ": " << error;
  }
  std::vector<ChromosomeParams> chromosomes;
  std::string error;
  // A path that does not exist and a path that is a directory are both refused, and the directory
  // case gets its own wording.
  EXPECT_FALSE(parseGeneticFile((dir_ / "absent.par").string(), chromosomes, error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos);
  EXPECT_FALSE(parseGeneticFile(dir_.path().string(), chromosomes, error));
  EXPECT_NE(error.find("cannot be opened: it is a directory"), std::string::npos) << error;
}

// A count of chromosomes is not trusted with memory: a file announcing 2^31
// - 1 of them is refused after its one chromosome, at once.
TEST_F(GeneticParamsTest, AHugeCountIsReadBeforeAnythingIsSizedByIt) {
  // The parse must stop at the file's end, after 1 of the 2147483647 announced chromosomes,
  // without growing the vector to the announced count: its capacity stays below 1000.
  std::vector<ChromosomeParams> chromosomes;
  std::string error;
  const auto path = dir_.write("huge.par", "2147483647\n#chromosome\n1\nRFLP 1 0 1e-4\n");
  EXPECT_FALSE(parseGeneticFile(path.string(), chromosomes, error));
  EXPECT_NE(error.find("holds 1 of the 2147483647 chromosomes"), std::string::npos) << error;
  EXPECT_LT(chromosomes.capacity(), 1000u);
}

// A message quotes a few hundred characters of a line, however long it is.
TEST_F(GeneticParamsTest, AMessageQuotesAShortPieceOfALongLine) {
  std::vector<ChromosomeParams> chromosomes;
  std::string error;
  // A one-million-character mutation rate makes the parse fail; the message stays under 1000
  // characters and says how many characters were left out.
  const std::string word(1000000, 'x');
  const auto path = dir_.write("long.par", "1\n#chromosome\n1\nRFLP 1 0 " + word + "\n");
  EXPECT_FALSE(parseGeneticFile(path.string(), chromosomes, error));
  EXPECT_LT(error.size(), 1000u);
  EXPECT_NE(error.find("more characters)"), std::string::npos) << error;
}

// A missing file makes readRecombParams return -1 and log that the file was not read, while the
// total loci length stays 1 and the recombination table stays empty.
TEST_F(GeneticParamsTest, UnreadableFileKeepsTheTables) {
  g_.settings().setParameterFast(STR_GeneticFile, (dir_ / "absent.par").string().c_str());
  TDemeCollection& d = g_.demes();
  EXPECT_EQ(d.readRecombParams(0), -1.0f);
  EXPECT_EQ(d.ComputeTotalLociLength(), 1);
  EXPECT_EQ(d.recombRates->count, 0);
  EXPECT_NE(log_.text().find("\nthe .par file has not been read\n"), std::string::npos);
}

// The lookup takes the y coordinate first, then x, and must land on the index of row 1, column 2.
TEST(GeneticCoordinates, CellIndexFromCoordinates) {
  testsupport::LogCapture log_;
  GeneticFixture g(2, 3, 1, 5);
  EXPECT_EQ(g.demes().GetCellindexFromCoordinates(g.yOf(1), g.xOf(2)), g.index(1, 2));
  log_.clear();
  // A point outside the grid gives -1 and an error line in the log.
  EXPECT_EQ(g.demes().GetCellindexFromCoordinates(9.0f, 0.5f), -1);
  EXPECT_NE(log_.text().find(" ERROR: {TDemeCollection::GetDemeFromCoordinates()} [a serial samples is out of World "
                             "coordinates!]"),
            std::string::npos);
}

}  // namespace
