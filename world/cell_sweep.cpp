#include "cell_sweep.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The arrival series (from north, south, east, west) in which the neighbour
// in each dealing direction (north, west, south, east) receives: the north
// neighbour receives from the south, and so on.
constexpr int kArrivalSlot[4] = {1, 2, 0, 3};

// The order in which the 16-bit store meets the arrivals of one sender:
// the neighbours north, south, east and west, by dealing direction.
constexpr int kRecordOrder[4] = {DIR_NORTH, DIR_SOUTH, DIR_EAST, DIR_WEST};

// Entries of one record in a layer's part of a row: N, mN, mS, mE, mW.
constexpr std::size_t kRecordEntries = 5;

template <class V>
V clampedEntry(const std::int64_t& value) {
  return static_cast<V>(std::clamp<std::int64_t>(value, std::numeric_limits<V>::min(), std::numeric_limits<V>::max()));
}

}  // namespace

CellSweep::CellSweep(MY_TIArrayAsVector<cell>& cells, StateDB& store, int model)
    : cells_(cells.data),
      count_(static_cast<int>(cells.count)),
      model_(model),
      store_(store),
      ready_(false),
      pendingMask_(0),
      growthRateBits_(0),
      growthRateTaken_(false) {
  ready_ = matches();
  if (!ready_) return;
  const std::size_t count = static_cast<std::size_t>(count_);
  moving_.resize(count);
  fixed_.resize(count);
  if (model_ != 1) binomials_.resize(count);
  commitAfter_.resize(count);
  int last = 0;
  int reach = 0;  // the largest distance in the list between neighbours
  for (int i = 0; i < count_; ++i) {
    const cell* c = cells_[i];
    last = std::max(last, i);
    for (const cell* x : {c->north, c->west, c->south, c->east}) {
      if (x == nullptr) continue;
      last = std::max(last, x->dbIndex);
      reach = std::max(reach, std::abs(x->dbIndex - i));
    }
    commitAfter_[static_cast<std::size_t>(i)] = last;
  }
  // At step i the cells waiting lie within i - reach .. i + reach.
  const std::size_t ring = std::bit_ceil(2 * static_cast<std::size_t>(reach) + 2);
  pending_.assign(ring, Pending{{0, 0, 0, 0}, 0});
  pendingMask_ = ring - 1;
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
    // A balance left from outside would be committed with the next
    // generation; the cells' own steps keep it.
    if (c->states[0].BilanMigr != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The cells' state in and out

void CellSweep::takeShares(int i) {
  cell::DispersalShares d;
  // Model 1 sends nobody to a neighbour that is not accessible.
  cells_[i]->collectDispersalShares(0, model_ == 1, d);
  Fixed& f = fixed_[static_cast<std::size_t>(i)];
  for (int dir = 0; dir < 4; ++dir) f.to[dir] = d.to[dir] != nullptr ? d.to[dir]->dbIndex : -1;
  f.shares = cell::dealingOf(d);
  f.anyUsable = d.weightSum != 0.0f;
  if (model_ != 1) cell::binomialProbabilities(f.shares, binomials_[static_cast<std::size_t>(i)].p);
}

void CellSweep::takeCells() {
  if (!ready_) return;
  for (int i = 0; i < count_; ++i) {
    const State& s = cells_[i]->states[0];
    Moving& m = moving_[static_cast<std::size_t>(i)];
    m.N = s.N;
    m.growthFraction = s.FractionalGrowth;
    m.carried[DIR_NORTH] = s.FractionalMigr_N;
    m.carried[DIR_WEST] = s.FractionalMigr_W;
    m.carried[DIR_SOUTH] = s.FractionalMigr_S;
    m.carried[DIR_EAST] = s.FractionalMigr_E;
    m.colonised = cells_[i]->colonised;
  }
  refreshLandscape();
}

void CellSweep::giveBack() {
  if (!ready_) return;
  for (int i = 0; i < count_; ++i) {
    State& s = cells_[i]->states[0];
    const Moving& m = moving_[static_cast<std::size_t>(i)];
    s.N = m.N;
    s.FractionalGrowth = m.growthFraction;
    s.FractionalMigr_N = m.carried[DIR_NORTH];
    s.FractionalMigr_W = m.carried[DIR_WEST];
    s.FractionalMigr_S = m.carried[DIR_SOUTH];
    s.FractionalMigr_E = m.carried[DIR_EAST];
    cells_[i]->colonised = m.colonised;
  }
}

void CellSweep::refreshLandscape() {
  if (!ready_) return;
  for (int i = 0; i < count_; ++i) {
    moving_[static_cast<std::size_t>(i)].K = cells_[i]->states[0].K;
    takeShares(i);
  }
  growthRateTaken_ = false;
}

void CellSweep::takeGrowthRate(float r) {
  std::uint32_t bits;
  std::memcpy(&bits, &r, sizeof bits);
  if (growthRateTaken_ && bits == growthRateBits_) return;
  for (int i = 0; i < count_; ++i) {
    // Only a layer with capacity grows.
    const int K = moving_[static_cast<std::size_t>(i)].K;
    fixed_[static_cast<std::size_t>(i)].rOverK = K > 0 ? cell::GrowthLaw::of(r, K).rOverK : 0.0f;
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
  if (store_.shortSeries()) {
    sweep(rates, static_cast<std::int16_t*>(row));
  } else {
    sweep(rates, static_cast<std::int32_t*>(row));
  }
  sendReports(t);
  current = cells_[count_ - 1];
}

// Every cell steps in list order; each is committed as soon as the last
// cell that can send to it has stepped, while its state is still at hand.
// Model 1 draws nothing and a step reads no other cell's N, so its steps
// are taken a block of cells at a time: first the growth of every cell of
// the block, whose chains of arithmetic then run side by side, then their
// dealing. The values are those of the steps one after the other.
template <class V>
void CellSweep::sweep(const DemographicRates& rates, V* row) {
  constexpr int kBlock = 64;
  int next = 0;
  const V* ready = row;
  for (int first = 0; first < count_; first += kBlock) {
    const int end = std::min(count_, first + kBlock);
    if (model_ == 1) {
      for (int i = first; i < end; ++i) growCell(i, rates);
    }
    for (int i = first; i < end; ++i) {
      if (model_ == 1) {
        disperseCell(i, rates);
      } else {
        stepCell(i, rates);
      }
      for (; next < count_ && commitAfter_[static_cast<std::size_t>(next)] <= i; ++next) {
        const V* end = row + (static_cast<std::size_t>(next) + 1) * kRecordEntries;
        if (end > ready) ready = static_cast<const V*>(store_.prepareThrough(end));
        commitCell(next, row);
      }
    }
  }
}

void CellSweep::growCell(int i, const DemographicRates& rates) {
  Moving& m = moving_[static_cast<std::size_t>(i)];
  if (m.N <= 0 || m.K <= 0) return;  // not taken
  const Fixed& f = fixed_[static_cast<std::size_t>(i)];
  m.N = cell::growBevertonHolt(m.N, m.growthFraction, cell::GrowthLaw{1.0f + rates.growth[0], f.rOverK});
}

// A grown N of 0 deals nothing, so a cell taken for its step is one with
// N > 0 and K > 0 after its growth as before it.
void CellSweep::disperseCell(int i, const DemographicRates& rates) {
  Moving& m = moving_[static_cast<std::size_t>(i)];
  if (m.N <= 0 || m.K <= 0) return;
  const Fixed& f = fixed_[static_cast<std::size_t>(i)];
  int counts[4] = {0, 0, 0, 0};
  if (cell::dealCarryingFractions(m.N, m.carried, f.shares, f.anyUsable, rates.oneLayerMigration, counts)) {
    send(i, counts);
  }
}

void CellSweep::sendReports(int t) {
  for (const Report& r : stepReports_) store_.noteOverflow(r.where, t, r.value);
  for (const Report& r : commitReports_) store_.noteOverflow(r.where, t, r.value);
  stepReports_.clear();
  commitReports_.clear();
}

// The per-cell steps of cell_models.cpp on the sweep's copies. A cell that
// is empty or has no capacity records no emigrants: its neighbours'
// arrivals from it stay 0.
void CellSweep::stepCell(int i, const DemographicRates& rates) {
  Moving& m = moving_[static_cast<std::size_t>(i)];
  if (m.N <= 0 || m.K <= 0) return;
  const Fixed& f = fixed_[static_cast<std::size_t>(i)];
  const cell::GrowthLaw law{1.0f + rates.growth[0], f.rOverK};
  int counts[4] = {0, 0, 0, 0};
  bool dispersed;
  if (model_ == 1) {
    dispersed = cell::stepCarryingFractions(m.N, m.growthFraction, law, m.carried, f.shares, f.anyUsable,
                                            rates.oneLayerMigration, counts);
  } else {
    dispersed = cell::stepDealingBinomials(model_ == 3, m.N, m.growthFraction, law, f.shares,
                                           binomials_[static_cast<std::size_t>(i)].p, f.anyUsable,
                                           rates.oneLayerMigration, counts);
  }
  if (dispersed) send(i, counts);
}

void CellSweep::send(int i, const int counts[4]) {
  const Fixed& f = fixed_[static_cast<std::size_t>(i)];
  int sent = 0;
  for (int dir = 0; dir < 4; ++dir) {
    if (f.to[dir] < 0) continue;
    pendingOf(f.to[dir]).from[kArrivalSlot[dir]] = counts[dir];
    sent += counts[dir];
  }
  pendingOf(i).sent += sent;
  // Counts are never negative: their bits together exceed the 16-bit range
  // exactly when one of them does.
  if ((counts[0] | counts[1] | counts[2] | counts[3]) > std::numeric_limits<std::int16_t>::max() &&
      store_.shortSeries()) {
    reportWideArrivals(i, counts);
  }
}

void CellSweep::reportWideArrivals(int i, const int counts[4]) {
  const Fixed& f = fixed_[static_cast<std::size_t>(i)];
  for (const int dir : kRecordOrder) {
    if (f.to[dir] >= 0 && counts[dir] > std::numeric_limits<std::int16_t>::max()) {
      stepReports_.push_back({cells_[f.to[dir]], counts[dir]});
    }
  }
}

// The commit of a cell (State::commitBalance) and its records of the
// generation, N then the arrivals from north, south, east and west; its
// place in the ring is left empty for the cell that takes it next.
template <class V>
void CellSweep::commitCell(int i, V* row) {
  Moving& m = moving_[static_cast<std::size_t>(i)];
  Pending& p = pendingOf(i);
  const std::int64_t arrived = static_cast<std::int64_t>(p.from[0]) + p.from[1] + p.from[2] + p.from[3];
  const std::int64_t sum = static_cast<std::int64_t>(m.N) + arrived - p.sent;
  V* entry = row + static_cast<std::size_t>(i) * kRecordEntries;
  if (sum >= 0 && sum <= std::numeric_limits<V>::max()) [[likely]] {
    m.N = static_cast<int>(sum);
    entry[0] = static_cast<V>(sum);
  } else {
    commitOutOfRange(i, sum, entry[0]);
  }
  if (m.N > 0) m.colonised = true;
  // Arrivals are never negative, and one beyond the store's range was
  // reported when it was sent.
  if ((p.from[0] | p.from[1] | p.from[2] | p.from[3]) <= std::numeric_limits<V>::max()) [[likely]] {
    for (int k = 0; k < 4; ++k) entry[k + 1] = static_cast<V>(p.from[k]);
  } else {
    for (int k = 0; k < 4; ++k) entry[k + 1] = clampedEntry<V>(p.from[k]);
  }
  p = Pending{{0, 0, 0, 0}, 0};
}

// A negative sum (logged, 0) or one beyond what the store holds (reported
// with the generation's reports, stored clamped).
template <class V>
void CellSweep::commitOutOfRange(int i, const std::int64_t& sum, V& entry) {
  const std::int64_t n = State::committedDensity(sum, cells_[i]);
  moving_[static_cast<std::size_t>(i)].N = static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
  if (n > std::numeric_limits<V>::max()) commitReports_.push_back({cells_[i], n});
  entry = clampedEntry<V>(n);
}
