// Throughput of the genetic phase: gene trees built backwards through a
// recorded history, with their mutations, simulation after simulation; and
// whole runs (demography, then the genetic simulations with their files).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// The same 3 x 3 case as a whole run: every cell founded with 100 at
// generation 0 (K = 100, growth 0.5), then 1,000 genetic simulations of one
// DNA locus, each writing its project file.
fs::path makeGridRun() {
  const fs::path dir = fs::temp_directory_path() / "kestrava2-bench-genetics";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ostringstream map;
  map << "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n1 1 1\n1 1 1\n1 1 1\n";
  writeFile(dir / "veg.asc", map.str());
  writeFile(dir / "k.txt", "1 100 open\n");
  writeFile(dir / "f.txt", "1 0.5 open\n");
  writeFile(dir / "ksched.txt", "1\n0 " + (dir / "k.txt").string() + "\n");
  writeFile(dir / "fsched.txt", "1\n0 " + (dir / "f.txt").string() + "\n");
  std::ostringstream sources;
  std::ostringstream samples;
  sources << 9 << "\n";
  samples << 9 << "\n";
  for (int r = 0; r < kSide; ++r) {
    for (int c = 0; c < kSide; ++c) {
      sources << "s" << r << c << " " << kN << " " << (2.5 - r) << " " << (c + 0.5) << " 0 0 0 0 0 0\n";
      samples << "p" << r << c << " " << kCopies << " 0 " << (2.5 - r) << " " << (c + 0.5) << "\n";
    }
  }
  writeFile(dir / "src.txt", sources.str());
  writeFile(dir / "grid.sam", samples.str());
  writeFile(dir / "chromosome.par", "1\n#chromosome\n1\nDNA 1 0 0.0001 0.5\n");
  writeFile(dir / "cells.col", "0\n");
  std::ostringstream settings;
  settings << "DoublePopulationMode=0\nEndTime=" << kEndTime << "\nGenerationTime=25\nRealBPTime=-500000\n"
           << "ChosenDemographicModel=1\nGrowthRate=0.5\nMigrationRate=0.1\n"
           << "PresVegetationFile=" << (dir / "veg.asc").string() << "\nVeg2KFile=" << (dir / "ksched.txt").string()
           << "\nVeg2FFile=" << (dir / "fsched.txt").string() << "\nFrictionChoice=0\nPopDensityFile="
           << (dir / "src.txt").string() << "\nArrivalCellFile=" << (dir / "cells.col").string()
           << "\nNumGeneticSimulations=" << kSimulations << "\nSampleFile=" << (dir / "grid.sam").string()
           << "\nGeneticFile=" << (dir / "chromosome.par").string()
           << "\nGenotypicData=0\nMaxNumGenerations=10000000\nTauValue=0\nAncestralSize=" << 9 * kN
           << "\nGenealogiesFile=0\nNexusFile=0\nTemporalCoalescenceFile=0\n";
  writeFile(dir / "settings.txt", settings.str());
  return dir;
}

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

void BM_WholeRunGrid(benchmark::State& state) {
  silenceLog();
  set_ran3_seed_source([] { return -1212L; });
  const fs::path dir = makeGridRun();
  for (auto _ : state) {
    if (!runWhole(dir, "settings.txt")) state.SkipWithError("the run failed");
  }
  state.counters["simulations_per_second"] =
      benchmark::Counter(kSimulations, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_resident_MB"] = peakResidentMegabytes();
  set_ran3_seed_source(nullptr);
  fs::remove_all(dir);
}

BENCHMARK(BM_WholeRunGrid)->Unit(benchmark::kMillisecond)->Iterations(1);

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
