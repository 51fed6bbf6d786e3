// The recorded demographic history as the genetic phase sees it: per cell
// index and layer, by generation, the number of individuals, the arrivals
// from each side and the moves between layers, and the neighbours of each
// cell. Read-only; how the store keeps its series (16 or 32 bits, the
// write-behind of the generation loop) stays behind it.
#ifndef KESTRAVA2_WORLD_HISTORY_VIEW_H
#define KESTRAVA2_WORLD_HISTORY_VIEW_H

#include <cassert>

#include "cell.h"
#include "stadedb.h"

// The side an arrival came from, and the direction of a neighbour.
enum HistorySide { FROM_NORTH = 0, FROM_SOUTH = 1, FROM_EAST = 2, FROM_WEST = 3 };

class HistoryView {
 public:
  HistoryView() : db_(nullptr), lastGeneration_(-1) {}
  HistoryView(const StateDB* db, int lastGeneration) : db_(db), lastGeneration_(lastGeneration) {}

  bool valid() const { return db_ != nullptr; }
  // The last generation recorded (EndTime); generations run 0..lastGeneration.
  int lastGeneration() const { return lastGeneration_; }
  // Cell indices run 0..numCells() - 1.
  int numCells() const { return db_ != nullptr ? static_cast<int>(db_->demes.count) : 0; }
  int numLayers(int cellIndex) const { return record(cellIndex)->numLayers; }

  // Individuals of the layer of the cell at generation t (0 <= t <= last).
  int N(int cellIndex, int layer, int t) const { return series(cellIndex, layer).N.get(checked(t)); }
  // Individuals that arrived during generation t from the given side.
  int arrivals(int cellIndex, int layer, HistorySide side, int t) const {
    const StatesOfCell& s = series(cellIndex, layer);
    switch (side) {
      case FROM_NORTH:
        return s.mN.get(checked(t));
      case FROM_SOUTH:
        return s.mS.get(checked(t));
      case FROM_EAST:
        return s.mE.get(checked(t));
      default:
        return s.mW.get(checked(t));
    }
  }
  // Individuals that moved during generation t from layer `from` to layer
  // `to` of the cell; 0 with one layer or from == to.
  int movedBetweenLayers(int cellIndex, int from, int to, int t) const {
    const StateOfDemes* r = record(cellIndex);
    if (r->betweenLayers == nullptr || from == to) return 0;
    return r->betweenLayers[StateOfDemes::pairIndex(from, to, r->numLayers)]->get(checked(t));
  }
  // Cell index of the neighbour on the given side, -1 when there is none.
  int neighbour(int cellIndex, HistorySide side) const {
    const ::cell* c = record(cellIndex)->cell;
    const ::cell* n = nullptr;
    switch (side) {
      case FROM_NORTH:
        n = c->north;
        break;
      case FROM_SOUTH:
        n = c->south;
        break;
      case FROM_EAST:
        n = c->east;
        break;
      default:
        n = c->west;
        break;
    }
    return n != nullptr ? n->dbIndex : -1;
  }
  // The grid cell of a cell index (its row, column, sources and flags).
  const ::cell* cellAt(int cellIndex) const { return record(cellIndex)->cell; }

 private:
  const StateOfDemes* record(int cellIndex) const {
    assert(db_ != nullptr && cellIndex >= 0 && cellIndex < db_->demes.count);
    return db_->demes.data[cellIndex];
  }
  const StatesOfCell& series(int cellIndex, int layer) const {
    const StateOfDemes* r = record(cellIndex);
    assert(layer >= 0 && layer < r->numLayers);
    return r->states[layer];
  }
  int checked(int t) const {
    // The series lag behind the records while the write-behind is open.
    assert(!db_->writeBehindOpen());
    assert(t >= 0 && t <= lastGeneration_);
    return t;
  }

  const StateDB* db_;
  int lastGeneration_;
};

#endif
