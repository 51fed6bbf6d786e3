// Whole two-layer runs of the real binary.
//
// The corridor of tests/data/twolayer: four cells, no growth, both
// emigration rates 0.5, assimilation rates 0.1 (layer 0 to 1) and 0.2 back,
// K = 100 and F = 0.5 everywhere except K = 0 for layer 1 in the eastern
// cell; 100 founders of layer 0 in the western cell at generation 0, and
// 40 of them become layer 1 there at generation 1 (model 5, so 22).
//   generation 1, layer 0:  50  50   0   0   (50 go east)
//     founding: layer 0 of the western cell 50 -> 10, layer 1 0 -> 40
//   generation 2, western cell: p = 800 / 2500 = 0.32, 0.32 x 10 x 0.1
//     moves nobody to layer 1, 0.32 x 40 x 0.2 = 2.56 moves 2 back:
//     10 / 40 -> 12 / 38; layer 0 sends 6 east, layer 1 sends 19 east;
//     the middle cell sends 12 west and 12 east (layer 0)
//     layer 0:  18  32  12   0      layer 1:  19  19   0   0
//   generation 3, middle cell: p = 1216 / 2601, 32 x p x 0.1 = 1.496: one
//     individual moves to layer 1, the first move outside the founding cell.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testsupport::copyTestData;
using testsupport::readFile;
using testsupport::runKestrava2;
using testsupport::ScratchDir;

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The value logged after "<label> : ", as a number; NaN when absent.
double loggedValue(const std::string& log, const std::string& label) {
  const std::string key = label + " : ";
  const std::size_t at = log.find(key);
  if (at == std::string::npos) return std::nan("");
  return std::stod(log.substr(at + key.size()));
}

void expectCleanRun(const testsupport::RunResult& r) {
  EXPECT_EQ(r.status, 0) << r.output << r.log;
  EXPECT_NE(r.output.find("ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!\n"), std::string::npos);
  EXPECT_NE(r.log.find("End of Program!!\n"), std::string::npos);
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("<0"), std::string::npos) << r.log;  // no negative density at a commit
}

class TwoLayerCorridor : public ::testing::Test {
 protected:
  void SetUp() override { copyTestData("twolayer", dir.path()); }
  void setSetting(const std::string& key, const std::string& value) {
    testsupport::setSettingInFile(dir / "settings.txt", key, value);
  }
  void addSetting(const std::string& key, const std::string& value) {
    dir.write("settings.txt", readFile(dir / "settings.txt") + key + "=" + value + "\n");
  }
  ScratchDir dir{"twolayer"};
};

TEST_F(TwoLayerCorridor, HandComputedGenerations) {
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  expectCleanRun(r);
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("New source second is generated from 40 individuals from layer 0 at time 1 (Ancestral "
                       "density before: 50, after: 10 )\n"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(readFile(dir / "cells_output.txt"),
            "TIMES OF ARRIVAL\na0 : 0\na1 : 1\na2 : 2\na3 : -1\nb0 : 1\nb1 : 2\nb2 : -1\nb3 : -1\n");
  // Arrivals at generation 2: layer 0 12 + 6 + 12 = 30, layer 1 19, over 4
  // cells; both layers lived together in the western cell at generation 1.
  const std::string summaries =
      "Date of entire colonization, layer 0 : 2\n"
      "Date of edge colonization, layer 0 : 1\n"
      "Mean number of migrants, layer 0 : 7.5\n"
      "Date of entire colonization, layer 1 : 2\n"
      "Date of edge colonization, layer 1 : 1\n"
      "Mean number of migrants, layer 1 : 4.75\n"
      "Mean number of migrants interdeme : 0\n"
      "Mean cohabitation time : 0.25\n";
  EXPECT_NE(r.log.find(summaries), std::string::npos) << r.log;
}

TEST_F(TwoLayerCorridor, MovesBetweenLayersAreRecordedInTheHistory) {
  // The founding cell is left out of the interdeme mean: the one move of
  // generation 3 in the middle cell gives 1 / 4.
  setSetting("EndTime", "4");
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  expectCleanRun(r);
  EXPECT_NE(r.log.find("Mean number of migrants interdeme : 0.25\n"), std::string::npos) << r.log;
  // Layer 1 never enters the cell without capacity for it; layer 0 does.
  EXPECT_EQ(readFile(dir / "cells_output.txt"),
            "TIMES OF ARRIVAL\na0 : 0\na1 : 1\na2 : 2\na3 : 3\nb0 : 1\nb1 : 2\nb2 : 3\nb3 : -1\n");
}

TEST_F(TwoLayerCorridor, IgnoredSettingsWarnOnceAndChangeNothing) {
  setSetting("EndTime", "6");
  const auto plain = runKestrava2(dir.path(), {"settings.txt"});
  expectCleanRun(plain);
  const std::string plainReport = readFile(dir / "cells_output.txt");

  addSetting("CoastAdaptationDuration", "100");
  addSetting("AllowKovelEfficientLattice", "1");
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  expectCleanRun(r);
  EXPECT_EQ(countOf(r.log, "WARNING: CoastAdaptationDuration has no effect with two population layers"), 1u)
      << r.log;
  EXPECT_EQ(countOf(r.log, "WARNING: AllowKovelEfficientLattice has no effect with two population layers"), 1u)
      << r.log;
  EXPECT_EQ(readFile(dir / "cells_output.txt"), plainReport);
  for (const char* label : {"Mean number of migrants, layer 0", "Mean number of migrants, layer 1",
                            "Mean number of migrants interdeme", "Mean cohabitation time"}) {
    EXPECT_EQ(loggedValue(r.log, label), loggedValue(plain.log, label)) << label;
  }
}

// Growth and emigration rates up to 1 under each competition law: the layer
// sizes stay valid, and the law chosen by the model number shows.
TEST_F(TwoLayerCorridor, EveryCompetitionModelRunsCleanWithFullEmigration) {
  setSetting("EndTime", "40");
  setSetting("GrowthRate", "0.8");
  setSetting("GrowthRate_P2", "1.2");
  setSetting("MigrationRate", "0.9");
  setSetting("MigrationRate_P2", "1");
  std::vector<double> layerOneMigrants;
  for (const char* model : {"5", "6", "1"}) {  // models 22, 23 and 21
    setSetting("ChosenDemographicModel", model);
    const auto r = runKestrava2(dir.path(), {"settings.txt"});
    SCOPED_TRACE(model);
    expectCleanRun(r);
    const std::string report = readFile(dir / "cells_output.txt");
    EXPECT_NE(report.find("a3 : 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("b3 : -1\n"), std::string::npos) << report;
    EXPECT_GT(loggedValue(r.log, "Mean number of migrants interdeme"), 0.0) << r.log;
    layerOneMigrants.push_back(loggedValue(r.log, "Mean number of migrants, layer 1"));
  }
  ASSERT_EQ(layerOneMigrants.size(), 3u);
  EXPECT_NE(layerOneMigrants[0], layerOneMigrants[1]);
  EXPECT_NE(layerOneMigrants[1], layerOneMigrants[2]);
  EXPECT_NE(layerOneMigrants[0], layerOneMigrants[2]);
}

// The bundled two-layer example, run from a copy that keeps it beside the
// example whose maps it reads.
TEST(TwoLayerExample, RunsAndShowsBothPopulations) {
  ScratchDir dir{"twolayer-example"};
  for (const char* name : {"expansion", "twolayer"}) {
    const fs::path target = dir / name;
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(fs::path(KESTRAVA2_EXAMPLES) / name)) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), target / entry.path().filename());
    }
  }
  const auto r = runKestrava2(dir / "twolayer", {"settings.txt"});
  expectCleanRun(r);
  EXPECT_NE(r.log.find("New source Newcomers is generated from 50 individuals from layer 0 at time 60"),
            std::string::npos)
      << r.log;
  const std::string report = readFile(dir / "twolayer" / "places_output.txt");
  EXPECT_EQ(report.rfind("TIMES OF ARRIVAL\nDelta : 0\n", 0), 0u) << report;
  EXPECT_NE(report.find("Delta_P2 : 60\n"), std::string::npos) << report;
  // Population 1 fills the forest before population 2 can hold there.
  EXPECT_EQ(report.find("Forest : -1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Forest_P2 : -1\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("Plain_P2 : -1\n"), std::string::npos) << report;
  EXPECT_GT(loggedValue(r.log, "Mean number of migrants interdeme"), 0.0);
  EXPECT_GT(loggedValue(r.log, "Mean cohabitation time"), 0.0);
}

}  // namespace

namespace {

// Without its own F table, population 2 takes the unset friction -1 and
// never leaves its founding cell: the run says so instead of passing it over.
TEST_F(TwoLayerCorridor, MissingLayerOneFrictionTableIsWarned) {
  setSetting("Veg2F_P2_File", "");
  const auto r = runKestrava2(dir.path(), {"settings.txt"});
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(countOf(r.log, "WARNING: FrictionChoice=0 takes the friction of population 2 from Veg2F_P2_File, "
                           "which is not defined"),
            1u)
      << r.log;
}

}  // namespace
