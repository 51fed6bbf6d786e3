// The recorded demographic history as the genetic phase sees it: per cell
// index and layer, by generation, the number of individuals, the arrivals
// from each side and the moves between layers, and the neighbours of each
// cell. Read-only; how the store keeps its series (16 or 32 bits, one block
// laid out by generation) stays behind the store's read side, through which
// every read goes. StateDB::view() gives the view of a store with its last
// generation.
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
  int numCells() const { return db_ != nullptr ? db_->numRecords() : 0; }
  int numLayers(int cellIndex) const { return store().layersOf(cellIndex); }

  // Individuals of the layer of the cell at generation t (0 <= t <= last).
  int N(int cellIndex, int layer, int t) const { return store().readN(cellIndex, layer, checked(t)); }
  // Individuals that arrived during generation t from the given side.
  int arrivals(int cellIndex, int layer, HistorySide side, int t) const {
    return store().readArrivals(cellIndex, layer, side, checked(t));
  }
  // Individuals that moved during generation t from layer `from` to layer
  // `to` of the cell; 0 with one layer or from == to.
  int movedBetweenLayers(int cellIndex, int from, int to, int t) const {
    return store().readMovedBetweenLayers(cellIndex, from, to, checked(t));
  }
  // The series of a layer of a cell for reads generation after generation;
  // invalid without a store.
  HistoryCursor cursor(int cellIndex, int layer) const {
    return db_ != nullptr ? db_->cursorOf(cellIndex, layer) : HistoryCursor();
  }
  // Cell index of the neighbour on the given side, -1 when there is none.
  int neighbour(int cellIndex, HistorySide side) const {
    assert(side >= FROM_NORTH && side <= FROM_WEST);
    const ::cell* c = cellAt(cellIndex);
    const ::cell* const sides[4] = {c->north, c->south, c->east, c->west};
    const ::cell* n = sides[side];
    return n != nullptr ? n->dbIndex : -1;
  }
  // The grid cell of a cell index (its row, column, sources and flags).
  const ::cell* cellAt(int cellIndex) const { return store().cellOf(cellIndex); }

 private:
  // The store reads by the side's number in this order.
  static_assert(FROM_NORTH == 0 && FROM_SOUTH == 1 && FROM_EAST == 2 && FROM_WEST == 3);

  const StateDB& store() const {
    assert(db_ != nullptr);
    return *db_;
  }
  int checked(int t) const {
    assert(t >= 0 && t <= lastGeneration_);
    return t;
  }

  const StateDB* db_;
  int lastGeneration_;
};

#endif
