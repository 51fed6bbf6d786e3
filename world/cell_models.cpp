// PENDING: placeholder bodies until this unit is written.
#include "cell.h"

int cell::iterateDensity_BaseModel_MigrMax_fast(const int&) { return 0; }
int cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(const int&, const bool&, const bool&) { return 0; }
int cell::computeNumberOfMigrantsDuringLocalGrowth(const int&, const int&) const { return 0; }
