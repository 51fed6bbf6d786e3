/*
 * Keeps each cell's history per generation: per layer, the population size and the migrants
 * arriving from each of four sides; plus the migrants between each ordered pair of layers. StateDB
 * owns one StateOfDemes record per cell in demes. AllocateTimeStoFull backs every series with one
 * anonymous mapping laid out as a row per generation. Each row holds, layer by layer, five entries
 * per record, followed by every record's between-layer entries. Each series is attached with the
 * row width, so layerRow, readDensities and cursorOf can read one generation of all cells
 * contiguously. storeClamped fits a value to 16 or 32 bits and raises recordOverflow. State's
 * commit methods fold a migration balance into a density, replacing a negative result with zero.
 */
#include "stadedb.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include "cell.h"
#include "globalDefs.h"
#include "history_view.h"
#include "settings.h"

namespace {

// N and the four side arrivals; SeriesSlot fixes their order within a record's part of a row.
constexpr int SERIES_PER_LAYER = 5;

// A series with 101 short entries takes 202 bytes.
std::size_t seriesBytes(const TimeStoFull& series) {
  if (!series.hasStorage()) return 0;
  const std::size_t width = series.isShort ? sizeof(std::int16_t) : sizeof(std::int32_t);
  return static_cast<std::size_t>(series.size) * width;
}

// One series exists per ordered pair of distinct layers: 2 layers give 2, 3 layers give 6, and one
// layer gives none.
int betweenLayerSeriesCount(int numLayers) { return numLayers >= 2 ? numLayers * (numLayers - 1) : 0; }

void releaseBetweenLayers(TimeStoFull**& series, int numLayers) {
  if (series == nullptr) return;
  // The count must come from the same numLayers that sized the array in init; the pointer is
  // nulled so that a second release does nothing.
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
  // Releasing first lets init be called again on a record that is already in use.
  releaseBetweenLayers(betweenLayers, numLayers);
  delete[] states;
  states = nullptr;

  column = -1;
  row = -1;
  // A non-positive NbDemePerCell gives an empty states array and no between-layer series.
  numLayers = NbDemePerCell > 0 ? NbDemePerCell : 0;
  states = new StatesOfCell[static_cast<std::size_t>(numLayers)];
  const int pairs = betweenLayerSeriesCount(numLayers);
  if (pairs > 0) {
    // The trailing () value-initialises the pointer array to null before each slot is filled.
    betweenLayers = new TimeStoFull*[static_cast<std::size_t>(pairs)]();
    for (int k = 0; k < pairs; ++k) betweenLayers[k] = new TimeStoFull();
  }
}

int StateOfDemes::get_migrBetweenDemes(const int& from, const int& to, const int& t) const {
  if (from == to) {
    AOS << "StateOfDemes::get_migrBetweenDemes(const int& i, const int& j): Try to get a migration "
           "between the same deme (i=j!!!)"
        << std::endl;
    return 0;
  }
  // A single layer has no between-layer series, so it reads as 0.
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
  // A false result from AddFast is reported by setMigrationRArrive_BetweenDemes as an overflow.
  return betweenLayers[pairIndex(from, to, numLayers)]->AddFast(value, t);
}

// ---------------------------------------------------------------------------
// StateDB
// ---------------------------------------------------------------------------

namespace {

// Positions of the series of one layer in a record's part of a row.
enum SeriesSlot { SLOT_N = 0, SLOT_mN = 1, SLOT_mS = 2, SLOT_mE = 3, SLOT_mW = 4 };

// The system's pages.
constexpr std::size_t kPage = 4096;

// Bytes of the block readied for writing at a time: a few pages, so that
// what the system cleared is still in the cache when it is written.
constexpr std::size_t kPreparedStretch = std::size_t{64} << 10;

// Readies the pages of base[from, to) for writing (from rounded down to its
// page). False when the system cannot.
bool readyPages(char* base, std::size_t from, std::size_t to) {
#ifdef MADV_POPULATE_WRITE
  // The start is rounded down to a page: from 5000 gives start 4096.
  const std::size_t start = from / kPage * kPage;
  // MADV_POPULATE_WRITE faults the range in as writable pages now rather than at first write.
  return madvise(base + start, to - start, MADV_POPULATE_WRITE) == 0;
#else
  (void)base;
  (void)from;
  (void)to;
  // When the flag is not defined at build time, readying always fails and pages come on first
  // write.
  return false;
#endif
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
    // Any slot outside 0 to 3 maps to mW.
    default:
      return s.mW;
  }
}

// Calls f(series) for every series of the record.
template <class F>
void forEachSeries(StateOfDemes& record, F f) {
  for (int l = 0; l < record.numLayers; ++l) {
    for (int slot = 0; slot < SERIES_PER_LAYER; ++slot) f(seriesAt(record.states[l], slot));
  }
  // The record must have been initialised, since the between-layer array is indexed without a null
  // check.
  const int pairs = betweenLayerSeriesCount(record.numLayers);
  for (int k = 0; k < pairs; ++k) f(*record.betweenLayers[k]);
}

std::int64_t clampedTo(const TimeStoFull& series, const std::int64_t& value) {
  // For a short series, 40000 becomes 32767 and -70000 becomes -32768.
  const std::int64_t low = series.isShort ? INT16_MIN : INT32_MIN;
  const std::int64_t high = series.isShort ? INT16_MAX : INT32_MAX;
  return std::clamp(value, low, high);
}

// Zeroed memory of `bytes`, mapped so that its pages come when first
// touched (or readied, StateDB::prepareThrough): the block is written
// once, by the generations, never cleared beforehand. Null when it cannot be
// had; `mapping` and `mappingBytes` receive what to unmap.
//
// Ordinary pages: large pages, asked for by madvise, made a run slower and
// its time erratic where the block was measured (a virtual machine backs
// every fresh large page on its first touch).
void* mapZeroed(std::size_t bytes, void*& mapping, std::size_t& mappingBytes) {
  // The outputs are cleared first, so a failed mapping leaves nothing to unmap.
  mapping = nullptr;
  mappingBytes = 0;
  // An anonymous mapping reads as zeros; MAP_NORESERVE asks for no swap reservation up front, so a
  // large block can be mapped before it is backed.
  void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  mapping = m;
  mappingBytes = bytes;
  return m;
}

}  // namespace

// lastGeneration_ -1 means there is no block; clearFrom_ 1 keeps takeClearRow from ever handing
// out generation 0's row.
StateDB::StateDB(World* owner, int numRows, int numCols)
    : recordOverflow(false),
      world(owner),
      demes(1000, 500),
      nrows(numRows),
      ncols(numCols),
      block_(nullptr),
      mapping_(nullptr),
      mappingBytes_(0),
      shortSeries_(false),
      lastGeneration_(-1),
      rowEntries_(0),
      layerEntries_(0),
      rowRecords_(0),
      rowLayers_(0),
      preparedBytes_(0),
      clearFrom_(1) {}

bool StateDB::shortSeriesChosen(TExtendedSettings& settings) {
  // Only a present key whose value is exactly 1 selects 16-bit entries; any other value keeps
  // 32-bit entries.
  return settings.parameterExists("AllowShortIntForNumberOfIndividuals") &&
         settings.getIntParameterFast(INT_AllowShortIntForNumberOfIndividuals, false) == 1;
}

StateOfDemes* StateDB::addRecord(::cell* c) {
  auto* record = new StateOfDemes();
  record->init();
  // The new record's index is the count before Add; when Add returns 0 the record is deleted and
  // the cell keeps its old links.
  const std::int64_t index = demes.count;
  if (demes.Add(record) == 0) {
    delete record;
    return nullptr;
  }
  record->cell = c;
  c->history = record;
  c->dbIndex = static_cast<int>(index);
  return record;
}

// The view covers generations 0 to lastGeneration_ as they stand at this call.
HistoryView StateDB::view() const { return HistoryView(this, lastGeneration_); }

HistoryCursor StateDB::cursorOf(int index, int layer) const {
  HistoryCursor c;
  const StateOfDemes& record = readRecord(index);
  // The cursor knows of one other layer at most.
  if (layer < 0 || layer >= record.numLayers || record.numLayers > 2) return c;
  const StatesOfCell& states = record.states[layer];
  const TimeStoFull* series[5] = {&states.N, &states.mN, &states.mS, &states.mE, &states.mW};
  const TimeStoFull* other = nullptr;
  if (record.betweenLayers != nullptr && record.numLayers == 2) {
    // With two layers, this is the series of migrants coming from the other layer into this one.
    other = record.betweenLayers[StateOfDemes::pairIndex(1 - layer, layer, record.numLayers)];
  }
  const bool isShort = states.N.isShort;
  const std::size_t stride = states.N.stride;
  const auto usable = [&](const TimeStoFull* s) {
    // Every series must share N's entry width, stride and length, because the cursor uses one
    // stride for all of them.
    return s->hasStorage() && s->isShort == isShort && s->stride == stride && s->size == states.N.size;
  };
  for (const TimeStoFull* s : series) {
    if (!usable(s)) return c;
  }
  if (other != nullptr && !usable(other)) return c;
  const auto start = [&](const TimeStoFull* s) {
    return isShort ? reinterpret_cast<const char*>(s->data16) : reinterpret_cast<const char*>(s->data32);
  };
  c.isShort_ = isShort;
  // The stride is converted to bytes: a row of 300 short entries gives 600.
  c.stride_ = static_cast<std::ptrdiff_t>(stride * (isShort ? sizeof(std::int16_t) : sizeof(std::int32_t)));
  for (int side = 0; side < 4; ++side) c.arrivals_[side] = start(series[side + 1]);
  c.fromOther_ = other != nullptr ? start(other) : nullptr;
  c.n_ = start(series[0]);
  const std::ptrdiff_t width = static_cast<std::ptrdiff_t>(isShort ? sizeof(std::int16_t) : sizeof(std::int32_t));
  c.adjacent_ = true;
  // For 32-bit entries, the arrivals count as adjacent when mN, mS, mE and mW sit at n_+4, +8, +12
  // and +16 bytes; AllocateTimeStoFull lays out slots 0 to 4 this way.
  for (int side = 0; side < 4; ++side) c.adjacent_ = c.adjacent_ && c.arrivals_[side] == c.n_ + (side + 1) * width;
  return c;
}

// The records go with demes after this body; their series never free the
// block, so it can go first.
StateDB::~StateDB() {
  if (mapping_ != nullptr) munmap(mapping_, mappingBytes_);
}

void StateDB::noteOverflow(const ::cell* c, const int& t, const std::int64_t& value) {
  // The unclamped value is logged, and a null cell shows as -1;-1.
  AOS << "ERROR: {StateDB} [the value " << value << " recorded at generation " << t << " for cell "
      << (c != nullptr ? c->row : -1) << ";" << (c != nullptr ? c->column : -1);
  if (shortSeries_) {
    AOS << " does not fit the 16-bit history store (AllowShortIntForNumberOfIndividuals=1 holds -32768 "
           "to 32767)]";
  } else {
    AOS << " does not fit the history store (it holds -2147483648 to 2147483647)]";
  }
  AOS << std::endl;
  recordOverflow = true;
}

void StateDB::storeClamped(TimeStoFull& series, ::cell* owner, const int& t, const std::int64_t& value) {
  // The clamped value is stored, and the overflow is then reported with the original value.
  series.put(static_cast<int>(clampedTo(series, value)), t);
  noteOverflow(owner, t, value);
}

void StateDB::recordN(::cell* c, const int& layer, const int& t, const std::int64_t& value) {
  // c->history must have been set by addRecord, and layer must be below the record's numLayers.
  storeDirect(c->history->states[layer].N, c, t, value);
}

int StateDB::setMigrationRArrive(const int& t, ::cell* c, const int& layer, const int& toNorth,
                                 const int& toSouth, const int& toEast, const int& toWest) {
  // Each neighbour receives the migrants in the series of the side that
  // faces the sender.
  const auto arrive = [&](::cell* neighbour, int slot, const int& value) {
    // Migrants sent north land in the northern neighbour's mS series; at the map edge a missing
    // neighbour records nothing.
    if (neighbour != nullptr) storeDirect(seriesAt(neighbour->history->states[layer], slot), neighbour, t, value);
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
  if (c->history->set_migrBetweenDemes(from, to, value, t)) return 1;
  // set_migrBetweenDemes has already logged from == to, so only a failed write counts as an
  // overflow.
  if (from != to) noteOverflow(c, t, value);
  return 0;
}

void* StateDB::layerRow(int t, int layer) const {
  // rowRecords_ differs from demes.count when a record was missing or had another layer count at
  // allocation, or when records were added since; rows are then not served.
  if (block_ == nullptr || t < 0 || t > lastGeneration_ || layer < 0 || layer >= rowLayers_ ||
      rowRecords_ != demes.count) {
    return nullptr;
  }
  const std::size_t width = shortSeries_ ? sizeof(std::int16_t) : sizeof(std::int32_t);
  // With rowEntries_ 1000 and layerEntries_ 500, t 2 and layer 1 give entry 2500, which is byte
  // 5000 for 16-bit entries.
  const std::size_t entry = static_cast<std::size_t>(t) * rowEntries_ + static_cast<std::size_t>(layer) * layerEntries_;
  return static_cast<char*>(block_) + entry * width;
}

std::size_t StateDB::blockBytes() const {
  if (block_ == nullptr) return 0;
  const std::size_t width = shortSeries_ ? sizeof(std::int16_t) : sizeof(std::int32_t);
  return rowEntries_ * width * (static_cast<std::size_t>(lastGeneration_) + 1);
}

// Readies pages ahead of the writer up to end, rounded up to a multiple of 64 KiB but never past
// the block. It returns the address up to which pages are ready, so a caller can skip calls until
// it passes that address. An end at byte 70000 readies through byte 131072.
const void* StateDB::prepareThrough(const void* start, const void* end) {
  if (block_ == nullptr) return end;
  const std::size_t total = blockBytes();
  char* const base = static_cast<char*>(block_);
  const std::size_t upTo = static_cast<std::size_t>(static_cast<const char*>(end) - base);
  if (upTo > preparedBytes_) {
    // Starting at preparedBytes_ means pages readied earlier are not asked for again.
    const std::size_t from = std::max(preparedBytes_, static_cast<std::size_t>(static_cast<const char*>(start) - base));
    const std::size_t target = std::min(total, (upTo + kPreparedStretch - 1) / kPreparedStretch * kPreparedStretch);
    // When the system cannot, the pages come as they are written.
    readyPages(base, from, target);
    preparedBytes_ = target;
  }
  return base + preparedBytes_;
}

bool StateDB::takeClearRow(int t) {
  // Each row is handed out once: with clearFrom_ 1, t 3 returns true and sets clearFrom_ to 4, and
  // a later t 3 returns false.
  if (block_ == nullptr || t < clearFrom_) return false;
  clearFrom_ = t + 1;
  return true;
}

void StateDB::readDensities(int layer, int t, int* out) const {
  const void* row = layerRow(t, layer);
  const std::size_t n = static_cast<std::size_t>(demes.count);
  if (row == nullptr) {
    // When rows cannot be used, each density is read through readN, one record at a time.
    for (std::size_t i = 0; i < n; ++i) out[i] = readN(static_cast<int>(i), layer, t);
  } else if (shortSeries_) {
    const auto* entries = static_cast<const std::int16_t*>(row);
    // N is slot 0 of each record's five entries in the layer's part of the row.
    for (std::size_t i = 0; i < n; ++i) out[i] = entries[i * SERIES_PER_LAYER + SLOT_N];
  } else {
    const auto* entries = static_cast<const std::int32_t*>(row);
    for (std::size_t i = 0; i < n; ++i) out[i] = entries[i * SERIES_PER_LAYER + SLOT_N];
  }
}

void StateDB::releaseBlock() {
  for (std::int64_t i = 0; i < demes.count; ++i) {
    if (StateOfDemes* record = demes.data[i]; record != nullptr && record->states != nullptr) {
      // Series are detached before munmap, so that none points into the freed block.
      forEachSeries(*record, [](TimeStoFull& series) { series.detach(); });
    }
  }
  if (mapping_ != nullptr) munmap(mapping_, mappingBytes_);
  block_ = nullptr;
  mapping_ = nullptr;
  mappingBytes_ = 0;
  lastGeneration_ = -1;
  rowEntries_ = 0;
  layerEntries_ = 0;
  rowRecords_ = 0;
  rowLayers_ = 0;
  preparedBytes_ = 0;
  clearFrom_ = 1;
}

int StateDB::AllocateTimeStoFull(const int& EndTime, bool shortSeries) {
  // The row is sized for the most layers any record has; a null record marks the rows as unusable
  // by layerRow.
  int layers = 0;
  bool allRecords = true;
  for (std::int64_t i = 0; i < demes.count; ++i) {
    const StateOfDemes* record = demes.data[i];
    if (record == nullptr) {
      allRecords = false;
      continue;
    }
    layers = std::max(layers, record->numLayers);
  }
  // The old block is released before the new one is sized.
  releaseBlock();
  shortSeries_ = shortSeries;
  const std::size_t records = static_cast<std::size_t>(demes.count);
  const std::size_t layerEntries = records * SERIES_PER_LAYER;
  const std::size_t pairs = static_cast<std::size_t>(betweenLayerSeriesCount(layers));
  const std::size_t rowEntries = layerEntries * static_cast<std::size_t>(layers) + records * pairs;
  if (rowEntries == 0) {
    // With no records or no layers, nothing is mapped, but lastGeneration_ is still recorded.
    lastGeneration_ = EndTime;
    return 1;
  }

  const std::size_t width = shortSeries ? sizeof(std::int16_t) : sizeof(std::int32_t);
  // EndTime + 1 must fit in an int; otherwise entries is 0 and the failure branch reports it.
  const bool sizeOk = EndTime >= 0 && EndTime < INT32_MAX;
  const std::size_t entries = sizeOk ? static_cast<std::size_t>(EndTime) + 1 : 0;
  void* block = nullptr;
  // The division ensures rowEntries × entries × width fits in a size_t before the product is
  // formed.
  if (sizeOk && rowEntries <= SIZE_MAX / width / entries) {
    block = mapZeroed(rowEntries * entries * width, mapping_, mappingBytes_);
  }
  if (block == nullptr) {
    const std::size_t seriesTotal = layerEntries * static_cast<std::size_t>(layers) + records * pairs;
    AOS << "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!" << std::endl;
    AOS << "ERROR: {StateDB::AllocateTimeStoFull()} [cannot allocate the history store: "
        << seriesTotal * (EndTime >= 0 ? static_cast<std::size_t>(EndTime) + 1 : 0) * width
        << " bytes asked for (" << demes.count << " cells, " << seriesTotal << " series of "
        << static_cast<long long>(EndTime) + 1 << " entries of " << width << " bytes)]" << std::endl;
    return 0;
  }
  block_ = block;
  lastGeneration_ = EndTime;
  rowEntries_ = rowEntries;
  layerEntries_ = layerEntries;
  rowLayers_ = layers;
  // layerRow serves the rows only while every record has its place in them.
  rowRecords_ = allRecords ? demes.count : -1;

  char* const base = static_cast<char*>(block);
  for (std::size_t i = 0; i < records; ++i) {
    StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    // A record with fewer layers than the widest leaves its unused slots empty and turns off row
    // reads.
    if (record->numLayers != layers) rowRecords_ = -1;
    for (int l = 0; l < record->numLayers; ++l) {
      for (int slot = 0; slot < SERIES_PER_LAYER; ++slot) {
        // With 100 records (layerEntries 500), record 3, layer 1, slot mE gives at = 500 + 15 + 3
        // = 518.
        const std::size_t at = static_cast<std::size_t>(l) * layerEntries + i * SERIES_PER_LAYER + slot;
        seriesAt(record->states[l], slot).attach(base + at * width, EndTime, shortSeries, rowEntries);
      }
    }
    const int own = betweenLayerSeriesCount(record->numLayers);
    for (int k = 0; k < own; ++k) {
      // The between-layer entries follow every layer's part, with pairs entries per record.
      const std::size_t at = layerEntries * static_cast<std::size_t>(layers) + i * pairs + static_cast<std::size_t>(k);
      record->betweenLayers[k]->attach(base + at * width, EndTime, shortSeries, rowEntries);
    }
  }
  return 1;
}

int StateDB::FlushAll() {
  demes.Flush();
  releaseBlock();
  return 1;
}

int StateDB::FlushAll_but_keep_first_values() {
  const std::size_t width = shortSeries_ ? sizeof(std::int16_t) : sizeof(std::int32_t);
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block_);
  const std::uintptr_t end =
      block_ == nullptr ? first : first + rowEntries_ * width * (static_cast<std::size_t>(lastGeneration_) + 1);
  // Keeps each N at generation 0 and clears everything else: rows 1 on are zeroed in one memset,
  // and with lastGeneration_ 0 there is nothing past row 0.
  if (block_ != nullptr && lastGeneration_ >= 1) {
    // Every generation after the first is one stretch of the block.
    std::memset(static_cast<char*>(block_) + rowEntries_ * width, 0,
                rowEntries_ * width * static_cast<std::size_t>(lastGeneration_));
    // The rows are zero again, so takeClearRow may hand them out from generation 1.
    clearFrom_ = 1;
  }
  // A series in the block has only its entry 0 left to clear; one of its
  // own is cleared whole.
  const auto flush = [&](TimeStoFull& series, bool keep) {
    const std::uintptr_t data = series.isShort ? reinterpret_cast<std::uintptr_t>(series.data16)
                                               : reinterpret_cast<std::uintptr_t>(series.data32);
    // A series whose data lies outside the block, or that has none, is cleared by its own method.
    if (data == 0 || data < first || data >= end) {
      series.flushTimeStoButKeepFirstElement(keep);
    } else if (!keep) {
      // Inside the block, rows from 1 on are already zero, so only entry 0 of an arrival series
      // needs writing.
      series.AddFast(0, 0);
    }
  };
  for (std::int64_t i = 0; i < demes.count; ++i) {
    StateOfDemes* record = demes.data[i];
    if (record == nullptr) continue;
    for (int l = 0; l < record->numLayers; ++l) {
      StatesOfCell& s = record->states[l];
      flush(s.N, true);
      flush(s.mN, false);
      flush(s.mS, false);
      flush(s.mE, false);
      flush(s.mW, false);
    }
    const int pairs = betweenLayerSeriesCount(record->numLayers);
    for (int k = 0; k < pairs; ++k) flush(*record->betweenLayers[k], false);
  }
  return 1;
}

std::size_t StateDB::bytesAllocated() const {
  // The total sums seriesBytes over every series of every initialised record.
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
  // The generation comes from cell::_Current_time, not from the caller.
  AOS << "  at generation " << cell::_Current_time << " for cell " << (c != nullptr ? c->row : -1) << ";"
      << (c != nullptr ? c->column : -1) << std::endl;
}

}  // namespace

std::int64_t State::committedDensity(const std::int64_t& sum, const class cell* c) {
  // A negative sum is logged and committed as 0; for example, N 5 with BilanMigr -8 gives -3,
  // which becomes 0.
  if (sum >= 0) return sum;
  logNegativeDensity("add_BilanMigr_to_N", "_N_POP", sum, c);
  return 0;
}

std::int64_t State::commitBalance(const class cell* c) {
  // N is widened to 64 bits before BilanMigr is added.
  const std::int64_t n = committedDensity(static_cast<std::int64_t>(N) + BilanMigr, c);
  BilanMigr = 0;
  // N is capped at INT32_MAX, while the uncapped value is returned so the caller can see the
  // excess; the balance is cleared either way.
  N = static_cast<int>(std::min<std::int64_t>(n, INT32_MAX));
  return n;
}

int State::add_BilanMigr_to_N(const class cell* c) {
  commitBalance(c);
  return N;
}

int State::add_BilanMigr_float_to_N(bool clearBalance, const class cell* c) {
  // Only a positive float balance is added and optionally cleared; a zero or negative balance
  // stays as it is.
  if (BilanMigr_float > 0.0f) {
    N_float += BilanMigr_float;
    if (clearBalance) BilanMigr_float = 0.0f;
  }
  // A negative N_float is logged, set to 0, and reported by returning 0.
  if (N_float < 0.0f) {
    logNegativeDensity("add_BilanMigr_float_to_N", "_N_float", N_float, c);
    N_float = 0.0f;
    return 0;
  }
  return 1;
}

int State::replace_N_by_BilanMigr(const class cell* c) {
  // N becomes the balance itself, with a negative balance replaced by 0 and the result capped at
  // INT32_MAX.
  const std::int64_t n = committedDensity(BilanMigr, c);
  BilanMigr = 0;
  N = static_cast<int>(std::min<std::int64_t>(n, INT32_MAX));
  return N;
}
