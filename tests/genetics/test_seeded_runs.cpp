// Whole runs with a fixed seed, each genetic output file against the size and
// digest it had when the case was stored: what bench/compare_outputs.sh
// guards between two builds, guarded here against the stored outputs. The
// cases are small (each runs in milliseconds) and between them reach the
// single-origin and the general loop, sizes that change every generation,
// two layers, sources before the expansion, chromosomes with and without
// recombination, and recombining trees that end with lineages left.
//
// A change that is meant to move the draws or the files stores the new
// outputs: run the test with KESTRAVA2_STORE_SEEDED_RUNS=1 in the
// environment, and it writes tests/data/seeded_runs/<case>.txt instead of
// comparing (and say in the commit why the outputs moved). The digests
// depend on this system library's exp, log and lgamma, like those of the
// deviates' tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/run_binary.h"
#include "support/seeded_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchDir;

struct SeededCase {
  const char* name;
  const char* folder;    // under tests/data
  const char* settings;  // the settings file in the folder
  long seed;
  // Settings to change (key, value), and files to write (name, text).
  std::vector<std::pair<std::string, std::string>> changes;
  std::vector<std::pair<std::string, std::string>> files;
};

const SeededCase kCases[] = {
    // One source and one layer, growing: the single-origin loop over sizes
    // that change every generation; a recombining chromosome and one that
    // does not; NEXUS, genealogies and coalescence times.
    {"landscape", "genetics/landscape", "run.cfg", -4711, {}, {}},
    // The same source with a size before the expansion and a bottleneck.
    {"landscape-before-expansion",
     "genetics/landscape",
     "run.cfg",
     -4715,
     {{"NumGeneticSimulations", "8"}},
     {{"sources.txt", "1\norigin 40 5 5 200 30 20 0 0 0\n"}}},
    // Two sources, so the general loop, over a history held constant, with
    // chromosomes that do not recombine; the copies in one deme or apart.
    {"twodemes-same", "genetics/twodemes", "settings.txt", -4721, {}, {}},
    {"twodemes-apart", "genetics/twodemes", "settings.txt", -4722, {{"SampleFile", "apart.sam"}}, {}},
    // Recombining chromosomes in the general loop on a long history: trees
    // end within it, many with lineages left that carry no locus.
    {"twodemes-recombining",
     "genetics/twodemes",
     "settings.txt",
     -4743,
     {{"NumGeneticSimulations", "10"}, {"TemporalCoalescenceFile", "0"}},
     {{"chromosomes.par",
       "2\n#chromosome 1\n1\nDNA 6 0.05 0.001 0.5\n#chromosome 2\n2\nDNA 3 0.02 0.001 0.5\n"
       "MICROSAT 2 0.02 0.0005 0.25 10\n"}}},
    // Two layers exchanging individuals, the lineage proportions written.
    {"twolayer", "genetics/twolayer", "settings.txt", -4731, {{"NumGeneticSimulations", "20"}}, {}},
};

void PrintTo(const SeededCase& c, std::ostream* os) { *os << c.name; }

// FNV-1a over the bytes of a file, in hexadecimal.
std::string digestOf(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  std::ostringstream os;
  os << std::hex << h;
  return os.str();
}

// One line per genetic output file of the run folder, in path order: its
// path within the folder, its size and its digest.
std::string outputListing(const fs::path& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), dir).generic_string();
    if (path.find("GeneticsOutput/") == std::string::npos) continue;
    const std::string bytes = testsupport::readFile(entry.path());
    lines.push_back(path + " " + std::to_string(bytes.size()) + " " + digestOf(bytes));
  }
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string& line : lines) listing += line + "\n";
  return listing;
}

// The lines of `a` that `b` does not hold.
std::string linesOnlyIn(const std::string& a, const std::string& b) {
  std::istringstream in(a);
  std::string only;
  for (std::string line; std::getline(in, line);) {
    if (("\n" + b).find("\n" + line + "\n") == std::string::npos) only += line + "\n";
  }
  return only;
}

class SeededRuns : public ::testing::TestWithParam<SeededCase> {};

TEST_P(SeededRuns, GiveTheStoredGeneticOutputs) {
  const SeededCase& c = GetParam();
  ScratchDir dir{std::string("seeded-") + c.name};
  testsupport::copyTestData(c.folder, dir.path());
  for (const auto& [key, value] : c.changes) testsupport::setSettingInFile(dir / c.settings, key, value);
  for (const auto& [name, text] : c.files) dir.write(name, text);

  {
    testsupport::LogCapture log;
    const testsupport::SeededRun run = testsupport::runWithSeed(dir.path(), c.settings, c.seed);
    ASSERT_TRUE(run.completed) << run.thrown << run.console << log.text();
  }

  const std::string listing = outputListing(dir.path());
  ASSERT_FALSE(listing.empty()) << "no genetic output";
  const fs::path stored = fs::path(KESTRAVA2_TEST_DATA) / "seeded_runs" / (std::string(c.name) + ".txt");
  if (std::getenv("KESTRAVA2_STORE_SEEDED_RUNS") != nullptr) {
    fs::create_directories(stored.parent_path());
    std::ofstream(stored, std::ios::binary) << listing;
    return;
  }
  ASSERT_TRUE(fs::exists(stored)) << stored;
  EXPECT_EQ(linesOnlyIn(listing, testsupport::readFile(stored)), "") << "files written that differ from those stored";
  EXPECT_EQ(linesOnlyIn(testsupport::readFile(stored), listing), "") << "files stored that the run did not write alike";
}

INSTANTIATE_TEST_SUITE_P(Cases, SeededRuns, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

}  // namespace
