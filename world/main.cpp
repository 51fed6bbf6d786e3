// Program entry: reads the command line, builds the one World from the
// settings file, runs the batch and reports every fatal error on the log and
// the console.
//
// Exit status: 0 after a completed run and for the usage text asked for with
// -h or -H; 1 for every error, a failed batch, and a call without argument.
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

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

void reportFatal(const TException& e) {
  AOS << e << std::endl;
  std::cout << e << std::endl;
}

void reportUnhandled() {
  AOS << "\nERROR: unhandeled error!" << "\nProgram is finished!" << std::endl;
  std::cout << "\nERROR: unhandeled error!" << "\nProgram is finished!" << std::endl;
}

// Reads the settings into the World, builds it, runs the batch and writes
// the arrival report; returns whether the batch succeeded.
bool runSimulation(World& world, const my_string& path) {
  loadRunSettings(world.settings, path);

  std::cout << "Building World ... " << std::flush;
  if (world.BuildWorld() == 0) {
    std::cout << "\nERROR: Problem when constructing a World" << std::endl;
    AOS << "\nERROR: Problem when constructing a World" << std::endl;
    throw TException("Error with constructing a World.", EXC_FATAL);
  }
  std::cout << "OK" << std::endl;
  std::cout << "Simulating from '" << world.settings.settingsFileName << "'" << std::endl;

  const int batch = world.SimulateWorldBatch(1, false);
  world.ReadAndWriteArrivalCell();

  AOS << "End of Program!!" << std::endl;
  AOS.close();
  if (batch == 1) {
    std::cout << "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!" << std::endl;
  }
  return batch == 1;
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
  if (argc > 2) {
    reportFatal(TException("Wrong number of parameters. Type kestrava2 -h for usage.", EXC_FATAL));
    return 1;
  }

  const my_string path(argv[1]);
  std::ifstream probe(path.c_str());
  if (!probe) {
    reportFatal(TException("Unable to open setting file. Check its name and retry.", EXC_FATAL));
    return 1;
  }
  std::cout << "Reading inputfile '" << path << "' ....." << std::endl;

  bool completed = false;
  try {
    auto world = std::make_unique<World>();
    try {
      completed = runSimulation(*world, path);
    } catch (const TException& e) {
      reportFatal(e);
    } catch (...) {
      reportUnhandled();
    }
  } catch (const TException& e) {
    reportFatal(e);
  } catch (...) {
    // Building the World itself failed (memory exhausted).
    reportUnhandled();
  }
  return completed ? 0 : 1;
}
