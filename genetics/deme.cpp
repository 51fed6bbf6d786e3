/*
 * Builds and maintains the genetic phase's demes and their collection. createDemes sizes the deme
 * table from the demographic history view. addDeme turns each accepted sample into a deme, or into
 * an extra group of an existing deme, and createLineages then hands every deme its consecutive
 * tips of the gene tree. During a tree, UpdateDemeList and AddNewDeme keep the active list in step
 * with lineages that move or arrive, and reset restores the sampled list and every deme's tips
 * before the next tree. The demes share class-wide state: the published collection, the generation
 * being processed and the count of active lineages.
 */
#include "deme.h"

#include <algorithm>
#include <climits>
#include <new>

#include "TException.h"
#include "cell.h"
#include "globalDefs.h"
#include "migrmat.h"
#include "settings.h"
#include "world.h"

// The collection demes report to (new-deme listing, list upkeep flag); the constructor and
// addserialsamples both read it and tolerate null.
TDemeCollection* TDeme::_Demes = nullptr;
// The generation being processed; the migration constructor reads its size at this generation.
int TDeme::_frictionTime = 0;
// Kept by takeLineage and updateNodeList, and set back to 0 by TDemeCollection::reset before each
// tree.
int TDeme::totNumActiveLineages = 0;
int TDeme::numActiveDemes = 0;
int TDeme::numMigrEvents = 0;

bool TDemeCollection::isRecombination = false;

namespace {

// The per-locus, per-block and ancient-sample tables start with room for 11
// entries and grow by 10.
constexpr int kTableUpper = 10;
constexpr int kTableGrowth = 10;

// A fresh heap table of the given type; the caller owns it and frees it with releaseTable.
template <class T>
MY_TArrayAsVector<T>* newTable() {
  return new MY_TArrayAsVector<T>(kTableUpper, kTableGrowth);
}

template <class T>
void releaseTable(T*& table) {
  // Nulling the pointer makes a second release delete null, which does nothing, so
  // Clean_TDemeCollection can run repeatedly.
  delete table;
  table = nullptr;
}

// Memory of the genetic phase that cannot be had ends the run: a tree built
// on missing tables would be taken for a whole one.
[[noreturn]] void outOfMemory(const char* message) {
  // The message is logged before the fatal exception is thrown; since the function never returns,
  // callers need no path after it.
  AOS << message << std::endl;
  throw TException(message, EXC_FATAL);
}

// Walks a deme's tips in sample order and tells the group each lies in:
// tip k belongs to the first group whose tips end beyond k, so a group of
// no gene copies is passed over wherever it stands.
class SampleGroupWalk {
 public:
  // end_ is one past the last tip of the current group. With no groups, all sampleSize tips form
  // one group.
  explicit SampleGroupWalk(const TDeme& d) : d_(d), end_(d.groups.empty() ? d.sampleSize : d.groups[0].first) {}

  // k must not decrease between calls, because the walk only moves forward. Groups of sizes (3, 0,
  // 2) give tips 0 to 2 in group 0. At k = 3, end_ goes 3, then 3 (empty group 1), then 5, so tip
  // 3 lies in group 2. A group index past groupIsAncient counts as modern.
  bool isAncient(int k) {
    while (g_ + 1 < d_.groups.size() && k >= end_) end_ += d_.groups[++g_].first;
    return g_ < d_.groupIsAncient.size() && d_.groupIsAncient[g_];
  }

 private:
  const TDeme& d_;
  std::size_t g_ = 0;
  int end_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TDeme
// ---------------------------------------------------------------------------

TDeme::TDeme(::cell* c, int demeLayer, int copies, int modern, int ancient)
    : size(0),
      sampleSize(copies),
      numLineages(modern),
      numPendingAncient(ancient),
      numAncient(ancient),
      numIncoming(0),
      invSize(0.0f),
      seed(1),
      cellIndex(c != nullptr ? c->dbIndex : -1),
      layer(demeLayer),
      demeNumber(0),
      cell(c),
      history(c != nullptr ? c->history : nullptr),
      numExtraGroups(0) {}

// The n copies are all modern or all ancient. The name becomes the first entry of sampleNames.
TDeme::TDeme(::cell* c, const my_string& name, const int& n, const int& demeLayer, const bool& ancient)
    : TDeme(c, demeLayer, n, ancient ? 0 : n, ancient ? n : 0) {
  sampleNames.push_back(name);
}

// The size comes from the history view when it is valid and the cell index is known, otherwise
// from the cell's own history, otherwise it stays 0. invSize stays 0 until setSize or takeSize
// runs.
TDeme::TDeme(::cell* c, const int& n, const int& demeLayer) : TDeme(c, demeLayer, n, n, 0) {
  const TDemeCollection* demes = _Demes;
  if (demes != nullptr && demes->link.history.valid() && cellIndex >= 0) {
    size = demes->link.history.N(cellIndex, layer, _frictionTime);
  } else if (c != nullptr && c->history != nullptr) {
    size = c->getN(_frictionTime, layer);
  }
}

TDeme::~TDeme() = default;

// Copies counters, lineage vectors, groups and the history pointer. The vectors copy node
// pointers, so both demes reach the same nodes. sampleNames, groupIsAncient, records, loci,
// lociKept and the size caches are not copied here; copyDemes copies the first five itself.
TDeme& TDeme::operator=(const TDeme& other) {
  if (this == &other) return *this;
  size = other.size;
  sampleSize = other.sampleSize;
  numLineages = other.numLineages;
  numPendingAncient = other.numPendingAncient;
  numAncient = other.numAncient;
  numIncoming = other.numIncoming;
  invSize = other.invSize;
  seed = other.seed;
  cellIndex = other.cellIndex;
  layer = other.layer;
  demeNumber = other.demeNumber;
  cell = other.cell;
  lineages = other.lineages;
  sampleNodes = other.sampleNodes;
  incoming = other.incoming;
  pendingAncient = other.pendingAncient;
  history = other.history;
  numExtraGroups = other.numExtraGroups;
  groups = other.groups;
  return *this;
}

std::ostream& operator<<(std::ostream& os, const TDeme& deme) {
  os << "\nDeme size   : " << deme.size << "\nSample size : " << deme.sampleSize << "\n";
  return os;
}

// Takes tree nodes first to first + sampleSize - 1, so the tree must hold at least that many
// nodes; the count argument is not used. Each tip records its deme number and sampling layer and
// joins pendingAncient if its group is ancient, lineages otherwise. The result is always 1.
int TDeme::copy_node_pointers(TTree& tree, const int& first, const int& /*count*/, const int& demeCellIndex,
                              const int& demeLayer) {
  SampleGroupWalk walk(*this);
  for (int k = 0; k < sampleSize; ++k) {
    const bool ancient = walk.isAncient(k);
    TNode* tip = tree.nodeAt(first + k);
    tip->demeIndex = demeNumber;
    tip->layer = demeLayer;
    tip->sampleLayer = demeLayer;
    tip->sampleDeme = demeCellIndex;
    (ancient ? pendingAncient : lineages).push_back(tip);
    sampleNodes.push_back(tip);
  }
  return 1;
}

// Moves pending ancient tips first to first + n - 1 into incoming and dates them genIndex, with t
// as the first entry of the time vector. The tips stay in pendingAncient and only
// numPendingAncient falls. A deme with no lineages or arrivals is put on the new-deme list so that
// AddNewDeme lists it again.
void TDeme::addserialsamples(const long& genIndex, const int& t, const int& first, const int& n) {
  if (numLineages == 0 && numIncoming == 0 && _Demes != nullptr) _Demes->listNewDeme(this);
  if (_Demes != nullptr) _Demes->listUpkeepDue = true;
  for (int p = first; p < first + n; ++p) {
    TNode* tip = pendingAncient[static_cast<std::size_t>(p)];
    tip->time = genIndex;
    if (tip->timeVector != nullptr && tip->timeVector->count > 0) tip->timeVector->data[0] = t;
    incoming.push_back(tip);
    ++numIncoming;
  }
  numPendingAncient -= n;
}

// Modern tips become active again and the ancient ones pending, in sample order. A tip's sequence
// moves to spareSequence rather than being freed. A failed allocation of numDesc is only logged.
// totNumActiveLineages is not touched here.
void TDeme::restoreTips() {
  numLineages = sampleSize - numAncient;
  numPendingAncient = numAncient;
  lineages.clear();
  pendingAncient.clear();
  SampleGroupWalk walk(*this);
  const int L = TNode::num_linked_loci;
  for (std::size_t k = 0; k < sampleNodes.size(); ++k) {
    // Skipping the walk when nothing is ancient puts every tip in lineages directly.
    const bool ancient = numAncient > 0 && walk.isAncient(static_cast<int>(k));
    TNode* tip = sampleNodes[k];
    (ancient ? pendingAncient : lineages).push_back(tip);
    if (tip->sequence != nullptr) {
      delete tip->spareSequence;
      tip->spareSequence = tip->sequence;
      tip->sequence = nullptr;
    }
    tip->numSites = 0;
    try {
      tip->resetLoci(L);
      if (tip->numDesc == nullptr) tip->numDesc = new int[static_cast<std::size_t>(tip->lociCapacity)]();
    } catch (const std::bad_alloc&) {
      AOS << "\nTNode::reset_numDesc: unable to allocate memory\n" << std::endl;
    }
    tip->recombParent1 = nullptr;
    tip->recombParent2 = nullptr;
    // A tip that did not coalesce must not keep a parent of the last tree.
    tip->ancestor = nullptr;
    tip->numMutations = 0;
    tip->minPos = 0;
    tip->maxPos = L - 1;
    // Every tree starts each tip in the layer it was sampled in.
    tip->layer = tip->sampleLayer;
  }
}

// Keeps the size but recomputes 1/size through setSize. keepLoci false forgets the chromosomes
// kept so far.
void TDeme::reset(const bool& keepLoci) {
  restoreTips();
  setSize(size);
  if (!keepLoci) resetloci();
}

// Only the count falls to 0; the entries keep their room for reuse by keepNextLocus.
void TDeme::resetloci() { lociKept = 0; }

// Grows loci by one only when every entry is already in use. A reference returned earlier may be
// invalidated by that emplace_back, since the vector can reallocate.
TLocus& TDeme::keepNextLocus() {
  if (lociKept == static_cast<int>(loci.size())) loci.emplace_back();
  TLocus& locus = loci[static_cast<std::size_t>(lociKept++)];
  locus.clear();
  return locus;
}

// ---------------------------------------------------------------------------
// TDemeCollection: life cycle
// ---------------------------------------------------------------------------

TDemeCollection::TDemeCollection() { initialize(); }

TDemeCollection::~TDemeCollection() {
  Clean_TDemeCollection();
  samples.clear();
}

// Cleaning first lets initialize run again without leaking. Afterwards every table exists empty,
// with one independent locus and genotypic data as defaults.
void TDemeCollection::initialize() {
  Clean_TDemeCollection();
  world = nullptr;
  numDemes = 0;
  mutationCount = 0;
  numTaxa = 0;
  numIndepLoci = 1;
  numLoci = 0;
  isGenotypic = 1;
  numBlocks = 0;
  recombSum = 0.0;
  numAncientSamples = 0;
  numAncientLeft = 0;
  activeDemeCount = 0;
  newDemeCount = 0;
  numSampledDemes = 0;
  numSimulations = 0;
  makeParameterTables();
  makeAncientTables();
  samples.clear();
}

// Always returns 1.
int TDemeCollection::initialize(World* w) {
  initialize();
  world = w;
  return 1;
}

// Releasing first means a repeated call replaces the tables instead of leaking them.
void TDemeCollection::makeParameterTables() {
  releaseParameterTables();
  recombRates = newTable<double>();
  mutationRates = newTable<double>();
  mutTypes = newTable<int>();
  snpMinFrequencies = newTable<double>();
  microsatRanges = newTable<double>();
  geometricParams = newTable<double>();
  transitionRatios = newTable<double>();
}

void TDemeCollection::releaseParameterTables() {
  releaseTable(recombRates);
  releaseTable(mutationRates);
  releaseTable(mutTypes);
  releaseTable(snpMinFrequencies);
  releaseTable(microsatRanges);
  releaseTable(geometricParams);
  releaseTable(transitionRatios);
}

// sampleIsAncient is a plain std::vector, made and freed the same way as the tables.
void TDemeCollection::makeAncientTables() {
  releaseAncientTables();
  ancientNames = newTable<my_string>();
  ancientDates = newTable<int>();
  ancientSizes = newTable<int>();
  ancientFirstTips = newTable<int>();
  ancientLayers = newTable<int>();
  ancientY = newTable<float>();
  ancientX = newTable<float>();
  sampleIsAncient = new std::vector<bool>();
}

void TDemeCollection::releaseAncientTables() {
  releaseTable(ancientNames);
  releaseTable(ancientDates);
  releaseTable(ancientSizes);
  releaseTable(ancientFirstTips);
  releaseTable(ancientLayers);
  releaseTable(ancientY);
  releaseTable(ancientX);
  releaseTable(sampleIsAncient);
}

// Without a World, the link keeps 0 rows and columns, so createDemes returns early and leaves the
// tables as they were.
void TDemeCollection::createDemesFromWorld() {
  GeneticWorld fromWorld;
  if (world != nullptr) {
    fromWorld.history = world->stateDB != nullptr ? world->stateDB->view() : HistoryView();
    fromWorld.gridRows = world->nrows;
    fromWorld.gridCols = world->ncols;
    fromWorld.matrix = world->WorldMatrix.get();
    fromWorld.header = &world->settings.gridHeader;
    fromWorld.sources = &world->inputUtils.populationVector;
    fromWorld.settings = &world->settings;
    fromWorld.world = world;
  }
  createDemes(fromWorld);
}

// The link is stored and overflowLayers_ cleared even when the grid is empty. A 10 x 20 grid with
// 2 layers gives 400 list entries. A history of 150 land cells gives a table of 300 slots. Earlier
// demes and counters are released first.
void TDemeCollection::createDemes(const GeneticWorld& phaseLink) {
  link = phaseLink;
  overflowLayers_ = 0;
  const int layers = std::max(NbDemePerCell, 1);
  const long long positions = static_cast<long long>(link.gridRows) * link.gridCols * layers;
  if (positions <= 0) return;
  delete_Demes();
  delete_DemeIndex();
  delete_newDemeIndex();
  delete[] coalescencesPerCell;
  delete[] totalCoalescencesPerCell;
  coalescencesPerCell = nullptr;
  totalCoalescencesPerCell = nullptr;
  numDemes = static_cast<int>(positions);
  try {
    // Demes are addressed by the cell indices of the history, which number
    // the cells that hold land (at most every grid position).
    layersPerRow_ = layers;
    // A negative cell count from the history gives an empty table.
    demes.assign(static_cast<std::size_t>(std::max(link.history.numCells(), 0)) * layers, nullptr);
    activeDemeList.assign(static_cast<std::size_t>(numDemes), DemeSlot());
    newDemeList.assign(static_cast<std::size_t>(numDemes), DemeSlot());
    // The () zero-initialises both counters arrays.
    coalescencesPerCell = new int[static_cast<std::size_t>(numDemes)]();
    totalCoalescencesPerCell = new int[static_cast<std::size_t>(numDemes)]();
  } catch (const std::bad_alloc&) {
    delete_Demes();
    delete_DemeIndex();
    delete_newDemeIndex();
    delete[] coalescencesPerCell;
    delete[] totalCoalescencesPerCell;
    coalescencesPerCell = nullptr;
    totalCoalescencesPerCell = nullptr;
    outOfMemory("TDemeCollection::createDemesFromWorld(): not enough memory");
  }
  activeDemeCount = 0;
  newDemeCount = 0;
}

namespace {

// Gives 0 without settings. Otherwise the lookup is made with its required flag set.
int requiredIntSetting(const TExtendedSettings* settings, int index) {
  return settings != nullptr ? settings->getIntParameterFast(index, true) : 0;
}

}  // namespace

void TDemeCollection::set_numLoci() { numLoci = requiredIntSetting(link.settings, INT_NumLinkedLoci); }

void TDemeCollection::set_numIndepLoci() { numIndepLoci = requiredIntSetting(link.settings, INT_NumIndeLoci); }

// One zeroed entry per independent chromosome. Failure of the nothrow allocation is only logged
// and leaves the pointer null.
void TDemeCollection::set_num_linkage_blocks_perchrom() {
  delete[] numBlocksPerChromosome;
  numBlocksPerChromosome = nullptr;
  const int n = requiredIntSetting(link.settings, INT_NumIndeLoci);
  if (n <= 0) return;
  numBlocksPerChromosome = new (std::nothrow) int[static_cast<std::size_t>(n)]();
  if (numBlocksPerChromosome == nullptr) {
    AOS << "TDemeCollection::operator=(const TDeme& D): unable to allocate memory" << std::endl;
  }
}

void TDemeCollection::set_tot_recomb_perchrom() {
  delete[] recombTotalPerChromosome;
  recombTotalPerChromosome = nullptr;
  const int n = requiredIntSetting(link.settings, INT_NumIndeLoci);
  if (n <= 0) return;
  recombTotalPerChromosome = new (std::nothrow) float[static_cast<std::size_t>(n)]();
  if (recombTotalPerChromosome == nullptr) {
    AOS << "TDemeCollection::operator=(const TDeme& D): unable to allocate memory" << std::endl;
  }
}

// One block list per chromosome. The count is kept so that copies know how many lists to
// duplicate.
void TDemeCollection::initializeNumLinkedLociPerBlock(const int& n) {
  delete[] blockSizes;
  blockSizes = nullptr;
  blockSizesCount_ = 0;
  if (n <= 0) return;
  blockSizes = new MY_TArrayAsVector<int>[static_cast<std::size_t>(n)];
  blockSizesCount_ = n;
}

namespace {

constexpr std::int64_t kFirstMRCAEntries = 1024;

}  // namespace

// The request is clamped to 1 .. 1024 entries. n = 10^9 makes 1024 and n = 0 makes 1. Every entry
// starts at -1, and setMRCALocation grows the table later.
void TDemeCollection::createMRCALocations(const std::int64_t& n) {
  delete[] mrcaLocations;
  mrcaLocations = nullptr;
  mrcaSize_ = 0;
  const std::int64_t size = std::clamp<std::int64_t>(n, 1, kFirstMRCAEntries);
  mrcaLocations = new (std::nothrow) int[static_cast<std::size_t>(size)];
  if (mrcaLocations == nullptr) {
    outOfMemory("TDemeCollection::createMRCALocations() : Memory allocation problem. Exiting program");
  }
  std::fill(mrcaLocations, mrcaLocations + size, -1);
  mrcaSize_ = size;
}

// A negative k is ignored. Growth goes to the larger of k + 1 and twice the size: 1024 entries
// with k = 1024 become 2048, and with k = 5000 become 5001. New entries are -1.
void TDemeCollection::setMRCALocation(std::int64_t k, int location) {
  if (k < 0) return;
  if (k >= mrcaSize_) {
    const std::int64_t size = std::max(k + 1, 2 * mrcaSize_);
    int* grown = new (std::nothrow) int[static_cast<std::size_t>(size)];
    if (grown == nullptr) outOfMemory("TDemeCollection::setMRCALocation() : Memory allocation problem. Exiting program");
    if (mrcaLocations != nullptr) std::copy(mrcaLocations, mrcaLocations + mrcaSize_, grown);
    std::fill(grown + mrcaSize_, grown + size, -1);
    delete[] mrcaLocations;
    mrcaLocations = grown;
    mrcaSize_ = size;
  }
  mrcaLocations[k] = location;
}

void TDemeCollection::delete_Demes() {
  // Only madeDemes_ owns the demes; the table holds the same pointers, so each deme is deleted
  // once.
  for (TDeme* d : madeDemes_) delete d;
  madeDemes_.clear();
  demes.clear();
  // With the table now empty, every list entry keeps its address but its deme pointer becomes
  // null.
  relinkSlots();
}

void TDemeCollection::delete_DemeIndex() {
  activeDemeList.clear();
  activeDemeCount = 0;
}

void TDemeCollection::delete_newDemeIndex() {
  newDemeList.clear();
  newDemeCount = 0;
}

void TDemeCollection::delete_InitDemeIndex() { sampledDemeList.clear(); }

// Rows are freed by the count recorded when the matrix was made.
void TDemeCollection::delete_MRCAPopMatrix() {
  if (mrcaPopMatrix == nullptr) return;
  for (int r = 0; r < mrcaPopRows_; ++r) delete[] mrcaPopMatrix[r];
  delete[] mrcaPopMatrix;
  mrcaPopMatrix = nullptr;
  mrcaPopRows_ = 0;
}

void TDemeCollection::delete_Haplotype_Matrix() {
  if (haplotypeMatrix == nullptr) return;
  for (int r = 0; r < haplotypeRows_; ++r) delete[] haplotypeMatrix[r];
  delete[] haplotypeMatrix;
  haplotypeMatrix = nullptr;
  haplotypeRows_ = 0;
}

// Every pointer ends null and every count 0, so a second call, or initialize after it, releases
// nothing twice. The demes go before the lists are cleared, so relinkSlots still finds entries to
// null.
void TDemeCollection::Clean_TDemeCollection() {
  releaseStatisticsMatrices();
  delete[] coalescencesPerCell;
  delete[] totalCoalescencesPerCell;
  delete[] mrcaLocations;
  coalescencesPerCell = nullptr;
  totalCoalescencesPerCell = nullptr;
  mrcaLocations = nullptr;
  mrcaSize_ = 0;
  delete_Demes();
  delete_DemeIndex();
  delete_newDemeIndex();
  delete_InitDemeIndex();
  delete_MRCAPopMatrix();
  delete_Haplotype_Matrix();
  delete_PropLineagesMatrix();
  releaseParameterTables();
  delete[] blockSizes;
  blockSizes = nullptr;
  blockSizesCount_ = 0;
  delete[] numBlocksPerChromosome;
  delete[] recombTotalPerChromosome;
  numBlocksPerChromosome = nullptr;
  recombTotalPerChromosome = nullptr;
  delete[] recombHits;
  delete[] noEffectiveRecombHits;
  recombHits = nullptr;
  noEffectiveRecombHits = nullptr;
  recombHitsEntries_ = 0;
  releaseAncientTables();
}

// ---------------------------------------------------------------------------
// TDemeCollection: samples and lineages
// ---------------------------------------------------------------------------

TDeme* TDemeCollection::addDeme(::cell* c, const my_string& name, const int& n, const int& layer,
                                const int& sampleIndex, const bool& ancient, int& firstAncient) {
  // The log line continues one that the caller has already started.
  AOS << " has been added in deme #" << c->dbIndex << "\n";
  TDeme* d = deme(c->dbIndex, layer);
  // Another sample in the same cell and layer adds a group to the existing deme. firstAncient
  // becomes the number of ancient copies before this group: with 4 ancient copies, adding 3 gives
  // firstAncient 4 and numAncient 7.
  if (d != nullptr) {
    d->sampleSize += n;
    if (ancient) {
      firstAncient = d->numAncient;
      d->numPendingAncient += n;
      d->numAncient += n;
    } else {
      d->numLineages += n;
    }
    d->numExtraGroups += 1;
  } else {
    // A new deme is numbered by its position in the active list. It is stored in the table, in
    // madeDemes_ and in the list, whose room createDemes must have made. c must not be null.
    d = new TDeme(c, name, n, layer, ancient);
    d->records = link.history.cursor(c->dbIndex, layer);
    firstAncient = 0;
    d->demeNumber = activeDemeCount;
    demes[static_cast<std::size_t>(c->dbIndex) * layersPerRow_ + layer] = d;
    madeDemes_.push_back(d);
    activeDemeList[static_cast<std::size_t>(activeDemeCount)] = DemeSlot{c->dbIndex, layer, d};
    ++activeDemeCount;
  }
  // Each call adds one group and one sample entry. Together with the constructor's name,
  // sampleNames holds the first name and then one per group.
  d->groups.emplace_back(n, sampleIndex);
  samples.emplace_back(d->demeNumber, static_cast<int>(d->groups.size()) - 1);
  d->sampleNames.push_back(name);
  d->groupIsAncient.push_back(ancient);
  return d;
}

// The new deme holds no lineages and is not listed; the caller lists it. A deme already in the
// slot is replaced in madeDemes_ and in the list entries before it is deleted, so no entry points
// to freed memory.
TDeme* TDemeCollection::createDeme(const int& cellIndex, ::cell* c, const int& layer) {
  TDeme* d = new TDeme(c, 0, layer);
  d->records = link.history.cursor(cellIndex, layer);
  TDeme*& slot = demes[static_cast<std::size_t>(cellIndex) * layersPerRow_ + layer];
  if (slot != nullptr) {
    std::replace(madeDemes_.begin(), madeDemes_.end(), slot, d);
    relinkSlots(slot, d);
    delete slot;
  } else {
    madeDemes_.push_back(d);
  }
  slot = d;
  return d;
}

// A snapshot of the demes that hold samples, which reset copies back into the active list before
// each tree.
void TDemeCollection::createInitialDemeList() {
  try {
    sampledDemeList.assign(activeDemeList.begin(), activeDemeList.begin() + activeDemeCount);
  } catch (const std::bad_alloc&) {
    sampledDemeList.clear();
    outOfMemory("TDemeCollection::createInitialDemeList(): not enough memory");
  }
  numSampledDemes = activeDemeCount;
}

// Counts every sampled gene copy, ancient ones included, over the active list.
int TDemeCollection::countLineages() const {
  int total = 0;
  for (int i = 0; i < activeDemeCount; ++i) total += listedDeme(i)->sampleSize;
  return total;
}

// Tips are numbered consecutively in active-list order: demes of 3 and 5 copies get tips 0 to 2
// and 3 to 7. An empty sample returns 0 without allocating the tree.
int TDemeCollection::createLineages() {
  numTaxa = countLineages();
  if (numTaxa == 0) {
    AOS << "TDemeCollection::createlineages() : Tree is empty " << "\n" << std::flush;
    return 0;
  }
  if (tree.allocate_tree(numTaxa) == 0) outOfMemory("TDemeCollection::createLineages(): not enough memory for the tips of the gene tree");
  for (int k = 0; k < numTaxa; ++k) tree.nodeAt(k)->create_LocationAndTime_Vectors();
  int first = 0;
  for (int i = 0; i < activeDemeCount; ++i) {
    const DemeSlot& slot = activeDemeList[static_cast<std::size_t>(i)];
    TDeme* d = deme(slot.cellIndex, slot.layer);
    d->copy_node_pointers(tree, first, numTaxa, slot.cellIndex, slot.layer);
    first += d->sampleSize;
  }
  return 1;
}

// The list has numDemes entries from createDemes; newDemeCount is the next free one.
void TDemeCollection::listNewDeme(TDeme* d) {
  newDemeList[static_cast<std::size_t>(newDemeCount)] = DemeSlot{d->cellIndex, d->layer, d};
  ++newDemeCount;
}

// Used when createDeme replaces a deme, so that entries pointing to the old deme reach the new
// one.
void TDemeCollection::relinkSlots(const TDeme* old, TDeme* replacement) {
  for (std::vector<DemeSlot>* list : {&activeDemeList, &newDemeList, &sampledDemeList}) {
    for (DemeSlot& slot : *list) {
      if (slot.deme == old) slot.deme = replacement;
    }
  }
}

// Each entry takes the deme the table now holds at its cell and layer. Entries outside the table,
// including unused (-1, -1) ones, get null.
void TDemeCollection::relinkSlots() {
  for (std::vector<DemeSlot>* list : {&activeDemeList, &newDemeList, &sampledDemeList}) {
    for (DemeSlot& slot : *list) {
      const bool inTable = slot.cellIndex >= 0 && slot.layer >= 0 && slot.layer < layersPerRow_ &&
                           static_cast<std::size_t>(slot.cellIndex) * layersPerRow_ + slot.layer < demes.size();
      slot.deme = inTable ? deme(slot.cellIndex, slot.layer) : nullptr;
    }
  }
}

// Arrivals merge first, so a deme that only received lineages is kept. An empty deme is replaced
// by the last entry and i does not advance, so the moved entry is checked too: A, B, C with B
// empty becomes A, C.
void TDemeCollection::UpdateDemeList() {
  int i = 0;
  while (i < activeDemeCount) {
    TDeme* d = listedDeme(i);
    if (d->numIncoming > 0) d->updateNodeList();
    if (d->numLineages <= 0) {
      activeDemeList[static_cast<std::size_t>(i)] = activeDemeList[static_cast<std::size_t>(activeDemeCount - 1)];
      activeDemeList[static_cast<std::size_t>(activeDemeCount - 1)] = DemeSlot();
      --activeDemeCount;
    } else {
      ++i;
    }
  }
}

// Only demes with arrivals join the active list. Entries without arrivals are dropped, because the
// count returns to 0 at the end.
void TDemeCollection::AddNewDeme() {
  for (int i = 0; i < newDemeCount; ++i) {
    const DemeSlot slot = newDemeList[static_cast<std::size_t>(i)];
    TDeme* d = deme(slot.cellIndex, slot.layer);
    if (d == nullptr || d->numIncoming <= 0) continue;
    d->updateNodeList();
    activeDemeList[static_cast<std::size_t>(activeDemeCount)] = slot;
    ++activeDemeCount;
    newDemeList[static_cast<std::size_t>(i)] = DemeSlot();
    // A sampled deme that emptied and is reached again keeps its number
    // among the sampled demes: later trees and the outputs still use it.
    if (d->groups.empty()) d->demeNumber = d->cellIndex;
  }
  newDemeCount = 0;
}

// The active list returns to the sampled snapshot, and every deme ever made restores its tips and
// forgets the size read ahead by migration.
void TDemeCollection::reset() {
  activeDemeCount = numSampledDemes;
  std::copy(sampledDemeList.begin(), sampledDemeList.begin() + numSampledDemes, activeDemeList.begin());
  // Only the demes made so far can hold lineages or have counted a
  // coalescence: a tree visits them, not the whole table.
  for (TDeme* d : madeDemes_) {
    d->restoreTips();
    d->setSize(d->size);
    d->sizeAheadGeneration = -1;
    // The counters are indexed by cell index and have numDemes entries.
    if (coalescencesPerCell != nullptr) coalescencesPerCell[d->cellIndex] = 0;
  }
  TDeme::totNumActiveLineages = 0;
}

void TDemeCollection::resetloci() {
  for (TDeme* d : madeDemes_) d->resetloci();
}

void TDemeCollection::flushLoci() { resetloci(); }

// Required settings throw when absent, except tau (required only with several sources) and the
// ancestral size (required only in the general loop with several sources). Overflow gathering
// holds only when its parameter exists and is exactly 0. With more than one layer, either the
// proportion file or the genealogies file turns on history recording; with one layer only the
// genealogies file does.
void TDemeCollection::readRunValues(bool generalLoop, bool severalSources) {
  TExtendedSettings& s = *link.settings;
  GeneticRunValues v;
  v.layers = std::max(NbDemePerCell, 1);
  v.endTime = s.getIntParameterFast(INT_EndTime, true);
  v.maxNumGenerations = s.getIntParameterFast(INT_MaxNumGenerations, true);
  v.tauValue = s.getIntParameterFast(INT_TauValue, severalSources);
  v.generationTime = s.getIntParameterFast(INT_GenerationTime, true);
  v.ancestralSize = s.getIntParameterFast(INT_AncestralSize, generalLoop && severalSources);
  v.numPopulationSources = s.numPopulationSources;
  v.overflowGathering = s.parameterExists("AllowSourcePopulationOverflow") &&
                        s.getdoubleParameterFast(DBL_AllowSourcePopulationOverflow, false) == 0.0;
  if (v.layers > 1) {
    v.recordHistories = s.getIntParameterFast(INT_PropFile, true) != 0 ||
                        s.getIntParameterFast(INT_GenealogiesFile, true) != 0;
  } else {
    v.recordHistories = s.getIntParameterFast(INT_GenealogiesFile, true) != 0;
  }
  runValues = v;
}

// Sampled demes are numbered from 1. A slot without a deme prints its header only.
std::ostream& operator<<(std::ostream& os, const TDemeCollection& collection) {
  for (int k = 0; k < collection.numSampledDemes; ++k) {
    const DemeSlot& slot = collection.sampledDemeList[static_cast<std::size_t>(k)];
    const TDeme* d = collection.deme(slot.cellIndex, slot.layer);
    os << "\nDeme #" << k + 1 << "\n----------\n\n";
    if (d != nullptr) os << *d;
    os << "\n---------------------------------------\n";
  }
  return os;
}

// ---------------------------------------------------------------------------
// TDemeCollection: copy
// ---------------------------------------------------------------------------

namespace {

template <class T>
T* copyOf(const T* table) {
  // A deep copy through the table's copy constructor; null stays null.
  return table != nullptr ? new T(*table) : nullptr;
}

template <class T>
T* copyArray(const T* values, int n) {
  // Null for a missing source or a non-positive count.
  if (values == nullptr || n <= 0) return nullptr;
  T* copy = new T[static_cast<std::size_t>(n)];
  std::copy(values, values + n, copy);
  return copy;
}

template <class T>
T** copyRows(T* const* rows, int n, int width) {
  if (rows == nullptr || n <= 0) return nullptr;
  // Row pointers start null; each row gets width copied values.
  T** copy = new T*[static_cast<std::size_t>(n)]();
  for (int r = 0; r < n; ++r) copy[r] = copyArray(rows[r], width);
  return copy;
}

}  // namespace

// Everything is copied but the nodes: the copy's tree reaches the nodes of
// this one without owning them.
TDemeCollection& TDemeCollection::operator=(const TDemeCollection& other) {
  if (this == &other) return *this;
  // Everything this collection held is released before the copy. A bad_alloc is only logged and
  // leaves what was copied up to that point.
  Clean_TDemeCollection();
  try {
    copyScalars(other);
    copyTables(other);
    copyDemes(other);
    // The copied list entries still point to the other collection's demes; relinking points them
    // to this one's copies.
    relinkSlots();
    // The copied demes' lineage vectors also hold the other tree's node pointers, which this
    // shared tree reaches.
    tree.shareNodesOf(other.tree);
    tree.owner = this;
  } catch (const std::bad_alloc&) {
    AOS << "TDemeCollection::operator=(const TDeme& D): unable to allocate memory" << std::endl;
  }
  return *this;
}

// The lists are copied verbatim here; their deme pointers are fixed by relinkSlots afterwards.
void TDemeCollection::copyScalars(const TDemeCollection& o) {
  numDemes = o.numDemes;
  mutationCount = o.mutationCount;
  world = o.world;
  numTaxa = o.numTaxa;
  numIndepLoci = o.numIndepLoci;
  numLoci = o.numLoci;
  isGenotypic = o.isGenotypic;
  numBlocks = o.numBlocks;
  recombSum = o.recombSum;
  numAncientSamples = o.numAncientSamples;
  numAncientLeft = o.numAncientLeft;
  activeDemeCount = o.activeDemeCount;
  newDemeCount = o.newDemeCount;
  numSampledDemes = o.numSampledDemes;
  numSimulations = o.numSimulations;
  link = o.link;
  runValues = o.runValues;
  layersPerRow_ = o.layersPerRow_;
  chromosomes_ = o.chromosomes_;
  chromosomesLoaded_ = o.chromosomesLoaded_;
  chromosomeBlockSizes_ = o.chromosomeBlockSizes_;
  activeDemeList = o.activeDemeList;
  newDemeList = o.newDemeList;
  sampledDemeList = o.sampledDemeList;
  samples = o.samples;
}

// Each table is duplicated, not shared. mrcaLocations is clamped to INT_MAX entries because
// copyArray takes an int count.
void TDemeCollection::copyTables(const TDemeCollection& o) {
  recombRates = copyOf(o.recombRates);
  mutationRates = copyOf(o.mutationRates);
  mutTypes = copyOf(o.mutTypes);
  snpMinFrequencies = copyOf(o.snpMinFrequencies);
  microsatRanges = copyOf(o.microsatRanges);
  geometricParams = copyOf(o.geometricParams);
  transitionRatios = copyOf(o.transitionRatios);
  ancientNames = copyOf(o.ancientNames);
  ancientDates = copyOf(o.ancientDates);
  ancientSizes = copyOf(o.ancientSizes);
  ancientFirstTips = copyOf(o.ancientFirstTips);
  ancientLayers = copyOf(o.ancientLayers);
  ancientY = copyOf(o.ancientY);
  ancientX = copyOf(o.ancientX);
  sampleIsAncient = copyOf(o.sampleIsAncient);
  coalTimeSums = copyOf(o.coalTimeSums);
  pairwiseDifferences = copyOf(o.pairwiseDifferences);
  minCoalTimes = copyOf(o.minCoalTimes);
  if (o.blockSizes != nullptr && o.blockSizesCount_ > 0) {
    blockSizes = new MY_TArrayAsVector<int>[static_cast<std::size_t>(o.blockSizesCount_)];
    blockSizesCount_ = o.blockSizesCount_;
    for (int c = 0; c < blockSizesCount_; ++c) blockSizes[c] = o.blockSizes[c];
  }
  numBlocksPerChromosome = copyArray(o.numBlocksPerChromosome, o.numIndepLoci);
  recombTotalPerChromosome = copyArray(o.recombTotalPerChromosome, o.numIndepLoci);
  coalescencesPerCell = copyArray(o.coalescencesPerCell, o.numDemes);
  totalCoalescencesPerCell = copyArray(o.totalCoalescencesPerCell, o.numDemes);
  mrcaLocations = copyArray(o.mrcaLocations, static_cast<int>(std::min<std::int64_t>(o.mrcaSize_, INT_MAX)));
  mrcaSize_ = mrcaLocations != nullptr ? std::min<std::int64_t>(o.mrcaSize_, INT_MAX) : 0;
  mrcaPopMatrix = copyRows(o.mrcaPopMatrix, o.mrcaPopRows_, o.mrcaPopWidth_);
  mrcaPopRows_ = mrcaPopMatrix != nullptr ? o.mrcaPopRows_ : 0;
  mrcaPopWidth_ = o.mrcaPopWidth_;
  haplotypeMatrix = copyRows(o.haplotypeMatrix, o.haplotypeRows_, o.haplotypeWidth_);
  haplotypeRows_ = haplotypeMatrix != nullptr ? o.haplotypeRows_ : 0;
  haplotypeWidth_ = o.haplotypeWidth_;
  copyProportions(o);
}

// At least one row pointer is made even with 0 rows, and each row holds at least one chromosome
// entry.
void TDemeCollection::copyProportions(const TDemeCollection& o) {
  if (o.propLineagesMatrix == nullptr) return;
  propLineagesMatrix = new float**[static_cast<std::size_t>(std::max(o.propRows_, 1))]();
  propRows_ = o.propRows_;
  propSimulations_ = o.propSimulations_;
  propChromosomes_ = o.propChromosomes_;
  for (int r = 0; r < propRows_; ++r) {
    propLineagesMatrix[r] = copyRows(o.propLineagesMatrix[r], propSimulations_, std::max(propChromosomes_, 1));
  }
}

// Each deme keeps its table index. It is built with the sample constructor, overwritten by TDeme's
// operator=, and then given the fields that operator leaves out.
void TDemeCollection::copyDemes(const TDemeCollection& o) {
  demes.assign(o.demes.size(), nullptr);
  for (std::size_t k = 0; k < o.demes.size(); ++k) {
    const TDeme* d = o.demes[k];
    if (d == nullptr) continue;
    demes[k] = new TDeme(d->cell, my_string(), d->sampleSize, d->layer, false);
    madeDemes_.push_back(demes[k]);
    *demes[k] = *d;
    demes[k]->sampleNames = d->sampleNames;
    demes[k]->groupIsAncient = d->groupIsAncient;
    demes[k]->records = d->records;
    demes[k]->loci = d->loci;
    demes[k]->lociKept = d->lociKept;
  }
}
