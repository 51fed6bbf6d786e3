/*
 * Tests the grid header reader, the writer and the point-to-cell conversion by their observable
 * results. Each read test passes text through an istringstream to readGridHeader, with true for
 * reference mode or false for compare mode. It then checks the header fields, the global NO_LAND
 * and the text the fixture captured from the log. A compare-mode test first builds a reference
 * with the reference helper and then reads a second header over that same object, so the reference
 * must be read first. The point tests check the row and column that coordinatesToCell writes,
 * including -1 for a point outside the grid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "globalDefs.h"
#include "gridHeader.h"
#include "my_cstring.h"
#include "support/log_capture.h"
#include "support/run_binary.h"

namespace {

// Ten columns by five rows of 0.25 cells from (100.5, -20), so the upper-right corner is 100.5 +
// 10 * 0.25 = 103 and -20 + 5 * 0.25 = -18.75; tests check these derived corners to show that a
// refused read left them alone.
const char* const kReference =
    "ncols 10\n"
    "nrows 5\n"
    "xllcorner 100.5\n"
    "yllcorner -20\n"
    "cellsize 0.25\n"
    "NODATA_value -9999\n";

// Doubles are compared exactly, which holds when both values come from the same decimal text or
// literal.
void expectGeometry(const TGridHeader& h, int ncols, int nrows, double xll, double yll, double cellsize) {
  EXPECT_EQ(h.ncols, ncols);
  EXPECT_EQ(h.nrows, nrows);
  EXPECT_EQ(h.xllcorner, xll);
  EXPECT_EQ(h.yllcorner, yll);
  EXPECT_EQ(h.cellsize, cellsize);
}

// Sends the log to a file of the test's own and reads it back; files the
// test writes go to a scratch folder of its own.
class GridHeaderTest : public ::testing::Test {
 protected:
  // NO_LAND is a global that readGridHeader writes, so it is reset here and in TearDown; otherwise
  // one test's no-data value would carry into the next.
  void SetUp() override {
    log_.clear();
    NO_LAND = -9999;
  }
  void TearDown() override { NO_LAND = -9999; }

  std::string log() { return log_.text(); }

  // A header read from text in reference mode.
  static TGridHeader reference(const std::string& text) {
    TGridHeader h;
    std::istringstream in(text);
    // EXPECT rather than ASSERT, so a failed read is reported and the header is still returned,
    // partly filled or not.
    EXPECT_TRUE(h.readGridHeader(in, true));
    return h;
  }

  // Reads a header that must be refused over the reference: the log names
  // the failure, and neither the reference nor the no-data value is damaged.
  void expectRefusedWithoutDamage(const char* header, const char* inLog, bool referenceMode) {
    log_.clear();
    TGridHeader h = reference(kReference);
    // 12 matches neither -9999 nor the -1 of the cases, so any write to NO_LAND by the refused
    // read shows up.
    NO_LAND = 12;
    std::istringstream in(header);
    EXPECT_FALSE(h.readGridHeader(in, referenceMode));
    const std::string written = log();
    // rfind with position 0 only matches at the start, so this checks that the log begins with the
    // reader's error prefix.
    EXPECT_EQ(written.rfind("      ERROR: {TGridHeader::readGridHeader()} ", 0), 0u) << written;
    EXPECT_NE(written.find(inLog), std::string::npos) << written;
    expectGeometry(h, 10, 5, 100.5, -20.0, 0.25);
    EXPECT_DOUBLE_EQ(h.xurcorner, 103.0);
    EXPECT_EQ(NO_LAND, 12);
  }

  // Collects what the code under test logs; log() returns the text and clear() empties it between
  // reads.
  testsupport::LogCapture log_;
  // Per-test scratch folder; the writer test joins paths onto it with operator/.
  testsupport::ScratchDir scratch_{"gridHeader"};
};

TEST_F(GridHeaderTest, ReferenceReadSetsGeometryCornersAndNoData) {
  TGridHeader h;
  EXPECT_EQ(h.ncols, 0);
  EXPECT_EQ(h.cellsize, 0.0);
  // A body line follows the six header lines, to show that the reader stops right after the
  // header.
  std::istringstream in(std::string(kReference) + "7 8 9\n");
  ASSERT_TRUE(h.readGridHeader(in, true));
  expectGeometry(h, 10, 5, 100.5, -20.0, 0.25);
  EXPECT_DOUBLE_EQ(h.xurcorner, 103.0);
  // -20 + 5 rows * 0.25 = -18.75.
  EXPECT_DOUBLE_EQ(h.yurcorner, -18.75);
  EXPECT_EQ(h.spareInt1, 0);
  EXPECT_EQ(h.spareInt2, 0);
  EXPECT_EQ(NO_LAND, -9999);
  // The stream is left at the first value of the body.
  int first = 0;
  in >> first;
  EXPECT_EQ(first, 7);
  EXPECT_EQ(log(), "");

  // init returns geometry and corners to the all-zero state of a freshly built header.
  h.init();
  expectGeometry(h, 0, 0, 0.0, 0.0, 0.0);
  EXPECT_EQ(h.xurcorner, 0.0);
  EXPECT_EQ(h.yurcorner, 0.0);
}

TEST_F(GridHeaderTest, KeywordsAreReadInAnyOrderAndAnyCase) {
  // Rows before columns, tabs between keyword and value, a CRLF line end
  // and a no-data value with a zero fraction.
  TGridHeader h;
  // Leading spaces, tabs, a trailing space and a CRLF are all accepted; -9999.0 counts as a whole
  // number and sets NO_LAND to -9999.
  std::istringstream in(
      "  NROWS\t3\n"
      "nCols 4 \n"
      "YllCorner -1\r\n"
      "xllcorner 2.5\n"
      "NODATA_value -9999.0\n"
      "cellsize\t2.0\n"
      "42\n");
  ASSERT_TRUE(h.readGridHeader(in, true));
  expectGeometry(h, 4, 3, 2.5, -1.0, 2.0);
  EXPECT_EQ(NO_LAND, -9999);
  int first = 0;
  in >> first;
  EXPECT_EQ(first, 42);
  EXPECT_EQ(log(), "");
}

TEST_F(GridHeaderTest, CompareModeAcceptsAnEqualHeaderAndTakesItsNoData) {
  TGridHeader h = reference(kReference);
  std::string altitude = kReference;
  // Swaps the six characters "-9999\n" for "-1\n", so only the no-data value differs: compare mode
  // does not compare it but takes it into NO_LAND.
  altitude.replace(altitude.find("-9999\n"), 6, "-1\n");
  std::istringstream in(altitude);
  ASSERT_TRUE(h.readGridHeader(in, false));
  EXPECT_EQ(NO_LAND, -1);
  expectGeometry(h, 10, 5, 100.5, -20.0, 0.25);
  EXPECT_DOUBLE_EQ(h.xurcorner, 103.0);
  EXPECT_EQ(log(), "");
}

TEST_F(GridHeaderTest, CompareModeReportsTheFirstDifferenceOnly) {
  struct Case {
    const char* header;
    const char* message;
  };
  // The second case differs in both rows and cell size, yet only the rows message is expected:
  // checks run in the order columns, rows, x, y, cell size and stop at the first. The third case
  // differs by only 1e-12, so x is compared more tightly than that.
  const Case cases[] = {
      {"ncols 11\nnrows 5\nxllcorner 100.5\nyllcorner -20\ncellsize 0.25\nNODATA_value -1\n",
       "      ERROR: the number of columns is not equal among all input maps}\n"},
      {"ncols 10\nnrows 6\nxllcorner 100.5\nyllcorner -20\ncellsize 0.5\nNODATA_value -1\n",
       "      ERROR: the number of rows is not equal among all input maps}\n"},
      {"ncols 10\nnrows 5\nxllcorner 100.500000000001\nyllcorner -20\ncellsize 0.25\nNODATA_value -1\n",
       "      ERROR: the lower left x coordinate is not equal among all input maps}\n"},
      {"ncols 10\nnrows 5\nxllcorner 100.5\nyllcorner -21\ncellsize 0.25\nNODATA_value -1\n",
       "      ERROR: the lower left y coordinate is not equal among all input maps}\n"},
      {"ncols 10\nnrows 5\nxllcorner 100.5\nyllcorner -20\ncellsize 0.3\nNODATA_value -1\n",
       "      ERROR: the cell size is not equal among all input maps}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Called by hand so each case starts with an empty log and NO_LAND at -9999.
    SetUp();
    TGridHeader h = reference(kReference);
    std::istringstream in(c.header);
    EXPECT_FALSE(h.readGridHeader(in, false));
    EXPECT_EQ(log(), c.message);
    // The header now holds the map that failed; its corners were not redone.
    TGridHeader failed = reference(c.header);
    expectGeometry(h, failed.ncols, failed.nrows, failed.xllcorner, failed.yllcorner, failed.cellsize);
    EXPECT_DOUBLE_EQ(h.xurcorner, 103.0);
    // Every case carries NODATA_value -1, so a refused compare still sets the no-data value.
    EXPECT_EQ(NO_LAND, -1);
  }
}

TEST_F(GridHeaderTest, FailedStreamTouchesNothing) {
  TGridHeader h = reference(kReference);
  NO_LAND = 12;
  std::istringstream in(kReference);
  // With failbit already set, the reader returns false before reading, so it logs nothing and
  // changes nothing.
  in.setstate(std::ios::failbit);
  EXPECT_FALSE(h.readGridHeader(in, true));
  expectGeometry(h, 10, 5, 100.5, -20.0, 0.25);
  EXPECT_EQ(NO_LAND, 12);
  EXPECT_EQ(log(), "");
}

TEST_F(GridHeaderTest, UnreadableUnknownOrMissingEntriesAreAFailureNotZeros) {
  struct Case {
    const char* header;
    const char* inLog;
  };
  // 4294967306 is 2^32 + 10, so a value cut to 32 bits would wrap to a plausible 10 instead of
  // failing.
  const Case cases[] = {
      {"ncols\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[line 1 of the grid header: 'ncols' needs exactly one value after it, the line holds 'ncols']"},
      {"ncols 10 trailing\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[line 1 of the grid header: 'ncols' needs exactly one value after it"},
      {"ncol 10\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[line 1 of the grid header: unknown keyword 'ncol' (expected ncols, nrows, xllcorner, yllcorner, "
       "cellsize or nodata_value)]"},
      {"ncols 10\nnrows 5\nNCOLS 10\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[line 3 of the grid header: the keyword 'NCOLS' was already given on line 1]"},
      {"ncols 10abc\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[line 1 of the grid header: the value '10abc' of 'ncols' is not an integer]"},
      {"ncols 1e3\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[line 1 of the grid header: the value '1e3' of 'ncols' is not an integer (no fraction or exponent)]"},
      {"ncols 4294967306\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "the value '4294967306' of 'ncols' is beyond the 32-bit integer range]"},
      {"ncols 10\nnrows 5\nxllcorner west\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[line 3 of the grid header: the value 'west' of 'xllcorner' is not a number]"},
      {"ncols 10\nnrows 5\nxllcorner 0\nyllcorner nan\ncellsize 1\nNODATA_value -1\n",
       "[line 4 of the grid header: the value 'nan' of 'yllcorner' is not a finite number]"},
      {"ncols 10\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value none\n",
       "[line 6 of the grid header: the value 'none' of 'NODATA_value' is not a number]"},
      {"ncols 10\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999.5\n",
       "the value '-9999.5' of 'NODATA_value' is not a whole number in the 32-bit integer range]"},
      {"ncols 10\nnrows 5\nxllcorner 0\n", "[line 4 of the grid header: the file ends before the six header lines]"},
      {"", "[line 1 of the grid header: the file ends before the six header lines]"},
  };
  // Both modes must give a syntax error rather than a mismatch message, so these checks come
  // before any comparison with the reference.
  for (bool referenceMode : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.header);
      expectRefusedWithoutDamage(c.header, c.inLog, referenceMode);
    }
  }
}

TEST_F(GridHeaderTest, MessagesNameTheMap) {
  TGridHeader h = reference(kReference);
  std::istringstream unknown("ncol 10\n");
  // The optional third argument names the map inside the bracketed syntax message.
  EXPECT_FALSE(h.readGridHeader(unknown, true, "maps/alt.asc"));
  EXPECT_NE(log().find("[line 1 of the grid header of 'maps/alt.asc': unknown keyword 'ncol'"), std::string::npos)
      << log();
  log_.clear();
  std::istringstream other("ncols 11\nnrows 5\nxllcorner 100.5\nyllcorner -20\ncellsize 0.25\nNODATA_value -1\n");
  EXPECT_FALSE(h.readGridHeader(other, false, "maps/alt.asc"));
  // In a difference message the name is appended after the brace as " (map '...')".
  EXPECT_EQ(log(), "      ERROR: the number of columns is not equal among all input maps} (map 'maps/alt.asc')\n");
}

// Only reference mode is tried here; a zero or negative column count, row count or cell size is
// refused, and the reference stays as it was.
TEST_F(GridHeaderTest, AReferenceWithoutSizeIsRefused) {
  struct Case {
    const char* header;
    const char* inLog;
  };
  const Case cases[] = {
      {"ncols 0\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[the number of columns of the grid header must be positive]"},
      {"ncols 10\nnrows -3\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n",
       "[the number of rows of the grid header must be positive]"},
      {"ncols 10\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 0\nNODATA_value -1\n",
       "[the cell size of the grid header must be positive]"},
      {"ncols 10\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize -2.5\nNODATA_value -1\n",
       "[the cell size of the grid header must be positive]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    expectRefusedWithoutDamage(c.header, c.inLog, true);
  }
}

TEST_F(GridHeaderTest, CompareModeJudgesASizelessMapByTheFirstDifference) {
  // Against a real reference a map without size differs from it, and the
  // difference message comes first, as for any other disagreeing map.
  TGridHeader h = reference(kReference);
  // Rows and cell size are both zero; the rows difference is reported, not the missing size.
  std::istringstream zeroRows("ncols 10\nnrows 0\nxllcorner 100.5\nyllcorner -20\ncellsize 0\nNODATA_value -1\n");
  EXPECT_FALSE(h.readGridHeader(zeroRows, false));
  EXPECT_EQ(log(), "      ERROR: the number of rows is not equal among all input maps}\n");
  EXPECT_EQ(h.nrows, 0);  // the header holds the map that failed

  // Against a reference that was never read (all zeros) nothing differs,
  // and the missing size is still a failure.
  SetUp();
  // A default header is all zeros, so every field of the zeros map matches it and the positivity
  // check is what refuses the map.
  TGridHeader unread;
  std::istringstream zeros("ncols 0\nnrows 0\nxllcorner 0\nyllcorner 0\ncellsize 0\nNODATA_value -1\n");
  EXPECT_FALSE(unread.readGridHeader(zeros, false));
  EXPECT_NE(log().find("[the number of columns of the grid header must be positive]"), std::string::npos);
}

TEST_F(GridHeaderTest, WriterListsTheNineFieldsAndReportsAnUncreatableFile) {
  TGridHeader h = reference(kReference);
  h.spareInt1 = 3;
  const std::string path = (scratch_ / "written.txt").string();
  EXPECT_EQ(h.writeGridHeader(path.c_str()), 1);
  // One value per line, in the order cellsize, spareInt1, spareInt2, xll, yll, xur, yur, nrows,
  // ncols; a return of 1 means written.
  EXPECT_EQ(testsupport::readFile(path), "0.25\n3\n0\n100.5\n-20\n103\n-18.75\n5\n10\n");

  // The subfolder is never created, so the file cannot be opened; the writer returns 0 and logs
  // the path.
  const std::string bad = (scratch_ / "no_such_dir/header.txt").string();
  EXPECT_EQ(h.writeGridHeader(bad.c_str()), 0);
  EXPECT_NE(log().find("[cannot create the file '" + bad + "']"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Coordinates to cell

struct PointCase {
  double x;
  double y;
  bool inWorld;
  int row;
  int col;
};

void checkPoints(const TGridHeader& h, std::initializer_list<PointCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE("x=" + std::to_string(c.x) + " y=" + std::to_string(c.y));
    // 99 is neither a valid answer nor -1, so the test sees that both outputs are written on a
    // miss too.
    int row = 99;
    int col = 99;
    EXPECT_EQ(coordinatesToCell(h, c.x, c.y, row, col), c.inWorld);
    EXPECT_EQ(row, c.inWorld ? c.row : -1);
    EXPECT_EQ(col, c.inWorld ? c.col : -1);
  }
}

TEST_F(GridHeaderTest, PointsToCellsWithInclusiveLowerAndExclusiveUpperEdges) {
  // Unit cells from the origin: col is floor(x) and rows count from the north, so row = 4 -
  // floor(y); for example (3, 1) gives col 3 and row 3, and (0, 0) gives row 4.
  const TGridHeader h = reference("ncols 10\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  checkPoints(h, {
                     {0.0, 0.0, true, 4, 0},       // south-west corner: last row
                     {9.5, 4.5, true, 0, 9},       // north-east cell
                     {9.999, 4.999, true, 0, 9},
                     {0.0, 4.999, true, 0, 0},
                     {5.0, 0.0, true, 4, 5},
                     {3.0, 1.0, true, 3, 3},       // a cell edge belongs to the cell above and right
                     {10.0, 2.0, false, 0, 0},     // eastern edge
                     {3.0, 5.0, false, 0, 0},      // northern edge
                     {10.0, 5.0, false, 0, 0},
                     {-0.5, 2.0, false, 0, 0},     // outside the rectangle
                     {3.0, -1e-9, false, 0, 0},
                     {nan, 2.0, false, 0, 0},
                     {3.0, nan, false, 0, 0},
                 });
}

// (102.9f - 100.5) / 0.25 is about 9.6, giving column 9; (-18.8f + 20) / 0.25 is about 4.8, giving
// row 5 - 1 - 4 = 0. For (101, -19.5) both offsets are 2, so the row is 5 - 1 - 2 = 2.
TEST_F(GridHeaderTest, PointsToCellsOnAnOffsetGrid) {
  // Float coordinates, as sources and samples hold them, converted to double.
  const TGridHeader h = reference(kReference);  // x 100.5 .. 103, y -20 .. -18.75
  checkPoints(h, {
                     {100.5, -20.0, true, 4, 0},
                     {static_cast<double>(102.9f), static_cast<double>(-18.8f), true, 0, 9},
                     {101.0, -19.5, true, 2, 2},
                     {103.0, -19.0, false, 0, 0},
                     {101.0, -18.75, false, 0, 0},
                     {100.4, -19.0, false, 0, 0},
                 });
}

TEST_F(GridHeaderTest, AHeaderWithoutSizeHoldsNoPoint) {
  // Zero columns and rows, so even the origin falls in no cell.
  const TGridHeader empty;
  checkPoints(empty, {{0.0, 0.0, false, 0, 0}});
  // Corners that disagree with the size cannot push a row or column past it.
  TGridHeader h = reference("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n");
  // Far-off corners widen the rectangle, yet x = 1e200 is still refused, so the column must also
  // be below ncols; (1.5, 0.5) gives column 1 and row 2 - 1 - 0 = 1.
  h.xurcorner = 1e300;
  h.yurcorner = 1e300;
  checkPoints(h, {{1e200, 0.5, false, 0, 0}, {0.5, 1e200, false, 0, 0}, {1.5, 0.5, true, 1, 1}});
}

}  // namespace
