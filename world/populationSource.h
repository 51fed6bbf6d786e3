// The population sources that found the demographic phase.
#ifndef KESTRAVA2_WORLD_POPULATIONSOURCE_H
#define KESTRAVA2_WORLD_POPULATIONSOURCE_H

#include "my_cstring.h"

class TExtendedSettings;

class PopulationSource {
 public:
  PopulationSource();
  virtual ~PopulationSource();
  PopulationSource(const PopulationSource&) = default;
  PopulationSource& operator=(const PopulationSource&) = default;

  float latitude;   // y, in map units
  float longitude;  // x, in map units
  int size;
  my_string name;
  int sizeBeforeExpansion;
  int bottleneckDuration;
  int sizeBeforeBottleneck;
  float migrationBeforeExpansion;
  int layer;
  int startGeneration;
  int cellIndex;  // history index of the cell it was founded in; -1 when not placed
  int fileLine;   // line of the source file on which its name stands; 0 when not read from one
};

// The sources of the source file, sorted by start generation once read.
class PopulationVector {
 public:
  PopulationVector();
  virtual ~PopulationVector();
  PopulationVector(const PopulationVector&) = delete;
  PopulationVector& operator=(const PopulationVector&) = delete;

  // Reads and checks the source file; the number of sources, 0 when the
  // file is rejected.
  int ReadPopDensityAndCoordinates_Multideme(const my_string& path, TExtendedSettings& settings);
  // The unchecked reader of the legacy single-layer placement.
  int ReadPopDensityAndCoordinates(const my_string& path, TExtendedSettings& settings);

  PopulationSource* sources;
  int count;
  int nextSource;
};

#endif
