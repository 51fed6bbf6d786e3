// A whole run as the program makes it, with a fixed seed in place of the
// clock's: the steps of bench/tools/seeded_run.cpp, inside the test process.
//
//   testsupport::LogCapture log;
//   const testsupport::SeededRun run = testsupport::runWithSeed(dir.path(), "settings.txt", -4711);
//   ASSERT_TRUE(run.completed) << run.thrown << run.console << log.text();
#ifndef KESTRAVA2_TESTS_SEEDED_RUN_H
#define KESTRAVA2_TESTS_SEEDED_RUN_H

#include <filesystem>
#include <string>

namespace testsupport {

struct SeededRun {
  bool completed = false;
  std::string console;  // what the run printed on standard output
  std::string thrown;   // the fatal error that ended it, if one did
};

// The run of a settings file of `folder`, in that folder as the working
// directory (the one before is given back), as are the process-wide globals
// a World changes (WorldGlobals).
SeededRun runWithSeed(const std::filesystem::path& folder, const std::string& settings, long seed);

}  // namespace testsupport

#endif
