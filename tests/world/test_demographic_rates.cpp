// The rates a density step receives: read once from the settings with the
// conversions of the steps, the lattice rate of a generation, and a step
// that uses what it is given rather than what the settings say later.
#include <gtest/gtest.h>

#include <string>

#include "TException.h"
#include "cell.h"
#include "demographic_rates.h"
#include "settings.h"
#include "support/grid_fixture.h"

namespace {

TEST(DemographicRates, OneLayerReadsGrowthAndMigrationInSinglePrecision) {
  TExtendedSettings settings;
  settings.setdoubleParameterFast(DBL_GrowthRate, 0.1);
  settings.setdoubleParameterFast(DBL_MigrationRate, 0.3);
  settings.setdoubleParameterFast(DBL_DelayedMigration, 0.5);  // a two-layer setting: not read
  const DemographicRates r = DemographicRates::fromSettings(settings, 1);
  EXPECT_EQ(r.growth[0], static_cast<float>(0.1));
  EXPECT_EQ(r.migration[0], static_cast<float>(0.3));
  EXPECT_EQ(r.oneLayerMigration, static_cast<float>(0.3));
  EXPECT_EQ(r.delayedMigration, 0.0);
  EXPECT_EQ(r.growth[1], 0.0f);
}

TEST(DemographicRates, TwoLayersReadEveryRateAndKeepTheLayerMovesInDoublePrecision) {
  TExtendedSettings settings;
  const int slots[] = {DBL_GrowthRate,        DBL_GrowthRate_P2,     DBL_MigrationRate,   DBL_MigrationRate_P2,
                       DBL_MigrRate_P1_to_P2, DBL_MigrRate_P2_to_P1, DBL_DelayedMigration};
  const double values[] = {0.4, 0.6, 0.25, 0.3, 0.05, 0.01, 0.1};
  for (int k = 0; k < 7; ++k) settings.setdoubleParameterFast(slots[k], values[k]);
  const DemographicRates r = DemographicRates::fromSettings(settings, 2);
  EXPECT_EQ(r.growth[0], static_cast<float>(0.4));
  EXPECT_EQ(r.growth[1], static_cast<float>(0.6));
  EXPECT_EQ(r.migration[0], static_cast<float>(0.25));
  EXPECT_EQ(r.migration[1], static_cast<float>(0.3));
  EXPECT_EQ(r.layer0To1, 0.05);
  EXPECT_EQ(r.layer1To0, 0.01);
  EXPECT_EQ(r.delayedMigration, 0.1);

  // DelayedMigration is optional; every other rate of two layers is required.
  settings.setdoubleParameterFast(DBL_DelayedMigration, UNSET_DOUBLE_PARAMETER);
  EXPECT_EQ(DemographicRates::fromSettings(settings, 2).delayedMigration, 0.0);
  settings.setdoubleParameterFast(DBL_MigrRate_P2_to_P1, UNSET_DOUBLE_PARAMETER);
  EXPECT_NO_THROW(DemographicRates::fromSettings(settings, 1));
  try {
    DemographicRates::fromSettings(settings, 2);
    ADD_FAILURE() << "no TException";
  } catch (const TException& e) {
    EXPECT_EQ(std::string(e.getMessage().c_str()), "The parameter 'MigrRate_P2_to_P1' is not defined in the inputfile!");
  }
}

TEST(DemographicRates, AGenerationTakesItsLatticeRateForTheOneLayerModelsOnly) {
  DemographicRates r;
  r.migration[0] = 0.3f;
  r.migration[1] = 0.2f;
  r.oneLayerMigration = 0.3f;
  const float lattice[] = {-999.0f, 0.11f, 0.12f};
  const DemographicRates second = r.ofGeneration(lattice, 2);
  EXPECT_EQ(second.oneLayerMigration, 0.12f);
  EXPECT_EQ(second.migration[0], 0.3f);  // the two-layer models never use the lattice
  EXPECT_EQ(r.ofGeneration(nullptr, 2).oneLayerMigration, 0.3f);
}

TEST(DemographicRates, AStepUsesTheRatesItIsGivenNotTheSettingsOfTheMoment) {
  testsupport::GridPlan plan;
  plan.layers[0].K = {{1000, 1000, 1000}};
  plan.layers[0].N = {{0, 500, 0}};
  plan.endTime = 2;
  testsupport::GridFixture grid(plan);
  grid.setDouble(DBL_GrowthRate, 0.0);
  grid.setDouble(DBL_MigrationRate, 0.2);
  const DemographicRates rates = testsupport::currentRates();
  grid.setDouble(DBL_GrowthRate, 3.0);
  grid.setDouble(DBL_MigrationRate, 0.9);
  grid.beginGeneration();
  cell* centre = grid.at(0, 1);
  ASSERT_EQ(centre->iterateDensity_BaseModel_MigrMax_fast(0, rates), 1);
  // No growth; 0.2 x 500 = 100 emigrants, half to each side.
  EXPECT_EQ(centre->states[0].N, 500);
  EXPECT_EQ(centre->states[0].BilanMigr, -100);
  EXPECT_EQ(grid.state(0, 0).BilanMigr, 50);
  EXPECT_EQ(grid.state(0, 2).BilanMigr, 50);
}

}  // namespace
