// Mutation models: the allelic states and mutation counts that every linked
// locus of a complete gene tree receives on its own marginal tree.
//
// The draws of one chromosome come from the one ran3 stream in a fixed
// order: locus after locus, the state drawn at the locus' common ancestor
// (RFLP, DNA), then a depth-first walk in which every branch segment takes
// one Poisson draw and every mutation at most two uniforms (a microsatellite
// step draws its length first). A single-nucleotide (SNP) locus takes exactly
// one mutation, on a branch drawn in proportion to its length among the
// branches whose share of the sample reaches the minimum frequency of the
// locus' block.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "TException.h"
#include "deme.h"
#include "genealgy.h"
#include "genetic_params.h"
#include "globalDefs.h"
#include "mut_type.h"
#include "mutation.h"
#include "stat_utils.h"

GammaRates TNode::mut_rates;

namespace {

[[noreturn]] void failForMemory(const char* message) {
  AOS << message << std::endl;
  throw TException(message, EXC_FATAL);
}

[[noreturn]] void failForCaller(const std::string& problem) {
  const std::string message = "TDemeCollection::sprinkle_mutations(): " + problem;
  AOS << message << std::endl;
  throw TException(message.c_str(), EXC_FATAL);
}

// ---------------------------------------------------------------------------
// States and counts of a node
// ---------------------------------------------------------------------------

// The node's sequence for L loci (count L), made or reused. A sequence left
// too short by an earlier chromosome is set aside for a fitting one.
MY_TArrayAsVector<int>& sequenceFor(TNode& x, int L) {
  if (x.sequence != nullptr && x.sequence->capacity < L + 1) {
    delete x.spareSequence;
    x.spareSequence = x.sequence;
    x.sequence = nullptr;
  }
  MY_TArrayAsVector<int>* states = x.ensureSequence(L);
  if (states == nullptr) failForMemory("TNode::add_mutations(): unable to allocate memory for the allelic states of a node");
  states->count = L;
  x.numSites = L;
  return *states;
}

int stateAt(const TNode& x, int locus) {
  return x.sequence != nullptr && locus < x.sequence->capacity ? (*x.sequence)[locus] : 0;
}

// The locus' count of x covers its whole marginal branch: the mutations of
// its own segment and, when its parent only passes the locus through, those
// of the segments above it.
void recordMutations(TNode& x, int locus, std::int64_t m, const TNode* parent) {
  if (locus < 0 || locus >= x.lociCapacity) return;
  const std::int64_t above = parent != nullptr && !joinsMarginalTree(*parent, locus) ? parent->mutationsAt(locus) : 0;
  x.locusMutations[locus] = m + above;
}

// The mutations of one branch segment: a Poisson count of its expected
// number in double precision, exact for the tiny means of per-site rates.
int branchMutationCount(double mean, int locus, long* idum) {
  const std::int64_t k = poisson_count(mean, idum);
  if (k > std::numeric_limits<int>::max()) {
    failForCaller(std::to_string(k) + " mutations drawn on one branch of locus " + std::to_string(locus) +
                  " (expected " + std::to_string(mean) + "): more than a branch can carry");
  }
  return static_cast<int>(k);
}

void countHit(int locus) {
  if (locus >= 0 && locus < TNode::hits.count) ++TNode::hits[locus];
}

// ---------------------------------------------------------------------------
// One mutation by data type
// ---------------------------------------------------------------------------

int stateAtCommonAncestor(int type, long* idum) {
  if (type == RFLP) return static_cast<int>(2.0 * ran3(idum));
  if (type == DNA) return static_cast<int>(4.0 * ran3(idum));
  return 0;
}

// A, G, C, T are 0, 1, 2, 3: a transition swaps A-G or C-T, a transversion
// goes to either base of the other pair.
int mutatedBase(int s, double transitionRatio, long* idum) {
  if (ran3(idum) < transitionRatio) return s ^ 1;
  const bool first = ran3(idum) < 0.5;
  if (s <= 1) return first ? 2 : 3;
  return first ? 0 : 1;
}

int withinBounds(int s) { return std::min(std::max(s, TNode::min_mic), TNode::max_mic); }

// A step of geometric(p) + 1 repeats; within a range it leaves a bound
// inward and is clamped to the bounds.
int geometricRepeatStep(int s, double p, int rangeFlag, long* idum) {
  const int k = geometric(p) + 1;
  if (rangeFlag == 0) return ran3(idum) < 0.5 ? s + k : s - k;
  if (s == TNode::min_mic) return withinBounds(s + k);
  if (s == TNode::max_mic) return withinBounds(s - k);
  return withinBounds(ran3(idum) < 0.5 ? s - k : s + k);
}

// A step of one repeat; from a bound of a range it moves inward. A range of
// a single state has no inward side: the allele stays.
int singleRepeatStep(int s, int rangeFlag, long* idum) {
  if (rangeFlag != 0) {
    if (s == TNode::min_mic && s == TNode::max_mic) return s;
    if (s == TNode::min_mic) return s + 1;
    if (s == TNode::max_mic) return s - 1;
  }
  return ran3(idum) < 0.5 ? s - 1 : s + 1;
}

int mutatedState(int s, int type, double p, double transitionRatio, int rangeFlag, long* idum) {
  switch (type) {
    case RFLP:
      return s == 0 ? 1 : 0;
    case DNA:
      return mutatedBase(s, transitionRatio, idum);
    case MICROSAT:
      return p > 0.0 ? geometricRepeatStep(s, p, rangeFlag, idum) : singleRepeatStep(s, rangeFlag, idum);
    default:
      return s;  // STANDARD: only the hit is counted
  }
}

// ---------------------------------------------------------------------------
// Candidates of the single mutation of a SNP locus
// ---------------------------------------------------------------------------

// What the candidate lists hold: a search for one minimum frequency on one
// tree without recombination may serve the next SNP locus.
struct CandidateCache {
  const TTree* tree = nullptr;
  double minFrequency = 0.0;
  bool reusable = false;
};

CandidateCache candidateCache;

void emptyCandidates() {
  TTree::matchingNodes.count = 0;  // the list does not own the nodes
  TTree::nodeWeights.count = 0;
  candidateCache = CandidateCache();
}

// Room for n candidates in both lists, kept from one search to the next.
void reserveCandidates(int n) {
  constexpr const char* kMessage = "TTree::getRootNodeForMutation(): unable to allocate memory for the candidate nodes";
  if (TTree::nodeWeights.capacity < n && TTree::nodeWeights.Resize(n) == 0) failForMemory(kMessage);
  MY_TIArrayAsVector<TNode>& list = TTree::matchingNodes;
  if (list.capacity < n) {
    // One growth to the size needed rather than one slot at a time.
    const std::int64_t step = list.delta;
    list.count = list.capacity;
    list.delta = n - list.capacity;
    const bool grown = list.Add(nullptr) != 0;
    list.delta = step;
    if (!grown) failForMemory(kMessage);
  }
  list.count = 0;
  TTree::nodeWeights.count = 0;
}

bool reachesFrequency(const TNode& x, int locus, int numTips, double minFrequency) {
  if (numTips <= 0) return false;
  const int below = x.numDesc != nullptr ? x.numDesc[locus] : 0;
  return static_cast<double>(below) / static_cast<double>(numTips) >= minFrequency;
}

void appendCandidate(MY_TIArrayAsVector<TNode>& list, MY_TArrayAsVector<double>& weights, double& total, TNode* node,
                     double weight) {
  if (list.Add(node) == 0) {
    failForMemory("TTree::getRootNodeForMutation(): unable to allocate memory for the candidate nodes");
  }
  weights.Add(weight);
  total += weight;
}

// The candidate whose cumulative weight first reaches u. Branches of length
// 0 never carry the mutation (a draw of exactly 0 would take the common
// ancestor), and when rounding keeps the cumulative weights below u the last
// branch with a length takes it.
TNode* drawnCandidate(double u) {
  double cumulative = 0.0;
  TNode* lastWithLength = nullptr;
  for (std::int64_t i = 0; i < TTree::matchingNodes.count; ++i) {
    const double w = TTree::nodeWeights[static_cast<int>(i)];
    if (!(w > 0.0)) continue;
    cumulative += w;
    lastWithLength = TTree::matchingNodes.data[i];
    if (cumulative >= u) return lastWithLength;
  }
  return lastWithLength;
}

void findCandidates(TTree& tree, TNode* root, int locus, double minFrequency, bool recombination) {
  reserveCandidates(std::max(2 * tree.numTips, 1));
  double total = 0.0;
  MY_TIArrayAsVector<TNode>& list = TTree::matchingNodes;
  MY_TArrayAsVector<double>& weights = TTree::nodeWeights;
  if (root != nullptr && recombination) {
    tree.getListofMatchingNodesRec(root, locus, list, weights, total, minFrequency, static_cast<double>(root->time));
  } else if (root != nullptr) {
    // The common ancestor has no branch of its own in this tree.
    if (reachesFrequency(*root, 0, tree.numTips, minFrequency)) appendCandidate(list, weights, total, root, 0.0);
    tree.getListofMatchingNodesNoRec(root->desc1, list, weights, total, minFrequency);
    tree.getListofMatchingNodesNoRec(root->desc2, list, weights, total, minFrequency);
  }
  if (total == 0.0) return;
  for (int i = 0; i < weights.count; ++i) weights[i] /= total;
}

// The single mutation of a SNP locus. When no branch reaches the minimum
// frequency, it goes on any branch and the ancestral state is 2; that list
// serves this locus only.
void placeSingleMutation(TTree& tree, int locus, double minFrequency, int L, bool recombination) {
  TNode* root = tree.locusMRCA[locus];
  int ancestral = 0;
  TNode* drawn = tree.getRootNodeForMutation(locus, minFrequency, recombination);
  if (drawn == nullptr) {
    candidateCache.reusable = false;
    drawn = tree.getRootNodeForMutation(locus, 0.0, recombination);
    candidateCache.reusable = false;
    ancestral = 2;
  }
  root->new_Add_SNP_Mutation(locus, drawn, ancestral, ancestral, L);
}

// ---------------------------------------------------------------------------
// The chromosome held in the collection's tables
// ---------------------------------------------------------------------------

// A per-block value (the minimum frequency of a SNP block, the transition
// ratio of a DNA block) of each locus, loci asked in increasing order: the
// blocks cover consecutive loci in the order of the chromosome the tables
// hold.
class BlockValues {
 public:
  BlockValues(const TDemeCollection& d, const MY_TArrayAsVector<double>& table)
      : d_(d), table_(table), sizes_(d.chromosomeBlockSizes()) {
    blockEnd_ = sizes_.empty() ? 0 : sizes_.front();
  }

  // Whether the tables were filled from a chromosome's blocks.
  bool known() const {
    const int blocks = std::max(d_.numBlocks, 1);
    return static_cast<int>(sizes_.size()) >= blocks && table_.count >= blocks;
  }

  double of(int locus, const char* what) {
    if (d_.numBlocks > 1 && static_cast<int>(sizes_.size()) < d_.numBlocks) {
      failForCaller(std::string("the linkage blocks of the ") + what +
                    " loci are unknown: the tables hold no chromosome of the genetic parameter file");
    }
    while (locus >= blockEnd_ && block_ + 1 < static_cast<int>(sizes_.size())) {
      ++block_;
      blockEnd_ += sizes_[static_cast<std::size_t>(block_)];
    }
    if (block_ >= table_.count) {
      failForCaller(std::string("no value for the ") + what + " block of locus " + std::to_string(locus));
    }
    return table_[block_];
  }

 private:
  const TDemeCollection& d_;
  const MY_TArrayAsVector<double>& table_;
  const std::vector<int>& sizes_;
  int block_ = 0;
  int blockEnd_ = 0;
};

// ---------------------------------------------------------------------------
// The start of a chromosome's mutations
// ---------------------------------------------------------------------------

void resetHits(int L) {
  MY_TArrayAsVector<int>& h = TNode::hits;
  const int n = std::max(L, 0);
  if (h.capacity < n && h.Resize(n) == 0) {
    failForMemory("TDemeCollection::sprinkle_mutations(): unable to allocate memory for the hit counters");
  }
  std::fill(h.data, h.data + n, 0);
  h.count = n;
}

// A call that does not match the tree or the tables would read past them.
void checkMutationInputs(const TDemeCollection& d, int L, const MY_TArrayAsVector<int>& types) {
  if (L > d.tree.numLoci) {
    failForCaller("the gene tree holds " + std::to_string(d.tree.numLoci) + " loci, " + std::to_string(L) +
                  " were asked for");
  }
  if (types.count < L || d.mutationRates->count < L || d.geometricParams->count < L ||
      d.microsatRanges->count < L) {
    failForCaller("the per-locus tables hold fewer than the " + std::to_string(L) + " loci asked for");
  }
  for (int l = 0; l < L; ++l) {
    if (d.tree.locusMRCA[l] == nullptr) failForCaller("locus " + std::to_string(l) + " has no common ancestor");
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The chromosome
// ---------------------------------------------------------------------------

std::int64_t& TDemeCollection::sprinkle_mutations(const int& L, const MY_TArrayAsVector<int>& types,
                                                  const float& gammaShape, const float& /*rateFactor1*/,
                                                  const float& /*rateFactor2*/, const float& transitionRatio,
                                                  const int& /*microsatRange*/) {
  checkMutationInputs(*this, L, types);
  resetHits(L);
  mutationCount = 0;
  TNode::tree_length = 0.0;
  // Only the placement of a SNP mutation reads the sample counts below the
  // nodes: a walk of the whole tree that other chromosomes do without.
  if (std::find(types.data, types.data + L, static_cast<int>(SNP)) != types.data + L) {
    tree.countAllNodeDescendentsForSNPs(isRecombination);
  }
  emptyCandidates();
  BlockValues snpFrequencies(*this, *snpMinFrequencies);
  // Each DNA block mutates with its own ratio; tables that were not filled
  // from a chromosome's blocks take the one ratio given.
  BlockValues blockRatios(*this, *transitionRatios);
  const bool ratioPerBlock = blockRatios.known();
  for (int l = 0; l < L; ++l) {
    TNode* root = tree.locusMRCA[l];
    const int type = types[l];
    if (type == SNP) {
      placeSingleMutation(tree, l, snpFrequencies.of(l, "SNP"), L, isRecombination);
      continue;
    }
    const int rangeFlag = static_cast<int>((*microsatRanges)[l]);
    if (type == MICROSAT && rangeFlag != 0) TNode::setMicrosatBounds(rangeFlag);
    const float ratio = type == DNA && ratioPerBlock ? static_cast<float>(blockRatios.of(l, "DNA")) : transitionRatio;
    mutationCount += root->add_mutations(&root->seed, 0, l, L, type, (*mutationRates)[l], (*geometricParams)[l],
                                         gammaShape, ratio, rangeFlag, nullptr);
  }
  return mutationCount;
}

// ---------------------------------------------------------------------------
// Mutations of one locus on a node's branch and below it
// ---------------------------------------------------------------------------

std::int64_t TNode::add_mutations(long* idum, const int& m, const int& locus, const int& L, const int& type,
                                  const double& mu, const double& geometricParam, const float& gammaShape,
                                  const float& transitionRatio, const int& rangeFlag, TNode* ancestorNode) {
  MY_TArrayAsVector<int>& states = sequenceFor(*this, L);
  int s = ancestorNode != nullptr ? stateAt(*ancestorNode, locus) : stateAtCommonAncestor(type, idum);
  numMutations = m;
  recordMutations(*this, locus, m, ancestorNode);
  for (int k = 0; k < m; ++k) {
    countHit(locus);
    s = mutatedState(s, type, geometricParam, transitionRatio, rangeFlag, idum);
  }
  states[locus] = s;

  // Each segment below takes its own draw: a branch that passes through a
  // node of one carrying child is the sum of its segments.
  std::int64_t laid = m;
  TNode* const children[2] = {desc1, desc2};
  for (TNode* d : children) {
    if (d == nullptr || !d->carriesLocus(locus)) continue;
    const double e = static_cast<double>(time - d->time) * mu;
    tree_length += e;
    const int k = branchMutationCount(e, locus, idum);
    laid += d->add_mutations(idum, k, locus, L, type, mu, geometricParam, gammaShape, transitionRatio, rangeFlag, this);
  }
  return laid;
}

int geometric(const double& p) {
  if (p < 1e-10 || p == 1.0) return 0;
  long idum = 1;
  double u = ran3(&idum);
  while (u == 0.0) u = ran3(&idum);  // ln 0 has no value
  // Steps beyond a quarter of the int range (p within about 1e-9 of 1) are
  // cut there, so that the step and the allele stay ints.
  const double k = std::floor(std::log(u) / std::log(p));
  constexpr double kLongest = std::numeric_limits<int>::max() / 4;
  return static_cast<int>(std::min(k, kLongest));
}

void TNode::setMicrosatBounds(int range) {
  if (range <= 0) {
    min_mic = 0;
    max_mic = 0;
    return;
  }
  min_mic = -(range / 2);
  max_mic = min_mic + range - 1;
}

int TNode::count_polym_sites() {
  return static_cast<int>(std::count_if(hits.data, hits.data + hits.count, [](int h) { return h != 0; }));
}

// ---------------------------------------------------------------------------
// The single mutation of a SNP locus
// ---------------------------------------------------------------------------

int TTree::countAllNodeDescendentsForSNPs(const bool& recombination) {
  if (locusMRCA == nullptr || numLoci <= 0) return 1;
  const int loci = recombination ? numLoci : 1;
  for (int l = 0; l < loci; ++l) {
    if (locusMRCA[l] != nullptr) locusMRCA[l]->count_desc(l);
  }
  return 1;
}

TNode* TTree::getRootNodeForMutation(const int& locus, const double& minFrequency, const bool& recombination) {
  const bool reuse = !recombination && candidateCache.reusable && candidateCache.tree == this &&
                     candidateCache.minFrequency == minFrequency;
  if (!reuse) {
    TNode* root = locusMRCA != nullptr && locus >= 0 && locus < numLoci ? locusMRCA[locus] : nullptr;
    findCandidates(*this, root, locus, minFrequency, recombination);
    candidateCache = CandidateCache{this, minFrequency, !recombination};
  }
  long idum = 1;
  return drawnCandidate(ran3(&idum));
}

void TTree::getListofMatchingNodesRec(TNode* node, const int& locus, MY_TIArrayAsVector<TNode>& list,
                                      MY_TArrayAsVector<double>& weights, double& total, const double& minFrequency,
                                      const double& parentTime) {
  if (node == nullptr) return;
  if (reachesFrequency(*node, locus, numTips, minFrequency)) {
    appendCandidate(list, weights, total, node, parentTime - static_cast<double>(node->time));
  }
  const double here = static_cast<double>(node->time);
  TNode* const children[2] = {node->desc1, node->desc2};
  for (TNode* c : children) {
    if (c == nullptr || !c->carriesLocus(locus)) continue;
    getListofMatchingNodesRec(marginalChild(c, locus), locus, list, weights, total, minFrequency, here);
  }
}

void TTree::getListofMatchingNodesNoRec(TNode* node, MY_TIArrayAsVector<TNode>& list,
                                        MY_TArrayAsVector<double>& weights, double& total,
                                        const double& minFrequency) {
  if (node == nullptr) return;
  if (reachesFrequency(*node, 0, numTips, minFrequency)) {
    const double weight = node->ancestor != nullptr ? static_cast<double>(node->ancestor->time - node->time) : 0.0;
    appendCandidate(list, weights, total, node, weight);
  }
  getListofMatchingNodesNoRec(node->desc1, list, weights, total, minFrequency);
  getListofMatchingNodesNoRec(node->desc2, list, weights, total, minFrequency);
}

int TNode::new_Add_SNP_Mutation(const int& locus, TNode* drawn, int state, const int& ancestralState, const int& L) {
  MY_TArrayAsVector<int>& states = sequenceFor(*this, L);
  if (this == drawn) state = 1;
  states[locus] = state;
  if (desc1 == nullptr || desc2 == nullptr) return state;
  TNode* const children[2] = {desc1, desc2};
  for (TNode* c : children) {
    if (!c->carriesLocus(locus)) continue;
    if (TNode* below = marginalChild(c, locus)) below->new_Add_SNP_Mutation(locus, drawn, state, ancestralState, L);
  }
  return state;
}

// ---------------------------------------------------------------------------
// Older single-mutation operations (no step of a run calls them)
// ---------------------------------------------------------------------------

int TNode::add_mutations_snp(const int& target, int position, const int& locus) {
  if (locus >= 0 && locus < hits.count) hits[locus] = 1;
  TNode* const children[2] = {desc1, desc2};
  for (TNode* d : children) {
    if (d == nullptr) continue;
    // Positions are 32-bit and wrap as such.
    const int next = static_cast<int>(static_cast<std::int64_t>(position) + (time - d->time));
    if (position <= target && target < next) d->implement_mutation_snp(locus);
    position = d->add_mutations_snp(target, next, locus);
  }
  return position;
}

void TNode::implement_mutation_snp(const int& locus) {
  MY_TArrayAsVector<int>& states = sequenceFor(*this, std::max(num_linked_loci, locus + 1));
  states[locus] = 1;
  if (desc1 != nullptr) desc1->implement_mutation_snp(locus);
  if (desc2 != nullptr) desc2->implement_mutation_snp(locus);
}

int TNode::count_SNP_desc(const int& locus) {
  int below = 0;
  TNode* const children[2] = {desc1, desc2};
  for (TNode* c : children) {
    if (c == nullptr || !c->carriesLocus(locus)) continue;
    if (TNode* m = marginalChild(c, locus)) below += m->count_desc(locus);
  }
  return below + (desc1 == nullptr && desc2 == nullptr ? 1 : 0);
}

std::int64_t TNode::add_SNP_mutation(long* idum, const int& m, const int& locus, const int& L, const float& a,
                                     const float& b, const int& rangeFlag, TNode* ancestorNode, const int& target,
                                     int& position, bool& done, TNode*& mutated) {
  const bool fresh = sequence == nullptr;
  MY_TArrayAsVector<int>& states = sequenceFor(*this, L);
  if (fresh) std::fill(states.data, states.data + states.capacity, 9999);
  int s = ancestorNode != nullptr ? stateAt(*ancestorNode, locus) : 0;
  numMutations = m;
  recordMutations(*this, locus, m, ancestorNode);
  for (int k = 0; k < m; ++k) {
    countHit(locus);
    s = 1;
    done = true;
  }
  states[locus] = s;

  std::int64_t laid = m;
  TNode* const children[2] = {desc1, desc2};
  for (TNode* c : children) {
    if (c == nullptr || !c->carriesLocus(locus)) continue;
    TNode* below = marginalChild(c, locus);
    if (below == nullptr) continue;
    position = static_cast<int>(static_cast<std::int64_t>(position) + (time - below->time));
    int k = 0;
    if (position > target && !done) {
      mutated = below;
      k = 1;
    }
    laid += below->add_SNP_mutation(idum, k, locus, L, a, b, rangeFlag, this, target, position, done, mutated);
  }
  return laid;
}
