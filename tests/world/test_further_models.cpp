// The further density steps, which no model number selects: each variant
// run beside the live step it varies, on the same small grid, where the two
// must agree (nothing the variant changes comes into play) and where they
// must differ (only in what the variant changes); the eight-neighbour
// diffusion; the rates the variants read; and every variant's balances over
// a whole grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TException.h"
#include "cell.h"
#include "demographic_rates.h"
#include "globalDefs.h"
#include "grid.h"
#include "settings.h"
#include "support/grid_fixture.h"
#include "support/log_capture.h"

namespace {

using testsupport::currentRates;
using testsupport::GridFixture;
using testsupport::GridPlan;
using testsupport::Matrix;

using ClassTable = Grid<std::array<float, 4>>;
using ClassRow = std::array<float, 4>;  // north, east, south, west
using Step = std::function<int(cell*, int, const DemographicRates&)>;

constexpr int kUnwritten = -7777;  // sentinel of the history entries no step wrote
constexpr ClassRow kNoRates = {0.0f, 0.0f, 0.0f, 0.0f};

// Neighbour positions of the centre (1, 1) of a 3 x 3 grid, by dealing
// direction (north, west, south, east).
constexpr int kRow[4] = {0, 1, 2, 1};
constexpr int kCol[4] = {1, 0, 1, 2};

// ---------------------------------------------------------------------------
// Running a step on a grid and recording all it changed
// ---------------------------------------------------------------------------

// Every value a step can change, by name: the states of every cell and
// layer before the commit of the last generation, the step results, and the
// history of every generation run.
using Outcome = std::map<std::string, double>;

// "what r,c Ll", with a generation "what(t) r,c Ll" (built by appending:
// a literal before a string trips a false warning of GCC 12).
std::string key(const std::string& what, int row, int col, int layer, int t = -1) {
  std::string k = what;
  if (t >= 0) {
    k += '(';
    k += std::to_string(t);
    k += ')';
  }
  k += ' ';
  k += std::to_string(row);
  k += ',';
  k += std::to_string(col);
  k += " L";
  k += std::to_string(layer);
  return k;
}

std::string key(const std::string& what, const cell* c, int layer, int t = -1) {
  return key(what, c->row, c->column, layer, t);
}

// The names whose values differ (or that only one outcome holds).
std::vector<std::string> differences(const Outcome& a, const Outcome& b) {
  std::vector<std::string> out;
  for (const auto& [key, value] : a) {
    const auto other = b.find(key);
    if (other == b.end() || !(other->second == value || (std::isnan(value) && std::isnan(other->second)))) {
      out.push_back(key);
    }
  }
  for (const auto& [key, value] : b) {
    if (a.count(key) == 0) out.push_back(key);
  }
  return out;
}

void addStates(Outcome& out, const GridFixture& grid) {
  for (const cell* c : grid.cells()) {
    for (int l = 0; l < grid.layers(); ++l) {
      const State& s = c->states[l];
      out[key("N", c, l)] = s.N;
      out[key("balance", c, l)] = static_cast<double>(s.BilanMigr);
      out[key("growthFraction", c, l)] = s.FractionalGrowth;
      out[key("carriedN", c, l)] = s.FractionalMigr_N;
      out[key("carriedW", c, l)] = s.FractionalMigr_W;
      out[key("carriedS", c, l)] = s.FractionalMigr_S;
      out[key("carriedE", c, l)] = s.FractionalMigr_E;
      out[key("carried01", c, l)] = s.FractionalMigr_P1_to_P2;
      out[key("carried10", c, l)] = s.FractionalMigr_P2_to_P1;
      out[key("remainder", c, l)] = c->emigrantRemainder[l];
    }
  }
}

// What a cell recorded as sent towards each direction at t, read from the
// neighbours' facing series; -1 where no neighbour.
std::array<int, 4> recordedSends(const cell* c, int t, int layer) {
  return {c->north ? c->north->getmS(t, layer) : -1, c->west ? c->west->getmE(t, layer) : -1,
          c->south ? c->south->getmN(t, layer) : -1, c->east ? c->east->getmW(t, layer) : -1};
}

void addHistory(Outcome& out, const GridFixture& grid, int first, int last) {
  const char* sent[4] = {"sentN", "sentW", "sentS", "sentE"};
  for (const cell* c : grid.cells()) {
    for (int t = first; t <= last; ++t) {
      for (int l = 0; l < grid.layers(); ++l) {
        out[key("N", c, l, t)] = c->getN(t, l);
        const std::array<int, 4> s = recordedSends(c, t, l);
        for (int d = 0; d < 4; ++d) out[key(sent[d], c, l, t)] = s[d];
      }
      if (grid.layers() == 2) {
        out[key("moved01", c, 0, t)] = c->history->get_migrBetweenDemes(0, 1, t);
        out[key("moved10", c, 0, t)] = c->history->get_migrBetweenDemes(1, 0, t);
      }
    }
  }
}

// One or two layers; every cell of m-map class 1, whose rates are the rows
// given per layer (class 0 has none).
struct Scenario {
  GridPlan plan;
  std::vector<std::pair<int, double>> doubles;  // settings slots
  std::vector<std::pair<int, int>> ints = {{INT_DispersalConstraint, 1}, {INT_MigrDecrease, 1}};
  ClassRow classRow[2] = {kNoRates, kNoRates};
  std::function<void(GridFixture&)> prepare;  // changes to the cells before the first generation
  int firstGeneration = 1;
  int generations = 1;
};

ClassTable classTable(const ClassRow rows[2]) {
  ClassTable table;
  table.make(2, 4, kNoRates);
  for (int l = 0; l < 2; ++l) table[l][1] = rows[l];
  return table;
}

// Runs the scenario's generations as the driver runs them: one pass per
// layer over the cells holding individuals in some layer, then the commit.
Outcome run(const Scenario& sc, const Step& step) {
  GridFixture grid(sc.plan);
  for (const auto& [slot, value] : sc.doubles) grid.setDouble(slot, value);
  for (const auto& [slot, value] : sc.ints) grid.setInt(slot, value);
  const ClassTable table = classTable(sc.classRow);
  for (cell* c : grid.cells()) c->mMapClass = 1;
  if (sc.prepare) sc.prepare(grid);
  grid.fillHistory(kUnwritten);
  grid.recordInitialDensities();
  cell::_Current_time = sc.firstGeneration - 1;

  const int layers = grid.layers();
  const auto occupied = [layers](cell* c) {
    for (int l = 0; l < layers; ++l) {
      if (c->states[l].N > 0) return true;
    }
    return false;
  };
  Outcome out;
  for (int g = 0; g < sc.generations; ++g) {
    const int t = grid.beginGeneration();
    const DemographicRates rates = currentRates().withFurtherModels(grid.settings(), table);
    for (int l = 0; l < layers; ++l) {
      grid.pass(l, occupied, [&](cell* c) { out[key("result", c, l, t)] = step(c, l, rates); });
    }
    if (g + 1 == sc.generations) addStates(out, grid);
    grid.commitGeneration();
  }
  addHistory(out, grid, sc.firstGeneration, sc.firstGeneration + sc.generations - 1);
  return out;
}

// The centre (1, 1) of a 3 x 3 grid holding n[l] in layer l with capacity
// K; its four neighbours have K 1000 and the frictions F (dealing order),
// the corners K 1000 and F 1 (they receive nobody).
GridPlan crossPlan(int layers, std::array<int, 2> n, int K, std::array<float, 4> F, int endTime = 20) {
  GridPlan plan;
  plan.layers.resize(layers);
  for (int l = 0; l < layers; ++l) {
    plan.layers[l].K = Matrix<int>(3, std::vector<int>(3, 1000));
    plan.layers[l].F = Matrix<float>(3, std::vector<float>(3, 1.0f));
    plan.layers[l].N = Matrix<int>(3, std::vector<int>(3, 0));
    plan.layers[l].K[1][1] = K;
    plan.layers[l].F[1][1] = 0.5f;
    plan.layers[l].N[1][1] = n[l];
    for (int d = 0; d < 4; ++d) plan.layers[l].F[kRow[d]][kCol[d]] = F[d];
  }
  plan.endTime = endTime;
  return plan;
}

// A few rows of cells with both layers founded in some of them.
GridPlan smallTwoLayerGrid(int endTime) {
  GridPlan plan;
  plan.layers.resize(2);
  plan.layers[0].K = {{300, 250, 0, 280}, {260, 300, 240, 300}, {300, 220, 300, 260}};
  plan.layers[0].F = {{0.4f, 0.6f, 0.5f, 0.3f}, {0.7f, 0.5f, 0.2f, 0.45f}, {0.35f, 0.9f, 0.55f, 0.5f}};
  plan.layers[0].N = {{200, 0, 0, 0}, {0, 120, 0, 0}, {0, 0, 0, 40}};
  plan.layers[1].K = {{250, 300, 200, 0}, {300, 260, 300, 280}, {240, 300, 260, 300}};
  plan.layers[1].F = {{0.5f, 0.3f, 0.6f, 0.5f}, {0.4f, 0.8f, 0.5f, 0.25f}, {0.6f, 0.45f, 0.3f, 0.5f}};
  plan.layers[1].N = {{90, 0, 0, 0}, {0, 150, 0, 0}, {0, 0, 0, 0}};
  plan.endTime = endTime;
  return plan;
}

// Two-layer rates; no delay unless set.
std::vector<std::pair<int, double>> twoLayerRates(double r0, double r1, double m0, double m1, double a01,
                                                  double a10, double delay = 0.0) {
  return {{DBL_GrowthRate, r0},        {DBL_GrowthRate_P2, r1},     {DBL_MigrationRate, m0},
          {DBL_MigrationRate_P2, m1},  {DBL_MigrRate_P1_to_P2, a01}, {DBL_MigrRate_P2_to_P1, a10},
          {DBL_DelayedMigration, delay}};
}

std::vector<std::pair<int, double>> oneLayerRates(double r, double m) {
  return {{DBL_GrowthRate, r}, {DBL_MigrationRate, m}};
}

// The live steps.
Step modelTwoOrThree(bool stochastic, bool binomial) {
  return [=](cell* c, int l, const DemographicRates& r) {
    return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(l, stochastic, binomial, r);
  };
}

Step twoLayerModel(int competition, bool stochastic = false, bool binomial = false) {
  return [=](cell* c, int l, const DemographicRates& r) {
    return c->iterateDensity_doubleLayer_assimilation(l, competition, stochastic, binomial, r);
  };
}


// Expects `b` to differ from `a` somewhere, and only in names that begin
// with one of the prefixes, and `b` to hold the given values (to within a
// float's rounding).
void expectDifferOnlyIn(const Outcome& a, const Outcome& b, const std::vector<std::string>& prefixes,
                        const std::map<std::string, double>& values) {
  const std::vector<std::string> differing = differences(a, b);
  EXPECT_FALSE(differing.empty());
  for (const std::string& key : differing) {
    bool allowed = false;
    for (const std::string& p : prefixes) allowed = allowed || key.compare(0, p.size(), p) == 0;
    EXPECT_TRUE(allowed) << key << ": " << (a.count(key) ? a.at(key) : -1) << " and "
                         << (b.count(key) ? b.at(key) : -1);
  }
  for (const auto& [key, value] : values) {
    ASSERT_EQ(b.count(key), 1u) << key;
    EXPECT_NEAR(b.at(key), value, 1e-5 * std::max(1.0, std::fabs(value))) << key;
  }
}

// ---------------------------------------------------------------------------
// The rates of the further steps
// ---------------------------------------------------------------------------

TEST(FurtherRates, CarryTheClassRatesTheConstraintTheDecreaseAndTheCellSize) {
  TExtendedSettings settings;
  settings.setdoubleParameterFast(DBL_GrowthRate, 0.2);
  settings.setdoubleParameterFast(DBL_MigrationRate, 0.1);
  settings.setIntParameterFast(INT_DispersalConstraint, 2);
  settings.setIntParameterFast(INT_MigrDecrease, 3);
  settings.gridHeader.cellsize = 2500.0;
  const ClassRow rows[2] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}};
  const ClassTable table = classTable(rows);
  const DemographicRates base = DemographicRates::fromSettings(settings, 1);
  const DemographicRates r = base.withFurtherModels(settings, table);
  EXPECT_EQ(r.growth[0], base.growth[0]);
  EXPECT_EQ(r.oneLayerMigration, base.oneLayerMigration);
  EXPECT_EQ(r.dispersalConstraint, 2);
  EXPECT_EQ(r.migrationDecrease, 3);
  EXPECT_EQ(r.cellSize, 2500.0);
  EXPECT_EQ(r.migrationClasses, 4);
  EXPECT_EQ(r.classMigration[0][1], rows[0]);
  EXPECT_EQ(r.classMigration[1][1], rows[1]);
  EXPECT_EQ(r.ofGeneration(nullptr, 3).classMigration[1], r.classMigration[1]);

  // A table of one layer leaves layer 1 without rates; no table, none.
  ClassTable one;
  one.make(1, 4, kNoRates);
  EXPECT_NE(base.withFurtherModels(settings, one).classMigration[0], nullptr);
  EXPECT_EQ(base.withFurtherModels(settings, one).classMigration[1], nullptr);
  EXPECT_EQ(base.withFurtherModels(settings, ClassTable()).classMigration[0], nullptr);
}

TEST(FurtherRates, AConstraintOtherThanZeroOneOrTwoAndADecreaseBelowOneAreErrorsNamingTheSetting) {
  struct Case {
    int constraint;
    int decrease;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {0, 1, nullptr},
      {2, 7, nullptr},
      {3, 1, "The value 3 for DispersalConstraint is not allowed. It should be 0, 1 or 2"},
      {-1, 1, "The value -1 for DispersalConstraint is not allowed. It should be 0, 1 or 2"},
      {1, 0, "The value 0 for MigrDecrease is not allowed. It should be 1 or more"},
      {1, -2, "The value -2 for MigrDecrease is not allowed. It should be 1 or more"},
      {UNSET_INT_PARAMETER, 1, "The parameter 'DispersalConstraint' is not defined in the inputfile!"},
      {1, UNSET_INT_PARAMETER, "The parameter 'MigrDecrease' is not defined in the inputfile!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.constraint) + " " + std::to_string(c.decrease));
    TExtendedSettings settings;
    settings.setIntParameterFast(INT_DispersalConstraint, c.constraint);
    settings.setIntParameterFast(INT_MigrDecrease, c.decrease);
    const DemographicRates base;
    if (c.message == nullptr) {
      EXPECT_EQ(base.withFurtherModels(settings, ClassTable()).dispersalConstraint, c.constraint);
      continue;
    }
    try {
      base.withFurtherModels(settings, ClassTable());
      ADD_FAILURE() << "no TException";
    } catch (const TException& e) {
      EXPECT_EQ(std::string(e.getMessage().c_str()), c.message);
      EXPECT_EQ(e.getKind(), EXC_FATAL);
    }
  }
}

// ---------------------------------------------------------------------------
// Eight-neighbour diffusion
// ---------------------------------------------------------------------------

// A 3 x 3 grid, every cell holding `n` individuals with K 1000; the centre
// has F 0.6, so that with cells of 10 km the diffusion coefficient is
// 1000 x 0.6 / 100 = 6: an orthogonal neighbour moves 2/3 x 6 = 4 per
// individual of difference and a diagonal one 1/6 x 6 = 1 (both exact in
// single precision).
struct DiffusionGrid {
  explicit DiffusionGrid(int n, double r = 0.0) : grid(plan(n)) {
    grid.settings().gridHeader.cellsize = 10000.0;
    grid.setDouble(DBL_GrowthRate, r);
    grid.setDouble(DBL_MigrationRate, 0.3);  // not read
    grid.setInt(INT_DispersalConstraint, 1);
    grid.setInt(INT_MigrDecrease, 1);
    grid.fillHistory(kUnwritten);
    grid.beginGeneration();
  }
  static GridPlan plan(int n) {
    GridPlan p;
    p.layers[0].K = Matrix<int>(3, std::vector<int>(3, 1000));
    p.layers[0].F = Matrix<float>(3, std::vector<float>(3, 0.5f));
    p.layers[0].N = Matrix<int>(3, std::vector<int>(3, n));
    p.layers[0].F[1][1] = 0.6f;
    return p;
  }
  int step(bool stochastic = false) {
    const DemographicRates rates = currentRates().withFurtherModels(grid.settings(), ClassTable());
    return centre()->iterateDensity_BaseModel_1_Diffusion(0, stochastic, rates);
  }
  cell* centre() const { return grid.at(1, 1); }
  GridFixture grid;
};

TEST(Diffusion, EachNeighbourMovesItsWeightOfTheDifferenceIntoTheBalance) {
  struct Case {
    const char* what;
    int row;
    int col;
    int n;     // the neighbour's number (every other cell holds 10, as the centre)
    int K;     // the neighbour's capacity
    std::int64_t balance;
  };
  const Case cases[] = {
      {"a fuller orthogonal neighbour", 0, 1, 30, 1000, 10 + 4 * 20},
      {"an emptier orthogonal neighbour", 1, 2, 0, 1000, 10 - 4 * 10},
      {"a fuller diagonal neighbour: a quarter", 0, 0, 30, 1000, 10 + 20},
      {"an emptier diagonal neighbour", 2, 2, 3, 1000, 10 - 7},
      {"a neighbour without capacity gives nothing", 2, 1, 500, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiffusionGrid d(10);
    d.grid.state(c.row, c.col).N = c.n;
    d.grid.state(c.row, c.col).K = c.K;
    EXPECT_EQ(d.step(), 0);
    EXPECT_EQ(d.centre()->states[0].BilanMigr, c.balance);
    EXPECT_EQ(d.centre()->states[0].N, 10);  // the commit that replaces N does that
    for (const cell* x : d.grid.cells()) {
      if (x != d.centre()) {
        EXPECT_EQ(x->states[0].BilanMigr, 0);
      }
    }
    EXPECT_EQ(recordedSends(d.centre(), 1, 0), (std::array<int, 4>{kUnwritten, kUnwritten, kUnwritten, kUnwritten}));
  }
}

TEST(Diffusion, NothingHappensWithoutCapacityOrWithoutIndividualsAround) {
  {
    DiffusionGrid d(10);
    d.centre()->states[0].K = 0;
    d.centre()->states[0].FractionalGrowth = 0.25f;
    EXPECT_EQ(d.step(), 0);
    EXPECT_EQ(d.centre()->states[0].BilanMigr, 0);
    EXPECT_EQ(d.centre()->states[0].FractionalGrowth, 0.25f);
  }
  {
    DiffusionGrid d(0);
    EXPECT_EQ(d.step(), 0);
    EXPECT_EQ(d.centre()->states[0].BilanMigr, 0);
  }
  {
    // An empty centre still takes the flux of a populated neighbour.
    DiffusionGrid d(0);
    d.grid.state(2, 0).N = 5;
    EXPECT_EQ(d.step(), 0);
    EXPECT_EQ(d.centre()->states[0].BilanMigr, 5);
  }
}

TEST(Diffusion, GrowsAsTheOneLayerStepDoes) {
  // The centre alone (its neighbours have no capacity, so no flux): the
  // balance holds what models 2 and 3 grow it to, drawn from the same
  // stream under model 3.
  for (const bool stochastic : {false, true}) {
    SCOPED_TRACE(stochastic);
    int live;
    float liveFraction;
    {
      DiffusionGrid d(50, 0.5);
      for (const cell* x : d.grid.cells()) x->states[0].K = x == d.centre() ? 100 : 0;
      d.centre()->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(0, stochastic, true, currentRates());
      live = d.centre()->states[0].N;
      liveFraction = d.centre()->states[0].FractionalGrowth;
    }
    DiffusionGrid d(50, 0.5);
    for (const cell* x : d.grid.cells()) x->states[0].K = x == d.centre() ? 100 : 0;
    d.step(stochastic);
    EXPECT_EQ(d.centre()->states[0].BilanMigr, live);
    EXPECT_EQ(d.centre()->states[0].FractionalGrowth, liveFraction);
    if (!stochastic) {
      EXPECT_EQ(live, 60);  // 75 / 1.25
    }
  }
}

// ---------------------------------------------------------------------------
// Variants of the one-layer step
// ---------------------------------------------------------------------------

TEST(FurtherOneLayer, VariantsAgreeWithTheLiveStepWhereTheirChangeDoesNotComeIntoPlay) {
  struct Twin {
    std::string what;
    Scenario sc;
    Step live;
    Step changed;
  };
  std::vector<Twin> twins;
  for (const bool stochastic : {false, true}) {
    for (const bool binomial : {false, true}) {
      const std::string flags = std::string(stochastic ? " stochastic" : "") + (binomial ? " binomial" : "");
      // From generation 1600 ExpGr multiplies by 1 + r: with r = 0 by
      // exactly 1, as the growth law does.
      Scenario exp;
      exp.plan = crossPlan(1, {60, 0}, 1000, {0.5f, 0.25f, 0.8f, 1.0f}, 1610);
      exp.doubles = oneLayerRates(0.0, 0.2);
      exp.firstGeneration = 1600;
      exp.generations = 3;
      twins.push_back({"ExpGr" + flags, exp, modelTwoOrThree(stochastic, binomial),
                       Step([=](cell* c, int l, const DemographicRates& r) {
                         return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_ExpGr(l, stochastic,
                                                                                                binomial, r);
                       })});
      // KN grows as the law does while no layer exceeds K.
      Scenario kn;
      kn.plan = crossPlan(1, {60, 0}, 1000, {0.5f, 0.25f, 0.8f, 1.0f});
      kn.doubles = oneLayerRates(0.3, 0.2);
      kn.generations = 4;
      twins.push_back({"KN" + flags, kn, modelTwoOrThree(stochastic, binomial),
                       Step([=](cell* c, int l, const DemographicRates& r) {
                         return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_KN(l, stochastic, binomial,
                                                                                             r);
                       })});
    }
    // Instantaneous colonisation of a cell already at K without growth.
    if (!stochastic) {
      for (const bool binomial : {false, true}) {
        Scenario inst;
        inst.plan = crossPlan(1, {1000, 0}, 1000, {0.5f, 0.25f, 0.8f, 1.0f});
        inst.doubles = oneLayerRates(0.0, 0.1);
        twins.push_back({std::string("Instantaneous") + (binomial ? " binomial" : ""), inst,
                         modelTwoOrThree(false, binomial), Step([=](cell* c, int l, const DemographicRates& r) {
                           return c->iterateDensity_Instantaneous_colonization(l, false, binomial, r);
                         })});
      }
    }
  }
  // Class rates equal to m times the friction shares (0.5 x 0.5): the same
  // floored counts as the live step without binomials; west has no rate
  // and east no usable friction, as in the live step.
  Scenario m;
  m.plan = crossPlan(1, {60, 0}, 1000, {0.5f, 1.0f, 0.5f, 1.0f});
  m.doubles = oneLayerRates(0.0, 0.5);
  m.classRow[0] = {0.25f, 0.3f, 0.25f, 0.0f};
  twins.push_back({"with m changes", m, modelTwoOrThree(false, false),
                   Step([](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_with_m_changes(l, false, true,
                                                                                                     false, r);
                   })});

  for (const Twin& t : twins) {
    SCOPED_TRACE(t.what);
    const Outcome live = run(t.sc, t.live);
    EXPECT_EQ(differences(live, run(t.sc, t.changed)), std::vector<std::string>{});
    double sent = 0;  // somebody moved
    for (const char* d : {"sentN", "sentW", "sentS", "sentE"}) sent += live.at(key(d, 1, 1, 0, t.sc.firstGeneration));
    EXPECT_GT(sent, 0);
  }
}

TEST(FurtherOneLayer, ExpGrGrowsByTheFactorOfTheGenerationUpToK) {
  struct Case {
    int t;
    int N;
    int expected;
  };
  // (N + 0.5) x g with r = 0.5; K = 5000.
  const Case cases[] = {
      {1, 1000, 1003},    {1199, 1000, 1003}, {1200, 1000, 1007}, {1519, 1000, 1007}, {1520, 1000, 1040},
      {1599, 1000, 1040}, {1600, 1000, 1500}, {2000, 1000, 1500}, {1600, 4000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.t) + " " + std::to_string(c.N));
    Scenario sc;
    sc.plan = crossPlan(1, {c.N, 0}, 5000, {1.0f, 1.0f, 1.0f, 1.0f}, c.t);
    sc.doubles = oneLayerRates(0.5, 0.1);
    sc.prepare = [](GridFixture& g) { g.state(1, 1).FractionalGrowth = 0.5f; };
    sc.firstGeneration = c.t;
    const Outcome out = run(sc, [](cell* x, int l, const DemographicRates& r) {
      return x->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_ExpGr(l, false, true, r);
    });
    EXPECT_EQ(out.at("N 1,1 L0"), c.expected);
    EXPECT_EQ(out.at("growthFraction 1,1 L0"), 0.0);
    EXPECT_EQ(out.at(key("result", 1, 1, 0, c.t)), 0);  // nobody can receive
  }
}

TEST(FurtherOneLayer, EachVariantDiffersOnlyInWhatItChanges) {
  struct Case {
    std::string what;
    Scenario sc;
    Step live;
    Step changed;
    std::vector<std::string> prefixes;  // of the names that may differ
    std::map<std::string, double> values;  // of the variant
  };
  std::vector<Case> cases;
  const GridPlan isolated = crossPlan(1, {150, 0}, 100, {1.0f, 1.0f, 1.0f, 1.0f});

  Scenario above;  // 150.25 > K: KN sets K, the law 225.375 / 1.75125 = 128.69
  above.plan = isolated;
  above.doubles = oneLayerRates(0.5, 0.2);
  above.prepare = [](GridFixture& g) { g.state(1, 1).FractionalGrowth = 0.25f; };
  cases.push_back({"KN above K", above, modelTwoOrThree(false, true),
                   [](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_KN(l, false, true, r);
                   },
                   {"N", "growthFraction"},
                   {{"N 1,1 L0", 100}, {"growthFraction 1,1 L0", 0.0}}});

  Scenario exp = above;  // generation 1600: 150.25 x 1.5, at most K
  exp.plan.endTime = 1600;
  exp.firstGeneration = 1600;
  exp.plan.layers[0].K[1][1] = 1000;
  cases.push_back({"ExpGr from generation 1600", exp, modelTwoOrThree(false, true),
                   [](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_ExpGr(l, false, true, r);
                   },
                   {"N", "growthFraction"},
                   {{"N 1,1 L0", 225}, {"growthFraction 1,1 L0", 0.0}}});

  // Four usable neighbours (shares 0.25): the live step deals 30 as 7 each;
  // the class rates give north 0.25 x 60, west 0.1 x 60, south 0.25 x 60
  // and east nothing, whatever its friction; MigrationRate is not read.
  Scenario rated;
  rated.plan = crossPlan(1, {60, 0}, 1000, {0.5f, 0.5f, 0.5f, 0.5f});
  rated.doubles = oneLayerRates(0.0, 0.5);
  rated.classRow[0] = {0.25f, 0.0f, 0.25f, 0.1f};
  const Step withM = [](cell* c, int l, const DemographicRates& r) {
    return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_with_m_changes(l, false, true, true, r);
  };
  cases.push_back({"with m changes: class rates", rated, modelTwoOrThree(false, false), withM,
                   {"balance", "N(", "sent"},
                   {{"sentN(1) 1,1 L0", 15}, {"sentW(1) 1,1 L0", 6}, {"sentS(1) 1,1 L0", 15}, {"sentE(1) 1,1 L0", 0}}});

  // Only north can receive by friction, and its class rate is 0: no
  // candidate, nobody sent, the result of a step without receivers.
  Scenario unrated = rated;
  unrated.plan = crossPlan(1, {60, 0}, 1000, {0.5f, 1.0f, 1.0f, 1.0f});
  unrated.classRow[0] = {0.0f, 0.3f, 0.25f, 0.1f};
  cases.push_back({"with m changes: no rated neighbour", unrated, modelTwoOrThree(false, false), withM,
                   {"result", "balance", "N(", "sent"},
                   {{"result(1) 1,1 L0", 0}, {"sentN(1) 1,1 L0", 0}}});

  Scenario empty;  // no capacity: the fourth argument empties the layer
  empty.plan = crossPlan(1, {40, 0}, 0, {0.5f, 0.5f, 0.5f, 0.5f});
  empty.doubles = oneLayerRates(0.0, 0.5);
  cases.push_back({"with m changes: emptied without capacity", empty, modelTwoOrThree(false, false), withM,
                   {"N"},
                   {{"N 1,1 L0", 0}, {"result(1) 1,1 L0", 0}}});

  // Ten individuals jump to K = 1000 (the carried fraction is kept) and
  // send m K = 100 north.
  Scenario jump;
  jump.plan = crossPlan(1, {10, 0}, 1000, {0.5f, 1.0f, 1.0f, 1.0f});
  jump.doubles = oneLayerRates(0.5, 0.1);
  jump.prepare = [](GridFixture& g) { g.state(1, 1).FractionalGrowth = 0.7f; };
  cases.push_back({"Instantaneous colonisation", jump, modelTwoOrThree(false, false),
                   [](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_Instantaneous_colonization(l, false, false, r);
                   },
                   {"N", "growthFraction", "balance", "sent"},
                   {{"N 1,1 L0", 1000}, {"growthFraction 1,1 L0", 0.7f}, {"sentN(1) 1,1 L0", 100}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectDifferOnlyIn(run(c.sc, c.live), run(c.sc, c.changed), c.prefixes, c.values);
  }
}

// Mean within 4 standard errors; variance within 5 standard errors of a
// sample variance (sd of s^2 about sigma^2 sqrt(2 / n) for these near-normal
// counts).
struct Moments {
  double sum = 0.0;
  double sumSq = 0.0;
  int n = 0;
  void add(double x) {
    sum += x;
    sumSq += x * x;
    ++n;
  }
  double mean() const { return sum / n; }
  double variance() const { return (sumSq - sum * sum / n) / (n - 1); }
};

void expectPoisson(const Moments& m, double mean, const std::string& what) {
  EXPECT_NEAR(m.mean(), mean, 4.0 * std::sqrt(mean / m.n)) << what;
  EXPECT_NEAR(m.variance(), mean, 5.0 * mean * std::sqrt(2.0 / m.n)) << what;
}

TEST(FurtherOneLayer, StochasticInstantaneousColonisationDrawsOnlyItsEmigrants) {
  // K = 200 at once (no draw of the growth) and E ~ Poisson(m K) = Poisson(20),
  // dealt out whole by binomials to the one usable neighbour.
  GridFixture grid(crossPlan(1, {5, 0}, 200, {0.5f, 1.0f, 1.0f, 1.0f}));
  grid.setDouble(DBL_GrowthRate, 0.5);
  grid.setDouble(DBL_MigrationRate, 0.1);
  grid.setInt(INT_DispersalConstraint, 1);
  grid.setInt(INT_MigrDecrease, 1);
  const int t = grid.beginGeneration();
  const DemographicRates rates = currentRates().withFurtherModels(grid.settings(), ClassTable());
  cell* centre = grid.at(1, 1);
  Moments sent;
  for (int i = 0; i < 4000; ++i) {
    centre->states[0].N = 5;
    centre->states[0].BilanMigr = 0;
    ASSERT_EQ(centre->iterateDensity_Instantaneous_colonization(0, true, true, rates), 1);
    ASSERT_EQ(centre->states[0].N, 200);
    sent.add(recordedSends(centre, t, 0)[DIR_NORTH]);
  }
  expectPoisson(sent, 20.0, "emigrants");
}

// ---------------------------------------------------------------------------
// Variants of the two-layer step
// ---------------------------------------------------------------------------

TEST(FurtherTwoLayers, VariantsAgreeWithTheLiveStepWhereTheirChangeDoesNotComeIntoPlay) {
  struct Twin {
    std::string what;
    Scenario sc;
    Step live;
    Step changed;
  };
  std::vector<Twin> twins;
  for (const int competition : {0, 1, 2}) {
    for (const bool drawn : {false, true}) {  // stochastic and binomial
      const std::string flags = " competition " + std::to_string(competition) + (drawn ? " drawn" : "");
      // Without moves between the layers (a01 = a10 = 0) the gene flow is
      // 0 too; DispersalConstraint 1 keeps the friction shares.
      Scenario flow;
      flow.plan = smallTwoLayerGrid(20);
      flow.doubles = twoLayerRates(0.4, 0.6, 0.3, 0.2, 0.0, 0.0, 0.1);
      flow.generations = 5;
      twins.push_back({"hybridization" + flags, flow, twoLayerModel(competition, drawn, drawn),
                       Step([=](cell* c, int l, const DemographicRates& r) {
                         return c->iterateDensity_doubleLayer_hybridization(l, competition, drawn, drawn, r);
                       })});
      twins.push_back({"special dispersal" + flags, flow, twoLayerModel(competition, drawn, drawn),
                       Step([=](cell* c, int l, const DemographicRates& r) {
                         return c->iterateDensity_doubleLayer_hybridization_specialdispersal(l, competition, drawn,
                                                                                             drawn, 1, r);
                       })});
    }
  }
  for (const bool drawn : {false, true}) {
    // Full competition off vegetation 31, none on it.
    Scenario various;
    various.plan = smallTwoLayerGrid(20);
    various.doubles = twoLayerRates(0.5, 0.7, 0.3, 0.4, 0.15, 0.35, 0.1);
    various.generations = 5;
    const Step changed = [=](cell* c, int l, const DemographicRates& r) {
      return c->iterateDensity_doubleLayer_assimilation_variouscompetition(l, 1, drawn, drawn, false, false, false,
                                                                           r);
    };
    twins.push_back({std::string("various competition") + (drawn ? " drawn" : ""), various,
                     twoLayerModel(2, drawn, drawn), changed});
    various.prepare = [](GridFixture& g) {
      for (cell* c : g.cells()) c->presentVegetation = 31;
    };
    twins.push_back({std::string("various competition on 31") + (drawn ? " drawn" : ""), various,
                     twoLayerModel(0, drawn, drawn), changed});
  }
  // Class rates equal to m times the friction shares (0.5 x 0.5) and
  // whole products: the same counts and nothing carried.
  Scenario rated;
  rated.plan = crossPlan(2, {60, 60}, 1000, {0.5f, 1.0f, 0.5f, 1.0f});
  rated.doubles = twoLayerRates(0.0, 0.0, 0.5, 0.5, 0.1, 0.1);
  rated.classRow[0] = rated.classRow[1] = {0.25f, 0.3f, 0.25f, 0.0f};
  twins.push_back({"m changes", rated, twoLayerModel(0), Step([](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_doubleLayer_assimilation_mchanges(l, 0, false, r);
                   })});
  twins.push_back({"fast with m changes", rated, twoLayerModel(2),
                   Step([](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_competition_density_dependant_Fast_with_m_changes(l, false, true,
                                                                                                false, r);
                   })});

  for (const Twin& t : twins) {
    SCOPED_TRACE(t.what);
    const Outcome live = run(t.sc, t.live);
    EXPECT_EQ(differences(live, run(t.sc, t.changed)), std::vector<std::string>{});
  }
}

TEST(FurtherTwoLayers, EachVariantDiffersOnlyInWhatItChanges) {
  struct Case {
    std::string what;
    Scenario sc;
    Step live;
    Step changed;
    std::vector<std::string> prefixes;     // of the names that may differ
    std::map<std::string, double> values;  // of the variant
  };
  std::vector<Case> cases;
  const std::array<float, 4> nobodyReceives = {1.0f, 1.0f, 1.0f, 1.0f};

  // 100 and 60 grow to 145 and 88.2 (r = 0.5, K = 1000, no competition);
  // the gene flow 0.1 x 88 x 100 / 320 = 2.75 and 0.2 x 145 x 60 / 320 =
  // 5.4375 is recorded, the numbers stay those of the growth. The live step
  // first moves 4 and 5 individuals.
  Scenario flow;
  flow.plan = crossPlan(2, {100, 60}, 1000, nobodyReceives);
  flow.doubles = twoLayerRates(0.5, 0.5, 0.1, 0.1, 0.1, 0.2);
  cases.push_back({"hybridization", flow, twoLayerModel(0),
                   [](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_doubleLayer_hybridization(l, 0, false, false, r);
                   },
                   {"N", "moved", "carried01", "carried10", "growthFraction"},
                   {{"N 1,1 L0", 145},
                    {"N 1,1 L1", 88},
                    {"moved01(1) 1,1 L0", 2},
                    {"moved10(1) 1,1 L0", 5},
                    {"carried01 1,1 L0", 0.75},
                    {"carried10 1,1 L0", 0.4375}}});

  // Layer 0 of the centre (100) sends 10; its usable neighbours are north
  // (empty) and south (99 individuals); west and east have no capacity.
  // Friction alone gives 5 and 5.
  struct Density {
    int constraint;
    int mode;
    int north;
    int south;
    double carriedNorth;
    double carriedSouth;
  };
  const Density densities[] = {
      // weights 0.1 and 99: shares 0.001009 and 0.998991
      {0, 1, 0, 9, 0.0100908, 0.9899092},
      // weights 10 and 1/99: the empty neighbour takes nearly all
      {0, 2, 9, 0, 0.9899092, 0.0100908},
      // (0.5 + 0.001009) / 2 and (0.5 + 0.998991) / 2
      {2, 1, 2, 7, 0.5050454, 0.4949546},
  };
  for (const Density& d : densities) {
    Scenario sc;
    sc.plan = crossPlan(2, {100, 0}, 1000, {0.5f, 1.0f, 0.5f, 1.0f});
    sc.doubles = twoLayerRates(0.0, 0.0, 0.1, 0.1, 0.0, 0.0);
    sc.ints = {{INT_DispersalConstraint, d.constraint}, {INT_MigrDecrease, 1}};
    sc.prepare = [](GridFixture& g) {
      g.state(1, 0, 0).K = 0;
      g.state(1, 2, 0).K = 0;
      g.state(2, 1, 0).N = 99;
    };
    const int mode = d.mode;
    cases.push_back({"special dispersal, constraint " + std::to_string(d.constraint) + " density mode " +
                         std::to_string(d.mode),
                     sc, twoLayerModel(0),
                     [mode](cell* c, int l, const DemographicRates& r) {
                       return c->iterateDensity_doubleLayer_hybridization_specialdispersal(l, 0, false, false, mode,
                                                                                           r);
                     },
                     {"balance", "N(", "sent", "carried"},
                     {{"sentN(1) 1,1 L0", d.north},
                      {"sentS(1) 1,1 L0", d.south},
                      {"carriedN 1,1 L0", d.carriedNorth},
                      {"carriedS 1,1 L0", d.carriedSouth}}});
  }

  // 55 in each layer: class rates north 0.1, west 0.05, south 0.25 and
  // east 0 (usable by friction) give 5.5, 2.75, 13.75 and nothing, the
  // fractions carried; the live step deals 27 as 6.75 each.
  Scenario rated;
  rated.plan = crossPlan(2, {55, 55}, 1000, {0.5f, 0.5f, 0.5f, 0.5f});
  rated.doubles = twoLayerRates(0.0, 0.0, 0.5, 0.5, 0.0, 0.0);
  rated.classRow[0] = rated.classRow[1] = {0.1f, 0.0f, 0.25f, 0.05f};
  cases.push_back({"m changes", rated, twoLayerModel(0),
                   [](cell* c, int l, const DemographicRates& r) {
                     return c->iterateDensity_doubleLayer_assimilation_mchanges(l, 0, false, r);
                   },
                   {"balance", "N(", "sent", "carried", "remainder"},
                   {{"sentN(1) 1,1 L1", 5},
                    {"sentW(1) 1,1 L1", 2},
                    {"sentS(1) 1,1 L1", 13},
                    {"sentE(1) 1,1 L1", 0},
                    {"carriedN 1,1 L1", 0.5},
                    {"carriedW 1,1 L1", 0.75},
                    {"carriedS 1,1 L1", 0.75},
                    {"carriedE 1,1 L1", 0.0},
                    {"remainder 1,1 L1", 0.0}}});

  // On vegetation 31 no competition: 50 x 1.25 and 20 x 1.4 instead of
  // 50 x 1.15 and 20 x 1.15.
  Scenario veg31;
  veg31.plan = crossPlan(2, {50, 20}, 100, nobodyReceives);
  veg31.doubles = twoLayerRates(0.5, 0.5, 0.1, 0.1, 0.0, 0.0);
  veg31.prepare = [](GridFixture& g) { g.at(1, 1)->presentVegetation = 31; };
  const auto various = [](bool decrease, bool slow, bool progressive) {
    return Step([=](cell* c, int l, const DemographicRates& r) {
      return c->iterateDensity_doubleLayer_assimilation_variouscompetition(l, 2, false, false, decrease, slow,
                                                                           progressive, r);
    });
  };
  cases.push_back({"various competition on vegetation 31", veg31, twoLayerModel(2), various(false, false, false),
                   {"N", "growthFraction"},
                   {{"N 1,1 L0", 62}, {"N 1,1 L1", 28}}});

  // The first assimilation with progressive rates: 0.01 and 0.02, a tenth
  // of the settings: 0.5 and 1 of 100 individuals instead of 5 and 10.
  Scenario progressive;
  progressive.plan = crossPlan(2, {100, 100}, 1000, nobodyReceives);
  progressive.doubles = twoLayerRates(0.0, 0.0, 0.1, 0.1, 0.1, 0.2);
  cases.push_back({"various competition, progressive assimilation", progressive, twoLayerModel(2),
                   various(false, false, true),
                   {"N", "moved", "carried"},
                   {{"N 1,1 L0", 101}, {"N 1,1 L1", 99}, {"moved01(1) 1,1 L0", 0}, {"moved10(1) 1,1 L0", 1},
                    {"carried01 1,1 L0", 0.5}}});

  // 95 individuals above 0.9 K: m = 0.2 / MigrDecrease 2.
  Scenario crowded;
  crowded.plan = crossPlan(2, {95, 0}, 100, {0.5f, 1.0f, 1.0f, 1.0f});
  crowded.doubles = twoLayerRates(0.0, 0.0, 0.2, 0.2, 0.0, 0.0);
  crowded.ints = {{INT_DispersalConstraint, 1}, {INT_MigrDecrease, 2}};
  cases.push_back({"various competition, decreased migration", crowded, twoLayerModel(2), various(true, false, false),
                   {"balance", "N(", "sent", "remainder"},
                   {{"sentN(1) 1,1 L0", 9}, {"remainder 1,1 L0", 0.5}}});

  // Layer 0 of the centre without capacity: nothing is assimilated or
  // grown, layer 0 keeps its 50 (or is emptied) and layer 1 sends its class
  // rate 0.25 of 40; the live step grows layer 1 to 58 and sends 5.
  const auto fast = [](bool emptyWithoutCapacity) {
    return Step([=](cell* c, int l, const DemographicRates& r) {
      return c->iterateDensity_competition_density_dependant_Fast_with_m_changes(l, false, true, emptyWithoutCapacity,
                                                                                 r);
    });
  };
  Scenario noCapacity;
  noCapacity.plan = crossPlan(2, {50, 40}, 1000, {0.5f, 1.0f, 1.0f, 1.0f});
  noCapacity.doubles = twoLayerRates(0.5, 0.5, 0.1, 0.1, 0.0, 0.0);
  noCapacity.classRow[0] = noCapacity.classRow[1] = {0.25f, 0.0f, 0.0f, 0.0f};
  noCapacity.prepare = [](GridFixture& g) { g.state(1, 1, 0).K = 0; };
  const std::vector<std::string> anything = {"N", "growthFraction", "result", "balance", "sent", "remainder",
                                             "carried"};
  for (const bool emptied : {false, true}) {
    cases.push_back({std::string("fast with m changes, layer 0 without capacity") + (emptied ? ", emptied" : ""),
                     noCapacity, twoLayerModel(2), fast(emptied), anything,
                     {{"N 1,1 L0", emptied ? 0 : 50},
                      {"N 1,1 L1", 40},
                      {"result(1) 1,1 L0", 0},
                      {"sentN(1) 1,1 L0", 0},
                      {"sentN(1) 1,1 L1", 10}}});
  }

  // 55 below DelayedMigration x K = 100: the live step sends nobody; the
  // fast variant has no threshold and sends floor(0.1 x 55), carrying
  // nothing.
  Scenario delayed;
  delayed.plan = crossPlan(2, {55, 0}, 200, {0.5f, 1.0f, 1.0f, 1.0f});
  delayed.doubles = twoLayerRates(0.0, 0.0, 0.1, 0.1, 0.0, 0.0, 0.5);
  delayed.classRow[0] = {0.1f, 0.0f, 0.0f, 0.0f};
  cases.push_back({"fast with m changes, no delay", delayed, twoLayerModel(2), fast(false),
                   {"balance", "N(", "sent"},
                   {{"sentN(1) 1,1 L0", 5}, {"carriedN 1,1 L0", 0.0}, {"remainder 1,1 L0", 0.0}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectDifferOnlyIn(run(c.sc, c.live), run(c.sc, c.changed), c.prefixes, c.values);
  }
}

TEST(FurtherTwoLayers, ClassRatesMoveOnlyOnceTheirCarriedTotalMakesAnEmigrant) {
  // 10 individuals, north's rate 0.05: 0.5 of an emigrant per generation.
  // The first generation carries 0.5 in the remainder and deals nothing;
  // the second makes 1, so north's 0.5 goes into its accumulator.
  struct Case {
    const char* what;
    ClassRow row;
    int generations;
    double remainder;
    double carriedNorth;
    double result;
  };
  const Case cases[] = {
      {"below one emigrant", {0.05f, 0.0f, 0.0f, 0.0f}, 1, 0.5, 0.0, 1},
      {"one emigrant over two generations", {0.05f, 0.0f, 0.0f, 0.0f}, 2, 0.0, 0.5, 1},
      // The only receiver by friction has no rate: nothing is counted.
      {"no rated neighbour", {0.0f, 0.0f, 0.05f, 0.0f}, 1, 0.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario sc;
    sc.plan = crossPlan(2, {10, 0}, 1000, {0.5f, 1.0f, 1.0f, 1.0f});
    sc.doubles = twoLayerRates(0.0, 0.0, 0.9, 0.9, 0.0, 0.0);
    sc.classRow[0] = c.row;
    sc.generations = c.generations;
    const Outcome out = run(sc, [](cell* x, int l, const DemographicRates& r) {
      return x->iterateDensity_doubleLayer_assimilation_mchanges(l, 0, false, r);
    });
    EXPECT_FLOAT_EQ(out.at("remainder 1,1 L0"), c.remainder);
    EXPECT_FLOAT_EQ(out.at("carriedN 1,1 L0"), c.carriedNorth);
    EXPECT_EQ(out.at(key("result", 1, 1, 0, c.generations)), c.result);
    EXPECT_EQ(out.at(key("sentN", 1, 1, 0, c.generations)), 0);
  }
}

TEST(FurtherTwoLayers, DensitySharesOfZeroSendNobodyAndDrawNoUndefinedProbability) {
  // Density mode 3 weighs every neighbour 0: under DispersalConstraint 0 no
  // direction has a share, so 10 emigrants are counted but nobody is dealt
  // out, by binomials or by floored shares alike.
  for (const bool binomial : {false, true}) {
    SCOPED_TRACE(binomial);
    Scenario sc;
    sc.plan = crossPlan(2, {100, 0}, 1000, {0.5f, 0.5f, 0.5f, 0.5f});
    sc.doubles = twoLayerRates(0.0, 0.0, 0.1, 0.1, 0.0, 0.0);
    sc.ints = {{INT_DispersalConstraint, 0}, {INT_MigrDecrease, 1}};
    const Outcome out = run(sc, [binomial](cell* c, int l, const DemographicRates& r) {
      return c->iterateDensity_doubleLayer_hybridization_specialdispersal(l, 0, false, binomial, 3, r);
    });
    EXPECT_EQ(out.at("result(1) 1,1 L0"), 1);
    for (const char* d : {"sentN", "sentW", "sentS", "sentE"}) EXPECT_EQ(out.at(std::string(d) + "(1) 1,1 L0"), 0) << d;
    EXPECT_EQ(out.at("balance 1,1 L0"), 0);
    for (const char* d : {"carriedN", "carriedW", "carriedS", "carriedE"}) {
      EXPECT_EQ(out.at(std::string(d) + " 1,1 L0"), 0.0) << d;
    }
    EXPECT_EQ(out.at("remainder 1,1 L0"), 0.0);
  }
}

TEST(FurtherTwoLayers, ProgressiveRatesGrowByATenthOfTheirSettingsAndNeverExceedThem) {
  struct Case {
    int vegetation;
    bool slow;
    double perAssimilation;  // share of the setting added at each assimilation
  };
  for (const Case& c : {Case{0, false, 0.1}, Case{31, false, 0.1}, Case{0, true, 0.1}, Case{31, true, 0.01}}) {
    SCOPED_TRACE(std::to_string(c.vegetation) + (c.slow ? " slow" : ""));
    GridFixture grid(crossPlan(2, {100, 100}, 1000, {1.0f, 1.0f, 1.0f, 1.0f}, 30));
    grid.setDouble(DBL_GrowthRate, 0.0);
    grid.setDouble(DBL_GrowthRate_P2, 0.0);
    grid.setDouble(DBL_MigrationRate, 0.0);
    grid.setDouble(DBL_MigrationRate_P2, 0.0);
    grid.setDouble(DBL_MigrRate_P1_to_P2, 0.1);
    grid.setDouble(DBL_MigrRate_P2_to_P1, 0.2);
    grid.setInt(INT_DispersalConstraint, 1);
    grid.setInt(INT_MigrDecrease, 1);
    cell* x = grid.at(1, 1);
    x->presentVegetation = c.vegetation;
    for (int k = 1; k <= 25; ++k) {
      grid.beginGeneration();
      const DemographicRates rates = currentRates().withFurtherModels(grid.settings(), ClassTable());
      for (int l = 0; l < 2; ++l) {
        x->iterateDensity_doubleLayer_assimilation_variouscompetition(l, 0, false, false, false, c.slow, true, rates);
      }
      SCOPED_TRACE(k);
      const double share = std::min(1.0, k * c.perAssimilation);
      EXPECT_NEAR(x->assimilationRate_P1_to_P2, 0.1 * share, 1e-6);
      EXPECT_NEAR(x->assimilationRate_P2_to_P1, 0.2 * share, 1e-6);
      EXPECT_LE(x->assimilationRate_P1_to_P2, 0.1f);
      EXPECT_LE(x->assimilationRate_P2_to_P1, 0.2f);
    }
  }
}

TEST(FurtherTwoLayers, MigrationIsDecreasedOnlyAboveNineTenthsOfK) {
  struct Case {
    int n;
    int sent;  // m = 0.2, MigrDecrease 4, K = 100
  };
  for (const Case& c : {Case{90, 18}, Case{91, 4}, Case{100, 5}}) {
    SCOPED_TRACE(c.n);
    Scenario sc;
    sc.plan = crossPlan(2, {c.n, 0}, 100, {0.5f, 1.0f, 1.0f, 1.0f});
    sc.doubles = twoLayerRates(0.0, 0.0, 0.2, 0.2, 0.0, 0.0);
    sc.ints = {{INT_DispersalConstraint, 1}, {INT_MigrDecrease, 4}};
    const Outcome out = run(sc, [](cell* x, int l, const DemographicRates& r) {
      return x->iterateDensity_doubleLayer_assimilation_variouscompetition(l, 0, false, false, true, false, false, r);
    });
    EXPECT_EQ(out.at("sentN(1) 1,1 L0"), c.sent);
  }
}

TEST(FurtherTwoLayers, StochasticClassRatesDrawEachDirectionFromItsPoissonLaw) {
  // No growth, no assimilation: 200 individuals, north 0.05, west 0.02,
  // south 0.1 and east 0.3 (east cannot receive: F = 1). Each count is
  // Poisson(rate x 200), the directions apart.
  GridFixture grid(crossPlan(2, {200, 0}, 1000, {0.5f, 0.5f, 0.5f, 1.0f}));
  grid.setDouble(DBL_GrowthRate, 0.0);
  grid.setDouble(DBL_GrowthRate_P2, 0.0);
  grid.setDouble(DBL_MigrationRate, 0.9);  // not read
  grid.setDouble(DBL_MigrationRate_P2, 0.9);
  grid.setDouble(DBL_MigrRate_P1_to_P2, 0.0);
  grid.setDouble(DBL_MigrRate_P2_to_P1, 0.0);
  grid.setInt(INT_DispersalConstraint, 1);
  grid.setInt(INT_MigrDecrease, 1);
  const ClassRow rows[2] = {{0.05f, 0.3f, 0.1f, 0.02f}, kNoRates};
  const ClassTable table = classTable(rows);
  grid.at(1, 1)->mMapClass = 1;
  const int t = grid.beginGeneration();
  const DemographicRates rates = currentRates().withFurtherModels(grid.settings(), table);
  cell* centre = grid.at(1, 1);
  Moments dir[3];
  for (int i = 0; i < 4000; ++i) {
    centre->states[0].N = 200;
    centre->states[0].BilanMigr = 0;
    centre->iterateDensity_competition_density_dependant_Fast_with_m_changes(0, true, false, false, rates);
    const std::array<int, 4> sent = recordedSends(centre, t, 0);
    ASSERT_EQ(sent[DIR_EAST], 0);
    for (int d = 0; d < 3; ++d) dir[d].add(sent[d]);
  }
  expectPoisson(dir[DIR_NORTH], 10.0, "north");
  expectPoisson(dir[DIR_WEST], 4.0, "west");
  expectPoisson(dir[DIR_SOUTH], 20.0, "south");
}

// ---------------------------------------------------------------------------
// Every variant over a whole grid
// ---------------------------------------------------------------------------

GridPlan randomPlan(std::mt19937& rng, int layers, int rows, int cols, int endTime) {
  std::uniform_int_distribution<int> capacity(0, 300);
  std::uniform_real_distribution<float> friction(0.05f, 1.2f);
  GridPlan plan;
  plan.layers.resize(layers);
  plan.endTime = endTime;
  for (int l = 0; l < layers; ++l) {
    plan.layers[l].K.assign(rows, std::vector<int>(cols));
    plan.layers[l].F.assign(rows, std::vector<float>(cols));
    plan.layers[l].N.assign(rows, std::vector<int>(cols, 0));
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        plan.layers[l].K[r][c] = capacity(rng) < 30 ? 0 : capacity(rng);
        plan.layers[l].F[r][c] = friction(rng);
      }
    }
  }
  const auto found = [&plan, layers](int layer, int row, int col, int n) {
    for (int l = 0; l < layers; ++l) plan.layers[l].K[row][col] = 300;
    plan.layers[layer].N[row][col] = n;
  };
  found(0, rows / 2, cols / 2, 250);
  found(layers - 1, 0, 0, 150);
  found(layers - 1, rows - 1, cols - 1, 20);
  plan.mask.assign(rows, std::string(cols, '#'));
  plan.mask[1][cols - 2] = '.';
  return plan;
}

TEST(FurtherModels, EveryVariantBalancesItsMovesOverAWholeGrid) {
  struct Run {
    const char* what;
    int layers;
    int constraint;
    Step step;
  };
  const Run runs[] = {
      {"ExpGr", 1, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_ExpGr(l, true, true, r);
       }},
      {"KN", 1, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_KN(l, true, false, r);
       }},
      {"with m changes", 1, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong_with_m_changes(l, true, false, true, r);
       }},
      {"Instantaneous colonisation", 1, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_Instantaneous_colonization(l, true, true, r);
       }},
      {"hybridization", 2, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_doubleLayer_hybridization(l, 1, true, true, r);
       }},
      {"special dispersal", 2, 2,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_doubleLayer_hybridization_specialdispersal(l, 2, false, true, 2, r);
       }},
      {"m changes", 2, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_doubleLayer_assimilation_mchanges(l, 1, true, r);
       }},
      {"various competition", 2, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_doubleLayer_assimilation_variouscompetition(l, 0, true, true, true, true, true, r);
       }},
      {"fast with m changes", 2, 1,
       [](cell* c, int l, const DemographicRates& r) {
         return c->iterateDensity_competition_density_dependant_Fast_with_m_changes(l, false, false, true, r);
       }},
  };
  // Class 1 moves little, class 2 only east and west, class 3 more than the
  // cell holds (the excess is taken back); class 4 lies outside the table.
  ClassTable table;
  table.make(2, 4, kNoRates);
  for (int l = 0; l < 2; ++l) {
    table[l][1] = {0.1f, 0.2f, 0.05f, 0.15f};
    table[l][2] = {0.0f, 0.4f, 0.0f, 0.3f};
    table[l][3] = {0.5f, 0.4f, 0.6f, 0.3f};
  }
  const int generations = 30;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    testsupport::LogCapture log;
    std::mt19937 rng(20240611u);
    GridFixture grid(randomPlan(rng, run.layers, 6, 7, generations));
    grid.setDouble(DBL_GrowthRate, 0.6);
    grid.setDouble(DBL_GrowthRate_P2, 0.9);
    grid.setDouble(DBL_MigrationRate, 0.4);
    grid.setDouble(DBL_MigrationRate_P2, 0.7);
    grid.setDouble(DBL_MigrRate_P1_to_P2, 0.15);
    grid.setDouble(DBL_MigrRate_P2_to_P1, 0.35);
    grid.setDouble(DBL_DelayedMigration, 0.1);
    grid.setInt(INT_DispersalConstraint, run.constraint);
    grid.setInt(INT_MigrDecrease, 2);
    std::uniform_int_distribution<int> mapClass(0, 4);
    for (cell* c : grid.cells()) {
      c->mMapClass = mapClass(rng);
      c->presentVegetation = mapClass(rng) == 0 ? 31 : 5;
    }
    grid.recordInitialDensities();
    const std::vector<cell*>& cells = grid.cells();
    std::vector<std::array<int, 2>> grown(cells.size());
    const auto occupied = [&run](cell* c) { return c->states[0].N > 0 || c->states[run.layers - 1].N > 0; };
    std::int64_t departed = 0;
    for (int t = 1; t <= generations; ++t) {
      grid.beginGeneration();
      const DemographicRates rates = currentRates().withFurtherModels(grid.settings(), table);
      for (int l = 0; l < run.layers; ++l) grid.pass(l, occupied, [&](cell* c) { run.step(c, l, rates); });
      for (std::size_t i = 0; i < cells.size(); ++i) {
        grown[i] = {cells[i]->states[0].N, cells[i]->states[run.layers - 1].N};
      }
      grid.commitGeneration();
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const cell* c = cells[i];
        for (int l = 0; l < run.layers; ++l) {
          const std::int64_t departures = grid.departuresOf(c, l, t);
          ASSERT_GE(c->getN(t, l), 0);
          ASSERT_LE(departures, grown[i][l]) << "t " << t << " cell " << c->row << ";" << c->column;
          ASSERT_EQ(c->getN(t, l), grown[i][l] - departures + grid.arrivalsOf(c, l, t))
              << "t " << t << " cell " << c->row << ";" << c->column << " layer " << l;
          departed += departures;
        }
      }
    }
    EXPECT_GT(departed, 0);
    EXPECT_GT(grid.totalN(0), 0);
    EXPECT_EQ(log.text().find("<0"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Probality"), std::string::npos) << log.text();
  }
}

}  // namespace
