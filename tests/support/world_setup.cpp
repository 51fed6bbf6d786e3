/*
 * Reads settings for tests and saves process globals. WorldGlobals copies NbDemePerCell,
 * previousNbDemePerCell and NO_LAND when it is made and writes them back when it goes. It installs
 * a seed source only when one is given, and clears it only in that case.
 */
#include "support/world_setup.h"

#include "globalDefs.h"
#include "run_setup.h"

namespace testsupport {

void readSettingsFile(TExtendedSettings& settings, const std::filesystem::path& file) {
  settings.readParameters(file.string().c_str());
  settings.translateIntParameters();
  settings.translateDoubleParameters();
  settings.translateStringParameters();
}

void loadRun(TExtendedSettings& settings, const std::filesystem::path& file) {
  loadRunSettings(settings, file.string().c_str());
}

WorldGlobals::WorldGlobals(ran3_seed_source_t seedSource)
    : layers_(NbDemePerCell),
      previousLayers_(previousNbDemePerCell),
      noLand_(NO_LAND),
      ownsSeedSource_(seedSource != nullptr) {
  if (ownsSeedSource_) set_ran3_seed_source(seedSource);
}

WorldGlobals::~WorldGlobals() {
  if (ownsSeedSource_) set_ran3_seed_source(nullptr);
  NbDemePerCell = layers_;
  previousNbDemePerCell = previousLayers_;
  NO_LAND = noLand_;
}

}  // namespace testsupport
