// The rates that the density steps read, taken from the settings once per
// simulation, with the conversions the steps have always applied: growth
// and dispersal rates in single precision, the moves between layers and the
// delay threshold in double precision. The per-cell step receives them
// instead of looking them up in the settings for every cell.
#ifndef KESTRAVA2_WORLD_DEMOGRAPHIC_RATES_H
#define KESTRAVA2_WORLD_DEMOGRAPHIC_RATES_H

#include <array>

class TExtendedSettings;
template <class T>
class Grid;

struct DemographicRates {
  float growth[2] = {0.0f, 0.0f};     // GrowthRate, GrowthRate_P2
  float migration[2] = {0.0f, 0.0f};  // MigrationRate, MigrationRate_P2 (the two-layer models)
  // The rate of models 1 to 3 in the generation being computed:
  // MigrationRate, or the lattice rate of the generation.
  float oneLayerMigration = 0.0f;
  double layer0To1 = 0.0;         // MigrRate_P1_to_P2
  double layer1To0 = 0.0;         // MigrRate_P2_to_P1
  double delayedMigration = 0.0;  // DelayedMigration; 0 when not given

  // What only the further density steps read (cell_further.cpp; no model
  // number selects them), set by withFurtherModels:
  // per layer the m-map class rates (the World's Veg2m rows, one per class,
  // in the order north, east, south, west; not owned, null without a table)
  // and the number of classes they hold;
  const std::array<float, 4>* classMigration[2] = {nullptr, nullptr};
  int migrationClasses = 0;
  int dispersalConstraint = 1;  // DispersalConstraint: 0, 1 or 2
  int migrationDecrease = 1;    // MigrDecrease: 1 or more
  double cellSize = 0.0;        // cellsize of the reference grid header

  // The rates of a run with `layers` layers: GrowthRate and MigrationRate,
  // with two layers also GrowthRate_P2, MigrationRate_P2, MigrRate_P1_to_P2
  // and MigrRate_P2_to_P1 (a missing one throws the missing-setting
  // TException) and DelayedMigration.
  static DemographicRates fromSettings(const TExtendedSettings& settings, int layers);

  // These rates with what the further density steps read besides: the
  // class rates of veg2m (one row per layer), DispersalConstraint and
  // MigrDecrease (both required) and the cell size of the settings' grid
  // header. A DispersalConstraint other than 0, 1 or 2 and a MigrDecrease
  // below 1 throw a fatal TException naming the setting and its value.
  DemographicRates withFurtherModels(const TExtendedSettings& settings,
                                     const Grid<std::array<float, 4>>& veg2m) const;

  // These rates for the step that computes generation t: with lattice rates
  // (null: none) the one-layer models take lattice[t].
  DemographicRates ofGeneration(const float* lattice, int t) const {
    DemographicRates rates = *this;
    if (lattice != nullptr) rates.oneLayerMigration = lattice[t];
    return rates;
  }
};

#endif
