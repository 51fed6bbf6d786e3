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
// are translated again; then checkSettingRanges. Throws the fatal
// TException of a file that cannot be opened, of a missing
// DoublePopulationMode and, with two layers, of a missing
// ChosenDemographicModel, of a value that is not a number of its kind, and
// of a value outside its range.
void loadRunSettings(TExtendedSettings& settings, const my_string& path);

// With two layers only the two-layer models exist: 5 and 6 name the two
// competition variants (22 and 23), every other number the model without
// competition (21).
int twoLayerModel(int fileModel);

// The documented ranges of the settings a run reads, for the settings the
// file gives: GenerationTime above 0; NumGeneticSimulations,
// DynamicVegetationChangeTime, the growth, migration and assimilation rates
// and the coast and river factors 0 or more; with one layer a model number
// of 1, 2 or 3; GenotypicData, NexusFile, GenealogiesFile, ImmigDistrFile
// and PropFile 0 or 1, TemporalCoalescenceFile 0, 1 or 2, MaxNumGenerations
// 1 or more, TauValue 0 or more. Migration rates above 1 are allowed (a cell never sends more
// than it holds). Throws the fatal TException of TSettings::throwBadValue
// for the first value outside its range.
void checkSettingRanges(const TExtendedSettings& settings);

#endif
