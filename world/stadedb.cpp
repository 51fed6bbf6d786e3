#include "stadedb.h"

#include "cell.h"
#include "globalDefs.h"
#include "settings.h"
#include "world.h"

namespace {

constexpr int SERIES_PER_LAYER = 5;

std::size_t seriesBytes(const TimeStoFull& series) {
  if (!series.hasStorage()) return 0;
  const std::size_t width = series.isShort ? sizeof(std::int16_t) : sizeof(std::int32_t);
  return static_cast<std::size_t>(series.size) * width;
}

int betweenLayerSeriesCount(int numLayers) { return numLayers >= 2 ? numLayers * (numLayers - 1) : 0; }

void releaseBetweenLayers(TimeStoFull**& series, int numLayers) {
  if (series == nullptr) return;
  const int count = betweenLayerSeriesCount(numLayers);
  for (int k = 0; k < count; ++k) delete series[k];
  delete[] series;
  series = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// StatesOfCell
// ---------------------------------------------------------------------------

StatesOfCell::StatesOfCell() = default;

StatesOfCell::~StatesOfCell() = default;

void StatesOfCell::init() {}

// ---------------------------------------------------------------------------
// StateOfDemes
// ---------------------------------------------------------------------------

StateOfDemes::StateOfDemes()
    : states(nullptr), betweenLayers(nullptr), column(-1), row(-1), cell(nullptr), numLayers(0) {}

StateOfDemes::~StateOfDemes() {
  releaseBetweenLayers(betweenLayers, numLayers);
  delete[] states;
}

void StateOfDemes::init() {
  releaseBetweenLayers(betweenLayers, numLayers);
  delete[] states;
  states = nullptr;

  column = -1;
  row = -1;
  numLayers = NbDemePerCell > 0 ? NbDemePerCell : 0;
  states = new StatesOfCell[static_cast<std::size_t>(numLayers)];
  const int pairs = betweenLayerSeriesCount(numLayers);
  if (pairs > 0) {
    betweenLayers = new TimeStoFull*[static_cast<std::size_t>(pairs)]();
    for (int k = 0; k < pairs; ++k) betweenLayers[k] = new TimeStoFull();
  }
}

int StateOfDemes::get_migrBetweenDemes(const int& from, const int& to, const int& t) {
  if (from == to) {
    AOS << "StateOfDemes::get_migrBetweenDemes(const int& i, const int& j): Try to get a migration "
           "between the same deme (i=j!!!)"
        << std::endl;
    return 0;
  }
  if (betweenLayers == nullptr) return 0;
  return betweenLayers[pairIndex(from, to, numLayers)]->get(t);
}

bool StateOfDemes::set_migrBetweenDemes(const int& from, const int& to, const int& value, const int& t) {
  if (from == to) {
    AOS << "StateOfDemes::set_migrBetweenDemes(const int& i, const int& j): Try to set a migration "
           "between the same deme (i=j!!!)"
        << std::endl;
    return false;
  }
  if (betweenLayers == nullptr) return true;  // one layer: nothing to record
  return betweenLayers[pairIndex(from, to, numLayers)]->AddFast(value, t);
}

// ---------------------------------------------------------------------------
// StateDB
// ---------------------------------------------------------------------------

StateDB::StateDB(World* owner, int numRows, int numCols)
    : recordOverflow(false), world(owner), demes(1000, 500), nrows(numRows), ncols(numCols) {}

StateDB::~StateDB() = default;

void StateDB::reportOverflow(::cell* c, const int& t, const int& value) {
  AOS << "ERROR: {StateDB} [the value " << value << " recorded at generation " << t << " for cell "
      << (c != nullptr ? c->row : -1) << ";" << (c != nullptr ? c->column : -1)
      << " does not fit the 16-bit history store (AllowShortIntForNumberOfIndividuals=1 holds -32768 "
         "to 32767)]"
      << std::endl;
  recordOverflow = true;
}

void StateDB::recordN(::cell* c, const int& layer, const int& t, const int& value) {
  if (!c->history->states[layer].N.AddFast(value, t)) reportOverflow(c, t, value);
}

int StateDB::setMigrationRArrive(const int& t, ::cell* c, const int& layer, const int& toNorth,
                                 const int& toSouth, const int& toEast, const int& toWest) {
  // Each neighbour receives the migrants in the series of the side that
  // faces the sender.
  const auto arrive = [&](::cell* neighbour, TimeStoFull StatesOfCell::*side, const int& value) {
    if (neighbour == nullptr) return;
    if (!(neighbour->history->states[layer].*side).AddFast(value, t)) reportOverflow(neighbour, t, value);
  };
  arrive(c->north, &StatesOfCell::mS, toNorth);
  arrive(c->south, &StatesOfCell::mN, toSouth);
  arrive(c->east, &StatesOfCell::mW, toEast);
  arrive(c->west, &StatesOfCell::mE, toWest);
  return 1;
}

int StateDB::setMigrationRArrive_BetweenDemes(const int& t, ::cell* c, const int& from, const int& to,
                                              const int& value) {
  if (c == nullptr) return 1;
  if (c->history->set_migrBetweenDemes(from, to, value, t)) return 1;
  if (from != to) reportOverflow(c, t, value);
  return 0;
}

int StateDB::AllocateTimeStoFull(const int& EndTime) {
  // The settings of the owning World decide the width; a store without a
  // World (a test's) takes the settings published to the cells.
  TExtendedSettings* settings = world != nullptr ? &world->settings : ::cell::_Settings;
  const bool shortSeries = settings != nullptr &&
                           settings->parameterExists("AllowShortIntForNumberOfIndividuals") &&
                           settings->getIntParameterFast(INT_AllowShortIntForNumberOfIndividuals, false) == 1;

  std::size_t seriesTotal = 0;
  for (std::int64_t i = 0; i < demes.count; ++i) {
    const StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    seriesTotal += static_cast<std::size_t>(SERIES_PER_LAYER * record->numLayers +
                                            betweenLayerSeriesCount(record->numLayers));
  }

  const auto allocate = [&](TimeStoFull& series) {
    return series.AllocateTimeStoFullMemory(EndTime, shortSeries) == 1;
  };
  bool ok = true;
  for (std::int64_t i = 0; ok && i < demes.count; ++i) {
    StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    for (int l = 0; ok && l < record->numLayers; ++l) {
      StatesOfCell& s = record->states[l];
      ok = allocate(s.mN) && allocate(s.mS) && allocate(s.mE) && allocate(s.mW) && allocate(s.N);
    }
    const int pairs = betweenLayerSeriesCount(record->numLayers);
    for (int k = 0; ok && k < pairs; ++k) ok = allocate(*record->betweenLayers[k]);
  }
  if (ok) return 1;

  const std::size_t width = shortSeries ? sizeof(std::int16_t) : sizeof(std::int32_t);
  const std::size_t entries = EndTime >= 0 ? static_cast<std::size_t>(EndTime) + 1 : 0;
  AOS << "ERROR: {StateDB::AllocateTimeStoFull()} [cannot allocate the history store: "
      << seriesTotal * entries * width << " bytes asked for (" << demes.count << " cells, " << seriesTotal
      << " series of " << static_cast<long long>(EndTime) + 1 << " entries of " << width << " bytes)]"
      << std::endl;
  return 0;
}

int StateDB::FlushAll() {
  demes.Flush();
  return 1;
}

int StateDB::FlushAll_but_keep_first_values() {
  for (std::int64_t i = 0; i < demes.count; ++i) {
    StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    for (int l = 0; l < record->numLayers; ++l) {
      StatesOfCell& s = record->states[l];
      s.N.flushTimeStoButKeepFirstElement(true);
      s.mN.flushTimeStoButKeepFirstElement(false);
      s.mS.flushTimeStoButKeepFirstElement(false);
      s.mE.flushTimeStoButKeepFirstElement(false);
      s.mW.flushTimeStoButKeepFirstElement(false);
    }
    const int pairs = betweenLayerSeriesCount(record->numLayers);
    for (int k = 0; k < pairs; ++k) record->betweenLayers[k]->flushTimeStoButKeepFirstElement(false);
  }
  return 1;
}

std::size_t StateDB::bytesAllocated() const {
  std::size_t bytes = 0;
  for (std::int64_t i = 0; i < demes.count; ++i) {
    const StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    for (int l = 0; l < record->numLayers; ++l) {
      const StatesOfCell& s = record->states[l];
      bytes += seriesBytes(s.N) + seriesBytes(s.mN) + seriesBytes(s.mS) + seriesBytes(s.mE) + seriesBytes(s.mW);
    }
    const int pairs = betweenLayerSeriesCount(record->numLayers);
    for (int k = 0; k < pairs; ++k) bytes += seriesBytes(*record->betweenLayers[k]);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// End-of-generation commits of a layer's migration balance
// ---------------------------------------------------------------------------

namespace {

template <class V>
void logNegativeDensity(const char* operation, const char* field, V value, const cell* c) {
  AOS << "[Error in State::" << operation << "()]: " << field << "<0 when " << operation << ", " << field
      << "= " << value << std::endl;
  AOS << "  at generation " << cell::_Current_time << " for cell " << (c != nullptr ? c->row : -1) << ";"
      << (c != nullptr ? c->column : -1) << std::endl;
}

}  // namespace

int State::add_BilanMigr_to_N(const class cell* c) {
  N += BilanMigr;
  BilanMigr = 0;
  if (N < 0) {
    logNegativeDensity("add_BilanMigr_to_N", "_N_POP", N, c);
    N = 0;
  }
  return N;
}

int State::add_BilanMigr_float_to_N(bool clearBalance, const class cell* c) {
  if (BilanMigr_float > 0.0f) {
    N_float += BilanMigr_float;
    if (clearBalance) BilanMigr_float = 0.0f;
  }
  if (N_float < 0.0f) {
    logNegativeDensity("add_BilanMigr_float_to_N", "_N_float", N_float, c);
    N_float = 0.0f;
    return 0;
  }
  return 1;
}

int State::replace_N_by_BilanMigr(const class cell* c) {
  N = BilanMigr;
  BilanMigr = 0;
  if (N < 0) {
    logNegativeDensity("add_BilanMigr_to_N", "_N_POP", N, c);
    N = 0;
  }
  return N;
}
