// Geometry of the landscape grid and the placement of a point in a cell.
//
// Every landscape map begins with a six-line header (columns, rows, x and y
// of the lower-left corner, cell size, no-data value). The settings hold one
// reference header, read from the present-vegetation map; every other map's
// header must agree with it.
#ifndef KESTRAVA2_CORE_GRIDHEADER_H
#define KESTRAVA2_CORE_GRIDHEADER_H

#include <istream>

#include "my_cstring.h"

// Lines of a map's header: the body begins on the line after them.
constexpr int GRID_HEADER_LINES = 6;

class TGridHeader {
 public:
  TGridHeader();
  virtual ~TGridHeader();

  // Every field back to 0.
  void init();

  // Reads the six header lines from a map stream. Each line holds one
  // keyword and its value: ncols, nrows, xllcorner, yllcorner, cellsize and
  // nodata_value, in any order and any letter case, separated by blanks or
  // tabs. In reference mode the values become the reference; in compare mode
  // (referenceMode false) they must equal the values held before the call,
  // exactly. Stores the no-data value in NO_LAND. Returns false without
  // touching anything on a stream that has already failed (silently); with a
  // log message naming fileName and the line: on a header that ends early,
  // an unknown, repeated or missing keyword, a value that is not wholly a
  // number of its kind (the sizes and the no-data value integers, the
  // no-data value possibly written with a zero fraction such as -9999.0,
  // the corners and the cell size finite numbers) or a line with more than
  // the keyword and its value; in reference mode on a non-positive number of
  // columns or rows or cell size. In compare mode the first disagreement
  // with the reference is logged and the header keeps the values of the map
  // that failed; a header equal to a reference that has no size fails as
  // well.
  bool readGridHeader(std::istream& in, bool referenceMode, const my_string& fileName = my_string());

  // Writes cellsize, spareInt1, spareInt2, xllcorner, yllcorner, xurcorner,
  // yurcorner, nrows and ncols, one per line, to a new file. Returns 1, or 0
  // after a log message when the file cannot be created.
  int writeGridHeader(const my_string& fileName) const;

  double cellsize;
  int spareInt1;
  int spareInt2;
  double xllcorner;
  double yllcorner;
  double xurcorner;
  double yurcorner;
  int nrows;
  int ncols;
};

// The one rule that places a point (x, y), in map units, in a cell of the
// grid. Row 0 is the northern row (the first data row of every map), column
// 0 the western column. The lower and left edges of the grid are inside; a
// point on the northern (y == yurcorner) or eastern (x == xurcorner) edge
// falls one row or column past the grid and is outside. Returns true and sets
// row and col when the point lies in the world; otherwise returns false and
// sets both to -1. A header without a positive size never holds a point.
bool coordinatesToCell(const TGridHeader& header, double x, double y, int& row,
                       int& col);

#endif
