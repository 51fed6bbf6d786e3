// A small in-memory world for tests of the cell steps: cells built from K, F
// and N matrices, linked to their eight neighbours, each with its record in a
// 32-bit history store, and the class-wide members of `cell` set as the World
// sets them. No map file is read.
//
//   testsupport::GridPlan plan;
//   plan.layers[0].K = {{100, 100}, {0, 100}};
//   plan.layers[0].N = {{10, 0}, {0, 0}};        // F defaults to 0.5
//   plan.mask = {"##", ".#"};                    // '.' = no cell there
//   testsupport::GridFixture grid(plan);
//   grid.setDouble(DBL_GrowthRate, 0.5);
//   grid.beginGeneration();                      // _Current_time + 1
//   grid.passOverOccupied(0, [](cell* c) { c->iterateDensity_BaseModel_MigrMax_fast(0, currentRates()); });
//   grid.commitGeneration();                     // balances into N, recorded
//
// Only one fixture may live at a time: it publishes its settings, store and
// clock (generation 0) to the class-wide members of `cell`, owns the globals
// NbDemePerCell and UsingKovelLattice and any lattice rates while it lives,
// and gives everything back when it goes.
#ifndef KESTRAVA2_TESTS_GRID_FIXTURE_H
#define KESTRAVA2_TESTS_GRID_FIXTURE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cell.h"
#include "settings.h"
#include "stadedb.h"
#include "support/cell_block.h"

namespace testsupport {

template <class T>
using Matrix = std::vector<std::vector<T>>;  // rows of values, row 0 = north

// The fixed seed with which a fixture starts the ran3 stream.
constexpr long kGridFixtureSeed = -4711;

struct LayerPlan {
  Matrix<int> K;    // required; its shape fixes the grid
  Matrix<float> F;  // empty: 0.5 everywhere
  Matrix<int> N;    // empty: 0 everywhere
};

struct GridPlan {
  GridPlan() : layers(1) {}
  std::vector<LayerPlan> layers;  // 1 or 2 layers (NbDemePerCell)
  std::vector<std::string> mask;  // empty: every position holds a cell; else '.' marks a missing one
  int endTime = 20;               // EndTime: the series hold generations 0..endTime
  bool shortSeries = false;       // a 16-bit history store
  long seed = kGridFixtureSeed;   // passed to seed_ran3
};

// The rates a step of the current generation receives, read now from the
// settings published to the cells (a live fixture's), with the lattice rate
// of the generation when UsingKovelLattice is set: what the driver hands
// over.
DemographicRates currentRates();

class GridFixture {
 public:
  explicit GridFixture(const GridPlan& plan);
  ~GridFixture();
  GridFixture(const GridFixture&) = delete;
  GridFixture& operator=(const GridFixture&) = delete;

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int layers() const { return layers_; }
  int endTime() const { return endTime_; }

  // The cell at a position; null where the mask has no cell or outside.
  cell* at(int row, int col) const { return block_->at(row, col); }
  State& state(int row, int col, int layer = 0) const { return at(row, col)->states[layer]; }
  // Every cell, row-major: the World's list order and the dbIndex order.
  const std::vector<cell*>& cells() const { return block_->cells(); }

  TExtendedSettings& settings() { return block_->settings; }
  StateDB& store() { return *block_->db; }
  void setInt(int index, int value) { block_->settings.setIntParameterFast(index, value); }
  void setDouble(int index, double value) { block_->settings.setdoubleParameterFast(index, value); }

  // Lattice rates: rates[t] is the rate of the step computing generation t;
  // UsingKovelLattice is set while the fixture lives.
  void useLatticeRates(const std::vector<float>& rates);

  // Writes value into every entry of every series of every record, so that
  // a test sees which entries a step left unwritten.
  void fillHistory(int value);
  // Records every cell's N of every layer as generation 0.
  void recordInitialDensities();
  // cell::_Current_time + 1; returns the new generation.
  int beginGeneration();
  // One pass of a layer as the driver makes it: step(c) for every cell, in
  // list order, for which taken(c) holds; zero emigration recorded towards
  // the neighbours of every other cell.
  template <class Taken, class Step>
  void pass(int layer, Taken taken, Step step) {
    for (cell* c : block_->cells()) {
      if (taken(c)) {
        step(c);
      } else {
        block_->db->setMigrationRArrive(cell::_Current_time, c, layer, 0, 0, 0, 0);
      }
    }
  }
  // The pass of the one-layer models: the cells whose N of the layer is > 0.
  template <class Step>
  void passOverOccupied(int layer, Step step) {
    pass(layer, [layer](cell* c) { return c->states[layer].N > 0; }, step);
  }
  // What the driver does after the passes: each layer's balance committed
  // into N (colonised set once positive) and recorded at the current
  // generation.
  void commitGeneration();
  // Sum of N over the cells of a layer.
  std::int64_t totalN(int layer = 0) const;
  // The arrivals recorded in the cell's own series at generation t (from
  // the sides that have a neighbour), and what its neighbours recorded as
  // coming from it.
  std::int64_t arrivalsOf(const cell* c, int layer, int t) const;
  std::int64_t departuresOf(const cell* c, int layer, int t) const;

 private:
  void fillStates(const GridPlan& plan);

  int rows_;
  int cols_;
  int layers_;
  int endTime_;
  bool savedLattice_ = false;
  std::unique_ptr<CellBlock> block_;
};

}  // namespace testsupport

#endif
