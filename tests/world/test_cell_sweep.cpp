// The sweep of the one-layer models over the cells' copies against the
// per-cell steps it stands for: the same history, entry for entry, the same
// cells afterwards and the same log, on small grids with holes, cells
// without capacity, neighbours that cannot receive and a 16-bit store that
// overflows; and the cases the sweep leaves to the per-cell steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cell.h"
#include "cell_sweep.h"
#include "containers.h"
#include "history_view.h"
#include "settings.h"
#include "support/grid_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::GridFixture;
using testsupport::GridPlan;

struct Outcome {
  std::vector<int> history;            // every entry of the view, record by record
  std::vector<std::int64_t> cells;     // N, fraction and accumulator bits, colonised
  std::string log;
};

std::int64_t bitsOf(float f) {
  std::int32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

Outcome outcomeOf(GridFixture& g, const testsupport::LogCapture& log) {
  Outcome o;
  const HistoryView v = g.store().view();
  for (int i = 0; i < v.numCells(); ++i) {
    for (int t = 0; t <= v.lastGeneration(); ++t) {
      o.history.push_back(v.N(i, 0, t));
      for (int side = 0; side < 4; ++side) o.history.push_back(v.arrivals(i, 0, static_cast<HistorySide>(side), t));
    }
  }
  for (const cell* c : g.cells()) {
    const State& s = c->states[0];
    o.cells.push_back(s.N);
    o.cells.push_back(s.BilanMigr);
    o.cells.push_back(c->colonised ? 1 : 0);
    for (float f : {s.FractionalGrowth, s.FractionalMigr_N, s.FractionalMigr_W, s.FractionalMigr_S, s.FractionalMigr_E}) {
      o.cells.push_back(bitsOf(f));
    }
  }
  o.log = log.text();
  return o;
}

struct SweepCase {
  const char* name;
  int model;
  bool shortSeries;
  int K;           // capacity of the open cells
  int founders;    // in the corner; half of them at row 1, column 1
  float migration;
  bool overflows = false;  // a value beyond the 16-bit store, reported
  // A 6 x 12 grid instead: rows of three whole groups of four cells, most
  // of whose neighbours lie at one distance in the list, so that the
  // commits go side by side; a hole and a short row break some groups.
  bool wide = false;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// A grid of open cells: one without capacity, some frictions changed and
// founders in three places, a half and a third of the case's number in the
// second and third.
struct PlanShape {
  int endTime;
  std::vector<std::string> mask;
  std::pair<int, int> noCapacity;
  std::vector<std::tuple<int, int, float>> frictions;
  std::pair<int, int> founders[3];
};

GridPlan planFrom(const SweepCase& c, const PlanShape& shape) {
  GridPlan plan;
  plan.endTime = shape.endTime;
  plan.shortSeries = c.shortSeries;
  plan.mask = shape.mask;
  const std::size_t rows = shape.mask.size();
  const std::size_t cols = shape.mask[0].size();
  std::vector<std::vector<int>> K(rows, std::vector<int>(cols, c.K));
  K[shape.noCapacity.first][shape.noCapacity.second] = 0;
  std::vector<std::vector<float>> F(rows, std::vector<float>(cols, 0.4f));
  for (const auto& [row, col, f] : shape.frictions) F[row][col] = f;
  std::vector<std::vector<int>> N(rows, std::vector<int>(cols, 0));
  const int founders[3] = {c.founders, c.founders / 2, c.founders / 3};
  for (int k = 0; k < 3; ++k) N[shape.founders[k].first][shape.founders[k].second] = founders[k];
  plan.layers[0].K = K;
  plan.layers[0].F = F;
  plan.layers[0].N = N;
  return plan;
}

// A 4 x 6 grid with a hole, a cell without capacity, cells whose friction
// keeps everybody out (so that the corner sends all its emigrants east)
// and, for model 1, one that is not accessible; or, wide, a 6 x 12 grid run
// long enough for the fronts to meet.
GridPlan planOf(const SweepCase& c) {
  if (c.wide) {
    return planFrom(c, {40,
                        {"############", "############", "#####.######", "############", "############", "#########..."},
                        {3, 7},
                        {{1, 2, 0.9f}, {4, 9, 1.0f}},
                        {{0, 0}, {3, 10}, {5, 3}}});
  }
  // F[1][0] = 1: the corner sends east only.
  return planFrom(c, {12, {"######", "##.###", "######", "####.#"}, {2, 3}, {{0, 4, 1.0f}, {1, 0, 1.0f}, {3, 1, 0.2f}},
                      {{0, 0}, {1, 1}, {3, 5}}});
}

void prepare(GridFixture& g, const SweepCase& c) {
  g.setDouble(DBL_GrowthRate, 0.6);
  g.setDouble(DBL_MigrationRate, c.migration);
  g.setInt(INT_ChosenDemographicModel, c.model);
  g.at(2, 1)->accessible = false;
  g.recordInitialDensities();
}

// The per-cell steps and the driver's commit, generation by generation.
Outcome perCell(const SweepCase& c, testsupport::LogCapture& log) {
  GridFixture g(planOf(c));
  prepare(g, c);
  log.clear();
  for (int t = 1; t <= g.endTime(); ++t) {
    g.beginGeneration();
    const DemographicRates rates = testsupport::currentRates();
    g.passOverOccupied(0, [&](cell* x) {
      if (c.model == 1) {
        x->iterateDensity_BaseModel_MigrMax_fast(0, rates);
      } else {
        x->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(0, c.model == 3, true, rates);
      }
    });
    g.commitGeneration();
    if (g.store().recordOverflow) break;
  }
  return outcomeOf(g, log);
}

// The sweep over the same cells, taken once for the whole run.
Outcome swept(const SweepCase& c, testsupport::LogCapture& log) {
  GridFixture g(planOf(c));
  prepare(g, c);
  log.clear();
  MY_TIArrayAsVector<cell> list(64, 16);
  list.ownsElements = 0;
  for (cell* x : g.cells()) list.Add(x);
  {
    CellSweep sweep(list, g.store(), c.model);
    EXPECT_TRUE(sweep.ready());
    cell* current = nullptr;
    for (int t = 1; t <= g.endTime(); ++t) {
      g.beginGeneration();
      sweep.runGeneration(t, testsupport::currentRates(), current);
      EXPECT_EQ(current, g.cells().back());
      if (g.store().recordOverflow) break;
    }
  }
  return outcomeOf(g, log);
}

class SweepRuns : public ::testing::TestWithParam<SweepCase> {
 protected:
  testsupport::LogCapture log;
};

// Eight cells side by side where the processor has room for them, and four.
TEST_P(SweepRuns, LeaveTheHistoryCellsAndLogOfThePerCellSteps) {
  const SweepCase& c = GetParam();
  const Outcome expected = perCell(c, log);
  for (const bool narrow : {false, true}) {
    CellSweep::useNarrowLanesOnly(narrow);
    const Outcome got = swept(c, log);
    CellSweep::useNarrowLanesOnly(false);
    ASSERT_EQ(got.history.size(), expected.history.size());
    std::size_t differing = 0;
    for (std::size_t k = 0; k < got.history.size(); ++k) differing += got.history[k] != expected.history[k] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << (narrow ? "four lanes" : "widest lanes");
    EXPECT_EQ(got.cells, expected.cells);
    EXPECT_EQ(got.log, expected.log);
  }
  // The overflow cases report arrivals and densities alike.
  const bool reported = expected.log.find("does not fit the 16-bit history store") != std::string::npos;
  EXPECT_EQ(reported, c.overflows) << expected.log;
}

INSTANTIATE_TEST_SUITE_P(
    ModelsWidthsAndOverflows, SweepRuns,
    ::testing::Values(SweepCase{"Model1", 1, false, 100, 60, 0.3f}, SweepCase{"Model2", 2, false, 100, 60, 0.3f},
                      SweepCase{"Model3", 3, false, 100, 60, 0.3f},
                      SweepCase{"Model1Short", 1, true, 100, 60, 0.3f},
                      SweepCase{"Model3Short", 3, true, 100, 60, 0.3f},
                      // Densities and arrivals beyond 16 bits in the same
                      // generation: the reports in the per-cell order.
                      SweepCase{"Model1ShortOverflow", 1, true, 200000, 30000, 0.9f, true},
                      SweepCase{"Model3ShortOverflow", 3, true, 200000, 30000, 0.9f, true},
                      // Emigration rates beyond 1: the take-back.
                      SweepCase{"Model2TakeBack", 2, false, 100, 60, 1.7f},
                      SweepCase{"Model1TakeBack", 1, false, 100, 60, 1.7f},
                      SweepCase{"Model1Wide", 1, false, 100, 60, 0.3f, false, true},
                      SweepCase{"Model1WideShort", 1, true, 100, 60, 0.3f, false, true},
                      SweepCase{"Model3Wide", 3, false, 100, 60, 0.3f, false, true},
                      SweepCase{"Model1WideShortOverflow", 1, true, 200000, 30000, 0.9f, true, true},
                      SweepCase{"Model1WideTakeBack", 1, false, 100, 60, 1.7f, false, true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// What the sweep cannot step it leaves to the per-cell steps, and it then
// takes nothing from the cells and gives nothing back.
TEST(CellSweep, LeavesToThePerCellStepsWhatItCannotStep) {
  GridPlan plan;
  plan.layers[0].K = {{100, 100}, {100, 100}};
  plan.layers[0].N = {{5, 0}, {0, 0}};
  GridFixture g(plan);
  MY_TIArrayAsVector<cell> list(8, 8);
  list.ownsElements = 0;
  for (cell* x : g.cells()) list.Add(x);
  EXPECT_TRUE(CellSweep(list, g.store(), 1).ready());
  for (const int model : {0, 4, 21}) EXPECT_FALSE(CellSweep(list, g.store(), model).ready()) << model;

  g.state(0, 1).BilanMigr = 3;  // a balance from outside
  EXPECT_FALSE(CellSweep(list, g.store(), 1).ready());
  EXPECT_EQ(g.state(0, 1).BilanMigr, 3);
  g.state(0, 1).BilanMigr = 0;

  g.at(1, 0)->dbIndex = 3;  // a record that is not the cell's
  EXPECT_FALSE(CellSweep(list, g.store(), 1).ready());
  g.at(1, 0)->dbIndex = 2;

  MY_TIArrayAsVector<cell> shorter(8, 8);
  shorter.ownsElements = 0;
  shorter.Add(g.at(0, 0));
  EXPECT_FALSE(CellSweep(shorter, g.store(), 1).ready());
}

TEST(CellSweep, TwoLayersGoCellByCell) {
  GridPlan plan;
  plan.layers.resize(2);
  plan.layers[0].K = {{100, 100}};
  plan.layers[1].K = {{100, 100}};
  GridFixture g(plan);
  MY_TIArrayAsVector<cell> list(8, 8);
  list.ownsElements = 0;
  for (cell* x : g.cells()) list.Add(x);
  EXPECT_FALSE(CellSweep(list, g.store(), 1).ready());
}

}  // namespace

// A row is written once per generation, so the records that stay zero are
// left as the row was cleared; a generation stepped again (a caller's
// second IterateCells) must still overwrite what the first left there.
TEST(CellSweep, AGenerationSteppedAgainOverwritesItsRow) {
  GridPlan plan;
  plan.endTime = 3;
  plan.mask = {"########", "########"};
  plan.layers[0].K = std::vector<std::vector<int>>(2, std::vector<int>(8, 100));
  plan.layers[0].F = std::vector<std::vector<float>>(2, std::vector<float>(8, 0.4f));
  plan.layers[0].N = std::vector<std::vector<int>>(2, std::vector<int>(8, 40));
  GridFixture g(plan);
  g.setDouble(DBL_GrowthRate, 0.6);
  g.setDouble(DBL_MigrationRate, 0.3);
  g.recordInitialDensities();
  MY_TIArrayAsVector<cell> list(16, 16);
  list.ownsElements = 0;
  for (cell* x : g.cells()) list.Add(x);
  const int t = g.beginGeneration();
  cell* current = nullptr;
  CellSweep sweep(list, g.store(), 1);
  ASSERT_TRUE(sweep.ready());
  sweep.runGeneration(t, testsupport::currentRates(), current);
  const HistoryView v = g.store().view();
  ASSERT_GT(v.N(0, 0, t), 0);
  ASSERT_GT(v.arrivals(0, 0, FROM_EAST, t), 0);

  sweep.giveBack();
  for (cell* x : g.cells()) x->states[0].N = 0;
  sweep.takeCells();
  sweep.runGeneration(t, testsupport::currentRates(), current);
  int nonZero = 0;
  for (int i = 0; i < v.numCells(); ++i) {
    nonZero += v.N(i, 0, t) != 0 ? 1 : 0;
    for (int side = 0; side < 4; ++side) nonZero += v.arrivals(i, 0, static_cast<HistorySide>(side), t) != 0 ? 1 : 0;
  }
  EXPECT_EQ(nonZero, 0);
}
