// PENDING: placeholder bodies until this unit is written.
#include "world.h"

int World::readTimeAndPathArrays() { return 1; }
bool World::ReadConversionTables() { return true; }
void World::create_Veg2K(const int&) {}
void World::create_Veg2F(const int&) {}
void World::create_Veg2m(const int&) {}
void World::create_Veg2S() {}
void World::deleteVeg2K_Veg2F() {}
void World::deleteVeg2K_Veg2F_previous() {}
int World::computeInitialKNonStochastic(const int&) { return 1; }
int World::computeInitialFNonStochastic(const int&) { return 1; }
int World::computeInitialS() { return 1; }
int World::SetKandFValuesForCoast(const int&) { return 1; }
int World::SetKandFValuesForRiver(const int&) { return 1; }
int World::ChangeGlobalK(float, const int&) { return 1; }
int World::WriteGridDataSets(const int&) { return 1; }
int World::WriteGridDataSets(int, const int&) { return 1; }
int World::LoadScheduledTables(int, int[4]) { return 1; }
