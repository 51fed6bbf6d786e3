// The demographic driver on small Worlds built from files: the history and
// the cells a simulation leaves (through the sweep over the cells' copies)
// against a plain loop of the per-cell steps, the 16-bit overflow that
// fails a simulation, model numbers that do not fit the layers, the end of
// coastal adaptation, the reset of a world simulated before, and the
// colonisation summaries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "stat_utils.h"
#include "stadedb.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"
#include "world.h"

namespace {

// Every entry of every series of the store, record by record.
std::vector<int> historyOf(const StateDB& db) {
  std::vector<int> all;
  for (std::int64_t i = 0; i < db.demes.count; ++i) {
    StateOfDemes* r = db.demes.data[i];
    for (int l = 0; l < r->numLayers; ++l) {
      StatesOfCell& s = r->states[l];
      for (const TimeStoFull* ts : {&s.N, &s.mN, &s.mS, &s.mE, &s.mW}) {
        for (int t = 0; t < ts->size; ++t) all.push_back(ts->get(t));
      }
    }
    for (int k = 0; k < r->numLayers * (r->numLayers - 1); ++k) {
      for (int t = 0; t < r->betweenLayers[k]->size; ++t) all.push_back(r->betweenLayers[k]->get(t));
    }
  }
  return all;
}

// A 6 x 9 landscape of two vegetation classes (K 100 and 60 for layer 0,
// 80 and 120 for layer 1; F 0.3 and 0.6, 0.5 and 0.2), with a no-data cell
// at row 2, column 2; a source of 50 in row 3, column 4 at generation 0 and,
// with two layers, layer-1 sources of 20 there at generation 3 and of 10 in
// row 1, column 6 at generation 9.
class SimulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string map = "ncols 9\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 9; ++j) {
        map += (i == 2 && j == 2) ? "-9999" : std::to_string((i + j / 3) % 2 + 1);
        map += j < 8 ? " " : "\n";
      }
    }
    write("veg.asc", map);
    write("k.txt", "1 100 open\n2 60 wood\n");
    write("f.txt", "1 0.3 open\n2 0.6 wood\n");
    write("k2.txt", "1 80 open\n2 120 wood\n");
    write("f2.txt", "1 0.5 open\n2 0.2 wood\n");
    for (const char* t : {"k", "f", "k2", "f2"}) {
      write(std::string(t) + "s.txt", "1\n0 " + (dir / (std::string(t) + ".txt")).string() + "\n");
    }
    // Sources are placed by coordinates: row r lies at y = 6 - r - 0.5.
    write("src1.txt", "1\nmiddle 50 2.5 4.5 0 0 0 0 0 0\n");
    write("src2.txt",
          "3\nmiddle 50 2.5 4.5 0 0 0 0 0 0\nlater 20 2.5 4.5 0 0 0 0 1 3\nnorth 10 4.5 6.5 0 0 0 0 1 9\n");
    write("cells.col", "0\n");
  }

  void TearDown() override { world.reset(); }

  void write(const std::string& name, const std::string& text) { dir.write(name, text); }

  // Builds the World of the landscape with the common settings, then the
  // extra lines (a later line overrides an earlier one); null when the
  // build fails. The settings are loaded as a run loads them: with two
  // layers the file names model 22 by 5 and model 23 by 6.
  World* build(int layers, int model, int endTime, const std::string& extra = "") {
    const int fileModel = layers == 2 && model == 22 ? 5 : layers == 2 && model == 23 ? 6 : model;
    std::string s = "DoublePopulationMode=" + std::to_string(layers == 2 ? 1 : 0) +
                    "\nEndTime=" + std::to_string(endTime) +
                    "\nGenerationTime=25\nRealBPTime=-20000\nGrowthRate=0.5\nMigrationRate=0.2\n"
                    "ChosenDemographicModel=" +
                    std::to_string(fileModel) + "\nNumGeneticSimulations=0\nFrictionChoice=0\n";
    s += "PresVegetationFile=" + (dir / "veg.asc").string() + "\nVeg2KFile=" + (dir / "ks.txt").string() +
         "\nVeg2FFile=" + (dir / "fs.txt").string() + "\nArrivalCellFile=" + (dir / "cells.col").string() +
         "\nPopDensityFile=" + (dir / (layers == 2 ? "src2.txt" : "src1.txt")).string() + "\n";
    if (layers == 2) {
      s += "GrowthRate_P2=0.7\nMigrationRate_P2=0.3\nMigrRate_P1_to_P2=0.05\nMigrRate_P2_to_P1=0.02\n"
           "Veg2K_P2_File=" +
           (dir / "k2s.txt").string() + "\nVeg2F_P2_File=" + (dir / "f2s.txt").string() + "\n";
    }
    write("settings.txt", s + extra);
    world.reset();
    world = std::make_unique<World>();
    testsupport::loadRun(world->settings, dir / "settings.txt");
    if (world->BuildWorld() == 0) return nullptr;
    return world.get();
  }

  // The driver's steps as a plain loop of the per-cell steps, each cell
  // stepped on its own objects, recording straight into its series and
  // committed by State::commitBalance: what the driver's sweep over the
  // cells' copies must reproduce entry for entry.
  static int plainLoop(World& w) {
    w.inputUtils.populationVector.nextSource = 0;
    if (w.ReadInitialDensityDataset_Multideme() == 0) return 0;
    w.SortSource();
    w.CheckSource(0);
    for (int l = 0; l < NbDemePerCell; ++l) w.AddInitialDensitiesToDB(l);
    const int endTime = w.settings.getIntParameterFast(INT_EndTime, true);
    const bool coast = w.settings.parameterExists("CoastAdaptationDuration");
    const int duration = coast ? w.settings.getIntParameterFast(INT_CoastAdaptationDuration, false) : 0;
    int years = 0;
    int nextEntry[4] = {1, 1, 1, 1};
    if (UsingKovelLattice) cell::Init_m_vector();
    cell::_Current_time = 0;
    while (cell::_Current_time < endTime) {
      const int t = ++cell::_Current_time;
      if (w.LoadScheduledTables(t, nextEntry) == 0) return 0;
      years += 25;
      if (coast && years >= duration) {
        for (std::int64_t i = 0; i < w.instantiatedCells.count; ++i) w.instantiatedCells.data[i]->accessible = true;
      }
      stepEveryCell(w, t);
      if (w.inputUtils.populationVector.nextSource < w.settings.numPopulationSources) w.CheckSource(t);
    }
    cell::delete_m_vector();
    return 1;
  }

  static void stepEveryCell(World& w, int t) {
    const int model = w.settings.getIntParameterFast(INT_ChosenDemographicModel, true);
    const DemographicRates rates = DemographicRates::fromSettings(w.settings, NbDemePerCell)
                                       .ofGeneration(UsingKovelLattice ? cell::_m_array : nullptr, t);
    for (int l = 0; l < NbDemePerCell; ++l) {
      for (std::int64_t i = 0; i < w.instantiatedCells.count; ++i) {
        cell* c = w.instantiatedCells.data[i];
        const bool taken = model <= 3 ? c->states[l].N > 0 : c->states[0].N > 0 || c->states[1].N > 0;
        if (!taken) {
          w.stateDB->setMigrationRArrive(t, c, l, 0, 0, 0, 0);
        } else if (model == 1) {
          c->iterateDensity_BaseModel_MigrMax_fast(l, rates);
        } else if (model <= 3) {
          c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(l, model == 3, true, rates);
        } else {
          c->iterateDensity_doubleLayer_assimilation(l, model - 21, false, false, rates);
        }
      }
    }
    for (int l = 0; l < NbDemePerCell; ++l) {
      for (std::int64_t i = 0; i < w.instantiatedCells.count; ++i) {
        cell* c = w.instantiatedCells.data[i];
        const std::int64_t r = c->states[l].commitBalance(c);
        if (r > 0) c->colonised = true;
        w.stateDB->recordN(c, l, t, r);
      }
    }
  }

  // What a simulation leaves in the cells: N, the carried fractions and
  // colonised, cell by cell (fractions by their bits).
  static std::vector<std::int64_t> statesOf(const World& w) {
    std::vector<std::int64_t> all;
    const auto bits = [](float f) {
      std::int32_t b;
      std::memcpy(&b, &f, sizeof b);
      return static_cast<std::int64_t>(b);
    };
    for (std::int64_t i = 0; i < w.instantiatedCells.count; ++i) {
      const cell* c = w.instantiatedCells.data[i];
      all.push_back(c->colonised ? 1 : 0);
      for (int l = 0; l < c->numLayers; ++l) {
        const State& s = c->states[l];
        all.push_back(s.N);
        all.push_back(s.BilanMigr);
        for (float f : {s.FractionalGrowth, s.FractionalMigr_N, s.FractionalMigr_W, s.FractionalMigr_S,
                        s.FractionalMigr_E, s.FractionalMigr_P1_to_P2, s.FractionalMigr_P2_to_P1,
                        c->emigrantRemainder[l]}) {
          all.push_back(bits(f));
        }
      }
    }
    return all;
  }

  testsupport::WorldGlobals globals{[] { return -987654L; }};
  testsupport::LogCapture log;
  testsupport::ScratchDir dir{"simulation"};
  std::unique_ptr<World> world;
};

struct RunCase {
  const char* name;
  int layers;
  int model;
  int endTime;
  const char* extra;
  bool laterTable = false;  // a second K table from generation 10
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SimulationRuns : public SimulationTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SimulationRuns, HistoryAndCellsAreThoseOfAPlainLoopOfTheSameSteps) {
  const RunCase& p = GetParam();
  // A second K table from generation 10 on: the sweep takes the
  // capacities and shares again.
  write("kb.txt", "1 140 open\n2 30 wood\n");
  write("ks2.txt", "2\n0 " + (dir / "k.txt").string() + "\n10 " + (dir / "kb.txt").string() + "\n");
  const std::string extra =
      std::string(p.extra) + (p.laterTable ? "Veg2KFile=" + (dir / "ks2.txt").string() + "\n" : "");
  ASSERT_NE(build(p.layers, p.model, p.endTime, extra), nullptr) << log.text();
  seed_ran3(-4242);
  float elapsed = 0.0f;
  ASSERT_EQ(world->SimulateWorld(elapsed), 1) << log.text();
  const std::vector<int> simulated = historyOf(*world->stateDB);
  const std::vector<std::int64_t> simulatedCells = statesOf(*world);

  ASSERT_NE(build(p.layers, p.model, p.endTime, extra), nullptr);
  seed_ran3(-4242);
  ASSERT_EQ(plainLoop(*world), 1) << log.text();
  const std::vector<int> plain = historyOf(*world->stateDB);

  ASSERT_EQ(simulated.size(), plain.size());
  std::size_t differing = 0;
  for (std::size_t k = 0; k < plain.size(); ++k) differing += simulated[k] != plain[k] ? 1 : 0;
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(simulatedCells, statesOf(*world));
  // The run did something worth comparing: individuals spread and moved.
  std::int64_t moved = 0;
  for (int v : plain) moved += v;
  EXPECT_GT(moved, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndSpans, SimulationRuns,
    ::testing::Values(RunCase{"Model1", 1, 1, 40, ""}, RunCase{"Model2", 1, 2, 40, ""},
                      RunCase{"Model3", 1, 3, 40, ""}, RunCase{"Model1Short", 1, 1, 7, ""},
                      RunCase{"Model1Long", 1, 1, 300, ""},
                      RunCase{"Model3ShortSeries", 1, 3, 40, "AllowShortIntForNumberOfIndividuals=1\n"},
                      RunCase{"Model1CoastAdaptationAndTable", 1, 1, 40, "CoastAdaptationDuration=100\n", true},
                      RunCase{"Model3Table", 1, 3, 40, "", true},
                      RunCase{"Model2Lattice", 1, 2, 60, "AllowKovelEfficientLattice=1\n"},
                      RunCase{"Model21", 2, 21, 40, ""}, RunCase{"Model22", 2, 22, 40, "DelayedMigration=0.2\n"},
                      RunCase{"Model23ShortSeries", 2, 23, 40, "AllowShortIntForNumberOfIndividuals=1\n"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(SimulationTest, ValueBeyondTheSixteenBitHistoryFailsTheSimulationAtItsGeneration) {
  // K 100000 in the open: 30000 founders grow to 39130 in generation 1.
  write("k.txt", "1 100000 open\n2 100000 wood\n");
  write("src1.txt", "1\nmiddle 30000 2.5 4.5 0 0 0 0 0 0\n");
  ASSERT_NE(build(1, 1, 10, "AllowShortIntForNumberOfIndividuals=1\nMigrationRate=0\n"), nullptr);
  float elapsed = 0.0f;
  EXPECT_EQ(world->SimulateWorld(elapsed), 0);
  const std::string text = log.text();
  EXPECT_NE(text.find("ERROR: {StateDB} [the value 39130 recorded at generation 1 for cell 3;4 does not fit"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR: a value of generation 1 does not fit the 16-bit history"), std::string::npos);
  // What was recorded up to the failure reached the series, clamped.
  const cell* source = world->WorldMatrix[3][4];
  EXPECT_EQ(source->getN(0, 0), 30000);
  EXPECT_EQ(source->getN(1, 0), 32767);
  EXPECT_EQ(source->getN(2, 0), 0);
}

TEST_F(SimulationTest, DensityBeyondTheIntRangeFailsTheSimulationNamingCellAndGeneration) {
  // K 2e9 everywhere: the founders grow to about 2e9 and every neighbour
  // sends up to 2^30 more; the sum would wrap an int.
  write("k.txt", "1 2000000000 open\n2 2000000000 wood\n");
  write("src1.txt", "1\nmiddle 1900000000 2.5 4.5 0 0 0 0 0 0\n");
  for (const int model : {1, 3}) {
    SCOPED_TRACE(model);
    ASSERT_NE(build(1, model, 30, "GrowthRate=0.9\nMigrationRate=0.9\n"), nullptr) << log.text();
    log.clear();
    float elapsed = 0.0f;
    EXPECT_EQ(world->SimulateWorld(elapsed), 0);
    const std::string text = log.text();
    const std::size_t at = text.find("ERROR: {StateDB} [the value ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(" does not fit the history store (it holds -2147483648 to 2147483647)]", at),
              std::string::npos);
    EXPECT_NE(text.find(" for cell ", at), std::string::npos);
    EXPECT_NE(text.find("ERROR: a value of generation "), std::string::npos) << text;
    // No density went negative on the way.
    EXPECT_EQ(text.find("_N_POP<0"), std::string::npos) << text;
    for (std::int64_t i = 0; i < world->instantiatedCells.count; ++i) {
      EXPECT_GE(world->instantiatedCells.data[i]->states[0].N, 0);
    }
  }
}

TEST_F(SimulationTest, FoundersBeyondTheSixteenBitHistoryFailBeforeTheFirstGeneration) {
  write("k.txt", "1 100000 open\n2 100000 wood\n");
  write("src1.txt", "1\nmiddle 40000 2.5 4.5 0 0 0 0 0 0\n");
  ASSERT_NE(build(1, 1, 10, "AllowShortIntForNumberOfIndividuals=1\n"), nullptr);
  float elapsed = 0.0f;
  EXPECT_EQ(world->SimulateWorld(elapsed), 0);
  EXPECT_NE(log.text().find("ERROR: a value of generation 0 does not fit the 16-bit history"), std::string::npos)
      << log.text();
  EXPECT_EQ(cell::_Current_time, 0);
}

// The settings loader refuses these numbers before any World is built
// (RunSetup); the driver refuses them as well when they reach it.
TEST_F(SimulationTest, ModelNumbersThatDoNotFitTheLayersAreRefused) {
  for (int model : {21, 22, 23, 4, 0}) {
    SCOPED_TRACE(model);
    ASSERT_NE(build(1, 1, 5), nullptr);
    world->settings.setIntParameterFast(INT_ChosenDemographicModel, model);
    log.clear();
    float elapsed = 0.0f;
    EXPECT_EQ(world->SimulateWorld(elapsed), 0);
    EXPECT_NE(log.text().find(" Problems with the choice of the demographic model in World::IterateCells() --> model " +
                              std::to_string(model) + " unknown!\n"),
              std::string::npos)
        << log.text();
  }
}

TEST_F(SimulationTest, CoastalAdaptationEndsInTheStepWhoseYearsReachItsDuration) {
  // Cell (4, 7) lies far from the sea cell at (2, 2): off the coast.
  struct Case {
    int duration;
    int endTime;
    bool accessibleAtEnd;
  };
  const Case cases[] = {{100, 3, false}, {100, 4, true}, {101, 4, false}, {25, 1, true}, {10, 1, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE("duration " + std::to_string(k.duration) + ", EndTime " + std::to_string(k.endTime));
    ASSERT_NE(build(1, 1, k.endTime, "CoastAdaptationDuration=" + std::to_string(k.duration) + "\n"), nullptr);
    const cell* inland = world->WorldMatrix[4][7];
    const cell* shore = world->WorldMatrix[1][1];
    ASSERT_FALSE(inland->isCoast);
    ASSERT_TRUE(shore->isCoast);
    EXPECT_FALSE(inland->accessible);
    float elapsed = 0.0f;
    ASSERT_EQ(world->SimulateWorld(elapsed), 1) << log.text();
    EXPECT_EQ(inland->accessible, k.accessibleAtEnd);
    EXPECT_TRUE(shore->accessible);
  }
}

TEST_F(SimulationTest, ClimateIsAppliedAtTheStartAndWheneverItsYearsHavePassed) {
  // Present class 1 (K 100), glacial class 2 (K 20) everywhere. The climate
  // reads 8 up to 20,000 years before present, then one less every 25
  // years: the step computing generation k sees 8 - k, an index of
  // (8 - k) / 8 and K = 20 + 10 k.
  std::string present = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
  std::string glacial = present;
  for (int i = 0; i < 3; ++i) {
    present += "1 1 1 1\n";
    glacial += "2 2 2 2\n";
  }
  write("veg.asc", present);
  write("lgm.asc", glacial);
  write("k.txt", "1 100 open\n2 20 ice\n");
  write("f.txt", "1 0.5 open\n2 0.5 ice\n");
  std::string climate = "-70000 8\n";
  for (int k = 1; k <= 8; ++k) climate += std::to_string(-20000 + 25 * k) + " " + std::to_string(8 - k) + "\n";
  write("climate.txt", climate);
  write("sea.txt", "-70000 -100\n0 -100\n");
  write("src1.txt", "1\nsource 10 1.5 1.5 0 0 0 0 0 0\n");
  struct Case {
    const char* interval;  // DynamicVegetationChangeTime, empty: unset
    int endTime;
    int K;
  };
  const Case cases[] = {{"", 1, 30}, {"", 4, 60}, {"75", 2, 20}, {"75", 3, 50},
                        {"75", 5, 50}, {"75", 6, 80}, {"50", 5, 60}, {"25", 7, 90}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("interval '") + k.interval + "', EndTime " + std::to_string(k.endTime));
    std::string extra = "LGMVegetationFile=" + (dir / "lgm.asc").string() + "\nVostokFile=" +
                        (dir / "climate.txt").string() + "\nSeaLevelFile=" + (dir / "sea.txt").string() + "\n";
    if (k.interval[0] != '\0') extra += std::string("DynamicVegetationChangeTime=") + k.interval + "\n";
    ASSERT_NE(build(1, 1, k.endTime, extra), nullptr) << log.text();
    float elapsed = 0.0f;
    ASSERT_EQ(world->SimulateWorld(elapsed), 1) << log.text();
    for (std::int64_t i = 0; i < world->instantiatedCells.count; ++i) {
      EXPECT_EQ(world->instantiatedCells.data[i]->states[0].K, k.K);
    }
  }
}

TEST_F(SimulationTest, ResetOfASimulatedWorldStartsFromItsGenerationZero) {
  ASSERT_NE(build(2, 22, 20), nullptr);
  float elapsed = 0.0f;
  ASSERT_EQ(world->SimulateWorld(elapsed), 1);
  ASSERT_FALSE(world->firstRun);
  bool carried = false;
  for (std::int64_t i = 0; i < world->instantiatedCells.count; ++i) {
    const cell* c = world->instantiatedCells.data[i];
    carried = carried || c->emigrantRemainder[0] != 0.0f || c->emigrantRemainder[1] != 0.0f;
  }
  ASSERT_TRUE(carried);  // else the reset below shows nothing

  world->ResetStatesFromFirstGeneration();
  for (std::int64_t i = 0; i < world->instantiatedCells.count; ++i) {
    const cell* c = world->instantiatedCells.data[i];
    for (int l = 0; l < 2; ++l) {
      EXPECT_EQ(c->states[l].N, c->getN(0, l));
      EXPECT_EQ(c->states[l].BilanMigr, 0);
      EXPECT_EQ(c->states[l].FractionalGrowth, 0.0f);
      EXPECT_EQ(c->emigrantRemainder[l], 0.0f);
      for (int t = 1; t <= 20; ++t) {
        EXPECT_EQ(c->getN(t, l), 0);
        EXPECT_EQ(c->history->get_migrBetweenDemes(l, 1 - l, t), 0);
      }
    }
  }
}

TEST_F(SimulationTest, ColonisationSummaries) {
  ASSERT_NE(build(2, 21, 12), nullptr);
  StateDB& db = *world->stateDB;
  cell* inner = world->WorldMatrix[3][4];  // all four neighbours
  cell* edge = world->WorldMatrix[0][5];   // on the outer ring
  cell* shore = world->WorldMatrix[2][3];  // next to the sea cell
  ASSERT_FALSE(inner->EdgeorCoastCell());
  ASSERT_TRUE(edge->EdgeorCoastCell());
  ASSERT_TRUE(shore->EdgeorCoastCell());

  // Nothing colonised after generation 0 on an edge: 32766.
  db.recordN(edge, 0, 0, 5);
  db.recordN(inner, 0, 4, 5);
  EXPECT_EQ(world->FindDateOfFirstEdgeColonization(0), 32766);
  EXPECT_EQ(world->FindDateOfEntireColonization(0), 4);
  db.recordN(shore, 0, 3, 1);
  db.recordN(edge, 0, 2, 1);  // still colonised at 0: its date stays 0
  EXPECT_EQ(world->FindDateOfFirstEdgeColonization(0), 3);
  EXPECT_EQ(world->FindDateOfFirstEdgeColonization(1), 32766);

  // Moves between layers over generations 0 .. EndTime - 1, without the
  // cell of the second source; divided by every cell.
  world->inputUtils.populationVector.nextSource = 0;
  ASSERT_NE(world->ReadInitialDensityDataset_Multideme(), 0);
  world->SortSource();
  world->CheckSource(0);
  cell* second = world->WorldMatrix[3][4];
  ASSERT_EQ(world->inputUtils.populationVector.sources[1].startGeneration, 3);
  world->inputUtils.populationVector.sources[1].cellIndex = second->dbIndex;
  db.setMigrationRArrive_BetweenDemes(0, edge, 0, 1, 7);
  db.setMigrationRArrive_BetweenDemes(5, edge, 0, 1, 4);
  db.setMigrationRArrive_BetweenDemes(12, edge, 0, 1, 100);  // generation EndTime: not counted
  db.setMigrationRArrive_BetweenDemes(1, edge, 1, 0, 100);  // the other direction
  db.setMigrationRArrive_BetweenDemes(2, second, 0, 1, 1000);
  const float cells = static_cast<float>(world->instantiatedCells.count);
  EXPECT_FLOAT_EQ(world->FindMeanNumOfMigrantsInterdeme(), 11.0f / cells);

  // Generations 0 .. EndTime - 1 with both layers present.
  db.recordN(edge, 1, 0, 3);
  db.recordN(edge, 1, 2, 3);
  db.recordN(edge, 1, 12, 3);  // generation EndTime: not counted
  db.recordN(edge, 0, 12, 3);
  EXPECT_FLOAT_EQ(world->FindMeanCohabitationTime(), 2.0f / cells);
}

}  // namespace
