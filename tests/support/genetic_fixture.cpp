/*
 * Builds a hand-written recorded history on a CellBlock and a TDemeCollection linked to it, so
 * that coalescent steps can be tested without the driver. The constructor seeds ran3, writes the
 * settings and grid header, creates the demes through a GeneticWorld link and publishes them. The
 * destructor withdraws the publication before freeing the demes and restores the TNode statics it
 * saved. The set and hold methods write N, arrivals and between-layer moves into the store, and
 * addSource and addSample place sources and samples. startPhase and beginTree then prepare the
 * lineages and counters that runGeneration steps one backward generation at a time.
 */
#include "support/genetic_fixture.h"

#include <algorithm>

#include "settings.h"
#include "stat_utils.h"

namespace testsupport {

namespace {

// Any side other than north, south or east falls through to the west series.
TimeStoFull& arrivalSeries(StatesOfCell& s, HistorySide from) {
  switch (from) {
    case FROM_NORTH:
      return s.mN;
    case FROM_SOUTH:
      return s.mS;
    case FROM_EAST:
      return s.mE;
    default:
      return s.mW;
  }
}

}  // namespace

GeneticFixture::GeneticFixture(int rows, int cols, int layers, int endTime, long seed)
    : rows_(rows),
      cols_(cols),
      endTime_(endTime),
      block_(std::make_unique<CellBlock>(rows, cols, layers, endTime)),
      savedNodeCount_(TNode::node_count),
      savedLinkedLoci_(TNode::num_linked_loci) {
  // Seeding comes first, so every draw from here on comes from the fixed stream.
  seed_ran3(seed);
  TExtendedSettings& s = block_->settings;
  s.setIntParameterFast(INT_GenerationTime, 25);
  s.setIntParameterFast(INT_MaxNumGenerations, 1000000);
  s.setIntParameterFast(INT_TauValue, 0);
  s.setIntParameterFast(INT_GenealogiesFile, 0);
  s.setIntParameterFast(INT_PropFile, 0);
  // The double-population mode follows the layer count: 1 for two or more layers, else 0.
  s.setIntParameterFast(INT_DoublePopulationMode, layers > 1 ? 1 : 0);
  TGridHeader& h = s.gridHeader;
  h.nrows = rows;
  h.ncols = cols;
  h.xllcorner = 0.0;
  h.yllcorner = 0.0;
  h.cellsize = 1.0;
  // The upper-right corner at (cols, rows), with cell size 1, is what xOf and yOf assume for cell
  // centres.
  h.xurcorner = cols;
  h.yurcorner = rows;

  // Zeroed so that node numbering starts afresh for this fixture; the destructor puts the saved
  // value back.
  TNode::node_count = 0;
  demes_ = std::make_unique<TDemeCollection>();
  // publication_ is made after demes_ and reset before it in the destructor, so the published
  // pointer is withdrawn before the collection it points to is freed.
  publication_ = std::make_unique<DemePublication>(demes_.get());
  GeneticWorld link;
  link.history = HistoryView(block_->db.get(), endTime);
  link.gridRows = rows;
  link.gridCols = cols;
  link.matrix = block_->matrix();
  link.header = &s.gridHeader;
  link.sources = &sources_;
  link.settings = &s;
  demes_->createDemes(link);
}

GeneticFixture::~GeneticFixture() {
  publication_.reset();
  demes_.reset();
  TNode::node_count = savedNodeCount_;
  TNode::num_linked_loci = savedLinkedLoci_;
}

void GeneticFixture::setN(int row, int col, int layer, int t, int n) {
  // AddFast(n, t) writes the value n at generation t of the series.
  at(row, col)->history->states[layer].N.AddFast(n, t);
}

void GeneticFixture::holdN(int row, int col, int layer, int n) {
  for (int t = 0; t <= endTime_; ++t) setN(row, col, layer, t, n);
}

void GeneticFixture::setArrivals(int row, int col, int layer, HistorySide from, int t, int n) {
  arrivalSeries(at(row, col)->history->states[layer], from).AddFast(n, t);
}

void GeneticFixture::holdArrivals(int row, int col, int layer, HistorySide from, int n) {
  // Starts at generation 1, so nothing is written at generation 0, unlike holdN, which covers
  // 0..endTime.
  for (int t = 1; t <= endTime_; ++t) setArrivals(row, col, layer, from, t, n);
}

void GeneticFixture::setMovesBetweenLayers(int row, int col, int from, int to, int t, int n) {
  at(row, col)->history->set_migrBetweenDemes(from, to, n, t);
}

PopulationSource& GeneticFixture::addSource(int row, int col, int layer, int size, int startGeneration) {
  // Each call allocates an array one larger and copies the existing sources into it, so a
  // reference returned by an earlier addSource no longer points into the array afterwards.
  auto* grown = new PopulationSource[static_cast<std::size_t>(sources_.count) + 1];
  std::copy(sources_.sources, sources_.sources + sources_.count, grown);
  delete[] sources_.sources;
  sources_.sources = grown;
  PopulationSource& s = sources_.sources[sources_.count++];
  s.name = "source";
  s.latitude = yOf(row);
  s.longitude = xOf(col);
  s.size = size;
  s.layer = layer;
  s.startGeneration = startGeneration;
  s.cellIndex = index(row, col);
  // sourceId holds the 1-based count: the first source added gets 1 while living at sources_[0].
  at(row, col)->sourceId[layer] = sources_.count;
  block_->settings.numPopulationSources = sources_.count;
  return s;
}

TDeme* GeneticFixture::addSample(int row, int col, int layer, int n, bool ancient, const char* name) {
  int firstAncient = 0;
  // Samples are numbered by how many existed before, so they get 0, 1, 2, ... in the order added.
  const int sampleIndex = static_cast<int>(demes_->samples.size());
  return demes_->addDeme(at(row, col), name, n, layer, sampleIndex, ancient, firstAncient);
}

void GeneticFixture::setLoci(int L, double recombinationRate, double mutationRate, Mut_Type type) {
  TDemeCollection& d = *demes_;
  d.Initialize_Recomb_Genetic_Param();
  for (int l = 0; l < L; ++l) {
    d.recombRates->Add(recombinationRate);
    d.mutationRates->Add(mutationRate);
    d.mutTypes->Add(static_cast<int>(type));
    d.microsatRanges->Add(0.0);
    d.geometricParams->Add(0.0);
  }
  // The SNP minimum frequency and the transition ratio are added once, for the single block, not
  // once per locus.
  d.snpMinFrequencies->Add(0.0);
  d.transitionRatios->Add(0.5);
  d.numBlocks = 1;
  d.numLoci = L;
  TNode::num_linked_loci = L;
  // The rate is summed over the L-1 gaps between loci: L = 3 at 0.01 gives 0.02, and the max makes
  // L = 0 give 0.
  d.recombSum = recombinationRate * std::max(L - 1, 0);
  d.updateRecombinationFlag();
}

void GeneticFixture::readRunValues(bool generalLoop, bool severalSources) {
  demes_->readRunValues(generalLoop, severalSources);
}

void GeneticFixture::startPhase(int L) {
  // A rate of 0 means no recombination, which matches runGeneration, since it has no recombination
  // step.
  setLoci(L, 0.0);
  readRunValues();
  demes_->createInitialDemeList();
  demes_->createLineages();
  // Node flags, the collection reset and the migrations started at endTime follow the tips'
  // creation in this order, as a tree's start needs.
  demes_->tree.ResetNodeFlags();
  demes_->reset();
  demes_->tree.ResetMigrations(endTime_, 0);
}

void GeneticFixture::beginTree() {
  TDemeCollection& d = *demes_;
  // AncestralSize is read when given, never required here.
  d.readRunValues(true, false);
  const int lineages = d.countLineages();
  const int L = TNode::num_linked_loci;
  d.tree.resetLocusBookkeeping(L, lineages);
  // Every locus starts with all the lineages active: 2 loci and 10 lineages give 20.
  TTree::sumActiveNodes = L * lineages;
  TDeme::totNumActiveLineages = 0;
  TDeme::numActiveDemes = 0;
  // Counts only the listed demes; numActiveDemes skips those left with no lineage.
  for (int i = 0; i < d.activeDemeCount; ++i) {
    TDeme::totNumActiveLineages += d.listedDeme(i)->numLineages;
    if (d.listedDeme(i)->numLineages != 0) ++TDeme::numActiveDemes;
  }
  TDeme::numMigrEvents = 0;
}

int GeneticFixture::runGeneration(long s, long t) {
  TDemeCollection& d = *demes_;
  // A negative t reads N at generation 0, while t itself is still passed to the events.
  const int ft = static_cast<int>(std::max(t, 0L));
  TDeme::_frictionTime = ft;
  int mergers = 0;
  for (int i = 0; i < d.activeDemeCount; ++i) {
    const DemeSlot slot = d.activeDemeList[static_cast<std::size_t>(i)];
    TDeme* deme = d.deme(slot.cellIndex, slot.layer);
    deme->setSize(d.link.history.N(slot.cellIndex, slot.layer, ft));
    const double n = deme->numLineages;
    // The test compares pairs of lineages with N: 10 lineages in a deme of 100 give 45 / 100 =
    // 0.45 < 1, so a single event. A size of 0 or less takes the single path before any division.
    const bool single = deme->size <= 0 || n * (n - 1) / 2.0 / deme->size < 1.0;
    mergers += single ? deme->singleCoalescentEvent(s, t, d.tree) : deme->multipleCoalescentEvents(s, t, d.tree);
    deme->implementMigration(slot.layer);
  }
  // The list is updated, and new demes added, once after every listed deme has stepped.
  d.UpdateDemeList();
  d.AddNewDeme();
  return mergers;
}

}  // namespace testsupport
