// The NEXUS and tree files of a DNA run opened by a standard phylogenetics
// reader (python3-dendropy, installed by .ci/run for this test only): the
// script check_nexus.py beside this file says what it checks. Skipped where
// the reader is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool readerInstalled() {
  const std::string probe = python() + " -c 'import dendropy' > /dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

TEST(NexusReader, DnaRunFilesOpenInAStandardReader) {
  if (!readerInstalled()) GTEST_SKIP() << "python3-dendropy is not installed";
  testsupport::ScratchDir dir("nexus");
  testsupport::copyTestData("genetics/landscape", dir.path());
  dir.write("dna.par", "2\n#chromosome 1\n1\nDNA 5 0 0.0005 0.7\n#chromosome 2\n1\nDNA 3 0 0.001 0.6\n");
  testsupport::setSettingInFile(dir / "run.cfg", "GeneticFile", "dna.par");
  const auto r = testsupport::runKestrava2(dir.path(), {"run.cfg"});
  ASSERT_EQ(r.status, 0) << r.output << r.log;

  const fs::path script = fs::path(KESTRAVA2_TEST_DATA).parent_path() / "e2e" / "check_nexus.py";
  const fs::path report = dir / "reader.txt";
  const std::string command = python() + " '" + script.string() + "' '" +
                              (dir / "samples" / "GeneticsOutput").string() + "' _north 3 2 60 > '" +
                              report.string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << testsupport::readFile(report);
}

}  // namespace
