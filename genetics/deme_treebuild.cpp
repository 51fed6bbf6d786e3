// The generation loops: the coalescent of one chromosome run backwards from
// EndTime through the recorded history, one generation at a time, and beyond
// generation 0 into the time before the expansion.
//
// Each generation visits only the demes of the active list; sizes and
// arrivals are single reads of the history; nothing is allocated per
// generation (nodes come from the tree's pool, lineage chains keep their
// capacity).
#include <algorithm>
#include <cassert>
#include <string>

#include "TException.h"
#include "cell.h"
#include "deme.h"
#include "globalDefs.h"

// ---------------------------------------------------------------------------
// Start and end of a tree
// ---------------------------------------------------------------------------

bool TDemeCollection::startTree(TreeRun& run) {
  run = TreeRun();
  run.lineages = countLineages();
  if (run.lineages == 0) {
    AOS << "ERROR:{TDemeCollection::buildTree}:[Not enough lineages to perform coalescence!]" << '\n';
    return false;
  }
  run.t = runValues.endTime;
  cell::_Current_time = static_cast<int>(run.t);
  TDeme::numMigrEvents = 0;

  const int L = numLoci;
  if (!tree.resetLocusBookkeeping(L, run.lineages)) {
    const char* message = "TDemeCollection::buildTree(): unable to allocate memory for the loci of the tree";
    AOS << message << std::endl;
    throw TException(message, EXC_FATAL);
  }
  TTree::sumActiveNodes = L * run.lineages;
  numAncientLeft = numAncientSamples;
  tree.resetNodeMaxPos(L);

  TDeme::totNumActiveLineages = 0;
  TDeme::numActiveDemes = 0;
  for (int i = 0; i < activeDemeCount; ++i) {
    const int n = listedDeme(i)->numLineages;
    TDeme::totNumActiveLineages += n;
    if (n != 0) ++TDeme::numActiveDemes;
  }
  run.locusSum = static_cast<long>(L) * run.lineages;
  run.anyRecombinationRate = false;
  for (int k = 0; recombRates != nullptr && k < recombRates->count && !run.anyRecombinationRate; ++k) {
    run.anyRecombinationRate = (*recombRates)[k] != 0.0;
  }
  // A sampled deme whose copies are all ancient starts listed without
  // lineages: the first generation's upkeep takes it off the list.
  listUpkeepDue = true;
  for (int layer = 0; layer < runValues.layers; ++layer) tree.ResetMigrations(runValues.endTime, layer);

  // A single gene copy is its own common ancestor at every locus.
  if (run.lineages == 1 && tree.numTips == 1) {
    for (int l = 0; l < L; ++l) tree.locusMRCA[l] = tree.nodeAt(0);
  }
  run.s = 1;
  return true;
}

void TDemeCollection::endTree() {
  UpdateDemeList();
  AddNewDeme();
}

long TDemeCollection::sumOfLocusCounts() const {
  long sum = 0;
  for (int l = 0; l < numLoci; ++l) sum += tree.activeLineagesPerLocus[l];
  return sum;
}

// The result of a tree that the loops leave: a tree is complete when every
// locus found its common ancestor. A tree that does not recombine reports
// its lineages left; one that recombines names the loci left.
int TDemeCollection::treeResult(TreeRun& run) {
  if (!isRecombination) {
    if (run.lineages > 1) {
      AOS << "num_lineages = " << run.lineages << '\n';
      return 0;
    }
    cell::_Current_time = runValues.endTime;
    return 1;
  }
  std::string left;
  for (int l = 0; l < numLoci; ++l) {
    if (tree.locusMRCA[l] != nullptr) continue;
    if (!left.empty()) left += ' ';
    left += std::to_string(l);
  }
  if (!left.empty()) {
    AOS << "ERROR:{TDemeCollection::buildTree}:[the generation limit (MaxNumGenerations="
        << runValues.maxNumGenerations << ") was reached before these loci found their common ancestor: " << left
        << "]" << '\n';
    return 0;
  }
  cell::_Current_time = runValues.endTime;
  return 1;
}

// ---------------------------------------------------------------------------
// One generation of the recorded history
// ---------------------------------------------------------------------------

inline void TDemeCollection::coalesceInDeme(TDeme* d, TreeRun& run) {
  const long long n = d->numLineages;
  int merged = 0;
  // A deme of size 0 or less takes the single event, which merges nothing.
  // The pairs n(n - 1)/2 against N: the same test as pairs / N < 1.0 in
  // double precision (both whole numbers far below 2^53, so the quotient
  // rounds to 1.0 only when it is 1 or more), without a division.
  if (d->size <= 0) {
    merged = d->singleCoalescentEvent(run.s, run.t, tree);
  } else if (n * (n - 1) / 2 < d->size) {
    // The single event, whose chance draw mostly merges nothing, as
    // singleCoalescentEvent makes it for a deme of some size.
    if (d->pairMergesNow()) merged = d->mergeDrawnPair(run.s, run.t, tree);
  } else {
    merged = d->multipleCoalescentEvents(run.s, run.t, tree);
  }
  noteMergers(d, merged, run);
}

void TDemeCollection::noteMergers(const TDeme* d, int merged, TreeRun& run) {
  if (merged == 0) return;
  run.lineages -= merged;
  coalescencesPerCell[d->cellIndex] += merged;
  totalCoalescencesPerCell[d->cellIndex] += merged;
}

// With fewer than two lineages neither event draws or changes anything.
inline void TDemeCollection::eventsInDeme(TDeme* d, TreeRun& run, bool recombine) {
  if (d->numLineages < 2) return;
  coalesceInDeme(d, run);
  if (recombine) {
    // Without any rate no lineage can break: each only takes its draw
    // (as recombination_per_lineage does). The count is tested again: a
    // merger may have left one lineage, which draws nothing.
    if (!run.anyRecombinationRate && d->numLineages >= 2 && d->size != 0) {
      ran3_discard(&d->seed, d->numLineages);
    } else {
      run.lineages += d->recombination_per_lineage(run.s, tree);
    }
  }
}

// The size of generation t >= 0, which the migration step of the
// generation before mostly read already.
inline int TDemeCollection::sizeAt(const TDeme* d, int t) const {
  if (d->sizeAheadGeneration == t) return d->sizeAhead;
  return d->records.valid() ? d->records.N(t) : link.history.N(d->cellIndex, d->layer, t);
}

void TDemeCollection::stepDeme(TDeme* d, int entryLayer, TreeRun& run, bool recombine) {
  if (run.t >= 0) d->takeSize(sizeAt(d, static_cast<int>(run.t)));
  eventsInDeme(d, run, recombine);
  d->implementMigration(entryLayer);
}

// stepDeme with migration in a generation t > 0, whose friction time is t.
[[gnu::always_inline]] inline void TDemeCollection::stepRecordedDeme(TDeme* d, int entryLayer, int t, TreeRun& run,
                                                                    bool recombine) {
  d->takeSize(sizeAt(d, t));
  eventsInDeme(d, run, recombine);
  d->migrateAt(entryLayer, t, t - 1);
}

// One generation of every listed deme, in list order.
void TDemeCollection::stepListedDemes(TreeRun& run, bool recombine) {
  if (run.t > 0) {
    const int t = static_cast<int>(run.t);
    for (int i = 0; i < activeDemeCount; ++i) {
      stepRecordedDeme(listedDeme(i), activeDemeList[static_cast<std::size_t>(i)].layer, t, run, recombine);
    }
    return;
  }
  for (int i = 0; i < activeDemeCount; ++i) {
    stepDeme(listedDeme(i), activeDemeList[static_cast<std::size_t>(i)].layer, run, recombine);
  }
}

void TDemeCollection::enterAncientSamples(TreeRun& run) {
  for (int k = 0; k < numAncientSamples; ++k) {
    if ((*ancientDates)[k] != run.t) continue;
    const int layer = (*ancientLayers)[k];
    const int size = (*ancientSizes)[k];
    const int cellIndex = GetCellindexFromCoordinates((*ancientY)[k], (*ancientX)[k]);
    TDeme* d = cellIndex >= 0 ? deme(cellIndex, layer) : nullptr;
    const int N = cellIndex >= 0 ? link.history.N(cellIndex, layer, static_cast<int>(run.t)) : 0;
    if (d != nullptr && size < N) {
      d->addserialsamples(run.s, static_cast<int>(run.t), (*ancientFirstTips)[k], size);
    } else {
      AOS << "ERROR: Ancient sample " << (*ancientNames)[k] << " not added because not enough people in this deme! "
          << "(sample size = " << size << ") (deme size = " << N << ")" << '\n';
    }
    --numAncientLeft;
  }
}

void TDemeCollection::endGeneration(TreeRun& run) {
  if (listUpkeepDue) {
    UpdateDemeList();
    AddNewDeme();
    listUpkeepDue = false;
  }
  // The per-locus counts change only with a merger, which also lowers
  // TTree::sumActiveNodes.
  if (TTree::sumActiveNodes != run.summedAtActiveNodes) {
    run.locusSum = sumOfLocusCounts();
    run.summedAtActiveNodes = TTree::sumActiveNodes;
  }
  newDemeCount = 0;
}

// ---------------------------------------------------------------------------
// Overflow gathering at generation 1
// ---------------------------------------------------------------------------

// The founders of a generation-0 source that spilled over into neighbouring
// cells are gathered back into the source's cell: their lineages move there
// and its deme takes the size of every cell they filled.
// The sources of generation 0 that spilled over, in grid order, with the
// size their deme takes at the gathering: the same for every tree of the
// phase, so the grid is scanned once.
void TDemeCollection::findOverflowSources(int layers) {
  overflowSources_.clear();
  for (int r = 0; r < link.gridRows; ++r) {
    for (int c = 0; c < link.gridCols; ++c) {
      ::cell* x = link.matrix[r][c];
      if (x == nullptr) continue;
      for (int layer = 0; layer < layers; ++layer) {
        if (x->sourceId[layer] != 0) overflowSources_.push_back(OverflowSource{x, layer, overflowSize(x, layer)});
      }
    }
  }
  overflowLayers_ = layers;
}

// The individuals at generation 0 of the source's cell and of every cell its
// founders spilled into.
int TDemeCollection::overflowSize(const ::cell* source, int layer) const {
  const int sid = source->sourceId[layer];
  long long total = link.history.N(source->dbIndex, layer, 0);
  for (int r = 0; r < link.gridRows; ++r) {
    for (int c = 0; c < link.gridCols; ++c) {
      const ::cell* other = link.matrix[r][c];
      if (other != nullptr && other->overflowSourceId == sid) total += link.history.N(other->dbIndex, layer, 0);
    }
  }
  return static_cast<int>(std::min<long long>(total, INT32_MAX));
}

void TDemeCollection::gatherOverflowOf(const OverflowSource& o, long t) {
  const int sid = o.source->sourceId[o.layer];
  for (int i = 0; i < activeDemeCount; ++i) {
    TDeme* d = listedDeme(i);
    if (d->cell != nullptr && d->cell->overflowSourceId == sid) {
      d->implementOverflowMigration(o.source, static_cast<int>(t), o.layer);
    }
  }
  TDeme* target = deme(o.source->dbIndex, o.layer);
  if (target == nullptr) return;
  target->setSize(o.size);
  // A source deme that gave its lineages to an earlier source is still
  // listed: listed twice, it would be stepped twice in every generation.
  if (target->numLineages == 0 && !isListed(o.source->dbIndex, o.layer)) {
    activeDemeList[static_cast<std::size_t>(activeDemeCount++)] = DemeSlot{o.source->dbIndex, o.layer, target};
  }
}

bool TDemeCollection::isListed(int cellIndex, int layer) const {
  for (int i = 0; i < activeDemeCount; ++i) {
    const DemeSlot& slot = activeDemeList[static_cast<std::size_t>(i)];
    if (slot.cellIndex == cellIndex && slot.layer == layer) return true;
  }
  return false;
}

void TDemeCollection::gatherOverflow(long t, int layers) {
  if (overflowLayers_ != layers) findOverflowSources(layers);
  // Source demes may stay listed without lineages.
  listUpkeepDue = true;
  for (const OverflowSource& o : overflowSources_) gatherOverflowOf(o, t);
  // Listed source demes without lineages stay listed; other empty ones go.
  int i = 0;
  while (i < activeDemeCount) {
    const DemeSlot slot = activeDemeList[static_cast<std::size_t>(i)];
    TDeme* d = deme(slot.cellIndex, slot.layer);
    if (d->numIncoming > 0) d->updateNodeList();
    if (d->numLineages <= 0 && d->cell->sourceId[slot.layer] == 0) {
      activeDemeList[static_cast<std::size_t>(i)] = activeDemeList[static_cast<std::size_t>(activeDemeCount - 1)];
      activeDemeList[static_cast<std::size_t>(activeDemeCount - 1)] = DemeSlot();
      --activeDemeCount;
    } else {
      ++i;
    }
  }
}

// ---------------------------------------------------------------------------
// Before the expansion
// ---------------------------------------------------------------------------

const PopulationSource* TDemeCollection::sourceOfDeme(const TDeme* d, TreeRun& run) const {
  const int id = d->cell != nullptr ? d->cell->sourceId[0] : 0;
  if (link.sources != nullptr && id >= 1 && id <= link.sources->count) return &link.sources->sources[id - 1];
  if (!run.sourceWarned) {
    AOS << "WARNING: {TDemeCollection::buildTree} [the deme of cell " << d->cellIndex
        << " holds lineages before the expansion but no population source: it keeps its size]" << '\n';
    run.sourceWarned = true;
  }
  return nullptr;
}

// Gives every listed deme the size, logging the resize under the name of
// its cell's source.
void TDemeCollection::resizeListedDemes(long t, int size, TreeRun& run) {
  for (int i = 0; i < activeDemeCount; ++i) {
    TDeme* d = listedDeme(i);
    const PopulationSource* own = sourceOfDeme(d, run);
    if (own == nullptr) continue;
    d->setSize(size);
    AOS << "At generation " << t << " resizing of Source " << own->name << " to " << size << '\n';
  }
}

// One generation before the expansion of a recombining single-origin tree:
// the demes keep their size (the first source's sizes before the expansion
// and the bottleneck set at generation 0 and -D), coalesce and recombine.
void TDemeCollection::stepBeforeExpansionOneOrigin(TreeRun& run, const PopulationSource* first) {
  cell::_Current_time = static_cast<int>(run.t);
  TDeme::_frictionTime = 0;
  if (first != nullptr && first->sizeBeforeBottleneck >= 1 && run.t == -first->bottleneckDuration) {
    resizeListedDemes(run.t, first->sizeBeforeBottleneck, run);
  }
  for (int i = 0; i < activeDemeCount; ++i) {
    TDeme* d = listedDeme(i);
    coalesceInDeme(d, run);
    run.lineages += d->recombination_per_lineage(run.s, tree);
  }
  run.locusSum = sumOfLocusCounts();
  --run.t;
  ++run.s;
  newDemeCount = 0;
}

// ---------------------------------------------------------------------------
// The single-origin loop
// ---------------------------------------------------------------------------

int TDemeCollection::finishOneOrigin(TreeRun& run) {
  cell::_Current_time = static_cast<int>(run.t);
  TDeme::_frictionTime = static_cast<int>(std::max<long>(run.t, 0));
  const PopulationSource* first =
      link.sources != nullptr && link.sources->count > 0 ? &link.sources->sources[0] : nullptr;
  if (run.t == 0 && isRecombination) {
    // Before the expansion the demes keep their generation-0 size, or the
    // first source's size before the expansion.
    for (int i = 0; i < activeDemeCount; ++i) {
      TDeme* d = listedDeme(i);
      d->setSize(link.history.N(d->cellIndex, d->layer, 0));
    }
    if (first != nullptr && first->sizeBeforeExpansion >= 1) {
      resizeListedDemes(run.t, first->sizeBeforeExpansion, run);
    }
  }
  const long L = numLoci;
  if (!isRecombination && run.lineages > 1) {
    TDeme* d = activeDemeCount > 0 ? listedDeme(0) : nullptr;
    if (d != nullptr) {
      d->setSize(link.history.N(d->cellIndex, d->layer, static_cast<int>(std::max<long>(run.t, 0))));
      AOS << "Entering continuous time function (saving time)!" << '\n';
      buildTreeContinuousTime(run.t, run.s, run.lineages, d->size, d);
    }
  } else {
    while (run.s < runValues.maxNumGenerations && run.lineages > 1 && run.locusSum > L) {
      stepBeforeExpansionOneOrigin(run, first);
    }
  }
  endTree();
  return treeResult(run);
}

int TDemeCollection::buildTreeOneOriginOneLayerRecombination(const int& /*simulation*/) {
  DemePublication publication(this);
  TreeRun run;
  if (!startTree(run)) return 0;
  if (runValues.numPopulationSources > 1) {
    AOS << "****ERROR: Error in code : buildTreeOneOriginOneLayerRecombination funciton used with multiple origins!"
        << '\n';
  }
  const long L = numLoci;
  if (runValues.maxNumGenerations > 1 && run.lineages > 1 && run.locusSum > L && run.t > 0) {
    do {
      cell::_Current_time = static_cast<int>(run.t);
      TDeme::_frictionTime = static_cast<int>(std::max<long>(run.t, 0));
      stepListedDemes(run, isRecombination);
      if (numAncientSamples > 0) enterAncientSamples(run);
      endGeneration(run);
      if (run.t == 1 && runValues.overflowGathering) gatherOverflow(run.t, runValues.layers);
      --run.t;
      ++run.s;
    } while (run.s < runValues.maxNumGenerations && run.lineages >= 2 && run.locusSum > L && run.t > 0);
  }
  return finishOneOrigin(run);
}

// ---------------------------------------------------------------------------
// The general loop
// ---------------------------------------------------------------------------

// At generation -tau every listed deme gives its lineages to the first one,
// which takes the ancestral size. Returns true when the merger was made.
bool TDemeCollection::mergeSourceDemes(long t) {
  TDeme* first = listedDeme(0);
  const int firstLayer = activeDemeList[0].layer;
  // No lineage waits to join a deme here: migrants join theirs at the end of
  // every generation, so each deme's own lineages are all it gives.
  for (int j = 1; j < activeDemeCount; ++j) {
    TDeme* d = listedDeme(j);
    assert(d->numIncoming == 0);
    d->implementOverflowMigration(first->cell, static_cast<int>(t), firstLayer);
  }
  int A = runValues.ancestralSize;
  if (A < 1) A = link.history.N(first->cellIndex, first->layer, 0);
  AOS << "At generation " << -runValues.tauValue << " (tau) all remaining demes are merged in one single deme of size "
      << A << '\n';
  first->setSize(A);
  UpdateDemeList();
  return true;
}

void TDemeCollection::stepMultiOrigin(TreeRun& run) {
  const long t = run.t;
  const long tau = runValues.tauValue;
  for (int j = 0; j < activeDemeCount; ++j) {
    TDeme* d = listedDeme(j);
    const PopulationSource* source = sourceOfDeme(d, run);
    int size = d->size;
    if (t == 0) {
      if (source != nullptr && source->sizeBeforeExpansion >= 1) {
        size = source->sizeBeforeExpansion;
        AOS << "At generation " << t << " resizing of Source " << source->name << " to " << size << '\n';
      } else {
        size = link.history.N(d->cellIndex, d->layer, 0);
      }
    }
    if (source != nullptr && t + source->bottleneckDuration == 0 && source->sizeBeforeBottleneck >= 1) {
      size = source->sizeBeforeBottleneck;
      AOS << "At generation " << t << " resizing of Source " << source->name << " to " << size << '\n';
    }
    d->setSize(size);
    coalesceInDeme(d, run);
    run.lineages += d->recombination_per_lineage(run.s, tree);
    if (t > -tau) {
      const float m = source != nullptr ? source->migrationBeforeExpansion : 0.0f;
      if (m == 0.0f) continue;
      if (activeDemeCount < 2) {
        if (!run.migrationWarned) AOS << "WARNING: Only one population left -> multi origins migrations skipped!" << '\n';
        run.migrationWarned = true;
        continue;
      }
      d->implementMultiOriginMigration(static_cast<int>(t), m, j);
    } else if (t == -tau && j == 0) {
      mergeSourceDemes(t);
      break;
    }
  }
  // Migrants join their new deme when the generation ends, whichever deme
  // they came from and whatever its own rate: a deme earlier in the list,
  // or one that sends nobody, would otherwise keep them waiting. Empty
  // source demes stay listed as targets.
  for (int j = 0; j < activeDemeCount; ++j) {
    TDeme* d = listedDeme(j);
    if (d->numIncoming > 0) d->updateNodeList();
  }
  run.locusSum = TTree::sumActiveNodes;
}

int TDemeCollection::buildTree(const int& /*simulation*/) {
  DemePublication publication(this);
  TreeRun run;
  if (!startTree(run)) return 0;
  if (runValues.maxNumGenerations < 2) {
    endTree();
    return treeResult(run);
  }
  if (run.lineages <= 1) {
    endTree();
    cell::_Current_time = runValues.endTime;
    return 1;
  }
  const long L = numLoci;
  const bool severalSources = runValues.numPopulationSources >= 2;
  for (;;) {
    cell::_Current_time = static_cast<int>(run.t);
    TDeme::_frictionTime = static_cast<int>(std::max<long>(run.t, 0));
    if (run.t <= 0 && severalSources) {
      stepMultiOrigin(run);
    } else {
      stepListedDemes(run, true);
      if (numAncientSamples > 0) enterAncientSamples(run);
      endGeneration(run);
    }
    newDemeCount = 0;
    if (run.t == 1 && runValues.overflowGathering) gatherOverflow(run.t, 1);
    --run.t;
    if (run.s + 1 >= runValues.maxNumGenerations) {
      endTree();
      return treeResult(run);
    }
    if (run.lineages < 2) {
      endTree();
      cell::_Current_time = runValues.endTime;
      return 1;
    }
    if (run.locusSum <= L) {
      endTree();
      return treeResult(run);
    }
    ++run.s;
  }
}
