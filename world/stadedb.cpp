// PENDING: placeholder bodies until this unit is written.
#include "stadedb.h"

#include "cell.h"
StatesOfCell::StatesOfCell() {}
StatesOfCell::~StatesOfCell() {}
void StatesOfCell::init() {}
StateOfDemes::StateOfDemes() : states(nullptr), betweenLayers(nullptr), column(-1), row(-1), cell(nullptr), numLayers(0) {}
StateOfDemes::~StateOfDemes() {}
void StateOfDemes::init() {}
int StateOfDemes::get_migrBetweenDemes(const int&, const int&, const int&) { return 0; }
bool StateOfDemes::set_migrBetweenDemes(const int&, const int&, const int&, const int&) { return true; }
StateDB::StateDB(World* owner, int r, int c) : recordOverflow(false), world(owner), demes(1000, 500), nrows(r), ncols(c) {}
StateDB::~StateDB() {}
int StateDB::setMigrationRArrive(const int&, ::cell*, const int&, const int&, const int&, const int&, const int&) { return 1; }
int StateDB::setMigrationRArrive_BetweenDemes(const int&, ::cell*, const int&, const int&, const int&) { return 1; }
void StateDB::recordN(::cell*, const int&, const int&, const int&) {}
int StateDB::AllocateTimeStoFull(const int&) { return 1; }
int StateDB::FlushAll() { return 1; }
int StateDB::FlushAll_but_keep_first_values() { return 1; }
std::size_t StateDB::bytesAllocated() const { return 0; }
void StateDB::reportOverflow(::cell*, const int&, const int&) {}
int State::add_BilanMigr_to_N(const class cell*) { return 0; }
int State::add_BilanMigr_float_to_N(bool, const class cell*) { return 0; }
int State::replace_N_by_BilanMigr(const class cell*) { return 0; }
