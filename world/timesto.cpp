// PENDING: placeholder bodies until this unit is written.
#include "timesto.h"

TimeStoFull::TimeStoFull() : data32(nullptr), data16(nullptr), size(0), isShort(false) {}
TimeStoFull::~TimeStoFull() { release(); }
void TimeStoFull::release() { delete[] data32; delete[] data16; data32 = nullptr; data16 = nullptr; size = 0; }
int TimeStoFull::AllocateTimeStoFullMemory(const int&, bool) { return 0; }
int TimeStoFull::getData(const int& t) const { return get(t); }
int TimeStoFull::flushTimeStoButKeepFirstElement(bool) { return 1; }






