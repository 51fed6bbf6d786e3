// A whole run of kestrava2, as the program makes it, with the random stream
// seeded from the command line instead of the clock:
//
//   kestrava2_seeded SEED settings.txt
//
// The same seed gives the same draws, so that two builds can be compared
// output file for output file (bench/compare_outputs.sh) and timed on
// exactly the same work (bench/compare_speed.sh, the whole-run benchmarks).
// Only the seed differs from a run of the program: the steps, the log, the
// console and the exit status are the program's.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "TException.h"
#include "globalDefs.h"
#include "my_cstring.h"
#include "run_setup.h"
#include "stat_utils.h"
#include "world.h"

namespace {

long chosenSeed = -1;

long fixedSeed() { return chosenSeed; }

bool run(const my_string& path) {
  auto world = std::make_unique<World>();
  loadRunSettings(world->settings, path);
  if (world->BuildWorld() == 0) {
    std::cout << "ERROR: Problem when constructing a World" << std::endl;
    return false;
  }
  world->settings.getIntParameterFast(INT_NumGeneticSimulations, true);
  if (world->CheckPopulationSources() == 0 || world->CheckArrivalCellFile() == 0) return false;
  bool completed = world->SimulateWorldBatch(1, false) == 1 && world->ReadAndWriteArrivalCell() == 1;
  AOS << "End of Program!!" << std::endl;
  AOS.close();
  if (!completed) world->RemoveArrivalReport();
  return completed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kestrava2_seeded SEED settings.txt (SEED a negative whole number)" << std::endl;
    return 2;
  }
  char* end = nullptr;
  chosenSeed = std::strtol(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || chosenSeed >= 0 || chosenSeed < -RAN3_MAX_SEED) {
    std::cerr << "kestrava2_seeded: the seed must be a whole number from " << -RAN3_MAX_SEED << " to -1" << std::endl;
    return 2;
  }
  if (!AOS.is_open()) {
    std::cerr << "kestrava2_seeded: the log file cannot be created in the working directory" << std::endl;
    return 1;
  }
  echoLogErrors(std::cerr);
  set_ran3_seed_source(fixedSeed);
  try {
    const bool completed = run(my_string(argv[2]));
    if (completed) std::cout << "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!" << std::endl;
    return completed ? 0 : 1;
  } catch (const TException& e) {
    AOS << e << std::endl;
    std::cout << e << std::endl;
  }
  return 1;
}
