// Readers of the landscape maps. Every map is a six-line grid header and then
// one value per cell, row by row from the north; the line structure of the
// body plays no part.
#include "importExportUtils.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "TException.h"
#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "world.h"

namespace {

enum class BodyFault { None, EndsEarly, NotANumber };

struct BodyResult {
  BodyFault fault;
  int row;
  int column;
};

// Reads nrows x ncols values of type T and hands each to store with the
// cell of its position. Stops at the first value that is missing or that
// the type cannot read whole ("2.5" in an integer map, "12a"), so that a
// damaged map never leaves default values in the cells behind it.
template <class T, class Store>
BodyResult readMapBody(std::istream& in, cell*** matrix, const TGridHeader& header, Store store) {
  for (int i = 0; i < header.nrows; ++i) {
    for (int j = 0; j < header.ncols; ++j) {
      T value{};
      in >> value;
      if (in.fail()) return {in.eof() ? BodyFault::EndsEarly : BodyFault::NotANumber, i, j};
      const int next = in.peek();
      if (next != std::char_traits<char>::eof() && !std::isspace(next)) {
        return {BodyFault::NotANumber, i, j};
      }
      cell* c = matrix[i][j];
      if (c != nullptr) store(*c, value);
    }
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
  } else {
    text << "the value of row " << result.row << ", column " << result.column << " of the map '" << path
         << "' is not " << (integerMap ? "an integer" : "a number");
  }
  return my_string(text.str().c_str());
}

// The header of a map. A reference-mode map may not change the size of a
// grid whose cells already exist: its body would be written past them.
bool readHeader(std::istream& in, TExtendedSettings& settings, bool referenceMode, const my_string& path) {
  const int allocatedRows = settings.gridHeader.nrows;
  const int allocatedCols = settings.gridHeader.ncols;
  if (!settings.gridHeader.readGridHeader(in, referenceMode)) return false;
  if (referenceMode && allocatedRows > 0 && allocatedCols > 0 &&
      (settings.gridHeader.nrows != allocatedRows || settings.gridHeader.ncols != allocatedCols)) {
    AOS << "      ERROR: the map '" << path << "' has " << settings.gridHeader.nrows << " rows and "
        << settings.gridHeader.ncols << " columns, the grid " << allocatedRows << " rows and "
        << allocatedCols << " columns}" << std::endl;
    return false;
  }
  return true;
}

void logBodyFailure(const char* line, const my_string& detail) {
  AOS << line << std::endl;
  AOS << "      " << detail << std::endl;
}

}  // namespace

ImportExportUtils::ImportExportUtils() { init(); }

ImportExportUtils::~ImportExportUtils() = default;

void ImportExportUtils::init() {}

int ImportExportUtils::readAltitudeTopoFile(cell*** matrix, TExtendedSettings& settings) {
  const my_string path = settings.getParameterFast(STR_AltitudeTopoFile, false);
  std::ifstream in(path.c_str());
  if (!in.is_open()) throw TException("Cannot read the altitude topo file", EXC_FATAL);
  if (!readHeader(in, settings, false, path)) {
    throw TException("Cannot read the altitude topo file grid header", EXC_FATAL);
  }
  const BodyResult result =
      readMapBody<float>(in, matrix, settings.gridHeader, [](cell& c, float v) { c.altitude = v; });
  if (result.fault != BodyFault::None) {
    throw TException(my_string("Cannot read the altitude topo file: ") +
                         describeFault(path, result, settings.gridHeader, false),
                     EXC_FATAL);
  }
  return 1;
}

int ImportExportUtils::readRoughnessTopoFile(cell*** matrix, TExtendedSettings& settings) {
  const my_string path = settings.getParameter("RoughnessTopoFile", false);
  std::ifstream in(path.c_str());
  if (!in.is_open()) throw TException("Cannot read the RoughnessTopoFile", EXC_FATAL);
  if (!readHeader(in, settings, false, path)) {
    throw TException("Cannot read the RoughnessTopoFile grid header", EXC_FATAL);
  }
  const BodyResult result =
      readMapBody<float>(in, matrix, settings.gridHeader, [](cell& c, float v) { c.roughness = v; });
  if (result.fault != BodyFault::None) {
    throw TException(my_string("Cannot read the RoughnessTopoFile: ") +
                         describeFault(path, result, settings.gridHeader, false),
                     EXC_FATAL);
  }
  return 1;
}

int ImportExportUtils::readmMap(cell*** matrix, TExtendedSettings& settings) {
  const my_string path = settings.getParameterFast(STR_mMapFile, false);
  std::ifstream in(path.c_str());
  if (!in.is_open()) throw TException("Cannot read the m_MapFile", EXC_FATAL);
  if (!readHeader(in, settings, false, path)) {
    throw TException("Cannot read the m_MapFile grid header", EXC_FATAL);
  }
  const BodyResult result =
      readMapBody<int>(in, matrix, settings.gridHeader, [](cell& c, int v) { c.mMapClass = v; });
  if (result.fault != BodyFault::None) {
    throw TException(
        my_string("Cannot read the m_MapFile: ") + describeFault(path, result, settings.gridHeader, true),
        EXC_FATAL);
  }
  return 1;
}

int ImportExportUtils::readPresentVegetation(cell*** matrix, TExtendedSettings& settings) {
  static const char* const failure =
      " ERROR: {ImportExportUtils::readPresentVegetation(...)} [unable to read Present Vegetation file";
  const my_string path = settings.getParameterFast(STR_PresVegetationFile, true);
  std::ifstream in(path.c_str());
  if (!in.is_open()) return 0;
  if (!readHeader(in, settings, true, path)) return 0;
  const BodyResult result = readMapBody<int>(in, matrix, settings.gridHeader,
                                             [](cell& c, int v) { c.presentVegetation = v; });
  if (result.fault != BodyFault::None) {
    logBodyFailure(failure, describeFault(path, result, settings.gridHeader, true));
    return 0;
  }
  return 1;
}

int ImportExportUtils::readLGMVegetation(cell*** matrix, TExtendedSettings& settings) {
  static const char* const failure =
      " ERROR: {ImportExportUtils::readLGMVegetation(...)} [unable to read LGM vegetation file";
  const my_string path = settings.getParameterFast(STR_LGMVegetationFile, false);
  std::ifstream in(path.c_str());
  if (!in.is_open()) {
    AOS << "ImportExportUtils::readLGMVegetation() : Cannot read the LGMveg file" << std::endl;
    return 0;
  }
  if (!readHeader(in, settings, false, path)) {
    AOS << "A problem occurs with the reading of the input maps, please see " << KESTRAVA2_LOG_FILE
        << " for more details" << std::endl;
    return 0;
  }
  const BodyResult result =
      readMapBody<int>(in, matrix, settings.gridHeader, [](cell& c, int v) { c.lgmVegetation = v; });
  if (result.fault != BodyFault::None) {
    logBodyFailure(failure, describeFault(path, result, settings.gridHeader, true));
    return 0;
  }
  return 1;
}

int ImportExportUtils::readHydro(cell*** matrix, TExtendedSettings& settings) {
  static const char* const failure = " ERROR: {ImportExportUtils::readHydro(...)} [unable to read Hydro file]";
  const my_string path = settings.getParameterFast(STR_HydroFile, false);
  std::ifstream in(path.c_str());
  if (!in.is_open()) {
    AOS << "ImportExportUtils::readHydro() : Cannot read the Hydro file" << std::endl;
    return 0;
  }
  if (!readHeader(in, settings, false, path)) {
    AOS << "A problem occurs with the reading of the input maps, please see " << KESTRAVA2_LOG_FILE
        << " for more details" << std::endl;
    return 0;
  }
  // The hydro map's own no-data value, just read with its header.
  const int noRiver = NO_LAND;
  const BodyResult result = readMapBody<int>(in, matrix, settings.gridHeader, [noRiver](cell& c, int v) {
    if (v != noRiver) c.river = 1;
  });
  if (result.fault != BodyFault::None) {
    logBodyFailure(failure, describeFault(path, result, settings.gridHeader, true));
    return 0;
  }
  return 1;
}

int ImportExportUtils::readSelection(cell*** matrix, TExtendedSettings& settings) {
  static const char* const failure =
      " ERROR: {ImportExportUtils::readSelection(...)} [unable to read Selection file";
  const my_string path = settings.getParameterFast(STR_SelectionFile, true);
  std::ifstream in(path.c_str());
  if (!in.is_open()) return 0;
  if (!readHeader(in, settings, true, path)) return 0;
  const BodyResult result =
      readMapBody<int>(in, matrix, settings.gridHeader, [](cell& c, int v) { c.selectionId = v; });
  if (result.fault != BodyFault::None) {
    logBodyFailure(failure, describeFault(path, result, settings.gridHeader, true));
    return 0;
  }
  return 1;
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
    if (!inputUtils.readAltitudeTopoFile(WorldMatrix, settings)) return false;
    altitudeNoData = NO_LAND;
  }
  if (settings.parameterExists("RoughnessTopoFile")) {
    if (!inputUtils.readRoughnessTopoFile(WorldMatrix, settings)) return false;
    roughnessNoData = NO_LAND;
  }
  if (!inputUtils.readPresentVegetation(WorldMatrix, settings)) return false;
  presVegetationNoData = NO_LAND;
  if (settings.parameterExists("LGMVegetationFile")) {
    if (!inputUtils.readLGMVegetation(WorldMatrix, settings)) return false;
    lgmVegetationNoData = NO_LAND;
  }
  if (settings.parameterExists("HydroFile") && !inputUtils.readHydro(WorldMatrix, settings)) return false;
  if (settings.parameterExists("mMapFile") && !inputUtils.readmMap(WorldMatrix, settings)) return false;
  return true;
}
