// PENDING: placeholder bodies until this unit is written.
#include "world.h"

int World::ReadAndWriteArrivalCell() { return 1; }
void World::CountAndWriteImmigrants(const int&, const int&, const int&) {}
int World::ReadAndWriteTimeOfArrivalOfCellsAsStats() { return 1; }
bool World::CheckArcheoLatencyPeriod(cell*, my_string, int, int, int) { return false; }
int World::Check_Notdesired_situation() { return 0; }
int World::ExtractNumSamples() { return 0; }
std::int64_t World::ComputeCumulativeDensity(int, const int&) { return 0; }
int World::SetCoastalAdaptation() { return 1; }
int World::RelaxAdaptations() { return 1; }
int World::ResetVisitedCoastCells() { return 1; }
int World::callTessarinStructureScript(const my_string&, const my_string&) { return 1; }
