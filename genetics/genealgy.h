// The gene tree of one chromosome: an ancestral graph whose nodes carry, per
// linked locus, a flag telling whether they are ancestral to sampled material
// at that locus. A coalescence node has two children; a lineage that
// recombines gets two parents of one child each (the left part carries the
// loci up to the breakpoint, the right part those after it). The tree of one
// locus (its marginal tree) is read out of the graph by `marginalChild`, the
// one descent rule every per-locus walk uses.
//
// Spans of loci: `minPos` and `maxPos` are the first and the last locus a
// node carries, both inclusive; a tip enters every tree with 0 and L - 1.
//
// The tree owns its nodes. Internal nodes are not freed between trees: they
// go back to a pool of the tree, keeping their per-locus arrays and history
// vectors, and are handed out again by the next tree. Numbering is the same
// as if every node were made anew (`TNode::node_count` falls by one per
// node given back and rises by one per node handed out).
#ifndef KESTRAVA2_GENETICS_GENEALGY_H
#define KESTRAVA2_GENETICS_GENEALGY_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "containers.h"

class GammaRates;
class TDemeCollection;
class TMigrationMatrix;
class PopulationVector;
class my_string;

// Meaning of the branch lengths of a written tree.
enum tree_output_type { GENERATIONS = 0, MUTATION_RATE_UNITS = 1, MUTATIONS = 2 };

class TNode {
 public:
  TNode();
  virtual ~TNode();
  // Copies every number and pointer field, shares `carries` (as the copy's
  // own array of the same values), and gives the copy its own tip lists,
  // sequence, counts and history vectors.
  TNode& operator=(const TNode& other);
  TNode(const TNode&) = delete;

  // ---- gene tree (genealgy.cpp) ----
  // Tips below the node in the locus' marginal tree; fills numDesc[locus],
  // numLeftDesc and numRightDesc of every node of that marginal subtree.
  int count_desc(const int& locus);
  // New empty history vectors (the layer vector only with two layers).
  void create_LocationAndTime_Vectors();
  // Appends a history entry; 0 (with a log line) when the node has no
  // history vectors.
  int Store_Node_Migration(const int& deme, const int& time, const int& layer);
  // Deletes the subtree below the node, children first, logging each node.
  void destroy();

  // ---- recombination (recomb.cpp) ----
  // Sum of rates entries first .. last - 1 (0 when first >= last).
  double update_recombination_proba(const int& first, const int& last,
                                    const MY_TArrayAsVector<double>* rates) const;
  // Breakpoint drawn over entries first .. last - 1; -1 when none.
  int recombinationPosition(const int& first, const int& last, const MY_TArrayAsVector<double>* rates,
                            const double& total) const;

  // ---- mutation models (genealgy_mutation.cpp) ----
  std::int64_t add_mutations(long* idum, const int& m, const int& locus, const int& L, const int& type,
                             const double& mu, const double& geometricParam, const float& gammaShape,
                             const float& transitionRatio, const int& rangeFlag, TNode* ancestorNode);
  int new_Add_SNP_Mutation(const int& locus, TNode* drawn, int state, const int& ancestralState, const int& L);
  static int count_polym_sites();
  int add_mutations_snp(const int& target, int position, const int& locus);
  void implement_mutation_snp(const int& locus);
  int count_SNP_desc(const int& locus);
  std::int64_t add_SNP_mutation(long* idum, const int& m, const int& locus, const int& L, const float& a,
                                const float& b, const int& rangeFlag, TNode* ancestorNode, const int& target,
                                int& position, bool& done, TNode*& mutated);
  // Microsatellite allele bounds holding `range` states around the
  // ancestral state 0: min_mic = -(range / 2), max_mic = min_mic + range - 1
  // (range 10 gives -5 .. 4). A range of 0 or less (no constraint) sets
  // both to 0; they are then not used.
  static void setMicrosatBounds(int range);

  // ---- tree writers (public.cpp) ----
  void print_tree_structure(std::ostream& os, const int& type, const float& rate, const int& locus,
                            const TNode* root, const TNode* parent) const;

  // ---- coalescence statistics (genealgy_stats.cpp) ----
  void build_lists_of_descendent_nodes();
  // Needs the tip lists below the node; sums into the lower triangles.
  int compute_total_coal_times_among_demes(TDemeCollection& collection, TMigrationMatrix& T,
                                           TMigrationMatrix& D, TMigrationMatrix& M);
  // Needs the counts of the last count_desc for the locus.
  void compute_moments_of_pairwise_divergence(double& sum, double& sumOfSquares, const int& locus);
  // Every branch below the node; gives every node below a sequence of L + 1
  // entries copied from its parent's.
  double TreeLength(const int& L);
  void compute_TreeSize(double& size, const int& locus);
  void print_info(std::ostream& os);

  // ---- helpers ----
  // Size the per-locus arrays for L loci (keeping their memory when they
  // are large enough): carries all 1, numDesc absent (counted anew).
  void resetLoci(int L);
  // Gives the node back its starting state for L loci, as a newly made
  // node has it, except its number, treeIndex and kind.
  void clearForReuse(int L);
  // The node's sequence, made with room for L + 1 entries all 0 when it has
  // none; null when memory runs out.
  MY_TArrayAsVector<int>* ensureSequence(int L);
  // Mutations on the branch above the node for the locus (kept per locus).
  std::int64_t mutationsAt(int locus) const {
    return locusMutations != nullptr && locus >= 0 && locus < lociCapacity ? locusMutations[locus] : 0;
  }
  bool carriesLocus(int locus) const { return carries[locus] != 0; }
  int historyLength() const { return locationVector != nullptr ? locationVector->count : 0; }

  // Fields, in declaration order.
  int sampleDeme;
  int sampleLayer;
  int layer;
  int demeIndex;
  long time;
  int numSites;
  std::int64_t numMutations;
  int number;
  TNode* desc1;
  TNode* desc2;
  int* numDesc;
  TNode* ancestor;
  MY_TArrayAsVector<int>* leftTips;
  MY_TArrayAsVector<int>* rightTips;
  MY_TArrayAsVector<int>* sequence;
  MY_TArrayAsVector<int>* locationVector;
  MY_TArrayAsVector<int>* timeVector;
  MY_TArrayAsVector<int>* layerVector;
  int treeIndex;
  int kind;  // 0 tip, 1 coalescence node, 2 recombination parent
  long seed;
  unsigned char* carries;
  int minPos;
  int maxPos;
  TNode* recombParent1;
  TNode* recombParent2;
  double waitingTime;
  int numLeftDesc;
  int numRightDesc;

  // Mutations per locus on the branch above the node, so that each locus'
  // mutation tree shows its own counts (numMutations keeps the last locus
  // walked): for a node of the locus' marginal tree, its whole marginal
  // branch, through the recombination parents and one-sided joins the branch
  // passes; for a node inside such a branch, its own segment.
  std::int64_t* locusMutations;
  // Entries of carries, numDesc and locusMutations (at least the loci of the
  // chromosome being simulated).
  int lociCapacity;
  // A sequence kept for reuse while the node has none.
  MY_TArrayAsVector<int>* spareSequence;

  // Class-wide members.
  static MY_TArrayAsVector<int> hits;
  static GammaRates mut_rates;
  static double tree_length;
  static int node_count;
  static int min_mic;
  static int max_mic;
  static int num_linked_loci;
};

// Whether x stands in the locus' marginal tree when it carries the locus: a
// tip, or a node whose two children both carry it. The others (recombination
// parents, coalescence nodes of which one side only carries the locus) lie
// inside a branch of that tree.
inline bool joinsMarginalTree(const TNode& x, int locus) {
  if (x.desc1 == nullptr && x.desc2 == nullptr) return true;
  return x.desc1 != nullptr && x.desc2 != nullptr && x.desc1->carries[locus] != 0 && x.desc2->carries[locus] != 0;
}

// The marginal child of a node for a locus, starting from its child c: the
// first node down from c that carries the locus and is a tip or has both
// children carrying it. Nodes of which one side only carries the locus, and
// recombination parents, are passed through. c must carry the locus.
const TNode* marginalChild(const TNode* c, int locus);
TNode* marginalChild(TNode* c, int locus);

// Number of extra steps of a microsatellite mutation: P(k >= j) = p^j.
int geometric(const double& p);

std::ostream& operator<<(std::ostream& os, const TNode& node);

// A list of pointers over an array of nodes.
class TListNode {
 public:
  TListNode();
  TListNode(const int& n, TNode* nodes);
  virtual ~TListNode();
  TListNode(const TListNode&) = delete;
  TListNode& operator=(const TListNode&) = delete;

  int allocate_list(const int& n);

  int size;
  TNode** list;
  int allocated;
};

class TTree {
 public:
  // The collection's tree: no tips, owns its nodes.
  explicit TTree(TDemeCollection* owner);
  // A tree of n tips without owner.
  explicit TTree(const int& n);
  virtual ~TTree();
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;

  // ---- gene tree (genealgy.cpp) ----
  int allocate_tree(const int& n);
  // Back to the tips, each with one history entry (sample deme, time,
  // sample layer); the layer argument does not matter.
  void ResetMigrations(const int& time, const int& layer);
  void ResetNodeFlags();
  void resetNodeMaxPos(const int& n);

  // A new internal node at the end of `nodes`, numbered as a newly made
  // node, with kind and treeIndex set and empty history vectors; null when
  // memory runs out.
  TNode* newInternalNode(int kind);
  // The tree's node at a position of `nodes`.
  TNode* nodeAt(int position) const { return nodes[static_cast<std::size_t>(position)]; }
  int nodeCount() const { return static_cast<int>(nodes.size()); }
  // Makes `numLoci` per-locus entries: counts at lineageCount, no MRCA.
  bool resetLocusBookkeeping(int L, int lineageCount);
  // Takes the other tree's fields as they stand, reaching the same nodes
  // without owning them (a copy of a collection reads the tree it was made
  // from; only one tree may free the nodes).
  void shareNodesOf(const TTree& other);

  // ---- mutation models (genealgy_mutation.cpp) ----
  int countAllNodeDescendentsForSNPs(const bool& recombination);
  TNode* getRootNodeForMutation(const int& locus, const double& minFrequency, const bool& recombination);
  void getListofMatchingNodesRec(TNode* node, const int& locus, MY_TIArrayAsVector<TNode>& list,
                                 MY_TArrayAsVector<double>& weights, double& total, const double& minFrequency,
                                 const double& parentTime);
  void getListofMatchingNodesNoRec(TNode* node, MY_TIArrayAsVector<TNode>& list,
                                   MY_TArrayAsVector<double>& weights, double& total, const double& minFrequency);

  // ---- tree writers (public.cpp) ----
  void print_nodes(std::ostream& os, const int& type, const float& rate, const int& locus) const;
  int write_TreeInFile(const int& simulation, const int& chromosome, const my_string& base) const;
  void print_sequences(std::ostream& os) const;
  int read_TreeInFile() const;
  // The node table of write_TreeInFile.
  void write_node_table(std::ostream& os) const;

  // ---- lineage proportions (proportions.cpp) ----
  // Fills column (s, c) of the owner's proportion matrix: row 0 over every
  // tip, row d + 1 over the tips of sampled deme d (the tips' demeIndex).
  // 0, with a log line and nothing changed, when no source starts after
  // generation 0.
  int LineagesProportionInSamples(const PopulationVector& sources, const int& s, const int& c);
  // Share of the tips whose lineage passes the founding of one of the k
  // sources at generation T; 1 when the tree's last node was made in layer 1.
  float CountLineagesProportion(const int& k, const int& T, const int* cells, const int* otherLayers,
                                const int* sourceLayers) const;
  // Number of the youngest common ancestor of the tips sampled in (deme,
  // layer); a lone tip without parent is its own. -1 when no tip lies there
  // or the tips' climbs cannot meet at the root of locus 0.
  int FindSampleMRCA(const int& deme, const int& layer) const;

  // ---- coalescence statistics (genealgy_stats.cpp) ----
  // out holds at least 7 arrays of numLoci entries; 0 (nothing written) for
  // fewer than two tips or a locus without common ancestor.
  int compute_moments_of_coalescence_times(double** out);

  // Fields, in declaration order.
  int numTips;
  int ownsNodes;
  double meanCoalTime;
  double sdCoalTime;
  TDemeCollection* owner;
  // Every node: the tips at positions 0 .. numTips - 1, then the internal
  // nodes in creation order. An index, so a node is reached by its position
  // in one read.
  std::vector<TNode*> nodes;
  int numLoci;
  TNode** locusMRCA;
  int* activeLineagesPerLocus;

  // Class-wide members.
  static int sumActiveNodes;
  static MY_TArrayAsVector<double> nodeWeights;
  static MY_TIArrayAsVector<TNode> matchingNodes;

 private:
  // Gives back every node after the tips to the pool.
  void releaseInternalNodes();
  void deleteAllNodes();

  // Internal nodes of earlier trees, ready for reuse.
  std::vector<TNode*> pool_;
  // Entries of locusMRCA and activeLineagesPerLocus.
  int lociCapacity_;
};

#endif
