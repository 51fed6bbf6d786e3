// Throughput of the demographic phase on a synthetic all-land grid: the
// per-generation cell step, the commit and the history writes, in 32-bit and
// in 16-bit histories.
//
// The phase is bound by the memory it writes, so each run also measures, in
// the same process and just before the phase, the machine's write bandwidth:
// one plain fill of a freshly allocated buffer the size of the history (its
// pages come on first touch, as the history's do). The counters give the
// bytes of history the phase writes per second and their share of that
// bandwidth, a figure that means the same on a busy machine as on a quiet
// one. The processor time of the whole process during the phase is
// reported too (process_cpu_s, split into user_s and system_s), beside the
// wall time of the phase.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <sys/resource.h>

#include "globalDefs.h"
#include "run_setup.h"
#include "stat_utils.h"
#include "world.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 200;
constexpr int kCols = 200;
constexpr int kGenerations = 1000;

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
}

// A grid of two vegetation classes in stripes, one source in the middle.
fs::path makeLandscape(int model, bool shortSeries) {
  const fs::path dir =
      fs::temp_directory_path() / ("kestrava2-bench-" + std::to_string(model) + (shortSeries ? "-short" : ""));
  fs::create_directories(dir);
  std::ostringstream map;
  map << "ncols " << kCols << "\nnrows " << kRows << "\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n";
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) map << ((i / 10 + j / 10) % 2 + 1) << (j + 1 < kCols ? " " : "\n");
  }
  writeFile(dir / "veg.asc", map.str());
  writeFile(dir / "k.txt", "1 100 open\n2 60 wood\n");
  writeFile(dir / "f.txt", "1 0.3 open\n2 0.6 wood\n");
  // Table paths in a schedule are taken from the working directory.
  writeFile(dir / "ksched.txt", "1\n0 " + (dir / "k.txt").string() + "\n");
  writeFile(dir / "fsched.txt", "1\n0 " + (dir / "f.txt").string() + "\n");
  writeFile(dir / "src.txt", "1\nmiddle 100 100.5 100.5 0 0 0 0 0 0\n");
  writeFile(dir / "cells.col", "0\n");
  std::ostringstream settings;
  settings << "DoublePopulationMode=0\nEndTime=" << kGenerations
           << "\nGenerationTime=25\nRealBPTime=-30000\nGrowthRate=0.5\nMigrationRate=0.2\n"
           << "ChosenDemographicModel=" << model << "\nNumGeneticSimulations=0\n"
           << "PresVegetationFile=" << (dir / "veg.asc").string() << "\nVeg2KFile=" << (dir / "ksched.txt").string()
           << "\nVeg2FFile=" << (dir / "fsched.txt").string() << "\nFrictionChoice=0\nPopDensityFile="
           << (dir / "src.txt").string() << "\nArrivalCellFile=" << (dir / "cells.col").string() << "\n";
  if (shortSeries) settings << "AllowShortIntForNumberOfIndividuals=1\n";
  writeFile(dir / "settings.txt", settings.str());
  return dir;
}

std::unique_ptr<World> buildWorld(const fs::path& dir) {
  auto world = std::make_unique<World>();
  const my_string path((dir / "settings.txt").string().c_str());
  loadRunSettings(world->settings, path);
  if (world->BuildWorld() == 0) return nullptr;
  return world;
}

// User and system processor seconds of the process so far.
void processTimes(double& user, double& system) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  user = static_cast<double>(usage.ru_utime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec);
  system = static_cast<double>(usage.ru_stime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
}

// Bytes per second of one plain fill of a fresh buffer of `bytes`.
double fillBandwidth(std::size_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<char[]> buffer(new char[bytes]);
  std::memset(buffer.get(), 1, bytes);
  benchmark::DoNotOptimize(buffer.get());
  benchmark::ClobberMemory();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return static_cast<double>(bytes) / took.count();
}

// Arguments: the model, and 1 for a 16-bit history.
void BM_DemographicPhase(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  const bool shortSeries = state.range(1) != 0;
  AOS.close();
  AOS.open("/dev/null");
  set_ran3_seed_source([] { return -20261212L; });
  const fs::path dir = makeLandscape(model, shortSeries);
  std::size_t historyBytes = 0;
  double bandwidth = 0.0;
  double phaseSeconds = 0.0;
  double processSeconds = 0.0;
  double userSeconds = 0.0;
  double systemSeconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = buildWorld(dir);
    if (!world) {
      state.SkipWithError("the world could not be built");
      break;
    }
    historyBytes = world->stateDB->bytesAllocated();
    bandwidth = fillBandwidth(historyBytes);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t processStart = std::clock();
    double userStart = 0.0;
    double systemStart = 0.0;
    processTimes(userStart, systemStart);
    float elapsed = 0.0f;
    if (world->SimulateWorld(elapsed) == 0) {
      state.SkipWithError("the simulation failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    phaseSeconds += took.count();
    processSeconds += static_cast<double>(std::clock() - processStart) / CLOCKS_PER_SEC;
    double userEnd = 0.0;
    double systemEnd = 0.0;
    processTimes(userEnd, systemEnd);
    userSeconds += userEnd - userStart;
    systemSeconds += systemEnd - systemStart;
    state.PauseTiming();
    world.reset();
    state.ResumeTiming();
  }
  if (phaseSeconds <= 0.0) return;
  const double cellGenerations = static_cast<double>(kRows) * kCols * kGenerations;
  const double perSecond = cellGenerations * static_cast<double>(state.iterations()) / phaseSeconds;
  // Every cell and generation writes its entries of the history.
  const double bytesPerCellGeneration = static_cast<double>(historyBytes) / (kRows * kCols * (kGenerations + 1.0));
  state.counters["cell_generations_per_second"] = perSecond;
  state.counters["history_bytes"] = static_cast<double>(historyBytes);
  state.counters["bytes_per_cell_generation"] = bytesPerCellGeneration;
  state.counters["history_GB_per_s"] = perSecond * bytesPerCellGeneration / 1e9;
  state.counters["fill_GB_per_s"] = bandwidth / 1e9;
  state.counters["share_of_fill"] = perSecond * bytesPerCellGeneration / bandwidth;
  state.counters["process_cpu_s"] = processSeconds / static_cast<double>(state.iterations());
  // The system's share is mostly the first touch of the history's pages.
  state.counters["user_s"] = userSeconds / static_cast<double>(state.iterations());
  state.counters["system_s"] = systemSeconds / static_cast<double>(state.iterations());
  fs::remove_all(dir);
}

BENCHMARK(BM_DemographicPhase)
    ->ArgNames({"model", "short"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
