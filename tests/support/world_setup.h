// What tests of the World set up around it: the settings read from a file
// the way the program reads them, and the process-wide globals a World
// build changes.
#ifndef KESTRAVA2_TESTS_WORLD_SETUP_H
#define KESTRAVA2_TESTS_WORLD_SETUP_H

#include <filesystem>

#include "settings.h"
#include "stat_utils.h"

namespace testsupport {

// Reads a settings file into settings and runs the three translators: the
// settings reader of the core alone, without what a run adds to it.
void readSettingsFile(TExtendedSettings& settings, const std::filesystem::path& file);

// Loads a run's settings from a file the way the program does
// (loadRunSettings of world/run_setup.h).
void loadRun(TExtendedSettings& settings, const std::filesystem::path& file);

// Saves NbDemePerCell, previousNbDemePerCell and NO_LAND, and gives them
// back when it goes. With a seed source, every World made meanwhile seeds
// the generator from it (the clock again when the object goes).
//
//   testsupport::WorldGlobals globals{[] { return -4242L; }};
class WorldGlobals {
 public:
  explicit WorldGlobals(ran3_seed_source_t seedSource = nullptr);
  ~WorldGlobals();
  WorldGlobals(const WorldGlobals&) = delete;
  WorldGlobals& operator=(const WorldGlobals&) = delete;

 private:
  int layers_;
  int previousLayers_;
  int noLand_;
  bool ownsSeedSource_;
};

}  // namespace testsupport

#endif
