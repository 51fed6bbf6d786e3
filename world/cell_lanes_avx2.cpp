// The eight-lane step of cell_lanes.h, compiled for AVX2 where the build
// targets x86-64 (world/CMakeLists.txt); taken only on a processor that has
// it. The values are those of the four-lane and the per-cell steps: AVX2
// brings no fused multiply-add, so every operation rounds as the scalar one.
#include "cell_lanes.h"

#if defined(KESTRAVA2_AVX2_LANES) && defined(__AVX2__)

namespace {

bool stepBlockWide(const CellSweepArrays& a, int first, int end, float onePlusR, float m, bool shortSeries,
                   std::uint8_t* settle) {
  return celllanes::stepBlock<8>(a, first, end, onePlusR, m, shortSeries, settle);
}

}  // namespace

CellLanesStep wideCellLanesStep() { return __builtin_cpu_supports("avx2") ? &stepBlockWide : nullptr; }

#else

CellLanesStep wideCellLanesStep() { return nullptr; }

#endif
