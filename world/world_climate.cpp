// Climate and sea-level forcing of a run with a glacial-period vegetation map:
// the two series files, the intermediate K and F grids interpolated by the
// climate index, and the emerged state of the cells under the sea level.
#include <cassert>
#include <climits>
#include <cmath>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "globalDefs.h"
#include "importExportUtils.h"
#include "importExportUtils_text.h"
#include "world.h"

namespace {

// The friction the build gives every cell when neither a friction table nor a
// roughness map is set; the climate leaves it as it is.
constexpr float kUniformFriction = 0.5f;

struct SeriesReading {
  float time;
  float value;
};

// Reads the whitespace-separated (time, value) pairs of a series file.
// Returns an empty text when the file holds at least one pair, every item is
// a finite number and the years, truncated, increase strictly; otherwise the
// reason of the rejection, with the line it concerns.
std::string readSeriesPairs(std::istream& in, std::vector<SeriesReading>& pairs) {
  pairs.clear();
  WordReader words(in);
  std::string word;
  while (words.next(word)) {
    const std::size_t number = pairs.size() + 1;
    int line = words.lineNumber();
    SeriesReading p{0.0f, 0.0f};
    std::string fault = readFloatWord(word, "time", p.time);
    if (fault.empty() && !words.next(word)) {
      if (words.failed()) return words.fault();
      fault = "the time of pair " + std::to_string(number) + " has no value";
    }
    if (fault.empty()) {
      line = words.lineNumber();
      fault = readFloatWord(word, "value", p.value);
    }
    if (fault.empty() && (p.time <= -2.0e9f || p.time >= 2.0e9f)) {
      fault = "the time of pair " + std::to_string(number) + " is beyond the 32-bit range of years";
    }
    if (fault.empty() && !pairs.empty() && static_cast<int>(p.time) <= static_cast<int>(pairs.back().time)) {
      std::ostringstream why;
      why << "times do not increase: pair " << number << " has year " << static_cast<int>(p.time) << " after year "
          << static_cast<int>(pairs.back().time);
      fault = why.str();
    }
    if (!fault.empty()) return "line " + std::to_string(line) + ": " + fault;
    pairs.push_back(p);
  }
  if (words.failed()) return words.fault();
  if (pairs.empty()) return "it holds no time and value pair";
  return std::string();
}

// Opens and reads a series file into the series (emptied first). On any
// failure the series stays empty and one log line names the operation, the
// file and the reason; "cannot open" carries the message given by the
// caller, followed by the file and why it cannot be read.
bool loadSeriesFile(const my_string& path, TimeStoInt<float>& series, const char* operation,
                    const char* fileLabel, const char* cannotOpenMessage,
                    std::vector<SeriesReading>& pairs) {
  series.clear();
  std::ifstream in;
  const std::string why = openInputFile(in, path.c_str());
  if (!why.empty()) {
    AOS << cannotOpenMessage << " (file '" << path << "' " << why << ")" << std::endl;
    return false;
  }
  const std::string problem = readSeriesPairs(in, pairs);
  if (!problem.empty()) {
    AOS << "ERROR: {" << operation << "} [" << fileLabel << " '" << path
        << "' rejected: " << problem << "]" << std::endl;
    return false;
  }
  for (const SeriesReading& p : pairs) series.addReading(static_cast<int>(p.time), p.value);
  return true;
}

// The value of a class that no table file listed. The build rejects classes
// outside the tables (a map value beyond 0..10000); should one reach the
// climate step all the same, it reads as such a class, never outside a table.
constexpr int kUnsetK = -1;
constexpr float kUnsetF = -1.0f;

bool isTableClass(int vegetationClass) {
  return vegetationClass >= 0 && vegetationClass <= MAX_VEGETATION_CLASS;
}

int tableK(const int* table, int vegetationClass) {
  return isTableClass(vegetationClass) ? table[vegetationClass] : kUnsetK;
}

float tableF(const float* table, int vegetationClass) {
  return isTableClass(vegetationClass) ? table[vegetationClass] : kUnsetF;
}

// Truncation towards zero; a capacity beyond the int range (an index far
// outside 0..1) saturates instead of overflowing, and a capacity that is not
// a number (an infinite index times a zero difference) is none.
int truncateToInt(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT_MAX;
  if (value < -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

// The climate index divides by the climate value at the reference time,
// which reference receives.
bool climateReferenceUsable(TimeStoInt<float>& series, const char* operation, float& reference) {
  reference = series[CLIMATE_REFERENCE_TIME];
  if (reference != 0.0f) return true;
  AOS << "ERROR: {" << operation << "} [the climate value at the reference time "
      << CLIMATE_REFERENCE_TIME << " is 0: the climate index cannot be computed]" << std::endl;
  return false;
}

}  // namespace

int World::allocateVostokMatrix() {
  intermediateK.reset();
  intermediateF.reset();
  try {
    intermediateK.make(nrows, ncols);
    intermediateF.make(nrows, ncols);
  } catch (const std::bad_alloc&) {
    intermediateK.reset();
    AOS << "ERROR: {World::allocateVostokMatrix()} [problem with matric allocation]" << std::endl;
    return 0;
  }
  return 1;
}

bool World::load_VostokTimeData(TimeStoInt<float>& series) {
  if (!settings.parameterExists("VostokFile")) {
    series.clear();
    AOS << "ERROR: {World::load_VostokTimeData()} [the setting VostokFile is not given: a run with "
           "LGMVegetationFile needs it]"
        << std::endl;
    return false;
  }
  const my_string path = settings.getParameterFast(STR_VostokFile, false);
  std::vector<SeriesReading> pairs;
  if (!loadSeriesFile(path, series, "World::load_VostokTimeData()", "Vostok File",
                      "ERROR: {World::load_VostokTimeData()} [cannot open Vostok File]", pairs)) {
    return false;
  }
  // The file's records as loaded, kept beside the series.
  const int count = static_cast<int>(pairs.size());
  std::unique_ptr<double[]> times(new double[count]);
  std::unique_ptr<double[]> values(new double[count]);
  for (int i = 0; i < count; ++i) {
    times[i] = pairs[i].time;
    values[i] = pairs[i].value;
  }
  vostokRecordTimes = std::move(times);
  vostokRecordValues = std::move(values);
  vostokRecordCount = count;
  return true;
}

int World::load_SeaLevelData() {
  if (!settings.parameterExists("SeaLevelFile")) {
    seaLevelSeries.clear();
    AOS << "ERROR: {World::load_SeaLevelData()} [the setting SeaLevelFile is not given]" << std::endl;
    return 0;
  }
  const my_string path = settings.getParameterFast(STR_SeaLevelFile, false);
  const my_string cannotOpen = "ERROR: {World::load_SeaLevelData()} [cannot open the sea level file]";
  std::vector<SeriesReading> pairs;
  try {
    return loadSeriesFile(path, seaLevelSeries, "World::load_SeaLevelData()", "sea level file",
                          cannotOpen.c_str(), pairs)
               ? 1
               : 0;
  } catch (const std::bad_alloc&) {
    seaLevelSeries.clear();
    AOS << "ERROR: {World::load_SeaLevelData()} [problem with loading sea level data]" << std::endl;
    return 0;
  }
}

int World::AllocateAndLoadAllVostokData(const int& layer) {
  assert(layer >= 0 && layer < tablesLayers);
  try {
    if (allocateVostokMatrix() == 0) return 0;
    const int* veg2K = Veg2K[layer];
    for (int i = 0; i < nrows; ++i) {
      for (int j = 0; j < ncols; ++j) {
        currentCell = WorldMatrix[i][j];
        if (currentCell == nullptr) continue;
        const bool noPresentClass = currentCell->presentVegetation == presVegetationNoData;
        intermediateK[i][j] =
            tableK(veg2K, noPresentClass ? currentCell->lgmVegetation : currentCell->presentVegetation);
      }
    }
    // One series serves every layer: the file is read for the first layer
    // only, since a second reading would append its change points after the
    // first ones and break the order of the times.
    if (layer == 0 || vostokSeries.numPoints() == 0) {
      if (!load_VostokTimeData(vostokSeries)) return 0;
    }
    float reference = 0.0f;
    return climateReferenceUsable(vostokSeries, "World::AllocateAndLoadAllVostokData()", reference) ? 1 : 0;
  } catch (...) {
    AOS << "      ERROR: {World::AllocateAndLoadAllVostokData()} [problem with loading Vostok data]"
        << std::endl;
    return 0;
  }
}

int World::GenerateVostokIntermediateData(const int& t, const int& layer) {
  assert(layer >= 0 && layer < tablesLayers);
  const char* const operation = "World::GenerateVostokIntermediateData()";
  if (intermediateK == nullptr || intermediateF == nullptr || vostokSeries.numPoints() == 0) {
    AOS << "ERROR: {" << operation << "} [the climate data has not been loaded]" << std::endl;
    return 0;
  }
  float reference = 0.0f;
  if (!climateReferenceUsable(vostokSeries, operation, reference)) return 0;
  const float index = vostokSeries[t] / reference;

  // Without FrictionChoice no friction source is set and the build's uniform
  // friction stays; otherwise the choice is one of 0, 1 and 2 (checked when
  // the friction was first computed).
  const bool climateFriction = settings.parameterExists("FrictionChoice");
  const int fc = settings.getIntParameterFast(INT_FrictionChoice, false);
  if (climateFriction && (fc == 1 || fc == 2) && roughnessGrid == nullptr) {
    AOS << "ERROR: {" << operation << "} [FrictionChoice=" << fc
        << " needs the roughness grid, which has not been made]" << std::endl;
    return 0;
  }

  const int* veg2K = Veg2K[layer];
  const float* veg2F = Veg2F[layer];
  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      currentCell = WorldMatrix[i][j];
      if (currentCell == nullptr) continue;
      const int lgmClass = currentCell->lgmVegetation;
      const float flgm = tableF(veg2F, lgmClass);
      float fTable = flgm;
      if (currentCell->presentVegetation == presVegetationNoData) {
        // Land only in the glacial period: its glacial values throughout.
        intermediateK[i][j] = tableK(veg2K, lgmClass);
      } else {
        const int presentClass = currentCell->presentVegetation;
        const float kp = static_cast<float>(tableK(veg2K, presentClass));
        const float klgm = static_cast<float>(tableK(veg2K, lgmClass));
        intermediateK[i][j] = truncateToInt(kp + (klgm - kp) * index);
        // Friction moves between its two periods like the capacity: at
        // index 0 the present-day landscape keeps its present-day friction.
        const float fp = tableF(veg2F, presentClass);
        fTable = fp + (flgm - fp) * index;
      }
      if (!climateFriction) {
        intermediateF[i][j] = kUniformFriction;
      } else if (fc == 0) {
        intermediateF[i][j] = fTable;
      } else if (fc == 1) {
        intermediateF[i][j] = roughnessGrid[i][j];
      } else if (fc == 2) {
        intermediateF[i][j] = (fTable + roughnessGrid[i][j]) * 0.5f;
      }
    }
  }
  return 1;
}

int World::UpdateGlobalKWithVostokIntermediate(const int& layer) {
  assert(layer >= 0 && layer < NbDemePerCell);
  if (intermediateK == nullptr) {
    AOS << "ERROR: {World::UpdateGlobalKWithVostokIntermediate()} [the climate data has not been loaded]"
        << std::endl;
    return 0;
  }
  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      currentCell = WorldMatrix[i][j];
      if (currentCell != nullptr) currentCell->states[layer].K = intermediateK[i][j];
    }
  }
  return 1;
}

int World::UpdateGlobalFWithVostokIntermediate(const int& layer) {
  assert(layer >= 0 && layer < NbDemePerCell);
  if (intermediateF == nullptr) {
    AOS << "ERROR: {World::UpdateGlobalFWithVostokIntermediate()} [the climate data has not been loaded]"
        << std::endl;
    return 0;
  }
  for (int i = 0; i < nrows; ++i) {
    for (int j = 0; j < ncols; ++j) {
      currentCell = WorldMatrix[i][j];
      if (currentCell != nullptr) currentCell->states[layer].F = intermediateF[i][j];
    }
  }
  return 1;
}

int World::ComputeSeaLevelChanges(const int& t) {
  if (seaLevelSeries.numPoints() == 0) {
    AOS << "ERROR: {World::ComputeSeaLevelChanges()} [the sea level data has not been loaded]" << std::endl;
    return 0;
  }
  const float level = seaLevelSeries[t];
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    currentCell = instantiatedCells[i];
    // A cell exactly at the sea level is land.
    currentCell->emerged = currentCell->altitude >= level;
  }
  return AssignIsCoastToCells();
}
