// The landscape map readers: what each map stores, how each reader fails,
// damaged map bodies, and the order in which the World reads the maps.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TException.h"
#include "cell.h"
#include "globalDefs.h"
#include "importExportUtils.h"
#include "settings.h"
#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/world_setup.h"
#include "world.h"

namespace {

// The fixture maps are found under the folder named by the KESTRAVA2_TEST_DATA macro.
const std::string kMaps = std::string(KESTRAVA2_TEST_DATA) + "/maps/";

// The header has the corner at (0, 0). The cell size is a string so a test can pass "2" against
// the reference's 1, and the no-data value is written under the key NODATA_value.
std::string gridHeader(int ncols, int nrows, const std::string& cellsize, int noData) {
  std::ostringstream h;
  h << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize " << cellsize
    << "\nNODATA_value " << noData << "\n";
  return h.str();
}

// The 20 values of a 4 x 5 body, one row per line.
std::string body(const std::vector<std::string>& values) {
  std::string text;
  // A newline follows every fifth value and a space every other, so 20 values make 4 lines of 5.
  // Fewer or more values still break after each fifth.
  for (size_t k = 0; k < values.size(); ++k) text += values[k] + ((k + 1) % 5 == 0 ? "\n" : " ");
  return text;
}

std::vector<std::string> sequence(int first) {
  std::vector<std::string> values;
  // sequence(100) gives "100" to "119"; the 20 values fill a 4 x 5 body.
  for (int k = 0; k < 20; ++k) values.push_back(std::to_string(first + k));
  return values;
}

using Reader = int (ImportExportUtils::*)(cell***, TExtendedSettings&);

// A reader's row in the table: the settings key and its typed slot for the map path, and the
// member function to call. integerMap chooses integer or decimal test bodies and "an integer" or
// "a number" in messages. referenceMode marks present vegetation and selection. field reads the
// stored value back as a double.
struct ReaderInfo {
  const char* name;
  Reader reader;
  const char* key;
  int slot;
  bool integerMap;
  bool referenceMode;
  std::function<double(const cell&)> field;
};

const std::vector<ReaderInfo>& readers() {
  static const std::vector<ReaderInfo> all = {
      {"altitude", &ImportExportUtils::readAltitudeTopoFile, "AltitudeTopoFile", STR_AltitudeTopoFile, false,
       false, [](const cell& c) { return c.altitude; }},
      {"roughness", &ImportExportUtils::readRoughnessTopoFile, "RoughnessTopoFile", STR_RoughnessTopoFile,
       false, false, [](const cell& c) { return c.roughness; }},
      {"present", &ImportExportUtils::readPresentVegetation, "PresVegetationFile", STR_PresVegetationFile,
       true, true, [](const cell& c) { return c.presentVegetation; }},
      {"lgm", &ImportExportUtils::readLGMVegetation, "LGMVegetationFile", STR_LGMVegetationFile, true, false,
       [](const cell& c) { return c.lgmVegetation; }},
      {"hydro", &ImportExportUtils::readHydro, "HydroFile", STR_HydroFile, true, false,
       [](const cell& c) { return c.river; }},
      {"mmap", &ImportExportUtils::readmMap, "mMapFile", STR_mMapFile, true, false,
       [](const cell& c) { return c.mMapClass; }},
      {"selection", &ImportExportUtils::readSelection, "SelectionFile", STR_SelectionFile, true, true,
       [](const cell& c) { return c.selectionId; }},
  };
  // The table is built once on first call and its entries are returned by reference.
  return all;
}

const ReaderInfo& readerNamed(const std::string& name) {
  for (const ReaderInfo& r : readers()) {
    // The name is matched exactly; an unknown name throws std::runtime_error, which fails the
    // test.
    if (name == r.name) return r;
  }
  throw std::runtime_error("no reader " + name);
}

// A 4 x 5 grid of fresh cells, the reference header of the fixture maps, the
// log in a file of the test's own, and a directory for damaged maps.
class MapReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer count is set before the cells are made. The 4 x 5 cells carry their row and column
    // so readers can place values by position.
    NbDemePerCell = 1;
    rowPointers.assign(4, nullptr);
    for (int i = 0; i < 4; ++i) {
      rowPointers[i] = new cell*[5];
      for (int j = 0; j < 5; ++j) {
        rowPointers[i][j] = new cell();
        rowPointers[i][j]->row = i;
        rowPointers[i][j]->column = j;
      }
    }
    std::ifstream reference(kMaps + "vegetation_4x5.asc");
    // The fixture vegetation map is read in reference mode to fill settings.gridHeader. The other
    // readers compare their own headers against it, and a 4 x 5 header makes it match the cells.
    ASSERT_TRUE(settings.gridHeader.readGridHeader(reference, true));
  }

  void TearDown() override {
    // rowPointers owns every row array and cell made in SetUp and frees them here.
    for (cell** row : rowPointers) {
      for (int j = 0; j < 5; ++j) delete row[j];
      delete[] row;
    }
  }

  // The vector's data() is the cell*** the readers take. It stays valid because rowPointers is
  // never resized after SetUp.
  cell*** matrix() { return rowPointers.data(); }
  cell& at(int i, int j) { return *rowPointers[i][j]; }

  std::string write(const std::string& name, const std::string& text) { return dir.write(name, text).string(); }

  void point(const ReaderInfo& r, const std::string& path) {
    // The path is stored both under the named key and in the typed slot, so the reader finds it
    // through either lookup.
    settings.setParameter(r.key, path.c_str());
    settings.setParameterFast(r.slot, path.c_str());
  }

  int read(const ReaderInfo& r, const std::string& path) {
    point(r, path);
    // The reader is called through its member pointer on the fixture's ImportExportUtils.
    return (utils.*(r.reader))(matrix(), settings);
  }

  std::string log() { return log_.text(); }

  // The message of the TException the call throws; fails the test when it
  // returns instead.
  std::string thrownBy(const std::function<void()>& call) {
    // A TException must be fatal, and its message is returned. If the call returns instead,
    // ADD_FAILURE records it and the empty string makes the caller's comparison fail as well.
    try {
      call();
    } catch (const TException& e) {
      EXPECT_EQ(e.getKind(), EXC_FATAL);
      return e.getMessage().c_str();
    }
    ADD_FAILURE() << "no TException";
    return "";
  }

  testsupport::ScratchDir dir{"maps"};
  testsupport::LogCapture log_;
  testsupport::WorldGlobals globals;
  std::vector<cell**> rowPointers;
  TExtendedSettings settings;
  ImportExportUtils utils;
};

TEST_F(MapReaders, EachReaderStoresItsValueAtTheValuesPosition) {
  // Value k of the body belongs to row k / 5, column k % 5.
  const std::string ints = write("ints.asc", gridHeader(5, 4, "1", -9999) + body(sequence(100)));
  std::vector<std::string> decimals;
  for (int k = 0; k < 20; ++k) decimals.push_back(std::to_string(k) + ".25");
  const std::string floats = write("floats.asc", gridHeader(5, 4, "1", -9999) + body(decimals));

  // Hydro is left out because it stores a river flag rather than the value. Value k lands at row k
  // / 5, column k % 5: k = 7 gives row 1, column 2, holding 107 or 7.25.
  for (const char* name : {"altitude", "roughness", "present", "lgm", "mmap", "selection"}) {
    SCOPED_TRACE(name);
    const ReaderInfo& r = readerNamed(name);
    ASSERT_EQ(read(r, r.integerMap ? ints : floats), 1);
    for (int k = 0; k < 20; ++k) {
      const double expected = r.integerMap ? 100 + k : k + 0.25;
      EXPECT_EQ(r.field(at(k / 5, k % 5)), expected) << "value " << k;
    }
  }
}

TEST_F(MapReaders, BodyLayoutDoesNotMatter) {
  std::string oneValuePerLine = gridHeader(5, 4, "1", -9999);
  std::string oneLine = gridHeader(5, 4, "1", -9999);
  // The same values 3 k, once one per line and once on a single line with alternating tab and
  // double-space separators, must give the same cells.
  for (int k = 0; k < 20; ++k) {
    oneValuePerLine += std::to_string(3 * k) + "\n";
    oneLine += std::to_string(3 * k) + (k % 2 == 0 ? "\t" : "  ");
  }
  const ReaderInfo& present = readerNamed("present");
  for (const std::string& text : {oneValuePerLine, oneLine}) {
    ASSERT_EQ(read(present, write("layout.asc", text)), 1);
    for (int k = 0; k < 20; ++k) EXPECT_EQ(at(k / 5, k % 5).presentVegetation, 3 * k);
  }
}

TEST_F(MapReaders, FixtureVegetationKeepsItsNoDataValues) {
  ASSERT_EQ(read(readerNamed("present"), kMaps + "vegetation_4x5.asc"), 1);
  EXPECT_EQ(at(0, 0).presentVegetation, 1);
  // No-data positions keep the raw value -9999 in the field. NO_LAND follows each header read:
  // -9999 after vegetation, then -32768 after altitude.
  EXPECT_EQ(at(1, 2).presentVegetation, -9999);
  EXPECT_EQ(at(3, 0).presentVegetation, -9999);
  EXPECT_EQ(at(3, 4).presentVegetation, 18);
  EXPECT_EQ(NO_LAND, -9999);

  ASSERT_EQ(read(readerNamed("altitude"), kMaps + "altitude_4x5.asc"), 1);
  EXPECT_FLOAT_EQ(at(0, 0).altitude, 10.5f);
  EXPECT_FLOAT_EQ(at(0, 4).altitude, -32768.0f);
  EXPECT_FLOAT_EQ(at(3, 4).altitude, 28.25f);
  EXPECT_EQ(NO_LAND, -32768);  // the last header read
}

TEST_F(MapReaders, HydroMarksRiversByItsOwnNoDataValue) {
  // The hydro map's no-data value is 5, the vegetation's -9999: -9999 and 0
  // are rivers there, 5 is not.
  ASSERT_EQ(read(readerNamed("hydro"), kMaps + "hydro_4x5.asc"), 1);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      // The three positions expected to be rivers; every other cell, including those holding the
      // map's no-data value 5, must read 0.
      const bool river = (i == 2 && (j == 1 || j == 2)) || (i == 3 && j == 4);
      EXPECT_EQ(at(i, j).river, river ? 1 : 0) << i << "," << j;
    }
  }

  // A map whose every value is its own no-data value marks no river. The river fields are cleared
  // first so the 1s left by the previous read cannot pass as new ones.
  std::vector<std::string> allNoData(20, "-7");
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) at(i, j).river = 0;
  ASSERT_EQ(read(readerNamed("hydro"), write("dry.asc", gridHeader(5, 4, "1", -7) + body(allNoData))), 1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(at(i, j).river, 0);
}

// Unopenable file (missing, or a folder) and unreadable header, reader by
// reader: the throwing readers stop the run with their own message, the
// others return 0 with their log line; every message names the map.
TEST_F(MapReaders, EachReaderFailsInItsOwnStyle) {
  struct Case {
    const char* reader;
    const char* openFailure;    // thrown message, or start of the log line
    const char* headerFailure;  // thrown message, or log line after the header reader's own ("" = none)
    bool throws;
  };
  // The shared line that the glacial-period and hydro readers log after a header failure.
  const char* const mapsProblem =
      "A problem occurs with the reading of the input maps, please see kestrava2.log for more details";
  const Case cases[] = {
      {"altitude", "Cannot read the altitude topo file", "Cannot read the altitude topo file grid header", true},
      {"roughness", "Cannot read the RoughnessTopoFile", "Cannot read the RoughnessTopoFile grid header", true},
      {"mmap", "Cannot read the m_MapFile", "Cannot read the m_MapFile grid header", true},
      {"present", "ERROR: {ImportExportUtils::readPresentVegetation(...)} [cannot read the present vegetation map]", "",
       false},
      {"lgm", "ImportExportUtils::readLGMVegetation() : Cannot read the LGMveg file", mapsProblem, false},
      {"hydro", "ImportExportUtils::readHydro() : Cannot read the Hydro file", mapsProblem, false},
      {"selection", "ERROR: {ImportExportUtils::readSelection(...)} [cannot read the selection map]", "", false},
  };
  // A word where the number of rows stands: no header, in either mode.
  const std::string badHeader =
      write("bad_header.asc", "ncols 5\nnrows four\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n" +
                                  body(sequence(1)));
  const std::string missing = (dir / "no_such_map.asc").string();
  // The scratch folder itself serves as a path that exists but is a directory.
  const std::string folder = dir.path().string();
  const std::string headerLine = "      ERROR: {TGridHeader::readGridHeader()} [line 2 of the grid header of '" +
                                 badHeader + "': the value 'four' of 'nrows' is not an integer]\n";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    const ReaderInfo& r = readerNamed(c.reader);
    // Three failures per reader: a missing file, a folder and a bad header. Open failures append
    // the reason in parentheses to the reader's message; header failures append the file. Present
    // vegetation and selection add no line of their own after the header reader's.
    const std::pair<std::string, std::string> failures[] = {
        {missing, std::string(c.openFailure) + " (file '" + missing + "' does not exist or cannot be read)"},
        {folder, std::string(c.openFailure) + " (file '" + folder + "' is a directory, not a file)"},
        {badHeader,
         *c.headerFailure == '\0' ? std::string() : std::string(c.headerFailure) + " (file '" + badHeader + "')"},
    };
    for (const auto& [path, expected] : failures) {
      log_.clear();
      // For throwing readers only the message is checked; continue skips the log comparison.
      if (c.throws) {
        EXPECT_EQ(thrownBy([&] { read(r, path); }), expected);
        continue;
      }
      EXPECT_EQ(read(r, path), 0);
      const std::string text = log();
      // For returning readers the log is compared whole. A bad header gives the header line
      // followed by the reader's line when it has one, and an open failure gives just the reader's
      // line.
      if (path == badHeader) {
        EXPECT_EQ(text, headerLine + (expected.empty() ? "" : expected + "\n"));
      } else {
        EXPECT_EQ(text, expected + "\n");
      }
    }
  }
}

TEST_F(MapReaders, MismatchedHeaderLogsTheDifferenceFirst) {
  // Cell size 2 against the reference's 1 makes altitude throw its header message, while the log
  // names which field differed.
  const std::string coarse = write("coarse.asc", gridHeader(5, 4, "2", -9999) + body(sequence(1)));
  EXPECT_EQ(thrownBy([&] { read(readerNamed("altitude"), coarse); }),
            "Cannot read the altitude topo file grid header (file '" + coarse + "')");
  EXPECT_NE(log().find("      ERROR: the cell size is not equal among all input maps} (map '" + coarse + "')\n"),
            std::string::npos);

  // Twenty values plus four more give 24, a full 4 x 6 body, so only the column count differs from
  // the reference. The difference line must come before the reader's own line.
  const std::string wide = write("wide.asc", gridHeader(6, 4, "1", -9999) + body(sequence(1)) + "1 2 3 4\n");
  EXPECT_EQ(read(readerNamed("lgm"), wide), 0);
  const std::string text = log();
  const size_t difference = text.find("      ERROR: the number of columns is not equal among all input maps}");
  const size_t own = text.find("A problem occurs with the reading of the input maps");
  ASSERT_NE(difference, std::string::npos);
  ASSERT_NE(own, std::string::npos);
  EXPECT_LT(difference, own);
}

TEST_F(MapReaders, ReferenceMapOfAnotherSizeIsRefusedBeforeItsBody) {
  // The cells of the 4 x 5 grid exist: a 5 x 5 present vegetation map would
  // be written past them.
  std::vector<std::string> values = sequence(1);
  for (int k = 0; k < 5; ++k) values.push_back("9");
  const std::string tall = write("tall.asc", gridHeader(5, 5, "1", -9999) + body(values));
  for (const char* name : {"present", "selection"}) {
    SCOPED_TRACE(name);
    // nrows is set back to 4 before each read, so each reader meets the 4-row grid.
    settings.gridHeader.nrows = 4;
    // The 5 x 5 map holds 25 values, sequence(1) plus five 9s. Both reference-mode readers refuse
    // it from its header, before writing the fifth row past the cells.
    EXPECT_EQ(read(readerNamed(name), tall), 0);
    EXPECT_NE(log().find("has 5 rows and 5 columns, the grid 4 rows and 5 columns"), std::string::npos);
  }
}

// A body that ends early or holds a value its type cannot read fails the
// map, naming the position; the throwing readers throw, the others log.
TEST_F(MapReaders, DamagedBodiesFailTheMapAtTheirPosition) {
  std::vector<std::string> truncated = sequence(1);
  truncated.pop_back();  // 19 values: row 3, column 4 is missing
  std::vector<std::string> malformedInt = sequence(1);
  malformedInt[13] = "2.5";  // row 2, column 3
  std::vector<std::string> malformedFloat = sequence(1);
  // "2.5" is damaged only for integer maps and "1,5" only for decimal ones; each reader gets the
  // body that is wrong for its type.
  malformedFloat[13] = "1,5";
  std::vector<std::string> wordInBody = sequence(1);
  wordInBody[6] = "forest";  // row 1, column 1
  std::vector<std::string> nulInBody = sequence(1);
  // The three-character string keeps the NUL after "18", which the reader must report as a NUL
  // byte.
  nulInBody[17] = std::string("18\0", 3);  // row 3, column 2: a number, then a NUL byte

  struct Case {
    const char* reader;
    const char* ownLine;  // log line of a returning reader; null for a throwing one
    const char* prefix;   // start of the thrown message
  };
  const Case cases[] = {
      {"altitude", nullptr, "Cannot read the altitude topo file: "},
      {"roughness", nullptr, "Cannot read the RoughnessTopoFile: "},
      {"mmap", nullptr, "Cannot read the m_MapFile: "},
      {"present", " ERROR: {ImportExportUtils::readPresentVegetation(...)} [unable to read Present Vegetation file",
       nullptr},
      {"lgm", " ERROR: {ImportExportUtils::readLGMVegetation(...)} [unable to read LGM vegetation file", nullptr},
      {"hydro", " ERROR: {ImportExportUtils::readHydro(...)} [unable to read Hydro file]", nullptr},
      {"selection", " ERROR: {ImportExportUtils::readSelection(...)} [unable to read Selection file", nullptr},
  };

  for (const Case& c : cases) {
    const ReaderInfo& r = readerNamed(c.reader);
    const std::string kind = r.integerMap ? "an integer" : "a number";
    // The damaged files are rewritten under the same names for each reader.
    const std::string truncPath = write("trunc.asc", gridHeader(5, 4, "1", -9999) + body(truncated));
    const std::string badPath =
        write("bad.asc", gridHeader(5, 4, "1", -9999) + body(r.integerMap ? malformedInt : malformedFloat));
    const std::string wordPath = write("word.asc", gridHeader(5, 4, "1", -9999) + body(wordInBody));
    const std::string nulPath = write("nul.asc", gridHeader(5, 4, "1", -9999) + body(nulInBody));
    // The body is read by words; the line is that of the word at fault.
    const std::pair<std::string, std::string> damaged[] = {
        {truncPath, "the map '" + truncPath + "' ends before the value of row 3, column 4 (20 values expected)"},
        {badPath, "the value of row 2, column 3 of the map '" + badPath + "' (line 9) is not " + kind},
        {wordPath, "the value of row 1, column 1 of the map '" + wordPath + "' (line 8) is not " + kind},
        {nulPath, "the value of row 3, column 2 of the map '" + nulPath + "' (line 10) holds a NUL byte"},
    };
    for (const auto& [path, detail] : damaged) {
      SCOPED_TRACE(std::string(c.reader) + " " + path);
      log_.clear();
      // A null own line marks a throwing reader, whose message must equal the prefix plus the
      // detail. The other readers return 0 and log their line with the detail in parentheses.
      if (c.ownLine == nullptr) {
        EXPECT_EQ(thrownBy([&] { read(r, path); }), c.prefix + detail);
      } else {
        EXPECT_EQ(read(r, path), 0);
        EXPECT_NE(log().find(std::string(c.ownLine) + " (" + detail + ")\n"), std::string::npos) << log();
      }
    }
  }
}

TEST_F(MapReaders, TrailingBlanksAreAcceptedAndValuesBeyondTheGridAreNot) {
  // Blanks and empty lines after the 20th value are accepted, and the last cell still gets 20.
  const std::string text = gridHeader(5, 4, "1", -9999) + body(sequence(1)) + "  \n\n";
  EXPECT_EQ(read(readerNamed("present"), write("blanks.asc", text)), 1);
  EXPECT_EQ(at(3, 4).presentVegetation, 20);

  // Rows and columns swapped in the header would leave values over.
  const std::string longer = write("longer.asc", gridHeader(5, 4, "1", -9999) + body(sequence(1)) + "21 22\n");
  EXPECT_EQ(read(readerNamed("present"), longer), 0);
  EXPECT_NE(log().find("[unable to read Present Vegetation file (the map '" + longer +
                       "' holds more values than the 4 rows of 5 columns its header announces (the first more on "
                       "line 11))\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(thrownBy([&] { read(readerNamed("altitude"), longer); }),
            "Cannot read the altitude topo file: the map '" + longer +
                "' holds more values than the 4 rows of 5 columns its header announces (the first more on line 11)");
}

// ---------------------------------------------------------------------------
// World::ReadGridDataSets
// ---------------------------------------------------------------------------

// A World whose settings come from a settings file and whose grid is
// allocated from the present vegetation map, as the build does before it
// reads the maps.
class GridDataSets : public ::testing::Test {
 protected:
  void TearDown() override { world.reset(); }

  // The settings file fixes the run parameters and the present vegetation path, with the test's
  // map lines appended. The World is replaced, then the reference header sets nrows and ncols
  // before AllocateCells makes the grid.
  World& build(const std::string& mapLines) {
    const auto path = dir.write("settings.txt",
                                "DoublePopulationMode=0\nEndTime=5\nGenerationTime=25\nRealBPTime=-1000\n"
                                "PresVegetationFile=" + kMaps + "vegetation_4x5.asc\n" + mapLines);
    world.reset();
    world = std::make_unique<World>();
    testsupport::loadRun(world->settings, path);
    std::ifstream reference(kMaps + "vegetation_4x5.asc");
    EXPECT_TRUE(world->settings.gridHeader.readGridHeader(reference, true));
    world->nrows = world->settings.gridHeader.nrows;
    world->ncols = world->settings.gridHeader.ncols;
    EXPECT_EQ(world->AllocateCells(), 1);
    return *world;
  }

  std::string log() { return log_.text(); }

  testsupport::ScratchDir dir{"gds"};
  testsupport::LogCapture log_;
  testsupport::WorldGlobals globals{[] { return -2024L; }};
  std::unique_ptr<World> world;
};

TEST_F(GridDataSets, RecordsEachMapsOwnNoDataValue) {
  World& w = build("AltitudeTopoFile=" + kMaps + "altitude_4x5.asc\n" + "RoughnessTopoFile=" + kMaps +
                   "roughness_4x5.asc\n" + "LGMVegetationFile=" + kMaps + "lgm_4x5.asc\n" + "HydroFile=" +
                   kMaps + "hydro_4x5.asc\n");
  ASSERT_TRUE(w.ReadGridDataSets());
  // Each map's own no-data value is kept in a World field. NO_LAND only keeps the last header
  // read, hydro's 5.
  EXPECT_EQ(w.altitudeNoData, -32768);
  EXPECT_EQ(w.roughnessNoData, -1);
  EXPECT_EQ(w.presVegetationNoData, -9999);
  EXPECT_EQ(w.lgmVegetationNoData, -8888);
  EXPECT_EQ(NO_LAND, 5);  // the hydro map was read last
  EXPECT_NE(log().find("reading grid dataset...\n"), std::string::npos);

  EXPECT_FLOAT_EQ(w.WorldMatrix[0][0]->altitude, 10.5f);
  // At (2, 4) the roughness map holds its no-data value -1, which is stored as the cell's
  // roughness.
  EXPECT_FLOAT_EQ(w.WorldMatrix[2][4]->roughness, -1.0f);
  EXPECT_EQ(w.WorldMatrix[1][2]->lgmVegetation, 20);
  EXPECT_EQ(w.WorldMatrix[3][4]->river, 1);
}

TEST_F(GridDataSets, MapsNotGivenLeaveTheirFieldsAtZero) {
  // With no extra map lines only present vegetation is read, and every other map field stays at
  // its zero start.
  World& w = build("");
  ASSERT_TRUE(w.ReadGridDataSets());
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 5; ++j) {
      const cell& c = *w.WorldMatrix[i][j];
      EXPECT_EQ(c.altitude, 0.0f);
      EXPECT_EQ(c.roughness, 0.0f);
      EXPECT_EQ(c.lgmVegetation, 0);
      EXPECT_EQ(c.river, 0);
    }
  }
}

TEST_F(GridDataSets, FirstFailingReaderEndsTheSequence) {
  // The glacial-period map comes before the hydro map: its failure leaves
  // the rivers unread.
  World& w = build("LGMVegetationFile=" + (dir / "missing_lgm.asc").string() + "\nHydroFile=" + kMaps +
                   "hydro_4x5.asc\n");
  EXPECT_FALSE(w.ReadGridDataSets());
  EXPECT_NE(log().find("ImportExportUtils::readLGMVegetation() : Cannot read the LGMveg file (file '" +
                       (dir / "missing_lgm.asc").string() + "' does not exist or cannot be read)\n"),
            std::string::npos);
  // The hydro map after the failing glacial-period map is never read, so the river at (3, 4) stays
  // 0.
  EXPECT_EQ(w.WorldMatrix[3][4]->river, 0);
  EXPECT_EQ(w.WorldMatrix[3][4]->presentVegetation, 18);  // read before it
}

TEST_F(GridDataSets, AltitudeIsReadBeforeThePresentVegetation) {
  World& w = build("AltitudeTopoFile=" + (dir / "missing_altitude.asc").string() + "\n");
  // A missing altitude file throws; if the call returns, ADD_FAILURE records it.
  try {
    w.ReadGridDataSets();
    ADD_FAILURE() << "no TException";
  } catch (const TException& e) {
    EXPECT_EQ(std::string(e.getMessage().c_str()), "Cannot read the altitude topo file (file '" +
                                                       (dir / "missing_altitude.asc").string() +
                                                       "' does not exist or cannot be read)");
  }
  // Cell (0, 0) holds 1 in the vegetation map, so 0 here shows present vegetation was never read
  // once altitude failed.
  EXPECT_EQ(w.WorldMatrix[0][0]->presentVegetation, 0);
}

}  // namespace
