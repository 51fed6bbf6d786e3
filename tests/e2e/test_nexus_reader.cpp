// The NEXUS, tree and project files of genetic runs opened by a standard
// phylogenetics reader (python3-dendropy, installed by .ci/run for this test
// only): the script check_nexus.py beside this file says what it checks.
// Skipped where the reader is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool readerInstalled() {
  const std::string probe = python() + " -c 'import dendropy' > /dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Runs the reader script over the files of a finished run; its report on
// failure.
::testing::AssertionResult readerAccepts(const testsupport::ScratchDir& dir, int simulations, int chromosomes) {
  const fs::path script = fs::path(KESTRAVA2_TEST_DATA).parent_path() / "e2e" / "check_nexus.py";
  const fs::path report = dir / "reader.txt";
  const std::string command = python() + " '" + script.string() + "' '" +
                              (dir / "samples" / "GeneticsOutput").string() + "' _north " +
                              std::to_string(simulations) + " " + std::to_string(chromosomes) + " 60 > '" +
                              report.string() + "' 2>&1";
  if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << testsupport::readFile(report);
}

TEST(NexusReader, DnaRunFilesOpenInAStandardReader) {
  if (!readerInstalled()) GTEST_SKIP() << "python3-dendropy is not installed";
  testsupport::ScratchDir dir("nexus");
  testsupport::copyTestData("genetics/landscape", dir.path());
  dir.write("dna.par", "2\n#chromosome 1\n1\nDNA 5 0 0.0005 0.7\n#chromosome 2\n1\nDNA 3 0 0.001 0.6\n");
  testsupport::setSettingInFile(dir / "run.cfg", "GeneticFile", "dna.par");
  const auto r = testsupport::runKestrava2(dir.path(), {"run.cfg"});
  ASSERT_EQ(r.status, 0) << r.output << r.log;
  EXPECT_TRUE(readerAccepts(dir, 3, 2));
}

// Ten gene copies (6 and 4, each sample in a cell of its own) under every
// data type: the matrix of each chromosome is 10 taxa by its loci in the
// datatype of the run's first block, with one tree per locus; the project
// file declares what its rows hold.
TEST(NexusReader, EveryDataTypeReadsWithItsDeclaredShape) {
  if (!readerInstalled()) GTEST_SKIP() << "python3-dendropy is not installed";
  struct Case {
    const char* what;
    const char* par;
    std::vector<int> loci;  // per chromosome
    int genotypic;
    const char* profile;
  };
  const Case cases[] = {
      {"RFLP", "2\n#chromosome 1\n1\nRFLP 4 0 0.01\n#chromosome 2\n1\nRFLP 3 0.001 0.02\n", {4, 3}, 0,
       "\tDataType=RFLP\n\tLocusSeparator=NONE\n"},
      {"MICROSAT, genotypic", "1\n#chromosome 1\n1\nMICROSAT 5 0 0.01 0.3 0\n", {5}, 1,
       "\tDataType=MICROSAT\n\tLocusSeparator=WHITESPACE\n"},
      {"STANDARD loci after RFLP ones", "1\n#chromosome 1\n2\nRFLP 3 0 0.01\nSTANDARD 2 0\n", {5}, 0,
       "\tDataType=STANDARD\n\tLocusSeparator=WHITESPACE\n"},
      {"SNP", "1\n#chromosome 1\n1\nSNP 4 0 0.1\n", {4}, 0, "\tDataType=RFLP\n\tLocusSeparator=WHITESPACE\n"},
      {"DNA and a linked microsatellite, then DNA",
       "2\n#chromosome 1\n2\nDNA 5 0.001 0.0005 0.7\nMICROSAT 1 0.001 0.001 0 0\n#chromosome 2\n1\nDNA 4 0 0.001 0.6\n",
       {6, 4}, 0, "\tDataType=STANDARD\n\tLocusSeparator=WHITESPACE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ScratchDir dir("nexus_types");
    testsupport::copyTestData("genetics/landscape", dir.path());
    dir.write("samples/north.sam", "2\nnorth 6 0 25 15\nwest 4 0 15 5\n");
    dir.write("types.par", c.par);
    testsupport::setSettingInFile(dir / "run.cfg", "GeneticFile", "types.par");
    testsupport::setSettingInFile(dir / "run.cfg", "NumGeneticSimulations", "2");
    testsupport::setSettingInFile(dir / "run.cfg", "GenotypicData", std::to_string(c.genotypic));
    const auto r = testsupport::runKestrava2(dir.path(), {"run.cfg"});
    ASSERT_EQ(r.status, 0) << r.output << r.log;

    const fs::path out = dir / "samples" / "GeneticsOutput";
    for (int s = 1; s <= 2; ++s) {
      for (std::size_t k = 0; k < c.loci.size(); ++k) {
        const std::string nexus = testsupport::readFile(
            out / ("_north_sim" + std::to_string(s) + "_chrom" + std::to_string(k + 1) + ".pau"));
        EXPECT_NE(nexus.find("dimensions ntax=10 nchar=" + std::to_string(c.loci[k]) + ";"), std::string::npos);
      }
      const std::string project = testsupport::readFile(out / ("_north_" + std::to_string(s) + ".tsq"));
      EXPECT_NE(project.find(c.profile), std::string::npos) << project;
    }
    EXPECT_NE(testsupport::readFile(out / "_north_true_trees.trees")
                  .find("\nMean length of the trees (in expected mutations per locus) : "),
              std::string::npos);
    EXPECT_TRUE(readerAccepts(dir, 2, static_cast<int>(c.loci.size())));
  }
}

}  // namespace
