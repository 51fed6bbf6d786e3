// PENDING: placeholder bodies until this unit is written.
#include "importExportUtils.h"

ImportExportUtils::ImportExportUtils() {}
ImportExportUtils::~ImportExportUtils() {}
void ImportExportUtils::init() {}
int ImportExportUtils::readAltitudeTopoFile(cell***, TExtendedSettings&) { return 1; }
int ImportExportUtils::readRoughnessTopoFile(cell***, TExtendedSettings&) { return 1; }
int ImportExportUtils::readPresentVegetation(cell***, TExtendedSettings&) { return 1; }
int ImportExportUtils::readLGMVegetation(cell***, TExtendedSettings&) { return 1; }
int ImportExportUtils::readHydro(cell***, TExtendedSettings&) { return 1; }
int ImportExportUtils::readmMap(cell***, TExtendedSettings&) { return 1; }
int ImportExportUtils::readSelection(cell***, TExtendedSettings&) { return 1; }
