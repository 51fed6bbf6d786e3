// PENDING: placeholder bodies until this unit is written.
#include "world.h"

int World::SimulateWorldBatch(int, bool) { return 0; }
int World::SimulateWorld(float&) { return 0; }
int World::IterateCells() { return 0; }
float World::FindMeanNumOfMigrantsInterdeme() { return 0; }
float World::FindMeanCohabitationTime() { return 0; }
int World::FindDateOfEntireColonization(const int&) { return 0; }
int World::FindNumberOccupiedDemes(const int&) { return 0; }
int World::FindDateOfFirstEdgeColonization(const int&) { return 32766; }
float World::FindMeanNumOfMigrantsAtEnd(const int&) { return 0; }
float World::FindMeanNumberOfMigrantsDuringLocalGrowth(const int&, const int&) { return 0; }
