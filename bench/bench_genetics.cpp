// Throughput of the genetic phase: gene trees built backwards through a
// recorded history, with their mutations, simulation after simulation; and
// whole runs (demography, then the genetic simulations with their files):
// the scenarios S1 to S4 of bench/data as processes of their own, and the
// bundled genetics example.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "deme.h"
#include "globalDefs.h"
#include "run_setup.h"
#include "stat_utils.h"
#include "support/genetic_fixture.h"
#include "world.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 3;
constexpr int kN = 100;
constexpr int kMigrantsPerSide = 5;
constexpr int kCopies = 10;
constexpr int kEndTime = 20000;
constexpr int kSimulations = 1000;

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void silenceLog() {
  AOS.close();
  AOS.open("/dev/null");
}

// A 3 x 3 grid held at N = 100 in every cell and generation, each cell
// receiving 5 individuals from each neighbour every generation; 10 gene
// copies sampled in every cell.
void holdGrid(testsupport::GeneticFixture& g) {
  const HistorySide sides[4] = {FROM_NORTH, FROM_SOUTH, FROM_EAST, FROM_WEST};
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      g.holdN(r, c, 0, kN);
      const bool has[4] = {r > 0, r + 1 < kSide, c + 1 < kSide, c > 0};
      for (int k = 0; k < 4; ++k) {
        if (has[k]) g.holdArrivals(r, c, 0, sides[k], kMigrantsPerSide);
      }
      g.addSample(r, c, 0, kCopies);
    }
  }
}

// range(0): loci of the chromosome; they recombine when there are several.
void BM_GeneticSimulations(benchmark::State& state) {
  silenceLog();
  const int loci = static_cast<int>(state.range(0));
  testsupport::GeneticFixture g(kSide, kSide, 1, kEndTime);
  holdGrid(g);
  g.startPhase(loci);
  g.setLoci(loci, loci > 1 ? 1e-3 : 0.0, 1e-4, DNA);
  TDemeCollection& d = g.demes();
  for (auto _ : state) {
    for (int s = 1; s <= kSimulations; ++s) {
      if (d.buildTreeOneOriginOneLayerRecombination(s) == 0) {
        state.SkipWithError("a gene tree could not be completed");
        return;
      }
      benchmark::DoNotOptimize(d.sprinkle_mutations(loci, *d.mutTypes, 0.0f, 1.0f, 1.0f, 0.5f, 0));
      d.reset();
    }
  }
  state.counters["simulations_per_second"] =
      benchmark::Counter(kSimulations, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_resident_MB"] = peakResidentMegabytes();
}

BENCHMARK(BM_GeneticSimulations)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// A whole run of the settings file in its own folder; false when it failed.
bool runWhole(const fs::path& folder, const std::string& settingsFile) {
  const fs::path back = fs::current_path();
  fs::current_path(folder);
  bool ok = false;
  {
    World world;
    loadRunSettings(world.settings, settingsFile.c_str());
    ok = world.BuildWorld() != 0 && world.SimulateWorldBatch(1, false) == 1;
  }
  fs::current_path(back);
  return ok;
}

// ---------------------------------------------------------------------------
// The whole-run scenarios of bench/data, each run as a process of its own by
// the seeded runner (a run as the program makes it, the seed fixed): once
// with its simulations and once with none, so that the difference is the
// genetic phase with every file it writes.
// ---------------------------------------------------------------------------

struct ProcessRun {
  bool ok = false;
  double wallSeconds = 0.0;
  double userSeconds = 0.0;
  double peakMegabytes = 0.0;
};

ProcessRun runSeeded(const fs::path& folder, const std::string& settingsFile, long seed) {
  ProcessRun run;
  fs::remove_all(folder / "GeneticsOutput");
  const std::string seedText = std::to_string(seed);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    execl(KESTRAVA2_SEEDED_RUN, "kestrava2_seeded", seedText.c_str(), settingsFile.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child < 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.wallSeconds = took.count();
  run.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec);
  run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// The settings file with another number of simulations, written beside it.
std::string withSimulations(const fs::path& folder, const std::string& settingsFile, int simulations,
                            const std::string& name) {
  std::ifstream in(folder / settingsFile);
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("NumGeneticSimulations=", 0) == 0) line = "NumGeneticSimulations=" + std::to_string(simulations);
    out << line << "\n";
  }
  writeFile(folder / name, out.str());
  return name;
}

int simulationsOf(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("NumGeneticSimulations=", 0) == 0) return std::stoi(line.substr(22));
  }
  return 0;
}

// Manual time: the genetic phase per simulation, the wall time of the run
// without simulations subtracted from the run with them.
void BM_WholeRun(benchmark::State& state, const char* dataFolder, const char* settingsFile, long seed) {
  const fs::path folder = fs::temp_directory_path() / (std::string("kestrava2-bench-") + settingsFile);
  fs::remove_all(folder);
  fs::copy(fs::path(KESTRAVA2_BENCH_DATA) / dataFolder, folder, fs::copy_options::recursive);
  const int simulations = simulationsOf(folder / settingsFile);
  const std::string none = withSimulations(folder, settingsFile, 0, std::string("none-") + settingsFile);
  ProcessRun with;
  ProcessRun without;
  for (auto _ : state) {
    with = runSeeded(folder, settingsFile, seed);
    without = runSeeded(folder, none, seed);
    if (!with.ok || !without.ok || simulations <= 0) {
      state.SkipWithError("the run failed");
      break;
    }
    state.SetIterationTime(std::max(with.wallSeconds - without.wallSeconds, 0.0) / simulations);
  }
  state.counters["us_per_simulation"] = 1e6 * (with.wallSeconds - without.wallSeconds) / std::max(simulations, 1);
  state.counters["us_per_simulation_user"] = 1e6 * (with.userSeconds - without.userSeconds) / std::max(simulations, 1);
  state.counters["demography_s"] = without.wallSeconds;
  state.counters["peak_resident_MB"] = with.peakMegabytes;
  state.counters["simulations"] = simulations;
  fs::remove_all(folder);
}

// S1: 3 x 3 cells held at N = 100, 10 copies in each, one locus, 1,000
// simulations. S2: the same at N = 1,000. S3: S1 with 10 recombining loci.
// S4: 20 x 20 cells, 500,000 generations in a 16-bit history (about 2 GB),
// 5 copies in 20 cells, 50 simulations.
BENCHMARK_CAPTURE(BM_WholeRun, S1, "grid3", "s1.txt", -1212L)
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_WholeRun, S2, "grid3", "s2.txt", -1215L)
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_WholeRun, S3, "grid3", "s3.txt", -1216L)
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_WholeRun, S4, "grid20", "s4.txt", -1220L)
    ->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1)->Repetitions(3);

// The bundled example with a genetic phase (examples/genetics, 100
// simulations), run in a copy of the examples.
void BM_WholeRunExample(benchmark::State& state) {
  silenceLog();
  set_ran3_seed_source([] { return -1213L; });
  const fs::path copy = fs::temp_directory_path() / "kestrava2-bench-examples";
  fs::remove_all(copy);
  fs::copy(KESTRAVA2_EXAMPLES, copy, fs::copy_options::recursive);
  for (auto _ : state) {
    if (!runWhole(copy / "genetics", "settings.txt")) state.SkipWithError("the run failed");
  }
  state.counters["simulations_per_second"] = benchmark::Counter(100, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_resident_MB"] = peakResidentMegabytes();
  set_ran3_seed_source(nullptr);
  fs::remove_all(copy);
}

BENCHMARK(BM_WholeRunExample)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
