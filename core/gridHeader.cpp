#include "gridHeader.h"

#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "globalDefs.h"
#include "input_lines.h"

namespace {

// The six keywords in the order the system's own writers put them.
enum HeaderKey { KEY_NCOLS, KEY_NROWS, KEY_XLL, KEY_YLL, KEY_CELLSIZE, KEY_NODATA, NUM_HEADER_KEYS };
const char* const kHeaderKeywords[NUM_HEADER_KEYS] = {"ncols",     "nrows",    "xllcorner",
                                                      "yllcorner", "cellsize", "nodata_value"};

// The values of one header as read, by keyword.
struct HeaderValues {
  double value[NUM_HEADER_KEYS] = {};
  int line[NUM_HEADER_KEYS] = {};  // 0 while the keyword has not been seen
};

// Where a header message points: " of the grid header of 'file'".
std::string headerOf(const my_string& fileName) {
  if (fileName.empty()) return " of the grid header";
  return std::string(" of the grid header of '") + fileName.c_str() + "'";
}

void logHeaderError(const std::string& text) {
  AOS << "      ERROR: {TGridHeader::readGridHeader()} [" << text << "]" << std::endl;
}

int keywordIndex(const std::string& word) {
  std::string lower = word;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (int k = 0; k < NUM_HEADER_KEYS; ++k) {
    if (lower == kHeaderKeywords[k]) return k;
  }
  return -1;
}

// The value of a keyword; an empty text when it is what the keyword needs,
// else what is wrong with it.
std::string parseHeaderValue(int key, const std::string& text, double& value) {
  if (key == KEY_NCOLS || key == KEY_NROWS) {
    int n = 0;
    const NumberProblem p = parseInt32(text.c_str(), n);
    value = n;
    return describeNumberProblem(p, true);
  }
  const NumberProblem p = parseFiniteDouble(text.c_str(), value);
  if (p != NumberProblem::none) return describeNumberProblem(p, false);
  // The no-data value is compared with the integers of the vegetation maps:
  // only a whole number in the int range can be one of them.
  if (key == KEY_NODATA && (value != std::trunc(value) || std::fabs(value) > 2147483647.0)) {
    return "is not a whole number in the 32-bit integer range";
  }
  return std::string();
}

// One header line: the keyword and its value. false after the log line.
bool readHeaderLine(std::istream& in, int lineNumber, const my_string& fileName, HeaderValues& header) {
  my_string text;
  const LineEnd end = in.eof() ? LineEnd::endOfInput : readInputLine(in, text);
  const std::string where = "line " + std::to_string(lineNumber) + headerOf(fileName);
  if (end != LineEnd::newline && end != LineEnd::endOfInput) {
    logHeaderError(where + ": the line " + describeLineEnd(end));
    return false;
  }
  if (end == LineEnd::endOfInput && text.empty()) {
    logHeaderError(where + ": the file ends before the six header lines");
    return false;
  }
  std::istringstream words(text.c_str());
  std::string keyword, valueText, extra;
  words >> keyword >> valueText >> extra;
  const int key = keywordIndex(keyword);
  if (key < 0) {
    logHeaderError(where + ": unknown keyword '" + keyword +
                   "' (expected ncols, nrows, xllcorner, yllcorner, cellsize or nodata_value)");
    return false;
  }
  if (header.line[key] != 0) {
    logHeaderError(where + ": the keyword '" + keyword + "' was already given on line " +
                   std::to_string(header.line[key]));
    return false;
  }
  if (valueText.empty() || !extra.empty()) {
    logHeaderError(where + ": '" + keyword + "' needs exactly one value after it, the line holds '" +
                   std::string(text.c_str()) + "'");
    return false;
  }
  const std::string problem = parseHeaderValue(key, valueText, header.value[key]);
  if (!problem.empty()) {
    logHeaderError(where + ": the value '" + valueText + "' of '" + keyword + "' " + problem);
    return false;
  }
  header.line[key] = lineNumber;
  return true;
}

bool positiveOrLog(bool positive, const char* what, const my_string& fileName) {
  if (!positive) logHeaderError(std::string("the ") + what + headerOf(fileName) + " must be positive");
  return positive;
}

bool sizeIsPositive(int cols, int rows, double size, const my_string& fileName) {
  return positiveOrLog(cols > 0, "number of columns", fileName) &&
         positiveOrLog(rows > 0, "number of rows", fileName) &&
         positiveOrLog(size > 0.0 && std::isfinite(size), "cell size", fileName);
}

// The first of the five geometry values that differs from the reference, as
// the message names it; null when they all agree.
const char* firstMismatch(const TGridHeader& now, int refCols, int refRows, double refXll, double refYll,
                          double refCellsize) {
  if (now.ncols != refCols) return "the number of columns";
  if (now.nrows != refRows) return "the number of rows";
  if (now.xllcorner != refXll) return "the lower left x coordinate";
  if (now.yllcorner != refYll) return "the lower left y coordinate";
  if (now.cellsize != refCellsize) return "the cell size";
  return nullptr;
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

bool TGridHeader::readGridHeader(std::istream& in, bool referenceMode, const my_string& fileName) {
  if (in.fail()) return false;

  HeaderValues read;
  for (int lineNumber = 1; lineNumber <= NUM_HEADER_KEYS; ++lineNumber) {
    if (!readHeaderLine(in, lineNumber, fileName, read)) return false;
  }
  // Six lines with six different keywords: every keyword is there.
  const int newCols = static_cast<int>(read.value[KEY_NCOLS]);
  const int newRows = static_cast<int>(read.value[KEY_NROWS]);
  const double newCellsize = read.value[KEY_CELLSIZE];

  if (referenceMode) {
    // A reference without extent would make every later map "agree" with a
    // grid of no cells, so it is refused before it becomes the reference.
    if (!sizeIsPositive(newCols, newRows, newCellsize, fileName)) return false;
  }

  const int refCols = ncols;
  const int refRows = nrows;
  const double refXll = xllcorner;
  const double refYll = yllcorner;
  const double refCellsize = cellsize;

  ncols = newCols;
  nrows = newRows;
  xllcorner = read.value[KEY_XLL];
  yllcorner = read.value[KEY_YLL];
  cellsize = newCellsize;
  NO_LAND = static_cast<int>(read.value[KEY_NODATA]);

  if (!referenceMode) {
    // The first difference decides the message; the header keeps the values
    // of the map that failed.
    const char* mismatch = firstMismatch(*this, refCols, refRows, refXll, refYll, refCellsize);
    if (mismatch != nullptr) {
      AOS << "      ERROR: " << mismatch << " is not equal among all input maps}";
      if (!fileName.empty()) AOS << " (map '" << fileName << "')";
      AOS << std::endl;
      return false;
    }
    // Equal to a reference that was never read (all zeros).
    if (!sizeIsPositive(ncols, nrows, cellsize, fileName)) return false;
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
