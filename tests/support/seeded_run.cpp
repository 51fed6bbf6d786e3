/*
 * Runs a whole World simulation from a settings file inside the test process, with a fixed seed in
 * place of the clock's. It moves into the given folder and installs a seed source that returns the
 * chosen seed. It then sends standard output into a string and runs the build, the checks, one
 * batch and the arrival report in that order. The first step that fails ends the run with
 * completed left false, and a TException is caught with its text kept in thrown.
 */
#include "support/seeded_run.h"

#include <iostream>
#include <memory>
#include <sstream>

#include "TException.h"
#include "support/world_setup.h"
#include "world.h"

namespace testsupport {

namespace {

long chosenSeed = -1;
long theChosenSeed() { return chosenSeed; }

bool runWorld(const std::filesystem::path& settings) {
  auto world = std::make_unique<World>();
  loadRun(world->settings, settings);
  if (world->BuildWorld() == 0) return false;
  world->settings.getIntParameterFast(INT_NumGeneticSimulations, true);
  if (world->CheckPopulationSources() == 0 || world->CheckArrivalCellFile() == 0) return false;
  return world->SimulateWorldBatch(1, false) == 1 && world->ReadAndWriteArrivalCell() == 1;
}

}  // namespace

SeededRun runWithSeed(const std::filesystem::path& folder, const std::string& settings, long seed) {
  const std::filesystem::path back = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  chosenSeed = seed;
  WorldGlobals globals{theChosenSeed};
  SeededRun run;
  std::ostringstream console;
  std::streambuf* const shown = std::cout.rdbuf(console.rdbuf());
  try {
    run.completed = runWorld(settings);
  } catch (const TException& e) {
    std::ostringstream what;
    what << e;
    run.thrown = what.str();
  }
  // Standard output and the working directory are put back after the catch, so they are restored
  // both when the run ends normally and when it ends with a TException.
  std::cout.rdbuf(shown);
  run.console = console.str();
  std::filesystem::current_path(back);
  return run;
}

}  // namespace testsupport
