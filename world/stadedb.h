// The demographic history store: per cell and layer, the density and the
// arrivals from each side at every generation, and the moves between layers.
// The forward phase writes it once; the genetic phase replays it backwards.
#ifndef KESTRAVA2_WORLD_STADEDB_H
#define KESTRAVA2_WORLD_STADEDB_H

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "containers.h"
#include "timesto.h"

class cell;
class HistoryView;
class StateDB;
class TExtendedSettings;
class World;

// The five series of one layer of one cell. The order of the fields is part
// of the interface (the genetic phase reads them directly).
class StatesOfCell {
 public:
  StatesOfCell();
  virtual ~StatesOfCell();
  void init();

  TimeStoFull N;
  TimeStoFull mN;  // arrivals from the north neighbour
  TimeStoFull mS;  // arrivals from the south neighbour
  TimeStoFull mE;  // arrivals from the east neighbour
  TimeStoFull mW;  // arrivals from the west neighbour
};

// The history record of one cell.
class StateOfDemes {
 public:
  StateOfDemes();
  virtual ~StateOfDemes();
  StateOfDemes(const StateOfDemes&) = delete;
  StateOfDemes& operator=(const StateOfDemes&) = delete;

  // One StatesOfCell per layer (NbDemePerCell at the time of the call) and,
  // with two or more layers, one series per ordered pair of layers.
  void init();

  int get_migrBetweenDemes(const int& from, const int& to, const int& t) const;
  // Returns false when the value did not fit a 16-bit series (it is then
  // stored clamped) or the pair was refused.
  bool set_migrBetweenDemes(const int& from, const int& to, const int& value, const int& t);

  // Index of the ordered pair (from, to), from != to, among n layers.
  static int pairIndex(int from, int to, int n) { return from * (n - 1) + to - (to > from ? 1 : 0); }

  StatesOfCell* states;
  TimeStoFull** betweenLayers;
  int column;
  int row;
  ::cell* cell;
  // Layers this record was made for; it frees its series by this count, not
  // by a global that may have changed since.
  int numLayers;
};

// The series of one layer of one cell for a reader that steps through the
// generations (the genetic phase, backwards): where entry 0 of each series
// lies, how many bytes lie between two generations and how wide an entry
// is. Made once per cell and layer (StateDB::cursorOf), so that a read is
// one multiplication and one load instead of a walk through the record, its
// layer and its series. Invalid (valid() false) where the series of the
// layer have no storage or do not share one step and width.
class HistoryCursor {
 public:
  bool valid() const { return n_ != nullptr; }
  // Individuals of the layer at generation t.
  int N(int t) const { return entry(n_, t); }
  // Arrivals from a side (north, south, east, west: 0 to 3) during t.
  int arrivals(int side, int t) const {
    assert(side >= 0 && side < 4);
    return entry(arrivals_[side], t);
  }
  // Individuals that moved from the other layer into this one during t;
  // 0 without a second layer.
  int fromOtherLayer(int t) const { return fromOther_ != nullptr ? entry(fromOther_, t) : 0; }
  // What a lineage step reads of the layer: the individuals at generation
  // `previous` and every arrival during generation t (those from the other
  // layer too when `withOtherLayer`), one test of the entry width for all;
  // generation `ahead`'s entries are asked for on the way (prefetch).
  struct StepReads {
    int before;
    int arrivals;
  };
  StepReads stepReads(int previous, int t, int ahead, bool withOtherLayer) const {
    if (adjacent_) {
      return isShort_ ? adjacentReadsAs<std::int16_t>(previous, t, ahead, withOtherLayer)
                      : adjacentReadsAs<std::int32_t>(previous, t, ahead, withOtherLayer);
    }
    // Another layout (series with storage of their own, say; the store's
    // block is the one above): the single reads.
    prefetch(ahead);
    int arrivals = withOtherLayer ? fromOtherLayer(t) : 0;
    for (int side = 0; side < 4; ++side) arrivals += entry(arrivals_[side], t);
    return StepReads{N(previous), arrivals};
  }
  // Asks the processor to bring generation t's entries of the layer into
  // its cache ahead of their reads. The history is laid out by generation,
  // so going back one generation lands on another page each time, which
  // the processor does not foresee by itself.
  void prefetch(int t) const {
    const char* at = n_ + static_cast<std::ptrdiff_t>(t) * stride_;
    __builtin_prefetch(at);
    // The entries of a layer can straddle two cache lines.
    __builtin_prefetch(arrivals_[3] + static_cast<std::ptrdiff_t>(t) * stride_);
    if (fromOther_ != nullptr) __builtin_prefetch(fromOther_ + static_cast<std::ptrdiff_t>(t) * stride_);
  }

 private:
  friend class StateDB;
  int entry(const char* series, int t) const {
    const char* at = series + static_cast<std::ptrdiff_t>(t) * stride_;
    return isShort_ ? *reinterpret_cast<const std::int16_t*>(at) : *reinterpret_cast<const std::int32_t*>(at);
  }

  template <typename Entry>
  static int entryAs(const char* series, std::ptrdiff_t offset) {
    return *reinterpret_cast<const Entry*>(series + offset);
  }
  // stepReads where the four arrival entries follow N in a generation's
  // row (the store's own layout): one address for the five entries.
  template <typename Entry>
  StepReads adjacentReadsAs(int previous, int t, int ahead, bool withOtherLayer) const {
    const char* aheadRow = n_ + static_cast<std::ptrdiff_t>(ahead) * stride_;
    __builtin_prefetch(aheadRow);
    __builtin_prefetch(aheadRow + 4 * sizeof(Entry));
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(t) * stride_;
    int arrivals = 0;
    if (withOtherLayer && fromOther_ != nullptr) {
      __builtin_prefetch(fromOther_ + static_cast<std::ptrdiff_t>(ahead) * stride_);
      arrivals = entryAs<Entry>(fromOther_, at);
    }
    const Entry* row = reinterpret_cast<const Entry*>(n_ + at);
    arrivals += row[1] + row[2] + row[3] + row[4];
    return StepReads{entryAs<Entry>(n_, static_cast<std::ptrdiff_t>(previous) * stride_), arrivals};
  }

  const char* n_ = nullptr;
  const char* arrivals_[4] = {nullptr, nullptr, nullptr, nullptr};
  const char* fromOther_ = nullptr;
  std::ptrdiff_t stride_ = 0;  // bytes from generation t to t + 1
  bool isShort_ = false;
  // arrivals_[side] lies side + 1 entries after n_.
  bool adjacent_ = false;
};

class StateDB {
 public:
  StateDB(World* owner, int numRows, int numCols);
  virtual ~StateDB();
  StateDB(const StateDB&) = delete;
  StateDB& operator=(const StateDB&) = delete;

  // Whether a run keeps its history in 16 bits: the settings hold the key
  // AllowShortIntForNumberOfIndividuals and its value is 1.
  static bool shortSeriesChosen(TExtendedSettings& settings);

  // A new record for the cell, appended to demes and linked both ways: the
  // cell's history is the record and its dbIndex the record's position.
  // Null, with nothing changed, when the list cannot grow.
  StateOfDemes* addRecord(::cell* c);

  // Records what the cell sent at generation t as its neighbours' arrivals
  // from the side facing it (the north neighbour's mS gets toNorth, ...).
  // A missing neighbour is skipped.
  int setMigrationRArrive(const int& t, ::cell* c, const int& layer, const int& toNorth,
                          const int& toSouth, const int& toEast, const int& toWest);
  int setMigrationRArrive_BetweenDemes(const int& t, ::cell* c, const int& from, const int& to,
                                       const int& value);

  // Records the density of a layer of a cell at generation t. A value that
  // the store cannot hold (beyond 16 bits in a 16-bit store, beyond 32 bits
  // in the other) is reported (noteOverflow) and stored clamped.
  void recordN(::cell* c, const int& layer, const int& t, const std::int64_t& value);

  // Allocates EndTime + 1 entries in every series of every record, all
  // series in one block, 16-bit when shortSeries and 32-bit otherwise;
  // EndTime becomes the last generation. Returns 1, or 0 after a log message
  // naming the size asked for when memory runs out (the store then holds no
  // series and no generation).
  //
  // The block is laid out by generation: generation t is one row, and in it
  // each layer's entries N, mN, mS, mE, mW of every record in record order,
  // then the moves between layers of every record. A generation is thus
  // written in one forward sweep (layerRow), and the block's pages are
  // touched for the first time as the generations are written (readied a
  // stretch ahead, prepareThrough). A series steps through the rows.
  int AllocateTimeStoFull(const int& EndTime, bool shortSeries);

  int FlushAll();
  int FlushAll_but_keep_first_values();

  // Bytes held by the series of the store.
  std::size_t bytesAllocated() const;

  // Whether the series are 16-bit (as last allocated).
  bool shortSeries() const { return shortSeries_; }
  // The entries of one layer at generation t: five per record in record
  // order (N, mN, mS, mE, mW), 16-bit when shortSeries(). Null when the
  // block does not hold them in that order (no block, t beyond the last
  // generation, records of other layer counts or added after the block).
  void* layerRow(int t, int layer) const;
  // Readies the block's pages from the one holding `start` (or from the end
  // of what is ready, if later) up to `end` (addresses in the block) for
  // writing, a short stretch at a time just ahead of the writes: one request
  // to the system per stretch instead of one page fault per page, and the
  // freshly cleared lines are still at hand when they are written. Pages
  // skipped between two calls are left alone: a stretch of records that
  // stays zero is never touched. Returns the end of what is ready (the end
  // of the block once everything is, or when the system cannot do it: the
  // pages then come as they are written).
  const void* prepareThrough(const void* start, const void* end);
  // Whether the row of generation t still holds the zeros it had when the
  // block was mapped or last cleared, no generation loop having written it
  // since; it counts as written from now on. A loop that gets true need
  // not write the records that stay zero.
  bool takeClearRow(int t);
  // Reports, once per value, a value that the store cannot hold: a log line
  // naming it, the generation and the cell; recordOverflow is then set and
  // the simulation fails after the generation.
  void noteOverflow(const ::cell* c, const int& t, const std::int64_t& value);

  // ---- reads of the recorded history, by record index (the cell's dbIndex) ----
  // The read side of the store: every read is const, takes a generation in
  // 0..lastGeneration(), a layer of the record and an index in
  // 0..numRecords() - 1. The genetic phase reads through view().

  // The last generation of the series (EndTime); -1 before they exist.
  int lastGeneration() const { return lastGeneration_; }
  int numRecords() const { return static_cast<int>(demes.count); }
  int layersOf(int index) const { return readRecord(index).numLayers; }
  int readN(int index, int layer, int t) const { return readLayer(index, layer).N.get(t); }
  // Arrivals from a side, in the order north, south, east, west (HistorySide).
  int readArrivals(int index, int layer, int side, int t) const {
    assert(side >= 0 && side < 4);
    return (readLayer(index, layer).*kArrivalSeries[side]).get(t);
  }
  // Moves from layer `from` to layer `to`; 0 with one layer or from == to.
  int readMovedBetweenLayers(int index, int from, int to, int t) const {
    const StateOfDemes& r = readRecord(index);
    if (r.betweenLayers == nullptr || from == to) return 0;
    return r.betweenLayers[StateOfDemes::pairIndex(from, to, r.numLayers)]->get(t);
  }
  const ::cell* cellOf(int index) const { return readRecord(index).cell; }
  // The cursor of a layer of a record (see HistoryCursor).
  HistoryCursor cursorOf(int index, int layer) const;
  // The density of the layer of every record at generation t, in record
  // order: out receives numRecords() values. One pass along the row where
  // the block holds it (a read of every record by generation, not record by
  // record, which would reach a different row each time).
  void readDensities(int layer, int t, int* out) const;
  // The read-only view of the recorded history (history_view.h).
  HistoryView view() const;

  // Set when a value did not fit the store (noteOverflow); the simulation
  // checks it after every generation and fails.
  bool recordOverflow;

  // The World that owns the store, if any; the store reads nothing of it.
  World* world;
  MY_TIArrayAsVector<StateOfDemes> demes;
  int nrows;
  int ncols;

 private:
  // The arrival series of a layer by side (HistorySide order).
  static constexpr TimeStoFull StatesOfCell::*kArrivalSeries[4] = {&StatesOfCell::mN, &StatesOfCell::mS,
                                                                   &StatesOfCell::mE, &StatesOfCell::mW};

  const StateOfDemes& readRecord(int index) const {
    assert(index >= 0 && index < demes.count);
    return *demes.data[index];
  }
  const StatesOfCell& readLayer(int index, int layer) const {
    const StateOfDemes& r = readRecord(index);
    assert(layer >= 0 && layer < r.numLayers);
    return r.states[layer];
  }

  // Stores value at entry t of the series, reporting a value that the
  // series cannot hold.
  void storeDirect(TimeStoFull& series, ::cell* owner, const int& t, const std::int64_t& value) {
    if (series.holds(value)) [[likely]] {
      series.put(static_cast<int>(value), t);
    } else {
      storeClamped(series, owner, t, value);
    }
  }
  void storeClamped(TimeStoFull& series, ::cell* owner, const int& t, const std::int64_t& value);
  // Leaves every series without storage and unmaps the block.
  void releaseBlock();

  // The block of every series (mapped), and where it is mapped.
  void* block_;
  void* mapping_;
  std::size_t mappingBytes_;
  bool shortSeries_;
  int lastGeneration_;
  // Entries of one generation's row, of one layer's part of it, and the
  // records and layers the rows were laid out for.
  std::size_t rowEntries_;
  std::size_t layerEntries_;
  int rowRecords_;
  int rowLayers_;
  // Bytes from the start of the block up to which pages are ready
  // (prepareThrough).
  std::size_t preparedBytes_;
  // The first generation whose row is known to be clear (takeClearRow).
  int clearFrom_;
  // Bytes of the block: all its generations' rows.
  std::size_t blockBytes() const;
};

#endif
