// The files that span the genetic phase (batch, coalescence times, the two
// tree files) when one of them cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/seeded_run.h"

namespace {

namespace fs = std::filesystem;

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A full device in place of the file: its first flush fails, the phase
// ends, and the log names the file once (the flush names it; the closing
// that follows, which fails again, does not).
TEST(PhaseOutputs, AFileThatCannotBeWrittenIsNamedOnce) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char* name : {"_north.bat", "_north.coal", "_north_true_trees.trees", "_north_mut_trees.trees"}) {
    testsupport::ScratchDir dir{"phase-file"};
    testsupport::copyTestData("genetics/landscape", dir.path());
    fs::create_directories(dir / "samples" / "GeneticsOutput");
    fs::create_symlink("/dev/full", dir / "samples" / "GeneticsOutput" / name);
    testsupport::LogCapture log;
    const testsupport::SeededRun run = testsupport::runWithSeed(dir.path(), "run.cfg", -4711);
    EXPECT_FALSE(run.completed) << name;
    EXPECT_EQ(countOf(log.text(), std::string(name) + "' could not be written completely"), 1) << log.text();
  }
}

}  // namespace
