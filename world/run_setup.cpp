/*
 * Turns a settings file into the typed settings of a run and checks the values the file gives
 * against their documented ranges. loadRunSettings resets the typed slots, reads and translates
 * the file, rewrites the model number when a cell holds more than one layer, translates the int
 * slots again so that they see the rewritten text, and ends with checkSettingRanges. Each range
 * check skips a key the file leaves out and reports a bad value through rangeFailure, which raises
 * the settings' own bad-value error quoting the raw text. The global NbDemePerCell decides both
 * the rewrite and the one-layer model check.
 */
#include "run_setup.h"

#include "globalDefs.h"

namespace {

// The mapped number is written back as parameter text, so the int slot holds it only after the
// next translateIntParameters. With one layer, or none, the file's number stays as written.
void mapTwoLayerModel(TExtendedSettings& settings) {
  if (NbDemePerCell <= 1) return;
  my_string value;
  value = twoLayerModel(settings.getIntParameterFast(INT_ChosenDemographicModel, true));
  settings.setParameter("ChosenDemographicModel", value);
}

// The raw text of key is looked up so that the message shows what the file wrote; an absent key
// gives an empty value.
void rangeFailure(const TExtendedSettings& settings, const char* key, const char* range) {
  const auto entry = settings.parameters.find(my_string(key));
  const my_string value = entry == settings.parameters.end() ? my_string() : entry->second;
  settings.throwBadValue(key, value, (my_string("is outside its range: it must be ") + range).c_str());
}

// An int slot that the file gives (unset slots are the missing-setting
// checks' business) must reach the minimum.
void checkIntAtLeast(const TExtendedSettings& settings, IntParameterIndex slot, int minimum, const char* range) {
  // The parameters map is keyed by the slot's name, so presence is tested by name before the typed
  // slot is read.
  if (!settings.parameters.count(INT_PARAMETER_KEYS[slot])) return;
  if (settings.getIntParameterFast(slot, false) < minimum) rangeFailure(settings, INT_PARAMETER_KEYS[slot], range);
}

// An int slot that the file gives must lie in [minimum, maximum].
void checkIntWithin(const TExtendedSettings& settings, IntParameterIndex slot, int minimum, int maximum,
                    const char* range) {
  if (!settings.parameters.count(INT_PARAMETER_KEYS[slot])) return;
  const int value = settings.getIntParameterFast(slot, false);
  if (value < minimum || value > maximum) rangeFailure(settings, INT_PARAMETER_KEYS[slot], range);
}

// Zero passes and -0.001 fails; no upper bound is checked, so a rate of 3.5 passes.
void checkDoubleNotNegative(const TExtendedSettings& settings, DoubleParameterIndex slot) {
  if (!settings.parameters.count(DOUBLE_PARAMETER_KEYS[slot])) return;
  if (settings.getdoubleParameterFast(slot, false) < 0.0) {
    rangeFailure(settings, DOUBLE_PARAMETER_KEYS[slot], "0 or more");
  }
}

void checkOneLayerModel(const TExtendedSettings& settings) {
  // With two layers the model was already rewritten to 21, 22 or 23, so this check applies only to
  // one layer and only when the file names a model.
  if (NbDemePerCell != 1 || !settings.parameters.count("ChosenDemographicModel")) return;
  const int model = settings.getIntParameterFast(INT_ChosenDemographicModel, false);
  // With one layer, model 4 or 0 is refused.
  if (model < 1 || model > 3) rangeFailure(settings, "ChosenDemographicModel", "1, 2 or 3 with one layer");
}

}  // namespace

int twoLayerModel(int fileModel) {
  // For example, 5 gives 22, 6 gives 23, and 1 or 7 gives 21.
  if (fileModel == 5) return 22;
  if (fileModel == 6) return 23;
  return 21;
}

void checkSettingRanges(const TExtendedSettings& settings) {
  // The checks run in this order, so when several values are out of range, the first one listed
  // here is the one reported.
  checkIntAtLeast(settings, INT_GenerationTime, 1, "above 0");
  checkIntAtLeast(settings, INT_NumGeneticSimulations, 0, "0 or more");
  checkIntAtLeast(settings, INT_DynamicVegetationChangeTime, 0, "0 or more");
  checkOneLayerModel(settings);
  // The genetic phase's switches and bounds: a value outside them would be
  // taken as some guess of the phase.
  for (const IntParameterIndex slot : {INT_GenotypicData, INT_NexusFile, INT_GenealogiesFile, INT_ImmigDistrFile,
                                       INT_PropFile}) {
    checkIntWithin(settings, slot, 0, 1, "0 or 1");
  }
  checkIntWithin(settings, INT_TemporalCoalescenceFile, 0, 2, "0, 1 or 2");
  checkIntAtLeast(settings, INT_MaxNumGenerations, 1, "1 or more");
  checkIntAtLeast(settings, INT_TauValue, 0, "0 or more");
  for (const DoubleParameterIndex slot :
       {DBL_GrowthRate, DBL_GrowthRate_P2, DBL_MigrationRate, DBL_MigrationRate_P2, DBL_MigrRate_P1_to_P2,
        DBL_MigrRate_P2_to_P1, DBL_CoastFrictionChangeFactor, DBL_CoastCarCapChangeFactor,
        DBL_RiverFrictionChangeFactor, DBL_RiverCarCapChangeFactor}) {
    checkDoubleNotNegative(settings, slot);
  }
}

void loadRunSettings(TExtendedSettings& settings, const my_string& path) {
  // The name is set before reading, so any message raised while reading can name the file.
  settings.settingsFileName = path;
  // Unsetting every slot first keeps values from an earlier load out of this run.
  settings.resetTypedParameters();
  settings.readParameters(path, 0, nullptr, 0);
  settings.translateIntParameters();
  settings.translateDoubleParameters();
  settings.translateStringParameters();
  // This must follow the first int translation, because mapTwoLayerModel reads the model from the
  // int slot.
  mapTwoLayerModel(settings);
  // Once more, so that the int slot holds the mapped model.
  settings.translateIntParameters();
  // The ranges are checked on the final values, after the model rewrite.
  checkSettingRanges(settings);
}
