// Whole runs of the real binary with a genetic phase: the output names and
// directory, the batch and coalescence-time files, the refusals that end a
// run with status 1, and the coalescence times of two demes held constant
// against the exact values of the two-state chain of a pair.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testsupport::copyTestData;
using testsupport::readFile;
using testsupport::runKestrava2;
using testsupport::ScratchDir;

// ---------------------------------------------------------------------------
// Names, directory and the files of a run
// ---------------------------------------------------------------------------

// run.cfg (no ".txt": an empty settings part) with its sample file in the
// sub-folder samples/: every output lies in samples/GeneticsOutput/ and its
// name begins with "_north".
class LandscapeRun : public ::testing::Test {
 protected:
  void SetUp() override { copyTestData("genetics/landscape", dir.path()); }
  fs::path out(const std::string& name) const { return dir / "samples" / "GeneticsOutput" / name; }
  void setSetting(const std::string& key, const std::string& value) {
    testsupport::setSettingInFile(dir / "run.cfg", key, value);
  }
  ScratchDir dir{"landscape"};
};

TEST_F(LandscapeRun, WritesEveryFileUnderItsName) {
  const auto r = runKestrava2(dir.path(), {"run.cfg"});
  ASSERT_EQ(r.status, 0) << r.output << r.log;
  EXPECT_NE(r.log.find("Genetic simulation done."), std::string::npos);
  EXPECT_NE(r.output.find("ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!"), std::string::npos);
  for (int s = 1; s <= 3; ++s) {
    EXPECT_TRUE(fs::exists(out("_north_" + std::to_string(s) + ".tsq"))) << s;
    for (int c = 1; c <= 2; ++c) {
      EXPECT_TRUE(fs::exists(out("_north_sim" + std::to_string(s) + "_chrom" + std::to_string(c) + ".pau")));
    }
    // Only the chromosome that does not recombine has a node table.
    EXPECT_FALSE(fs::exists(out("_north_tree_sim" + std::to_string(s) + "_chrom1.tri")));
    EXPECT_TRUE(fs::exists(out("_north_tree_sim" + std::to_string(s) + "_chrom2.tri")));
  }
  EXPECT_TRUE(fs::exists(out("_north_true_trees.trees")));
  EXPECT_TRUE(fs::exists(out("_north_mut_trees.trees")));

  // The batch file: one line per NEXUS file, simulations by chromosomes.
  std::string expected;
  for (int s = 1; s <= 3; ++s) {
    for (int c = 1; c <= 2; ++c) {
      expected += "paup samples/GeneticsOutput/_north_sim" + std::to_string(s) + "_chrom" + std::to_string(c) + ".pau\n";
    }
  }
  EXPECT_EQ(readFile(out("_north.bat")), expected);

  // The coalescence-time file: the recombining chromosome gets its line,
  // the other its record with the generations of its 6 coalescences.
  std::istringstream coal(readFile(out("_north.coal")));
  std::string line;
  ASSERT_TRUE(std::getline(coal, line));
  EXPECT_EQ(line, "Coalescence times for every simulations");
  for (int s = 1; s <= 3; ++s) {
    ASSERT_TRUE(std::getline(coal, line));
    EXPECT_EQ(line, " No coalescence distribution when recombination occurs!");
    ASSERT_TRUE(std::getline(coal, line));
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    EXPECT_EQ(name, "Sim_" + std::to_string(s) + "_Chrom_2");
    int times = 0;
    int generation = 0;
    while (fields >> generation) {
      EXPECT_LE(generation, 60);
      ++times;
    }
    EXPECT_EQ(times, 6) << line;
  }
  EXPECT_FALSE(std::getline(coal, line));

  // Immigrant counts of the two sampled cells.
  int immigrantFiles = 0;
  for (const auto& e : fs::directory_iterator(dir / "samples" / "GeneticsOutput")) {
    immigrantFiles += e.path().filename().string().find("_north_Immigrants_") == 0 ? 1 : 0;
  }
  EXPECT_EQ(immigrantFiles, 2);

  const std::string project = readFile(out("_north_2.tsq"));
  EXPECT_NE(project.find("#Number of chromosome        : 2"), std::string::npos);
  EXPECT_NE(project.find("SampleName=\"north\""), std::string::npos);
  EXPECT_NE(project.find("SampleName=\"west\""), std::string::npos);
  EXPECT_NE(project.find("DataType=STANDARD"), std::string::npos) << "DNA and MICROSAT blocks: a mixed run";
}

TEST_F(LandscapeRun, SettingsNameWithTxtAndSampleInTheWorkingDirectory) {
  fs::rename(dir / "run.cfg", dir / "exp.txt");
  fs::rename(dir / "samples" / "north.sam", dir / "north.sam");
  testsupport::setSettingInFile(dir / "exp.txt", "SampleFile", "north.sam");
  testsupport::setSettingInFile(dir / "exp.txt", "NumGeneticSimulations", "1");
  const auto r = runKestrava2(dir.path(), {"exp.txt"});
  ASSERT_EQ(r.status, 0) << r.output << r.log;
  EXPECT_TRUE(fs::exists(dir / "GeneticsOutput" / "exp_north_1.tsq"));
  EXPECT_EQ(readFile(dir / "GeneticsOutput" / "exp_north.bat"),
            "paup GeneticsOutput/exp_north_sim1_chrom1.pau\npaup GeneticsOutput/exp_north_sim1_chrom2.pau\n");
}

// The sample part of the names comes from the sample file's own name: a
// folder's ".sam" does not count, and a name without ".sam" is kept whole.
TEST_F(LandscapeRun, SampleNameIsCutAtItsOwnSam) {
  struct Case {
    const char* folder;
    const char* file;
    const char* firstProject;
  };
  for (const Case k : {Case{"x.sam.d", "north.sam", "x.sam.d/GeneticsOutput/_north_1.tsq"},
                       Case{"sub", "north.txt", "sub/GeneticsOutput/_north.txt_1.tsq"}}) {
    fs::create_directory(dir / k.folder);
    fs::copy_file(dir / "samples" / "north.sam", dir / k.folder / k.file);
    setSetting("SampleFile", std::string(k.folder) + "/" + k.file);
    setSetting("NumGeneticSimulations", "1");
    const auto r = runKestrava2(dir.path(), {"run.cfg"});
    ASSERT_EQ(r.status, 0) << k.folder << "\n" << r.output << r.log;
    EXPECT_TRUE(fs::exists(dir / k.firstProject)) << k.firstProject;
  }
}

// A rerun whose inputs are refused leaves the earlier run's phase-wide files
// as they were.
TEST_F(LandscapeRun, RefusedRerunKeepsTheEarlierFiles) {
  ASSERT_EQ(runKestrava2(dir.path(), {"run.cfg"}).status, 0);
  const std::string batch = readFile(out("_north.bat"));
  const std::string coal = readFile(out("_north.coal"));
  ASSERT_FALSE(batch.empty());
  for (const char* broken : {"2\nnorth 4 0 25 15\nwest 3 0 15 5 12abc\n", "1\nsea 4 0 5 25\n"}) {
    dir.write("samples/north.sam", broken);
    const auto r = runKestrava2(dir.path(), {"run.cfg"});
    EXPECT_EQ(r.status, 1) << broken;
    EXPECT_EQ(readFile(out("_north.bat")), batch) << broken;
    EXPECT_EQ(readFile(out("_north.coal")), coal) << broken;
  }
}

TEST_F(LandscapeRun, ASampleOfNoCopiesBetweenTwoOthersOfItsCell) {
  // An ancient sample of 0 copies between two modern ones of the same cell
  // once mislabelled every later tip and the run crashed.
  std::ofstream(dir / "samples" / "north.sam") << "4\nnorth 2 0 25 15\nold 0 0 25 15 30\nagain 3 0 25 15\n"
                                                   "west 3 0 15 5\n";
  const auto r = runKestrava2(dir.path(), {"run.cfg"});
  ASSERT_EQ(r.status, 0) << r.output << r.log;
  const std::string project = readFile(out("_north_3.tsq"));
  EXPECT_NE(project.find("SampleName=\"again\""), std::string::npos);
}

TEST_F(LandscapeRun, RefusedInputsEndTheRunWithStatusOne) {
  struct Case {
    const char* what;
    const char* key;
    const char* value;
    const char* words;
  };
  const Case cases[] = {
      {"missing genetic parameter file", "GeneticFile", "absent.par", "'absent.par' cannot be opened"},
      {"missing sample file", "SampleFile", "samples/absent.sam", "absent.sam' cannot be opened"},
      {"genotypic data with odd samples", "GenotypicData", "1", "must be an even number"},
  };
  for (const Case& k : cases) {
    copyTestData("genetics/landscape", dir.path());
    setSetting(k.key, k.value);
    const auto r = runKestrava2(dir.path(), {"run.cfg"});
    EXPECT_EQ(r.status, 1) << k.what;
    EXPECT_EQ(r.output.find("SUCCESSFULLY TERMINATED"), std::string::npos) << k.what;
    EXPECT_NE(r.log.find(k.words), std::string::npos) << k.what << "\n" << r.log;
  }
}

TEST_F(LandscapeRun, BrokenGeneticFilesNameTheirFileAndLine) {
  struct Case {
    const char* what;
    const char* file;
    const char* text;
    const char* words;
  };
  const Case cases[] = {
      {"a fraction of loci", "chromosomes.par", "1\n#chromosome 1\n1\nDNA 2.5 0 0.001 0.5\n",
       "(chromosome 1, line 4): the number of loci '2.5'"},
      {"fewer block lines", "chromosomes.par", "1\n#chromosome 1\n2\nDNA 2 0 0.001 0.5\n",
       "(chromosome 1, line 4): the file ends after 1 of the 2 linkage blocks"},
      {"a layer the run does not have", "samples/north.sam", "1\nnorth 4 1 25 15\n",
       "line 2 of the sample file 'samples/north.sam' names layer 1"},
      {"a sample line cut short", "samples/north.sam", "1\nnorth 4 0 25\n", "samples/north.sam"},
      {"fewer sample lines than announced", "samples/north.sam", "3\nnorth 4 0 25 15\n", "samples/north.sam"},
  };
  for (const Case& k : cases) {
    copyTestData("genetics/landscape", dir.path());
    dir.write(k.file, k.text);
    const auto r = runKestrava2(dir.path(), {"run.cfg"});
    EXPECT_EQ(r.status, 1) << k.what;
    EXPECT_NE(r.log.find(k.words), std::string::npos) << k.what << "\n" << r.log;
    EXPECT_NE(r.errors.find("ERROR"), std::string::npos) << k.what << ": errors reach standard error";
    EXPECT_FALSE(fs::exists(out("_north_1.tsq"))) << k.what << ": refused before any simulation";
    fs::remove_all(dir / "samples" / "GeneticsOutput");
  }
}

TEST_F(LandscapeRun, MissingGeneticSettingIsFoundBeforeAnyOutput) {
  std::string text = readFile(dir / "run.cfg");
  text.replace(text.find("MaxNumGenerations="), std::string("MaxNumGenerations=1000000").size(), "");
  std::ofstream(dir / "run.cfg") << text;
  const auto r = runKestrava2(dir.path(), {"run.cfg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("The parameter 'MaxNumGenerations' is not defined in the inputfile!"), std::string::npos);
  EXPECT_FALSE(fs::exists(out("_north_1.tsq")));
}

// ---------------------------------------------------------------------------
// Coalescence times of two demes held constant
// ---------------------------------------------------------------------------

// The generations back from EndTime (1000) of the single coalescence of
// every chromosome tree in the ".coal" file.
std::vector<double> pairTimes(const fs::path& coalFile) {
  std::istringstream coal(readFile(coalFile));
  std::string line;
  std::getline(coal, line);
  std::vector<double> times;
  while (std::getline(coal, line)) {
    std::istringstream fields(line);
    std::string name;
    int generation = 0;
    if (fields >> name >> generation) times.push_back(1000.0 - generation + 1.0);
  }
  return times;
}

TEST(TwoDemesStatistical, PairTimesWithinAndBetweenDemes) {
  // Two demes of N = 10 exchanging M = 3 migrants per generation. A pair in
  // one deme merges with chance 1/N per generation; then its two lineages
  // draw their parents without replacement among the N individuals, of
  // which M arrived; a pair in two demes meets when exactly one lineage
  // moves (chance 2 (M/N)(1 - M/N)). The chain gives a mean of 20 (2N, as
  // in the symmetric island model) within a deme, 22.381 between demes,
  // and standard deviations 20.679 and 20.758. 40 simulations of 200
  // chromosomes make 8000 trees: 4 standard errors are about 0.93.
  struct Case {
    const char* sample;
    double mean;
    double sd;
  };
  for (const Case k : {Case{"same.sam", 20.0, 20.679}, Case{"apart.sam", 22.38095, 20.758}}) {
    ScratchDir dir{"twodemes"};
    copyTestData("genetics/twodemes", dir.path());
    testsupport::setSettingInFile(dir / "settings.txt", "SampleFile", k.sample);
    const auto r = runKestrava2(dir.path(), {"settings.txt"});
    ASSERT_EQ(r.status, 0) << r.output << r.log;
    const std::string base = std::string("settings_") + (k.sample[0] == 's' ? "same" : "apart");
    const std::vector<double> times = pairTimes(dir / "GeneticsOutput" / (base + ".coal"));
    ASSERT_EQ(times.size(), 8000u);
    double sum = 0.0;
    for (double t : times) sum += t;
    EXPECT_NEAR(sum / times.size(), k.mean, 4.0 * k.sd / std::sqrt(static_cast<double>(times.size()))) << k.sample;
  }
}

}  // namespace

namespace {

// Two layers with the lineage-proportion files asked for: without a source
// founded after generation 0 there is nothing to trace, which the run says
// before its first generation; a proportion file that cannot be created
// fails the run naming it.
TEST(TwoLayerGeneticRun, ProportionFilesThatCannotBeMadeFailTheRun) {
  {
    ScratchDir dir{"twolayer-nofounding"};
    copyTestData("genetics/twolayer", dir.path());
    dir.write("sources.txt", "2\nfirst 100 0.5 0.5 0 0 0 0 0 0\nsecond 40 0.5 0.5 0 0 0 0 1 0\n");
    const auto r = runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("Simulating demography"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("the setting 'PropFile' is 1, but no population source"), std::string::npos) << r.output;
    EXPECT_EQ(r.log.find("ERROR WHEN COMPUTING INTROGRESSION"), std::string::npos);
  }
  {
    ScratchDir dir{"twolayer-blocked"};
    copyTestData("genetics/twolayer", dir.path());
    fs::create_directories(dir / "GeneticsOutput" / "settings_layers_Proportion_3.prop");
    const auto r = runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.find("SUCCESSFULLY TERMINATED"), std::string::npos);
    EXPECT_NE(r.output.find("'GeneticsOutput/settings_layers_Proportion_3.prop' cannot be created"), std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::exists(dir / "GeneticsOutput" / "settings_layers_Proportion_2.prop"));
  }
}

// Two layers: samples of both layers and, after the last simulation, one
// lineage-proportion file per simulation.
TEST(TwoLayerGeneticRun, WritesTheLineageProportionFiles) {
  ScratchDir dir{"twolayer-genetics"};
  copyTestData("genetics/twolayer", dir.path());
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  ASSERT_EQ(r.status, 0) << r.output << r.log;
  for (int s = 1; s <= 5; ++s) {
    const std::string text =
        readFile(dir / "GeneticsOutput" / ("settings_layers_Proportion_" + std::to_string(s) + ".prop"));
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Proportion of lineages sampled in P2 which derived from the P2 source population");
    std::getline(lines, line);
    EXPECT_EQ(line, "#Chrom\tlayer1east\tlayer0east\t");
    std::getline(lines, line);
    std::istringstream fields(line);
    std::string name;
    double a = -1.0;
    double b = -1.0;
    fields >> name >> a >> b;
    EXPECT_EQ(name, "Chrom_1");
    EXPECT_GE(a, 0.0);
    EXPECT_LE(a, 1.0);
    EXPECT_GE(b, 0.0);
    EXPECT_LE(b, 1.0);
    std::getline(lines, line);
    EXPECT_EQ(line, "Chrom_2 Not available with recombination!") << "two blocks count as recombination";
    // Node tables of a two-layer run give every history entry its layer + 1.
    const std::string tri = readFile(dir / "GeneticsOutput" / ("settings_layers_tree_sim" + std::to_string(s) + "_chrom1.tri"));
    std::istringstream rows(tri);
    std::getline(rows, line);
    EXPECT_EQ(line, "15");
    std::getline(rows, line);
    std::istringstream tip(line);
    int number = 0;
    int d1 = 0;
    int d2 = 0;
    int entries = 0;
    int cell = 0;
    int layer = 0;
    int generation = 0;
    tip >> number >> d1 >> d2 >> entries >> cell >> layer >> generation;
    EXPECT_EQ(number, 1);
    EXPECT_EQ(layer, 2) << "the first tip was sampled in layer 1";
    EXPECT_EQ(generation, 40);
  }
}

// GenealogiesFile is required where it decides whether the lineages'
// histories are kept: with one layer, or two layers and PropFile 0. With
// PropFile 1 they are kept for the proportions, and a run without it
// completes, writing no node table.
TEST(TwoLayerGeneticRun, GenealogiesFileIsRequiredOnlyWhereItDecides) {
  struct Case {
    const char* propFile;
    int status;
  };
  for (const Case c : {Case{"1", 0}, Case{"0", 1}}) {
    SCOPED_TRACE(std::string("PropFile=") + c.propFile);
    ScratchDir dir{"twolayer-genealogies"};
    copyTestData("genetics/twolayer", dir.path());
    std::string text = readFile(dir / "settings.txt");
    text.replace(text.find("GenealogiesFile=1\n"), std::string("GenealogiesFile=1\n").size(), "");
    std::ofstream(dir / "settings.txt") << text;
    testsupport::setSettingInFile(dir / "settings.txt", "PropFile", c.propFile);
    const auto r = runKestrava2(dir.path(), {"settings.txt"});
    EXPECT_EQ(r.status, c.status) << r.output << r.log;
    const bool missing = r.output.find("The parameter 'GenealogiesFile' is not defined") != std::string::npos;
    EXPECT_EQ(missing, c.status == 1) << r.output;
    EXPECT_EQ(fs::exists(dir / "GeneticsOutput" / "settings_layers_Proportion_5.prop"), c.status == 0);
    EXPECT_FALSE(fs::exists(dir / "GeneticsOutput" / "settings_layers_tree_sim1_chrom1.tri"));
  }
}

}  // namespace
