// Arrival-time report and immigrant files, read from a small hand-made world
// with a recorded history.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cell.h"
#include "globalDefs.h"
#include "gridHeader.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"
#include "world.h"

namespace fs = std::filesystem;

namespace {

using testsupport::readFile;

// Counts the matches of what in text, resuming one character past each match, so overlapping
// matches count: "aa" occurs twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A 3 x 4 grid with lower-left corner (10, 20) and cell size 2, so x runs
// from 10 to 18 and y from 20 to 26. Row 0 is the northern row; the position
// (row 0, column 3) is sea. Recorded history of layer 0, EndTime 5:
//   (2, 0) "start": 40000 individuals from generation 0 on;
//   (1, 2) "later": 10, 20, 30 at generations 3, 4, 5;
//   (2, 3) "corner": 7 from generation 1 on;
//   every other cell stays empty.
class ArrivalWorld : public ::testing::Test {
 protected:
  // The World reads and writes its files by relative name, such as cells.col and cells_output.txt.
  // Each test therefore works inside its own scratch folder, and the previous directory is kept
  // for TearDown.
  void SetUp() override {
    savedCwd = fs::current_path();
    fs::current_path(dir.path());
  }

  void TearDown() override {
    // The World is destroyed before the directory is restored, so anything it does while being
    // destroyed still happens in the scratch folder.
    world.reset();
    fs::current_path(savedCwd);
  }

  // Builds the 3 x 4 world step by step instead of from a settings file. NbDemePerCell is set
  // before the World is made, and the upper corners match the header (10 + 4 x 2 = 18, 20 + 3 x 2
  // = 26). The steps run in the order allocate, define land, build the database, link neighbours.
  // It uses ASSERT, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test when a step
  // fails.
  void buildWorld(int layers = 1, int endTime = 5) {
    NbDemePerCell = layers;
    world = std::make_unique<World>();
    TGridHeader& h = world->settings.gridHeader;
    h.ncols = 4;
    h.nrows = 3;
    h.xllcorner = 10.0;
    h.yllcorner = 20.0;
    h.cellsize = 2.0;
    h.xurcorner = 18.0;
    h.yurcorner = 26.0;
    world->settings.setIntParameterFast(INT_EndTime, endTime);
    world->settings.setIntParameterFast(INT_RealBPTime, 0);
    world->settings.setParameterFast(STR_ArrivalCellFile, "cells.col");
    world->settings.setParameterFast(STR_SampleFile, "samples.sam");
    world->init();
    ASSERT_EQ(world->AllocateCells(), 1);
    // Marking this position as no-data before DefineLands is what leaves row 0, column 3 without
    // land. The "wet" points and the dbIndex values of the later tests rely on it.
    world->presVegetationNoData = -9999;
    world->WorldMatrix[0][3]->presentVegetation = -9999;
    ASSERT_EQ(world->DefineLands(), 1);
    ASSERT_EQ(world->BuildDB(), 1);
    ASSERT_EQ(world->AssignNeighborCells(), 1);
    // For "later", 10 x (t - 2) gives 10, 20, 30 at t = 3, 4, 5. "corner" starts at t = 1, so its
    // arrival time is 1.
    for (int t = 0; t <= endTime; ++t) {
      record(2, 0, t, 40000);
      if (t >= 3) record(1, 2, t, 10 * (t - 2));
      if (t >= 1) record(2, 3, t, 7);
    }
  }

  cell* at(int row, int col) { return world->WorldMatrix[row][col]; }
  // Writes N for one cell, layer and generation straight into the state database, as a simulation
  // would have.
  void record(int row, int col, int t, int n, int layer = 0) {
    world->stateDB->recordN(at(row, col), layer, t, n);
  }
  void setArrivalFile(const std::string& value) {
    world->settings.setParameterFast(STR_ArrivalCellFile, value.c_str());
  }
  std::string log() { return log_.text(); }

  // Members are destroyed in reverse order, so the World, the globals and the log capture all go
  // before dir, the first member.
  testsupport::ScratchDir dir{"arrival"};
  fs::path savedCwd;
  testsupport::LogCapture log_;
  // The World seeds the generator when it is made; these tests draw nothing.
  testsupport::WorldGlobals globals{[] { return -4242L; }};
  std::unique_ptr<World> world;
};

// ---------------------------------------------------------------------------
// Where the report goes
// ---------------------------------------------------------------------------

TEST_F(ArrivalWorld, ReportPathIsCutAtTheFirstColSuffix) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // The report for "data/run.col" is written inside data, so that folder must exist. "a.colony" is
  // a folder whose name holds ".col" ahead of the file's own suffix.
  fs::create_directories("data");
  fs::create_directories("a.colony");
  struct Case {
    const char* value;
    const char* report;
  };
  // Each value is cut before its first ".col" and "_output.txt" is appended. A value without
  // ".col" leaves nothing before the suffix, so "cells.txt", ".colx" and ".col" all give
  // "_output.txt".
  const Case cases[] = {
      {"cells.col", "cells_output.txt"},
      {"data/run.col", "data/run_output.txt"},
      {"a.colony/b.col", "a_output.txt"},  // the first ".col" counts
      {"cells.txt", "_output.txt"},
      {".colx", "_output.txt"},
      {".col", "_output.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A stale report is laid down first; the expected content shows that the report is rewritten
    // from its heading, not appended to.
    dir.write(c.report, "left over from an earlier run\n");
    setArrivalFile(c.value);
    // No arrival-cell file exists: the report still gets its heading.
    EXPECT_EQ(world->ReadAndWriteArrivalCell(), 1);
    EXPECT_EQ(readFile(c.report), "TIMES OF ARRIVAL\n");
    fs::remove(c.report);
  }
  // None of the six values names an existing file, so each call logs the not-read line exactly
  // once.
  EXPECT_EQ(countOf(log(), "\nthe .col file has not been read\n"), 6);
}

TEST_F(ArrivalWorld, ReportThatCannotBeCreatedIsLogged) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // The report's folder does not exist: the call returns 0 and the log names the report path that
  // was built from the value.
  setArrivalFile("no_such_dir/cells.col");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 0);
  EXPECT_NE(log().find("no_such_dir/cells_output.txt' cannot be created"), std::string::npos)
      << log();

  // The arrival-cell file is read all the same: its faulty lines are logged.
  // (A directory stands where the report would go.)
  fs::create_directories("cells_output.txt");
  setArrivalFile("cells.col");
  // y 40 lies above the world's top edge at 26, so "far" is out of the world.
  dir.write("cells.col", "2\nfar 0 40 10 0\nstart 0 20 10 0\n");
  log_.clear();
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 0);
  const std::string text = log();
  EXPECT_NE(text.find("cells_output.txt' cannot be created"), std::string::npos) << text;
  EXPECT_NE(text.find("[the cell 'far' is out of World coordinates!]\n"), std::string::npos) << text;
  // The failure to create the report is the only report error logged; nothing further is said
  // about writing to it.
  EXPECT_EQ(text.find("could not be written"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// What the report holds
// ---------------------------------------------------------------------------

TEST_F(ArrivalWorld, ReportsFirstGenerationWithIndividuals) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // Cell lines read name, layer, y, x, flag. "never" lands on a cell with no history and gets -1.
  // "later" gets 3, its first generation with individuals. The flag 1 does not change the report.
  dir.write("cells.col",
            "3\n"
            "start 0 20 10 0\n"      // lower-left corner of the grid: row 2, column 0
            "never 0 25.9 10.5 0\n"  // row 0, column 0
            "later 0 22.3 14.2 1\n");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 1);
  EXPECT_EQ(readFile("cells_output.txt"),
            "TIMES OF ARRIVAL\n"
            "start : 0\n"
            "never : -1\n"
            "later : 3\n");
}

TEST_F(ArrivalWorld, CountZeroGivesOnlyTheHeadingAndANegativeCountIsRefused) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  dir.write("cells.col", "0\n");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 1);
  EXPECT_EQ(readFile("cells_output.txt"), "TIMES OF ARRIVAL\n");

  // A count of -2 is refused before any cell line is read, so the report keeps only its heading
  // and the call returns 0.
  dir.write("cells.col", "-2\nstart 0 20 10 0\n");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 0);
  EXPECT_EQ(readFile("cells_output.txt"), "TIMES OF ARRIVAL\n");
  EXPECT_NE(log().find("[line 1 of the arrival-cell file 'cells.col': the number of cells must be 0 or more]"),
            std::string::npos)
      << log();
}

TEST_F(ArrivalWorld, PointsOutsideTheWorldAreSkippedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // The four points outside the world are skipped with one ERROR each, and the rest are reported
  // in file order. Trailing words, a tab separator and a CR line end raise no error. The bounds: y
  // 26 is three cells above the lower edge, one row past row 0, and x 18 is four cells in, one
  // column past column 3. y 20 and x 17.99 are still inside.
  dir.write("cells.col",
            "8\n"
            "start 0 20 10 0\n"
            "far 7 40 10 0\n"          // outside, and its bad layer is never looked at
            "north_edge 0 26 12 0\n"   // y on the upper edge: row -1
            "east_edge 0 21 18 0\n"    // x on the right edge: column 4
            "west 0 21 9.99 0\n"       // left of the grid
            "later 0 22.3 14.2 0 3 4 extra words\n"
            "corner 0 20 17.99 0\n"    // lower edge, last column
            "never\t0 25.9 10.5 0\r\n");  // tab after the name, CR before the line end
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 1);
  EXPECT_EQ(readFile("cells_output.txt"),
            "TIMES OF ARRIVAL\n"
            "start : 0\n"
            "later : 3\n"
            "corner : 1\n"
            "never : -1\n");
  const std::string text = log();
  for (const char* name : {"far", "north_edge", "east_edge", "west"}) {
    EXPECT_EQ(countOf(text, std::string(" ERROR: {TDemeCollection::ReadAndWriteArrivalCell()} "
                                         "[the cell '") +
                                name + "' is out of World coordinates!]\n"),
              1)
        << name << "\n" << text;
  }
  EXPECT_EQ(countOf(text, "ERROR"), 4) << text;
}

TEST_F(ArrivalWorld, BadLayerStopsTheReportAfterTheLinesBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // The failing line ends the report: the lines before it stay in the file, "never" after it is
  // never written, and the call returns 0.
  dir.write("cells.col",
            "4\n"
            "start 0 20 10 0\n"
            "later 0 22.3 14.2 0\n"
            "second 1 21 11 0\n"  // one layer: layer 1 is not a layer of the run
            "never 0 25.9 10.5 0\n");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 0);
  EXPECT_EQ(readFile("cells_output.txt"), "TIMES OF ARRIVAL\nstart : 0\nlater : 3\n");
  EXPECT_NE(log().find("ERROR:{DemeCollection::ReadAndWriteArrivalCell()}:[the no of deme # "
                       "second does not exist!] (line 4 of 'cells.col': layer 1; the run has only the layer 0)\n"),
            std::string::npos)
      << log();
}

TEST_F(ArrivalWorld, SecondLayerIsReportedInATwoLayerRun) {
  ASSERT_NO_FATAL_FAILURE(buildWorld(2));
  // Layer 1 of "later" holds only the 3 individuals recorded at generation 4, so its arrival is 4.
  // "start" has no layer-1 history and gets -1. Layer -1 ("third") is refused and the call returns
  // 0.
  record(1, 2, 4, 3, 1);
  dir.write("cells.col",
            "4\n"
            "later_P1 0 22.3 14.2 0\n"
            "later_P2 1 22.3 14.2 0\n"
            "start_P2 1 20 10 0\n"
            "third -1 20 10 0\n");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 0);
  EXPECT_EQ(readFile("cells_output.txt"),
            "TIMES OF ARRIVAL\nlater_P1 : 3\nlater_P2 : 4\nstart_P2 : -1\n");
  EXPECT_NE(log().find("[the no of deme # third does not exist!]"), std::string::npos) << log();
}

TEST_F(ArrivalWorld, PointOnTheSeaStopsTheReport) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // "wet" at y 25, x 17 falls on row 0, column 3, the position without land. The report stops
  // there, so "later" is never written.
  dir.write("cells.col", "3\nstart 0 20 10 0\nwet 0 25 17 0\nlater 0 22.3 14.2 0\n");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 0);
  EXPECT_EQ(readFile("cells_output.txt"), "TIMES OF ARRIVAL\nstart : 0\n");
  EXPECT_NE(log().find("ERROR:{DemeCollection::ReadAndWriteArrivalCell()}:[the cell named wet' "
                       "falls on a uninstanciated cell!] (line 3 of 'cells.col': y 25, x 17 is a position without "
                       "land)\n"),
            std::string::npos)
      << log();
}

TEST_F(ArrivalWorld, ShortOrMalformedFileIsReportedWithItsLine) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  struct Case {
    const char* file;
    const char* report;
    const char* logged;
  };
  const Case cases[] = {
      {"3\nstart 0 20 10 0\nlater 0 22.3 14.2 0\n", "TIMES OF ARRIVAL\nstart : 0\nlater : 3\n",
       "[the arrival-cell file 'cells.col' ends after line 3, before its 3 announced cells]"},
      {"2\nstart 0 20 10 0", "TIMES OF ARRIVAL\nstart : 0\n", "[the arrival-cell file 'cells.col' ends after line 2"},
      {"2\nlater 0 22.3\nstart 0 20 10 0\n", "TIMES OF ARRIVAL\n",
       "[line 2 of the arrival-cell file 'cells.col': a cell line needs a name, a layer, a y and an "
       "x: 'later 0 22.3']"},
      {"2\nstart zero 20 10 0\n", "TIMES OF ARRIVAL\n",
       "[line 2 of the arrival-cell file 'cells.col': the layer 'zero' is not an integer (cell 'start')]"},
      {"2\nstart 0 20 10abc 0\n", "TIMES OF ARRIVAL\n",
       "[line 2 of the arrival-cell file 'cells.col': the x '10abc' is not a number (cell 'start')]"},
      {"2\nstart 0 nan 10 0\n", "TIMES OF ARRIVAL\n",
       "[line 2 of the arrival-cell file 'cells.col': the y 'nan' is not a finite number (cell 'start')]"},
      {"2\nstart 0 20 10 yes\n", "TIMES OF ARRIVAL\n",
       "[line 2 of the arrival-cell file 'cells.col': the flag 'yes' is not an integer (cell 'start')]"},
      {"", "TIMES OF ARRIVAL\n",
       "[the arrival-cell file 'cells.col' is empty: its first line must give the number of cells]"},
      {"some cells\nstart 0 20 10 0\n", "TIMES OF ARRIVAL\n",
       "[line 1 of the arrival-cell file 'cells.col': the number of cells 'some' is not an integer]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    log_.clear();
    dir.write("cells.col", c.file);
    // Every case returns 0, and the expected text must follow the reader's own tag in the log.
    EXPECT_EQ(world->ReadAndWriteArrivalCell(), 0);
    EXPECT_EQ(readFile("cells_output.txt"), c.report);
    const std::string text = log();
    EXPECT_NE(text.find(std::string("ERROR: {World::ReadAndWriteArrivalCell()} ") + c.logged),
              std::string::npos)
        << text;
  }
}

TEST_F(ArrivalWorld, MissingFlagIsNotNeededByTheReportAndBlankLinesArePassedOver) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // Blank and space-only lines are not counted as cell lines, so both announced cells are found
  // past them. A line without its flag is still reported.
  dir.write("cells.col", "2\n\nstart 0 20 10\n  \nlater 0 22.3 14.2\n\n");
  EXPECT_EQ(world->ReadAndWriteArrivalCell(), 1);
  EXPECT_EQ(readFile("cells_output.txt"), "TIMES OF ARRIVAL\nstart : 0\nlater : 3\n");
}

// ---------------------------------------------------------------------------
// The check before the simulation
// ---------------------------------------------------------------------------

// Every line is read and every place located before the first generation:
// whatever the report would skip or stop at fails the run here, named.
TEST_F(ArrivalWorld, CheckBeforeTheSimulationRefusesWhatTheReportCouldNotPlace) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // This directory is what the "folder.col" case names.
  fs::create_directories("folder.col");
  // A null file means nothing is written for the case, and a null logged means the check must pass
  // without any ERROR. The check is stricter than the report: extra lines beyond the count, a
  // whitespace-only file, and every point the report would skip or stop at all return 0. A missing
  // flag is still accepted.
  struct Case {
    const char* value;  // ArrivalCellFile
    const char* file;   // its content; null: not written
    int expected;
    const char* logged;
  } cases[] = {
      {"cells.col", "2\nstart 0 20 10 0\nlater 0 22.3 14.2\n", 1, nullptr},
      {"cells.col", "0\n", 1, nullptr},
      {"absent.col", nullptr, 0, "[the arrival-cell file 'absent.col' does not exist or cannot be read]"},
      {"folder.col", nullptr, 0, "[the arrival-cell file 'folder.col' is a directory, not a file]"},
      {"cells.col", "", 0, "[the arrival-cell file 'cells.col' is empty"},
      {"cells.col", "\n  \n", 0, "[the arrival-cell file 'cells.col' is empty"},
      {"cells.col", "2\nstart 0 20 10 0\nfar 0 40 10 0\n", 0,
       "[the cell 'far' is out of World coordinates!] (line 3 of the arrival-cell file 'cells.col': y 40, x 10; "
       "the world spans x 10 to 18 and y 20 to 26, its northern and eastern edges excluded)"},
      {"cells.col", "1\nwet 0 25 17 0\n", 0, "[the cell named wet' falls on a uninstanciated cell!] (line 2"},
      {"cells.col", "1\nsecond 1 21 11 0\n", 0, "[the no of deme # second does not exist!] (line 2"},
      {"cells.col", "1\nstart 0 20 10 0\nlater 0 22.3 14.2 0\n", 0,
       "[line 3 of the arrival-cell file 'cells.col': more cell lines than the 1 that the first line announces]"},
      {"cells.col", "3\nstart 0 20 10 0\n", 0, "[the arrival-cell file 'cells.col' ends after line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + ": " + (c.file == nullptr ? "(none)" : c.file));
    log_.clear();
    // cells.col is removed first, so a file written for an earlier case is never read by a later
    // one.
    fs::remove("cells.col");
    if (c.file != nullptr) dir.write(c.value, c.file);
    setArrivalFile(c.value);
    EXPECT_EQ(world->CheckArrivalCellFile(), c.expected);
    const std::string expected = c.logged == nullptr ? std::string() : c.logged;
    // With a message expected, that message must appear; with none, no "ERROR" may appear at all.
    EXPECT_EQ(log().find(expected.empty() ? "ERROR" : expected) != std::string::npos, !expected.empty()) << log();
    EXPECT_FALSE(fs::exists("cells_output.txt"));  // the check writes no report
  }
}

TEST_F(ArrivalWorld, AFailedRunRemovesOnlyAReportOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // RemoveArrivalReport deletes the report this World wrote; the second half shows that a file the
  // test wrote at the same path is kept.
  dir.write("cells.col", "1\nstart 0 20 10 0\n");
  ASSERT_EQ(world->ReadAndWriteArrivalCell(), 1);
  world->RemoveArrivalReport();
  EXPECT_FALSE(fs::exists("cells_output.txt"));

  // A file there that is no arrival report stays.
  dir.write("cells_output.txt", "my own notes\n");
  world->RemoveArrivalReport();
  EXPECT_EQ(readFile("cells_output.txt"), "my own notes\n");
}

// ---------------------------------------------------------------------------
// Immigrant files
// ---------------------------------------------------------------------------

class ImmigrantWorld : public ArrivalWorld {
 protected:
  // Every neighbour of the cell at (1, 1) sends migrants to all four sides
  // at every generation; expected[g] keeps what reached (1, 1).
  void recordMigrations(int layer, int base) {
    // Each sender is a neighbour of (1, 1). The four counts are the movers sent north, south, east
    // and west, as the cell tests show, so only the slot pointing at (1, 1) carries v plus 1 to 4.
    // The sum reaching it is 4v + 10: with base 100 at t = 1, v = 110 and expected[1] = 450.
    const int endTime = world->settings.getIntParameterFast(INT_EndTime, true);
    expected.assign(static_cast<std::size_t>(endTime) + 1, 0);
    for (int t = 0; t <= endTime; ++t) {
      const int v = base + 10 * t;
      StateDB& db = *world->stateDB;
      db.setMigrationRArrive(t, at(0, 1), layer, 1, v + 1, 2, 3);  // south → (1, 1)
      db.setMigrationRArrive(t, at(2, 1), layer, v + 2, 4, 5, 6);  // north → (1, 1)
      db.setMigrationRArrive(t, at(1, 0), layer, 7, 8, v + 3, 9);  // east → (1, 1)
      db.setMigrationRArrive(t, at(1, 2), layer, 11, 12, 13, v + 4);  // west → (1, 1)
      expected[static_cast<std::size_t>(t)] = 4 * v + 10;
    }
  }

  // Generation 0 is left out: the file lists generations 1 to EndTime, one line each.
  std::string expectedFile() const {
    std::ostringstream out;
    out << "Generation Immigrants\n";
    for (std::size_t g = 1; g < expected.size(); ++g) out << g << ' ' << expected[g] << '\n';
    return out.str();
  }

  void setOutput(const std::string& directory, const std::string& prefix) {
    // Files are named directory + prefix + "_Immigrants_" + the cell's dbIndex + "_P" + (layer +
    // 1) + ".nm", as the expected paths show.
    world->geneticOutputDir = directory.c_str();
    world->geneticOutputPrefix = prefix.c_str();
  }

  std::vector<int> expected;
};

TEST_F(ImmigrantWorld, SumsTheFourRecordedArrivalsPerGeneration) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  recordMigrations(0, 100);
  ASSERT_EQ(at(1, 1)->dbIndex, 4);  // row-major, with (0, 3) removed
  setOutput((dir / "out/").string(), "run_sample");
  fs::create_directories(dir / "out");
  // Row 1, column 1 in layer 0: dbIndex 4 and P1 give run_sample_Immigrants_4_P1.nm.
  world->CountAndWriteImmigrants(1, 1, 0);
  EXPECT_EQ(readFile(dir / "out/run_sample_Immigrants_4_P1.nm"), expectedFile());
  // A second sample in the same cell writes the same file again.
  world->CountAndWriteImmigrants(1, 1, 0);
  EXPECT_EQ(readFile(dir / "out/run_sample_Immigrants_4_P1.nm"), expectedFile());
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << log();
}

TEST_F(ImmigrantWorld, SecondLayerFileIsNamedP2AndReadsItsOwnLayer) {
  ASSERT_NO_FATAL_FAILURE(buildWorld(2));
  recordMigrations(0, 500);  // must not show in the layer-1 file
  recordMigrations(1, 20);
  // An empty directory puts the file in the working directory.
  setOutput("", "pre");
  world->CountAndWriteImmigrants(1, 1, 1);
  EXPECT_EQ(readFile("pre_Immigrants_4_P2.nm"), expectedFile());

  // The first cell of the list, layer 1: index 0. It received 3 from its
  // east neighbour (0, 1) and 7 from its south neighbour (1, 0).
  ASSERT_EQ(at(0, 0)->dbIndex, 0);
  world->CountAndWriteImmigrants(0, 0, 1);
  EXPECT_EQ(readFile("pre_Immigrants_0_P2.nm"),
            "Generation Immigrants\n1 10\n2 10\n3 10\n4 10\n5 10\n");
}

TEST_F(ImmigrantWorld, EndTimeZeroGivesOnlyTheHeading) {
  // With EndTime 0 there is no generation after 0, so only the heading is written.
  ASSERT_NO_FATAL_FAILURE(buildWorld(1, 0));
  setOutput("", "p");
  world->CountAndWriteImmigrants(1, 1, 0);
  EXPECT_EQ(readFile("p_Immigrants_4_P1.nm"), "Generation Immigrants\n");
}

TEST_F(ImmigrantWorld, FileThatCannotBeCreatedIsLogged) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // The folder is missing, so the file cannot be created and its full path is logged.
  setOutput("no_such_dir/", "p");
  world->CountAndWriteImmigrants(1, 1, 0);
  EXPECT_NE(log().find("[the immigrant file 'no_such_dir/p_Immigrants_4_P1.nm' cannot be created]"),
            std::string::npos)
      << log();
}

// ---------------------------------------------------------------------------
// Members that no step of a run calls
// ---------------------------------------------------------------------------

TEST_F(ArrivalWorld, SilentVariantStopsAtAPointOutsideTheWorld) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // This variant reads the same arrival-cell file but writes no report. Unlike the report, it ends
  // with 0 at a point outside the world instead of skipping it.
  dir.write("cells.col", "2\nstart 0 20 10 0\nlater 0 22.3 14.2 0\n");
  EXPECT_EQ(world->ReadAndWriteTimeOfArrivalOfCellsAsStats(), 1);
  dir.write("cells.col", "2\nfar 0 40 10 0\nlater 0 22.3 14.2 0\n");
  EXPECT_EQ(world->ReadAndWriteTimeOfArrivalOfCellsAsStats(), 0);
  EXPECT_NE(log().find(" ERROR: {World::ReadAndWriteTimeOfArrivalOfCellsAsStats()} [the cell "
                       "'far' is out of World coordinates!]\n"),
            std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists("cells_output.txt"));
}

TEST_F(ArrivalWorld, LatencyCheckJudgesTheColonisationAgainstTheSiteDates) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // K is set only here. "crowded" uses the start cell, with the K it was built with.
  cell* later = at(1, 2);  // colonised at 3 with 10, 20, 30
  later->states[0].K = 10;
  EXPECT_TRUE(world->CheckArcheoLatencyPeriod(later, "inRange", 4, 2, 0));
  EXPECT_FALSE(world->CheckArcheoLatencyPeriod(later, "young", 0, 2, 0));
  EXPECT_TRUE(world->CheckArcheoLatencyPeriod(later, "early", 9, 5, 0));
  EXPECT_FALSE(world->CheckArcheoLatencyPeriod(at(2, 0), "crowded", 2, 3, 0));
  const std::string text = log();
  EXPECT_NE(text.find("OK. The colonization time of the site 'inRange' is in the range of "
                      "uncertainty of the site date\n"),
            std::string::npos);
  EXPECT_NE(text.find("Not OK. The colonization time of the site 'young' is younger (by 1 "
                      "generations) that the upper range of uncertainty of the site date\n"),
            std::string::npos);
  // 10 + 20 + 30 person-generations up to the end of the history, over K = 10.
  EXPECT_NE(text.find("OK. The colonization time of the site 'early' satisfied the latency period "
                      "(computed with 100000 cummulative person/year). Col. of the site: 3, lower "
                      "bound without latency: 5, with latency (approximately): -1\n"),
            std::string::npos);
  EXPECT_NE(text.find("Not OK. The colonization time of the site 'crowded' is older than the site "
                      "date (corrected for the latency period, with 100000 cummulative "
                      "person/year)\n"),
            std::string::npos)
      << text;
}

TEST_F(ArrivalWorld, UndesiredSituationCheck) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // Sample lines hold a name and a size first and the point last. Both samples lie on colonised
  // cells, so the arrival-cell lines decide the first cases.
  dir.write("samples.sam", "2\nsA 10 0 20 10\nsB 10 0 22.3 14.2 4\n");
  struct Case {
    const char* col;
    int result;
    const char* message;
  };
  // After the point, flag 0 asks for the cell to be colonised and 1 for it not to be, optionally
  // by an imposed time and within a dated range. A result of 1 means an unwanted situation was
  // found and logged.
  const Case cases[] = {
      // Colonised at 3, after the imposed 2, but within the dated range 2..4.
      {"1\nlater 0 22.3 14.2 0 2 4\n", 0, nullptr},
      // The latency test excuses its own line, not an earlier failure.
      {"2\nnever 0 25.9 10.5 0\nlater 0 22.3 14.2 0 2 4\n", 1,
       "Arrival cell 'never' was not colonized at the end of the simulation!\n"},
      {"1\nlater 0 22.3 14.2 0 2\n", 1, "Arrival cell 'later' was not colonized at imposed time=2\n"},
      {"1\nstart 0 20 10 1\n", 1,
       "Arrival cell 'start' was colonized at the end of the simulation but should NOT have !\n"},
      {"1\nlater 0 22.3 14.2 1 3\n", 1,
       "Arrival cell 'later' was colonized and should have NOT at imposed time=3\n"},
      {"1\nlater 0 22.3 14.2 1 2\n", 0, nullptr},
      // Outside the world and on the sea: skipped.
      {"2\nfar 0 40 10 0\nwet 0 25 17 0\n", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.col);
    log_.clear();
    dir.write("cells.col", c.col);
    EXPECT_EQ(world->Check_Notdesired_situation(), c.result);
    if (c.message != nullptr) {
      EXPECT_NE(log().find(c.message), std::string::npos) << log();
    }
  }

  // A sample in a cell that never held individuals.
  dir.write("cells.col", "0\n");
  // "sC" at y 25.9, x 10.5 is row 0, column 0, the cell with no history.
  dir.write("samples.sam", "2\nsA 10 0 20 10\nsC 10 0 25.9 10.5\n");
  EXPECT_EQ(world->Check_Notdesired_situation(), 1);
  EXPECT_NE(log().find("Sample 'sC' was not colonized at the end of the simulation!\n"),
            std::string::npos);

  // The sample file's faults end its reading with the reader's message; the
  // samples read before them still count.
  struct SampleCase {
    const char* text;
    int result;
    const char* message;
  };
  // Reading stops at the first fault. In the first case "sC" was read before the file ran short,
  // so it still gives 1. In the second the first sample line is refused, "sC" is never read, and
  // the result is 0.
  const SampleCase faults[] = {
      {"3\nsC 10 0 25.9 10.5\r\nsA 10 0 20 10\r\n", 1,
       "ERROR: {World::Check_Notdesired_situation()} [the sample file 'samples.sam' ends after line 3: 1 of its 3 "
       "sample lines are missing]\n"},
      {"2\nsA -10 0 20 10\nsC 10 0 25.9 10.5\n", 0,
       "ERROR: {World::Check_Notdesired_situation()} [line 2 of the sample file 'samples.sam': its size is negative "
       "(-10): 'sA -10 0 20 10']\n"},
      {"two\nsC 10 0 25.9 10.5\n", 0,
       "ERROR: {World::Check_Notdesired_situation()} [line 1 of the sample file 'samples.sam': the number of "
       "samples 'two' is not an integer: 'two']\n"},
  };
  for (const SampleCase& c : faults) {
    SCOPED_TRACE(c.text);
    log_.clear();
    dir.write("samples.sam", c.text);
    EXPECT_EQ(world->Check_Notdesired_situation(), c.result);
    EXPECT_NE(log().find(c.message), std::string::npos) << log();
  }

  // Without a sample file the check returns 0 and logs that the files were not read.
  fs::remove("samples.sam");
  EXPECT_EQ(world->Check_Notdesired_situation(), 0);
  EXPECT_NE(log().find("\nthe .sam or the .col file has not been read\n"), std::string::npos);
}

TEST_F(ArrivalWorld, SampleCountAndCumulativeDensity) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  // No sample file exists yet, so the count is 0 and an error is logged.
  EXPECT_EQ(world->ExtractNumSamples(), 0);
  EXPECT_NE(log().find("\nError: World::ExtractNumSamples: the .sam file has not been read\n"),
            std::string::npos);
  dir.write("samples.sam", "4\nsA 10 0 20 10\n");
  // The count comes from the first line alone: one sample line under a count of 4 still gives 4.
  EXPECT_EQ(world->ExtractNumSamples(), 4);
  dir.write("samples.sam", "samples: 4\n");
  EXPECT_EQ(world->ExtractNumSamples(), 0);
  EXPECT_NE(log().find("ERROR: {World::ExtractNumSamples()} [line 1 of the sample file 'samples.sam': the number "
                       "of samples 'samples:' is not an integer: 'samples: 4']\n"),
            std::string::npos)
      << log();

  // Generations 0..3: 4 x 40000 in "start", 10 in "later" (generation 3), 3 x 7 in "corner".
  EXPECT_EQ(world->ComputeCumulativeDensity(4, 0), 160031);
  EXPECT_EQ(world->ComputeCumulativeDensity(0, 0), 0);
  EXPECT_EQ(world->ComputeCumulativeDensity(6, 0), 0);  // beyond EndTime
  // T = 5 takes generations 0 to 4: 200000 from "start", 10 + 20 from "later" and 4 x 7 from
  // "corner", 200058 in all.
  EXPECT_EQ(world->ComputeCumulativeDensity(5, 0), 5 * 40000 + 30 + 4 * 7);
}

TEST_F(ArrivalWorld, CoastalSwitches) {
  ASSERT_NO_FATAL_FAILURE(buildWorld());
  at(0, 0)->isCoast = true;
  at(1, 2)->isCoast = true;
  // Every cell starts visited, so the reset below shows which cells it touches.
  for (std::int64_t i = 0; i < world->instantiatedCells.count; ++i)
    world->instantiatedCells.data[i]->visited = true;

  // SetCoastalAdaptation makes only coast cells accessible. ResetVisitedCoastCells clears visited
  // on coast cells only. RelaxAdaptations makes every cell accessible again.
  EXPECT_EQ(world->SetCoastalAdaptation(), 1);
  EXPECT_EQ(world->ResetVisitedCoastCells(), 1);
  for (std::int64_t i = 0; i < world->instantiatedCells.count; ++i) {
    const cell* c = world->instantiatedCells.data[i];
    EXPECT_EQ(c->accessible, c->isCoast) << c->row << "," << c->column;
    EXPECT_EQ(c->visited, !c->isCoast) << c->row << "," << c->column;
  }
  EXPECT_EQ(world->RelaxAdaptations(), 1);
  for (std::int64_t i = 0; i < world->instantiatedCells.count; ++i)
    EXPECT_TRUE(world->instantiatedCells.data[i]->accessible);
}

}  // namespace
