/*
 * Builds and recycles genealogy trees whose nodes link to two descendants, an ancestor and up to
 * two recombination parents, with per-locus carried flags, mutation counts and descendant counts
 * plus a deme, time and layer history for each node. A TTree keeps its nodes in one vector with
 * the tips first, at indices 0 to numTips - 1, and internal nodes after them. ResetMigrations
 * moves internal nodes to a pool that newInternalNode reuses. TNode::node_count,
 * TNode::num_linked_loci and NbDemePerCell are shared by every node and tree. num_linked_loci must
 * be set before nodes are made or reset, because constructors and resets size each node's locus
 * arrays from it.
 */
#include "genealgy.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "globalDefs.h"

// ---------------------------------------------------------------------------
// Class-wide members
// ---------------------------------------------------------------------------

MY_TArrayAsVector<int> TNode::hits(0, 10);
double TNode::tree_length = 0.0;
// Counts numbered nodes: each new or reused node takes the next value and each destroyed or pooled
// node gives one back. Numbers therefore repeat: with nodes 1, 2 and 3 live, deleting node 2
// leaves the count at 2, and the next node is numbered 3 again.
int TNode::node_count = 0;
int TNode::min_mic = 0;
int TNode::max_mic = 0;
// Read by the TNode constructor, clearForReuse and ResetNodeFlags to size each node's locus arrays
// and set maxPos.
int TNode::num_linked_loci = 0;

int TTree::sumActiveNodes = 0;
MY_TArrayAsVector<double> TTree::nodeWeights(0, 0);
// Shared by every TTree; the constructor makes it non-owning.
MY_TIArrayAsVector<TNode> TTree::matchingNodes(0, 0);

namespace {

// History vectors start with room for 101 entries and grow by 100.
constexpr int kHistoryUpper = 100;
constexpr int kHistoryGrowth = 100;

// The caller owns the returned vector.
MY_TArrayAsVector<int>* newHistoryVector() { return new MY_TArrayAsVector<int>(kHistoryUpper, kHistoryGrowth); }

// Keeps the vector's memory and only sets its entry count to zero; a null vector is skipped.
void emptyVector(MY_TArrayAsVector<int>* v) {
  if (v != nullptr) v->count = 0;
}

// The node number a new node takes, and the one a destroyed node gives back.
int takeNodeNumber() { return ++TNode::node_count; }
// The count never drops below zero, even when more numbers are given back than were taken.
void giveBackNodeNumber() {
  if (TNode::node_count > 0) --TNode::node_count;
}

}  // namespace

// ---------------------------------------------------------------------------
// TNode
// ---------------------------------------------------------------------------

TNode::TNode()
    : sampleDeme(0),
      sampleLayer(0),
      layer(-1),
      demeIndex(-1),
      time(0),
      numSites(0),
      numMutations(0),
      number(takeNodeNumber()),
      desc1(nullptr),
      desc2(nullptr),
      numDesc(nullptr),
      ancestor(nullptr),
      leftTips(nullptr),
      rightTips(nullptr),
      sequence(nullptr),
      locationVector(nullptr),
      timeVector(nullptr),
      layerVector(nullptr),
      treeIndex(0),
      kind(0),
      seed(1),
      carries(nullptr),
      minPos(0),
      maxPos(num_linked_loci - 1),
      recombParent1(nullptr),
      recombParent2(nullptr),
      waitingTime(0.0),
      numLeftDesc(0),
      numRightDesc(0),
      locusMutations(nullptr),
      lociCapacity(0),
      spareSequence(nullptr) {
  // A throwing constructor runs no destructor, so the number taken in the initializer list is
  // given back here.
  try {
    resetLoci(num_linked_loci);
  } catch (...) {
    giveBackNodeNumber();
    throw;
  }
}

// desc1, desc2, ancestor and the recombination parents are not deleted here: those nodes belong to
// the tree's node vector or to destroy().
TNode::~TNode() {
  giveBackNodeNumber();
  delete leftTips;
  delete rightTips;
  delete[] numDesc;
  delete sequence;
  delete spareSequence;
  delete locationVector;
  delete timeVector;
  delete layerVector;
  delete[] carries;
  delete[] locusMutations;
}

// The arrays only grow and never shrink, and L below 1 still gives room for one locus. Growth
// frees numDesc, which count_desc and ResetNodeFlags make again later. Every entry up to
// lociCapacity is reset, not only the first L. For example, with capacity 5 and L = 3 nothing is
// reallocated, numDesc is zeroed, and all 5 carries entries become 1.
void TNode::resetLoci(int L) {
  const int n = std::max(L, 0);
  if (n > lociCapacity || carries == nullptr) {
    // All three arrays are made before any is replaced, so that a node
    // whose memory runs out keeps what it had.
    const int capacity = std::max(n, 1);
    auto* newCarries = new unsigned char[static_cast<std::size_t>(capacity)];
    std::int64_t* newMutations = nullptr;
    try {
      newMutations = new std::int64_t[static_cast<std::size_t>(capacity)]();
    } catch (...) {
      delete[] newCarries;
      throw;
    }
    delete[] carries;
    delete[] locusMutations;
    delete[] numDesc;
    numDesc = nullptr;
    carries = newCarries;
    locusMutations = newMutations;
    lociCapacity = capacity;
  } else if (numDesc != nullptr) {
    std::fill(numDesc, numDesc + lociCapacity, 0);
  }
  std::fill(carries, carries + lociCapacity, static_cast<unsigned char>(1));
  std::fill(locusMutations, locusMutations + lociCapacity, 0);
}

// Gets a pooled node ready to be a fresh internal node. number, treeIndex and kind are left for
// newInternalNode to set, and the history vectors are emptied later by
// create_LocationAndTime_Vectors.
void TNode::clearForReuse(int L) {
  sampleDeme = 0;
  sampleLayer = 0;
  layer = -1;
  demeIndex = -1;
  time = 0;
  numSites = 0;
  numMutations = 0;
  desc1 = nullptr;
  desc2 = nullptr;
  ancestor = nullptr;
  delete leftTips;
  leftTips = nullptr;
  delete rightTips;
  rightTips = nullptr;
  // The old sequence becomes the spare, so ensureSequence can reuse its memory instead of
  // allocating again.
  if (sequence != nullptr) {
    delete spareSequence;
    spareSequence = sequence;
    sequence = nullptr;
  }
  seed = 1;
  minPos = 0;
  maxPos = L - 1;
  recombParent1 = nullptr;
  recombParent2 = nullptr;
  waitingTime = 0.0;
  numLeftDesc = 0;
  numRightDesc = 0;
  // The descendant counts keep their memory, zeroed: every tree counts them
  // anew.
  resetLoci(L);
}

// An existing sequence is returned as it is, even if it was sized for another L. Otherwise the
// spare is used when it has at least L + 1 slots, or a new vector is made. The whole capacity is
// zeroed and count is set to L. For example, L = 50 with a 40-slot spare allocates a new vector
// and keeps the spare. Returns null when memory runs out.
MY_TArrayAsVector<int>* TNode::ensureSequence(int L) {
  if (sequence != nullptr) return sequence;
  try {
    if (spareSequence != nullptr && spareSequence->capacity >= L + 1) {
      sequence = spareSequence;
      spareSequence = nullptr;
    } else {
      sequence = new MY_TArrayAsVector<int>(L, 10);
    }
  } catch (const std::bad_alloc&) {
    sequence = nullptr;
    return nullptr;
  }
  std::fill(sequence->data, sequence->data + sequence->capacity, 0);
  sequence->count = L;
  return sequence;
}

// Links to other nodes are copied as raw pointers, so the copy points into the same tree. number
// is copied too, leaving two nodes with one number while node_count stays unchanged. Owned vectors
// are deep-copied. If memory runs out, a message is printed and the node is left partly assigned.
TNode& TNode::operator=(const TNode& other) {
  if (this == &other) return *this;
  try {
    sampleDeme = other.sampleDeme;
    sampleLayer = other.sampleLayer;
    layer = other.layer;
    demeIndex = other.demeIndex;
    time = other.time;
    numSites = other.numSites;
    numMutations = other.numMutations;
    number = other.number;
    desc1 = other.desc1;
    desc2 = other.desc2;
    ancestor = other.ancestor;
    treeIndex = other.treeIndex;
    kind = other.kind;
    seed = other.seed;
    minPos = other.minPos;
    maxPos = other.maxPos;
    recombParent1 = other.recombParent1;
    recombParent2 = other.recombParent2;
    waitingTime = other.waitingTime;
    numLeftDesc = other.numLeftDesc;
    numRightDesc = other.numRightDesc;

    const auto copyVector = [](MY_TArrayAsVector<int>*& mine, const MY_TArrayAsVector<int>* theirs) {
      delete mine;
      mine = theirs != nullptr ? new MY_TArrayAsVector<int>(*theirs) : nullptr;
    };
    copyVector(leftTips, other.leftTips);
    copyVector(rightTips, other.rightTips);
    copyVector(sequence, other.sequence);
    copyVector(locationVector, other.locationVector);
    copyVector(timeVector, other.timeVector);
    // With one deme per cell, this node's own layerVector is kept.
    if (NbDemePerCell > 1) {
      copyVector(layerVector, other.layerVector);
    }

    // The carried loci are copied, not shared: two nodes freeing one array
    // would free it twice.
    resetLoci(other.lociCapacity);
    std::copy(other.carries, other.carries + other.lociCapacity, carries);
    std::copy(other.locusMutations, other.locusMutations + other.lociCapacity, locusMutations);
    delete[] numDesc;
    numDesc = nullptr;
    if (other.numDesc != nullptr) {
      numDesc = new int[static_cast<std::size_t>(lociCapacity)];
      std::copy(other.numDesc, other.numDesc + other.lociCapacity, numDesc);
    }
  } catch (const std::bad_alloc&) {
    AOS << "\nTNode::operator=(): unable to allocate memory\n" << std::flush;
  }
  return *this;
}

// Starts at c itself and walks down one path until it finds a node that carries the locus and
// passes joinsMarginalTree. It goes to desc2 when desc1 is missing or, with both present, when
// desc1 does not carry the locus; otherwise it goes to desc1. Returns null when the path runs out.
const TNode* marginalChild(const TNode* c, int locus) {
  const TNode* x = c;
  while (x != nullptr) {
    if (x->carries[locus] != 0 && joinsMarginalTree(*x, locus)) return x;
    const bool goRight =
        x->desc1 == nullptr || (x->desc2 != nullptr && x->desc1->carries[locus] == 0);
    x = goRight ? x->desc2 : x->desc1;
  }
  return nullptr;
}

// Non-const form of the walk above; it returns the same node.
TNode* marginalChild(TNode* c, int locus) {
  return const_cast<TNode*>(marginalChild(static_cast<const TNode*>(c), locus));
}

// Counts the tips of the locus's marginal tree below this node, recursing through marginalChild on
// each carrying side. A node with no descendants counts as one tip. For example, a node whose two
// children are both qualifying tips gets 1 + 1 = 2. locus must be below lociCapacity; numDesc is
// made zeroed on first use.
int TNode::count_desc(const int& locus) {
  numLeftDesc = 0;
  numRightDesc = 0;
  if (numDesc == nullptr) numDesc = new int[static_cast<std::size_t>(std::max(lociCapacity, 1))]();
  // A side that does not carry the locus has no tips of the locus below it.
  if (desc1 != nullptr && desc1->carries[locus] != 0) {
    if (TNode* child = marginalChild(desc1, locus)) numLeftDesc = child->count_desc(locus);
  }
  if (desc2 != nullptr && desc2->carries[locus] != 0) {
    if (TNode* child = marginalChild(desc2, locus)) numRightDesc = child->count_desc(locus);
  }
  // A node with only one descendant adds no tip of its own.
  const int tips = numLeftDesc + numRightDesc + (desc1 == nullptr && desc2 == nullptr ? 1 : 0);
  numDesc[locus] = tips;
  return tips;
}

void TNode::create_LocationAndTime_Vectors() {
  // A node that has vectors keeps their memory: only their entries go.
  try {
    if (locationVector == nullptr) locationVector = newHistoryVector();
    if (timeVector == nullptr) timeVector = newHistoryVector();
    if (NbDemePerCell > 1) {
      if (layerVector == nullptr) layerVector = newHistoryVector();
    } else {
      delete layerVector;
      layerVector = nullptr;
    }
  } catch (const std::bad_alloc&) {
    // One message per vector that could be wanted; after this all three vectors are null, and
    // Store_Node_Migration refuses to record for this node.
    const int messages = NbDemePerCell > 1 ? 3 : 2;
    for (int k = 0; k < messages; ++k) AOS << "\nTNode::create_LocationVector(): unable to allocate memory\n" << std::endl;
    delete locationVector;
    delete timeVector;
    delete layerVector;
    locationVector = nullptr;
    timeVector = nullptr;
    layerVector = nullptr;
    return;
  }
  emptyVector(locationVector);
  emptyVector(timeVector);
  emptyVector(layerVector);
}

// The parameters shadow the members of the same names, so the message prints the passed time.
// Returns 1 after appending deme and time, and 0 when either vector is missing. The layer is
// recorded only with more than one deme per cell.
int TNode::Store_Node_Migration(const int& deme, const int& time, const int& layer) {
  if (locationVector == nullptr || timeVector == nullptr) {
    AOS << "TNode::Store_Node_Migration: Impossible to add migration into the DB :" << number << " at time "
        << time << std::endl;
    return 0;
  }
  locationVector->Add(deme);
  timeVector->Add(time);
  if (NbDemePerCell > 1 && layerVector != nullptr) layerVector->Add(layer);
  return 1;
}

// Deletes the subtree below this node, children before parents. Before a child is freed, the
// pointer to it from its other recombination parent is cleared, so that parent cannot reach it
// again. Each freed child's tree index and first recombination parent's index are printed.
void TNode::destroy() {
  TNode* const children[2] = {desc1, desc2};
  for (TNode* child : children) {
    if (child == nullptr) continue;
    child->destroy();
    AOS << child->treeIndex + 1 << " and " << (child->recombParent1 != nullptr ? child->recombParent1->treeIndex + 1 : 0)
        << std::endl;
    // The other parent of a recombined child must not reach it again.
    if (child->recombParent2 != nullptr && child->recombParent2 != this) {
      TNode* other = child->recombParent2;
      if (other->desc1 == child) other->desc1 = nullptr;
      if (other->desc2 == child) other->desc2 = nullptr;
    }
    if (child->recombParent1 != nullptr && child->recombParent1 != this) {
      TNode* other = child->recombParent1;
      if (other->desc1 == child) other->desc1 = nullptr;
      if (other->desc2 == child) other->desc2 = nullptr;
    }
    delete child;
  }
  desc1 = nullptr;
  desc2 = nullptr;
}

// ---------------------------------------------------------------------------
// TListNode
// ---------------------------------------------------------------------------

TListNode::TListNode() : size(0), list(nullptr), allocated(0) {}

// The list points at the n nodes of a contiguous array it does not own, clearing their time and
// descendants. With a null array or n <= 0 it stays empty.
TListNode::TListNode(const int& n, TNode* nodes) : size(0), list(nullptr), allocated(0) {
  if (nodes == nullptr || n <= 0) return;
  try {
    list = new TNode*[static_cast<std::size_t>(n)];
  } catch (const std::bad_alloc&) {
    AOS << "TListNode::TListNode(const int size, TNode * tree) : unable to allocate memory" << std::endl;
    return;
  }
  allocated = n;
  for (int i = 0; i < n; ++i) {
    nodes[i].time = 0;
    nodes[i].desc1 = nullptr;
    nodes[i].desc2 = nullptr;
    list[i] = &nodes[i];
  }
  size = n;
}

// Only the pointer array is freed; the nodes belong to whoever passed them in.
TListNode::~TListNode() { delete[] list; }

// The old pointer array is always dropped. size is not changed here, and on failure 0 is returned
// with an empty list.
int TListNode::allocate_list(const int& n) {
  delete[] list;
  list = nullptr;
  allocated = 0;
  try {
    list = new TNode*[static_cast<std::size_t>(std::max(n, 0))];
  } catch (const std::bad_alloc&) {
    AOS << "TListNode::allocate_list : unable to allocate memory" << std::endl;
    return 0;
  }
  allocated = n;
  return 1;
}

// ---------------------------------------------------------------------------
// TTree
// ---------------------------------------------------------------------------

TTree::TTree(TDemeCollection* treeOwner)
    : numTips(0),
      ownsNodes(1),
      meanCoalTime(0.0),
      sdCoalTime(0.0),
      owner(treeOwner),
      numLoci(0),
      locusMRCA(nullptr),
      activeLineagesPerLocus(nullptr),
      lociCapacity_(0) {
  // The candidate list of the single-nucleotide placement points at nodes
  // of this tree: emptying it must never delete one.
  matchingNodes.ownsElements = 0;
}

// Makes n tips with no owning collection; on failure the tree has no nodes and a message is
// printed.
TTree::TTree(const int& n) : TTree(static_cast<TDemeCollection*>(nullptr)) {
  if (allocate_tree(n) == 0) AOS << "TTree::TTree(int size) : unable to allocate memory" << std::endl;
}

// A tree filled by shareNodesOf has ownsNodes 0 and leaves the nodes to their owner.
TTree::~TTree() {
  if (ownsNodes != 0) deleteAllNodes();
  delete[] locusMRCA;
  delete[] activeLineagesPerLocus;
}

// Pooled nodes already gave their numbers back, so each destructor's decrement is paired with an
// increment. With a count of 10 and 3 pooled nodes, the count stays at 10.
void TTree::deleteAllNodes() {
  for (TNode* node : nodes) delete node;
  nodes.clear();
  // Nodes of the pool gave their numbers back when they went there.
  for (TNode* node : pool_) {
    ++TNode::node_count;
    delete node;
  }
  pool_.clear();
}

// Reserves room for 2n node pointers so later internal nodes can often be added without the vector
// moving. On failure every node is deleted and 0 is returned, while numTips keeps n.
int TTree::allocate_tree(const int& n) {
  numTips = n;
  deleteAllNodes();
  try {
    nodes.reserve(static_cast<std::size_t>(std::max(n, 0)) * 2);
    for (int j = 0; j < n; ++j) {
      TNode* tip = new TNode();
      nodes.push_back(tip);
      tip->treeIndex = j;
      tip->kind = 0;
    }
  } catch (const std::bad_alloc&) {
    deleteAllNodes();
    return 0;
  }
  return 1;
}

// Walks from the back, so the last internal node is pooled first and the lowest one ends up on top
// of the pool. For example, with 3 tips and 5 nodes, index 4 is pushed and then index 3, so the
// next newInternalNode reuses the former index 3 at index 3.
void TTree::releaseInternalNodes() {
  const std::size_t tips = static_cast<std::size_t>(std::max(numTips, 0));
  for (std::size_t k = nodes.size(); k > tips; --k) {
    pool_.push_back(nodes[k - 1]);
    giveBackNodeNumber();
  }
  if (nodes.size() > tips) nodes.resize(tips);
}

// Takes the top of the pool or makes a new node, gives it empty history vectors, and appends it
// after the existing nodes. Returns null when memory runs out.
TNode* TTree::newInternalNode(int nodeKind) {
  TNode* node = nullptr;
  try {
    if (!pool_.empty()) {
      node = pool_.back();
      node->clearForReuse(TNode::num_linked_loci);
      pool_.pop_back();
      node->number = takeNodeNumber();
    } else {
      node = new TNode();
    }
    node->create_LocationAndTime_Vectors();
    nodes.push_back(node);
  } catch (const std::bad_alloc&) {
    // A node taken out of the pool but not linked goes back to it.
    if (node != nullptr && (nodes.empty() || nodes.back() != node)) {
      pool_.push_back(node);
      giveBackNodeNumber();
    }
    return nullptr;
  }
  // treeIndex always equals the node's position in nodes.
  node->treeIndex = static_cast<int>(nodes.size()) - 1;
  node->kind = nodeKind;
  return node;
}

// The arrays only grow; with nothrow allocation, a failure returns false and keeps the old arrays.
// All capacity entries are cleared, then the first L active counts are set. For example, capacity
// 4, L = 2 and lineageCount 5 give {5, 5, 0, 0}.
bool TTree::resetLocusBookkeeping(int L, int lineageCount) {
  if (L > lociCapacity_ || locusMRCA == nullptr) {
    const int capacity = std::max(L, 1);
    TNode** mrca = new (std::nothrow) TNode*[static_cast<std::size_t>(capacity)];
    int* active = new (std::nothrow) int[static_cast<std::size_t>(capacity)];
    if (mrca == nullptr || active == nullptr) {
      delete[] mrca;
      delete[] active;
      return false;
    }
    delete[] locusMRCA;
    delete[] activeLineagesPerLocus;
    locusMRCA = mrca;
    activeLineagesPerLocus = active;
    lociCapacity_ = capacity;
  }
  numLoci = L;
  std::fill(locusMRCA, locusMRCA + lociCapacity_, nullptr);
  std::fill(activeLineagesPerLocus, activeLineagesPerLocus + lociCapacity_, 0);
  std::fill(activeLineagesPerLocus, activeLineagesPerLocus + std::max(L, 0), lineageCount);
  return true;
}

// Histories are emptied before the internal nodes go to the pool, and each tip then starts again
// from its sample deme and layer at the given time. The layer parameter is unused.
void TTree::ResetMigrations(const int& time, const int& /*layer*/) {
  const int tips = std::min(numTips, nodeCount());
  for (int k = 0; k < tips; ++k) {
    TNode* tip = nodes[static_cast<std::size_t>(k)];
    emptyVector(tip->locationVector);
    emptyVector(tip->timeVector);
    emptyVector(tip->layerVector);
  }
  releaseInternalNodes();
  for (int k = 0; k < tips; ++k) {
    TNode* tip = nodes[static_cast<std::size_t>(k)];
    tip->Store_Node_Migration(tip->sampleDeme, time, tip->sampleLayer);
  }
}

// Each tip gets every locus carried, zero mutations and zeroed descendant counts. If one tip runs
// out of memory, a message is printed and the loop goes on to the next.
void TTree::ResetNodeFlags() {
  const int tips = std::min(numTips, nodeCount());
  for (int k = 0; k < tips; ++k) {
    TNode* tip = nodes[static_cast<std::size_t>(k)];
    try {
      tip->resetLoci(TNode::num_linked_loci);
      if (tip->numDesc == nullptr) tip->numDesc = new int[static_cast<std::size_t>(tip->lociCapacity)]();
    } catch (const std::bad_alloc&) {
      AOS << "\nTNode::reset_numDesc: unable to allocate memory\n" << std::flush;
    }
  }
}

void TTree::resetNodeMaxPos(const int& n) {
  // n loci: a tip carries loci 0 to n - 1.
  const int tips = std::min(numTips, nodeCount());
  for (int k = 0; k < tips; ++k) {
    nodes[static_cast<std::size_t>(k)]->minPos = 0;
    nodes[static_cast<std::size_t>(k)]->maxPos = n - 1;
  }
}

// Copies the other tree's node pointers without owning them, so they stay valid only while the
// other tree keeps those nodes. The pool is not shared. If the locus arrays cannot grow, bad_alloc
// is thrown after the nodes have already been taken over.
void TTree::shareNodesOf(const TTree& other) {
  if (this == &other) return;
  if (ownsNodes != 0) deleteAllNodes();
  ownsNodes = 0;
  numTips = other.numTips;
  meanCoalTime = other.meanCoalTime;
  sdCoalTime = other.sdCoalTime;
  nodes = other.nodes;
  if (!resetLocusBookkeeping(other.numLoci, 0)) throw std::bad_alloc();
  std::copy(other.locusMRCA, other.locusMRCA + std::max(other.numLoci, 0), locusMRCA);
  std::copy(other.activeLineagesPerLocus, other.activeLineagesPerLocus + std::max(other.numLoci, 0),
            activeLineagesPerLocus);
}
