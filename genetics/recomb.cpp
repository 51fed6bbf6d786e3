// Recombination between linked loci: a lineage whose material breaks between
// two adjacent loci gets two parents, the left part carrying the loci up to
// the break and the right part those after it.
#include <algorithm>
#include <new>

#include "TException.h"
#include "deme.h"
#include "globalDefs.h"
#include "stat_utils.h"

namespace {

// Both parts of a recombining lineage are tree nodes; without them the
// graph would lose the lineage.
TNode* newRecombinationParent(TTree& tree) {
  TNode* node = tree.newInternalNode(2);
  if (node == nullptr) {
    const char* message = "TDeme::recombination_per_lineage(): unable to allocate memory for a recombination parent";
    AOS << message << std::endl;
    throw TException(message, EXC_FATAL);
  }
  return node;
}

// The gap of the break: the first gap of the span at which the running share
// of the rates reaches u. Rounding can keep the running share below u: the
// break then falls in the last gap of the span that has a rate, so that both
// parts carry something.
int breakGap(const TNode& m, const MY_TArrayAsVector<double>& rates, const double& total, const double& u) {
  double running = 0.0;
  int lastWithRate = -1;
  for (int k = m.minPos; k < m.maxPos; ++k) {
    running += rates[k] / total;
    if (rates[k] > 0.0) lastWithRate = k;
    if (running >= u) return k;
  }
  return lastWithRate;
}

// The two parts of m for a break in gap b (between locus b and b + 1).
void splitAt(const TNode& m, int b, TNode& left, TNode& right) {
  const int L = TNode::num_linked_loci;
  for (int j = 0; j < L; ++j) {
    const bool onLeft = j <= b;
    left.carries[j] = onLeft ? m.carries[j] : 0;
    right.carries[j] = onLeft ? 0 : m.carries[j];
  }
  left.minPos = m.minPos;
  left.maxPos = m.minPos;
  for (int j = b; j >= m.minPos; --j) {
    if (m.carries[j] != 0) {
      left.maxPos = j;
      break;
    }
  }
  right.maxPos = m.maxPos;
  right.minPos = m.maxPos;
  for (int j = b + 1; j <= m.maxPos; ++j) {
    if (m.carries[j] != 0) {
      right.minPos = j;
      break;
    }
  }
}

}  // namespace

double TNode::update_recombination_proba(const int& first, const int& last,
                                         const MY_TArrayAsVector<double>* rates) const {
  if (rates == nullptr || first >= last) return 0.0;
  double sum = 0.0;
  for (int k = first; k < last; ++k) sum += (*rates)[k];
  return sum;
}

int TNode::recombinationPosition(const int& first, const int& last, const MY_TArrayAsVector<double>* rates,
                                 const double& total) const {
  long idum = seed;
  const double u = ran3(&idum);
  if (rates == nullptr || first >= last) return -1;
  double running = 0.0;
  for (int k = first; k < last; ++k) {
    running += (*rates)[k] / total;
    if (u <= running) return k;
  }
  return -1;
}

int TDeme::recombination_per_lineage(const long& s, TTree& tree) {
  if (numLineages < 2) return 0;
  if (size == 0) {
    AOS << "TDeme::recombination_per_lineage(CoalNode,time,GeneTree,pos) : deme size of population "
        << demeNumber << " is zero !" << '\n';
    return 0;
  }
  const MY_TArrayAsVector<double>& rates = *_Demes->recombRates;
  // With every rate 0 no lineage can break; each still takes its draw.
  bool anyRate = false;
  for (int k = 0; k < rates.count && !anyRate; ++k) anyRate = rates[k] != 0.0;
  if (!anyRate) {
    ran3_discard(&seed, numLineages);
    return 0;
  }
  int events = 0;
  for (int i = 0; i < numLineages; ++i) {
    TNode* m = lineages[static_cast<std::size_t>(i)];
    const double total = m->update_recombination_proba(m->minPos, m->maxPos, &rates);
    if (!(total > ran3(&seed))) continue;
    const int b = breakGap(*m, rates, total, ran3(&seed));
    TNode* left = newRecombinationParent(tree);
    TNode* right = newRecombinationParent(tree);
    splitAt(*m, b, *left, *right);
    left->time = s;
    right->time = s;
    left->desc1 = m;
    right->desc1 = m;
    m->ancestor = left;
    m->recombParent1 = left;
    m->recombParent2 = right;
    lineages[static_cast<std::size_t>(i)] = left;
    lineages.push_back(right);
    ++numLineages;
    ++totNumActiveLineages;
    ++events;
  }
  return events;
}

namespace {

constexpr double kRecombinationThreshold = 1e-10;

}  // namespace

void TDemeCollection::updateRecombinationFlag() {
  double sum = 0.0;
  if (recombRates != nullptr) {
    const int last = std::min(numLoci, recombRates->count) - 1;
    for (int k = 0; k < last; ++k) sum += (*recombRates)[k];
  }
  isRecombination = sum >= kRecombinationThreshold;
}

// ---------------------------------------------------------------------------
// Recombination-hit counters: per deme number, chromosome and gap
// ---------------------------------------------------------------------------

namespace {

int gapsPerChromosome(int numLoci) { return numLoci > 1 ? numLoci - 1 : 0; }

}  // namespace

int TDemeCollection::allocate_recombHits() {
  delete[] recombHits;
  delete[] noEffectiveRecombHits;
  recombHits = nullptr;
  noEffectiveRecombHits = nullptr;
  const long long n = static_cast<long long>(numDemes) * numIndepLoci * gapsPerChromosome(numLoci);
  recombHitsEntries_ = 0;
  if (n <= 0) return 1;
  recombHits = new (std::nothrow) int[static_cast<std::size_t>(n)];
  noEffectiveRecombHits = new (std::nothrow) int[static_cast<std::size_t>(n)];
  if (recombHits == nullptr || noEffectiveRecombHits == nullptr) {
    delete[] recombHits;
    delete[] noEffectiveRecombHits;
    recombHits = nullptr;
    noEffectiveRecombHits = nullptr;
    return 0;
  }
  recombHitsEntries_ = n;
  return 1;
}

// The counters keep the size they were made with: numLoci may have changed
// since (another chromosome), so it never sizes a fill or a read.
void TDemeCollection::initialize_recombHits() {
  if (recombHits == nullptr || noEffectiveRecombHits == nullptr) return;
  std::fill(recombHits, recombHits + recombHitsEntries_, 0);
  std::fill(noEffectiveRecombHits, noEffectiveRecombHits + recombHitsEntries_, 0);
}

int TDemeCollection::return_recombHits(const int& i) const {
  return recombHits != nullptr && i >= 0 && i < recombHitsEntries_ ? recombHits[i] : 0;
}

int TDemeCollection::return_no_effective_recombHits(const int& i) const {
  return noEffectiveRecombHits != nullptr && i >= 0 && i < recombHitsEntries_ ? noEffectiveRecombHits[i] : 0;
}

int TDemeCollection::sumRecombHits(const int* counts, long long first, long long n) const {
  if (counts == nullptr || n <= 0 || first < 0) return 0;
  const long long end = std::min(first + n, recombHitsEntries_);
  int sum = 0;
  for (long long k = first; k < end; ++k) sum += counts[k];
  return sum;
}

int TDemeCollection::number_recombHits_perDeme(const int& d) const {
  const long long perDeme = static_cast<long long>(numIndepLoci) * gapsPerChromosome(numLoci);
  return sumRecombHits(recombHits, d * perDeme, perDeme);
}

int TDemeCollection::number_no_effective_recombHits_perDeme(const int& d) const {
  const long long perDeme = static_cast<long long>(numIndepLoci) * gapsPerChromosome(numLoci);
  return sumRecombHits(noEffectiveRecombHits, d * perDeme, perDeme);
}

int TDemeCollection::number_recombHits_perDeme_perIndepLoci(const int& d, const int& c) const {
  const long long gaps = gapsPerChromosome(numLoci);
  return sumRecombHits(recombHits, (static_cast<long long>(d) * numIndepLoci + c) * gaps, gaps);
}

int TDemeCollection::number_no_effective_recombHits_perDeme_perIndepLoci(const int& d, const int& c) const {
  const long long gaps = gapsPerChromosome(numLoci);
  return sumRecombHits(noEffectiveRecombHits, (static_cast<long long>(d) * numIndepLoci + c) * gaps, gaps);
}
