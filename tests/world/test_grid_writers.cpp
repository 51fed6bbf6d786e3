// The writers of the grid's state: their file names, their layouts, and an
// ASCII grid read back by the grid reader of the maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cell.h"
#include "globalDefs.h"
#include "gridHeader.h"
#include "importExportUtils.h"
#include "settings.h"
#include "support/cell_block.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"
#include "world.h"

namespace {

namespace fs = std::filesystem;

// A 2 x 3 block (no cell at row 1, column 2) with densities in its states
// and its history, written from inside a scratch folder.
class GridWriters : public ::testing::Test {
 protected:
  // The working directory switches to the scratch folder so every relative name the writers build
  // lands there. The previous directory and the global NO_LAND are kept for the destructor, since
  // reading a grid header changes NO_LAND.
  GridWriters() : dir_("writers"), back_(fs::current_path()), noLand_(NO_LAND) { fs::current_path(dir_.path()); }
  ~GridWriters() override {
    fs::current_path(back_);
    NO_LAND = noLand_;
  }

  // Cell n, counted from 1 in the block's cell order, gets N = 10 n + l in layer l, K 15, and 100
  // n + l recorded at generation 3. The fifth cell's layer 1 thus holds N 51 and a recorded 501.
  void fill(testsupport::CellBlock& b) {
    int n = 1;
    for (cell* c : b.cells()) {
      for (int l = 0; l < c->numLayers; ++l) {
        c->states[l].N = 10 * n + l;
        c->states[l].K = 15;
        b.db->recordN(c, l, 3, 100 * n + l);
      }
      ++n;
    }
    // The header the writers copy into .asc files: 2 rows, 3 columns, corner (100.5, -20) and cell
    // size 2.5.
    TGridHeader& h = b.settings.gridHeader;
    h.nrows = 2;
    h.ncols = 3;
    h.xllcorner = 100.5;
    h.yllcorner = -20;
    h.cellsize = 2.5;
    // The density file's name gives the stem of the density lists: "sources.txt" yields
    // sources.out, sources12.out and sourcesok.out.
    b.settings.setParameterFast(STR_PopDensityFile, "sources.txt");
  }

  testsupport::LogCapture log_;
  testsupport::ScratchDir dir_;
  fs::path back_;
  int noLand_;
  ImportExportUtils writers_;
};

TEST_F(GridWriters, DensityListsAreNamedAfterTheSourceFile) {
  testsupport::CellBlock b(2, 3, 1, 5, testsupport::ShortKey::Absent, {{1, 2}});
  fill(b);
  ASSERT_EQ(writers_.writePopDensity(b.matrix(), b.settings, 0), 1);
  ASSERT_EQ(writers_.writePopDensity(b.matrix(), b.settings, 12, 0), 1);
  ASSERT_EQ(writers_.writePopDensityWhereOverK(b.matrix(), b.settings, 0), 1);
  // NO_LAND fills the place of the absent sixth position. In the over-K list it also stands for
  // the first cell, whose N 10 does not exceed K 15, while cells with N 20 to 50 write their N.
  const std::string missing = std::to_string(NO_LAND);
  EXPECT_EQ(testsupport::readFile("sources.out"), "10\n20\n30\n40\n50\n" + missing + "\n");
  EXPECT_EQ(testsupport::readFile("sources12.out"), testsupport::readFile("sources.out"));
  EXPECT_EQ(testsupport::readFile("sourcesok.out"),
            missing + "\n20\n30\n40\n50\n" + missing + "\n") << "only where K is below N";
}

// With the true flag the text-mode writers produce a .asc grid and with false a tab-separated
// .out, both under ascii/. Layer l appears as P(l + 1) in two-layer runs, and g3 is the
// generation. Density of layer 1 at generation 3 reads the recorded 101 to 501.
TEST_F(GridWriters, GenerationGridsOfTwoLayersGoToTheAsciiFolder) {
  testsupport::CellBlock b(2, 3, 2, 5, testsupport::ShortKey::Absent, {{1, 2}});
  fill(b);
  ASSERT_EQ(writers_.writePopDensityTextMode(b.matrix(), b.settings, nullptr, 3, true, 1), 1);
  ASSERT_EQ(writers_.writeOccupationTextMode(b.matrix(), b.settings, nullptr, 3, false, 0), 1);
  const std::string grid = testsupport::readFile("ascii/density_P2_g3.asc");
  // Searching from "101 " skips the header; .asc values are separated by spaces and each row ends
  // with a space before its newline.
  EXPECT_EQ(grid.substr(grid.find("101 ")), "101 201 301 \n401 501 " + std::to_string(NO_LAND) + " \n");
  EXPECT_EQ(testsupport::readFile("ascii/occupation_P1_g3.out"), "1\t1\t1\t\n1\t1\t" + std::to_string(NO_LAND) + "\t\n");
}

TEST_F(GridWriters, AnAsciiGridReadsBackThroughTheGridReader) {
  testsupport::CellBlock b(2, 3, 1, 5, testsupport::ShortKey::Absent, {{1, 2}});
  fill(b);
  // With one layer the name carries no P part. Only generation 3 was recorded, so every cell's
  // first generation with individuals is 3.
  ASSERT_EQ(writers_.writeArrivalTimeTextMode(b.matrix(), b.settings, nullptr, 7, true, 0), 1);
  std::ifstream in("ascii/arrival_g7.asc");
  TGridHeader read;
  ASSERT_TRUE(read.readGridHeader(in, true));
  EXPECT_EQ(read.nrows, 2);
  EXPECT_EQ(read.ncols, 3);
  EXPECT_DOUBLE_EQ(read.xllcorner, 100.5);
  EXPECT_DOUBLE_EQ(read.yllcorner, -20.0);
  EXPECT_DOUBLE_EQ(read.cellsize, 2.5);
  // Reading the header has set NO_LAND to the no-data value written in it, -1, which the off-land
  // position then holds.
  EXPECT_EQ(NO_LAND, -1);
  int v = 0;
  for (int expected : {3, 3, 3, 3, 3, -1}) {
    ASSERT_TRUE(in >> v);
    EXPECT_EQ(v, expected) << "first generation with individuals, -1 off land";
  }
}

// read starts as a copy of the reference, so the non-reference read compares the file's corner and
// cell size against it. A printed value that does not parse back to the same double refuses the
// header, and the log explains why.
TEST_F(GridWriters, AsciiGridHeadersReadBackExactlyBesideTheMapsTheyCameFrom) {
  // Corners and cell sizes as projected maps give them: the reader compares
  // them exactly with the reference, so any rounding refuses the grid.
  struct Case {
    double xll;
    double yll;
    double cellsize;
  };
  const Case cases[] = {
      {4649775.5, 2649775.25, 1000.0},       // eight and nine significant digits
      {-123456.789012345, 0.1 + 0.2, 1e-7},  // seventeen, and a small exponent
      {5.123456789e15, -9.87654321e-12, 0.3333333333333333},
      {100.5, -20.0, 2.5},  // what six digits already held stays as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xll);
    testsupport::CellBlock b(2, 3, 1, 5, testsupport::ShortKey::Absent, {{1, 2}});
    fill(b);
    TGridHeader& reference = b.settings.gridHeader;
    reference.xllcorner = c.xll;
    reference.yllcorner = c.yll;
    reference.cellsize = c.cellsize;
    ASSERT_EQ(writers_.writeOccupationTextMode(b.matrix(), b.settings, nullptr, 3, true, 0), 1);
    std::ifstream in("ascii/occupation_g3.asc");
    TGridHeader read = reference;
    ASSERT_TRUE(read.readGridHeader(in, false)) << log_.text();
    EXPECT_EQ(read.xllcorner, c.xll);
    EXPECT_EQ(read.yllcorner, c.yll);
    EXPECT_EQ(read.cellsize, c.cellsize);
  }
  // After the loop the file holds the last case. Values such as 100.5, -20 and 2.5 print in their
  // short form, without padding zeros or an exponent.
  const std::string grid = testsupport::readFile("ascii/occupation_g3.asc");
  EXPECT_EQ(grid.substr(0, grid.find("nodata_value")), "ncols 3\nnrows 2\nxllcorner 100.5\nyllcorner -20\ncellsize 2.5\n");
}

// With no World the names carry no folder or generation: "_" plus the data set, .asc for the true
// flag and .out for false. Density prints N 10 to 50, and MRCA prints 0 since nothing set it.
TEST_F(GridWriters, GeneticGridsWithoutAWorldAreNamedInTheWorkingDirectory) {
  testsupport::CellBlock b(2, 3, 1, 5, testsupport::ShortKey::Absent, {{1, 2}});
  fill(b);
  ASSERT_EQ(writers_.writePopDensityTextMode(b.matrix(), b.settings, nullptr, false, 0), 1);
  ASSERT_EQ(writers_.writeCoalescenceNumberTextMode(b.matrix(), b.settings, nullptr, true), 1);
  ASSERT_EQ(writers_.writeMRCATextMode(b.matrix(), b.settings, nullptr, false), 1);
  EXPECT_EQ(testsupport::readFile("_finalDensity.out"), "10\t20\t30\t\n40\t50\t-1\t\n");
  EXPECT_TRUE(fs::exists("_TotNumCoal.asc"));
  EXPECT_EQ(testsupport::readFile("_MRCA.out"), "0\t0\t0\t\n0\t0\t-1\t\n");
}

TEST_F(GridWriters, AFileThatCannotBeCreatedIsReported) {
  testsupport::CellBlock b(2, 3, 1, 5);
  fill(b);
  // A folder under the list's name makes the file uncreatable, so the writer returns 0 and logs
  // the name.
  fs::create_directory("sources.out");  // a folder where the list should go
  EXPECT_EQ(writers_.writePopDensity(b.matrix(), b.settings, 0), 0);
  EXPECT_NE(log_.text().find("[the file 'sources.out' cannot be created]"), std::string::npos);
}

// A World of one row of three positions, the middle one without a cell,
// made by hand: layer l of the cell in column j holds 10 (j + 1) + l.
std::unique_ptr<World> handMadeWorld(int layers) {
  // NbDemePerCell is set before the cells are made. The refusal test reads it back as the run's
  // layer count in "a run of 1 layer(s)".
  NbDemePerCell = layers;
  auto w = std::make_unique<World>();
  TGridHeader& h = w->settings.gridHeader;
  h.nrows = 1;
  h.ncols = 3;
  w->nrows = 1;
  w->ncols = 3;
  w->settings.setParameterFast(STR_PopDensityFile, "sources.txt");
  // make(1, 3) starts every slot as null, so column 1 stays without a cell and is written as
  // NO_LAND. Cells go to columns 0 and 2, giving layer l the values 10 + l and 30 + l.
  w->WorldMatrix.make(1, 3);
  for (int j : {0, 2}) {
    cell* c = new cell();
    c->column = j;
    for (int l = 0; l < layers; ++l) c->states[l].N = 10 * (j + 1) + l;
    w->WorldMatrix[0][j] = c;
    w->instantiatedCells.Add(c);
  }
  return w;
}

TEST_F(GridWriters, WorldWritesTheNumberedDensityListOfALayer) {
  testsupport::WorldGlobals globals{[] { return -4242L; }};
  const std::string missing = std::to_string(NO_LAND);
  struct Case {
    const char* what;
    int layers;
    int layer;  // -1: the one-argument form (layer 0)
    int generation;
    const char* file;
    std::string list;
  };
  const Case cases[] = {
      {"one layer, the generation names the list", 1, -1, 12, "sources12.out", "10\n" + missing + "\n30\n"},
      // A generation far beyond the layers only names the file.
      {"two layers, layer 0 by default", 2, -1, 250, "sources250.out", "10\n" + missing + "\n30\n"},
      {"two layers, layer 1", 2, 1, 7, "sources7.out", "11\n" + missing + "\n31\n"},
      {"one layer, layer 0", 1, 0, 0, "sources0.out", "10\n" + missing + "\n30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<World> w = handMadeWorld(c.layers);
    // A negative layer picks the one-argument form, which writes layer 0. The generation only
    // names the file: 250 in a two-layer run gives sources250.out with 10, NO_LAND, 30.
    const int result = c.layer < 0 ? w->WriteGridDataSets(c.generation) : w->WriteGridDataSets(c.layer, c.generation);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(testsupport::readFile(c.file), c.list);
  }
}

TEST_F(GridWriters, WorldRefusesALayerTheRunDoesNotHave) {
  testsupport::WorldGlobals globals{[] { return -4242L; }};
  // Layer 1 in a one-layer run and layer -1 are both refused: the call returns 0, creates no list,
  // and logs a line naming the layer.
  for (int layer : {1, -1}) {
    SCOPED_TRACE(layer);
    log_.clear();
    std::unique_ptr<World> w = handMadeWorld(1);
    EXPECT_EQ(w->WriteGridDataSets(layer, 5), 0);
    EXPECT_FALSE(fs::exists("sources5.out"));
    EXPECT_NE(log_.text().find("[there is no layer " + std::to_string(layer) + " in a run of 1 layer(s)]"),
              std::string::npos)
        << log_.text();
  }
  // A list that cannot be written fails the call.
  std::unique_ptr<World> w = handMadeWorld(1);
  // A folder under the name sources3.out blocks the list, and the one-argument form then returns
  // 0.
  fs::create_directory("sources3.out");
  EXPECT_EQ(w->WriteGridDataSets(3), 0);
}

}  // namespace
