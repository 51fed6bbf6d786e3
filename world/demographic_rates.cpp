/*
 * Reads the density-step rates from the settings into one DemographicRates value. fromSettings
 * takes the per-layer growth and migration rates as float and, with two or more layers, the double
 * rates between layers and the delay threshold. withFurtherModels copies such a value and adds the
 * settings only the further steps read, throwing a fatal TException for out-of-range values.
 */
#include "demographic_rates.h"

#include <string>

#include "TException.h"
#include "grid.h"
#include "settings.h"

namespace {

float singlePrecision(const TExtendedSettings& settings, int slot) {
  return static_cast<float>(settings.getdoubleParameterFast(slot, true));
}

// Throws, for example, "The value 3 for DispersalConstraint is not allowed. It should be 0, 1 or
// 2"; it never returns.
[[noreturn]] void rejectSetting(const char* key, int value, const char* allowed) {
  const std::string message = std::string("The value ") + std::to_string(value) + " for " + key +
                              " is not allowed. It should be " + allowed;
  throw TException(my_string(message.c_str()), EXC_FATAL);
}

}  // namespace

DemographicRates DemographicRates::fromSettings(const TExtendedSettings& settings, int layers) {
  DemographicRates rates;
  rates.growth[0] = singlePrecision(settings, DBL_GrowthRate);
  rates.migration[0] = singlePrecision(settings, DBL_MigrationRate);
  // ofGeneration later replaces this with the generation's lattice rate when there is one.
  rates.oneLayerMigration = rates.migration[0];
  // With one layer, the second-layer rates and the moves between layers stay 0.
  if (layers >= 2) {
    rates.growth[1] = singlePrecision(settings, DBL_GrowthRate_P2);
    rates.migration[1] = singlePrecision(settings, DBL_MigrationRate_P2);
    rates.layer0To1 = settings.getdoubleParameterFast(DBL_MigrRate_P1_to_P2, true);
    rates.layer1To0 = settings.getdoubleParameterFast(DBL_MigrRate_P2_to_P1, true);
    rates.delayedMigration = settings.getdoubleParameterFast(DBL_DelayedMigration, false);
  }
  return rates;
}

DemographicRates DemographicRates::withFurtherModels(const TExtendedSettings& settings,
                                                     const Grid<std::array<float, 4>>& veg2m) const {
  DemographicRates rates = *this;
  // Any other constraint would leave the directions without a share, and a
  // divisor below 1 would multiply the emigrants or turn them negative.
  rates.dispersalConstraint = settings.getIntParameterFast(INT_DispersalConstraint, true);
  if (rates.dispersalConstraint < 0 || rates.dispersalConstraint > 2) {
    rejectSetting("DispersalConstraint", rates.dispersalConstraint, "0, 1 or 2");
  }
  rates.migrationDecrease = settings.getIntParameterFast(INT_MigrDecrease, true);
  if (rates.migrationDecrease < 1) rejectSetting("MigrDecrease", rates.migrationDecrease, "1 or more");
  // Borrows veg2m's rows without copying, so veg2m must outlive these rates; a one-row table
  // leaves layer 1 null.
  for (int l = 0; l < 2; ++l) rates.classMigration[l] = l < veg2m.rows() ? veg2m[l] : nullptr;
  rates.migrationClasses = veg2m.cols();
  rates.cellSize = settings.gridHeader.cellsize;
  return rates;
}
