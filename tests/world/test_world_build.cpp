// The world build: grid allocation, land mask, history records, neighbour
// links, coast cells and coastal adaptation, on the 4 x 5 landscapes of
// tests/data/maps (see their README).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TException.h"
#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "stadedb.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"
#include "world.h"

namespace {

using Position = std::pair<int, int>;

// Path prefix of the map fixtures, taken from the compile-time definition KESTRAVA2_TEST_DATA; the
// trailing slash lets a file name be appended directly.
const std::string kMaps = std::string(KESTRAVA2_TEST_DATA) + "/maps/";

// A World built from a settings file written into a directory of the test's
// own, with a one-entry K schedule and a K table listing every class the
// fixtures use. The log goes to a file of the test's own.
class WorldBuild : public ::testing::Test {
 protected:
  // Writes the inputs shared by every test before each one runs: a K table, a one-entry schedule
  // that names it, and the two climate files.
  void SetUp() override {
    std::string table;
    // Each listed class c gets K = 100 + c, so class 1 maps to 101 and class 20 to 120, the values
    // the K checks below expect. Classes 19 and 21 are not listed. 10000 is the highest class,
    // which gives the 0 to 10000 range named in the class-range messages.
    for (int c : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 22, 23, 24, 25, 26, 27,
                  28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 10000}) {
      // For example, c = 20 gives the line "20 120 class20".
      table += std::to_string(c) + " " + std::to_string(100 + c) + " class" + std::to_string(c) + "\n";
    }
    const std::string kTable = write("veg2k.txt", table);
    // The schedule names the table written just above at time 0. Its path is kept in schedule
    // because makeWorld puts it in Veg2KFile, and two tests reuse it.
    schedule = write("veg2k_schedule.txt", "1\n0 " + kTable + "\n");
    // The climate files are read only when a test adds climateLines() to the settings, as the
    // glacial-period tests do.
    write("vostok.txt", "-120000 1.0\n-66600 2.0\n0 3.0\n");
    write("sealevel.txt", "-120000 -100\n0 0\n");
  }

  // Destroys the World while the log capture, the globals and the scratch directory still exist.
  void TearDown() override { world.reset(); }

  // Returns the written file's path as a string, so it can go straight into a settings line.
  std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }

  // The two climate settings the glacial-period builds use, each ending in a newline so further
  // lines can follow.
  std::string climateLines() {
    return "VostokFile=" + (dir / "vostok.txt").string() + "\nSeaLevelFile=" + (dir / "sealevel.txt").string() +
           "\n";
  }

  // The settings every run needs, the present vegetation map, then extra
  // lines (a later line overrides an earlier one).
  World& makeWorld(const std::string& extraLines, const std::string& vegetation = kMaps + "vegetation_4x5.asc") {
    // Rewrites settings.txt on every call. EndTime=10 is why each history holds 11 N values.
    // Because extraLines comes last, a test can override any line, as the EndTime cases do.
    const std::string path = write("settings.txt",
                                   "DoublePopulationMode=0\nEndTime=10\nGenerationTime=25\nRealBPTime=-20000\n"
                                   "GrowthRate=0.3\nMigrationRate=0.2\nChosenDemographicModel=1\n"
                                   "NumGeneticSimulations=0\nPopDensityFile=" +
                                       (dir / "sources.txt").string() + "\nArrivalCellFile=" +
                                       (dir / "arrival.col").string() + "\nVeg2KFile=" + schedule +
                                       "\nPresVegetationFile=" + vegetation + "\n" + extraLines);
    // Destroys the previous World before constructing the next, so only one World exists at a
    // time. This matters because the build sets the static cell::_States to its stateDB.
    world.reset();
    world = std::make_unique<World>();
    // Only loads the settings; BuildWorld is left to the test, so a test can run the build
    // stepwise or inspect an unbuilt World.
    testsupport::loadRun(world->settings, path);
    return *world;
  }

  std::string log() { return log_.text(); }

  // Positions whose matrix entry is non-null, that is, where a land cell was kept; the ordered set
  // makes the comparison with allBut exact.
  std::set<Position> cellPositions(const World& w) const {
    std::set<Position> kept;
    for (int i = 0; i < w.nrows; ++i)
      for (int j = 0; j < w.ncols; ++j)
        if (w.WorldMatrix[i][j] != nullptr) kept.insert({i, j});
    return kept;
  }

  // Assumes the fixed 4 x 5 grid: all 20 positions minus the removed ones, so
  // allBut(kFixtureRemoved) has 18 entries.
  static std::set<Position> allBut(const std::set<Position>& removed) {
    std::set<Position> kept;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 5; ++j)
        if (removed.count({i, j}) == 0) kept.insert({i, j});
    return kept;
  }

  // The 4 x 5 map of the vegetation fixture with some values replaced.
  std::string vegetationWith(const std::vector<std::pair<Position, std::string>>& changes,
                             const std::string& name = "vegetation.asc") {
    // The same classes as kFixtureClasses, written as strings so a change can be any text,
    // including out-of-range or negative classes.
    std::vector<std::vector<std::string>> rows = {{"1", "2", "3", "4", "5"},
                                                  {"6", "7", "-9999", "8", "9"},
                                                  {"10", "11", "12", "13", "14"},
                                                  {"-9999", "15", "16", "17", "18"}};
    // A change overwrites one position, e.g. {{2, 3}, "10001"} puts 10001 at row 2, column 3.
    for (const auto& [position, value] : changes) rows[position.first][position.second] = value;
    std::string text = "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
    for (const auto& row : rows) {
      for (const auto& value : row) text += value + " ";
      text += "\n";
    }
    // With the default name, each call overwrites the same vegetation.asc; that is harmless in the
    // loops because each case builds a fresh World.
    return write(name, text);
  }

  testsupport::ScratchDir dir{"build"};
  testsupport::LogCapture log_;
  // The value this lambda returns shows up in the log as lidum=-31337, which
  // ConstructionLeavesAnEmptyWorld checks.
  testsupport::WorldGlobals globals{[] { return -31337L; }};
  std::string schedule;
  std::unique_ptr<World> world;
};

// The two -9999 positions of the fixture vegetation map; they are the only positions without a
// cell in a plain build.
const std::set<Position> kFixtureRemoved = {{1, 2}, {3, 0}};
// Present vegetation class per position, with -9999 where no cell exists.
const int kFixtureClasses[4][5] = {
    {1, 2, 3, 4, 5}, {6, 7, -9999, 8, 9}, {10, 11, 12, 13, 14}, {-9999, 15, 16, 17, 18}};

// 20 allocated positions minus 2 no-data positions leave 18 instantiated cells.
TEST_F(WorldBuild, KeepsTheLandCellsInRowMajorOrderWithTheirRecords) {
  World& w = makeWorld("");
  ASSERT_EQ(w.BuildWorld(), 1) << log();

  EXPECT_EQ(w.nrows, 4);
  EXPECT_EQ(w.ncols, 5);
  EXPECT_EQ(w.numAllocatedCells, 20);
  EXPECT_EQ(w.numRemovedCells, 2);
  EXPECT_EQ(w.numInstantiatedCells, 18);
  EXPECT_EQ(cellPositions(w), allBut(kFixtureRemoved));

  // The cell list and the deme record list stay parallel: the k-th cell has dbIndex k and the k-th
  // record, and that record points back to it.
  ASSERT_EQ(w.instantiatedCells.count, 18);
  ASSERT_EQ(w.stateDB->demes.count, 18);
  EXPECT_EQ(cell::_States, w.stateDB);
  Position previous{-1, -1};
  for (int k = 0; k < 18; ++k) {
    cell* c = w.instantiatedCells.data[k];
    EXPECT_EQ(c, w.WorldMatrix[c->row][c->column]);
    // A strict pair comparison, starting from {-1, -1}, proves both row-major order and that no
    // position appears twice.
    EXPECT_LT(previous, Position(c->row, c->column));
    previous = {c->row, c->column};
    EXPECT_EQ(c->dbIndex, k);
    ASSERT_EQ(c->history, w.stateDB->demes.data[k]);
    EXPECT_EQ(c->history->cell, c);
    EXPECT_EQ(c->history->states[0].N.size, 11);  // EndTime + 1
    EXPECT_EQ(c->presentVegetation, kFixtureClasses[c->row][c->column]);
  }

  // The row count of the header is logged before the grid is read, and the cell count comes last.
  const std::string text = log();
  const size_t rows = text.find("num_row: 4\n");
  const size_t reading = text.find("reading grid dataset...\n");
  const size_t done = text.find("Num. of instanciated cells: 18\n");
  ASSERT_NE(rows, std::string::npos) << text;
  ASSERT_NE(reading, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(rows, reading);
  EXPECT_LT(reading, done);
}

TEST_F(WorldBuild, LinksEachCellToItsExistingNeighbours) {
  World& w = makeWorld("");
  ASSERT_EQ(w.BuildWorld(), 1) << log();

  // Every link, against the matrix.
  for (cell* c : std::vector<cell*>(w.instantiatedCells.data, w.instantiatedCells.data + 18)) {
    const int i = c->row;
    const int j = c->column;
    // Returns the matrix entry, or nullptr outside the grid. Removed positions are already nullptr
    // in the matrix, so both kinds of missing neighbour should be null links.
    auto expected = [&](int di, int dj) -> cell* {
      const int r = i + di;
      const int k = j + dj;
      return r >= 0 && r < 4 && k >= 0 && k < 5 ? w.WorldMatrix[r][k] : nullptr;
    };
    SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
    EXPECT_EQ(c->north, expected(-1, 0));
    EXPECT_EQ(c->south, expected(1, 0));
    EXPECT_EQ(c->west, expected(0, -1));
    EXPECT_EQ(c->east, expected(0, 1));
    EXPECT_EQ(c->northWest, expected(-1, -1));
    EXPECT_EQ(c->northEast, expected(-1, 1));
    EXPECT_EQ(c->southWest, expected(1, -1));
    EXPECT_EQ(c->southEast, expected(1, 1));
  }

  // And a few by hand, around the two removed cells and the edges.
  const Grid<cell*>& m = w.WorldMatrix;
  // South of [0][2] is the removed [1][2]. Further down, [2][0] loses its south link to the
  // removed [3][0] but keeps its south-east link to [3][1].
  EXPECT_EQ(m[0][2]->south, nullptr);
  EXPECT_EQ(m[1][1]->east, nullptr);
  EXPECT_EQ(m[1][1]->west, m[1][0]);
  EXPECT_EQ(m[2][1]->northEast, nullptr);
  EXPECT_EQ(m[2][3]->northWest, nullptr);
  EXPECT_EQ(m[2][0]->south, nullptr);
  EXPECT_EQ(m[2][0]->southEast, m[3][1]);
  EXPECT_EQ(m[3][1]->west, nullptr);
  EXPECT_EQ(m[0][0]->north, nullptr);
  EXPECT_EQ(m[0][0]->northWest, nullptr);
  EXPECT_EQ(m[3][4]->southEast, nullptr);
  EXPECT_EQ(m[3][4]->northWest, m[2][3]);
  EXPECT_EQ(m[0][4]->southWest, m[1][3]);
}

TEST_F(WorldBuild, CoastIsWhereAnInnerPositionLacksLand) {
  World& w = makeWorld("");
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  // The removed cell at [1][2] lies inside the grid: its eight neighbours
  // are coast. The one at [3][0] is on the outer ring: it makes nothing
  // coast, and neither does the edge of the grid.
  const std::set<Position> coast = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};
  for (const Position& p : allBut(kFixtureRemoved)) {
    EXPECT_EQ(w.WorldMatrix[p.first][p.second]->isCoast, coast.count(p) == 1) << p.first << "," << p.second;
    // Without CoastAdaptationDuration, every cell stays accessible, coast or not.
    EXPECT_TRUE(w.WorldMatrix[p.first][p.second]->accessible);
  }
}

TEST_F(WorldBuild, SubmergedCellsAreNeverCoastButMakeTheirNeighboursCoast) {
  World& w = makeWorld("");
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  const Grid<cell*>& m = w.WorldMatrix;
  // Both start inland, so any coast flag they gain afterwards comes from the recomputation.
  ASSERT_FALSE(m[1][0]->isCoast);
  ASSERT_FALSE(m[3][3]->isCoast);
  m[0][0]->emerged = false;
  m[2][2]->emerged = false;  // coast before
  // Run on its own after the build, so only the two emerged flags differ from the built state.
  ASSERT_EQ(w.AssignIsCoastToCells(), 1);
  EXPECT_FALSE(m[0][0]->isCoast);
  EXPECT_FALSE(m[2][2]->isCoast);
  // [0][0] lies on the outer ring, yet its neighbour [1][0] becomes coast: a submerged cell counts
  // wherever it lies, unlike the removed cell at [3][0].
  EXPECT_TRUE(m[1][0]->isCoast);  // next to [0][0]
  EXPECT_TRUE(m[3][3]->isCoast);  // next to [2][2]
  // [3][4] is two columns from [2][2], so it stays inland.
  EXPECT_FALSE(m[3][4]->isCoast);
}

TEST_F(WorldBuild, CoastalAdaptationMakesInlandCellsInaccessible) {
  // Present with any value, even 0.
  World& w = makeWorld("CoastAdaptationDuration=0\n");
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  int inaccessible = 0;
  for (int k = 0; k < 18; ++k) {
    const cell* c = w.instantiatedCells.data[k];
    EXPECT_EQ(c->accessible, c->isCoast) << c->row << "," << c->column;
    inaccessible += c->accessible ? 0 : 1;
  }
  // 18 cells minus the 8 coast cells leave 10 inaccessible.
  EXPECT_EQ(inaccessible, 10);
}

TEST_F(WorldBuild, AltitudeAndRoughnessNoDataRemoveLandByTheirOwnValues) {
  // Altitude no-data -32768 at [0][4], roughness no-data -1 at [2][4]; the
  // vegetation uses -9999 and is read after both.
  World& w = makeWorld("AltitudeTopoFile=" + kMaps + "altitude_4x5.asc\nRoughnessTopoFile=" + kMaps +
                       "roughness_4x5.asc\nFrictionChoice=1\n");
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  // Two more removals, [0][4] and [2][4], both in the last column, so 16 cells remain.
  EXPECT_EQ(cellPositions(w), allBut({{1, 2}, {3, 0}, {0, 4}, {2, 4}}));
  EXPECT_EQ(w.numRemovedCells, 4);
  EXPECT_EQ(w.numInstantiatedCells, 16);
  EXPECT_NE(log().find("Num. of instanciated cells: 16\n"), std::string::npos);
  // Removed cells on the outer ring make no coast.
  EXPECT_FALSE(w.WorldMatrix[1][4]->isCoast);
  EXPECT_FALSE(w.WorldMatrix[3][4]->isCoast);
}

TEST_F(WorldBuild, RiverMapWithItsOwnNoDataValueLeavesTheLandMaskAlone) {
  // The hydro map is read last and uses 5 as no-data: the vegetation class 5
  // at [0][4] is land, and the -9999 positions stay sea.
  World& w = makeWorld("HydroFile=" + kMaps + "hydro_4x5.asc\n");
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  EXPECT_EQ(cellPositions(w), allBut(kFixtureRemoved));
  EXPECT_EQ(w.WorldMatrix[0][4]->presentVegetation, 5);
  // River flags come from the hydro map, while the land mask still equals that of the plain build.
  EXPECT_EQ(w.WorldMatrix[2][1]->river, 1);
  EXPECT_EQ(w.WorldMatrix[3][4]->river, 1);
  EXPECT_EQ(w.WorldMatrix[0][4]->river, 0);
}

TEST_F(WorldBuild, GlacialPeriodMapDecidesTheLand) {
  // Stepwise, as the build runs them, so that only the land mask is judged.
  World& w = makeWorld("LGMVegetationFile=" + kMaps + "lgm_4x5.asc\n" + climateLines());
  // The header comes from the present map, and nrows and ncols are set by hand, so that
  // AllocateCells, ReadGridDataSets and DefineLands can run in the build's order without
  // BuildWorld.
  std::ifstream reference(kMaps + "vegetation_4x5.asc");
  ASSERT_TRUE(w.settings.gridHeader.readGridHeader(reference, true));
  w.nrows = 4;
  w.ncols = 5;
  ASSERT_EQ(w.AllocateCells(), 1);
  ASSERT_TRUE(w.ReadGridDataSets());
  ASSERT_EQ(w.DefineLands(), 1);
  // [1][2] is sea today but land in the glacial period; [0][0] the reverse.
  EXPECT_EQ(cellPositions(w), allBut({{0, 0}, {3, 0}}));
  // The kept cell at [1][2] still carries the present no-data class. CheckVegetationClasses
  // accepts it because the present map marks the cell as sea.
  EXPECT_EQ(w.WorldMatrix[1][2]->presentVegetation, -9999);
  EXPECT_EQ(w.CheckVegetationClasses(), 1);
}

TEST_F(WorldBuild, GlacialPeriodBuildLoadsTheClimate) {
  World& w = makeWorld("LGMVegetationFile=" + kMaps + "lgm_4x5.asc\n" + climateLines());
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  EXPECT_EQ(cellPositions(w), allBut({{0, 0}, {3, 0}}));
  // K comes from the glacial class: 100 + 20 = 120 in the SetUp table.
  EXPECT_EQ(w.WorldMatrix[1][2]->states[0].K, 120);  // K of its glacial-period class 20
}

TEST_F(WorldBuild, UnreadableGlacialPeriodMapFailsTheBuild) {
  World& w = makeWorld("LGMVegetationFile=" + (dir / "missing.asc").string() + "\n" + climateLines());
  // Fails before any cell count is logged.
  EXPECT_EQ(w.BuildWorld(), 0);
  const std::string text = log();
  EXPECT_NE(text.find("ImportExportUtils::readLGMVegetation() : Cannot read the LGMveg file (file '" +
                      (dir / "missing.asc").string() + "' does not exist or cannot be read)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("Num. of instanciated cells"), std::string::npos);
}

// A landscape without land would simulate nothing: the build fails, naming
// the map.
// The cell list and the history's record list take the land cells of a
// large grid in a few growths, not one every 500 cells (which makes the
// copying grow with the square of the grid).
TEST_F(WorldBuild, ALargeGridGrowsItsListsInFewSteps) {
  // 300 x 400 = 120000 cells, all of class 1, so no position is removed.
  const int rows = 300;
  const int cols = 400;
  std::string map = "ncols " + std::to_string(cols) + "\nnrows " + std::to_string(rows) +
                    "\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n";
  std::string row;
  // Builds one row of the map without a leading space.
  for (int j = 0; j < cols; ++j) row += j == 0 ? "1" : " 1";
  for (int i = 0; i < rows; ++i) map += row + "\n";
  World& w = makeWorld("", write("large.asc", map));
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  // The cell count is computed in 64 bits.
  const std::int64_t cells = static_cast<std::int64_t>(rows) * cols;
  ASSERT_EQ(w.instantiatedCells.count, cells);
  // Doubling from 1001 slots reaches 128128 after seven steps, the first size of at least 120000,
  // which stays under the bound of 240000.
  EXPECT_LT(w.instantiatedCells.capacity, 2 * cells);  // doubled from 1001 slots
  EXPECT_EQ(w.stateDB->demes.count, cells);
  EXPECT_LE(w.stateDB->demes.capacity, cells + 1001);  // grown once
}

TEST_F(WorldBuild, AllNoDataFailsTheBuild) {
  World& w = makeWorld("", kMaps + "nodata_4x5.asc");
  EXPECT_EQ(w.BuildWorld(), 0);
  // All 20 positions are removed and both lists stay empty.
  EXPECT_EQ(w.numRemovedCells, 20);
  EXPECT_EQ(w.instantiatedCells.count, 0);
  EXPECT_EQ(w.stateDB->demes.count, 0);
  // The whole message is matched, including the six-space prefix, the map path and the trailing
  // newline.
  EXPECT_NE(log().find("      ERROR: {World::BuildWorld()} [no position of the grid holds land: every value of the "
                       "present vegetation map '" +
                       kMaps +
                       "nodata_4x5.asc' is its no-data value, or the altitude or "
                       "roughness map has its no-data value there]\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("Num. of instanciated cells"), std::string::npos);
}

TEST_F(WorldBuild, VegetationClassOutsideTheTablesFailsTheBuild) {
  struct Case {
    const char* label;
    std::vector<std::pair<Position, std::string>> vegetation;
    bool glacial;
    // An empty message means the case expects the build to succeed; otherwise a prefix of the
    // expected error is matched.
    const char* message;  // "" = the build succeeds
  };
  // "bounds" shows that both 0 and 10000 are accepted. In "removed", the change repeats the
  // fixture's own -9999 at [3][0].
  const Case cases[] = {
      {"present above", {{{2, 3}, "10001"}}, false,
       "the present vegetation class 10001 of the cell at row 2, column 3 lies outside the conversion tables "
       "(classes 0 to 10000)"},
      {"present negative", {{{0, 0}, "-5"}}, false, "the present vegetation class -5 of the cell at row 0"},
      {"bounds", {{{0, 0}, "0"}, {{3, 4}, "10000"}}, false, ""},
      // With the glacial map, the present class must fit as well, unless
      // the present map marks the cell as sea.
      {"present under glacial", {{{2, 3}, "20000"}}, true,
       "the present vegetation class 20000 of the cell at row 2, column 3"},
      {"present sea under glacial", {}, true, ""},
      // A removed cell's class is never looked up.
      {"removed", {{{3, 0}, "-9999"}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the log so that each case's search sees only its own output.
    log_.clear();
    World& w = makeWorld(c.glacial ? "LGMVegetationFile=" + kMaps + "lgm_4x5.asc\n" + climateLines() : "",
                         vegetationWith(c.vegetation));
    const int built = w.BuildWorld();
    const std::string text = log();
    if (std::string(c.message).empty()) {
      EXPECT_EQ(built, 1) << text;
    } else {
      EXPECT_EQ(built, 0);
      EXPECT_NE(text.find(std::string("      ERROR: {World::BuildWorld()} [") + c.message), std::string::npos)
          << text;
      // A failed class check leaves no deme records.
      EXPECT_EQ(w.stateDB->demes.count, 0);
    }
  }
}

TEST_F(WorldBuild, GlacialClassOutsideTheTablesFailsTheBuild) {
  // No value equals -8888, so every position is glacial-period land; only the 10001 at [3][4] lies
  // outside the tables.
  const std::string lgm = write("lgm_bad.asc",
                                "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -8888\n"
                                "1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 10001\n");
  World& w = makeWorld("LGMVegetationFile=" + lgm + "\n" + climateLines());
  EXPECT_EQ(w.BuildWorld(), 0);
  EXPECT_NE(log().find("the glacial-period vegetation class 10001 of the cell at row 3, column 4"), std::string::npos)
      << log();
}

TEST_F(WorldBuild, AbsurdGridOrEndTimeFailsWithAMessage) {
  struct Case {
    const char* label;
    const char* cols;
    const char* rows;
    const char* cellsize;
    const char* endTime;
    const char* message;
  };
  // Each "%" is replaced by the map's path. 70000 x 70000 = 4900000000 exceeds the largest 32-bit
  // int, 2147483647.
  const Case cases[] = {
      {"no rows", "5", "0", "1", "10", "the number of rows of the grid header of '%' must be positive"},
      {"negative rows", "5", "-4", "1", "10", "the number of rows of the grid header of '%' must be positive"},
      {"zero cell size", "5", "4", "0", "10", "the cell size of the grid header of '%' must be positive"},
      {"negative cell size", "5", "4", "-1", "10", "the cell size of the grid header of '%' must be positive"},
      {"more cells than an int counts", "70000", "70000", "1", "10",
       "      ERROR: {World::BuildWorld()} [the grid of the present vegetation map (70000 rows, 70000 columns) "
       "has more cells than can be counted]\n"},
      {"negative EndTime", "5", "4", "1", "-1",
       "      ERROR: {World::BuildWorld()} [EndTime is -1; the number of generations must be 0 or more]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    log_.clear();
    // The data rows are always 4 x 5; the header is judged before the data rows are read.
    const std::string map = write("absurd.asc", std::string("ncols ") + c.cols + "\nnrows " + c.rows +
                                                    "\nxllcorner 0\nyllcorner 0\ncellsize " + c.cellsize +
                                                    "\nNODATA_value -9999\n"
                                                    "1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 20\n");
    World& w = makeWorld(std::string("EndTime=") + c.endTime + "\n", map);
    EXPECT_EQ(w.BuildWorld(), 0);
    const std::string text = log();
    std::string expected = c.message;
    if (expected.find('%') != std::string::npos) expected.replace(expected.find('%'), 1, map);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // Every case fails before allocation: no matrix exists and no row count is logged.
    EXPECT_EQ(w.WorldMatrix, nullptr);
    EXPECT_EQ(text.find("num_row"), std::string::npos);
  }
}

TEST_F(WorldBuild, EachMapIsJudgedByItsOwnNoDataValueOnly) {
  // A vegetation map whose no-data value is 1, without altitude or roughness
  // map: only its own no-data positions lose their cell. (Compared with the
  // default altitude 1.0 of a build without altitude map, that value would
  // remove every cell.)
  const std::string vegetation = write("nodata_one.asc",
                                       "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value 1\n"
                                       "1 2 3 4 5\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 20 1\n");
  World& w = makeWorld("", vegetation);
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  // Only the two positions that hold the value 1 lose their cell.
  EXPECT_EQ(cellPositions(w), allBut({{0, 0}, {3, 4}}));
  EXPECT_EQ(w.numInstantiatedCells, 18);
  // Class 2 at [0][1] gives K = 100 + 2.
  EXPECT_EQ(w.WorldMatrix[0][1]->states[0].K, 102);
}

TEST_F(WorldBuild, FrictionIsComputedBeforeCarryingCapacity) {
  // A friction table without FrictionChoice: the friction step of layer 0
  // stops the build, and no cell has received its K yet.
  const std::string fTable = write("veg2f.txt", "1 0.5 class1\n");
  const std::string fSchedule = write("veg2f_schedule.txt", "1\n0 " + fTable + "\n");
  World& w = makeWorld("Veg2FFile=" + fSchedule + "\n");
  try {
    // If no TException is thrown, ADD_FAILURE records the failure and the test continues to the
    // state checks.
    w.BuildWorld();
    ADD_FAILURE() << "no TException";
  } catch (const TException& e) {
    EXPECT_EQ(std::string(e.getMessage().c_str()),
              "FrictionChoice has not been defined in the settings file, but at least one of the friction files "
              "(RoughnessTopoFile and/or Veg2FFile) has been defined");
  }
  // The cells exist and the K table was read, yet every K is still 0, so the friction check ran
  // before any K was assigned.
  ASSERT_EQ(w.instantiatedCells.count, 18);
  EXPECT_EQ(w.Veg2K[0][1], 101);  // the table was read
  for (int k = 0; k < 18; ++k) EXPECT_EQ(w.instantiatedCells.data[k]->states[0].K, 0) << k;
  EXPECT_EQ(log().find("Num. of instanciated cells"), std::string::npos);
}

TEST_F(WorldBuild, DamagedVegetationMapFailsTheBuild) {
  // "truncated" stops after row 1, so reading fails at row 2, column 0. "malformed" holds 1.5 at
  // row 2, column 2.
  const std::pair<std::string, std::string> damaged[] = {
      {"truncated",
       "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3 4 5\n6 7 8 9 10\n"},
      {"malformed",
       "ncols 5\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2 3 4 5\n6 7 8 9 10\n"
       "11 12 1.5 14 15\n16 17 18 19 20\n"},
  };
  for (const auto& [label, text] : damaged) {
    SCOPED_TRACE(label);
    log_.clear();
    World& w = makeWorld("", write(label + ".asc", text));
    EXPECT_EQ(w.BuildWorld(), 0);
    const std::string logged = log();
    EXPECT_NE(logged.find("[unable to read Present Vegetation file ("), std::string::npos) << logged;
    EXPECT_NE(logged.find(label == "truncated" ? "ends before the value of row 2, column 0"
                                               : "the value of row 2, column 2 of the map"),
              std::string::npos)
        << logged;
    EXPECT_EQ(w.stateDB->demes.count, 0);
  }
}

TEST_F(WorldBuild, UnopenableVegetationMapFailsNamingTheMap) {
  // One path that does not exist and one that is a directory, each with its own reason in the
  // message.
  for (const std::string& path : {(dir / "nowhere.asc").string(), dir.path().string()}) {
    SCOPED_TRACE(path);
    log_.clear();
    World& w = makeWorld("", path);
    EXPECT_EQ(w.BuildWorld(), 0);
    const std::string text = log();
    const std::string why =
        path == dir.path().string() ? "is a directory, not a file" : "does not exist or cannot be read";
    // The expected message must be the first ERROR line. The following check rules out both
    // searches returning npos.
    EXPECT_EQ(text.find("      ERROR: {World::BuildWorld()} [the present vegetation map '" + path + "' " + why + "]\n"),
              text.find("      ERROR:"))
        << text;
    EXPECT_NE(text.find("      ERROR:"), std::string::npos);
    EXPECT_EQ(text.find("num_row"), std::string::npos);
  }
}

TEST_F(WorldBuild, MissingRequiredSettingsStopTheBuild) {
  struct Case {
    const char* key;
    bool beforeCells;
  };
  for (const Case& c : {Case{"EndTime", true}, Case{"GenerationTime", true}, Case{"RealBPTime", false}}) {
    SCOPED_TRACE(c.key);
    World& w = makeWorld("");
    // Erasing a key alone is not enough: the typed parameters are reset and translated again so
    // they lose it too.
    w.settings.parameters.erase(c.key);
    w.settings.resetTypedParameters();
    w.settings.translateIntParameters();
    w.settings.translateDoubleParameters();
    w.settings.translateStringParameters();
    try {
      w.BuildWorld();
      ADD_FAILURE() << "no TException";
    } catch (const TException& e) {
      EXPECT_EQ(std::string(e.getMessage().c_str()),
                std::string("The parameter '") + c.key + "' is not defined in the inputfile!");
    }
    // A missing EndTime or GenerationTime stops the build before the matrix is allocated; a
    // missing RealBPTime stops it after.
    EXPECT_EQ(w.WorldMatrix == nullptr, c.beforeCells);
  }
}

TEST_F(WorldBuild, RebuildingGivesTheSameWorld) {
  World& w = makeWorld("CoastAdaptationDuration=100\n");
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  // The schedule reader leaves the path of the first table in the setting;
  // point it at the schedule again.
  w.settings.setParameter("Veg2KFile", schedule.c_str());
  w.settings.setParameterFast(STR_Veg2KFile, schedule.c_str());
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  EXPECT_EQ(w.numInstantiatedCells, 18);
  EXPECT_EQ(w.numRemovedCells, 2);
  EXPECT_EQ(w.stateDB->demes.count, 18);
  EXPECT_EQ(cellPositions(w), allBut(kFixtureRemoved));
  for (int k = 0; k < 18; ++k) {
    const cell* c = w.instantiatedCells.data[k];
    EXPECT_EQ(c->dbIndex, k);
    EXPECT_EQ(c->history, w.stateDB->demes.data[k]);
    EXPECT_EQ(c->accessible, c->isCoast);
  }
  // A rebuild keeps a single table layer.
  EXPECT_EQ(w.tablesLayers, 1);
}

TEST_F(WorldBuild, TwoLayersGetTwoTablesAndTwoStatesPerCell) {
  // DoublePopulationMode=1 needs the P2 rates and a second K schedule; the second schedule reuses
  // the first.
  World& w = makeWorld("DoublePopulationMode=1\nGrowthRate_P2=0.1\nMigrationRate_P2=0.1\nMigrRate_P1_to_P2=0.1\n"
                       "MigrRate_P2_to_P1=0.1\nVeg2K_P2_File=" +
                       schedule + "\n");
  // Loading the settings alone already sets NbDemePerCell to 2.
  ASSERT_EQ(NbDemePerCell, 2);
  ASSERT_EQ(w.BuildWorld(), 1) << log();
  EXPECT_EQ(w.tablesLayers, 2);
  ASSERT_NE(w.Veg2K, nullptr);
  for (int layer = 0; layer < 2; ++layer) {
    ASSERT_NE(w.Veg2K[layer], nullptr);
    ASSERT_NE(w.Veg2F[layer], nullptr);
    // An unlisted class yields -1 in both the F and the K table of each layer.
    EXPECT_EQ(w.Veg2F[layer][9999], -1.0f);  // a class no table lists
    EXPECT_EQ(w.Veg2K[layer][9999], -1);
  }
  EXPECT_EQ(w.WorldMatrix[3][4]->numLayers, 2);
}

TEST_F(WorldBuild, ConstructionLeavesAnEmptyWorld) {
  World& w = makeWorld("");
  EXPECT_EQ(w.WorldMatrix, nullptr);
  EXPECT_EQ(w.nrows, 0);
  EXPECT_EQ(w.numAllocatedCells, 0);
  EXPECT_TRUE(w.firstRun);
  EXPECT_TRUE(w.useConversionTables);
  ASSERT_NE(w.stateDB, nullptr);
  EXPECT_EQ(w.stateDB->demes.count, 0);
  EXPECT_EQ(w.instantiatedCells.ownsElements, 0u);
  // With nothing allocated, DesallocateCells returns 0.
  EXPECT_EQ(w.DesallocateCells(), 0);
  EXPECT_NE(log().find("lidum=-31337"), std::string::npos) << log();
}

}  // namespace
