#include "gridHeader.h"

#include <cmath>
#include <fstream>
#include <ostream>

#include "globalDefs.h"

namespace {

// One header line: a keyword (never compared, only the line order gives the
// value its meaning), the value, and whatever else up to the line end.
template <typename T>
bool readHeaderLine(std::istream& in, int lineNumber, const char* what,
                    T& value) {
  my_string keyword;
  in >> keyword;
  in >> value;
  if (in.fail()) {
    // A missing number or a word where a number stands would otherwise leave
    // zeros in the header and a grid that silently has no cells.
    AOS << "      ERROR: {TGridHeader::readGridHeader()} [cannot read the "
        << what << " on line " << lineNumber << " of the grid header (keyword '"
        << keyword << "')]" << std::endl;
    return false;
  }
  my_string rest;
  rest.read_line(in);
  return true;
}

bool positiveOrLog(bool positive, const char* what) {
  if (!positive) {
    AOS << "      ERROR: {TGridHeader::readGridHeader()} [the " << what
        << " of the grid header must be positive]" << std::endl;
  }
  return positive;
}

bool sizeIsPositive(int cols, int rows, double size) {
  return positiveOrLog(cols > 0, "number of columns") &&
         positiveOrLog(rows > 0, "number of rows") &&
         positiveOrLog(size > 0.0 && std::isfinite(size), "cell size");
}

}  // namespace

TGridHeader::TGridHeader() { init(); }

TGridHeader::~TGridHeader() = default;

void TGridHeader::init() {
  cellsize = 0.0;
  spareInt1 = 0;
  spareInt2 = 0;
  xllcorner = 0.0;
  yllcorner = 0.0;
  xurcorner = 0.0;
  yurcorner = 0.0;
  nrows = 0;
  ncols = 0;
}

bool TGridHeader::readGridHeader(std::istream& in, bool referenceMode) {
  if (in.fail()) return false;

  int newCols = 0;
  int newRows = 0;
  double newXll = 0.0;
  double newYll = 0.0;
  double newCellsize = 0.0;
  int noData = 0;
  if (!readHeaderLine(in, 1, "number of columns", newCols) ||
      !readHeaderLine(in, 2, "number of rows", newRows) ||
      !readHeaderLine(in, 3, "lower left x coordinate", newXll) ||
      !readHeaderLine(in, 4, "lower left y coordinate", newYll) ||
      !readHeaderLine(in, 5, "cell size", newCellsize) ||
      !readHeaderLine(in, 6, "no-data value", noData)) {
    return false;
  }

  if (referenceMode) {
    // A reference without extent would make every later map "agree" with a
    // grid of no cells, so it is refused before it becomes the reference.
    if (!sizeIsPositive(newCols, newRows, newCellsize)) return false;
  }

  const int refCols = ncols;
  const int refRows = nrows;
  const double refXll = xllcorner;
  const double refYll = yllcorner;
  const double refCellsize = cellsize;

  ncols = newCols;
  nrows = newRows;
  xllcorner = newXll;
  yllcorner = newYll;
  cellsize = newCellsize;
  NO_LAND = noData;

  if (!referenceMode) {
    // The first difference decides the message; the header keeps the values
    // of the map that failed.
    const char* mismatch = nullptr;
    if (ncols != refCols) {
      mismatch = "the number of columns";
    } else if (nrows != refRows) {
      mismatch = "the number of rows";
    } else if (xllcorner != refXll) {
      mismatch = "the lower left x coordinate";
    } else if (yllcorner != refYll) {
      mismatch = "the lower left y coordinate";
    } else if (cellsize != refCellsize) {
      mismatch = "the cell size";
    }
    if (mismatch != nullptr) {
      AOS << "      ERROR: " << mismatch
          << " is not equal among all input maps}" << std::endl;
      return false;
    }
    // Equal to a reference that was never read (all zeros).
    if (!sizeIsPositive(ncols, nrows, cellsize)) return false;
  }

  xurcorner = ncols * cellsize + xllcorner;
  yurcorner = nrows * cellsize + yllcorner;
  return true;
}

int TGridHeader::writeGridHeader(const my_string& fileName) const {
  std::ofstream out(fileName.c_str(), std::ios::out | std::ios::trunc);
  if (!out) {
    AOS << "ERROR: {TGridHeader::writeGridHeader()} [cannot create the file '"
        << fileName << "']" << std::endl;
    return 0;
  }
  out << cellsize << '\n'
      << spareInt1 << '\n'
      << spareInt2 << '\n'
      << xllcorner << '\n'
      << yllcorner << '\n'
      << xurcorner << '\n'
      << yurcorner << '\n'
      << nrows << '\n'
      << ncols << '\n';
  return 1;
}

bool coordinatesToCell(const TGridHeader& header, double x, double y, int& row,
                       int& col) {
  row = -1;
  col = -1;
  if (header.nrows <= 0 || header.ncols <= 0 || !(header.cellsize > 0.0)) {
    return false;
  }
  // Written so that a NaN coordinate fails every comparison and lies outside.
  const bool inRectangle = x >= header.xllcorner && x <= header.xurcorner &&
                           y >= header.yllcorner && y <= header.yurcorner;
  if (!inRectangle) return false;

  // The quotients are checked as doubles before they become ints, so a
  // header whose corners disagree with its size cannot overflow them.
  const double colSteps = std::trunc(std::fabs(header.xllcorner - x) / header.cellsize);
  const double rowSteps = std::trunc(std::fabs(header.yllcorner - y) / header.cellsize);
  if (!(colSteps < header.ncols) || !(rowSteps < header.nrows)) return false;
  const int c = static_cast<int>(colSteps);
  const int r = header.nrows - 1 - static_cast<int>(rowSteps);
  row = r;
  col = c;
  return true;
}
