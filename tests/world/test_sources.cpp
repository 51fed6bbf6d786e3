// Population sources: reading and checking the source file, sorting the
// list, founding the sources in their cells and spreading founders beyond
// the carrying capacity.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TException.h"
#include "cell.h"
#include "globalDefs.h"
#include "stat_utils.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"
#include "world.h"

namespace {

// Folder of sample source files, under the test-data path that the build defines; only the
// four-source sample is read from it.
const std::string kSourceData = std::string(KESTRAVA2_TEST_DATA) + "/sources/";

// A World of rows x cols unit cells with its lower-left corner at (0, 0),
// built by the World's own allocation, land, history and neighbour steps
// without any map: cells listed in `water` are removed, every other cell has
// K = 100 in each layer.
class SourcesTest : public ::testing::Test {
 protected:
  // Drops the World at the end of each test, before the fixture's scratch folder, log capture and
  // globals are destroyed.
  void TearDown() override { world_.reset(); }

  // Builds the World step by step, and the order matters: layers and settings first, then the grid
  // header, then allocation. Water is marked before DefineLands so those cells never become land.
  // Capacities are set last, and only on the cells that BuildDB instantiated.
  void build(int rows, int cols, int layers, int endTime, const std::vector<std::pair<int, int>>& water = {},
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // Any World left from an earlier case in the same test goes before the global layer count
    // changes for the new one.
    world_.reset();
    // Set before the World is made, because every cell's states are indexed by layer up to this
    // count, as the K loop at the end shows.
    NbDemePerCell = layers;
    world_ = std::make_unique<World>();
    World& w = *world_;
    set("EndTime", std::to_string(endTime));
    set("RealBPTime", "-1000");
    set("GenerationTime", "25");
    set("DoublePopulationMode", layers == 2 ? "1" : "0");
    set("PopDensityFile", sourcePath());
    // Applied after the defaults, so a case can override any of them, as the missing-file test
    // does with PopDensityFile.
    for (const auto& kv : extra) set(kv.first, kv.second);

    // Unit cells with corners at (0, 0) and (cols, rows): a 3 x 3 world spans x 0 to 3 and y 0 to
    // 3, the range that the out-of-world message quotes.
    TGridHeader& h = w.settings.gridHeader;
    h.nrows = rows;
    h.ncols = cols;
    h.cellsize = 1.0;
    h.xllcorner = 0.0;
    h.yllcorner = 0.0;
    h.xurcorner = cols;
    h.yurcorner = rows;
    w.nrows = rows;
    w.ncols = cols;
    // The same value that water cells receive below, so DefineLands treats those cells as having
    // no land.
    w.presVegetationNoData = -9999;

    ASSERT_EQ(w.AllocateCells(), 1);
    // After DefineLands these WorldMatrix entries are null, which the deep-spreading test relies
    // on to tell land from water.
    for (const auto& rc : water) w.WorldMatrix[rc.first][rc.second]->presentVegetation = -9999;
    ASSERT_EQ(w.DefineLands(), 1);
    ASSERT_EQ(w.BuildDB(), 1);
    ASSERT_EQ(w.AssignNeighborCells(), 1);
    // Only land cells are reached here, and each gets K = 100 in every layer; water cells have no
    // cell to set.
    for (std::int64_t k = 0; k < w.instantiatedCells.count; ++k)
      for (int l = 0; l < layers; ++l) w.instantiatedCells.data[k]->states[l].K = 100;
  }

  // After each single parameter, the integer, double and string tables are all translated again,
  // so the value is in effect before the next line of build reads the settings.
  void set(const std::string& key, const std::string& value) {
    world_->settings.setParameter(key.c_str(), value.c_str());
    world_->settings.translateIntParameters();
    world_->settings.translateDoubleParameters();
    world_->settings.translateStringParameters();
  }

  // The fixture's single source file; build points PopDensityFile at it unless a case overrides
  // it.
  std::string sourcePath() const { return (scratch_ / "sources.txt").string(); }
  void writeSources(const std::string& text) const { scratch_.write("sources.txt", text); }

  // The x and y of the centre of a cell (row 0 is the northern row).
  double xOf(int col) const { return col + 0.5; }
  // Rows count from the north: with 3 rows, row 0 gives y 2.5 and row 2 gives y 0.5.
  double yOf(int row) const { return world_->nrows - 1 - row + 0.5; }
  // Returns latitude then longitude, in the order the source file expects. For example, at(2, 2)
  // on a 3 x 3 world gives "0.5 2.5".
  std::string at(int row, int col) const {
    std::ostringstream s;
    s << yOf(row) << " " << xOf(col);
    return s.str();
  }

  // The pointer is null for a water cell once build has run.
  cell* C(int row, int col) const { return world_->WorldMatrix[row][col]; }
  // The list that the reading fills; the sorting and founding steps work on it in place.
  PopulationVector& list() const { return world_->inputUtils.populationVector; }

  std::string log() { return log_.text(); }
  // Matches a whole log line, because the line must also end with a newline.
  bool logHasLine(const std::string& line) { return logHasLineStarting(line + "\n"); }
  // A newline is prefixed to both the log and the needle, so a match must start at a line start,
  // including the very first line.
  bool logHasLineStarting(const std::string& start) {
    std::string text(1, '\n');
    text += log();
    std::string needle(1, '\n');
    needle += start;
    return text.find(needle) != std::string::npos;
  }

  // Reads, sorts and founds the sources of generation 0 as a simulation
  // starts, then records generation 0.
  int startSimulation() {
    // Resetting nextSource and the clock makes CheckSource(0) found every generation-0 source
    // again from the start of the sorted list.
    World& w = *world_;
    list().nextSource = 0;
    cell::_Current_time = 0;
    // A failed read ends the start here. The results of SortSource and CheckSource are not
    // checked, so a start with unplaceable sources still returns 1.
    if (w.ReadInitialDensityDataset_Multideme() == 0) return 0;
    w.SortSource();
    w.CheckSource(0);
    // Records generation 0 for each layer after the founding, so the spread founders appear in
    // getN(0, layer) too.
    for (int l = 0; l < NbDemePerCell; ++l) w.AddInitialDensitiesToDB(l);
    return 1;
  }

  // Members are destroyed in reverse order, so world_ goes before the log capture and the scratch
  // folder whose file it read.
  testsupport::ScratchDir scratch_{"sources"};
  testsupport::LogCapture log_;
  testsupport::WorldGlobals globals_;
  std::unique_ptr<World> world_;
};

// A source line of the file: name, size, y x, size before the expansion,
// bottleneck duration, size before the bottleneck, migration, layer, start.
std::string src(const std::string& name, int size, const std::string& yx, int before = 0, int duration = 0,
                int beforeBottleneck = 0, double migration = 0.0, int layer = 0, int start = 0) {
  std::ostringstream s;
  s << name << " " << size << " " << yx << " " << before << " " << duration << " " << beforeBottleneck << " "
    << migration << " " << layer << " " << start << "\n";
  return s.str();
}

// ---------------------------------------------------------------------------
// Reading and checking the file
// ---------------------------------------------------------------------------

struct ValidationCase {
  // Shown by SCOPED_TRACE, so a failure names its case.
  const char* label;
  int layers;
  std::string file;
  std::vector<std::pair<std::string, std::string>> extra;
  // On success this is the number of sources read; 0 means the reading refused the file.
  int expected;         // result of the reading
  std::string message;  // expected log line ("" for none), before its location
  int line;             // line of the source file the location names; 0: no location
};

// Prefix shared by every message for a file that cannot be parsed or opened. Checks of values that
// were read use their own "Population X" wording instead.
const char* const kUnreadable = "****ERROR: The population source file cannot be read: ";

TEST_F(SourcesTest, ValidationTableStopsAtTheFirstFailedCheckWithItsMessage) {
  const std::vector<ValidationCase> cases = {
      {"size 0",
       1,
       "1\n" + src("A", 0, "1 1"),
       {},
       0,
       "****ERROR: Population A has an initial size of 0 individuals or less!",
       2},
      {"negative size before expansion",
       1,
       "1\n" + src("A", 5, "1 1", -1),
       {},
       0,
       "****ERROR: Population A has a first resize of less than 0 individuals!",
       2},
      {"negative size before bottleneck",
       1,
       "1\n" + src("A", 5, "1 1", 0, 0, -1),
       {},
       0,
       "****ERROR: Population A has a second resize of less than 0 individuals!",
       2},
      {"layer 1 with one layer",
       1,
       "1\n" + src("A", 5, "1 1", 0, 0, 0, 0, 1),
       {},
       0,
       "****ERROR: Population A has a wrong deme number!",
       2},
      {"layer -1",
       2,
       "1\n" + src("A", 5, "1 1", 0, 0, 0, 0, -1),
       {},
       0,
       "****ERROR: Population A has a wrong deme number!",
       2},
      {"start at EndTime",
       2,
       "1\n" + src("A", 5, "1 1", 0, 0, 0, 0, 1, 20),
       {},
       0,
       "****ERROR: Population A has an expansion time outside the range of the number of generations simulated!",
       2},
      {"negative start",
       2,
       "1\n" + src("A", 5, "1 1", 0, 0, 0, 0, 1, -1),
       {},
       0,
       "****ERROR: Population A has an expansion time outside the range of the number of generations simulated!",
       2},
      {"layer 0 starting later",
       2,
       "1\n" + src("A", 5, "1 1", 0, 0, 0, 0, 0, 3),
       {},
       0,
       "****ERROR: Expansion time of population in layer 0 (A) must be equal to 0!",
       2},
      {"bottleneck longer than tau",
       1,
       "2\n" + src("A", 5, "1 1") + src("B", 5, "1 2", 0, 10, 50),
       {{"TauValue", "5"}},
       0,
       "****ERROR: Duration of the bottleneck is too long compared to the tau value for source B",
       3},
      {"bottleneck of size 0 is not compared",
       1,
       "2\n" + src("A", 5, "1 1") + src("B", 5, "1 2", 0, 10, 0),
       {{"TauValue", "5"}},
       2,
       "Input file has been sucessfully read!",
       0},
      {"bottleneck equal to tau",
       1,
       "2\n" + src("A", 5, "1 1") + src("B", 5, "1 2", 0, 5, 50),
       {{"TauValue", "5"}},
       2,
       "Input file has been sucessfully read!",
       0},
      {"one layer-0 source never consults tau",
       2,
       "2\n" + src("A", 5, "1 1", 0, 99, 50) + src("B", 5, "1 2", 0, 0, 0, 0, 1, 4),
       {},
       2,
       "Input file has been sucessfully read!",
       0},
      {"source line cut short",
       1,
       "2\n" + src("A", 5, "1 1") + "B 5 1.5 2.5 0 0\n",
       {},
       0,
       std::string(kUnreadable) + "the file ends before the size before the bottleneck of the population 'B'",
       3},  // the last line of the file, where the source is cut short
      {"count 0", 1, "0\n", {}, 0, std::string(kUnreadable) + "the number of sources 0 must be 1 or more", 1},
      {"negative count",
       1,
       "-2\n" + src("A", 5, "1 1"),
       {},
       0,
       std::string(kUnreadable) + "the number of sources -2 must be 1 or more",
       1},
      {"count with trailing text",
       1,
       "1x\n" + src("A", 5, "1 1"),
       {},
       0,
       std::string(kUnreadable) + "the number of sources '1x' is not an integer",
       1},
      {"size with trailing text",
       1,
       "1\nA 300abc 1 1 0 0 0 0 0 0\n",
       {},
       0,
       std::string(kUnreadable) + "the initial size '300abc' is not an integer (population 'A')",
       2},
      {"size with a fraction",
       1,
       "1\nA 300.7 1 1 0 0 0 0 0 0\n",
       {},
       0,
       std::string(kUnreadable) + "the initial size '300.7' is not an integer (no fraction or exponent) "
                                  "(population 'A')",
       2},
      {"layer with an exponent",
       1,
       "1\nA 3 1 1 0 0 0 0 1e0 0\n",
       {},
       0,
       std::string(kUnreadable) + "the layer '1e0' is not an integer (no fraction or exponent) (population 'A')",
       2},
      {"start beyond 32 bits",
       1,
       "1\nA 3 1 1 0 0 0 0 0\n4294967296\n",
       {},
       0,
       std::string(kUnreadable) + "the start generation '4294967296' is beyond the 32-bit integer range "
                                  "(population 'A')",
       3},
      {"latitude not a number",
       1,
       "1\nA 3 nan 1 0 0 0 0 0 0\n",
       {},
       0,
       std::string(kUnreadable) + "the latitude (y) 'nan' is not a finite number (population 'A')",
       2},
      {"migration rate infinite",
       1,
       "1\nA 3 1 1 0 0 0 inf 0 0\n",
       {},
       0,
       std::string(kUnreadable) + "the migration rate before the expansion 'inf' is not a finite number "
                                  "(population 'A')",
       2},
      {"more sources than the count",
       1,
       "1\n" + src("A", 5, "1 1") + src("B", 5, "1 1"),
       {},
       0,
       std::string(kUnreadable) + "'B' follows the last of the 1 sources that the first word announces",
       3},
  };
  // Each case gets a fresh World and an empty log, so a message from one case can never satisfy
  // the next.
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.label);
    build(3, 3, c.layers, 20, {}, c.extra);
    writeSources(c.file);
    EXPECT_EQ(world_->ReadInitialDensityDataset_Multideme(), c.expected);
    const std::string where =
        c.line == 0 ? std::string() : " (file '" + sourcePath() + "', line " + std::to_string(c.line) + ")";
    EXPECT_TRUE(logHasLine(c.message + where)) << log();
    // A refused file must not also log the success line.
    if (c.expected == 0) {
      EXPECT_EQ(log().find("sucessfully"), std::string::npos);
    }
    world_.reset();
    log_.clear();
  }
}

TEST_F(SourcesTest, FirstFailureLeavesTheLaterSourcesUnreadAndUnlogged) {
  build(3, 3, 1, 20);
  writeSources("3\n" + src("A", 5, "1 1") + src("B", 0, "1 1") + src("C", -4, "1 1"));
  EXPECT_EQ(world_->ReadInitialDensityDataset_Multideme(), 0);
  EXPECT_EQ(world_->settings.numPopulationSources, 3);
  EXPECT_NE(log().find("ID: B,"), std::string::npos);
  EXPECT_EQ(log().find("ID: C,"), std::string::npos);
  EXPECT_EQ(log().find("Population C"), std::string::npos);
  EXPECT_STREQ(list().sources[2].name.c_str(), "");
  EXPECT_EQ(list().sources[2].size, 0);
  EXPECT_EQ(list().sources[2].cellIndex, -1);
}

// Two layer-0 sources, where B has a bottleneck of duration 3 with size 50, and no TauValue is
// set. The missing parameter throws TException instead of returning 0.
TEST_F(SourcesTest, TauValueIsRequiredOnlyWhenABottleneckIsCompared) {
  build(3, 3, 1, 20);
  writeSources("2\n" + src("A", 5, "1 1") + src("B", 5, "1 2", 0, 3, 50));
  EXPECT_THROW(world_->ReadInitialDensityDataset_Multideme(), TException);
}

// The path is given as a missing file and then as the scratch folder itself. Both read as 0
// sources and reset the count to 0, and the message says which of the two it was.
TEST_F(SourcesTest, MissingFileOrFolderReadsAsNoSourceAndNamesThePath) {
  for (const std::string& path : {(scratch_ / "absent.txt").string(), scratch_.path().string()}) {
    SCOPED_TRACE(path);
    build(3, 3, 1, 20, {}, {{"PopDensityFile", path}});
    EXPECT_EQ(world_->ReadInitialDensityDataset_Multideme(), 0);
    EXPECT_EQ(world_->settings.numPopulationSources, 0);
    const std::string why =
        path == scratch_.path().string() ? "is a directory, not a file" : "does not exist or cannot be read";
    EXPECT_TRUE(logHasLine(std::string(kUnreadable) + "'" + path + "' " + why)) << log();
    world_.reset();
    log_.clear();
  }
}

// A single source takes the "Only one source" branch of the log line, and the migration of 0.1 is
// not shown there.
TEST_F(SourcesTest, LogLinesOfOneSourceAndOfSeveralSourcesInTwoLayers) {
  build(3, 3, 1, 20);
  writeSources("1\nAlpha 100 2.5 1.25 0 0 0 0.1 0 0\n");
  ASSERT_EQ(world_->ReadInitialDensityDataset_Multideme(), 1);
  EXPECT_TRUE(logHasLine("The number of population source is 1"));
  EXPECT_TRUE(logHasLine("ID: Alpha, Initial density: 100, Lat: 2.5, Long: 1.25, Initial size: 100, Long: 1.25, "
                         "No resize before the expansion: 0, No bottleneck: 0, Only one source, no migration "
                         "before the expansion."))
      << log();

  world_.reset();
  // The second file spreads B's words over a tab and a line break, showing that the reader takes
  // whitespace-separated words regardless of line. B is layer 1 and starts at generation 10, below
  // EndTime 20.
  build(3, 3, 2, 20, {}, {{"TauValue", "10"}});
  writeSources("2\nA 10 0.5 0.5 0 0 0 0 0 0\nB\t30 1.5 2.5\n500 4 50 0.25 1 10\n");
  ASSERT_EQ(world_->ReadInitialDensityDataset_Multideme(), 2);
  EXPECT_TRUE(logHasLine("ID: B, Initial density: 30, Lat: 1.5, Long: 2.5, Initial size: 30, Long: 2.5, Source "
                         "size before the expansion: 500, Duration of the bottleneck: 4, Source size before the "
                         "bottleneck: 50, Migration from this source before the expansion:0.25, Expansion time: "
                         "10, Layer: 1"))
      << log();
}

TEST_F(SourcesTest, LongNamesAreReadWhole) {
  build(3, 3, 1, 20);
  // 5000 characters, to show that the name is not cut to a fixed buffer length.
  const std::string name(5000, 'n');
  writeSources("1\n" + src(name, 5, "1 1"));
  ASSERT_EQ(world_->ReadInitialDensityDataset_Multideme(), 1);
  EXPECT_EQ(std::string(list().sources[0].name.c_str()), name);
  EXPECT_EQ(list().sources[0].size, 5);
  EXPECT_EQ(list().sources[0].latitude, 1.0f);
}

// ---------------------------------------------------------------------------
// Sorting
// ---------------------------------------------------------------------------

TEST_F(SourcesTest, SortIsTheExchangeSortByStartGeneration) {
  build(3, 3, 2, 20);
  writeSources("3\n" + src("first", 11, "0.5 0.5", 1, 2, 3, 0.1, 1, 5) + src("second", 22, "1.5 1.5", 4, 5, 6, 0.2, 1, 5) +
               src("third", 33, "2.5 2.5", 7, 8, 9, 0.3, 1, 3));
  ASSERT_EQ(world_->ReadInitialDensityDataset_Multideme(), 3);
  EXPECT_EQ(world_->SortSource(), 1);
  const PopulationSource* s = list().sources;
  EXPECT_STREQ(s[0].name.c_str(), "third");
  EXPECT_STREQ(s[1].name.c_str(), "second");
  EXPECT_STREQ(s[2].name.c_str(), "first");
  // Every field travels with its source.
  EXPECT_EQ(s[0].size, 33);
  EXPECT_FLOAT_EQ(s[0].latitude, 2.5f);
  EXPECT_EQ(s[0].sizeBeforeExpansion, 7);
  EXPECT_EQ(s[0].bottleneckDuration, 8);
  EXPECT_EQ(s[0].sizeBeforeBottleneck, 9);
  EXPECT_FLOAT_EQ(s[0].migrationBeforeExpansion, 0.3f);
  EXPECT_EQ(s[0].startGeneration, 3);
  EXPECT_EQ(s[2].size, 11);
  EXPECT_EQ(s[2].startGeneration, 5);
}

TEST_F(SourcesTest, SourcesOfGenerationZeroAreFoundedUnderTheirSortedIds) {
  // Start generations 6, 0, 0, 0: the sort moves the late source to the end
  // and keeps the others in file order.
  build(3, 3, 2, 20);
  // The sample is copied into the scratch file. The emptiness check makes a missing sample fail
  // here rather than as a read error.
  std::ifstream sample(kSourceData + "four_sources.txt");
  std::stringstream text;
  text << sample.rdbuf();
  ASSERT_FALSE(text.str().empty());
  writeSources(text.str());
  ASSERT_EQ(startSimulation(), 1);
  // Three sources of generation 0 were founded, so the next one to found is index 3, the late
  // source.
  EXPECT_EQ(list().nextSource, 3);
  const char* const sorted[4] = {"A", "B", "C", "Late"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(list().sources[i].name.c_str(), sorted[i]);
  for (int i = 0; i < 3; ++i) {
    const PopulationSource& s = list().sources[i];
    SCOPED_TRACE(s.name.c_str());
    int row = -1;
    int col = -1;
    // Maps the source's coordinates back to its cell, so each founding is checked where the
    // reading placed it.
    ASSERT_TRUE(coordinatesToCell(world_->settings.gridHeader, s.longitude, s.latitude, row, col));
    // A founded source is stamped in its own layer with its 1-based index in the sorted list, and
    // the other layer keeps 0.
    EXPECT_EQ(C(row, col)->sourceId[s.layer], i + 1);
    EXPECT_EQ(C(row, col)->sourceId[1 - s.layer], 0);
    EXPECT_EQ(s.cellIndex, C(row, col)->dbIndex);
    EXPECT_EQ(C(row, col)->getN(0, s.layer), s.size);
  }
  // The late source has not been placed yet, so its cellIndex keeps -1.
  EXPECT_EQ(list().sources[3].cellIndex, -1);
  EXPECT_EQ(C(0, 0)->sourceId[1], 0);
  EXPECT_EQ(C(0, 0)->getN(0, 1), 0);
  EXPECT_EQ(log().find("No population source at time 0"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Founding at generation 0
// ---------------------------------------------------------------------------

TEST_F(SourcesTest, WithoutTheOverflowSettingAtZeroTheFoundersStayAboveK) {
  // With the setting absent or at 0.5, the generation-0 founding does not spread. All 250 founders
  // stay in cell 1;1 above K 100, and its northern neighbour gets nobody.
  for (const char* value : {"", "0.5"}) {
    SCOPED_TRACE(value);
    std::vector<std::pair<std::string, std::string>> extra;
    if (*value != '\0') extra.push_back({"AllowSourcePopulationOverflow", value});
    build(3, 3, 1, 20, {}, extra);
    writeSources("1\n" + src("A", 250, at(1, 1)));
    ASSERT_EQ(startSimulation(), 1);
    EXPECT_EQ(C(1, 1)->states[0].N, 250);
    EXPECT_EQ(C(0, 1)->states[0].N, 0);
    EXPECT_EQ(C(1, 1)->getN(0, 0), 250);
    world_.reset();
  }
}

// The favoured direction the spreading must draw from this stream position:
// north 0, east 1, south 2, west 3, redrawn until it names an existing one.
long favouredDirection(long seed, const std::vector<bool>& exists, double& nextDraw) {
  // Draws the way the spreading is expected to, so the caller can predict both the favoured
  // direction and the stream position afterwards.
  seed_ran3(seed);
  long d = rand_long(4);
  while (!exists[static_cast<std::size_t>(d)]) d = rand_long(4);
  long idum = 1;
  // The number that follows these draws. The caller compares it with the number drawn after the
  // real spreading, which proves that both consumed the same count.
  nextDraw = ran3(&idum);
  return d;
}

TEST_F(SourcesTest, SeededSpreadingOverThreeNeighbours) {
  // 250 founders in a cell of K 100 leave an excess of 150. With three neighbours (no north on the
  // top row), each gets 150 / 3 = 50 with no remainder, so the favoured one gets nothing extra.
  for (long seed : {-1L, -7L, -123L, -98765L}) {
    SCOPED_TRACE(seed);
    build(3, 3, 1, 20, {}, {{"AllowSourcePopulationOverflow", "0.0"}});
    writeSources("1\n" + src("A", 250, at(0, 1)));  // northern row: no north neighbour
    double expectedNext = 0;
    favouredDirection(seed, {false, true, true, true}, expectedNext);
    // Reseeded so the founding draws the same stream that favouredDirection just predicted.
    seed_ran3(seed);
    ASSERT_EQ(startSimulation(), 1);
    long idum = 1;
    EXPECT_EQ(ran3(&idum), expectedNext);  // the same number of draws
    EXPECT_EQ(C(0, 1)->states[0].N, 100);
    EXPECT_EQ(C(0, 0)->states[0].N, 50);
    EXPECT_EQ(C(0, 2)->states[0].N, 50);
    EXPECT_EQ(C(1, 1)->states[0].N, 50);
    EXPECT_EQ(C(1, 0)->states[0].N, 0);
    // The source cell keeps overflow mark 0 and carries the source in sourceId. Only the receiving
    // neighbours are marked with id 1, and the cell two steps away stays unmarked.
    EXPECT_EQ(C(0, 1)->overflowSourceId, 0);
    EXPECT_EQ(C(0, 1)->sourceId[0], 1);
    EXPECT_EQ(C(0, 0)->overflowSourceId, 1);
    EXPECT_EQ(C(1, 1)->overflowSourceId, 1);
    EXPECT_EQ(C(1, 0)->overflowSourceId, 0);
    EXPECT_EQ(C(1, 1)->getN(0, 0), 50);
    world_.reset();
  }
}

TEST_F(SourcesTest, SeededSpreadingOverFourNeighboursGivesTheRemainderToTheFavouredOne) {
  // An excess of 150 over four neighbours gives 150 / 4 = 37 each with remainder 2. The favoured
  // direction gets 37 + 2 = 39, so the total is 3 x 37 + 39 = 150.
  for (long seed : {-1L, -2L, -3L, -4L, -5L, -6L, -11L, -4242L}) {
    SCOPED_TRACE(seed);
    build(3, 3, 1, 20, {}, {{"AllowSourcePopulationOverflow", "0"}});
    writeSources("1\n" + src("A", 250, at(1, 1)));
    double expectedNext = 0;
    const long favoured = favouredDirection(seed, {true, true, true, true}, expectedNext);
    seed_ran3(seed);
    ASSERT_EQ(startSimulation(), 1);
    long idum = 1;
    EXPECT_EQ(ran3(&idum), expectedNext);
    // Listed in direction order: north, east, south, west.
    const cell* around[4] = {C(0, 1), C(1, 2), C(2, 1), C(1, 0)};
    for (int d = 0; d < 4; ++d) EXPECT_EQ(around[d]->states[0].N, d == favoured ? 39 : 37) << "direction " << d;
    EXPECT_EQ(C(1, 1)->states[0].N, 100);
    EXPECT_EQ(C(0, 0)->states[0].N, 0);
    world_.reset();
  }
}

// The spreading as a plain recursion over a grid of numbers, drawing from the
// same stream: where it ends, the cell operation must give the same result
// with the same draws.
struct ReferenceGrid {
  int rows, cols;
  std::vector<int> N, K, mark;
  std::vector<bool> land;
  // A cell exists only inside the grid and on land.
  bool has(int r, int c) const { return r >= 0 && r < rows && c >= 0 && c < cols && land[r * cols + c]; }
  // The mark is set even when the cell ends up receiving nobody.
  void arrange(int r, int c, int n, int id) {
    const int i = r * cols + c;
    mark[i] = id;
    int excess;
    // For an empty cell, founders fit only if K is strictly larger. When n equals K, the cell
    // fills to K with an excess of 0 and returns below. A cell of K 0 takes nobody and passes all
    // n on.
    if (N[i] <= 0) {
      if (K[i] > n) {
        N[i] = n;
        return;
      }
      N[i] = K[i];
      excess = n - K[i];
    } else if (N[i] < K[i]) {
      if (N[i] + n <= K[i]) {
        N[i] += n;
        return;
      }
      excess = N[i] + n - K[i];
      N[i] = K[i];
    } else {
      // A cell at or above K takes nobody and passes every founder on.
      excess = n;
    }
    if (excess <= 0) return;
    const int dr[4] = {-1, 0, 1, 0};
    const int dc[4] = {0, 1, 0, -1};
    int count = 0;
    for (int d = 0; d < 4; ++d) count += has(r + dr[d], c + dc[d]) ? 1 : 0;
    // The favoured direction is drawn only when there is an excess, and redrawn until it names an
    // existing neighbour.
    long fav = rand_long(4);
    while (!has(r + dr[fav], c + dc[fav])) fav = rand_long(4);
    for (int d = 0; d < 4; ++d)
      if (has(r + dr[d], c + dc[d])) arrange(r + dr[d], c + dc[d], excess / count + (d == fav ? excess % count : 0), id);
  }
};

// K follows (r*7 + c*3) % 5 * 10, so the source cell 1;1 has (7 + 3) % 5 = 0 and K 0, and must
// pass all its founders on. Cells where (r + c) % 4 == 0 start at half their K, for example 1;3
// with K 10 and N 5.
TEST_F(SourcesTest, DeepSpreadingMatchesTheDepthFirstRecursionDrawForDraw) {
  const int rows = 4;
  const int cols = 5;
  const std::vector<std::pair<int, int>> water = {{0, 4}, {2, 2}, {3, 0}};
  for (long seed : {-3L, -17L, -2024L}) {
    for (int founders : {130, 251, 345}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", founders " << founders);
      build(rows, cols, 1, 20, water);
      ReferenceGrid ref{rows, cols, {}, {}, {}, {}};
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          cell* x = C(r, c);
          ref.land.push_back(x != nullptr);
          const int k = (r * 7 + c * 3) % 5 * 10;  // 0 to 40, some cells take nobody
          const int n = (r + c) % 4 == 0 ? k / 2 : 0;
          ref.K.push_back(k);
          ref.N.push_back(n);
          ref.mark.push_back(0);
          if (x != nullptr) {
            x->states[0].K = k;
            x->states[0].N = n;
          }
        }
      }
      // Both runs start from the same seed. Equal next draws and equal N and marks in every land
      // cell show that the cell operation drew exactly as the recursion did.
      seed_ran3(seed);
      ref.arrange(1, 1, founders, 9);
      long idum = 1;
      const double refNext = ran3(&idum);

      seed_ran3(seed);
      // Founding with id 9 in layer 0 returns 1 even though the source cell itself holds no
      // capacity.
      EXPECT_EQ(C(1, 1)->ArrangeInitialDensity(founders, 9, 0), 1);
      EXPECT_EQ(ran3(&idum), refNext);
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          if (C(r, c) == nullptr) continue;
          EXPECT_EQ(C(r, c)->states[0].N, ref.N[r * cols + c]) << r << ";" << c;
          EXPECT_EQ(C(r, c)->overflowSourceId, ref.mark[r * cols + c]) << r << ";" << c;
        }
      }
      world_.reset();
    }
  }
}

TEST_F(SourcesTest, ASourceCellWithoutNeighboursKeepsItsFounders) {
  // A single-cell world: the source has no neighbour to spread to.
  build(1, 1, 1, 20, {}, {{"AllowSourcePopulationOverflow", "0"}});
  writeSources("1\n" + src("A", 250, at(0, 0)));
  // The first number of the stream is taken here. Drawing it again after the founding proves that
  // the founding made no draw.
  seed_ran3(-5);
  long idum = 1;
  const double first = ran3(&idum);
  seed_ran3(-5);
  ASSERT_EQ(startSimulation(), 1);
  EXPECT_EQ(C(0, 0)->states[0].N, 250);
  EXPECT_EQ(C(0, 0)->getN(0, 0), 250);
  EXPECT_EQ(ran3(&idum), first);  // nothing drawn
  // 250 - 100 = 150 founders over K find no neighbour and stay, above capacity.
  EXPECT_NE(log().find("WARNING: {cell::ArrangeInitialDensity} [150 founders of source 1 stay in cell 0;0"),
            std::string::npos)
      << log();
}

// Ten million founders on a 400 x 400 grid of K 100: dealt out one share at
// a time, single founders would wander through the full area around the
// source for hours. Past its budget the dealing gives way to filling the
// nearest cells in turn, which takes a fraction of a second; every founder
// is placed and no cell exceeds its capacity.
TEST_F(SourcesTest, TenMillionFoundersFillTheNearestCellsWithoutWandering) {
  // The grid holds 160,000 cells of K 100, room for 16 million founders. Since 10,000,000 / 100 =
  // 100,000 full cells already account for every founder, no cell can be partly filled. The filled
  // region around 200;200 reaches 250;250 but not the corner.
  const int n = 400;
  const int founders = 10000000;
  build(n, n, 1, 20);
  seed_ran3(-77);
  EXPECT_EQ(C(200, 200)->ArrangeInitialDensity(founders, 1, 0), 1);
  long long total = 0;
  int full = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const State& st = C(r, c)->states[0];
      total += st.N;
      EXPECT_LE(st.N, 100);
      if (st.N == 100) ++full;
    }
  }
  EXPECT_EQ(total, founders);
  EXPECT_EQ(full, founders / 100);
  // The nearest cells are full, the far corners untouched.
  EXPECT_EQ(C(199, 200)->states[0].N, 100);
  EXPECT_EQ(C(250, 250)->states[0].N, 100);
  EXPECT_EQ(C(0, 0)->states[0].N, 0);
  EXPECT_EQ(C(0, 0)->overflowSourceId, 0);
  // The log line that reports the dealing giving way to filling is only checked by its start.
  EXPECT_TRUE(logHasLineStarting("WARNING: {cell::ArrangeInitialDensity} [the "));
}

TEST_F(SourcesTest, WhenEveryReachableCellIsFullTheRemainderStaysAtTheSource) {
  // An island of three cells: the source and two full neighbours.
  build(3, 3, 1, 20, {{0, 2}, {1, 2}, {2, 0}, {2, 1}, {2, 2}, {0, 0}});
  // One neighbour exactly at K and one above it, at 120. Neither can take anyone, so the whole
  // excess of 150 stays with the source.
  C(0, 1)->states[0].N = 100;
  C(1, 0)->states[0].N = 120;
  EXPECT_EQ(C(1, 1)->ArrangeInitialDensity(250, 4, 0), 1);
  EXPECT_EQ(C(1, 1)->states[0].N, 250);
  EXPECT_EQ(C(0, 1)->states[0].N, 100);
  EXPECT_EQ(C(1, 0)->states[0].N, 120);
  EXPECT_NE(log().find("150 founders of source 4 stay in cell 1;1"), std::string::npos) << log();
}

TEST_F(SourcesTest, WhatFitsWithinReachIsPlacedAndOnlyTheRestStaysAtTheSource) {
  // A corridor of five cells; 30 free places at its far end.
  build(1, 5, 1, 20);
  // Cells 1 to 3 are full and cell 4 holds 70, leaving 30 free places, all at the far end.
  for (int c = 1; c < 5; ++c) C(0, c)->states[0].N = 100;
  C(0, 4)->states[0].N = 70;
  seed_ran3(-31);
  // 250 founders at K 100 give an excess of 150. Passed along the full cells, 30 of them reach
  // cell 4, and the other 120 return to the source, which ends at 100 + 120 = 220.
  EXPECT_EQ(C(0, 0)->ArrangeInitialDensity(250, 2, 0), 1);
  EXPECT_EQ(C(0, 4)->states[0].N, 100);
  EXPECT_EQ(C(0, 0)->states[0].N, 220);
  int total = 0;
  for (int c = 0; c < 5; ++c) total += C(0, c)->states[0].N;
  // The founders plus what the cells held before: 3 x 100 + 70 = 370.
  EXPECT_EQ(total, 250 + 370);
  EXPECT_NE(log().find("120 founders of source 2 stay in cell 0;0"), std::string::npos) << log();
}

TEST_F(SourcesTest, ANeighbourWithoutCapacityReceivesNobodyAndPassesFoundersOn) {
  build(1, 3, 1, 20);
  // A negative capacity: the middle cell takes nobody but is still marked with the source id.
  C(0, 1)->states[0].K = -1;
  seed_ran3(-8);
  // An excess of 150 - 100 = 50 passes through the middle cell and settles in the far cell.
  EXPECT_EQ(C(0, 0)->ArrangeInitialDensity(150, 1, 0), 1);
  EXPECT_EQ(C(0, 0)->states[0].N, 100);
  EXPECT_EQ(C(0, 1)->states[0].N, 0);
  EXPECT_EQ(C(0, 1)->overflowSourceId, 1);
  EXPECT_EQ(C(0, 2)->states[0].N, 50);

  // With nothing beyond it, the founders stay at the source.
  world_.reset();
  // The same capacity with no cell beyond it, so the excess of 50 has nowhere to go and the source
  // keeps all 150.
  build(1, 2, 1, 20);
  C(0, 1)->states[0].K = -1;
  EXPECT_EQ(C(0, 0)->ArrangeInitialDensity(150, 1, 0), 1);
  EXPECT_EQ(C(0, 1)->states[0].N, 0);
  EXPECT_EQ(C(0, 0)->states[0].N, 150);
}

TEST_F(SourcesTest, FoundersAddToADensityBelowKAndNeighboursReceivingNobodyAreStillMarked) {
  build(1, 3, 1, 20);
  C(0, 0)->states[0].N = 60;
  seed_ran3(-9);
  // 60 + 30 = 90 stays below K 100, so nothing spreads and the neighbour stays unmarked.
  EXPECT_EQ(C(0, 0)->ArrangeInitialDensity(30, 3, 0), 1);
  EXPECT_EQ(C(0, 0)->states[0].N, 90);
  EXPECT_EQ(C(0, 1)->overflowSourceId, 0);

  EXPECT_EQ(C(0, 0)->ArrangeInitialDensity(11, 3, 0), 1);  // 1 over K, one neighbour
  EXPECT_EQ(C(0, 0)->states[0].N, 100);
  EXPECT_EQ(C(0, 1)->states[0].N, 1);
  EXPECT_EQ(C(0, 1)->overflowSourceId, 3);
}

// ---------------------------------------------------------------------------
// Sources that cannot be placed
// ---------------------------------------------------------------------------

TEST_F(SourcesTest, SourcesOutsideTheWorldOrOnWaterAreSkippedWithTheirMessages) {
  // A 3 x 3 world with water at 2;2. Far lies at y 5.5, beyond the world. North lies at y 3, on
  // the northern edge, which is excluded. Sea sits on the water cell. Land lies at 0;0.
  build(3, 3, 1, 20, {{2, 2}});
  writeSources("4\n" + src("Far", 10, "5.5 1.5") + src("North", 10, "3 1.5") + src("Sea", 10, at(2, 2)) +
               src("Land", 10, at(0, 0)));
  ASSERT_EQ(startSimulation(), 1);
  // All four sources count as handled, including the three that could not be placed.
  EXPECT_EQ(list().nextSource, 4);
  const std::string file = " (file '" + sourcePath() + "', ";
  EXPECT_TRUE(
      logHasLine(" ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'Far' is out of World "
                 "coordinates!]" +
                 file +
                 "line 2, y 5.5, x 1.5; the world spans x 0 to 3 and y 0 to 3, its "
                 "northern and eastern edges excluded)"))
      << log();
  EXPECT_TRUE(
      logHasLineStarting(" ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'North' is out of "
                         "World coordinates!]" +
                         file + "line 3, y 3, x 1.5;"));
  EXPECT_TRUE(logHasLine("ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'Sea' is on water!]" +
                         file + "line 4, y 0.5, x 2.5 fall in row 2, column 2, which holds no land)"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list().sources[i].cellIndex, -1) << i;
  // The source after them is founded under its own id.
  EXPECT_EQ(C(0, 0)->sourceId[0], 4);
  EXPECT_EQ(C(0, 0)->states[0].N, 10);
  EXPECT_EQ(list().sources[3].cellIndex, C(0, 0)->dbIndex);
  // Exactly one land cell carries a source stamp in layer 0.
  int marked = 0;
  for (std::int64_t k = 0; k < world_->instantiatedCells.count; ++k)
    marked += world_->instantiatedCells.data[k]->sourceId[0] != 0 ? 1 : 0;
  EXPECT_EQ(marked, 1);
}

// Before the first generation every source is read with its checks and
// placed: one that cannot be fails the run, naming the file and its line.
TEST_F(SourcesTest, TheCheckBeforeTheSimulationRefusesSourcesThatCannotBePlaced) {
  // Each case lists the layer count, the file, the expected result of CheckPopulationSources, and
  // the start of the log line it must write.
  struct Case {
    const char* label;
    int layers;
    std::string file;
    int expected;
    std::string line;  // start of the expected log line, "" for none
  } cases[] = {
      {"all placed", 2, "2\n" + src("A", 10, "1.5 1.5") + src("B", 5, "0.5 0.5", 0, 0, 0, 0, 1, 4), 1, ""},
      {"outside", 1, "2\n" + src("A", 10, "1.5 1.5") + src("Far", 10, "5.5 1.5"), 0,
       " ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'Far' is out of World coordinates!] "
       "(file '" +
           sourcePath() + "', line 3, y 5.5, x 1.5;"},
      {"on water", 1, "1\n" + src("Sea", 10, "0.5 2.5"), 0,
       "ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'Sea' is on water!] (file '" + sourcePath() +
           "', line 2,"},
      {"later source on water", 2, "2\n" + src("A", 10, "1.5 1.5") + src("B", 5, "0.5 2.5", 0, 0, 0, 0, 1, 4), 0,
       "ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'B' is on water!]"},
      {"nothing at generation 0", 2, "1\n" + src("B", 5, "0.5 0.5", 0, 0, 0, 0, 1, 4), 0,
       "ERROR{World::CheckSource}: No population source at time 0! (file '" + sourcePath() + "')"},
      {"rejected file", 1, "1\n" + src("A", 0, "1.5 1.5"), 0, "****ERROR: Population A has an initial size"},
  };
  // The check reads the whole file and places every source, whatever its start generation: a
  // layer-1 source that starts at 4 on water is refused just as one at 0 would be. A file with no
  // source at generation 0 is refused as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    build(3, 3, c.layers, 20, {{2, 2}});
    writeSources(c.file);
    EXPECT_EQ(world_->CheckPopulationSources(), c.expected);
    if (!c.line.empty()) {
      EXPECT_TRUE(logHasLineStarting(c.line)) << log();
    }
    // The check founds nothing and logs no source line.
    EXPECT_EQ(log().find("ID: "), std::string::npos);
    // After the check, the population vector is empty and every cell holds 0 in layer 0.
    EXPECT_EQ(list().count, 0);
    for (std::int64_t k = 0; k < world_->instantiatedCells.count; ++k) {
      EXPECT_EQ(world_->instantiatedCells.data[k]->states[0].N, 0);
    }
    world_.reset();
    log_.clear();
  }
}

TEST_F(SourcesTest, NoSourceAtGenerationZeroIsReported) {
  build(3, 3, 1, 20);
  // CheckSource itself still returns 1 when nothing is founded at generation 0, and only logs the
  // error. CheckPopulationSources is the step that turns this into a refusal.
  EXPECT_EQ(world_->CheckSource(0), 1);
  EXPECT_TRUE(logHasLine("ERROR{World::CheckSource}: No population source at time 0!"));
}

// ---------------------------------------------------------------------------
// The record of generation 0 and the layer-1 sources founded later
// ---------------------------------------------------------------------------

TEST_F(SourcesTest, GenerationZeroRecordsDensitiesAndZeroArrivals) {
  // A 2 x 2 world with water at 1;1, so only three cells are land.
  build(2, 2, 2, 20, {{1, 1}});
  cell* c = C(0, 0);
  // Leftovers that the record of generation 0 must overwrite.
  C(0, 1)->history->states[0].mW.AddFast(7, 0);
  C(1, 0)->history->states[1].mN.AddFast(7, 0);
  c->history->set_migrBetweenDemes(0, 1, 7, 0);
  c->history->set_migrBetweenDemes(1, 0, 7, 0);
  // Both sources sit in cell 0;0, one per layer, and both start at generation 0.
  writeSources("2\n" + src("A", 40, at(0, 0)) + src("B", 6, at(0, 0), 0, 0, 0, 0, 1, 0));
  ASSERT_EQ(startSimulation(), 1);
  EXPECT_EQ(c->getN(0, 0), 40);
  EXPECT_EQ(c->getN(0, 1), 6);  // a layer-1 source of generation 0 is founded directly
  EXPECT_EQ(c->sourceId[1], 2);
  EXPECT_EQ(C(0, 1)->getmW(0, 0), 0);
  EXPECT_EQ(C(1, 0)->getmN(0, 1), 0);
  EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 0), 0);
  EXPECT_EQ(c->history->get_migrBetweenDemes(1, 0, 0), 0);
  // The history of a cell carries its own row and column.
  EXPECT_EQ(C(1, 0)->history->row, 1);
  EXPECT_EQ(C(1, 0)->history->column, 0);
}

TEST_F(SourcesTest, LayerOneSourceFoundedLaterReplacesTheRecordsOfItsGeneration) {
  struct Case {
    int layer0;
    int size;
    int moved;
    std::string line;
  };
  // Each case gives the layer-0 density at generation 10, the size of B, and how many individuals
  // should move. B takes min(layer-0 density, size): 4 of 4, 30 of 50 leaving 20, and none of 0.
  const std::vector<Case> cases = {
      {4, 30, 4,
       "New source B is generated from 4 individuals from layer 0 at time 10 (Ancestral density before: 4, after: 0 )"},
      {50, 30, 30,
       "New source B is generated from 30 individuals from layer 0 at time 10 (Ancestral density before: 50, after: "
       "20 )"},
      {0, 30, 0,
       "New source B can't be generated because the number of individuals from layer 0 is equal to 0 at time 10 "
       "(Ancestral density before: 0, after: 0 )"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    build(3, 3, 2, 20);
    writeSources("2\n" + src("A", 10, at(1, 1)) + src("B", k.size, at(1, 2), 0, 0, 0, 0, 1, 10));
    ASSERT_EQ(startSimulation(), 1);
    // At the start only A is founded. B, starting at 10, waits in the sorted list at index 1.
    EXPECT_EQ(list().nextSource, 1);
    cell* c = C(1, 2);
    // What the driver left at generation 10 before the founding.
    cell::_Current_time = 10;
    c->states[0].N = k.layer0;
    c->states[1].N = 3;
    // The records of generation 10 are written before the founding, so the founding has to replace
    // them rather than add new ones.
    world_->stateDB->recordN(c, 0, 10, k.layer0);
    world_->stateDB->recordN(c, 1, 10, 3);
    ASSERT_EQ(world_->CheckSource(10), 1);
    EXPECT_EQ(list().nextSource, 2);
    EXPECT_TRUE(logHasLine(k.line)) << log();
    EXPECT_EQ(c->states[1].N, 3 + k.moved);
    EXPECT_EQ(c->states[0].N, k.layer0 - k.moved);
    EXPECT_EQ(c->getN(10, 1), 3 + k.moved);
    EXPECT_EQ(c->getN(10, 0), k.layer0 - k.moved);
    // The individuals moved from layer 0 into layer 1 are recorded as migration between layers at
    // generation 10, and nothing moves back.
    EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 10), k.moved);
    EXPECT_EQ(c->history->get_migrBetweenDemes(1, 0, 10), 0);
    // The founding touches only generation 10, so generations 9 and 11 keep their 0 records.
    EXPECT_EQ(c->getN(9, 1), 0);
    EXPECT_EQ(c->getN(11, 1), 0);
    // A later source is not stamped in sourceId, but its cellIndex still points at the cell.
    EXPECT_EQ(c->sourceId[1], 0);
    EXPECT_EQ(list().sources[1].cellIndex, c->dbIndex);
    world_.reset();
  }
}

TEST_F(SourcesTest, ALaterSourceOnWaterMovesNobody) {
  build(3, 3, 2, 20, {{2, 2}});
  writeSources("2\n" + src("A", 10, at(1, 1)) + src("B", 5, at(2, 2), 0, 0, 0, 0, 1, 4));
  ASSERT_EQ(startSimulation(), 1);
  cell::_Current_time = 4;
  // The source is consumed, nextSource moves to 2, and it stays unplaced with cellIndex -1. Nobody
  // is moved, so no "New source" line appears.
  ASSERT_EQ(world_->CheckSource(4), 1);
  EXPECT_EQ(list().nextSource, 2);
  EXPECT_EQ(list().sources[1].cellIndex, -1);
  EXPECT_TRUE(
      logHasLineStarting("ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'B' is on "
                         "water!] (file '"));
  EXPECT_EQ(log().find("New source"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The single-layer placement that no run uses
// ---------------------------------------------------------------------------

TEST_F(SourcesTest, LegacyPlacementPutsEverySourceInTheGivenLayer) {
  // ReadInitialDensityDataset takes the layer as an argument and places every source in it,
  // ignoring each source's own layer and start. A starts at 7 in layer 0, yet it is founded now in
  // layer 1.
  build(3, 3, 2, 20);
  writeSources("2\n" + src("A", 250, at(1, 1), 0, 0, 0, 0, 0, 7) + src("B", 20, at(0, 0)));
  // The count starts at a preset 1. Afterwards it reads 3, so the 2 sources from the file are
  // added to the preset rather than replacing it.
  world_->settings.numPopulationSources = 1;
  EXPECT_EQ(world_->ReadInitialDensityDataset(1), 1);
  EXPECT_EQ(world_->settings.numPopulationSources, 3);
  EXPECT_EQ(C(1, 1)->states[1].N, 250);
  EXPECT_EQ(C(1, 1)->sourceId[1], 1);
  EXPECT_EQ(C(0, 0)->sourceId[1], 2);
  EXPECT_EQ(C(1, 1)->states[0].N, 0);

  world_.reset();
  // With the setting at 0.7, this placement spreads the excess of 150 around the source cell. The
  // source stays at K 100 and unmarked, and all 150 founders go to its four neighbours.
  build(3, 3, 1, 20, {}, {{"AllowSourcePopulationOverflow", "0.7"}});
  writeSources("1\n" + src("A", 250, at(1, 1)));
  seed_ran3(-2);
  EXPECT_EQ(world_->ReadInitialDensityDataset(0), 1);
  EXPECT_EQ(C(1, 1)->states[0].N, 100);
  EXPECT_EQ(C(1, 1)->overflowSourceId, 0);
  int spread = 0;
  for (const cell* n : {C(0, 1), C(1, 2), C(2, 1), C(1, 0)}) spread += n->states[0].N;
  EXPECT_EQ(spread, 150);
}

}  // namespace
