// Demes and the genetic-phase collection.
//
// A deme is one layer of one cell seen backwards in time: it holds the
// lineages of the gene tree that lie in that cell and layer at the generation
// being processed and takes its number of individuals from the recorded
// history. The collection (`TDemeCollection`, one per World) owns the deme
// table addressed by cell index and layer, the lists of demes the generation
// loops walk, the samples, the per-locus parameter tables of the chromosome
// being simulated, and the gene tree.
//
// The collection reaches the demographic phase only through `GeneticWorld`
// (the read-only history view, the grid of cells, the sources and the
// settings), set when the genetic phase starts; demes reach the collection
// of the running phase through `TDeme::_Demes`, which `DemePublication`
// publishes and withdraws.
#ifndef KESTRAVA2_GENETICS_DEME_H
#define KESTRAVA2_GENETICS_DEME_H

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "containers.h"
#include "genealgy.h"
#include "genetic_params.h"
#include "history_view.h"
#include "locus.h"
#include "mut_type.h"
#include "my_cstring.h"
#include "populationSource.h"
#include "sampleFile.h"
#include "stat_utils.h"

class TExtendedSettings;
class TGridHeader;
class World;
class cell;
class TMigrationMatrix;

class TDeme;

// A deme's address: cell index and layer; (-1, -1) in an unused list entry.
// The collection also keeps the deme itself in the entries it makes, so
// that the generation loops reach a listed deme in one read; an entry
// without it (null) is reached through the table.
struct DemeSlot {
  int cellIndex = -1;
  int layer = -1;
  TDeme* deme = nullptr;
};

// What the genetic phase reads of the demographic phase. The World fills it
// at the start of the phase; tests fill it from a hand-built history.
struct GeneticWorld {
  HistoryView history;
  int gridRows = 0;           // grid positions: gridRows x gridCols
  int gridCols = 0;
  cell*** matrix = nullptr;   // the grid's cells by row and column, null where none
  const TGridHeader* header = nullptr;  // the reference grid (coordinates to cells)
  const PopulationVector* sources = nullptr;
  TExtendedSettings* settings = nullptr;
  World* world = nullptr;     // writes the immigrant counts of accepted samples; may be null
};

// The settings of the genetic phase, read once when it starts so that the
// generation loops need no look-up by key. A required setting that the
// settings file did not give throws the settings' own fatal error there.
struct GeneticRunValues {
  int endTime = 0;
  int maxNumGenerations = 0;
  int tauValue = 0;
  int generationTime = 0;
  int ancestralSize = 0;
  int numPopulationSources = 0;
  int layers = 1;
  bool overflowGathering = false;  // AllowSourcePopulationOverflow given as exactly 0
  bool recordHistories = false;    // lineage moves are kept in the nodes' histories
};

// A uniform index in [0, n) from the run's one stream: trunc(U x n).
inline int drawIndex(long* seed, int n) { return static_cast<int>(ran3(seed) * n); }

// Draws an index in [0, n) until it differs from `avoid`; false once `limit`
// redraws were made, whatever the last one gave.
inline bool drawAvoiding(long* seed, int n, int avoid, int limit, int& out) {
  out = drawIndex(seed, n);
  for (int redraws = 0; out == avoid;) {
    out = drawIndex(seed, n);
    if (++redraws == limit) return false;
  }
  return true;
}

// The lineages of a deme in rank order. A vector: a lineage is reached by
// its rank in one read, and taking one out keeps the order of the others.
using LineageChain = std::vector<TNode*>;

class TDeme {
 public:
  // A sampled deme: n gene copies of the named sample.
  TDeme(::cell* c, const my_string& name, const int& n, const int& layer, const bool& ancient);
  // A deme reached by migration: n lineages, its size read from the history
  // at generation _frictionTime.
  TDeme(::cell* c, const int& n, const int& layer);
  ~TDeme();
  TDeme(const TDeme&) = delete;
  TDeme& operator=(const TDeme& other);

 private:
  // What both kinds of deme start with: the copies sampled (or lineages
  // arrived), of which `modern` are active and `ancient` wait for their date.
  TDeme(::cell* c, int layer, int copies, int modern, int ancient);

 public:

  // ---- lists and lineages (deme.cpp) ----
  void reset(const bool& keepLoci);
  int copy_node_pointers(TTree& tree, const int& first, const int& count, const int& cellIndex, const int& layer);
  void addserialsamples(const long& genIndex, const int& t, const int& first, const int& n);
  int updateNodeList();
  void resetloci();

  // ---- coalescent events (deme_coalescent.cpp) ----
  int singleCoalescentEvent(const long& s, const long& t, TTree& tree);
  // The single event once its chance draw fell within the chance: two
  // ranks drawn and their lineages merged; 0 when the rank draws reach
  // their limit.
  int mergeDrawnPair(const long& s, const long& t, TTree& tree);
  // The chance that a pair merges in this generation: n(n - 1)/2 x 1/N.
  double pairChance() const {
    // 1/N has 24 significant bits, so 0.5/N x n is exact below 2^29
    // lineages, and the number of pairs is exact below 2^26: both ways
    // round the same exact product once and give the same double, this
    // one with a single multiplication.
    if (numLineages < (1 << 26)) {
      const long long pairs = static_cast<long long>(numLineages) * (numLineages - 1) / 2;
      return static_cast<double>(invSize) * static_cast<double>(pairs);
    }
    return static_cast<double>(invSize) * 0.5 * numLineages * (numLineages - 1);
  }
  // The single event's draw: whether a pair merges in this generation. No
  // draw when the chance is 0.
  bool pairMergesNow() {
    const double chance = pairChance();
    return chance != 0.0 && !(ran3(&seed) > chance);
  }
  int multipleCoalescentEvents(const long& s, const long& t, TTree& tree);
  int coalesce_lineages(const long& s, const long& t, TTree& tree, const int& position);

  // ---- backward migration (deme_migration.cpp) ----
  void migrate(const int& i, ::cell* target, const int& layer);
  // Inline (below): the common case, lineages that all stay, runs in the
  // generation loop itself; everything else goes to migrateFully and
  // continueMigration.
  void implementMigration(const int& layer);
  // The same at generation ft, the individuals before it read at
  // `previous` (ft - 1, or 0 at generation 0).
  void migrateAt(int layer, int ft, int previous);
  void Move_Genes_If_NextSize_Equal_Zero(const int& layer);
  // The whole migration step, for the cases the inline step hands over.
  void migrateFully(int layer);
  // The step from lineage i on, which drew r among `among` and falls among
  // the arrivals; `remaining` individuals are left to draw among, the
  // cell held `before` individuals a generation earlier.
  void continueMigration(int layer, int before, int i, int remaining, int r, int among);
  // The draws of lineages that stay, each among the individuals that remain
  // (`remaining`, lowered by each) or among the `total` arrivals: true at
  // the first draw r that falls among the arrivals, with the lineage's
  // position i and what it drew among; false when every lineage stays.
  bool firstArrivalDrawn(int total, int before, int& i, int& remaining, int& r, int& among);
  void implementOverflowMigration(::cell* target, const int& t, const int& layer);
  void implementMultiOriginMigration(const int& t, const float& rate, const int& ownPosition);

  // ---- recombination (recomb.cpp) ----
  int recombination_per_lineage(const long& s, TTree& tree);

  // ---- project file (locus.cpp) ----
  void print_haplotypes_to_locus(const MY_TArrayAsVector<int>& types);
  void print_haplotypes_to_locus(const Mut_Type& type);
  void print_loci_for_Tessarin(std::ostream& os, const int& sampleIndex, const Mut_Type& type,
                               const int& genotypic, const int& group, const int& groupSize) const;
  void print_haplotypes_for_Tessarin(std::ostream& os, const int& sampleIndex, const Mut_Type& type) const;
  void print_First_Locus_for_Tessarin(std::ostream& os, const int& sampleIndex, const Mut_Type& type) const;
  void print_all_haplotypes_for_Tessarin_Multi(std::ostream& os, const int& sampleIndex) const;
  void print_some_haplotypes_for_Tessarin_Multi(std::ostream& os, const int& sampleIndex) const;

  // ---- NEXUS and other formats (public.cpp) ----
  // The matrix rows of the deme's gene copies in a matrix of the given type;
  // a locus whose type (from the table; the matrix's own when there is
  // none) the matrix cannot hold prints as missing.
  void print_haplotypes_for_PAUP(std::ostream& os, const Mut_Type& type,
                                 const MY_TArrayAsVector<int>* locusTypes = nullptr) const;
  void print_loci_for_Phase(std::ostream& os, const int& sampleIndex, const Mut_Type& type) const;
  void print_loci_for_Phase(std::ostream& os, const int& sampleIndex, const MY_TArrayAsVector<int>& types) const;
  void print_loci_for_Haplotyper(std::ostream& os) const;

  // ---- helpers ----
  // Takes the lineage at rank i out of the active chain (the count and
  // totNumActiveLineages fall by 1) and returns it.
  TNode* takeLineage(int i);
  // Size and 1/size (0 when the size is 0).
  void setSize(int n) {
    size = n;
    invSize = n != 0 ? 1.0f / static_cast<float>(n) : 0.0f;
  }
  // The size of the generation being processed, with its 1/N: worked out
  // only for a size that the deme has not taken lately (recorded sizes keep
  // coming back to a few neighbouring values).
  void takeSize(int n) {
    RecentInverse& recent = recentInverses_[static_cast<unsigned>(n) % kRecentInverses];
    if (recent.size != n) {
      recent.size = n;
      recent.inverse = n != 0 ? 1.0f / static_cast<float>(n) : 0.0f;
    }
    size = n;
    invSize = recent.inverse;
  }
  // The allele texts of the next chromosome, emptied (the room of an
  // earlier simulation's texts is reused).
  TLocus& keepNextLocus();
  // Restores every tip of the deme for a new tree and puts the modern ones
  // back in `lineages`, the ancient ones in `pendingAncient`.
  void restoreTips();

  // Fields, in declaration order.
  int size;
  int sampleSize;
  int numLineages;
  int numPendingAncient;
  int numAncient;
  int numIncoming;
  float invSize;
  long seed;
  int cellIndex;
  int layer;
  int demeNumber;
  ::cell* cell;
  LineageChain lineages;
  LineageChain sampleNodes;
  LineageChain incoming;
  LineageChain pendingAncient;
  // The allele texts of the chromosomes completed in the current
  // simulation, one per chromosome in order: the first `lociKept` entries.
  // The others keep their room for the next simulation.
  std::vector<TLocus> loci;
  int lociKept = 0;
  StateOfDemes* history;
  int numExtraGroups;
  std::vector<std::pair<int, int>> groups;  // (gene copies, index of the sample in the sample file)
  std::vector<my_string> sampleNames;       // the first name, then one per group: group g at g + 1
  std::vector<bool> groupIsAncient;
  // The deme's series in the recorded history, set when the deme is made,
  // so that the generation loops read them without a look-up.
  HistoryCursor records;
  // The size that the migration step read for the next generation (its
  // number of individuals a generation earlier), and that generation; -1
  // when none is kept. The next generation takes it instead of reading it
  // again.
  int sizeAhead = 0;
  int sizeAheadGeneration = -1;
  // Sizes taken lately and their 1/N, by size modulo kRecentInverses
  // (takeSize); every entry holds a size and its own 1/N.
  struct RecentInverse {
    int size = 0;
    float inverse = 0.0f;
  };
  static constexpr unsigned kRecentInverses = 8;
  RecentInverse recentInverses_[kRecentInverses];

  // Class-wide members.
  static TDemeCollection* _Demes;
  static int _frictionTime;
  static int totNumActiveLineages;
  static int numActiveDemes;
  static int numMigrEvents;
};

std::ostream& operator<<(std::ostream& os, const TDeme& deme);

inline TNode* TDeme::takeLineage(int i) {
  TNode* node = lineages[static_cast<std::size_t>(i)];
  lineages.erase(lineages.begin() + i);
  --numLineages;
  --totNumActiveLineages;
  return node;
}

inline int TDeme::updateNodeList() {
  if (numIncoming == 0) return 0;
  for (TNode* node : incoming) {
    lineages.push_back(node);
    ++numLineages;
    ++totNumActiveLineages;
  }
  incoming.clear();
  numIncoming = 0;
  return 0;
}

// Generations read ahead of their turn: while a deme steps through
// generation t, the entries of generation t - 1 - kHistoryReadAhead are
// asked for.
constexpr int kHistoryReadAhead = 2;

// The backward migration of a deme's lineages in the generation being
// processed: each lineage draws its parent among the deme's individuals.
// Most stay, which changes nothing but the individuals left to draw among;
// the first that falls among the recorded arrivals hands the step over.
inline void TDeme::implementMigration(const int& demeLayer) {
  const int ft = _frictionTime;
  migrateAt(demeLayer, ft, ft > 0 ? ft - 1 : 0);
}

[[gnu::always_inline]] inline void TDeme::migrateAt(int demeLayer, int ft, int previous) {
  if (!records.valid() || demeLayer != layer || (size == 0 && numPendingAncient == 0)) [[unlikely]] {
    migrateFully(demeLayer);
    return;
  }
  const HistoryCursor::StepReads reads =
      records.stepReads(previous, ft, previous > kHistoryReadAhead ? previous - kHistoryReadAhead : 0,
                        NbDemePerCell > 1);
  const int before = reads.before;
  // The next generation steps with this size: it need not be read again.
  sizeAhead = before;
  sizeAheadGeneration = previous;
  const int total = reads.arrivals;
  if (total == 0) return;
  int remaining = size;
  const int n = numLineages;
  int i = 0;
  int r = 0;
  int among = 0;
  if (firstArrivalDrawn(total, before, i, remaining, r, among)) {
    continueMigration(demeLayer, before, i, remaining, r, among);
    return;
  }
  if (before == 0 && n > 0) Move_Genes_If_NextSize_Equal_Zero(demeLayer);
}

[[gnu::always_inline]] inline bool TDeme::firstArrivalDrawn(int total, int before, int& i, int& remaining, int& r,
                                                           int& among) {
  const int n = numLineages;
  // The parents are drawn among the individuals that remain when the cell
  // held at least as many individuals a generation earlier as it has
  // lineages, else among the arrivals (a lineage then leaves for certain).
  const bool parentsCover = before != 0 && before >= n;
  // The draws read straight from the stream where it holds them all (the
  // common case), kept in locals so that nothing written here could be
  // taken for a change of the stream.
  if (const std::int32_t* drawn = ran3_stream::ahead(&seed, n)) [[likely]] {
    int left = remaining;
    for (int k = 0; k < n; ++k) {
      const int from = parentsCover ? left : total;
      const int drawnIndex = static_cast<int>(ran3_stream::uniformOf(drawn[k]) * from);
      if (drawnIndex < total) {
        ran3_stream::advance(k + 1);
        i = k;
        remaining = left;
        r = drawnIndex;
        among = from;
        return true;
      }
      if (left > 0) --left;
    }
    ran3_stream::advance(n);
    i = n;
    remaining = left;
    return false;
  }
  for (i = 0; i < n; ++i) {
    among = parentsCover ? remaining : total;
    r = drawIndex(&seed, among);
    if (r < total) return true;
    if (remaining > 0) --remaining;
  }
  return false;
}

class TDemeCollection {
 public:
  TDemeCollection();
  ~TDemeCollection();
  TDemeCollection(const TDemeCollection&) = delete;
  TDemeCollection& operator=(const TDemeCollection& other);

  // ---- life cycle, lists and lineages (deme.cpp) ----
  void initialize();
  // Links the World (called by the genetic driver; the World passed is the
  // one that owns the collection).
  int initialize(World* w);
  void createDemesFromWorld();
  // The same over a given view of the demographic phase.
  void createDemes(const GeneticWorld& link);
  void set_numLoci();
  void set_numIndepLoci();
  void set_num_linkage_blocks_perchrom();
  void set_tot_recomb_perchrom();
  void initializeNumLinkedLociPerBlock(const int& n);
  // The table of the common-ancestor locations of the phase's chromosome
  // trees, for n trees (simulations x chromosomes, counted in 64 bits).
  // Every entry starts at -1 (no location: a recombining chromosome, a tree
  // that failed). It is made small and grows as trees are recorded, so that
  // a run asking for very many simulations holds only what it has done.
  void createMRCALocations(const std::int64_t& n);
  // Entry k (the k-th completed tree, from 0) becomes location.
  void setMRCALocation(std::int64_t k, int location);
  // Entries of the table, each a location or -1.
  std::int64_t mrcaTableSize() const { return mrcaSize_; }
  void Clean_TDemeCollection();
  void delete_Demes();
  void delete_DemeIndex();
  void delete_newDemeIndex();
  void delete_MRCAPopMatrix();
  void delete_InitDemeIndex();
  void delete_Haplotype_Matrix();
  TDeme* addDeme(::cell* c, const my_string& name, const int& n, const int& layer, const int& sampleIndex,
                 const bool& ancient, int& firstAncient);
  TDeme* createDeme(const int& cellIndex, ::cell* c, const int& layer);
  void createInitialDemeList();
  int countLineages() const;
  int createLineages();
  void UpdateDemeList();
  void AddNewDeme();
  void reset();
  void resetloci();
  void flushLoci();

  // ---- sample file and genetic parameter file (genetic_files.cpp) ----
  // 1 when the sample file was read and a sample can be used; 0 when it
  // cannot be read, is refused or none of its samples can be used; -1 when
  // an immigrant file could not be written (after its log line).
  int readCoalSimParams();
  // The same on the lines of the sample file as already read and checked.
  int readCoalSimParams(const std::vector<SampleLine>& lines);
  float readRecombParams(int c);
  int ComputeTotalLociLength();
  void Initialize_Recomb_Genetic_Param();
  void Clean_Serialvariable();
  int GetCellindexFromCoordinates(const float& y, const float& x);
  int ExtractNumSamples();
  // A sample line the reader accepts, and its entry into the tables and
  // the demes.
  enum SampleVerdict { SAMPLE_ACCEPTED, SAMPLE_SKIPPED, SAMPLE_STOPS };
  // Gene copies already accepted per deme (cell index, layer) and date.
  using SampleTotals = std::map<std::tuple<int, int, int>, long long>;
  int acceptSample(const SampleLine& line, int endTime, int& generation, ::cell*& where, int& row, int& col,
                   bool& warnedWater, SampleTotals& taken);
  // false when the sample's immigrant file could not be written.
  bool addAcceptedSample(const SampleLine& line, int sampleIndex, int generation, ::cell* where, int row, int col,
                         bool ancient);
  // Parses the genetic parameter file (setting GeneticFile) once for the
  // phase; readRecombParams and ComputeTotalLociLength then read no file.
  // 0, with the reason in `error` (file, chromosome, line), when it is
  // unreadable or malformed.
  int loadGeneticParameters(std::string& error);
  // The chromosomes of the genetic parameter file as already parsed, in
  // place of reading the file again.
  void useGeneticParameters(std::vector<ChromosomeParams> chromosomes);
  const std::vector<ChromosomeParams>& geneticParameters() const { return chromosomes_; }
  // The numbers of loci of the blocks of the chromosome the tables hold
  // (empty when no reading filled them).
  const std::vector<int>& chromosomeBlockSizes() const { return chromosomeBlockSizes_; }

  // ---- coalescent events (deme_coalescent.cpp) ----
  int buildTreeContinuousTime(long& t, long& s, int& lineageCount, const int& N, TDeme* deme);

  // ---- generation loops (deme_treebuild.cpp) ----
  int buildTreeOneOriginOneLayerRecombination(const int& simulation);
  int buildTree(const int& simulation);
  // Sets isRecombination for the chromosome held in the tables: it
  // recombines when the rates of gaps 0 .. L - 2 sum to at least 1e-10.
  void updateRecombinationFlag();

  // ---- recombination counters (recomb.cpp) ----
  int allocate_recombHits();
  void initialize_recombHits();
  int return_recombHits(const int& i) const;
  int return_no_effective_recombHits(const int& i) const;
  int number_recombHits_perDeme(const int& deme) const;
  int number_no_effective_recombHits_perDeme(const int& deme) const;
  int number_recombHits_perDeme_perIndepLoci(const int& deme, const int& c) const;
  int number_no_effective_recombHits_perDeme_perIndepLoci(const int& deme, const int& c) const;
  void resetRecCounts();

  // ---- mutation models (genealgy_mutation.cpp) ----
  std::int64_t& sprinkle_mutations(const int& L, const MY_TArrayAsVector<int>& types, const float& gammaShape,
                                   const float& rateFactor1, const float& rateFactor2,
                                   const float& transitionRatio, const int& microsatRange);

  // ---- project file (locus.cpp) ----
  void write_locus_data_to_array(const MY_TArrayAsVector<int>& types);
  void write_locus_data_to_array(const Mut_Type& type);
  void write_loci_to_Tessarin_file(std::ostream& os, const Mut_Type& type, const int& genotypic);
  void write_group_section_to_Tessarin_file(std::ostream& os);
  void write_samples_to_Tessarin_file(std::ostream& os, const Mut_Type& type);
  void write_samples_with_first_locus_to_Tessarin_file(std::ostream& os, const Mut_Type& type);
  void write_samples_to_Tessarin_files(const my_string& base, const Mut_Type& type);
  void store_haplotypes(const int& independentLocus);
  // The sampled deme at position k of the sampled-deme list; null when none.
  TDeme* sampledDeme(int k) const;
  // The sample size (gene copies of all its groups) of every sampled deme,
  // in sampled-deme order: what the project file's comment header lists.
  std::vector<int> sampledDemeSizes() const;

  // ---- NEXUS (public.cpp) ----
  void write_samples_to_PAUP_file(std::ostream& os, const Mut_Type& type);

  // ---- lineage proportions (proportions.cpp) ----
  void creatPropLineagesMatrix(const int& S, const int& D);
  void delete_PropLineagesMatrix();
  // Writes base + "_Proportion_" + (s + 1) + ".prop"; 1, or 0 when the
  // file cannot be created or written completely.
  int writePropLineagesMatrix(const int& s, const my_string& base);
  void creatPopMRCALocations(const int& n, const int& m);
  void createHaplotypeMatrix(const int& n);
  void resetHaplotypeMatrix();
  // Entry (row, simulation, chromosome) of propLineagesMatrix; null outside
  // the dimensions the matrix was made with, or when there is none.
  float* propEntry(int row, int simulation, int chromosome) const;

 private:
  // Values per row of haplotypeMatrix as made.
  int haplotypeWidth_ = 0;

 public:

  // ---- coalescence statistics (genealgy_stats.cpp) ----
  // Means within and between the sampled demes into coalTimeSums and
  // pairwiseDifferences, least times into minCoalTimes (lower triangles);
  // 0, nothing touched, when locus 0 has no common ancestor.
  int compute_moments_of_demes_coalescence_times();
  bool ReachMeanFreqInSample(const int& locus, const double& threshold);

  // ---- helpers ----
  // The deme of a cell index and layer; null when none exists there.
  TDeme* deme(int cellIndex, int layer) const {
    return demes[static_cast<std::size_t>(cellIndex) * static_cast<std::size_t>(layersPerRow_) +
                 static_cast<std::size_t>(layer)];
  }
  TDeme* listedDeme(int i) const {
    const DemeSlot& slot = activeDemeList[static_cast<std::size_t>(i)];
    return slot.deme != nullptr ? slot.deme : deme(slot.cellIndex, slot.layer);
  }
  // Reads the settings the genetic phase needs into runValues.
  void readRunValues(bool generalLoop, bool severalSources);
  // Appends the deme (its cell index, layer and itself) to the new-deme
  // list.
  void listNewDeme(TDeme* d);

  // Fields, in declaration order.
  TMigrationMatrix* coalTimeSums = nullptr;
  TMigrationMatrix* pairwiseDifferences = nullptr;
  TMigrationMatrix* minCoalTimes = nullptr;
  int numDemes = 0;
  std::int64_t mutationCount = 0;
  World* world = nullptr;
  int numTaxa = 0;
  int numIndepLoci = 0;
  int* numBlocksPerChromosome = nullptr;
  float* recombTotalPerChromosome = nullptr;
  int numLoci = 0;
  int* recombHits = nullptr;
  int* noEffectiveRecombHits = nullptr;
  int isGenotypic = 0;
  int numBlocks = 0;
  double recombSum = 0.0;
  MY_TArrayAsVector<double>* recombRates = nullptr;
  MY_TArrayAsVector<int>* blockSizes = nullptr;  // numIndepLoci lists
  MY_TArrayAsVector<double>* mutationRates = nullptr;
  MY_TArrayAsVector<int>* mutTypes = nullptr;
  MY_TArrayAsVector<double>* snpMinFrequencies = nullptr;
  MY_TArrayAsVector<double>* microsatRanges = nullptr;
  MY_TArrayAsVector<double>* geometricParams = nullptr;
  MY_TArrayAsVector<double>* transitionRatios = nullptr;
  MY_TArrayAsVector<my_string>* ancientNames = nullptr;
  MY_TArrayAsVector<int>* ancientDates = nullptr;
  MY_TArrayAsVector<int>* ancientSizes = nullptr;
  MY_TArrayAsVector<int>* ancientFirstTips = nullptr;
  MY_TArrayAsVector<int>* ancientLayers = nullptr;
  MY_TArrayAsVector<float>* ancientY = nullptr;
  MY_TArrayAsVector<float>* ancientX = nullptr;
  std::vector<bool>* sampleIsAncient = nullptr;
  int numAncientSamples = 0;
  int numAncientLeft = 0;
  TTree tree{this};
  // The deme of cell index i and layer l is entry i x layers + l; null where
  // no deme exists. The collection owns the demes.
  std::vector<TDeme*> demes;
  std::vector<DemeSlot> activeDemeList;
  int activeDemeCount = 0;
  std::vector<DemeSlot> newDemeList;
  int newDemeCount = 0;
  // Set when a lineage moved or arrived (or a tree starts) since the lists
  // were last brought up to date: only then can a listed deme hold
  // incoming lineages or none, or a deme wait on the new-deme list, so the
  // end of a generation without moves leaves the lists as they are.
  bool listUpkeepDue = true;
  std::vector<DemeSlot> sampledDemeList;
  std::vector<std::pair<int, int>> samples;  // per accepted sample: (deme number, group index)
  int numSampledDemes = 0;
  int* coalescencesPerCell = nullptr;
  int* totalCoalescencesPerCell = nullptr;
  int* mrcaLocations = nullptr;
  int numSimulations = 0;
  int** mrcaPopMatrix = nullptr;
  float*** propLineagesMatrix = nullptr;
  int** haplotypeMatrix = nullptr;

  // What the phase reads of the demographic phase, and its settings.
  GeneticWorld link;
  GeneticRunValues runValues;

  // Class-wide member: the chromosome being built recombines.
  static bool isRecombination;

 private:
  void releaseParameterTables();
  void makeParameterTables();
  void releaseAncientTables();
  void makeAncientTables();
  // Releases coalTimeSums, pairwiseDifferences and minCoalTimes.
  void releaseStatisticsMatrices();
  // The parts of a copy of another collection.
  void copyScalars(const TDemeCollection& other);
  void copyTables(const TDemeCollection& other);
  void copyProportions(const TDemeCollection& other);
  void copyDemes(const TDemeCollection& other);
  // The demes of the list entries, after the table changed: each entry's
  // deme becomes the table's one of its cell and layer (replaced by
  // `replacement` where it was `old`, when given).
  void relinkSlots();
  void relinkSlots(const TDeme* old, TDeme* replacement);

  // ---- helpers of the generation loops (deme_treebuild.cpp) ----
  // The running quantities of the tree being built.
  struct TreeRun {
    long t = 0;              // demographic generation
    long s = 1;              // backward step, 1 in the first generation
    int lineages = 0;        // lineages not yet merged, ancient ones not entered included
    long locusSum = 0;       // sum of activeLineagesPerLocus: L when every locus found its ancestor
    long summedAtActiveNodes = -1;  // TTree::sumActiveNodes when locusSum was last summed
    bool sourceWarned = false;
    bool migrationWarned = false;
    // Some locus of the chromosome has a recombination rate other than 0.
    bool anyRecombinationRate = true;
  };
  bool startTree(TreeRun& run);
  void stepDeme(TDeme* d, int entryLayer, TreeRun& run, bool recombine);
  void eventsInDeme(TDeme* d, TreeRun& run, bool recombine);
  int sizeAt(const TDeme* d, int t) const;
  void stepRecordedDeme(TDeme* d, int entryLayer, int t, TreeRun& run, bool recombine);
  void stepListedDemes(TreeRun& run, bool recombine);
  void coalesceInDeme(TDeme* d, TreeRun& run);
  // The counts of `merged` pairwise mergers in deme d.
  void noteMergers(const TDeme* d, int merged, TreeRun& run);
  void enterAncientSamples(TreeRun& run);
  void endGeneration(TreeRun& run);
  long sumOfLocusCounts() const;
  // A source of generation 0 whose founders spilled over, with the size its
  // deme takes when they are gathered.
  struct OverflowSource {
    ::cell* source;
    int layer;
    int size;
  };
  void gatherOverflow(long t, int layers);
  void findOverflowSources(int layers);
  int overflowSize(const ::cell* source, int layer) const;
  void gatherOverflowOf(const OverflowSource& o, long t);
  bool isListed(int cellIndex, int layer) const;
  // The sources found for the phase, and the layers they were found for (0:
  // not found yet).
  std::vector<OverflowSource> overflowSources_;
  int overflowLayers_ = 0;
  // The population source of a deme's cell (its source number of layer 0);
  // null, after one warning per tree, when the cell holds none.
  const PopulationSource* sourceOfDeme(const TDeme* d, TreeRun& run) const;
  void resizeListedDemes(long t, int size, TreeRun& run);
  void stepBeforeExpansionOneOrigin(TreeRun& run, const PopulationSource* first);
  void stepMultiOrigin(TreeRun& run);
  bool mergeSourceDemes(long t);
  int finishOneOrigin(TreeRun& run);
  int treeResult(TreeRun& run);
  void endTree();

  // Entries of each recombination-hit counter array as made.
  long long recombHitsEntries_ = 0;
  int sumRecombHits(const int* counts, long long first, long long n) const;

  // Every deme of the table, in the order they were made (a tree's reset
  // visits these, not every slot of the table).
  std::vector<TDeme*> madeDemes_;
  // The genetic parameter file as parsed for the phase.
  std::vector<ChromosomeParams> chromosomes_;
  bool chromosomesLoaded_ = false;
  std::vector<int> chromosomeBlockSizes_;

  // Slots per row of the deme table (NbDemePerCell when it was made).
  int layersPerRow_ = 1;
  // Rows of propLineagesMatrix and entries per row as made.
  int propRows_ = 0;
  int propSimulations_ = 0;
  int propChromosomes_ = 0;
  int haplotypeRows_ = 0;
  int mrcaPopRows_ = 0;
  int mrcaPopWidth_ = 0;
  int blockSizesCount_ = 0;
  std::int64_t mrcaSize_ = 0;
};

std::ostream& operator<<(std::ostream& os, const TDemeCollection& collection);

// Publishes a collection to the demes (TDeme::_Demes) for as long as it
// lives, and gives back what was published before.
class DemePublication {
 public:
  explicit DemePublication(TDemeCollection* collection) : previous_(TDeme::_Demes) {
    TDeme::_Demes = collection;
  }
  ~DemePublication() { TDeme::_Demes = previous_; }
  DemePublication(const DemePublication&) = delete;
  DemePublication& operator=(const DemePublication&) = delete;

 private:
  TDemeCollection* previous_;
};

#endif
