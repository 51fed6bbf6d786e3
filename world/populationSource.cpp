// PENDING: placeholder bodies until this unit is written.
#include "populationSource.h"

#include "importExportUtils.h"
#include "world.h"
PopulationSource::PopulationSource() : latitude(0), longitude(0), size(0), sizeBeforeExpansion(0), bottleneckDuration(0), sizeBeforeBottleneck(0), migrationBeforeExpansion(0), layer(0), startGeneration(0), cellIndex(-1) {}
PopulationSource::~PopulationSource() {}
PopulationVector::PopulationVector() : sources(nullptr), count(0), nextSource(0) {}
PopulationVector::~PopulationVector() { delete[] sources; }
int PopulationVector::ReadPopDensityAndCoordinates_Multideme(const my_string&, TExtendedSettings&) { return 0; }
int PopulationVector::ReadPopDensityAndCoordinates(const my_string&, TExtendedSettings&) { return 0; }
int ImportExportUtils::readGeoPopDensity_Multideme(TExtendedSettings&) { return 0; }
int ImportExportUtils::readGeoPopDensity(cell***, TExtendedSettings&, int) { return 0; }
int ImportExportUtils::Launch_Source(cell***, TExtendedSettings&, bool) { return 0; }
int ImportExportUtils::Launch_Source_from_other_pop(cell***, TExtendedSettings&) { return 0; }
int cell::ArrangeInitialDensity(int, int, int) { return 1; }
int World::ReadInitialDensityDataset(const int&) { return 0; }
int World::ReadInitialDensityDataset_Multideme() { return 0; }
int World::SortSource() { return 1; }
int World::CheckSource(int) { return 1; }
int World::AddInitialDensitiesToDB(const int&) { return 1; }
