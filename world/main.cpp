// Program entry: reads the command line, builds the one World from the
// settings file, checks the sources and the arrival-cell file, runs the
// batch and reports every fatal error on the log and the console.
//
// Exit status: 0 after a completed run (every output written) and for the
// usage text asked for with -h or -H; 1 for every error, a failed batch, an
// output that could not be written completely, and a call without argument.
// Every log line that reports an error is also written to standard error.
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "TException.h"
#include "globalDefs.h"
#include "my_cstring.h"
#include "run_setup.h"
#include "world.h"

namespace {

void printUsage() {
  std::cout << "\n***************************************************************\n"
            << "\n\n"
            << "Syntax for the command line KESTRAVA2 program :\n\n"
            << "1)\tkestrava2 [-h]\n"
            << "\toutputs this message.\n\n"
            << "2)\tkestrava2 [SettingsFilename.txt]\n"
            << "\tSettingsFilename.txt targets a SETTINGS text file listing\n"
            << "\tall settings for the program. See KESTRAVA2 User Guide\n"
            << "\tfor the list of available settings.\n"
            << "\n***************************************************************\n\n"
            << std::endl;
}

// The exception on the log and the console; when an earlier log line named
// the fault in more detail, the console shows that line too.
void reportFatal(const TException& e) {
  const std::string first = firstLoggedError();
  AOS << e << std::endl;
  std::cout << e << std::endl;
  if (!first.empty() && std::strstr(e.getMessage().c_str(), first.c_str()) == nullptr) {
    std::cout << "Reason: " << first << std::endl;
  }
}

void reportUnhandled() {
  AOS << "\nERROR: unhandeled error!" << "\nProgram is finished!" << std::endl;
  std::cout << "\nERROR: unhandeled error!" << "\nProgram is finished!" << std::endl;
}

// The reason of a failure as the log holds it, for the console.
my_string reasonFromLog() {
  const std::string first = firstLoggedError();
  if (first.empty()) return my_string(" See the log file '") + KESTRAVA2_LOG_FILE + "' for the reason.";
  my_string reason(" Reason: ");
  reason += first.c_str();
  return reason;
}

// A step that failed after its own log lines: the console names the reason.
void reportFailedStep(const char* what) { std::cout << "\nERROR: " << what << "." << reasonFromLog() << std::endl; }

// Reads the settings into the World and builds it; the sources and the
// arrival-cell file are checked before the first generation.
void prepareRun(World& world, const my_string& path) {
  loadRunSettings(world.settings, path);

  std::cout << "Building World ... " << std::flush;
  if (world.BuildWorld() == 0) {
    const my_string reason = reasonFromLog();
    std::cout << "\nERROR: Problem when constructing a World" << std::endl;
    AOS << "\nERROR: Problem when constructing a World" << std::endl;
    throw TException(my_string("Error with constructing a World.") + reason, EXC_FATAL);
  }
  std::cout << "OK" << std::endl;
  // Required by the batch only after the demographic phase: asked for here,
  // so that a missing one does not cost a whole simulation; so are the
  // genetic phase's inputs.
  const bool genetics = world.settings.getIntParameterFast(INT_NumGeneticSimulations, true) > 0;
  if (world.CheckPopulationSources() == 0 || world.CheckArrivalCellFile() == 0 ||
      (genetics && world.CheckGeneticInputs() == 0)) {
    throw TException(my_string("The run was stopped before its first generation.") + reasonFromLog(), EXC_FATAL);
  }
}

// The log, closed after its last line; false (after a message on the
// console and standard error) when it could not be written completely.
bool closeLog() {
  AOS << "End of Program!!" << std::endl;
  const bool written = AOS.good() && !logWriteFailed();
  AOS.close();
  if (written && !AOS.fail()) return true;
  const std::string message =
      std::string("\nERROR: the log file '") + KESTRAVA2_LOG_FILE + "' could not be written completely.";
  std::cout << message << std::endl;
  std::cerr << message << std::endl;
  return false;
}

// Runs the batch and writes the arrival report; true when the run completed
// and every output was written.
bool runSimulation(World& world, const my_string& path) {
  prepareRun(world, path);
  std::cout << "Simulating from '" << world.settings.settingsFileName << "'" << std::endl;

  bool completed = world.SimulateWorldBatch(1, false) == 1;
  if (!completed) {
    reportFailedStep("The simulation did not complete");
  } else if (world.ReadAndWriteArrivalCell() != 1) {
    reportFailedStep("The arrival-time report could not be written");
    completed = false;
  }
  if (!closeLog()) completed = false;
  if (!completed) world.RemoveArrivalReport();
  if (completed) std::cout << "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!" << std::endl;
  return completed;
}

// The whole run with its World; false on any failure, reported.
bool runWithWorld(const my_string& path) {
  std::unique_ptr<World> world;
  try {
    world = std::make_unique<World>();
  } catch (const TException& e) {
    reportFatal(e);
    return false;
  } catch (...) {
    // Building the World itself failed (memory exhausted).
    reportUnhandled();
    return false;
  }
  try {
    return runSimulation(*world, path);
  } catch (const TException& e) {
    reportFatal(e);
  } catch (...) {
    reportUnhandled();
  }
  // A report left by an earlier run would look like this run's.
  world->RemoveArrivalReport();
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool helpAsked = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-H") == 0);
  if (argc <= 1 || helpAsked) {  // argc is 0 when started with an empty argument vector
    printUsage();
    int answer = 0;
    std::cin >> answer;
    return helpAsked ? 0 : 1;
  }
  echoLogErrors(std::cerr);
  if (argc > 2) {
    reportFatal(TException("Wrong number of parameters. Type kestrava2 -h for usage.", EXC_FATAL));
    return 1;
  }
  if (!AOS.is_open()) {
    reportFatal(TException(
        my_string("The log file '") + KESTRAVA2_LOG_FILE + "' cannot be created in the working directory.", EXC_FATAL));
    return 1;
  }

  const my_string path(argv[1]);
  std::ifstream probe;
  const std::string problem = openInputFile(probe, path.c_str());
  if (!problem.empty()) {
    reportFatal(TException(my_string("Unable to open setting file. Check its name and retry. (file '") + path + "' " +
                               problem.c_str() + ")",
                           EXC_FATAL));
    return 1;
  }
  std::cout << "Reading inputfile '" << path << "' ....." << std::endl;
  return runWithWorld(path) ? 0 : 1;
}
