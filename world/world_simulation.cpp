// The demographic phase: the batch, one simulation generation by generation,
// the per-generation pass over the cells with its commit, and the summaries.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>
#include <vector>

#include "cell_sweep.h"
#include "globalDefs.h"
#include "world.h"

namespace {

// The lattice rate vector lives exactly as long as one simulation, whatever
// way the simulation ends.
class LatticeRates {
 public:
  explicit LatticeRates(bool used) : used_(used) {
    if (used_) cell::Init_m_vector();
  }
  ~LatticeRates() {
    if (used_) cell::delete_m_vector();
  }
  LatticeRates(const LatticeRates&) = delete;
  LatticeRates& operator=(const LatticeRates&) = delete;

 private:
  bool used_;
};


// Whether cell i of the list has record i of the store, so that the store's
// reads by generation serve the list.
bool recordsInListOrder(const World& w) {
  // A store whose record count differs from the list cannot line up with it; otherwise each cell
  // must sit at its own dbIndex and point at the store's deme record of the same position. An
  // empty list with an empty store counts as in order.
  if (w.stateDB == nullptr || w.stateDB->numRecords() != w.instantiatedCells.count) return false;
  for (std::int64_t i = 0; i < w.instantiatedCells.count; ++i) {
    const cell* c = w.instantiatedCells.data[i];
    if (c->dbIndex != i || c->history != w.stateDB->demes.data[i]) return false;
  }
  return true;
}

// Per cell of the list, the first generation 0 .. EndTime at which the
// layer's recorded density is positive, -1 when there is none
// (cell::findDateOfColonization), read generation by generation and only
// as long as some cell is still waiting.
std::vector<int> colonisationDates(const World& w, int layer) {
  const std::size_t count = static_cast<std::size_t>(w.instantiatedCells.count);
  std::vector<int> dates(count, -1);
  if (!recordsInListOrder(w)) {
    // Without the one-to-one match, each cell searches its own history instead of the rows.
    for (std::size_t i = 0; i < count; ++i) dates[i] = w.instantiatedCells.data[i]->findDateOfColonization(layer);
    return dates;
  }
  // The last generation read is capped at the last one the store holds, so no read goes past the
  // recorded history.
  const int endTime = std::min(w.settings.getIntParameterFast(INT_EndTime, true), w.stateDB->lastGeneration());
  std::vector<int> row(count);
  std::size_t waiting = count;
  int t = 0;
  // Whole rows while many cells wait; then only the cells still waiting
  // (cells that are never colonised would otherwise cost every row).
  for (; t <= endTime && waiting * 8 >= count; ++t) {
    w.stateDB->readDensities(layer, t, row.data());
    for (std::size_t i = 0; i < count; ++i) {
      if (dates[i] < 0 && row[i] > 0) {
        dates[i] = t;
        --waiting;
      }
    }
  }
  // The waiting cells are collected in list order, so the dates found later land on the right
  // positions.
  std::vector<int> still;
  for (std::size_t i = 0; i < count; ++i) {
    if (dates[i] < 0) still.push_back(static_cast<int>(i));
  }
  // Each generation reads only the still-waiting cells. Colonised ones are dropped by compacting
  // the vector in place, keeping the others in their order; the loop stops early once none wait.
  for (; t <= endTime && !still.empty(); ++t) {
    std::size_t kept = 0;
    for (const int i : still) {
      if (w.stateDB->readN(i, layer, t) > 0) {
        dates[static_cast<std::size_t>(i)] = t;
      } else {
        still[kept++] = i;
      }
    }
    still.resize(kept);
  }
  return dates;
}

// Whether a population source is founded at generation t.
bool sourceDueAt(const PopulationVector& sources, int t) {
  // This stops at the first source due at t; a null source array counts as no source.
  for (int i = 0; i < sources.count && sources.sources != nullptr; ++i) {
    if (sources.sources[i].startGeneration == t) return true;
  }
  return false;
}

// Models 21 to 23 are the two-layer models; IterateCells turns them into competition codes 0 to 2.
bool isTwoLayerModel(int model) { return model == 21 || model == 22 || model == 23; }

bool isKnownModel(int model) {
  if (model == 1 || model == 2 || model == 3) return true;
  // The two-layer models read a second layer: with one layer they do not exist.
  return isTwoLayerModel(model) && NbDemePerCell >= 2;
}

// The same text goes both to the log and to standard output.
void logAndPrint(const char* text) {
  AOS << text << std::endl;
  std::cout << text << std::endl;
}

}  // namespace

// ---------------------------------------------------------------------------
// Batch

int World::SimulateWorldBatch(int iterations, bool rebuild) {
  // The first iteration uses the world as already built unless rebuild is set; every later
  // iteration builds it again. A failed build or simulation stops the batch with 0.
  for (int i = 1; i <= iterations; ++i) {
    if ((rebuild || i > 1) && BuildWorld() == 0) return 0;

    AOS << "Simulating demography, iteration no. " << i << "... " << std::endl;
    std::cout << "Simulating demography, iteration no. " << i << "... " << std::endl;

    float elapsed = 0.0f;
    if (SimulateWorld(elapsed) == 0) {
      AOS << "      ERROR: [SimulateWorldBatch]: error in SimulateWorld(). Run " << i << "\n" << std::flush;
      std::cout << "      ERROR: [SimulateWorldBatch]: error in SimulateWorld(). Run " << i << "\n" << std::flush;
      return 0;
    }
    std::cout << "OK" << std::endl;
    AOS << "Demographic simulation done." << std::endl;
    WriteColonisationSummaries();

    // Only a positive count runs the genetics. Zero and negative counts log a message and the loop
    // goes on to the next iteration.
    const int numGenetic = settings.getIntParameterFast(INT_NumGeneticSimulations, true);
    if (numGenetic == 0) {
      logAndPrint(
          "INFO: no genetic simulations: we do not check if historical or sampled cell do correspond to the "
          "observed situation!");
    } else if (numGenetic < 0) {
      logAndPrint("ERROR: at least one historical or sampled cell does not correspond to the observed situation!");
    } else {
      AOS << "Simulating genetics, iteration no. " << i << "... " << std::endl;
      std::cout << "Simulating genetics, iteration no. " << i << "... " << std::endl;
      if (SimulateGeneticData() == 0) {
        AOS << "      ERROR: [SimulateWorldBatch]: error in SimulateGeneticData(). Run " << i << std::endl;
        std::cout << "      ERROR: [SimulateWorldBatch]: error in SimulateGeneticData(). Run " << i << std::endl;
        return 0;
      }
      std::cout << "OK" << std::endl;
      ReadAndWriteArrivalCell();
    }
  }
  return 1;
}

void World::WriteColonisationSummaries() {
  // Each summary is computed per layer from the recorded history, and the colonisation dates are
  // read anew for each summary.
  for (int l = 0; l < NbDemePerCell; ++l) {
    AOS << "Date of entire colonization, layer " << l << " : " << FindDateOfEntireColonization(l) << std::endl;
    AOS << "Date of edge colonization, layer " << l << " : " << FindDateOfFirstEdgeColonization(l) << std::endl;
    AOS << "Mean number of migrants, layer " << l << " : " << FindMeanNumOfMigrantsAtEnd(l) << std::endl;
  }
  // The interdeme and cohabitation figures read layers 0 and 1, so they are only written with
  // exactly two layers.
  if (NbDemePerCell == 2) {
    AOS << "Mean number of migrants interdeme : " << FindMeanNumOfMigrantsInterdeme() << std::endl;
    AOS << "Mean cohabitation time : " << FindMeanCohabitationTime() << std::endl;
  }
}

// ---------------------------------------------------------------------------
// One demographic simulation

// Rates that no model can use are refused before the first generation: a
// negative growth rate can make the growth law divide by zero.
bool World::CheckDemographicRates() {
  // keys and slots are parallel arrays: entry l names the setting whose value is read from slot l.
  // Only the first two layers' rates are checked.
  const char* keys[2] = {"GrowthRate", "GrowthRate_P2"};
  const int slots[2] = {DBL_GrowthRate, DBL_GrowthRate_P2};
  for (int l = 0; l < NbDemePerCell && l < 2; ++l) {
    const double r = settings.getdoubleParameterFast(slots[l], true);
    // NaN and infinities fail isfinite, so they are refused along with negative rates.
    if (!std::isfinite(r) || r < 0.0) {
      AOS << "ERROR: the setting " << keys[l] << " must be a finite number of 0 or more, but it is " << r
          << std::endl;
      std::cout << "ERROR: the setting " << keys[l] << " must be a finite number of 0 or more, but it is " << r
                << std::endl;
      return false;
    }
  }
  // These two cases only warn; the simulation still runs.
  if (NbDemePerCell >= 2) {
    if (settings.parameterExists("CoastAdaptationDuration")) {
      AOS << "WARNING: CoastAdaptationDuration has no effect with two population layers: the two-layer models "
             "do not read the accessibility of cells"
          << std::endl;
    }
    if (UsingKovelLattice) {
      AOS << "WARNING: AllowKovelEfficientLattice has no effect with two population layers: the two-layer "
             "models use MigrationRate and MigrationRate_P2 directly"
          << std::endl;
    }
  }
  return true;
}

// Each layer's N is taken back from generation 0 of the store, and every balance and fractional
// remainder is zeroed, so nothing from the previous simulation carries into generation 1.
void World::ResetStatesFromFirstGeneration() {
  // What the earlier simulation recorded beyond generation 0 would otherwise
  // stay wherever this one records nothing (moves between layers).
  stateDB->FlushAll_but_keep_first_values();
  const bool coastAdaptation = settings.parameterExists("CoastAdaptationDuration");
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    cell* c = instantiatedCells.data[i];
    currentCell = c;
    for (int l = 0; l < c->numLayers; ++l) {
      State& s = c->states[l];
      s.N = c->getN(0, l);
      s.BilanMigr = 0;
      s.BilanMigr_float = 0.0f;
      s.FractionalGrowth = 0.0f;
      s.FractionalMigr_P1_to_P2 = 0.0f;
      s.FractionalMigr_P2_to_P1 = 0.0f;
      s.FractionalMigr_N = 0.0f;
      s.FractionalMigr_W = 0.0f;
      s.FractionalMigr_S = 0.0f;
      s.FractionalMigr_E = 0.0f;
      c->emigrantRemainder[l] = 0.0f;
    }
    // When coast adaptation is set, inland cells start inaccessible again, as they did in the
    // first simulation; the loop in SimulateWorld opens them once the duration has passed.
    if (coastAdaptation && !c->isCoast) c->accessible = false;
  }
}

bool World::HistoryOverflowed(int t) {
  // The overflow flag is set by the store. The message depends only on whether it keeps 16-bit or
  // wider values.
  if (!stateDB->recordOverflow) return false;
  if (stateDB->shortSeries()) {
    AOS << "ERROR: a value of generation " << t
        << " does not fit the 16-bit history (AllowShortIntForNumberOfIndividuals=1): run again without it"
        << std::endl;
  } else {
    AOS << "ERROR: a value of generation " << t
        << " does not fit the history store: no density beyond 2147483647 individuals can be recorded"
        << std::endl;
  }
  return true;
}

// The order matters. Sea level first sets the emerged cells and the coast flags, then each layer's
// K and F are overwritten from the climate, and only then are the coast and river adjustments
// applied on top. Failures of these calls are not checked here.
void World::ApplyClimate(bool withSeaLevel) {
  if (withSeaLevel) ComputeSeaLevelChanges(cell::_Current_RealBP_time);
  for (int l = 0; l < NbDemePerCell; ++l) {
    GenerateVostokIntermediateData(cell::_Current_RealBP_time, l);
    UpdateGlobalKWithVostokIntermediate(l);
    UpdateGlobalFWithVostokIntermediate(l);
    if (withSeaLevel) {
      SetKandFValuesForCoast(l);
      SetKandFValuesForRiver(l);
    }
  }
}

int World::SimulateWorld(float& elapsed) {
  if (!CheckDemographicRates()) return 0;

  // Resetting nextSource makes CheckSource place the population sources again from the first one.
  inputUtils.populationVector.nextSource = 0;
  if (ReadInitialDensityDataset_Multideme() == 0) return 0;
  SortSource();
  CheckSource(0);
  for (int l = 0; l < NbDemePerCell; ++l) AddInitialDensitiesToDB(l);
  if (HistoryOverflowed(0)) return 0;

  // The lattice vector lives until SimulateWorld returns, on the early error returns as well as at
  // the end.
  const LatticeRates lattice(UsingKovelLattice);
  const std::clock_t start = std::clock();
  cell::_Current_time = 0;

  // A later simulation in the same world must start from the generation-0 state. firstRun only
  // becomes false after a simulation reaches its end.
  if (!firstRun) ResetStatesFromFirstGeneration();

  const bool glacial = settings.useLGMVegetation == 1;
  if (glacial) {
    AOS << " GenerateVostok (before) at time" << cell::_Current_RealBP_time << std::endl;
    // The first climate step leaves out sea level and the coast and river adjustments; those come
    // with the first interval inside the loop.
    ApplyClimate(false);
    AOS << " GenerateVostok (after)" << std::endl;
  }

  // Everything the loop needs from the settings, read once.
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  const int generationTime = settings.getIntParameterFast(INT_GenerationTime, true);
  const int climateInterval = settings.getIntParameterFast(INT_DynamicVegetationChangeTime, false);
  const bool coastAdaptation = settings.parameterExists("CoastAdaptationDuration");
  const int coastAdaptationDuration =
      coastAdaptation ? settings.getIntParameterFast(INT_CoastAdaptationDuration, false) : 0;
  const bool dynamicTables = settings.useDynamicTables != 0;
  const DemographicRates rates = DemographicRates::fromSettings(settings, NbDemePerCell);

  int yearsSinceClimate = 0;
  int yearsOfAdaptation = 0;
  bool adaptationEnded = false;
  // LoadScheduledTables advances these four entries. A change in any of them is what tells the
  // loop to refresh the sweep.
  int nextEntry[4] = {1, 1, 1, 1};
  // Models 1 to 3 step the cells' copies in the sweep; it takes the cells'
  // state again whenever something outside the steps changed it.
  const int model = settings.getIntParameterFast(INT_ChosenDemographicModel, true);
  std::optional<CellSweep> sweep;
  if (model >= 1 && model <= 3) sweep.emplace(instantiatedCells, *stateDB, model);
  // A sweep that cannot be prepared is dropped, and each generation then goes through IterateCells
  // instead.
  if (sweep && !sweep->ready()) sweep.reset();

  // t is incremented before use, so generations 1 to endTime are run and generation 0 stays as
  // loaded. The real time advances by one generation time per step.
  while (cell::_Current_time < endTime) {
    const int t = ++cell::_Current_time;
    cell::_Current_RealBP_time += generationTime;

    if (glacial) {
      yearsSinceClimate += generationTime;
      // Example: with a generation time of 25 and an interval of 100, the climate is applied every
      // fourth generation, and the counter restarts at 0.
      if (yearsSinceClimate >= climateInterval) {
        ApplyClimate(true);
        yearsSinceClimate = 0;
        if (sweep) sweep->refreshLandscape();
      }
    }
    if (dynamicTables) {
      const int before[4] = {nextEntry[0], nextEntry[1], nextEntry[2], nextEntry[3]};
      if (LoadScheduledTables(t, nextEntry) == 0) return 0;
      if (sweep && !std::equal(before, before + 4, nextEntry)) sweep->refreshLandscape();
    }

    // Once the summed years reach the duration, every cell is opened, and only once. The sweep
    // must then take the changed accessibility.
    if (coastAdaptation && !adaptationEnded) {
      yearsOfAdaptation += generationTime;
      if (yearsOfAdaptation >= coastAdaptationDuration) {
        for (std::int64_t i = 0; i < instantiatedCells.count; ++i) instantiatedCells.data[i]->accessible = true;
        adaptationEnded = true;
        if (sweep) sweep->refreshLandscape();
      }
    }

    if (sweep) {
      // The sweep steps its own copies of the cells. The rates of generation t include the lattice
      // vector only when the lattice is in use.
      sweep->runGeneration(t, rates.ofGeneration(UsingKovelLattice ? cell::_m_array : nullptr, t), currentCell);
    } else if (IterateCells(rates) == 0) {
      return 0;
    }
    // Sources are only checked while some remain to be placed. When one is due, the sweep first
    // gives its copies back so CheckSource works on current cells, then takes them again with the
    // founded population.
    if (t > 0 && inputUtils.populationVector.nextSource < settings.numPopulationSources) {
      const bool due = sweep && sourceDueAt(inputUtils.populationVector, t);
      if (due) sweep->giveBack();
      CheckSource(t);
      if (due) sweep->takeCells();
    }
    if (HistoryOverflowed(t)) return 0;
  }

  AOS << "world simulating now over, printing report... " << std::endl;
  // This is the clock difference divided by 1000; it is not divided by CLOCKS_PER_SEC.
  elapsed = static_cast<float>(std::clock() - start) / 1000.0f;
  firstRun = false;
  AOS << "end of Simulate world function\n" << std::flush;
  return 1;
}

// ---------------------------------------------------------------------------
// One generation over the cells

namespace {

// One pass of a layer: steps every taken cell, records zero emigration for
// the others. The model is fixed for the whole pass.
template <class Taken, class Step>
void passOverCells(MY_TIArrayAsVector<cell>& cells, cell*& current, int layer, int t, Taken taken, Step step) {
  // The zero emigration of untaken cells is written through the cell class's store, not through
  // the world's stateDB.
  StateDB* store = cell::_States;
  for (std::int64_t i = 0; i < cells.count; ++i) {
    cell* c = cells.data[i];
    current = c;
    if (taken(c)) {
      step(c);
    } else {
      // A cell the pass does not step still gets a zero migration record for generation t.
      store->setMigrationRArrive(t, c, layer, 0, 0, 0, 0);
    }
  }
}

}  // namespace

// With no rates given, they are built from the settings on each call.
int World::IterateCells() { return IterateCells(DemographicRates::fromSettings(settings, NbDemePerCell)); }

int World::IterateCells(const DemographicRates& rates) {
  const int model = settings.getIntParameterFast(INT_ChosenDemographicModel, true);
  // An unknown model, or a two-layer model with a single layer, stops the generation before any
  // cell changes.
  if (!isKnownModel(model)) {
    AOS << " Problems with the choice of the demographic model in World::IterateCells() --> model " << model
        << " unknown!" << std::endl;
    return 0;
  }
  const int t = cell::_Current_time;
  const DemographicRates now = rates.ofGeneration(UsingKovelLattice ? cell::_m_array : nullptr, t);
  // Models 1 to 3 try the sweep first. Only a sweep that is not ready falls through to the
  // per-cell passes below.
  if (model <= 3) {
    CellSweep sweep(instantiatedCells, *stateDB, model);
    if (sweep.ready()) {
      sweep.runGeneration(t, now, currentCell);
      return 1;
    }
  }

  for (int l = 0; l < NbDemePerCell; ++l) {
    // Only layers 0 and 1 have passes; a third layer is refused.
    if (l >= 2) {
      AOS << " Problems with the choice of the demographic model in World::IterateCells" << std::endl;
      return 0;
    }
    const auto occupiedInLayer = [l](cell* c) { return c->states[l].N > 0; };
    // The two-layer models step a cell while either of its layers is occupied, so exchanges
    // between the layers can reach an empty one.
    const auto occupiedInEither = [](cell* c) { return c->states[0].N > 0 || c->states[1].N > 0; };
    switch (model) {
      case 1:
        passOverCells(instantiatedCells, currentCell, l, t, occupiedInLayer,
                      [l, &now](cell* c) { c->iterateDensity_BaseModel_MigrMax_fast(l, now); });
        break;
      case 2:
        passOverCells(instantiatedCells, currentCell, l, t, occupiedInLayer, [l, &now](cell* c) {
          c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(l, false, true, now);
        });
        break;
      case 3:
        passOverCells(instantiatedCells, currentCell, l, t, occupiedInLayer, [l, &now](cell* c) {
          c->iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(l, true, true, now);
        });
        break;
      default: {
        // Models 21, 22 and 23 give competition 0, 1 and 2.
        const int competition = model - 21;
        passOverCells(instantiatedCells, currentCell, l, t, occupiedInEither, [l, competition, &now](cell* c) {
          c->iterateDensity_doubleLayer_assimilation(l, competition, false, false, now);
        });
        break;
      }
    }
  }

  // The balances are committed only after all layers have been passed. The value r each commit
  // returns is recorded as the cell's N for generation t, and the first positive value marks the
  // cell colonised.
  for (int l = 0; l < NbDemePerCell; ++l) {
    for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
      cell* c = instantiatedCells.data[i];
      currentCell = c;
      const std::int64_t r = c->states[l].commitBalance(c);
      if (!c->colonised && r > 0) c->colonised = true;
      stateDB->recordN(c, l, t, r);
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Summaries of the colonisation

int World::FindDateOfEntireColonization(const int& layer) {
  // A cell that is never colonised has date -1 and does not raise the maximum, so an empty list or
  // no colonisation gives 0.
  int latest = 0;
  for (const int date : colonisationDates(*this, layer)) latest = std::max(latest, date);
  return latest;
}

int World::FindNumberOccupiedDemes(const int& layer) {
  // Occupancy is counted at the final generation only.
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  int occupied = 0;
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    if (instantiatedCells.data[i]->getN(endTime, layer) > 0) ++occupied;
  }
  return occupied;
}

int World::FindDateOfFirstEdgeColonization(const int& layer) {
  // 32766 is returned when no edge or coast cell is colonised after generation 0. Cells with date
  // 0 or -1 are skipped by date > 0.
  int earliest = 32766;
  const std::vector<int> dates = colonisationDates(*this, layer);
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    if (!instantiatedCells.data[i]->EdgeorCoastCell()) continue;
    const int date = dates[static_cast<std::size_t>(i)];
    if (date > 0 && date < earliest) earliest = date;
  }
  return earliest;
}

float World::FindMeanNumOfMigrantsAtEnd(const int& layer) {
  if (instantiatedCells.count == 0) return 0.0f;
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  // The four directional counts are summed in 64 bits before the division by the cell count.
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    const cell* c = instantiatedCells.data[i];
    sum += static_cast<std::int64_t>(c->getmE(endTime, layer)) + c->getmW(endTime, layer) +
           c->getmN(endTime, layer) + c->getmS(endTime, layer);
  }
  return static_cast<float>(sum) / static_cast<float>(instantiatedCells.count);
}

float World::FindMeanNumOfMigrantsInterdeme() {
  if (instantiatedCells.count == 0) return 0.0f;
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  // The cell where the second layer was founded is left out; a source that
  // could not be placed excludes nothing.
  int excluded = -1;
  const PopulationVector& sources = inputUtils.populationVector;
  // Only the second source's cell is excluded, and only when at least two sources exist.
  if (sources.count >= 2 && sources.sources != nullptr) excluded = sources.sources[1].cellIndex;
  // Generation by generation: the history lies in the store by generation.
  std::int64_t sum = 0;
  // Generations 0 to endTime-1 are summed; endTime itself is not included.
  for (int t = 0; t < endTime; ++t) {
    for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
      const cell* c = instantiatedCells.data[i];
      if (c->dbIndex != excluded) sum += c->history->get_migrBetweenDemes(0, 1, t);
    }
  }
  return static_cast<float>(sum) / static_cast<float>(instantiatedCells.count);
}

float World::FindMeanCohabitationTime() {
  if (instantiatedCells.count == 0) return 0.0f;
  const int endTime = settings.getIntParameterFast(INT_EndTime, true);
  std::int64_t sum = 0;
  // When the records line up with the list, two whole rows per generation replace the per-cell
  // reads. Each generation where both layers are positive adds 1 to the cell's count, and the mean
  // is taken over all cells.
  if (recordsInListOrder(*this)) {
    std::vector<int> first(static_cast<std::size_t>(instantiatedCells.count));
    std::vector<int> second(first.size());
    for (int t = 0; t < endTime; ++t) {
      stateDB->readDensities(0, t, first.data());
      stateDB->readDensities(1, t, second.data());
      for (std::size_t i = 0; i < first.size(); ++i) sum += first[i] > 0 && second[i] > 0 ? 1 : 0;
    }
  } else {
    for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
      const cell* c = instantiatedCells.data[i];
      for (int t = 0; t < endTime; ++t) sum += c->getN(t, 0) > 0 && c->getN(t, 1) > 0 ? 1 : 0;
    }
  }
  return static_cast<float>(sum) / static_cast<float>(instantiatedCells.count);
}

float World::FindMeanNumberOfMigrantsDuringLocalGrowth(const int& duration, const int& layer) {
  // An empty list gives 0 rather than dividing by zero.
  if (instantiatedCells.count == 0) return 0.0f;
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < instantiatedCells.count; ++i) {
    sum += instantiatedCells.data[i]->computeNumberOfMigrantsDuringLocalGrowth(duration, layer);
  }
  return static_cast<float>(sum) / static_cast<float>(instantiatedCells.count);
}
