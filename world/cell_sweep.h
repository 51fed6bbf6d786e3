// The generation loop of the one-layer density models (1, 2 and 3) on
// contiguous copies of what their step reads and writes.
//
// A cell's step touches its own layer state, the shares of its usable
// neighbours and, through them, the neighbours' arrivals; on the cells
// themselves that is a walk through scattered objects and, for every
// arrival, through the neighbour's history record. The sweep keeps, in list
// order (the order of the history records), what a step changes (N and the
// carried fractions) apart from what it only reads (K, the growth law, the
// usable neighbours by record index and their shares), so that a
// generation streams through as few bytes as it can; arrivals wait in a
// small ring until the cell is committed, which happens as soon as the last
// cell that can send to it has stepped. The records of the generation are
// written with the commits, in one forward pass along the row.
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

 private:
  // What a step changes, and what decides whether the cell steps at all:
  // all that the cells that do not step are read for.
  struct Moving {
    int N;
    int K;
    float growthFraction;
    float carried[4];  // model 1's accumulators, by dealing direction
    bool colonised;
  };
  // What a step only reads.
  struct Fixed {
    float rOverK;  // of the growth law (cell::GrowthLaw), for the sweep's growth rate
    int to[4];     // record index of the usable neighbour, -1 where none
    cell::DealingShares shares;
    bool anyUsable;
  };
  // What a cell has received (in series order: from the north, south, east
  // and west, the history's mN, mS, mE, mW) and sent in the running
  // generation, until its commit.
  struct Pending {
    int from[4];
    int sent;
  };

  bool matches() const;
  void takeShares(int i);
  // r / K of every cell for the growth rate r.
  void takeGrowthRate(float r);
  Pending& pendingOf(int i) { return pending_[static_cast<std::size_t>(i) & pendingMask_]; }
  void stepCell(int i, const DemographicRates& rates);
  // Model 1's step in its two halves. Inlined, like send and the commit,
  // into the sweep's loops.
  [[gnu::always_inline]] inline void growCell(int i, const DemographicRates& rates);
  [[gnu::always_inline]] inline void disperseCell(int i, const DemographicRates& rates);
  [[gnu::always_inline]] inline void send(int i, const int counts[4]);
  // The 16-bit store reports an arrival it cannot hold when it is recorded.
  void reportWideArrivals(int i, const int counts[4]);
  template <class V>
  void sweep(const DemographicRates& rates, V* row);
  template <class V>
  [[gnu::always_inline]] inline void commitCell(int i, V* row);
  template <class V>
  [[gnu::noinline]] void commitOutOfRange(int i, const std::int64_t& sum, V& entry);
  // The reports of the generation, in the order the per-cell loop makes
  // them: the steps' (arrivals) before the commits' (densities).
  void sendReports(int t);

  cell** cells_;
  int count_;
  int model_;
  StateDB& store_;
  bool ready_;
  std::vector<Moving> moving_;
  std::vector<Fixed> fixed_;
  // The binomial probabilities of the shares (models 2 and 3 only).
  struct Binomials {
    float p[4];
  };
  std::vector<Binomials> binomials_;
  // Per cell, the last cell in list order that can send to it or to a cell
  // before it: once that one has stepped, the cell can be committed.
  std::vector<int> commitAfter_;
  // Cells between a sender and the cell it sends to are fewer than half the
  // ring: the cells waiting for their commit never share a place in it.
  std::vector<Pending> pending_;
  std::size_t pendingMask_;
  // The growth rate rOverK was worked out for (its bits: a NaN rate too).
  std::uint32_t growthRateBits_;
  bool growthRateTaken_;
  struct Report {
    const cell* where;
    std::int64_t value;
  };
  std::vector<Report> stepReports_;
  std::vector<Report> commitReports_;
};

#endif
