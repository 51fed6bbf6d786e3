// Lattice migration-rate approximation: the two fitted ranges, their seam,
// their limit, and the per-generation vector the one-layer models read.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cell.h"
#include "cell_publication.h"
#include "globalDefs.h"
#include "mVectorSKovel.h"
#include "settings.h"
#include "support/grid_fixture.h"
#include "support/log_capture.h"

namespace {

constexpr double kPi = 3.141592653589793;

double limitRate(double m) { return 2.0 / (kPi * (5.0 * m * m - 8.0 * m + 4.0)); }

TEST(LatticeApprox, OneGenerationLeftIsTheNominalRate) {
  for (double m : {0.0, 0.05, 0.1, 0.37, 0.5, 0.9, 1.0}) {
    EXPECT_EQ(MvectorApprox(m, 1.0), m) << "m=" << m;
    // Only the whole part of n decides the last step.
    EXPECT_EQ(MvectorApprox(m, 1.75), m) << "m=" << m;
  }
}

// Reference values evaluated separately, term by term, from the factored
// coefficients (not from this code): a wrong digit or a wrong Horner order
// in any coefficient moves them.
struct Reference {
  double m;
  double n;
  double value;
};

TEST(LatticeApprox, MatchesIndependentEvaluationOfBothRanges) {
  const Reference shortRange[] = {
      {0.05, 2, 0.319536817984158},   {0.05, 7, 0.1850535867550325},
      {0.05, 25, 0.17542482185751704}, {0.05, 50, 0.17598372617344218},
      {0.2, 2, 0.359349151154877},    {0.2, 7, 0.24389245330178388},
      {0.2, 25, 0.24448326821656743}, {0.2, 50, 0.2447081853964272},
      {0.5, 2, 0.5422017734619002},   {0.5, 7, 0.5068151449992857},
      {0.5, 25, 0.5091791234014466},  {0.5, 50, 0.5092554570111286},
      {0.8, 2, 0.7143055615525795},   {0.8, 7, 0.7933308970066013},
      {0.8, 25, 0.7956748591426439},  {0.8, 50, 0.7957456887054302},
  };
  for (const Reference& r : shortRange) {
    EXPECT_NEAR(MvectorApproxUpToT50(r.m, r.n), r.value, 1e-11) << "m=" << r.m << " n=" << r.n;
    EXPECT_NEAR(MvectorApprox(r.m, r.n), r.value, 1e-11) << "m=" << r.m << " n=" << r.n;
  }
  const Reference longRange[] = {
      {0.05, 51, 0.17611979301608524}, {0.05, 200, 0.17622218224650582},
      {0.05, 5000, 0.17622691986954717}, {0.2, 51, 0.2447815817529488},
      {0.2, 200, 0.244849792175334},   {0.2, 5000, 0.24485375257643258},
      {0.5, 51, 0.5092711786655799},   {0.5, 200, 0.5092942849450472},
      {0.5, 5000, 0.5092958154747473}, {0.8, 51, 0.7957504010993793},
      {0.8, 200, 0.7957731605929315},  {0.8, 5000, 0.7957747129843805},
  };
  for (const Reference& r : longRange) {
    EXPECT_NEAR(MvectorApprox51andOver(r.m, r.n), r.value, 1e-12) << "m=" << r.m << " n=" << r.n;
    EXPECT_NEAR(MvectorApprox(r.m, r.n), r.value, 1e-12) << "m=" << r.m << " n=" << r.n;
  }
}

TEST(LatticeApprox, RangesMeetAtTheirSeam) {
  for (double m : {0.05, 0.1, 0.2, 0.3, 0.5, 0.7}) {
    const double below = MvectorApprox(m, 50.0);
    const double above = MvectorApprox(m, 51.0);
    EXPECT_EQ(below, MvectorApproxUpToT50(m, 50.0));
    EXPECT_EQ(above, MvectorApprox51andOver(m, 51.0));
    EXPECT_NEAR(below, above, 1e-3) << "m=" << m;
  }
}

TEST(LatticeApprox, LongHorizonTendsToTheLimitFormula) {
  // m = 0.1: 2 / (3.25 pi).
  EXPECT_NEAR(limitRate(0.1), 0.1959, 1e-4);
  EXPECT_NEAR(MvectorApprox(0.1, 1e6), 2.0 / (3.25 * kPi), 1e-10);
  for (double m : {0.05, 0.1, 0.3, 0.5, 0.7}) {
    const double near1000 = MvectorApprox(m, 1000.0) - limitRate(m);
    const double near10000 = MvectorApprox(m, 10000.0) - limitRate(m);
    EXPECT_LT(std::fabs(near1000), 1e-5) << "m=" << m;
    // The correction falls off as 1/n^2.
    EXPECT_NEAR(near1000 / near10000, 100.0, 5.0) << "m=" << m;
  }
}

// ---------------------------------------------------------------------------
// The per-generation vector
// ---------------------------------------------------------------------------

class LatticeVector : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.resetTypedParameters();
    cell::delete_m_vector();
  }
  void TearDown() override { cell::delete_m_vector(); }

  void build(int endTime, double m) {
    settings.setIntParameterFast(INT_EndTime, endTime);
    settings.setdoubleParameterFast(DBL_MigrationRate, m);
    cell::Init_m_vector();
  }

  std::string log() { return log_.text(); }

  TExtendedSettings settings;
  CellPublication published{&settings, nullptr};
  testsupport::LogCapture log_;
};

TEST_F(LatticeVector, EndTimeZeroHoldsOnlyTheMarker) {
  build(0, 0.2);
  ASSERT_NE(cell::_m_array, nullptr);
  EXPECT_EQ(cell::_m_array[0], -999.0f);
}

TEST_F(LatticeVector, EndTimeOneUsesTheNominalRate) {
  build(1, 0.2);
  ASSERT_NE(cell::_m_array, nullptr);
  EXPECT_EQ(cell::_m_array[0], -999.0f);
  EXPECT_EQ(cell::_m_array[1], 0.2f);
}

TEST_F(LatticeVector, EntryTHoldsTheRateForTheGenerationsLeft) {
  const double m = 0.3;
  build(100, m);
  ASSERT_NE(cell::_m_array, nullptr);
  EXPECT_EQ(cell::_m_array[0], -999.0f);
  // First step: 100 generations left, the long range.
  EXPECT_EQ(cell::_m_array[1], static_cast<float>(MvectorApprox51andOver(m, 100.0)));
  EXPECT_EQ(cell::_m_array[50], static_cast<float>(MvectorApprox51andOver(m, 51.0)));
  // Step computing generation 51: 50 left, the short range.
  EXPECT_EQ(cell::_m_array[51], static_cast<float>(MvectorApproxUpToT50(m, 50.0)));
  EXPECT_EQ(cell::_m_array[99], static_cast<float>(MvectorApproxUpToT50(m, 2.0)));
  EXPECT_EQ(cell::_m_array[100], static_cast<float>(m));
  for (int t = 1; t <= 100; ++t) {
    EXPECT_EQ(cell::_m_array[t], static_cast<float>(MvectorApprox(m, 100 - t + 1))) << "t=" << t;
  }
  EXPECT_EQ(log().find("WARNING"), std::string::npos);
}

TEST_F(LatticeVector, RatesOutsideZeroOneAreClampedWithOneWarning) {
  // For m near 1 the fit swings below 0 and above 1 within the last steps.
  ASSERT_LT(MvectorApprox(0.95, 2.0), 0.0);
  build(100, 0.95);
  ASSERT_NE(cell::_m_array, nullptr);
  bool sawZero = false;
  for (int t = 1; t <= 100; ++t) {
    const float rate = cell::_m_array[t];
    EXPECT_GE(rate, 0.0f) << "t=" << t;
    EXPECT_LE(rate, 1.0f) << "t=" << t;
    if (rate == 0.0f) sawZero = true;
  }
  EXPECT_TRUE(sawZero);
  EXPECT_EQ(cell::_m_array[99], 0.0f);  // n = 2 lies below 0
  EXPECT_EQ(cell::_m_array[100], 0.95f);
  const std::string text = log();
  const auto first = text.find("WARNING: {cell::Init_m_vector()}");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("WARNING", first + 1), std::string::npos) << text;
}

TEST_F(LatticeVector, OwnedByTheSimulationNotByCells) {
  build(10, 0.1);
  float* const rates = cell::_m_array;
  ASSERT_NE(rates, nullptr);
  // A second set-up replaces the vector instead of leaking it.
  cell::Init_m_vector();
  ASSERT_NE(cell::_m_array, nullptr);
  EXPECT_EQ(cell::_m_array[10], 0.1f);
  // Destroying a cell leaves the running simulation's rates in place.
  delete new cell();
  ASSERT_NE(cell::_m_array, nullptr);
  EXPECT_EQ(cell::_m_array[10], 0.1f);
  cell::delete_m_vector();
  EXPECT_EQ(cell::_m_array, nullptr);
  cell::delete_m_vector();  // releasing a missing vector does nothing
  EXPECT_EQ(cell::_m_array, nullptr);
}

// ---------------------------------------------------------------------------
// The vector as the one-layer models read it
// ---------------------------------------------------------------------------

TEST(LatticeInModels, ModelOneReadsTheRateOfTheGenerationBeingComputed) {
  testsupport::GridPlan layout;
  layout.layers[0].K = {{1000, 1000, 1000}};
  layout.layers[0].N = {{0, 1000, 0}};
  layout.endTime = 60;
  testsupport::GridFixture grid(layout);
  grid.setDouble(DBL_GrowthRate, 0.0);
  const double nominal = 0.3;
  grid.setDouble(DBL_MigrationRate, nominal);
  cell::Init_m_vector();  // released by the fixture
  ASSERT_NE(cell::_m_array, nullptr);

  cell* centre = grid.at(0, 1);
  // Emigrants of the centre in the step computing generation t, from a fresh state.
  const auto emigrants = [&](int t) {
    for (int col = 0; col < 3; ++col) {
      State& s = grid.state(0, col);
      s.N = col == 1 ? 1000 : 0;
      s.BilanMigr = 0;
      s.FractionalGrowth = 0.0f;
      s.FractionalMigr_N = s.FractionalMigr_W = s.FractionalMigr_S = s.FractionalMigr_E = 0.0f;
    }
    cell::_Current_time = t;
    centre->iterateDensity_BaseModel_MigrMax_fast(0, testsupport::currentRates());
    return -centre->states[0].BilanMigr;
  };

  for (int t : {1, 10, 59, 60}) {
    SCOPED_TRACE(t);
    UsingKovelLattice = true;
    const int withLattice = emigrants(t);
    UsingKovelLattice = false;
    grid.setDouble(DBL_MigrationRate, cell::_m_array[t]);
    EXPECT_EQ(withLattice, emigrants(t));
    grid.setDouble(DBL_MigrationRate, nominal);
    if (t < 60) {
      EXPECT_NE(withLattice, emigrants(t));  // the nominal rate sends another number
    }
  }
  // Option off: the nominal rate, whatever the vector holds.
  EXPECT_EQ(emigrants(1), 300);
}

}  // namespace
