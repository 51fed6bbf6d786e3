// Statistics of the gene tree that no step of a run calls: coalescence times
// and pairwise differences within and between the sampled demes, pairwise
// divergence per locus, tree lengths, allele frequencies per sample, and
// listings of nodes. Also the recombination-hit counters' reset.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "TException.h"
#include "deme.h"
#include "globalDefs.h"
#include "migrmat.h"

namespace {

// Tip lists start with room for 2 entries and grow by 10.
MY_TArrayAsVector<int>* newTipList() { return new MY_TArrayAsVector<int>(1, 10); }

void appendAll(MY_TArrayAsVector<int>& to, const MY_TArrayAsVector<int>* from) {
  if (from == nullptr) return;
  for (int i = 0; i < from->count; ++i) to.Add(from->data[i]);
}

[[noreturn]] void statisticsOutOfMemory(const char* message) {
  AOS << message << std::flush;
  throw TException(message, EXC_FATAL);
}

}  // namespace

// ---------------------------------------------------------------------------
// Tip lists and coalescence times between demes
// ---------------------------------------------------------------------------

void TNode::build_lists_of_descendent_nodes() {
  if (desc1 != nullptr) desc1->build_lists_of_descendent_nodes();
  if (desc2 != nullptr) desc2->build_lists_of_descendent_nodes();
  delete leftTips;
  leftTips = nullptr;
  delete rightTips;
  rightTips = nullptr;
  leftTips = newTipList();
  rightTips = newTipList();
  if (desc1 == nullptr && desc2 == nullptr) {
    leftTips->Add(number);
    return;
  }
  if (desc1 != nullptr) {
    appendAll(*leftTips, desc1->leftTips);
    appendAll(*leftTips, desc1->rightTips);
  }
  if (desc2 != nullptr) {
    appendAll(*rightTips, desc2->leftTips);
    appendAll(*rightTips, desc2->rightTips);
  }
}

namespace {

// The deme of each tip of the collection's tree, by tip number, and the
// sample size of each sampled deme.
struct TipDemes {
  int firstNumber = 0;
  std::vector<int> demeOf;  // demeOf[number - firstNumber]; -1 for no sampled deme
  std::vector<int> sampleSizes;

  int demeOfTip(int number) const {
    const long long i = static_cast<long long>(number) - firstNumber;
    return i >= 0 && i < static_cast<long long>(demeOf.size()) ? demeOf[static_cast<std::size_t>(i)] : -1;
  }
};

TipDemes tipDemes(const TDemeCollection& collection) {
  TipDemes t;
  t.sampleSizes = collection.sampledDemeSizes();
  const int demes = static_cast<int>(t.sampleSizes.size());
  const TTree& tree = collection.tree;
  const int tips = std::min(tree.numTips, tree.nodeCount());
  if (tips <= 0) return t;
  int low = tree.nodeAt(0)->number;
  int high = low;
  for (int i = 1; i < tips; ++i) {
    low = std::min(low, tree.nodeAt(i)->number);
    high = std::max(high, tree.nodeAt(i)->number);
  }
  t.firstNumber = low;
  t.demeOf.assign(static_cast<std::size_t>(high - low) + 1, -1);
  for (int i = 0; i < tips; ++i) {
    const TNode* tip = tree.nodeAt(i);
    if (tip->demeIndex >= 0 && tip->demeIndex < demes) {
      t.demeOf[static_cast<std::size_t>(tip->number - low)] = tip->demeIndex;
    }
  }
  return t;
}

// Every pair of a tip on the left and a tip on the right coalesces at t.
void addPairTimes(const TNode& node, const TipDemes& tips, TMigrationMatrix& T, TMigrationMatrix& M) {
  if (node.leftTips == nullptr || node.rightTips == nullptr) return;
  const double t = static_cast<double>(node.time);
  for (int a = 0; a < node.leftTips->count; ++a) {
    const int da = tips.demeOfTip(node.leftTips->data[a]);
    if (da < 0) continue;
    for (int b = 0; b < node.rightTips->count; ++b) {
      const int db = tips.demeOfTip(node.rightTips->data[b]);
      if (db < 0) continue;
      const int r = std::max(da, db);
      const int c = std::min(da, db);
      T(r, c) += t;
      if (t < M(r, c)) M(r, c) = t;
    }
  }
}

void countTipsByDeme(const MY_TArrayAsVector<int>* list, const TipDemes& tips, std::vector<long long>& counts) {
  if (list == nullptr) return;
  for (int i = 0; i < list->count; ++i) {
    const int d = tips.demeOfTip(list->data[i]);
    if (d >= 0) ++counts[static_cast<std::size_t>(d)];
  }
}

// The k mutations of the branch above the node separate every pair of one
// tip below it and one tip elsewhere.
void addBranchDifferences(const TNode& node, const TipDemes& tips, TMigrationMatrix& D, std::vector<long long>& counts) {
  const double k = static_cast<double>(node.numMutations);
  if (k == 0.0) return;
  std::fill(counts.begin(), counts.end(), 0);
  countTipsByDeme(node.leftTips, tips, counts);
  countTipsByDeme(node.rightTips, tips, counts);
  const std::vector<int>& n = tips.sampleSizes;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    D(static_cast<int>(i), static_cast<int>(i)) += k * static_cast<double>(counts[i] * (n[i] - counts[i]));
    for (std::size_t j = 0; j < i; ++j) {
      const long long separated = counts[i] * (n[j] - counts[j]) + counts[j] * (n[i] - counts[i]);
      D(static_cast<int>(i), static_cast<int>(j)) += k * static_cast<double>(separated);
    }
  }
}

void addCoalTimesAmongDemes(const TNode& node, const TipDemes& tips, TMigrationMatrix& T, TMigrationMatrix& D,
                            TMigrationMatrix& M, std::vector<long long>& counts) {
  addPairTimes(node, tips, T, M);
  addBranchDifferences(node, tips, D, counts);
  if (node.desc1 != nullptr) addCoalTimesAmongDemes(*node.desc1, tips, T, D, M, counts);
  if (node.desc2 != nullptr) addCoalTimesAmongDemes(*node.desc2, tips, T, D, M, counts);
}

}  // namespace

// Made only by the between-deme statistics.
void TDemeCollection::releaseStatisticsMatrices() {
  delete coalTimeSums;
  delete pairwiseDifferences;
  delete minCoalTimes;
  coalTimeSums = nullptr;
  pairwiseDifferences = nullptr;
  minCoalTimes = nullptr;
}

// Needs the tip lists below the node (build_lists_of_descendent_nodes).
int TNode::compute_total_coal_times_among_demes(TDemeCollection& collection, TMigrationMatrix& T, TMigrationMatrix& D,
                                                TMigrationMatrix& M) {
  TipDemes tips;
  std::vector<long long> counts;
  try {
    tips = tipDemes(collection);
    counts.assign(tips.sampleSizes.size(), 0);
  } catch (const std::bad_alloc&) {
    statisticsOutOfMemory("TNode::compute_total_coal_times_among_demes: unable to allocate memory\n");
  }
  addCoalTimesAmongDemes(*this, tips, T, D, M, counts);
  return 1;
}

namespace {

// A matrix of n x n elements all equal to value, made when the one held
// has another size; false when its memory cannot be had.
bool prepareMatrix(TMigrationMatrix*& matrix, int n, double value) {
  if (matrix == nullptr || matrix->size != n || (n > 0 && matrix->elems == nullptr)) {
    delete matrix;
    matrix = new (std::nothrow) TMigrationMatrix(n, ISLAND, 0.0f);
    if (matrix == nullptr || (n > 0 && matrix->elems == nullptr)) return false;
  }
  matrix->set_elems(value);
  return true;
}

// Sums over pairs become means: between demes i > j over n_i n_j pairs,
// within deme i over n_i (n_i - 1) / 2 pairs.
void averageOverPairs(TMigrationMatrix& S, const std::vector<int>& n) {
  for (std::size_t i = 0; i < n.size(); ++i) {
    const int ii = static_cast<int>(i);
    if (n[i] > 1) S(ii, ii) /= static_cast<double>(n[i]) * (n[i] - 1) / 2.0;
    for (std::size_t j = 0; j < i; ++j) {
      const double pairs = static_cast<double>(n[i]) * n[j];
      if (pairs > 0.0) S(ii, static_cast<int>(j)) /= pairs;
    }
  }
}

}  // namespace

// Without a common ancestor of locus 0 there is no tree to measure: the
// result is 0 and the matrices are not touched.
int TDemeCollection::compute_moments_of_demes_coalescence_times() {
  TNode* mrca = tree.locusMRCA != nullptr && tree.numLoci > 0 ? tree.locusMRCA[0] : nullptr;
  if (mrca == nullptr) return 0;
  mrca->build_lists_of_descendent_nodes();
  const int n = numSampledDemes;
  if (!prepareMatrix(coalTimeSums, n, 0.0) || !prepareMatrix(pairwiseDifferences, n, 0.0) ||
      !prepareMatrix(minCoalTimes, n, std::ldexp(1.0, 63))) {
    statisticsOutOfMemory("TDemeCollection::compute_moments_of_demes_coalescence_times(): unable to allocate memory\n");
  }
  mrca->compute_total_coal_times_among_demes(*this, *coalTimeSums, *pairwiseDifferences, *minCoalTimes);
  const std::vector<int> sizes = sampledDemeSizes();
  averageOverPairs(*coalTimeSums, sizes);
  averageOverPairs(*pairwiseDifferences, sizes);
  return 1;
}

// ---------------------------------------------------------------------------
// Pairwise coalescence times per locus
// ---------------------------------------------------------------------------

// Needs the counts of the last count_desc for the locus: the node splits
// numLeftDesc x numRightDesc pairs of tips, each at divergence 2t.
void TNode::compute_moments_of_pairwise_divergence(double& sum, double& sumOfSquares, const int& locus) {
  const double t = static_cast<double>(time);
  const double pairs = static_cast<double>(numLeftDesc) * numRightDesc;
  sum += 2.0 * t * pairs;
  sumOfSquares += 4.0 * t * t * pairs;
  TNode* const children[2] = {desc1, desc2};
  for (TNode* child : children) {
    if (child == nullptr || !child->carriesLocus(locus)) continue;
    if (TNode* m = marginalChild(child, locus)) m->compute_moments_of_pairwise_divergence(sum, sumOfSquares, locus);
  }
}

// out[0][l]: the time of locus l's common ancestor; out[1][l] and out[2][l]:
// mean and standard deviation of the pairwise coalescence times; out[6][l]:
// the sum of pairwise divergences S; out[5][l]: S times locus 0's S. The
// result is 0, with nothing written, for fewer than two tips or when a
// locus has no common ancestor.
int TTree::compute_moments_of_coalescence_times(double** out) {
  const double P = static_cast<double>(numTips) * (numTips - 1) / 2.0;
  if (P <= 0.0 || numLoci <= 0 || locusMRCA == nullptr) return 0;
  for (int l = 0; l < numLoci; ++l) {
    if (locusMRCA[l] == nullptr) return 0;
  }
  double meanSum = 0.0;
  double sdSum = 0.0;
  for (int l = 0; l < numLoci; ++l) {
    TNode* mrca = locusMRCA[l];
    mrca->count_desc(l);
    double S = 0.0;
    double Q = 0.0;
    mrca->compute_moments_of_pairwise_divergence(S, Q, l);
    out[1][l] = S / 2.0 / P;
    out[2][l] = P > 1.0 ? std::sqrt(std::max(0.0, (Q - S * S / P) / (P - 1.0))) / 2.0 : 0.0;
    out[6][l] = S;
    out[0][l] = static_cast<double>(mrca->time);
    out[5][l] = out[6][0] * S;
    meanSum += out[1][l];
    sdSum += out[2][l];
  }
  meanCoalTime = meanSum / numLoci;
  sdCoalTime = sdSum / numLoci;
  return 1;
}

// ---------------------------------------------------------------------------
// Tree lengths
// ---------------------------------------------------------------------------

namespace {

// The node's sequence becomes L + 1 entries copied from its parent's (0
// beyond what the parent holds, and everywhere when it holds none).
void inheritSequence(TNode& node, const TNode& parent, int L) {
  const int entries = std::max(L, 0) + 1;
  if (node.sequence == nullptr) node.sequence = new MY_TArrayAsVector<int>(entries - 1, 10);
  if (node.sequence->capacity < entries && node.sequence->Resize(entries) == 0) throw std::bad_alloc();
  int copied = 0;
  if (const MY_TArrayAsVector<int>* from = parent.sequence) {
    copied = std::min(entries, from->count);
    std::copy(from->data, from->data + copied, node.sequence->data);
  }
  std::fill(node.sequence->data + copied, node.sequence->data + entries, 0);
  node.sequence->count = entries;
}

}  // namespace

double TNode::TreeLength(const int& L) {
  double length = 0.0;
  TNode* const children[2] = {desc1, desc2};
  for (TNode* child : children) {
    if (child == nullptr) continue;
    inheritSequence(*child, *this, L);
    length += static_cast<double>(time - child->time) + child->TreeLength(L);
  }
  return length;
}

void TNode::compute_TreeSize(double& size, const int& locus) {
  TNode* const children[2] = {desc1, desc2};
  for (TNode* child : children) {
    if (child == nullptr || !child->carriesLocus(locus)) continue;
    TNode* m = marginalChild(child, locus);
    if (m == nullptr) continue;
    size += static_cast<double>(time - m->time);
    m->compute_TreeSize(size, locus);
  }
}

// ---------------------------------------------------------------------------
// Allele frequencies in the samples
// ---------------------------------------------------------------------------

namespace {

// Tips at positions first .. first + n - 1 whose state at the locus is 1.
int tipsInStateOne(const TTree& tree, int first, int n, int locus) {
  int c = 0;
  for (int i = first; i < first + n; ++i) {
    const MY_TArrayAsVector<int>* s = tree.nodeAt(i)->sequence;
    if (s != nullptr && locus >= 0 && locus < s->count && s->data[locus] == 1) ++c;
  }
  return c;
}

}  // namespace

// The tips of the sampled demes follow one another in the order of the
// sampled list, each deme's sample size of them.
bool TDemeCollection::ReachMeanFreqInSample(const int& locus, const double& threshold) {
  if (threshold <= 0.0) return false;
  const int tips = std::min(tree.numTips, tree.nodeCount());
  const int demes = std::min(numSampledDemes, static_cast<int>(sampledDemeList.size()));
  int first = 0;
  for (int d = 0; d < demes; ++d) {
    const DemeSlot& slot = sampledDemeList[static_cast<std::size_t>(d)];
    const TDeme* sampled = deme(slot.cellIndex, slot.layer);
    const int n = sampled != nullptr ? std::min(sampled->sampleSize, tips - first) : 0;
    if (n <= 0) continue;
    const int c = tipsInStateOne(tree, first, n, locus);
    first += n;
    if (threshold <= static_cast<double>(std::min(c, n - c)) / n) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& os, const TNode& node) {
  if (node.time < 1) {
    os << "\nTip node No " << node.number << "\n-----------" << "\n";
    return os;
  }
  os << "\nInternal node No " << node.number << "\n----------------"
     << "\nTime since present       : " << node.time << "\nNo. of left descendents  : " << node.numLeftDesc
     << "\nNo. of right descendents : " << node.numRightDesc << "\n";
  return os;
}

void TNode::print_info(std::ostream& os) {
  os << *this;
  if (desc1 != nullptr) desc1->print_info(os);
  if (desc2 != nullptr) desc2->print_info(os);
}

// ---------------------------------------------------------------------------
// Recombination-hit counters
// ---------------------------------------------------------------------------

// Both counter arrays hold the numDemes x numIndepLoci x (numLoci - 1)
// entries of the chromosome they were made for.
void TDemeCollection::resetRecCounts() {
  if (recombHits == nullptr) return;
  std::fill(recombHits, recombHits + recombHitsEntries_, 0);
  if (noEffectiveRecombHits != nullptr) std::fill(noEffectiveRecombHits, noEffectiveRecombHits + recombHitsEntries_, 0);
}
