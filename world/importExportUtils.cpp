// Readers of the landscape maps. Every map is a six-line grid header and then
// one value per cell, row by row from the north; the line structure of the
// body plays no part.
#include "importExportUtils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>

#include "TException.h"
#include "cell.h"
#include "globalDefs.h"
#include "importExportUtils_text.h"
#include "input_lines.h"
#include "settings.h"
#include "world.h"

namespace {

enum class BodyFault { None, EndsEarly, NotANumber, TooManyValues, WordTooLong };

struct BodyResult {
  BodyFault fault;
  int row;
  int column;
  int line = 0;          // line of the file where the fault stands; 0 for none
  bool nulByte = false;  // the word at fault begins with a NUL byte
};

// Passes a map body from the file to the number extraction, counting its
// lines for the messages and ending it at a word longer than the line
// limit: the extraction keeps no line, and it holds a whole floating-point
// word in memory, so an endless input would be read without bound. The
// lines are counted a chunk at a time, as the extraction leaves them.
class BodyBuffer : public std::streambuf {
 public:
  BodyBuffer(std::streambuf* file, int linesBefore) : file_(file), linesBefore_(linesBefore) {}
  // The line (from 1) of the byte the extraction stands on.
  int line() const { return linesBefore_ + 1 + static_cast<int>(std::count(eback(), gptr(), '\n')); }
  bool wordTooLong() const { return wordTooLong_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    linesBefore_ += static_cast<int>(std::count(eback(), egptr(), '\n'));
    std::streamsize n = wordTooLong_ ? 0 : file_->sgetn(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
    for (std::streamsize i = 0; i < n; ++i) {
      if (std::isspace(static_cast<unsigned char>(chunk_[static_cast<std::size_t>(i)]))) {
        word_ = 0;
      } else if (++word_ > MAX_INPUT_LINE_LENGTH) {
        wordTooLong_ = true;
        n = i;
      }
    }
    setg(chunk_.data(), chunk_.data(), chunk_.data() + std::max<std::streamsize>(n, 0));
    return n > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  std::streambuf* file_;
  std::array<char, 1 << 16> chunk_{};
  int linesBefore_;
  int word_ = 0;  // length of the word that runs up to the chunk's end
  bool wordTooLong_ = false;
};

// A fault at the word the stream stands on, with its line.
BodyResult faultAt(std::istream& in, const BodyBuffer& buffer, BodyFault fault, int row, int column) {
  if (buffer.wordTooLong()) fault = BodyFault::WordTooLong;
  in.clear();
  const bool nul = in.peek() == 0;
  in.clear();
  return {fault, row, column, buffer.line(), nul};
}

// Reads nrows x ncols values of type T and hands each to store with the
// cell of its position. Stops at the first value that is missing or that
// the type cannot read whole ("2.5" in an integer map, "12a"), so that a
// damaged map never leaves default values in the cells behind it.
template <class T, class Store>
BodyResult readMapBody(std::istream& file, cell*** matrix, const TGridHeader& header, Store store) {
  BodyBuffer buffer(file.rdbuf(), GRID_HEADER_LINES);
  std::istream in(&buffer);
  for (int i = 0; i < header.nrows; ++i) {
    for (int j = 0; j < header.ncols; ++j) {
      T value{};
      in >> value;
      if (in.fail() && in.eof() && !buffer.wordTooLong()) return {BodyFault::EndsEarly, i, j};
      if (in.fail()) return faultAt(in, buffer, BodyFault::NotANumber, i, j);
      const int next = in.peek();
      if (next != std::char_traits<char>::eof() && !std::isspace(next)) {
        return faultAt(in, buffer, BodyFault::NotANumber, i, j);
      }
      if (buffer.wordTooLong()) return faultAt(in, buffer, BodyFault::WordTooLong, i, j);
      cell* c = matrix[i][j];
      if (c != nullptr) store(*c, value);
    }
  }
  // A value beyond the announced grid means the header does not describe
  // the body (a size written wrongly, rows and columns swapped).
  in >> std::ws;
  if (in.peek() != std::char_traits<char>::eof() || buffer.wordTooLong()) {
    return faultAt(in, buffer, BodyFault::TooManyValues, header.nrows, 0);
  }
  return {BodyFault::None, -1, -1};
}

my_string describeFault(const my_string& path, const BodyResult& result, const TGridHeader& header,
                        bool integerMap) {
  std::ostringstream text;
  if (result.fault == BodyFault::EndsEarly) {
    text << "the map '" << path << "' ends before the value of row " << result.row << ", column "
         << result.column << " (" << static_cast<long long>(header.nrows) * header.ncols
         << " values expected)";
  } else if (result.fault == BodyFault::TooManyValues) {
    text << "the map '" << path << "' holds more values than the " << header.nrows << " rows of " << header.ncols
         << " columns its header announces (the first more on line " << result.line
         << (result.nulByte ? ", a NUL byte" : "") << ")";
  } else if (result.fault == BodyFault::WordTooLong) {
    text << "line " << result.line << " of the map '" << path << "' holds a word longer than the limit of "
         << MAX_INPUT_LINE_LENGTH << " characters";
  } else {
    text << "the value of row " << result.row << ", column " << result.column << " of the map '" << path
         << "' (line " << result.line << ")";
    if (result.nulByte) {
      text << " holds a NUL byte";
    } else {
      text << " is not " << (integerMap ? "an integer" : "a number");
    }
  }
  return my_string(text.str().c_str());
}

// The header of a map. A reference-mode map may not change the size of a
// grid whose cells already exist: its body would be written past them.
bool readHeader(std::istream& in, TExtendedSettings& settings, bool referenceMode, const my_string& path) {
  const int allocatedRows = settings.gridHeader.nrows;
  const int allocatedCols = settings.gridHeader.ncols;
  if (!settings.gridHeader.readGridHeader(in, referenceMode, path)) return false;
  if (referenceMode && allocatedRows > 0 && allocatedCols > 0 &&
      (settings.gridHeader.nrows != allocatedRows || settings.gridHeader.ncols != allocatedCols)) {
    AOS << "      ERROR: the map '" << path << "' has " << settings.gridHeader.nrows << " rows and "
        << settings.gridHeader.ncols << " columns, the grid " << allocatedRows << " rows and "
        << allocatedCols << " columns}" << std::endl;
    return false;
  }
  return true;
}

// " (file 'path' <reason>)" after a message of a file that cannot be read.
std::string inFileReason(const my_string& path, const std::string& reason) {
  return std::string(" (file '") + path.c_str() + "' " + reason + ")";
}

void logBodyFailure(const char* line, const my_string& detail) { AOS << line << " (" << detail << ")" << std::endl; }

// A map whose every failure is fatal: what the file is not read as names it
// in each message ("Cannot read the altitude topo file", + " grid header").
template <class T, class Store>
int readMapOrThrow(const my_string& path, cell*** matrix, TExtendedSettings& settings, const char* what,
                   Store store) {
  std::ifstream in;
  const std::string problem = openInputFile(in, path.c_str());
  if (!problem.empty()) throw TException(my_string(what) + inFileReason(path, problem).c_str(), EXC_FATAL);
  if (!readHeader(in, settings, false, path)) {
    throw TException(my_string(what) + " grid header" + inFileLine(path, 0).c_str(), EXC_FATAL);
  }
  const BodyResult result = readMapBody<T>(in, matrix, settings.gridHeader, store);
  if (result.fault != BodyFault::None) {
    const bool integerMap = std::is_integral_v<T>;
    throw TException(my_string(what) + ": " + describeFault(path, result, settings.gridHeader, integerMap),
                     EXC_FATAL);
  }
  return 1;
}

// Messages of a map whose failures make its reader return 0; a null header
// message is not written (the header reader has named the fault).
struct ReportedFailures {
  const char* open;
  const char* header;
  const char* body;
};

constexpr const char* kMapProblem =
    "A problem occurs with the reading of the input maps, please see kestrava2.log for more details";

template <class Store>
int readIntMapOrReport(const my_string& path, cell*** matrix, TExtendedSettings& settings, bool referenceMode,
                       const ReportedFailures& failures, Store store) {
  std::ifstream in;
  const std::string problem = openInputFile(in, path.c_str());
  if (!problem.empty()) {
    nextLogLineIsError();
    AOS << failures.open << inFileReason(path, problem) << std::endl;
    return 0;
  }
  if (!readHeader(in, settings, referenceMode, path)) {
    if (failures.header != nullptr) AOS << failures.header << inFileLine(path, 0) << std::endl;
    return 0;
  }
  const BodyResult result = readMapBody<int>(in, matrix, settings.gridHeader, store);
  if (result.fault != BodyFault::None) {
    logBodyFailure(failures.body, describeFault(path, result, settings.gridHeader, true));
    return 0;
  }
  return 1;
}

}  // namespace

ImportExportUtils::ImportExportUtils() { init(); }

ImportExportUtils::~ImportExportUtils() = default;

void ImportExportUtils::init() {}

int ImportExportUtils::readAltitudeTopoFile(cell*** matrix, TExtendedSettings& settings) {
  return readMapOrThrow<float>(settings.getParameterFast(STR_AltitudeTopoFile, false), matrix, settings,
                               "Cannot read the altitude topo file", [](cell& c, float v) { c.altitude = v; });
}

int ImportExportUtils::readRoughnessTopoFile(cell*** matrix, TExtendedSettings& settings) {
  return readMapOrThrow<float>(settings.getParameter("RoughnessTopoFile", false), matrix, settings,
                               "Cannot read the RoughnessTopoFile", [](cell& c, float v) { c.roughness = v; });
}

int ImportExportUtils::readmMap(cell*** matrix, TExtendedSettings& settings) {
  return readMapOrThrow<int>(settings.getParameterFast(STR_mMapFile, false), matrix, settings,
                             "Cannot read the m_MapFile", [](cell& c, int v) { c.mMapClass = v; });
}

int ImportExportUtils::readPresentVegetation(cell*** matrix, TExtendedSettings& settings) {
  const ReportedFailures failures{
      "ERROR: {ImportExportUtils::readPresentVegetation(...)} [cannot read the present vegetation map]", nullptr,
      " ERROR: {ImportExportUtils::readPresentVegetation(...)} [unable to read Present Vegetation file"};
  return readIntMapOrReport(settings.getParameterFast(STR_PresVegetationFile, true), matrix, settings, true,
                            failures, [](cell& c, int v) { c.presentVegetation = v; });
}

int ImportExportUtils::readLGMVegetation(cell*** matrix, TExtendedSettings& settings) {
  const ReportedFailures failures{
      "ImportExportUtils::readLGMVegetation() : Cannot read the LGMveg file", kMapProblem,
      " ERROR: {ImportExportUtils::readLGMVegetation(...)} [unable to read LGM vegetation file"};
  return readIntMapOrReport(settings.getParameterFast(STR_LGMVegetationFile, false), matrix, settings, false,
                            failures, [](cell& c, int v) { c.lgmVegetation = v; });
}

int ImportExportUtils::readHydro(cell*** matrix, TExtendedSettings& settings) {
  const ReportedFailures failures{"ImportExportUtils::readHydro() : Cannot read the Hydro file", kMapProblem,
                                  " ERROR: {ImportExportUtils::readHydro(...)} [unable to read Hydro file]"};
  // The body is judged against the hydro map's own no-data value, which its
  // header has just stored in NO_LAND.
  return readIntMapOrReport(settings.getParameterFast(STR_HydroFile, false), matrix, settings, false, failures,
                            [](cell& c, int v) {
                              if (v != NO_LAND) c.river = 1;
                            });
}

int ImportExportUtils::readSelection(cell*** matrix, TExtendedSettings& settings) {
  const ReportedFailures failures{"ERROR: {ImportExportUtils::readSelection(...)} [cannot read the selection map]",
                                  nullptr,
                                  " ERROR: {ImportExportUtils::readSelection(...)} [unable to read Selection file"};
  return readIntMapOrReport(settings.getParameterFast(STR_SelectionFile, true), matrix, settings, true, failures,
                            [](cell& c, int v) { c.selectionId = v; });
}

// ---------------------------------------------------------------------------
// All maps of a build
// ---------------------------------------------------------------------------

bool World::ReadGridDataSets() {
  AOS << "reading grid dataset..." << std::endl;
  // Each reader leaves NO_LAND at its own map's no-data value; it is kept
  // per map, so that maps with different no-data values are each judged by
  // their own.
  if (settings.parameterExists("AltitudeTopoFile")) {
    if (!inputUtils.readAltitudeTopoFile(WorldMatrix.get(), settings)) return false;
    altitudeNoData = NO_LAND;
  }
  if (settings.parameterExists("RoughnessTopoFile")) {
    if (!inputUtils.readRoughnessTopoFile(WorldMatrix.get(), settings)) return false;
    roughnessNoData = NO_LAND;
  }
  if (!inputUtils.readPresentVegetation(WorldMatrix.get(), settings)) return false;
  presVegetationNoData = NO_LAND;
  if (settings.parameterExists("LGMVegetationFile")) {
    if (!inputUtils.readLGMVegetation(WorldMatrix.get(), settings)) return false;
    lgmVegetationNoData = NO_LAND;
  }
  if (settings.parameterExists("HydroFile") && !inputUtils.readHydro(WorldMatrix.get(), settings)) return false;
  if (settings.parameterExists("mMapFile") && !inputUtils.readmMap(WorldMatrix.get(), settings)) return false;
  return true;
}
