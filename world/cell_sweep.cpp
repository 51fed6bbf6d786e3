#include "cell_sweep.h"

#include <algorithm>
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

template <class V>
V clampedEntry(const std::int64_t& value) {
  return static_cast<V>(std::clamp<std::int64_t>(value, std::numeric_limits<V>::min(), std::numeric_limits<V>::max()));
}

}  // namespace

CellSweep::CellSweep(MY_TIArrayAsVector<cell>& cells, StateDB& store, int model)
    : cells_(cells.data),
      count_(static_cast<int>(cells.count)),
      layers_(cells.count > 0 && cells.data[0] != nullptr ? cells.data[0]->numLayers : 0),
      model_(model),
      store_(store),
      ready_(false),
      growthRateBits_(0),
      growthRateTaken_(false) {
  ready_ = matches();
  if (!ready_) return;
  const std::size_t entries = static_cast<std::size_t>(layers_) * static_cast<std::size_t>(count_);
  state_.resize(entries);
  arrivals_.assign(entries, Arrivals{{0, 0, 0, 0}, 0});
  colonised_.resize(static_cast<std::size_t>(count_));
  commitAfter_.resize(static_cast<std::size_t>(count_));
  int last = 0;
  for (int i = 0; i < count_; ++i) {
    const cell* c = cells_[i];
    last = std::max(last, i);
    for (const cell* n : {c->north, c->west, c->south, c->east}) {
      if (n != nullptr) last = std::max(last, n->dbIndex);
    }
    commitAfter_[static_cast<std::size_t>(i)] = last;
  }
  takeCells();
}

CellSweep::~CellSweep() {
  if (ready_) giveBack();
}

bool CellSweep::matches() const {
  if (model_ < 1 || model_ > 3 || count_ <= 0 || layers_ < 1 || store_.numRecords() != count_) return false;
  for (int l = 0; l < layers_; ++l) {
    if (store_.layerRow(0, l) == nullptr) return false;
  }
  const auto listed = [&](const cell* n) {
    return n == nullptr || (n->dbIndex >= 0 && n->dbIndex < count_ && cells_[n->dbIndex] == n);
  };
  for (int i = 0; i < count_; ++i) {
    const cell* c = cells_[i];
    if (c == nullptr || c->dbIndex != i || c->numLayers != layers_ || c->history != store_.demes.data[i] ||
        c->history->numLayers != layers_) {
      return false;
    }
    if (!listed(c->north) || !listed(c->west) || !listed(c->south) || !listed(c->east)) return false;
    // A balance left from outside would be committed with the next
    // generation; the cells' own steps keep it.
    for (int l = 0; l < layers_; ++l) {
      if (c->states[l].BilanMigr != 0) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The cells' state in and out

void CellSweep::takeShares(int layer, int i) {
  cell::DispersalShares d;
  // Model 1 sends nobody to a neighbour that is not accessible.
  cells_[i]->collectDispersalShares(layer, model_ == 1, d);
  LayerCell& c = at(layer, i);
  for (int dir = 0; dir < 4; ++dir) {
    c.to[dir] = d.to[dir] != nullptr ? d.to[dir]->dbIndex : -1;
    c.share[dir] = d.share[dir];
  }
}

void CellSweep::takeCells() {
  if (!ready_) return;
  for (int l = 0; l < layers_; ++l) {
    for (int i = 0; i < count_; ++i) {
      const State& s = cells_[i]->states[l];
      LayerCell& c = at(l, i);
      c.N = s.N;
      c.K = s.K;
      c.growthFraction = s.FractionalGrowth;
      c.carried[DIR_NORTH] = s.FractionalMigr_N;
      c.carried[DIR_WEST] = s.FractionalMigr_W;
      c.carried[DIR_SOUTH] = s.FractionalMigr_S;
      c.carried[DIR_EAST] = s.FractionalMigr_E;
      takeShares(l, i);
    }
  }
  for (int i = 0; i < count_; ++i) colonised_[static_cast<std::size_t>(i)] = cells_[i]->colonised ? 1 : 0;
  growthRateTaken_ = false;
}

void CellSweep::takeGrowthRate(float r) {
  std::uint32_t bits;
  std::memcpy(&bits, &r, sizeof bits);
  if (growthRateTaken_ && bits == growthRateBits_) return;
  for (int l = 0; l < layers_; ++l) {
    for (int i = 0; i < count_; ++i) {
      LayerCell& c = at(l, i);
      // Only a layer with capacity grows.
      c.rOverK = c.K > 0 ? cell::GrowthLaw::of(r, c.K).rOverK : 0.0f;
    }
  }
  growthRateBits_ = bits;
  growthRateTaken_ = true;
}

void CellSweep::giveBack() {
  if (!ready_) return;
  for (int l = 0; l < layers_; ++l) {
    for (int i = 0; i < count_; ++i) {
      State& s = cells_[i]->states[l];
      const LayerCell& c = at(l, i);
      s.N = c.N;
      s.FractionalGrowth = c.growthFraction;
      s.FractionalMigr_N = c.carried[DIR_NORTH];
      s.FractionalMigr_W = c.carried[DIR_WEST];
      s.FractionalMigr_S = c.carried[DIR_SOUTH];
      s.FractionalMigr_E = c.carried[DIR_EAST];
    }
  }
  for (int i = 0; i < count_; ++i) cells_[i]->colonised = colonised_[static_cast<std::size_t>(i)] != 0;
}

void CellSweep::refreshLandscape() {
  if (!ready_) return;
  for (int l = 0; l < layers_; ++l) {
    for (int i = 0; i < count_; ++i) {
      at(l, i).K = cells_[i]->states[l].K;
      takeShares(l, i);
    }
  }
  growthRateTaken_ = false;
}

// ---------------------------------------------------------------------------
// One generation

void CellSweep::runGeneration(int t, const DemographicRates& rates, cell*& current) {
  if (!ready_) return;
  takeGrowthRate(rates.growth[0]);
  store_.prepareGeneration(t);
  const bool narrow = store_.shortSeries();
  if (layers_ == 1) {
    void* row = store_.layerRow(t, 0);
    if (narrow) {
      sweepOneLayer(rates, static_cast<std::int16_t*>(row));
    } else {
      sweepOneLayer(rates, static_cast<std::int32_t*>(row));
    }
  } else {
    for (int l = 0; l < layers_; ++l) stepLayer(l, rates);
    for (int l = 0; l < layers_; ++l) {
      void* row = store_.layerRow(t, l);
      if (narrow) {
        commitLayer(l, static_cast<std::int16_t*>(row));
      } else {
        commitLayer(l, static_cast<std::int32_t*>(row));
      }
    }
  }
  sendReports(t);
  current = cells_[count_ - 1];
}

template <class V>
void CellSweep::sweepOneLayer(const DemographicRates& rates, V* row) {
  int next = 0;
  for (int i = 0; i < count_; ++i) {
    stepCell(0, i, rates);
    for (; next < count_ && commitAfter_[static_cast<std::size_t>(next)] <= i; ++next) commitCell(0, next, row);
  }
}

void CellSweep::sendReports(int t) {
  for (const Report& r : stepReports_) store_.noteOverflow(r.where, t, r.value);
  for (const Report& r : commitReports_) store_.noteOverflow(r.where, t, r.value);
  stepReports_.clear();
  commitReports_.clear();
}

void CellSweep::stepLayer(int layer, const DemographicRates& rates) {
  for (int i = 0; i < count_; ++i) stepCell(layer, i, rates);
}

// The per-cell steps of cell_models.cpp on the sweep's copies. A cell that
// is empty or has no capacity records no emigrants: its neighbours'
// arrivals from it stay 0.
void CellSweep::stepCell(int layer, int i, const DemographicRates& rates) {
  LayerCell& c = at(layer, i);
  if (c.N <= 0 || c.K <= 0) return;
  cell::DealingShares d;
  bool anyUsable = false;
  for (int dir = 0; dir < 4; ++dir) {
    d.share[dir] = c.share[dir];
    d.usable[dir] = c.to[dir] >= 0 ? 1 : 0;
    anyUsable = anyUsable || c.to[dir] >= 0;
  }
  const cell::GrowthLaw law{1.0f + rates.growth[0], c.rOverK};
  int counts[4] = {0, 0, 0, 0};
  bool dispersed;
  if (model_ == 1) {
    dispersed = cell::stepCarryingFractions(c.N, c.growthFraction, law, c.carried, d, anyUsable,
                                            rates.oneLayerMigration, counts);
  } else {
    dispersed = cell::stepDealingBinomials(model_ == 3, c.N, c.growthFraction, law, d, anyUsable,
                                           rates.oneLayerMigration, counts);
  }
  if (dispersed) send(layer, i, counts);
}

void CellSweep::send(int layer, int i, const int counts[4]) {
  const LayerCell& c = at(layer, i);
  int sent = 0;
  for (int dir = 0; dir < 4; ++dir) {
    if (c.to[dir] < 0) continue;
    arrivalsAt(layer, c.to[dir]).from[kArrivalSlot[dir]] = counts[dir];
    sent += counts[dir];
  }
  arrivalsAt(layer, i).sent += sent;
  if (store_.shortSeries()) reportWideArrivals(layer, i, counts);
}

void CellSweep::reportWideArrivals(int layer, int i, const int counts[4]) {
  const LayerCell& c = at(layer, i);
  for (const int dir : kRecordOrder) {
    if (c.to[dir] >= 0 && counts[dir] > std::numeric_limits<std::int16_t>::max()) {
      stepReports_.push_back({cells_[c.to[dir]], counts[dir]});
    }
  }
}

template <class V>
void CellSweep::commitLayer(int layer, V* row) {
  for (int i = 0; i < count_; ++i) commitCell(layer, i, row);
}

// The commit of a cell (State::commitBalance) and its records of the
// generation, N then the arrivals from north, south, east and west: cell by
// cell in list order, a forward pass through the layer's part of the row.
template <class V>
void CellSweep::commitCell(int layer, int i, V* row) {
  constexpr std::int64_t kHeld = std::numeric_limits<V>::max();
  LayerCell& c = at(layer, i);
  Arrivals& a = arrivalsAt(layer, i);
  const std::int64_t arrived = static_cast<std::int64_t>(a.from[0]) + a.from[1] + a.from[2] + a.from[3];
  const std::int64_t sum = static_cast<std::int64_t>(c.N) + arrived - a.sent;
  const std::int64_t n = sum >= 0 ? sum : State::committedDensity(sum, cells_[i]);
  c.N = static_cast<int>(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
  a.sent = 0;
  if (c.N > 0) colonised_[static_cast<std::size_t>(i)] = 1;
  if (n > kHeld) commitReports_.push_back({cells_[i], n});
  V* entry = row + static_cast<std::size_t>(i) * 5;
  entry[0] = clampedEntry<V>(n);
  for (int k = 0; k < 4; ++k) {
    entry[k + 1] = clampedEntry<V>(a.from[k]);
    a.from[k] = 0;
  }
}
