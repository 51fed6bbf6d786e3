// PENDING: placeholder bodies until this unit is written.
#include "world.h"

int World::SimulateGeneticData() { return 0; }
