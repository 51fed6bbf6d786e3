#include "demographic_rates.h"

#include "settings.h"

namespace {

float singlePrecision(const TExtendedSettings& settings, int slot) {
  return static_cast<float>(settings.getdoubleParameterFast(slot, true));
}

}  // namespace

DemographicRates DemographicRates::fromSettings(const TExtendedSettings& settings, int layers) {
  DemographicRates rates;
  rates.growth[0] = singlePrecision(settings, DBL_GrowthRate);
  rates.migration[0] = singlePrecision(settings, DBL_MigrationRate);
  rates.oneLayerMigration = rates.migration[0];
  if (layers >= 2) {
    rates.growth[1] = singlePrecision(settings, DBL_GrowthRate_P2);
    rates.migration[1] = singlePrecision(settings, DBL_MigrationRate_P2);
    rates.layer0To1 = settings.getdoubleParameterFast(DBL_MigrRate_P1_to_P2, true);
    rates.layer1To0 = settings.getdoubleParameterFast(DBL_MigrRate_P2_to_P1, true);
    rates.delayedMigration = settings.getdoubleParameterFast(DBL_DelayedMigration, false);
  }
  return rates;
}
