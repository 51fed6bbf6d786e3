// The demographic history store: per cell and layer, the density and the
// arrivals from each side at every generation, and the moves between layers.
// The forward phase writes it once; the genetic phase replays it backwards.
#ifndef KESTRAVA2_WORLD_STADEDB_H
#define KESTRAVA2_WORLD_STADEDB_H

#include <cstddef>

#include "containers.h"
#include "timesto.h"

class cell;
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

  int get_migrBetweenDemes(const int& from, const int& to, const int& t);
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

class StateDB {
 public:
  StateDB(World* owner, int numRows, int numCols);
  virtual ~StateDB();
  StateDB(const StateDB&) = delete;
  StateDB& operator=(const StateDB&) = delete;

  // Records what the cell sent at generation t as its neighbours' arrivals
  // from the side facing it (the north neighbour's mS gets toNorth, ...).
  // A missing neighbour is skipped.
  int setMigrationRArrive(const int& t, ::cell* c, const int& layer, const int& toNorth,
                          const int& toSouth, const int& toEast, const int& toWest);
  int setMigrationRArrive_BetweenDemes(const int& t, ::cell* c, const int& from, const int& to,
                                       const int& value);

  // Records the density of a layer of a cell at generation t.
  void recordN(::cell* c, const int& layer, const int& t, const int& value);

  // Allocates EndTime + 1 entries in every series of every record. Returns 1,
  // or 0 after a log message naming the size asked for when memory runs out.
  int AllocateTimeStoFull(const int& EndTime);

  int FlushAll();
  int FlushAll_but_keep_first_values();

  // Bytes held by the series of the store.
  std::size_t bytesAllocated() const;

  // Set when a value did not fit a 16-bit series; the simulation checks it
  // after every generation and fails.
  bool recordOverflow;

  World* world;
  MY_TIArrayAsVector<StateOfDemes> demes;
  int nrows;
  int ncols;

 private:
  void reportOverflow(::cell* c, const int& t, const int& value);
};

#endif
