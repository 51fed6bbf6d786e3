// PENDING: placeholder bodies until this unit is written.
#include "cell.h"

int cell::iterateDensity_doubleLayer_assimilation(const int&, const int&, const bool&, const bool&) { return 0; }
