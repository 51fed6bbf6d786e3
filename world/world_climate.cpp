// PENDING: placeholder bodies until this unit is written.
#include "world.h"

int World::allocateVostokMatrix() { return 1; }
bool World::load_VostokTimeData(TimeStoInt<float>&) { return false; }
int World::load_SeaLevelData() { return 0; }
int World::AllocateAndLoadAllVostokData(const int&) { return 0; }
int World::GenerateVostokIntermediateData(const int&, const int&) { return 1; }
int World::UpdateGlobalKWithVostokIntermediate(const int&) { return 1; }
int World::UpdateGlobalFWithVostokIntermediate(const int&) { return 1; }
int World::ComputeSeaLevelChanges(const int&) { return 1; }
