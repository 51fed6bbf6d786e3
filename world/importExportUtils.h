// Readers of the landscape maps, conversion tables and population sources.
#ifndef KESTRAVA2_WORLD_IMPORTEXPORTUTILS_H
#define KESTRAVA2_WORLD_IMPORTEXPORTUTILS_H

#include "my_cstring.h"
#include "populationSource.h"

class cell;
class TExtendedSettings;
class World;

// Number of entries of a conversion table: vegetation classes 0 to 10000.
constexpr int NUM_VEGETATION_CLASSES = 10001;
constexpr int MAX_VEGETATION_CLASS = 10000;

class ImportExportUtils {
 public:
  ImportExportUtils();
  virtual ~ImportExportUtils();
  ImportExportUtils(const ImportExportUtils&) = delete;
  ImportExportUtils& operator=(const ImportExportUtils&) = delete;

  void init();

  // Map readers: 1 success, 0 failure (or a fatal TException, by reader).
  int readAltitudeTopoFile(cell*** matrix, TExtendedSettings& settings);
  int readRoughnessTopoFile(cell*** matrix, TExtendedSettings& settings);
  int readPresentVegetation(cell*** matrix, TExtendedSettings& settings);
  int readLGMVegetation(cell*** matrix, TExtendedSettings& settings);
  int readHydro(cell*** matrix, TExtendedSettings& settings);
  int readmMap(cell*** matrix, TExtendedSettings& settings);
  int readSelection(cell*** matrix, TExtendedSettings& settings);

  // Conversion-table readers: 1 success, 0 failure.
  int readConversionTable_for_K(my_string path, World* world, TExtendedSettings& settings, int* table,
                                int layer);
  int readConversionTable_for_F(my_string path, World* world, float* table);
  int readConversionTable_for_S(my_string path, World* world, float** table);
  int readConversionTable_for_m(my_string path, World* world, float** table);

  // Population sources.
  int readGeoPopDensity_Multideme(TExtendedSettings& settings);
  int readGeoPopDensity(cell*** matrix, TExtendedSettings& settings, int layer);
  int Launch_Source(cell*** matrix, TExtendedSettings& settings, bool spread);
  int Launch_Source_from_other_pop(cell*** matrix, TExtendedSettings& settings);

  // Writers of the grid's state (importExportUtils_writers.cpp): 1, or 0
  // after a log line when the file cannot be created or written. Density
  // lists are named after PopDensityFile, the generation grids go to the
  // folder "ascii" of the working directory, the genetic grids beside the
  // genetic output.
  int writePopDensity(cell*** matrix, TExtendedSettings& settings, int layer);
  int writePopDensity(cell*** matrix, TExtendedSettings& settings, int k, int layer);
  int writePopDensityWhereOverK(cell*** matrix, TExtendedSettings& settings, int layer);
  int writePopDensityTextMode(cell*** matrix, TExtendedSettings& settings, World* world, bool ascii, int layer);
  int writePopDensityTextMode(cell*** matrix, TExtendedSettings& settings, World* world, int g, bool ascii,
                              int layer);
  int writeMigrationTextMode(cell*** matrix, TExtendedSettings& settings, World* world, int g, bool ascii, int layer);
  int writeOccupationTextMode(cell*** matrix, TExtendedSettings& settings, World* world, int g, bool ascii,
                              int layer);
  int writeArrivalTimeTextMode(cell*** matrix, TExtendedSettings& settings, World* world, int k, bool ascii,
                               int layer);
  int writeCoalescenceNumberTextMode(cell*** matrix, TExtendedSettings& settings, World* world, bool ascii);
  int writeMRCATextMode(cell*** matrix, TExtendedSettings& settings, World* world, bool ascii);

  PopulationVector populationVector;

 private:
  void countMRCALocations(TExtendedSettings& settings, World* world, int* counts);
};

#endif
