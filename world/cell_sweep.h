// The generation loop of the one-layer density models (1, 2 and 3) on
// contiguous copies of what their step reads and writes.
//
// A cell's step touches its own layer state, the shares of its usable
// neighbours and, through them, the neighbours' arrivals; on the cells
// themselves that is a walk through scattered objects and, for every
// arrival, through the neighbour's history record. The sweep keeps each
// quantity of the step in its own array in list order (the order of the
// history records): model 1, which draws nothing and whose step reads
// nothing but the cell's own values, steps four or eight cells at a time,
// lane by lane the scalar operations of the per-cell step (cell_lanes.h).
// A step leaves what each cell deals in each direction; a cell is committed
// as soon as the last cell that can send to it has stepped, gathering its
// arrivals from its neighbours' dealings (four cells at a time where their
// neighbours lie at one distance in the list), and its records of the
// generation are written with the commit, in one forward pass along the
// row. A record that stays zero in a row that is still clear is not
// written: a part of the history that nothing reaches costs no memory.
//
// The sweep holds the cells' state while it lives: N, the carried fractions
// and colonised are the sweep's, and go back to the cells on giveBack() and
// when it goes. Anything else that reads or changes the cells in between
// gives them back first (giveBack, then takeCells), and after a change of K,
// F or accessibility the sweep takes them again (refreshLandscape): the
// shares are worked out once, not in every step.
//
//   CellSweep sweep(cells, *store, model);
//   if (sweep.ready()) sweep.runGeneration(t, rates, current);
//
// Steps, draws, records, log lines and the order of all of them are those
// of the per-cell steps (cell::iterateDensity_...) followed by the commit
// (State::commitBalance) and StateDB::recordN, cell by cell in list order.
#ifndef KESTRAVA2_WORLD_CELL_SWEEP_H
#define KESTRAVA2_WORLD_CELL_SWEEP_H

#include <cstdint>
#include <vector>

#include "cell.h"
#include "cell_lanes.h"
#include "containers.h"
#include "demographic_rates.h"
#include "stadedb.h"

class CellSweep {
 public:
  // For models 1, 2 and 3 on the listed cells, whose records the store
  // holds; takes the cells' state.
  CellSweep(MY_TIArrayAsVector<cell>& cells, StateDB& store, int model);
  // Gives the state back to the cells.
  ~CellSweep();
  CellSweep(const CellSweep&) = delete;
  CellSweep& operator=(const CellSweep&) = delete;

  // Whether the sweep can step these cells: a model it knows, one layer,
  // cell i of the list with record i of the store, neighbours in the list,
  // and rows laid out for them (StateDB::layerRow). When it cannot, the
  // caller steps the cells one by one.
  bool ready() const { return ready_; }

  // Generation t: every cell's step, its commit and its records of
  // generation t. `current` is left at the last cell, as the per-cell loop
  // leaves the World's current cell.
  void runGeneration(int t, const DemographicRates& rates, cell*& current);

  // N, the carried fractions and colonised back into the cells.
  void giveBack();
  // Everything again from the cells (after they were given back and changed).
  void takeCells();
  // K and the neighbours' shares again from the cells (after K, F or
  // accessibility changed; N and the fractions stay the sweep's).
  void refreshLandscape();

  // For the tests: sweeps made from now on step four cells side by side
  // even where the processor has room for eight.
  static void useNarrowLanesOnly(bool narrow) { narrowLanesOnly_ = narrow; }

 private:
  // Cells stepped side by side by model 1 (the most, eight, where the
  // processor has the registers; else four); the arrays hold whole groups.
  static constexpr int kLanes = 8;
  // Cells committed side by side.
  static constexpr int kCommitLanes = 4;
  // Cells stepped before their commits are looked at.
  static constexpr int kBlock = 64;
  // Flags of a cell: bit d, the direction d can receive; kAnyUsable, some
  // direction can.
  static constexpr int kAnyUsable = 16;

  CellSweepArrays arrays();

  bool matches() const;
  void takeShares(int i);
  // Where each cell's arrivals come from: its neighbours, which stay while
  // the sweep lives (a landscape change only makes them deal 0).
  void linkSenders();
  // r / K of every cell for the growth rate r.
  void takeGrowthRate(float r);
  // After model 1's step of `count` cells from `first`: the cells marked
  // in settle (CellLanesStep), one by one in list order.
  void settleLanes(int first, int count, const std::uint8_t* settle);
  // Models 2 and 3: the step of one cell.
  void stepCell(int i, const DemographicRates& rates);
  // What cell i deals beyond 16 bits, for a 16-bit store: it reports an
  // arrival it cannot hold when it is recorded.
  void reportWideArrivals(int i, const int counts[4]);
  // clearRow: the row holds zeros only (StateDB::takeClearRow).
  template <class V>
  void sweep(const DemographicRates& rates, V* row, bool clearRow);
  template <class V>
  [[gnu::always_inline]] inline void commitCell(const CellSweepArrays& a, int i, V* row, bool clearRow, const V*& ready);
  // The commits of the four cells from `first`, side by side where their
  // neighbours on each side lie at one distance in the list and every
  // value is small, else one by one.
  template <class V>
  [[gnu::always_inline]] inline void commitLanes(const CellSweepArrays& a, int first, V* row, bool clearRow, const V*& ready);
  template <class V>
  // The density committed; `recorded` receives what the store holds of it.
  [[gnu::noinline]] int commitOutOfRange(int i, const std::int64_t& sum, V& recorded);
  // The reports of the generation, in the order the per-cell loop makes
  // them: the steps' (arrivals) before the commits' (densities).
  void sendReports(int t);

  cell** cells_;
  int count_;
  // count_ rounded up to whole groups, and one group beyond: empty cells
  // without capacity, which never deal, so that their dealings are the
  // zeros an arrival from no neighbour reads.
  int padded_;
  int model_;
  StateDB& store_;
  bool ready_;

  // What a step changes, by cell.
  std::vector<int> n_;
  std::vector<float> growthFraction_;
  std::vector<float> carried_[4];  // model 1's accumulators, by dealing direction
  std::vector<int> colonised_;
  // What it reads.
  std::vector<int> k_;
  std::vector<float> rOverK_;  // of the growth law (cell::GrowthLaw), for the sweep's growth rate
  std::vector<float> share_[4];
  std::vector<int> flags_;
  // The binomial probabilities of the shares (models 2 and 3 only).
  struct Binomials {
    float p[4];
  };
  std::vector<Binomials> binomials_;
  // What each cell dealt in each direction in the running generation.
  std::vector<int> dealt_[4];
  // By arrival series (from the north, south, east, west: the history's
  // mN, mS, mE, mW), the neighbour on that side, whose dealing towards the
  // cell is the arrival (0 when the cell cannot receive from it); where
  // there is none, the empty cell of the last group in the cell's lane.
  std::vector<int> sender_[4];
  // For each group (at the index of its first cell), the distance in the
  // list to the neighbours on each side, the same for its four cells;
  // kIrregular when they differ, or for a group not wholly in the list.
  std::vector<int> groupOffset_;
  static constexpr int kIrregular = -2147483647 - 1;
  // Per cell, the last cell in list order that can send to it or to a cell
  // before it: once that one has stepped, the cell can be committed.
  std::vector<int> commitAfter_;
  // The growth rate rOverK was worked out for (its bits: a NaN rate too).
  std::uint32_t growthRateBits_;
  bool growthRateTaken_;
  struct Report {
    const cell* where;
    std::int64_t value;
  };
  std::vector<Report> stepReports_;
  std::vector<Report> commitReports_;
  // Model 1's step of a block of cells, four or eight side by side.
  CellLanesStep stepLanes_;
  static bool narrowLanesOnly_;
};

#endif
