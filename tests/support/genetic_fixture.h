// A recorded history written by hand and a genetic-phase collection linked to
// it, without a World: the way to test demes, coalescence, migration and the
// generation loops on histories whose answers are known.
//
//   testsupport::GeneticFixture g(1, 2, 1, 100);   // 1 x 2 cells, one layer, generations 0..100
//   g.holdN(0, 0, 0, 100);                         // cell (0,0) held at N = 100 at every generation
//   g.setArrivals(0, 1, 0, FROM_WEST, 50, 3);      // 3 arrivals in (0,1) from the west at generation 50
//   g.addSample(0, 0, 0, 10);                      // 10 modern gene copies in (0,0), layer 0
//   g.startPhase(1);                               // one locus: tips made, lists as a tree starts them
//
// The settings hold EndTime, GenerationTime 25, MaxNumGenerations 1000000,
// TauValue 0, GenealogiesFile 0 and PropFile 0; tests change them with
// settings().setIntParameterFast before startPhase. The grid header places
// cell (row, col) at x = col + 0.5, y = rows - row - 0.5 (cell size 1, lower
// left corner at 0, 0).
//
// While it lives the fixture publishes its collection in TDeme::_Demes and
// owns NbDemePerCell and the gene-tree statics; the seed is fixed.
#ifndef KESTRAVA2_TESTS_GENETIC_FIXTURE_H
#define KESTRAVA2_TESTS_GENETIC_FIXTURE_H

#include <memory>
#include <vector>

#include "deme.h"
#include "populationSource.h"
#include "support/cell_block.h"

namespace testsupport {

constexpr long kGeneticFixtureSeed = -2718;

class GeneticFixture {
 public:
  GeneticFixture(int rows, int cols, int layers, int endTime, long seed = kGeneticFixtureSeed);
  ~GeneticFixture();
  GeneticFixture(const GeneticFixture&) = delete;
  GeneticFixture& operator=(const GeneticFixture&) = delete;

  cell* at(int row, int col) const { return block_->at(row, col); }
  int index(int row, int col) const { return at(row, col)->dbIndex; }
  int endTime() const { return endTime_; }
  TExtendedSettings& settings() { return block_->settings; }
  TDemeCollection& demes() { return *demes_; }
  TTree& tree() { return demes_->tree; }
  StateDB& store() { return *block_->db; }
  PopulationVector& sources() { return sources_; }
  // Map coordinates of the centre of a cell.
  float xOf(int col) const { return static_cast<float>(col) + 0.5f; }
  float yOf(int row) const { return static_cast<float>(rows_ - row) - 0.5f; }

  // ---- the recorded history ----
  void setN(int row, int col, int layer, int t, int n);
  // N at every generation 0..endTime.
  void holdN(int row, int col, int layer, int n);
  void setArrivals(int row, int col, int layer, HistorySide from, int t, int n);
  // Arrivals at every generation 1..endTime.
  void holdArrivals(int row, int col, int layer, HistorySide from, int n);
  void setMovesBetweenLayers(int row, int col, int from, int to, int t, int n);

  // ---- population sources (sorted by start generation by the caller) ----
  PopulationSource& addSource(int row, int col, int layer, int size, int startGeneration = 0);

  // ---- samples and the start of the phase ----
  // A sample as the sample reader accepts it: its deme made or grown.
  TDeme* addSample(int row, int col, int layer, int n, bool ancient = false, const char* name = "sample");
  // What the driver does before the first tree: the sampled list, the tips
  // (every tip carrying L loci), the state `reset` leaves, and each tip's
  // history started at EndTime as a tree starts it.
  void startPhase(int L);
  // The chromosome's per-locus tables as the parameter reader leaves them:
  // L loci of one type with the same rates, the recombination flag updated.
  // startPhase(L) calls it with rate 0 and DNA.
  void setLoci(int L, double recombinationRate, double mutationRate = 0.0, Mut_Type type = DNA);
  // Reads the run's settings into the collection as the driver does.
  void readRunValues(bool generalLoop = false, bool severalSources = false);

  // ---- a tree of events (no generation loop of the program) ----
  // What a tree starts with: the run values read from the settings, every
  // locus count at the lineage count of the listed demes and the lineage
  // counters set. Call after startPhase, and after demes().reset() and
  // tree().ResetMigrations(...) for every further tree.
  void beginTree();
  // One backward generation at step s and generation t: every listed deme
  // takes its size at max(t, 0), one coalescence step (the single event
  // while n(n-1)/2 / N is below 1 and N is above 0, else the multiple-merger
  // step) and its migration; then the list updates. No recombination, no
  // ancient samples. Returns the number of mergers.
  int runGeneration(long s, long t);

 private:
  int rows_;
  int cols_;
  int endTime_;
  std::unique_ptr<CellBlock> block_;
  std::unique_ptr<TDemeCollection> demes_;
  PopulationVector sources_;
  std::unique_ptr<DemePublication> publication_;
  int savedNodeCount_;
  int savedLinkedLoci_;
};

}  // namespace testsupport

#endif
