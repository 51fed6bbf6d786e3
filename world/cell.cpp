/*
 * Holds the class-wide run context and the per-cell code that stands outside the density models.
 * State's four directional wrappers and its between-layer wrapper each feed one float accumulator
 * through cell::carryFraction. A cell allocates one State, one source id and one emigrant
 * remainder per layer, and frees all three itself. The query methods read the history record, so
 * history and _Settings must be set before they are called.
 */
#include "cell.h"

#include "globalDefs.h"
#include "settings.h"

int cell::_Current_time = 0;
int cell::_Current_RealBP_time = 0;
TExtendedSettings* cell::_Settings = nullptr;
StateDB* cell::_States = nullptr;
float* cell::_m_array = nullptr;
// The random stream's state starts at 1; poissonCount draws every Poisson count from this one
// stream.
long cell::_lidum = 1;

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

State::State()
    : N(0),
      N_float(0.0f),
      K(0),
      F(0.0f),
      BilanMigr(0),
      S_flag(false),
      S_value1(0.0f),
      S_value2(0.0f),
      BilanMigr_float(0.0f),
      FractionalGrowth(0.0f),
      FractionalMigr_P1_to_P2(0.0f),
      FractionalMigr_P2_to_P1(0.0f),
      FractionalMigr_N(0.0f),
      FractionalMigr_W(0.0f),
      FractionalMigr_S(0.0f),
      FractionalMigr_E(0.0f) {}

State::~State() = default;

// Example: accumulator 0.7 plus fraction 0.5 gives 1.2, so count gains one and 0.2 stays. A sum of
// exactly 1.0 stays in the accumulator.
void State::updateFractionalMigr_N(int& count, const float& fraction) {
  cell::carryFraction(FractionalMigr_N, count, fraction);
}

void State::updateFractionalMigr_W(int& count, const float& fraction) {
  cell::carryFraction(FractionalMigr_W, count, fraction);
}

void State::updateFractionalMigr_S(int& count, const float& fraction) {
  cell::carryFraction(FractionalMigr_S, count, fraction);
}

void State::updateFractionalMigr_E(int& count, const float& fraction) {
  cell::carryFraction(FractionalMigr_E, count, fraction);
}

// A is the P1-to-P2 move and B the P2-to-P1 move, each with its own accumulator.
void State::updateFractionalMigrIntedeme(float fractionA, int& countA, float fractionB, int& countB) {
  cell::carryFraction(FractionalMigr_P1_to_P2, countA, fractionA);
  cell::carryFraction(FractionalMigr_P2_to_P1, countB, fractionB);
}

// ---------------------------------------------------------------------------
// cell
// ---------------------------------------------------------------------------

cell::cell()
    : visited(false),
      assimilationRate_P1_to_P2(0.0f),
      assimilationRate_P2_to_P1(0.0f),
      history(nullptr),
      east(nullptr),
      west(nullptr),
      north(nullptr),
      south(nullptr),
      northWest(nullptr),
      northEast(nullptr),
      southWest(nullptr),
      southEast(nullptr),
      states(nullptr),
      row(0),
      column(0),
      dbIndex(0),
      sourceId(nullptr),
      overflowSourceId(0),
      colonised(false),
      isCoast(false),
      river(0),
      emerged(true),
      accessible(true),
      emigrantRemainder(nullptr),
      altitude(0.0f),
      roughness(0.0f),
      presentVegetation(0),
      lgmVegetation(0),
      mMapClass(0),
      selectionId(0),
      numLayers(NbDemePerCell > 0 ? NbDemePerCell : 0) {
  // A non-positive NbDemePerCell gives zero layers, so every per-layer loop is skipped. The
  // trailing () zero-fills sourceId and emigrantRemainder.
  const auto n = static_cast<std::size_t>(numLayers);
  states = new State[n];
  sourceId = new int[n]();
  emigrantRemainder = new float[n]();
  // init does not reset visited, mMapClass, selectionId or the States.
  init();
}

// The lattice rate vector is left alone: it belongs to the running
// simulation, which releases it once its generation loop is over.
cell::~cell() {
  // Copying is deleted, so each cell alone owns and frees these three arrays.
  delete[] states;
  delete[] sourceId;
  delete[] emigrantRemainder;
}

void cell::init() {
  row = 0;
  column = 0;
  dbIndex = 0;
  for (int l = 0; l < numLayers; ++l) {
    sourceId[l] = 0;
    emigrantRemainder[l] = 0.0f;
  }
  overflowSourceId = 0;
  colonised = false;
  isCoast = false;
  river = 0;
  emerged = true;
  accessible = true;
  // After init the history readers cannot be used until history is set again.
  history = nullptr;
  east = west = north = south = nullptr;
  northWest = northEast = southWest = southEast = nullptr;
  altitude = 0.0f;
  roughness = 0.0f;
  presentVegetation = 0;
  lgmVegetation = 0;
  assimilationRate_P1_to_P2 = 0.0f;
  assimilationRate_P2_to_P1 = 0.0f;
}

int cell::findDateOfColonization(const int& layer) const {
  // Scans generations 0 to EndTime inclusive. Example: N of 0, 0, 5 at t = 0, 1, 2 gives 2. A
  // layer that is never colonised gives -1.
  const int endTime = _Settings->getIntParameterFast(INT_EndTime, true);
  for (int t = 0; t <= endTime; ++t) {
    if (getN(t, layer) > 0) return t;
  }
  return -1;
}

int cell::findDateOfMinimumColonization(const int& threshold, const int& layer) const {
  // A threshold of zero or below returns -1 at once, without reading the history.
  if (threshold <= 0) return -1;
  const int endTime = _Settings->getIntParameterFast(INT_EndTime, true);
  for (int t = 0; t <= endTime; ++t) {
    if (getN(t, layer) >= threshold) return t;
  }
  return -1;
}

int cell::mTotal(const int& t, const int& layer) const {
  int total = 0;
  // A missing or submerged neighbour adds nothing to the sum of recorded emigrants.
  if (north != nullptr && north->emerged) total += getmN(t, layer);
  if (south != nullptr && south->emerged) total += getmS(t, layer);
  if (west != nullptr && west->emerged) total += getmW(t, layer);
  if (east != nullptr && east->emerged) total += getmE(t, layer);
  return total;
}

bool cell::EdgeorCoastCell() const {
  // Only the four orthogonal neighbours are checked; the diagonal links play no part.
  return east == nullptr || west == nullptr || north == nullptr || south == nullptr;
}

std::int64_t cell::ComputeCumulativeDensityOfCell(const int& T, const int& layer) const {
  const int endTime = _Settings->getIntParameterFast(INT_EndTime, true);
  // A T outside 1..EndTime gives 0. Otherwise generations 0 to T-1 are summed, so T=3 adds t=0, 1
  // and 2. The sum is kept in 64 bits.
  if (T > endTime || T <= 0) return 0;
  std::int64_t sum = 0;
  for (int t = 0; t < T; ++t) sum += getN(t, layer);
  return sum;
}
