// The sample file as the genetic phase reads it: which samples are accepted,
// their messages, the ancient-sample tables, the demes they make, and the
// files that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deme.h"
#include "settings.h"
#include "support/genetic_fixture.h"
#include "support/log_capture.h"
#include "support/run_binary.h"

namespace {

using testsupport::GeneticFixture;

// A 2 x 2 grid, generations 0..10: cell (0,0) holds 20 individuals at every
// generation, cell (0,1) 5, cell (1,0) none, and cell (1,1) is under water.
class SampleFileTest : public ::testing::Test {
 protected:
  // The 20 and 5 individuals held here are the densities the size checks below compare against,
  // for example 6 against 5 for sample "h".
  SampleFileTest() : g_(2, 2, 1, 10), dir_("samples") {
    g_.holdN(0, 0, 0, 20);
    g_.holdN(0, 1, 0, 5);
    g_.at(1, 1)->emerged = false;
    // Genotypic data is off, so odd sample sizes such as 1 are accepted in these tests;
    // OddSizeWithGenotypicDataStopsTheReading turns it back on.
    g_.settings().setIntParameterFast(INT_GenotypicData, 0);
    g_.settings().setIntParameterFast(INT_ImmigDistrFile, 0);
  }

  // x y of a cell's centre as the sample file writes them ("y x").
  std::string at(int row, int col) const {
    // The y of the row comes first because a sample line gives y before x.
    return std::to_string(g_.yOf(row)) + " " + std::to_string(g_.xOf(col));
  }

  // Each call overwrites run.sam and reads it again. The result is 1 when the file is read with at
  // least one sample accepted, and 0 when the file is refused.
  int read(const std::string& text) {
    const auto path = dir_.write("run.sam", text);
    g_.settings().setParameterFast(STR_SampleFile, path.string().c_str());
    return g_.demes().readCoalSimParams();
  }

  // Declared first, so the capture is built before g_ and dir_ and is destroyed after them.
  testsupport::LogCapture log_;
  GeneticFixture g_;
  testsupport::ScratchDir dir_;
};

TEST_F(SampleFileTest, EachLineIsAcceptedOrSkippedWithItsMessage) {
  struct Case {
    const char* what;
    std::string line;
    bool accepted;
    const char* words;
  };
  const Case cases[] = {
      {"modern, no generation", "a 4 0 " + at(0, 0), true, "-> Modern sample \"a\" (n= 4, layer 0) has been added in deme #0"},
      {"ancient at EndTime - 1", "b 4 0 " + at(0, 0) + " 9", true, "-> Ancient sample \"b\" (n= 4) at generation 9 (layer 0)"},
      {"generation above EndTime is modern", "c 2 0 " + at(0, 1) + " 99", true, "-> Modern sample \"c\""},
      {"generation 0", "d 2 0 " + at(0, 0) + " 0", false, " ERROR:  [the date (0) of sample 'd' is out of the simulated period [1,10]!]"},
      {"negative generation", "e 2 0 " + at(0, 0) + " -5", false, "the date (-5) of sample 'e'"},
      {"off the world", "f 2 0 9.5 0.5", false, " ERROR: [the population 'f' is out of World coordinates!]"},
      {"on water", "g 2 0 " + at(1, 1), false, " WARNING: [the population 'g' is on the water!]"},
      {"too few individuals", "h 6 0 " + at(0, 1), false, "it's density (5) is smaller than the sample size (6)!]"},
      {"not colonised", "i 1 0 " + at(1, 0), false, "has not been colonised or it's density (0)"},
      {"ancient as large as its deme", "j 5 0 " + at(0, 1) + " 3", false, "it's density (5) is not larger than the sample size (5)"},
  };
  for (const Case& k : cases) {
    log_.clear();
    // A second, good sample keeps the file usable when the first is skipped.
    const int result = read("2\n" + k.line + "\nok 1 0 " + at(0, 0) + "\n");
    EXPECT_EQ(result, 1) << k.what;
    EXPECT_NE(log_.text().find(k.words), std::string::npos) << k.what << "\n" << log_.text();
    // An accepted case line adds its sample to "ok"; a skipped one leaves only "ok".
    EXPECT_EQ(g_.demes().samples.size(), k.accepted ? 2u : 1u) << k.what;
    g_.demes().delete_Demes();
    g_.demes().createDemes(g_.demes().link);
  }
}

// The lines end in CRLF. "old" is dated 6 and becomes ancient, while "modern" and "other" carry no
// generation. Deme (0,0) then holds 4 + 2 = 6 copies in two groups, and (0,1) makes the second
// active deme.
TEST_F(SampleFileTest, AncientSamplesFillTheirTablesAndTwoSamplesShareADeme) {
  ASSERT_EQ(read("3\r\nmodern 4 0 " + at(0, 0) + "\r\nold 2 0 " + at(0, 0) + " 6\r\nother 2 0 " + at(0, 1) + "\r\n"),
            1);
  TDemeCollection& d = g_.demes();
  ASSERT_EQ(d.numAncientSamples, 1);
  EXPECT_STREQ((*d.ancientNames)[0].c_str(), "old");
  EXPECT_EQ((*d.ancientDates)[0], 6);
  EXPECT_EQ((*d.ancientSizes)[0], 2);
  EXPECT_EQ((*d.ancientFirstTips)[0], 0);
  EXPECT_EQ((*d.ancientLayers)[0], 0);
  EXPECT_FLOAT_EQ((*d.ancientY)[0], g_.yOf(0));
  ASSERT_EQ(d.sampleIsAncient->size(), 3u);
  EXPECT_TRUE((*d.sampleIsAncient)[1]);
  TDeme* first = d.deme(g_.index(0, 0), 0);
  EXPECT_EQ(first->sampleSize, 6);
  EXPECT_EQ(first->numExtraGroups, 1);
  EXPECT_EQ(first->groups[1], std::make_pair(2, 1));
  EXPECT_EQ(d.activeDemeCount, 2);
  EXPECT_NE(log_.text().find("\"modern\" (n= 4, layer 0) has been added in deme #0"), std::string::npos)
      << "a carriage return is no generation: the sample is modern";
}

// Worked densities for cell (0,0), which holds 20. Modern: a and b give 16, c would give 24 and is
// refused, and g gives 16 + 4 = 20, which fits. Ancient at generation 6: d gives 10, and e would
// reach 20, which is not below 20, so it is refused. f, at generation 5, is counted apart.
TEST_F(SampleFileTest, SamplesOfOneDemeAndDateTogetherFitItsDensity) {
  // Cell (0,0) holds 20 individuals: each line alone fits, but the samples
  // of one deme and date are drawn from the same individuals.
  ASSERT_EQ(read("7\na 8 0 " + at(0, 0) + "\nb 8 0 " + at(0, 0) + "\nc 8 0 " + at(0, 0) + "\nd 10 0 " + at(0, 0) +
                 " 6\ne 10 0 " + at(0, 0) + " 6\nf 10 0 " + at(0, 0) + " 5\ng 4 0 " + at(0, 0) + "\n"),
            1);
  std::vector<std::string> accepted;
  // Each entry pairs a deme number with a group index. Names are stored one slot after their
  // group, hence group + 1.
  for (const auto& [deme, group] : g_.demes().samples) {
    const TDeme* d = g_.demes().deme(g_.index(0, 0), 0);
    ASSERT_EQ(deme, d->demeNumber);
    accepted.push_back(d->sampleNames[static_cast<std::size_t>(group) + 1].c_str());
  }
  EXPECT_EQ(accepted, (std::vector<std::string>{"a", "b", "d", "f", "g"}));
  EXPECT_NE(log_.text().find("the population 'c' is not used: with the samples before it of its cell, layer and "
                             "generation it would take 24 gene copies from a density of 20!]"),
            std::string::npos)
      << log_.text();
  EXPECT_NE(log_.text().find("the population 'e' is not used"), std::string::npos) << "an ancient total must stay below";
}

// In every case the reader returns 0 and its message names either run.sam or the offending line of
// the file.
TEST_F(SampleFileTest, RefusedFilesNameTheFile) {
  struct Case {
    const char* what;
    std::string text;
    const char* words;
  };
  const Case cases[] = {
      {"no sample accepted", "1\nf 2 0 9.5 0.5\n", "no sample of the sample file"},
      {"count of zero", "0\n", "run.sam' announces 0 samples; at least one is needed"},
      {"non-numeric generation", "1\ne 2 0 " + at(0, 0) + " old\n", "line 2 of the sample file"},
      {"more lines than the count", "1\na 2 0 " + at(0, 0) + "\nb 2 0 " + at(0, 0) + "\n",
       "line 3 of the sample file"},
      {"a brace in a name", "1\na{ 2 0 " + at(0, 0) + "\n", "its name holds a double quote, a brace or a tab"},
      {"fewer lines than the count", "3\na 2 0 " + at(0, 0) + "\n", "run.sam"},
      {"negative size", "1\na -2 0 " + at(0, 0) + "\n", "run.sam"},
      {"line cut short", "1\na 2 0 0.5\n", "run.sam"},
      {"bad layer", "2\na 2 3 " + at(0, 0) + "\nb 2 0 " + at(0, 0) + "\n", "names layer 3, which the run does not have"},
  };
  for (const Case& k : cases) {
    log_.clear();
    EXPECT_EQ(read(k.text), 0) << k.what;
    EXPECT_NE(log_.text().find(k.words), std::string::npos) << k.what << "\n" << log_.text();
    g_.demes().delete_Demes();
    g_.demes().createDemes(g_.demes().link);
  }
  // log_ was cleared before the last case, so this message must come from the bad-layer file.
  EXPECT_NE(log_.text().find("ERROR:[the no of deme # a does not exist!]"), std::string::npos);

  // A path that cannot be opened also gives 0, with two messages.
  log_.clear();
  g_.settings().setParameterFast(STR_SampleFile, (dir_ / "absent.sam").string().c_str());
  EXPECT_EQ(g_.demes().readCoalSimParams(), 0);
  EXPECT_NE(log_.text().find("\nthe .sam file has not been read\n"), std::string::npos);
  EXPECT_NE(log_.text().find("absent.sam' cannot be opened"), std::string::npos);
}

// With genotypic data on, the odd size 3 of "b" makes the whole file fail, even though "a" is
// valid.
TEST_F(SampleFileTest, OddSizeWithGenotypicDataStopsTheReading) {
  g_.settings().setIntParameterFast(INT_GenotypicData, 1);
  EXPECT_EQ(read("2\na 2 0 " + at(0, 0) + "\nb 3 0 " + at(0, 0) + "\n"), 0);
  EXPECT_NE(log_.text().find(" ERROR: When simulating genotypic data, each (haploid) sample size\n must be an even "
                             "number. Please correct your sample file (*.sam)."),
            std::string::npos);
}

}  // namespace
