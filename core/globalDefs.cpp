#include "globalDefs.h"

std::ofstream AOS(KESTRAVA2_LOG_FILE, std::ios::out | std::ios::trunc);

int NbDemePerCell = 1;
int previousNbDemePerCell = 0;
bool UsingKovelLattice = false;
int NO_LAND = -9999;
