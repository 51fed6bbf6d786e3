// PENDING: placeholder bodies until this unit is written.
#include "world.h"

World::World() : instantiatedCells(1000, 500) {}
World::~World() {}
int World::init() { return 0; }
int World::BuildWorld() { return 0; }
int World::AllocateCells() { return 0; }
int World::DefineLands() { return 1; }
int World::BuildDB() { return 1; }
int World::AssignNeighborCells() { return 1; }
int World::AssignIsCoastToCells() { return 1; }
int World::DesallocateCells() { return 0; }
bool World::ReadGridDataSets() { return true; }
