/*
 * Builds a small in-memory grid of cells from a GridPlan and drives generations as the driver
 * does. The constructor checks the plan's shapes and turns mask dots into missing positions.
 * CellBlock then creates the cells and the history store; the constructor copies K, F and N into
 * each cell and seeds ran3. UsingKovelLattice is saved and cleared here and restored in the
 * destructor after any lattice rates are freed. A test calls beginGeneration, runs a pass over the
 * cells, then calls commitGeneration to fold the migration balance into N and record it.
 */
#include "grid_fixture.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "globalDefs.h"
#include "stat_utils.h"

namespace testsupport {

namespace {

template <class T>
void checkShape(const Matrix<T>& m, int rows, int cols, const char* what) {
  // An empty matrix passes, and the layer uses the defaults (0.5 for F, 0 for N). K's emptiness is
  // checked by the caller.
  if (m.empty()) return;
  bool ok = static_cast<int>(m.size()) == rows;
  for (const auto& row : m) ok = ok && static_cast<int>(row.size()) == cols;
  if (!ok) throw std::invalid_argument(std::string("GridFixture: matrix ") + what + " does not match the K matrix");
}

void checkPlan(const GridPlan& plan) {
  // Any layer count other than 1 or 2 throws before layers[0] is read, so an empty list never
  // reaches the index.
  if (plan.layers.size() != 1 && plan.layers.size() != 2) {
    throw std::invalid_argument("GridFixture: a grid has 1 or 2 layers");
  }
  const Matrix<int>& K0 = plan.layers[0].K;
  // Layer 0's K sets the shape for every other matrix and for the mask: K {{1,2},{3,4}} requires 2
  // rows of 2.
  if (K0.empty() || K0[0].empty()) throw std::invalid_argument("GridFixture: the K matrix of layer 0 is empty");
  const int rows = static_cast<int>(K0.size());
  const int cols = static_cast<int>(K0[0].size());
  for (const LayerPlan& layer : plan.layers) {
    if (layer.K.empty()) throw std::invalid_argument("GridFixture: every layer needs its K matrix");
    checkShape(layer.K, rows, cols, "K");
    checkShape(layer.F, rows, cols, "F");
    checkShape(layer.N, rows, cols, "N");
  }
  if (!plan.mask.empty()) {
    bool ok = static_cast<int>(plan.mask.size()) == rows;
    for (const std::string& line : plan.mask) ok = ok && static_cast<int>(line.size()) == cols;
    if (!ok) throw std::invalid_argument("GridFixture: the mask does not match the K matrix");
  }
  if (plan.endTime < 0) throw std::invalid_argument("GridFixture: endTime must be 0 or more");
}

void fillSeries(TimeStoFull& series, int value) {
  // Writes the value at every index from 0 to size - 1.
  for (int t = 0; t < series.size; ++t) series.AddFast(value, t);
}

}  // namespace

DemographicRates currentRates() {
  const DemographicRates read = DemographicRates::fromSettings(*cell::_Settings, NbDemePerCell);
  // With the lattice off, ofGeneration receives a null rate array.
  return read.ofGeneration(UsingKovelLattice ? cell::_m_array : nullptr, cell::_Current_time);
}

GridFixture::GridFixture(const GridPlan& plan)
    : rows_(0), cols_(0), layers_(0), endTime_(plan.endTime) {
  checkPlan(plan);
  rows_ = static_cast<int>(plan.layers[0].K.size());
  cols_ = static_cast<int>(plan.layers[0].K[0].size());
  layers_ = static_cast<int>(plan.layers.size());

  // Saved before it is cleared, so the destructor can restore the caller's setting.
  savedLattice_ = UsingKovelLattice;
  UsingKovelLattice = false;

  std::set<std::pair<int, int>> missing;
  // Only rows present in the mask are scanned; checkPlan has already matched each line's length to
  // cols_.
  for (int r = 0; r < static_cast<int>(plan.mask.size()); ++r) {
    for (int c = 0; c < cols_; ++c) {
      if (plan.mask[r][c] == '.') missing.insert({r, c});
    }
  }
  // Sets NbDemePerCell and publishes the settings, the store and the clock.
  block_ = std::make_unique<CellBlock>(rows_, cols_, layers_, endTime_, plan.shortSeries ? ShortKey::One : ShortKey::Absent,
                                      missing);
  // The constructor sets double-population mode only for exactly two layers.
  block_->settings.setIntParameterFast(INT_DoublePopulationMode, layers_ == 2 ? 1 : 0);
  fillStates(plan);
  // Seeding after the cells are filled starts each fixture at the same point of the stream.
  seed_ran3(plan.seed);
}

GridFixture::~GridFixture() {
  // Lattice rates made by useLatticeRates or by cell::Init_m_vector while
  // the fixture lived are released here.
  cell::delete_m_vector();
  block_.reset();
  UsingKovelLattice = savedLattice_;
}

void GridFixture::fillStates(const GridPlan& plan) {
  for (cell* x : block_->cells()) {
    for (int l = 0; l < layers_; ++l) {
      const LayerPlan& L = plan.layers[l];
      x->states[l].K = L.K[x->row][x->column];
      x->states[l].F = L.F.empty() ? 0.5f : L.F[x->row][x->column];
      x->states[l].N = L.N.empty() ? 0 : L.N[x->row][x->column];
    }
  }
}

void GridFixture::useLatticeRates(const std::vector<float>& rates) {
  // Any earlier array is freed first, so repeated calls replace the rates; the destructor frees
  // the last array.
  cell::delete_m_vector();
  cell::_m_array = new float[rates.size()];
  for (std::size_t i = 0; i < rates.size(); ++i) cell::_m_array[i] = rates[i];
  UsingKovelLattice = true;
}

void GridFixture::fillHistory(int value) {
  for (cell* x : cells()) {
    StateOfDemes* record = x->history;
    for (int l = 0; l < record->numLayers; ++l) {
      StatesOfCell& s = record->states[l];
      fillSeries(s.N, value);
      fillSeries(s.mN, value);
      fillSeries(s.mS, value);
      fillSeries(s.mE, value);
      fillSeries(s.mW, value);
    }
    // The between-layer series are ordered pairs of distinct layers: 2 layers give 2 series (0 to
    // 1 and 1 to 0), and one layer gives none.
    const int pairs = record->numLayers >= 2 ? record->numLayers * (record->numLayers - 1) : 0;
    for (int k = 0; k < pairs; ++k) fillSeries(*record->betweenLayers[k], value);
  }
}

void GridFixture::recordInitialDensities() {
  for (int l = 0; l < layers_; ++l) {
    // Generation 0 is written for each layer before each record's row and column are copied from
    // its cell.
    for (cell* x : cells()) store().recordN(x, l, 0, x->states[l].N);
  }
  for (cell* x : cells()) {
    x->history->row = x->row;
    x->history->column = x->column;
  }
}

// Pre-increment, so the returned value is the generation being computed: from 0 the first call
// returns 1.
int GridFixture::beginGeneration() { return ++cell::_Current_time; }

void GridFixture::commitGeneration() {
  const int t = cell::_Current_time;
  for (int l = 0; l < layers_; ++l) {
    for (cell* x : cells()) {
      const int n = x->states[l].add_BilanMigr_to_N(x);
      // colonised is only ever set here and never cleared, once a committed N is positive.
      if (!x->colonised && n > 0) x->colonised = true;
      store().recordN(x, l, t, n);
    }
  }
}

std::int64_t GridFixture::totalN(int layer) const {
  std::int64_t sum = 0;
  for (const cell* x : cells()) sum += x->states[layer].N;
  return sum;
}

std::int64_t GridFixture::arrivalsOf(const cell* c, int layer, int t) const {
  std::int64_t sum = 0;
  // Sides without a neighbour are skipped, so a border cell counts arrivals only from cells that
  // exist.
  if (c->north != nullptr) sum += c->getmN(t, layer);
  if (c->south != nullptr) sum += c->getmS(t, layer);
  if (c->east != nullptr) sum += c->getmE(t, layer);
  if (c->west != nullptr) sum += c->getmW(t, layer);
  return sum;
}

std::int64_t GridFixture::departuresOf(const cell* c, int layer, int t) const {
  std::int64_t sum = 0;
  // Departures come from the neighbour's series for the opposite side: what the north neighbour
  // recorded as arriving from the south left this cell northward.
  if (c->north != nullptr) sum += c->north->getmS(t, layer);
  if (c->south != nullptr) sum += c->south->getmN(t, layer);
  if (c->east != nullptr) sum += c->east->getmW(t, layer);
  if (c->west != nullptr) sum += c->west->getmE(t, layer);
  return sum;
}

}  // namespace testsupport
