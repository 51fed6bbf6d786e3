// PENDING: placeholder bodies until this unit is written.
#include "importExportUtils.h"

int ImportExportUtils::readConversionTable_for_K(my_string, World*, TExtendedSettings&, int*, int) { return 1; }
int ImportExportUtils::readConversionTable_for_F(my_string, World*, float*) { return 1; }
int ImportExportUtils::readConversionTable_for_S(my_string, World*, float**) { return 1; }
int ImportExportUtils::readConversionTable_for_m(my_string, World*, float**) { return 1; }
