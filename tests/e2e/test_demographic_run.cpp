// Whole demographic runs of the real binary on a four-cell corridor whose
// first generations are worked out by hand (growth rate 0, model 1, m = 0.5,
// K = 100 and F = 0.5 everywhere, 100 founders in the western cell):
//   generation 0: 100   0   0   0
//   generation 1:  50  50   0   0   (50 go east)
//   generation 2:  37  51  12   0   (25 east; 12 west and 12 east, 0.5 carried)
//   generation 3:  32  46  19   3   (18 east; 13 and 13 with the carried
//                                     fractions released; 3 and 3)
// Arrivals recorded at generation 3: 13 + 21 + 13 + 3 = 50 over 4 cells.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_binary.h"

namespace {

using testsupport::copyTestData;
using testsupport::readFile;
using testsupport::runKestrava2;
using testsupport::ScratchDir;

class CorridorRun : public ::testing::Test {
 protected:
  void SetUp() override { copyTestData("corridor", dir.path()); }
  void setSetting(const std::string& key, const std::string& value) {
    testsupport::setSettingInFile(dir / "settings.txt", key, value);
  }
  ScratchDir dir{"corridor"};
};

TEST_F(CorridorRun, HandComputedGenerations) {
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  EXPECT_EQ(r.status, 0) << r.output << r.log;
  EXPECT_NE(r.output.find("ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!\n"), std::string::npos);

  EXPECT_EQ(readFile(dir / "cells_output.txt"), "TIMES OF ARRIVAL\nc0 : 0\nc1 : 1\nc2 : 2\nc3 : 3\n");
  EXPECT_NE(r.log.find("Num. of instanciated cells: 4\n"), std::string::npos);
  EXPECT_NE(r.log.find("Date of entire colonization, layer 0 : 3\n"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("Date of edge colonization, layer 0 : 1\n"), std::string::npos);
  EXPECT_NE(r.log.find("Mean number of migrants, layer 0 : 12.5\n"), std::string::npos);
  EXPECT_NE(r.log.find("INFO: no genetic simulations"), std::string::npos);
  EXPECT_NE(r.log.find("End of Program!!\n"), std::string::npos);
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
}

TEST_F(CorridorRun, OneGeneration) {
  setSetting("EndTime", "1");
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(readFile(dir / "cells_output.txt"), "TIMES OF ARRIVAL\nc0 : 0\nc1 : 1\nc2 : -1\nc3 : -1\n");
  EXPECT_NE(r.log.find("Date of entire colonization, layer 0 : 1\n"), std::string::npos);
  EXPECT_NE(r.log.find("Mean number of migrants, layer 0 : 12.5\n"), std::string::npos);
}

// The console shows the lines of a failed build and the reason the log
// holds; standard error has the error lines.
TEST_F(CorridorRun, BuildFailureIsFatalAndNamesItsReason) {
  setSetting("PresVegetationFile", "nowhere.asc");
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  EXPECT_EQ(r.status, 1);
  const std::string reason =
      "ERROR: {World::BuildWorld()} [the present vegetation map 'nowhere.asc' does not exist or cannot be read]";
  const std::string expected =
      "\nERROR: Problem when constructing a World\n\nFATAL ERROR: Error with constructing a World. Reason: " + reason +
      "\n";
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
  EXPECT_NE(r.log.find(expected), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("End of Program!!"), std::string::npos);
  EXPECT_EQ(r.errors.rfind("      " + reason + "\n", 0), 0u) << r.errors;
  EXPECT_NE(r.errors.find("FATAL ERROR: Error with constructing a World."), std::string::npos) << r.errors;
}

// A simulation that fails after its first generations: the batch's lines,
// the reason, the closing of the log, no success line and no report, not
// even the one an earlier run left.
TEST_F(CorridorRun, ASimulationThatFailsLeavesNoReport) {
  ASSERT_EQ(runKestrava2(dir.path(), {"settings.txt"}).status, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "cells_output.txt"));
  dir.write("settings.txt", readFile(dir / "settings.txt") + "AllowShortIntForNumberOfIndividuals=1\n");
  dir.write("sources.txt", "1\nwest 40000 0.5 0.5 0 0 0 0 0 0\n");
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  EXPECT_EQ(r.status, 1);
  const std::string reason = "ERROR: {StateDB} [the value 40000 recorded at generation 0 for cell 0;0 does not fit";
  EXPECT_NE(r.output.find("      ERROR: [SimulateWorldBatch]: error in SimulateWorld(). Run 1\n"), std::string::npos);
  EXPECT_NE(r.output.find("\nERROR: The simulation did not complete. Reason: " + reason), std::string::npos)
      << r.output;
  EXPECT_NE(r.errors.find(reason), std::string::npos) << r.errors;
  EXPECT_EQ(r.output.find("SUCCESSFULLY TERMINATED"), std::string::npos);
  EXPECT_NE(r.log.find("End of Program!!"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "cells_output.txt"));
}

}  // namespace

namespace {

// Files saved with carriage-return-and-newline line ends (settings, maps,
// schedules, tables, sources and the arrival-cell file) give the same run.
TEST(CorridorRunCrLf, SameGenerationsAsWithNewlines) {
  testsupport::ScratchDir dir("corridor-crlf");
  testsupport::copyTestData("corridor", dir.path());
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string text = testsupport::readFile(entry.path());
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    dir.write(entry.path().filename().string(), crlf);
  }
  const auto r = testsupport::runKestrava2(dir.path(), {"settings.txt"});
  EXPECT_EQ(r.status, 0) << r.output << r.log;
  EXPECT_EQ(testsupport::readFile(dir / "cells_output.txt"), "TIMES OF ARRIVAL\nc0 : 0\nc1 : 1\nc2 : 2\nc3 : 3\n");
  EXPECT_NE(r.log.find("Mean number of migrants, layer 0 : 12.5\n"), std::string::npos) << r.log;
}

}  // namespace
