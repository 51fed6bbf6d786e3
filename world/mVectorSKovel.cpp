// PENDING: placeholder bodies until this unit is written.
#include "cell.h"

void cell::Init_m_vector() {}
void cell::delete_m_vector() {}
