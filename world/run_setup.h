// Loading a run from its settings file: the one way by which the program,
// the tests and the benchmark turn a settings file into the typed settings
// of a run.
#ifndef KESTRAVA2_WORLD_RUN_SETUP_H
#define KESTRAVA2_WORLD_RUN_SETUP_H

#include "my_cstring.h"
#include "settings.h"

// Reads the settings file at path into settings as a run takes it: the path
// becomes the settings file name, every typed slot is unset, the file is
// read (NbDemePerCell and UsingKovelLattice follow it) and translated; with
// two layers the model number is mapped by twoLayerModel, and the int slots
// are translated again. Throws the fatal TException of a file that cannot be
// opened, of a missing DoublePopulationMode and, with two layers, of a
// missing ChosenDemographicModel.
void loadRunSettings(TExtendedSettings& settings, const my_string& path);

// With two layers only the two-layer models exist: 5 and 6 name the two
// competition variants (22 and 23), every other number the model without
// competition (21).
int twoLayerModel(int fileModel);

#endif
