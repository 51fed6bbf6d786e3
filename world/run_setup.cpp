#include "run_setup.h"

#include "globalDefs.h"

namespace {

void mapTwoLayerModel(TExtendedSettings& settings) {
  if (NbDemePerCell <= 1) return;
  my_string value;
  value = twoLayerModel(settings.getIntParameterFast(INT_ChosenDemographicModel, true));
  settings.setParameter("ChosenDemographicModel", value);
}

}  // namespace

int twoLayerModel(int fileModel) {
  if (fileModel == 5) return 22;
  if (fileModel == 6) return 23;
  return 21;
}

void loadRunSettings(TExtendedSettings& settings, const my_string& path) {
  settings.settingsFileName = path;
  settings.resetTypedParameters();
  settings.readParameters(path, 0, nullptr, 0);
  settings.translateIntParameters();
  settings.translateDoubleParameters();
  settings.translateStringParameters();
  mapTwoLayerModel(settings);
  // Once more, so that the int slot holds the mapped model.
  settings.translateIntParameters();
}
