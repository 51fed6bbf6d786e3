// The deviates of the stochastic density model on their own: Poisson and
// binomial draws in the order the cell step asks for them (a Poisson count
// of every cell's grown size, one of its emigrants, binomials that deal the
// emigrants out), and each deviate at a few fixed parameters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "stat_utils.h"

namespace {

constexpr int kCells = 40000;

// Cells settled near their capacities (stripes of 100 and 60), each
// generation a Poisson count of its size, a fifth of it as the mean of its
// emigrants and binomials over three directions. The size then follows the
// count, so the means wander as a settled grid's do.
void BM_CellStepDraws(benchmark::State& state) {
  seed_ran3(-20261212L);
  long idum = 1;
  std::vector<int> size(kCells);
  for (int i = 0; i < kCells; ++i) size[static_cast<std::size_t>(i)] = (i / 10) % 2 == 0 ? 100 : 60;
  const float shares[3] = {0.25f, 0.33333334f, 0.5f};
  long sum = 0;
  for (auto _ : state) {
    for (int& n : size) {
      const int count = static_cast<int>(poidev(static_cast<float>(n), &idum));
      int remaining = std::min(static_cast<int>(poidev(0.2f * static_cast<float>(count), &idum)), count);
      for (const float p : shares) {
        const int dealt = static_cast<int>(bnldev(p, remaining));
        remaining -= dealt;
        sum += dealt;
      }
      // Pulled back towards the start so that no cell drifts off.
      n = std::clamp((count + n) / 2, 1, 400);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kCells);
}
BENCHMARK(BM_CellStepDraws)->Unit(benchmark::kMillisecond);

// Argument: the mean times 10.
void BM_Poidev(benchmark::State& state) {
  seed_ran3(-20261212L);
  long idum = 1;
  const float mean = static_cast<float>(state.range(0)) / 10.0f;
  float sum = 0.0f;
  for (auto _ : state) sum += poidev(mean, &idum);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Poidev)->ArgName("mean_x10")->Arg(30)->Arg(200)->Arg(1000)->Arg(100000);

// Arguments: the probability in thousandths, the number of trials.
void BM_Bnldev(benchmark::State& state) {
  seed_ran3(-20261212L);
  const float p = static_cast<float>(state.range(0)) / 1000.0f;
  const int n = static_cast<int>(state.range(1));
  float sum = 0.0f;
  for (auto _ : state) sum += bnldev(p, n);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Bnldev)->ArgNames({"p_x1000", "n"})->Args({333, 20})->Args({333, 40})->Args({10, 60})->Args({500, 1000});

}  // namespace
