#include "stadedb.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cell.h"
#include "globalDefs.h"
#include "history_view.h"
#include "settings.h"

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
    : states(nullptr), betweenLayers(nullptr), column(-1), row(-1), cell(nullptr), numLayers(0), store(nullptr) {}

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

int StateOfDemes::get_migrBetweenDemes(const int& from, const int& to, const int& t) const {
  assert(readable());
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

namespace {

// Positions of the series of one layer, in declaration order; the series of
// a record follow each other layer by layer, then the between-layer series.
enum SeriesSlot { SLOT_N = 0, SLOT_mN = 1, SLOT_mS = 2, SLOT_mE = 3, SLOT_mW = 4 };

// Generations of the write-behind table: 16 (a cache line of 32-bit
// entries), doubled up to 64 while the table stays within an eighth of the
// store; the longer the stretch, the fewer times each series is reached.
int stagedGenerations(int span, std::size_t entries) {
  int rows = 16;
  while (rows < 64 && static_cast<std::size_t>(rows) * 2 * 8 <= entries) rows *= 2;
  return std::min(rows, span);
}

// Every series of the block starts on a cache line once it is long enough
// for the padding not to matter (at most 6% of its length).
std::size_t seriesStride(std::size_t bytes) {
  const std::size_t align = bytes >= 1024 ? 64 : 16;
  return (bytes + align - 1) / align * align;
}

TimeStoFull& seriesAt(StatesOfCell& s, int slot) {
  switch (slot) {
    case SLOT_N:
      return s.N;
    case SLOT_mN:
      return s.mN;
    case SLOT_mS:
      return s.mS;
    case SLOT_mE:
      return s.mE;
    default:
      return s.mW;
  }
}

// Calls f(series) for every series of the record, in block order.
template <class F>
void forEachSeries(StateOfDemes& record, F f) {
  for (int l = 0; l < record.numLayers; ++l) {
    for (int slot = 0; slot < SERIES_PER_LAYER; ++slot) f(seriesAt(record.states[l], slot));
  }
  const int pairs = betweenLayerSeriesCount(record.numLayers);
  for (int k = 0; k < pairs; ++k) f(*record.betweenLayers[k]);
}

// Copies rows entries of a table column (stride apart) into consecutive
// entries of a series, four at a time so that each reaches the series as
// one store: a series is reached in a cold page, and fewer stores waiting
// there let more series be on their way at once.
template <class V>
void copyColumn(const V* from, std::size_t stride, int rows, V* to) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
    const V four[4] = {from[0], from[stride], from[2 * stride], from[3 * stride]};
    std::memcpy(to + r, four, sizeof four);
    from += 4 * stride;
  }
  for (; r < rows; ++r, from += stride) to[r] = *from;
}

bool fitsShort(const int& value) { return value >= INT16_MIN && value <= INT16_MAX; }

}  // namespace

StateDB::StateDB(World* owner, int numRows, int numCols)
    : recordOverflow(false),
      world(owner),
      demes(1000, 500),
      nrows(numRows),
      ncols(numCols),
      block_(nullptr),
      blockBytes_(0),
      shortSeries_(false),
      lastGeneration_(-1),
      staged_(nullptr),
      seriesCount_(0),
      seriesPerRecord_(0),
      stagedRows_(0),
      openFirst_(0),
      openLast_(-1),
      windowStart_(0),
      windowEnd_(-1),
      highestStaged_(-1) {}

bool StateDB::shortSeriesChosen(TExtendedSettings& settings) {
  return settings.parameterExists("AllowShortIntForNumberOfIndividuals") &&
         settings.getIntParameterFast(INT_AllowShortIntForNumberOfIndividuals, false) == 1;
}

StateOfDemes* StateDB::addRecord(::cell* c) {
  auto* record = new StateOfDemes();
  record->init();
  const std::int64_t index = demes.count;
  if (demes.Add(record) == 0) {
    delete record;
    return nullptr;
  }
  record->cell = c;
  record->store = this;
  c->history = record;
  c->dbIndex = static_cast<int>(index);
  return record;
}

HistoryView StateDB::view() const { return HistoryView(this, lastGeneration_); }

// The records go with demes after this body; their series never free the
// block, so it can go first.
StateDB::~StateDB() {
  std::free(staged_);
  std::free(block_);
}

void StateDB::reportOverflow(::cell* c, const int& t, const int& value) {
  AOS << "ERROR: {StateDB} [the value " << value << " recorded at generation " << t << " for cell "
      << (c != nullptr ? c->row : -1) << ";" << (c != nullptr ? c->column : -1)
      << " does not fit the 16-bit history store (AllowShortIntForNumberOfIndividuals=1 holds -32768 "
         "to 32767)]"
      << std::endl;
  recordOverflow = true;
}

void StateDB::storeDirect(TimeStoFull& series, ::cell* owner, const int& t, const int& value) {
  if (!series.AddFast(value, t)) reportOverflow(owner, t, value);
}

void* StateDB::stagedRow(const int& t) {
  if (staged_ == nullptr || t < windowStart_ || t > openLast_) return nullptr;
  if (t > windowEnd_) {
    // Windows only move forward: every generation before the new window
    // is final in the series from here on.
    flushWindow();
    windowStart_ = t;
    windowEnd_ = std::min(openLast_, t - t % stagedRows_ + stagedRows_ - 1);
  }
  if (t > highestStaged_) highestStaged_ = t;
  const std::size_t width = shortSeries_ ? sizeof(std::int16_t) : sizeof(std::int32_t);
  return static_cast<char*>(staged_) + static_cast<std::size_t>(t - windowStart_) * seriesCount_ * width;
}

bool StateDB::stagedBase(const ::cell* c, std::size_t& base) const {
  const int i = c->dbIndex;
  if (i < 0 || static_cast<std::size_t>(i) >= stagedRecords() || demes.data[i] != c->history) return false;
  base = static_cast<std::size_t>(i) * static_cast<std::size_t>(seriesPerRecord_);
  return true;
}

void StateDB::stageValue(void* row, std::size_t k, ::cell* owner, const int& t, const int& value) {
  if (!shortSeries_) {
    static_cast<std::int32_t*>(row)[k] = value;
    return;
  }
  // What a 16-bit series would keep: the value clamped, and the report.
  int kept = value;
  if (!fitsShort(value)) {
    kept = value < 0 ? INT16_MIN : INT16_MAX;
    reportOverflow(owner, t, value);
  }
  static_cast<std::int16_t*>(row)[k] = static_cast<std::int16_t>(kept);
}

void StateDB::recordN(::cell* c, const int& layer, const int& t, const int& value) {
  std::size_t base = 0;
  if (void* row = stagedRow(t); row != nullptr && stagedBase(c, base)) {
    stageValue(row, base + static_cast<std::size_t>(layer * SERIES_PER_LAYER + SLOT_N), c, t, value);
    return;
  }
  storeDirect(c->history->states[layer].N, c, t, value);
}

int StateDB::setMigrationRArrive(const int& t, ::cell* c, const int& layer, const int& toNorth,
                                 const int& toSouth, const int& toEast, const int& toWest) {
  // Each neighbour receives the migrants in the series of the side that
  // faces the sender.
  void* row = stagedRow(t);
  const std::size_t first = static_cast<std::size_t>(layer * SERIES_PER_LAYER);
  const auto arrive = [&](::cell* neighbour, int slot, const int& value) {
    if (neighbour == nullptr) return;
    std::size_t base = 0;
    if (row != nullptr && stagedBase(neighbour, base)) {
      stageValue(row, base + first + static_cast<std::size_t>(slot), neighbour, t, value);
    } else {
      storeDirect(seriesAt(neighbour->history->states[layer], slot), neighbour, t, value);
    }
  };
  arrive(c->north, SLOT_mS, toNorth);
  arrive(c->south, SLOT_mN, toSouth);
  arrive(c->east, SLOT_mW, toEast);
  arrive(c->west, SLOT_mE, toWest);
  return 1;
}

int StateDB::setMigrationRArrive_BetweenDemes(const int& t, ::cell* c, const int& from, const int& to,
                                              const int& value) {
  if (c == nullptr) return 1;
  StateOfDemes* record = c->history;
  std::size_t base = 0;
  void* row = stagedRow(t);
  if (row != nullptr && from != to && record->betweenLayers != nullptr && stagedBase(c, base)) {
    const int pair = StateOfDemes::pairIndex(from, to, record->numLayers);
    const bool fits = !shortSeries_ || fitsShort(value);
    stageValue(row, base + static_cast<std::size_t>(SERIES_PER_LAYER * record->numLayers + pair), c, t, value);
    return fits ? 1 : 0;
  }
  if (record->set_migrBetweenDemes(from, to, value, t)) return 1;
  if (from != to) reportOverflow(c, t, value);
  return 0;
}

void StateDB::releaseBlock() {
  for (std::int64_t i = 0; i < demes.count; ++i) {
    if (StateOfDemes* record = demes.data[i]; record != nullptr && record->states != nullptr) {
      forEachSeries(*record, [](TimeStoFull& series) { series.detach(); });
    }
  }
  std::free(block_);
  block_ = nullptr;
  blockBytes_ = 0;
  lastGeneration_ = -1;
}

int StateDB::AllocateTimeStoFull(const int& EndTime, bool shortSeries) {
  closeWriteBehind();
  std::size_t seriesTotal = 0;
  for (std::int64_t i = 0; i < demes.count; ++i) {
    const StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    seriesTotal += static_cast<std::size_t>(SERIES_PER_LAYER * record->numLayers +
                                            betweenLayerSeriesCount(record->numLayers));
  }
  releaseBlock();
  shortSeries_ = shortSeries;
  if (seriesTotal == 0) {
    lastGeneration_ = EndTime;
    return 1;
  }

  // One block for every series: entry t of a series stays at data[t], and
  // the series of neighbouring cells lie side by side in list order.
  const std::size_t width = shortSeries ? sizeof(std::int16_t) : sizeof(std::int32_t);
  const bool sizeOk = EndTime >= 0 && EndTime < INT32_MAX;
  const std::size_t entries = sizeOk ? static_cast<std::size_t>(EndTime) + 1 : 0;
  const std::size_t stride = seriesStride(entries * width);
  constexpr std::size_t kLine = 64;
  void* block = nullptr;
  if (sizeOk && seriesTotal <= (SIZE_MAX - kLine) / stride) block = std::calloc(seriesTotal * stride + kLine, 1);
  if (block == nullptr) {
    AOS << "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!" << std::endl;
    AOS << "ERROR: {StateDB::AllocateTimeStoFull()} [cannot allocate the history store: "
        << seriesTotal * (EndTime >= 0 ? static_cast<std::size_t>(EndTime) + 1 : 0) * width << " bytes asked for (" << demes.count << " cells, " << seriesTotal << " series of "
        << static_cast<long long>(EndTime) + 1 << " entries of " << width << " bytes)]" << std::endl;
    return 0;
  }
  block_ = block;
  blockBytes_ = seriesTotal * stride + kLine;
  lastGeneration_ = EndTime;

  const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(block);
  char* next = static_cast<char*>(block) + (kLine - raw % kLine) % kLine;
  for (std::int64_t i = 0; i < demes.count; ++i) {
    StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    forEachSeries(*record, [&](TimeStoFull& series) {
      series.attach(next, EndTime, shortSeries);
      next += stride;
    });
  }
  return 1;
}

void StateDB::openWriteBehind(int firstGeneration, int lastGeneration) {
  closeWriteBehind();
  if (firstGeneration < 0 || lastGeneration < firstGeneration || demes.count == 0 || block_ == nullptr) return;

  // The table is addressed by a cell's dbIndex: every record must be its
  // cell's and alike, every series of the block's length.
  const StateOfDemes* first = demes.data[0];
  if (first == nullptr) return;
  const int layers = first->numLayers;
  if (layers < 1) return;
  for (std::int64_t i = 0; i < demes.count; ++i) {
    StateOfDemes* record = demes.data[i];
    if (record == nullptr || record->numLayers != layers || record->cell == nullptr ||
        record->cell->history != record || record->cell->dbIndex != i) {
      return;
    }
    bool usable = true;
    forEachSeries(*record, [&](TimeStoFull& series) {
      usable = usable && series.hasStorage() && series.size > lastGeneration && series.isShort == shortSeries_;
    });
    if (!usable) return;
  }

  const int span = lastGeneration - firstGeneration + 1;
  const int rows = stagedGenerations(span, static_cast<std::size_t>(first->states[0].N.size));
  const std::size_t perRecord = static_cast<std::size_t>(SERIES_PER_LAYER * layers + betweenLayerSeriesCount(layers));
  const std::size_t count = static_cast<std::size_t>(demes.count) * perRecord;
  const std::size_t width = shortSeries_ ? sizeof(std::int16_t) : sizeof(std::int32_t);
  staged_ = std::calloc(count * static_cast<std::size_t>(rows), width);
  if (staged_ == nullptr) return;  // the series take every record directly

  seriesCount_ = count;
  seriesPerRecord_ = static_cast<int>(perRecord);
  stagedRows_ = rows;
  openFirst_ = firstGeneration;
  openLast_ = lastGeneration;
  windowStart_ = firstGeneration;
  windowEnd_ = std::min(lastGeneration, firstGeneration - firstGeneration % rows + rows - 1);
  highestStaged_ = firstGeneration - 1;
}

void StateDB::flushWindow() {
  const int rows = highestStaged_ - windowStart_ + 1;
  if (staged_ == nullptr || rows <= 0) return;
  const std::size_t width = shortSeries_ ? sizeof(std::int16_t) : sizeof(std::int32_t);
  std::size_t k = 0;
  const std::size_t records = stagedRecords();
  for (std::size_t i = 0; i < records; ++i) {
    forEachSeries(*demes.data[i], [&](TimeStoFull& series) {
      if (shortSeries_) {
        copyColumn(static_cast<const std::int16_t*>(staged_) + k, seriesCount_, rows, series.data16 + windowStart_);
      } else {
        copyColumn(static_cast<const std::int32_t*>(staged_) + k, seriesCount_, rows, series.data32 + windowStart_);
      }
      ++k;
    });
  }
  std::memset(staged_, 0, static_cast<std::size_t>(rows) * seriesCount_ * width);
  highestStaged_ = windowStart_ - 1;
}

void StateDB::closeWriteBehind() {
  if (staged_ == nullptr) return;
  flushWindow();
  std::free(staged_);
  staged_ = nullptr;
  seriesCount_ = 0;
  seriesPerRecord_ = 0;
  stagedRows_ = 0;
  openLast_ = -1;
  windowEnd_ = -1;
  highestStaged_ = -1;
}

int StateDB::FlushAll() {
  closeWriteBehind();
  demes.Flush();
  releaseBlock();
  return 1;
}

int StateDB::FlushAll_but_keep_first_values() {
  closeWriteBehind();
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
    StateOfDemes* record = demes.data[i];
    if (record == nullptr || record->states == nullptr) continue;
    forEachSeries(*record, [&](TimeStoFull& series) { bytes += seriesBytes(series); });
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
