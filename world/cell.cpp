// PENDING: placeholder bodies until this unit is written.
#include "cell.h"

int cell::_Current_time = 0;
int cell::_Current_RealBP_time = 0;
TExtendedSettings* cell::_Settings = nullptr;
StateDB* cell::_States = nullptr;
World* cell::_W = nullptr;
cell*** cell::_WorldMatrix = nullptr;
int cell::_world_x_size = 0;
int cell::_world_y_size = 0;
float cell::_Initial_filling_rate_of_K = 0.0f;
float* cell::_m_array = nullptr;
long cell::_lidum = 1;
State::State() {}
State::~State() {}
void State::updateFractionalMigr_N(int&, const float&) {}
void State::updateFractionalMigr_W(int&, const float&) {}
void State::updateFractionalMigr_S(int&, const float&) {}
void State::updateFractionalMigr_E(int&, const float&) {}
void State::updateFractionalMigrIntedeme(float, int&, float, int&) {}
cell::cell() : states(nullptr), sourceId(nullptr), emigrantRemainder(nullptr), numLayers(0) {}
cell::~cell() {}
void cell::init() {}
int cell::findDateOfColonization(const int&) const { return -1; }
int cell::findDateOfMinimumColonization(const int&, const int&) const { return -1; }
int cell::mTotal(const int&, const int&) const { return 0; }
bool cell::EdgeorCoastCell() const { return false; }
std::int64_t cell::ComputeCumulativeDensityOfCell(const int&, const int&) const { return 0; }
