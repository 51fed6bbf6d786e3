// Coalescent events: the lineages of a deme merging into their common
// ancestors, one generation at a time (at most one pair, or every group of
// lineages that drew the same parent), and the continuous-time finish of a
// tree whose last lineages lie in one deme that no longer exchanges any.
//
// Every draw comes from the one process-wide ran3 stream in a fixed order,
// so that a seeded run gives the same tree again.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <new>
#include <vector>

#include "cell.h"
#include "deme.h"
#include "globalDefs.h"
#include "populationSource.h"
#include "stat_utils.h"

namespace {

// Redraws of the second rank of a pair before an event gives up.
constexpr int kRankRedrawLimit = 51;

// ---------------------------------------------------------------------------
// Draws
// ---------------------------------------------------------------------------

// Two different ranks among n, in ascending order; false at the redraw limit.
bool drawTwoRanks(long* seed, int n, int& lower, int& higher) {
  const int first = drawIndex(seed, n);
  int second = 0;
  if (!drawAvoiding(seed, n, first, kRankRedrawLimit, second)) return false;
  lower = std::min(first, second);
  higher = std::max(first, second);
  return true;
}

// The single event's draw: whether a pair merges in this generation (chance
// n(n-1)/2 x 1/N) and, when it does, its two ranks. No draw when the chance
// is 0.
bool drawPairUnderChance(TDeme& d, int& lower, int& higher) {
  if (!d.pairMergesNow()) return false;
  return drawTwoRanks(&d.seed, d.numLineages, lower, higher);
}

void reportZeroSize(const TDeme& d) {
  AOS << "TDeme::coalesce_curNumLineages() : deme size of population " << d.demeNumber << " is zero !"
      << '\n';
}

// ---------------------------------------------------------------------------
// The merge
// ---------------------------------------------------------------------------

// A new coalescence node at the end of the tree; a failed run when memory
// runs out (a half-built tree must never pass for a whole one).
TNode* newCoalescenceNode(TTree& tree) {
  TNode* x = tree.newInternalNode(1);
  if (x == nullptr) throw std::bad_alloc();
  return x;
}

// x becomes the parent of both children.
void adoptChildren(TNode* x, TNode* a, TNode* b) {
  x->desc1 = a;
  x->desc2 = b;
  for (TNode* child : {a, b}) {
    child->ancestor = x;
    child->recombParent1 = x;
    child->recombParent2 = nullptr;
  }
}

// x carries what either child carries; a locus carried by both is one
// lineage nearer its common ancestor, which x is when one lineage is left.
void mergeLocusBookkeeping(TNode* x, const TNode* a, const TNode* b, TTree& tree, int demeNumber) {
  assert(tree.activeLineagesPerLocus != nullptr && tree.locusMRCA != nullptr);
  const int L = TNode::num_linked_loci;
  for (int l = 0; l < L; ++l) {
    const bool inA = a->carries[l] != 0;
    const bool inB = b->carries[l] != 0;
    x->carries[l] = (inA || inB) ? 1 : 0;
    if (!(inA && inB)) continue;
    --TTree::sumActiveNodes;
    if (--tree.activeLineagesPerLocus[l] == 1) {
      tree.locusMRCA[l] = x;
      x->demeIndex = demeNumber;
    }
  }
  x->minPos = std::min(a->minPos, b->minPos);
  x->maxPos = std::max(a->maxPos, b->maxPos);
}

// The coalescence node of a (desc1) and b (desc2) made in deme d at step s
// and generation t, with its first history entry and the tree's per-locus
// bookkeeping. The deme's chain is left to the caller.
TNode* mergePair(TDeme& d, TNode* a, TNode* b, long s, long t, TTree& tree) {
  TNode* x = newCoalescenceNode(tree);
  x->time = s;
  adoptChildren(x, a, b);
  if (NbDemePerCell > 1) x->layer = d.layer;
  x->Store_Node_Migration(d.cellIndex, static_cast<int>(t), d.layer);
  mergeLocusBookkeeping(x, a, b, tree, d.demeNumber);
  return x;
}

// The chain step of a merger by ranks: x takes the place of the lower rank,
// the higher rank leaves (the others keep their order).
void replaceRankedPair(TDeme& d, int lower, int higher, TNode* x) {
  d.takeLineage(higher);
  d.lineages[static_cast<std::size_t>(lower)] = x;
}

// ---------------------------------------------------------------------------
// The multiple-merger step
// ---------------------------------------------------------------------------

// The step's sort records, kept between calls: no allocation once the
// largest deme has been seen. Every slot in use is written before it is read.
MY_TArrayAsVector<TDescNode>& parentRecords(int n) {
  static MY_TArrayAsVector<TDescNode> records(63, 64);
  if (records.capacity < n) records.Reallocate(n);
  records.count = 0;
  return records;
}

// Every lineage, in chain order, draws its parent among the deme's N
// individuals; the record also keeps the lineage's rank in the chain.
void drawParents(TDeme& d, MY_TArrayAsVector<TDescNode>& records) {
  for (int rank = 0; rank < d.numLineages; ++rank) {
    const int key = drawIndex(&d.seed, d.size);
    records.Add(TDescNode{key, d.lineages[static_cast<std::size_t>(rank)], rank});
  }
}

// Merges the lineages of adjacent sorted records with equal keys, each new
// node taking the place of the earlier of its two lineages in the chain;
// the later place is left empty (null) for dropMergedLineages. Taking the
// earlier place is what walking the chain from its head and giving the new
// node to the first link of either lineage does, since order is kept.
int mergeSameParents(TDeme& d, MY_TArrayAsVector<TDescNode>& records, long s, long t, TTree& tree) {
  int mergers = 0;
  for (int r = 0; r + 1 < records.count; ++r) {
    const TDescNode& earlier = records[r];
    TDescNode& later = records[r + 1];
    if (earlier.key != later.key) continue;
    TNode* x = mergePair(d, later.node, earlier.node, s, t, tree);
    const int kept = std::min(earlier.aux, later.aux);
    d.lineages[static_cast<std::size_t>(kept)] = x;
    d.lineages[static_cast<std::size_t>(std::max(earlier.aux, later.aux))] = nullptr;
    later.node = x;
    later.aux = kept;
    ++mergers;
  }
  return mergers;
}

// Closes the holes the mergers left in the chain, keeping the order.
void dropMergedLineages(TDeme& d, int mergers) {
  std::erase(d.lineages, nullptr);
  d.numLineages -= mergers;
  TDeme::totNumActiveLineages -= mergers;
}

// ---------------------------------------------------------------------------
// The continuous-time finish
// ---------------------------------------------------------------------------

// The finish needs the deme to hold exactly the lineages left in the tree:
// its rank draws run over that count.
bool holdsEveryLineage(const TDeme* deme, int lineageCount) {
  if (deme == nullptr) {
    AOS << "ERROR:{TDemeCollection::buildTreeContinuousTime}:[no deme to finish the tree in; the tree is left "
           "unfinished]"
        << '\n';
    return false;
  }
  if (deme->numLineages == lineageCount && deme->lineages.size() == static_cast<std::size_t>(lineageCount)) {
    return true;
  }
  AOS << "ERROR:{TDemeCollection::buildTreeContinuousTime}:[the deme of cell " << deme->cellIndex << ", layer "
      << deme->layer << " holds " << deme->numLineages << " lineages, not the " << lineageCount
      << " left in the tree; the tree is left unfinished]" << '\n';
  return false;
}

// Cumulative coalescent waiting times: entry j is the time of the merger
// that leaves k0 - j - 1 lineages (drawn for k = k0 down to 2). The buffer
// is kept between trees.
const std::vector<double>& drawWaitingTimes(long* seed, int k0) {
  static std::vector<double> waiting;
  waiting.clear();
  double w = 0.0;
  for (int k = k0; k >= 2; --k) {
    const double u = ran3(seed);
    w = w + (-2.0 * std::log(1.0 - u)) / (static_cast<double>(k) * (k - 1));
    waiting.push_back(w);
  }
  return waiting;
}

// How coalescent time becomes generations below the expansion.
struct FinishScale {
  double size = 0.0;        // R: generations per coalescent unit
  bool bottleneck = false;  // mergers older than the duration are rescaled
  long duration = 0;        // D
  double factor = 1.0;      // B / R
};

// The name logged for a resize: the source whose number the deme's cell
// holds in layer 0; the first source when the cell holds none.
const my_string& sourceNameOf(const PopulationVector& sources, const TDeme& deme) {
  const int id = deme.cell != nullptr && deme.cell->sourceId != nullptr ? deme.cell->sourceId[0] : 0;
  const int position = id >= 1 && id <= sources.count ? id - 1 : 0;
  return sources.sources[position].name;
}

// R, D and B of the first source; a size before the expansion or before a
// bottleneck counts only from 1 up (and a bottleneck only with a positive
// duration): anything else would scale waiting times by a size of 0 or less.
FinishScale finishScale(const PopulationVector* sources, const TDeme& deme, int N, long t) {
  FinishScale scale;
  scale.size = N;
  if (sources == nullptr || sources->count < 1 || sources->sources == nullptr) return scale;
  const PopulationSource& first = sources->sources[0];
  const my_string& name = sourceNameOf(*sources, deme);
  if (first.sizeBeforeExpansion >= 1) {
    scale.size = first.sizeBeforeExpansion;
    AOS << "At generation " << t << " resizing of Source " << name << " to " << first.sizeBeforeExpansion
        << '\n';
  }
  if (scale.size != 0.0 && first.bottleneckDuration > 0 && first.sizeBeforeBottleneck >= 1) {
    scale.bottleneck = true;
    scale.duration = first.bottleneckDuration;
    scale.factor = static_cast<double>(first.sizeBeforeBottleneck) / scale.size;
    AOS << "At generation " << -first.bottleneckDuration << " resizing of Source " << name << " to "
        << first.sizeBeforeBottleneck << '\n';
  }
  return scale;
}

// The generation (counted back from the finish) of a merger at waiting time w.
long scaledGeneration(double w, const FinishScale& scale) {
  long g = static_cast<long>(w * scale.size);
  if (scale.bottleneck && g > scale.duration) {
    g = static_cast<long>(static_cast<double>(g - scale.duration) * scale.factor +
                          static_cast<double>(scale.duration));
  }
  return g;
}

// One merger of the finish among the deme's k lineages, g generations before
// generation t: the ranks (none drawn for the last pair), the node, the
// chain. False at the rank redraw limit.
bool mergeInContinuousTime(TDeme& d, long g, long s, long t, TTree& tree) {
  const int k = d.numLineages;
  int lower = 0;
  int higher = 1;
  if (k > 2 && !drawTwoRanks(&d.seed, k, lower, higher)) return false;
  TNode* x = newCoalescenceNode(tree);
  adoptChildren(x, d.lineages[static_cast<std::size_t>(lower)], d.lineages[static_cast<std::size_t>(higher)]);
  x->time = s + g;
  x->Store_Node_Migration(d.cellIndex, static_cast<int>(t - g), d.layer);
  replaceRankedPair(d, lower, higher, x);
  return true;
}

// Every locus finds its common ancestor at the root.
void setRootOfEveryLocus(TTree& tree, const TDeme& d) {
  TNode* root = tree.nodes.back();
  root->demeIndex = d.demeNumber;
  if (tree.locusMRCA == nullptr) return;
  for (int l = 0; l < tree.numLoci; ++l) tree.locusMRCA[l] = root;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDeme: coalescence steps
// ---------------------------------------------------------------------------

int TDeme::singleCoalescentEvent(const long& s, const long& t, TTree& tree) {
  if (numLineages <= 1) return 0;
  if (size == 0) {
    reportZeroSize(*this);
    return 0;
  }
  if (!pairMergesNow()) return 0;
  return mergeDrawnPair(s, t, tree);
}

int TDeme::mergeDrawnPair(const long& s, const long& t, TTree& tree) {
  int lower = 0;
  int higher = 0;
  if (!drawTwoRanks(&seed, numLineages, lower, higher)) return 0;
  TNode* x = mergePair(*this, lineages[static_cast<std::size_t>(lower)], lineages[static_cast<std::size_t>(higher)],
                       s, t, tree);
  replaceRankedPair(*this, lower, higher, x);
  return 1;
}

int TDeme::multipleCoalescentEvents(const long& s, const long& t, TTree& tree) {
  if (numLineages < 2) return 0;
  if (size == 0) {
    reportZeroSize(*this);
    return 0;
  }
  MY_TArrayAsVector<TDescNode>& records = parentRecords(numLineages);
  drawParents(*this, records);
  records.quickSortArray();
  const int mergers = mergeSameParents(*this, records, s, t, tree);
  if (mergers > 0) dropMergedLineages(*this, mergers);
  return mergers;
}

int TDeme::coalesce_lineages(const long& s, const long& t, TTree& tree, const int& position) {
  if (numLineages <= 1) return 0;
  if (size == 0) {
    AOS << "TDeme::coalesce_lineages() : deme size of population " << cellIndex << " is zero at time " << t
        << '\n';
    return 0;
  }
  int lower = 0;
  int higher = 0;
  if (!drawPairUnderChance(*this, lower, higher)) return 0;
  TNode* x = newCoalescenceNode(tree);
  x->time = s;
  x->desc1 = lineages[static_cast<std::size_t>(lower)];
  x->desc2 = lineages[static_cast<std::size_t>(higher)];
  if (NbDemePerCell > 1) x->layer = layer;
  x->desc1->ancestor = x;
  x->desc2->ancestor = x;
  replaceRankedPair(*this, lower, higher, x);
  const bool inRange = position >= 0 && position < tree.nodeCount();
  tree.nodeAt(inRange ? position : 0)->Store_Node_Migration(cellIndex, static_cast<int>(t), layer);
  return 1;
}

// ---------------------------------------------------------------------------
// TDemeCollection: the continuous-time finish
// ---------------------------------------------------------------------------

int TDemeCollection::buildTreeContinuousTime(long& t, long& s, int& lineageCount, const int& N, TDeme* deme) {
  const int k0 = lineageCount;
  if (!holdsEveryLineage(deme, k0)) return 0;
  if (k0 < 2) {
    t = 0;
    return 1;
  }
  const std::vector<double>& waiting = drawWaitingTimes(&deme->seed, k0);
  const FinishScale scale = finishScale(link.sources, *deme, N, t);
  long g = 0;
  for (const double w : waiting) {
    g = scaledGeneration(w, scale);
    if (!mergeInContinuousTime(*deme, g, s, t, tree)) return 0;
  }
  setRootOfEveryLocus(tree, *deme);
  t = -g;
  s = s + g;
  lineageCount = 1;
  return 1;
}
