// The demographic history store: per cell and layer, the density and the
// arrivals from each side at every generation, and the moves between layers.
// The forward phase writes it once; the genetic phase replays it backwards.
#ifndef KESTRAVA2_WORLD_STADEDB_H
#define KESTRAVA2_WORLD_STADEDB_H

#include <cassert>
#include <cstddef>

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

  // Whether the series may be read: not while the store that holds the
  // record has its write-behind open (the series lag behind it). The
  // readers assert it in debug builds.
  bool readable() const;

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
  // The store that holds the record (StateDB::addRecord); null for a record
  // that no store took.
  const StateDB* store;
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

  // Records the density of a layer of a cell at generation t.
  void recordN(::cell* c, const int& layer, const int& t, const int& value);

  // Allocates EndTime + 1 entries in every series of every record, all
  // series in one block, 16-bit when shortSeries and 32-bit otherwise;
  // EndTime becomes the last generation. Returns 1, or 0 after a log message
  // naming the size asked for when memory runs out (the store then holds no
  // series and no generation).
  int AllocateTimeStoFull(const int& EndTime, bool shortSeries);

  int FlushAll();
  int FlushAll_but_keep_first_values();

  // Bytes held by the series of the store.
  std::size_t bytesAllocated() const;

  // Write-behind of a generation loop. A generation's records touch one
  // entry of every series, each in a different page; while the write-behind
  // is open, the records of generations firstGeneration..lastGeneration go
  // to a small table of the last few generations instead, and reach the
  // series a stretch of generations at a time, one cache line per series.
  // Until it is closed, the series lag behind what was recorded in those
  // generations: nothing may read them meanwhile. Generations are taken in
  // increasing order; once a later stretch is begun, the records of an
  // earlier generation go straight to the series. Every entry of the
  // generations up to the latest one recorded reaches the series, 0 where
  // nothing was recorded (what a fresh store holds there). Records of
  // generations outside the span go straight to the series, and so does
  // everything when the table cannot be had or the records do not match
  // their cells (dbIndex, history). Opening again closes first.
  void openWriteBehind(int firstGeneration, int lastGeneration);
  // Writes what is pending into the series and ends the write-behind.
  void closeWriteBehind();
  bool writeBehindOpen() const { return staged_ != nullptr; }

  // ---- reads of the recorded history, by record index (the cell's dbIndex) ----
  // The read side of the store: every read is const, takes a generation in
  // 0..lastGeneration(), a layer of the record and an index in
  // 0..numRecords() - 1, and may not happen while the write-behind is open
  // (debug builds assert it). The genetic phase reads through view().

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
  // The read-only view of the recorded history (history_view.h).
  HistoryView view() const;

  // Set when a value did not fit a 16-bit series; the simulation checks it
  // after every generation and fails.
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
    assert(!writeBehindOpen());
    assert(index >= 0 && index < demes.count);
    return *demes.data[index];
  }
  const StatesOfCell& readLayer(int index, int layer) const {
    const StateOfDemes& r = readRecord(index);
    assert(layer >= 0 && layer < r.numLayers);
    return r.states[layer];
  }

  void reportOverflow(::cell* c, const int& t, const int& value);
  // Stores value at entry t of the series, reporting a value that a 16-bit
  // series cannot hold.
  void storeDirect(TimeStoFull& series, ::cell* owner, const int& t, const int& value);
  // The row of the write-behind table that holds generation t, moving the
  // window forward when t lies beyond it; null when t is not staged.
  void* stagedRow(const int& t);
  // Position of the cell's first series in a row of the table; false when
  // the cell's record is not this store's.
  bool stagedBase(const ::cell* c, std::size_t& base) const;
  void stageValue(void* row, std::size_t k, ::cell* owner, const int& t, const int& value);
  // Copies the pending generations of the table into the series.
  void flushWindow();
  // Records the table was opened for (records added later are not staged).
  std::size_t stagedRecords() const {
    return seriesPerRecord_ > 0 ? seriesCount_ / static_cast<std::size_t>(seriesPerRecord_) : 0;
  }
  // Leaves every series without storage and frees the block.
  void releaseBlock();

  // The single block of every series, and its size.
  void* block_;
  std::size_t blockBytes_;
  bool shortSeries_;
  int lastGeneration_;

  // The write-behind table: rows of seriesCount_ entries (of the series'
  // width), row r holding generation windowStart_ + r.
  void* staged_;
  std::size_t seriesCount_;
  int seriesPerRecord_;
  int stagedRows_;
  int openFirst_;
  int openLast_;
  int windowStart_;
  int windowEnd_;
  int highestStaged_;
};

inline bool StateOfDemes::readable() const { return store == nullptr || !store->writeBehindOpen(); }

#endif
