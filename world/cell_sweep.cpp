#include "cell_sweep.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The order in which the 16-bit store meets the arrivals of one sender:
// the neighbours north, south, east and west, by dealing direction.
constexpr int kRecordOrder[4] = {DIR_NORTH, DIR_SOUTH, DIR_EAST, DIR_WEST};

// Entries of one record in a layer's part of a row: N, mN, mS, mE, mW.
constexpr std::size_t kRecordEntries = 5;

template <class V>
V clampedEntry(const std::int64_t& value) {
  return static_cast<V>(std::clamp<std::int64_t>(value, std::numeric_limits<V>::min(), std::numeric_limits<V>::max()));
}

using celllanes::lanesAt;
using celllanes::putLanes;
using I4 = celllanes::Lanes<4>::I;

}  // namespace

CellSweepArrays CellSweep::arrays() {
  CellSweepArrays a{};
  a.n = n_.data();
  a.growthFraction = growthFraction_.data();
  a.colonised = colonised_.data();
  a.k = k_.data();
  a.rOverK = rOverK_.data();
  a.flags = flags_.data();
  a.groupOffset = groupOffset_.data();
  for (int d = 0; d < 4; ++d) {
    a.carried[d] = carried_[d].data();
    a.share[d] = share_[d].data();
    a.dealt[d] = dealt_[d].data();
    a.sender[d] = sender_[d].data();
  }
  return a;
}

CellSweep::CellSweep(MY_TIArrayAsVector<cell>& cells, StateDB& store, int model)
    : cells_(cells.data),
      count_(static_cast<int>(cells.count)),
      padded_(0),
      model_(model),
      store_(store),
      ready_(false),
      growthRateBits_(0),
      growthRateTaken_(false),
      stepLanes_(nullptr) {
  ready_ = matches();
  if (!ready_) return;
  padded_ = ((count_ + kLanes - 1) / kLanes + 1) * kLanes;
  stepLanes_ = narrowLanesOnly_ ? nullptr : wideCellLanesStep();
  if (stepLanes_ == nullptr) stepLanes_ = &celllanes::stepBlock<kCommitLanes>;
  const std::size_t n = static_cast<std::size_t>(padded_);
  n_.assign(n, 0);
  growthFraction_.assign(n, 0.0f);
  colonised_.assign(n, 0);
  k_.assign(n, 0);
  rOverK_.assign(n, 0.0f);
  flags_.assign(n, 0);
  for (int d = 0; d < 4; ++d) {
    carried_[d].assign(n, 0.0f);
    share_[d].assign(n, 0.0f);
    dealt_[d].assign(n, 0);
    sender_[d].assign(n, 0);
  }
  groupOffset_.assign(n, kIrregular);
  linkSenders();
  if (model_ != 1) binomials_.resize(n);
  commitAfter_.resize(static_cast<std::size_t>(count_));
  int last = 0;
  for (int i = 0; i < count_; ++i) {
    const cell* c = cells_[i];
    last = std::max(last, i);
    for (const cell* x : {c->north, c->west, c->south, c->east}) {
      if (x != nullptr) last = std::max(last, x->dbIndex);
    }
    commitAfter_[static_cast<std::size_t>(i)] = last;
  }
  takeCells();
}

CellSweep::~CellSweep() {
  if (ready_) giveBack();
}

bool CellSweep::matches() const {
  if (model_ < 1 || model_ > 3 || count_ <= 0 || store_.numRecords() != count_ || store_.layerRow(0, 0) == nullptr) {
    return false;
  }
  const auto listed = [&](const cell* n) {
    return n == nullptr || (n->dbIndex >= 0 && n->dbIndex < count_ && cells_[n->dbIndex] == n);
  };
  for (int i = 0; i < count_; ++i) {
    const cell* c = cells_[i];
    if (c == nullptr || c->dbIndex != i || c->numLayers != 1 || c->history != store_.demes.data[i] ||
        c->history->numLayers != 1) {
      return false;
    }
    if (!listed(c->north) || !listed(c->west) || !listed(c->south) || !listed(c->east)) return false;
    // An arrival is gathered from the one neighbour facing the cell on
    // that side, so the links must go both ways.
    if ((c->north != nullptr && c->north->south != c) || (c->south != nullptr && c->south->north != c) ||
        (c->west != nullptr && c->west->east != c) || (c->east != nullptr && c->east->west != c)) {
      return false;
    }
    // A balance left from outside would be committed with the next
    // generation; the cells' own steps keep it.
    if (c->states[0].BilanMigr != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The cells' state in and out

bool CellSweep::narrowLanesOnly_ = false;

void CellSweep::takeShares(int i) {
  cell::DispersalShares d;
  // Model 1 sends nobody to a neighbour that is not accessible.
  cells_[i]->collectDispersalShares(0, model_ == 1, d);
  const std::size_t at = static_cast<std::size_t>(i);
  int flags = d.weightSum != 0.0f ? kAnyUsable : 0;
  for (int dir = 0; dir < 4; ++dir) {
    share_[dir][at] = d.share[dir];
    if (d.to[dir] != nullptr) flags |= 1 << dir;
  }
  flags_[at] = flags;
  if (model_ != 1) cell::binomialProbabilities(cell::dealingOf(d), binomials_[at].p);
}

void CellSweep::linkSenders() {
  for (int j = 0; j < count_; ++j) {
    const cell* c = cells_[j];
    const cell* sides[4] = {c->north, c->south, c->east, c->west};
    for (int k = 0; k < 4; ++k) {
      sender_[k][static_cast<std::size_t>(j)] =
          sides[k] != nullptr ? sides[k]->dbIndex : padded_ - kCommitLanes + j % kCommitLanes;
    }
  }
  for (int first = 0; first + kCommitLanes <= count_; first += kCommitLanes) {
    bool regular = true;
    for (int k = 0; k < 4 && regular; ++k) {
      const int offset = sender_[k][static_cast<std::size_t>(first)] - first;
      for (int lane = 1; lane < kCommitLanes; ++lane) {
        regular = regular && sender_[k][static_cast<std::size_t>(first + lane)] - (first + lane) == offset;
      }
    }
    if (!regular) continue;
    for (int k = 0; k < 4; ++k) {
      groupOffset_[static_cast<std::size_t>(first + k)] = sender_[k][static_cast<std::size_t>(first)] - first;
    }
  }
}

void CellSweep::takeCells() {
  if (!ready_) return;
  for (int i = 0; i < count_; ++i) {
    const State& s = cells_[i]->states[0];
    const std::size_t at = static_cast<std::size_t>(i);
    n_[at] = s.N;
    growthFraction_[at] = s.FractionalGrowth;
    carried_[DIR_NORTH][at] = s.FractionalMigr_N;
    carried_[DIR_WEST][at] = s.FractionalMigr_W;
    carried_[DIR_SOUTH][at] = s.FractionalMigr_S;
    carried_[DIR_EAST][at] = s.FractionalMigr_E;
    colonised_[at] = cells_[i]->colonised ? 1 : 0;
  }
  refreshLandscape();
}

void CellSweep::giveBack() {
  if (!ready_) return;
  for (int i = 0; i < count_; ++i) {
    State& s = cells_[i]->states[0];
    const std::size_t at = static_cast<std::size_t>(i);
    s.N = n_[at];
    s.FractionalGrowth = growthFraction_[at];
    s.FractionalMigr_N = carried_[DIR_NORTH][at];
    s.FractionalMigr_W = carried_[DIR_WEST][at];
    s.FractionalMigr_S = carried_[DIR_SOUTH][at];
    s.FractionalMigr_E = carried_[DIR_EAST][at];
    cells_[i]->colonised = colonised_[at] != 0;
  }
}

void CellSweep::refreshLandscape() {
  if (!ready_) return;
  for (int i = 0; i < count_; ++i) {
    k_[static_cast<std::size_t>(i)] = cells_[i]->states[0].K;
    takeShares(i);
  }
  growthRateTaken_ = false;
}

void CellSweep::takeGrowthRate(float r) {
  std::uint32_t bits;
  std::memcpy(&bits, &r, sizeof bits);
  if (growthRateTaken_ && bits == growthRateBits_) return;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count_); ++i) {
    // Only a layer with capacity grows.
    rOverK_[i] = k_[i] > 0 ? cell::GrowthLaw::of(r, k_[i]).rOverK : 0.0f;
  }
  growthRateBits_ = bits;
  growthRateTaken_ = true;
}

// ---------------------------------------------------------------------------
// One generation

void CellSweep::runGeneration(int t, const DemographicRates& rates, cell*& current) {
  if (!ready_) return;
  takeGrowthRate(rates.growth[0]);
  void* row = store_.layerRow(t, 0);
  const bool clearRow = store_.takeClearRow(t);
  if (store_.shortSeries()) {
    sweep(rates, static_cast<std::int16_t*>(row), clearRow);
  } else {
    sweep(rates, static_cast<std::int32_t*>(row), clearRow);
  }
  sendReports(t);
  current = cells_[count_ - 1];
}

// The cells step a block at a time; then every cell whose senders have all
// stepped is committed, while what they dealt is still at hand.
template <class V>
void CellSweep::sweep(const DemographicRates& rates, V* row, bool clearRow) {
  static_assert(kBlock % kLanes == 0);
  const float onePlusR = 1.0f + rates.growth[0];
  const CellSweepArrays a = arrays();
  int next = 0;
  const V* ready = row;
  for (int first = 0; first < count_; first += kBlock) {
    const int end = std::min(count_, first + kBlock);
    if (model_ == 1) {
      std::uint8_t settle[kBlock];
      if (stepLanes_(a, first, end, onePlusR, rates.oneLayerMigration, store_.shortSeries(), settle)) {
        settleLanes(first, end - first, settle);
      }
    } else {
      for (int i = first; i < end; ++i) stepCell(i, rates);
    }
    // Whole groups: the last cell of a group is the last to become ready.
    for (; next < count_; next += kCommitLanes) {
      const int last = std::min(count_, next + kCommitLanes) - 1;
      if (commitAfter_[static_cast<std::size_t>(last)] >= end) break;
      commitLanes(a, next, row, clearRow, ready);
    }
  }
}

// The cells whose dealing sends more than they hold, or whose counts the
// 16-bit store cannot hold, one by one in list order.
void CellSweep::settleLanes(int first, int count, const std::uint8_t* settle) {
  for (int c = 0; c < count; ++c) {
    if (settle[c] == 0) continue;
    const std::size_t at = static_cast<std::size_t>(first + c);
    int counts[4];
    std::int64_t total = 0;
    for (int dir = 0; dir < 4; ++dir) {
      counts[dir] = dealt_[dir][at];
      total += counts[dir];
    }
    cell::takeBackExcessEmigrants(counts, total, n_[at]);
    for (int dir = 0; dir < 4; ++dir) dealt_[dir][at] = counts[dir];
    reportWideArrivals(first + c, counts);
  }
}

void CellSweep::sendReports(int t) {
  for (const Report& r : stepReports_) store_.noteOverflow(r.where, t, r.value);
  for (const Report& r : commitReports_) store_.noteOverflow(r.where, t, r.value);
  stepReports_.clear();
  commitReports_.clear();
}

// The per-cell step of models 2 and 3 (cell_models.cpp) on the sweep's
// copies. A cell that is empty or has no capacity deals nothing.
void CellSweep::stepCell(int i, const DemographicRates& rates) {
  const std::size_t at = static_cast<std::size_t>(i);
  int counts[4] = {0, 0, 0, 0};
  if (n_[at] > 0 && k_[at] > 0) {
    cell::DealingShares shares;
    for (int dir = 0; dir < 4; ++dir) {
      shares.share[dir] = share_[dir][at];
      shares.usable[dir] = (flags_[at] >> dir) & 1;
    }
    const cell::GrowthLaw law{1.0f + rates.growth[0], rOverK_[at]};
    // Counts stay 0 where nothing is dispersed.
    cell::stepDealingBinomials(model_ == 3, n_[at], growthFraction_[at], law, shares, binomials_[at].p,
                               (flags_[at] & kAnyUsable) != 0, rates.oneLayerMigration, counts);
    reportWideArrivals(i, counts);
  }
  for (int dir = 0; dir < 4; ++dir) dealt_[dir][at] = counts[dir];
}

void CellSweep::reportWideArrivals(int i, const int counts[4]) {
  // Counts are never negative: their bits together exceed the 16-bit range
  // exactly when one of them does.
  if ((counts[0] | counts[1] | counts[2] | counts[3]) <= std::numeric_limits<std::int16_t>::max() ||
      !store_.shortSeries()) {
    return;
  }
  const cell* c = cells_[i];
  const cell* const receivers[4] = {c->north, c->west, c->south, c->east};  // by dealing direction
  for (const int dir : kRecordOrder) {
    // Only a usable neighbour is dealt anything.
    if (counts[dir] > std::numeric_limits<std::int16_t>::max()) stepReports_.push_back({receivers[dir], counts[dir]});
  }
}

namespace {

using S4 = short __attribute__((vector_size(8)));

// The four arrivals of a record, after its N; in a 16-bit store they were
// checked to fit it.
template <class V>
void putArrivals(V* entry, const I4& arrivals) {
  if constexpr (sizeof(V) == sizeof(int)) {
    putLanes(entry, arrivals);
  } else {
#if defined(__SSE2__)
    // Values that fit lose nothing to the saturating pack.
    const __m128i packed = _mm_packs_epi32(reinterpret_cast<__m128i>(arrivals), reinterpret_cast<__m128i>(arrivals));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(entry), packed);
#else
    putLanes(entry, __builtin_convertvector(arrivals, S4));
#endif
  }
}

}  // namespace

template <class V>
void CellSweep::commitLanes(const CellSweepArrays& a, int first, V* row, bool clearRow, const V*& ready) {
  const std::size_t i = static_cast<std::size_t>(first);
  const int* offset = a.groupOffset + i;
  const auto oneByOne = [&] {
    for (int c = first; c < std::min(count_, first + kCommitLanes); ++c) commitCell(a, c, row, clearRow, ready);
  };
  if (offset[0] == kIrregular) {
    oneByOne();
    return;
  }
  const I4 n = lanesAt<I4>(a.n + i);
  const I4 sent =
      lanesAt<I4>(a.dealt[0] + i) + lanesAt<I4>(a.dealt[1] + i) + lanesAt<I4>(a.dealt[2] + i) + lanesAt<I4>(a.dealt[3] + i);
  // From the north, south, east and west.
  const I4 f0 = lanesAt<I4>(a.dealt[DIR_SOUTH] + (static_cast<std::ptrdiff_t>(i) + offset[0]));
  const I4 f1 = lanesAt<I4>(a.dealt[DIR_NORTH] + (static_cast<std::ptrdiff_t>(i) + offset[1]));
  const I4 f2 = lanesAt<I4>(a.dealt[DIR_WEST] + (static_cast<std::ptrdiff_t>(i) + offset[2]));
  const I4 f3 = lanesAt<I4>(a.dealt[DIR_EAST] + (static_cast<std::ptrdiff_t>(i) + offset[3]));
  const I4 anyArrival = f0 | f1 | f2 | f3;
  // Nothing is negative; below 2^28 everything, the sum included, is exact
  // in int. Larger values and sums out of the store's range go one by one.
  constexpr int kSmall = 1 << 28;
  if (celllanes::laneBits<kCommitLanes>(((n | sent | anyArrival) & ~(kSmall - 1)) != 0) != 0) {
    oneByOne();
    return;
  }
  const I4 sum = n + (f0 + f1 + f2 + f3) - sent;
  constexpr int kMax = std::numeric_limits<V>::max();
  if (celllanes::laneBits<kCommitLanes>((sum < 0) | (sum > kMax) | (anyArrival > kMax)) != 0) {
    oneByOne();
    return;
  }
  putLanes(a.n + i, sum);
  putLanes(a.colonised + i, lanesAt<I4>(a.colonised + i) | ((sum > 0) & 1));
  const int write = clearRow ? celllanes::laneBits<kCommitLanes>((sum | anyArrival) != 0) : (1 << kCommitLanes) - 1;
  if (write == 0) return;
  V* entry = row + i * kRecordEntries;
  V* const end = entry + kCommitLanes * kRecordEntries;
  if (end > ready) ready = static_cast<const V*>(store_.prepareThrough(entry, end));
  // The arrivals of each cell together: a four by four transposition.
  const I4 lowPairs = __builtin_shufflevector(f0, f1, 0, 4, 1, 5);
  const I4 lowPairs2 = __builtin_shufflevector(f2, f3, 0, 4, 1, 5);
  const I4 highPairs = __builtin_shufflevector(f0, f1, 2, 6, 3, 7);
  const I4 highPairs2 = __builtin_shufflevector(f2, f3, 2, 6, 3, 7);
  const I4 byCell[kCommitLanes] = {__builtin_shufflevector(lowPairs, lowPairs2, 0, 1, 4, 5),
                             __builtin_shufflevector(lowPairs, lowPairs2, 2, 3, 6, 7),
                             __builtin_shufflevector(highPairs, highPairs2, 0, 1, 4, 5),
                             __builtin_shufflevector(highPairs, highPairs2, 2, 3, 6, 7)};
  for (int lane = 0; lane < kCommitLanes; ++lane, entry += kRecordEntries) {
    if ((write & (1 << lane)) == 0) continue;
    entry[0] = static_cast<V>(sum[lane]);
    putArrivals(entry + 1, byCell[lane]);
  }
}

// The commit of a cell (State::commitBalance): its arrivals, gathered from
// what the neighbour on each side dealt towards it, less what it dealt
// itself; then its records of the generation, N and the arrivals from
// north, south, east and west, unless they are all 0 and the row still
// holds the zeros it was cleared with. `ready` is the end of the row's
// part whose pages are ready.
template <class V>
void CellSweep::commitCell(const CellSweepArrays& a, int i, V* row, bool clearRow, const V*& ready) {
  const std::size_t at = static_cast<std::size_t>(i);
  const int from[4] = {a.dealt[DIR_SOUTH][a.sender[0][at]], a.dealt[DIR_NORTH][a.sender[1][at]],
                       a.dealt[DIR_WEST][a.sender[2][at]], a.dealt[DIR_EAST][a.sender[3][at]]};
  const int sent = a.dealt[0][at] + a.dealt[1][at] + a.dealt[2][at] + a.dealt[3][at];
  const std::int64_t arrived = static_cast<std::int64_t>(from[0]) + from[1] + from[2] + from[3];
  const std::int64_t sum = static_cast<std::int64_t>(a.n[at]) + arrived - sent;
  int n;
  V recorded;
  if (sum >= 0 && sum <= std::numeric_limits<V>::max()) [[likely]] {
    n = static_cast<int>(sum);
    recorded = static_cast<V>(sum);
  } else {
    n = commitOutOfRange(i, sum, recorded);
  }
  a.n[at] = n;
  if (n > 0) a.colonised[at] = 1;
  // Neither densities nor arrivals are ever negative.
  const int any = n | from[0] | from[1] | from[2] | from[3];
  if (any == 0 && clearRow) return;
  V* entry = row + at * kRecordEntries;
  if (entry + kRecordEntries > ready) ready = static_cast<const V*>(store_.prepareThrough(entry, entry + kRecordEntries));
  entry[0] = recorded;
  // One arrival beyond the store's range was reported when it was sent.
  if ((from[0] | from[1] | from[2] | from[3]) <= std::numeric_limits<V>::max()) [[likely]] {
    for (int k = 0; k < 4; ++k) entry[k + 1] = static_cast<V>(from[k]);
  } else {
    for (int k = 0; k < 4; ++k) entry[k + 1] = clampedEntry<V>(from[k]);
  }
}

// A negative sum (logged, 0) or one beyond what the store holds (reported
// with the generation's reports, stored clamped).
template <class V>
int CellSweep::commitOutOfRange(int i, const std::int64_t& sum, V& recorded) {
  const std::int64_t n = State::committedDensity(sum, cells_[i]);
  if (n > std::numeric_limits<V>::max()) commitReports_.push_back({cells_[i], n});
  recorded = clampedEntry<V>(n);
  return static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
}
