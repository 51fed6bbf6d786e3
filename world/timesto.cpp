/*
 * Manages where a TimeStoFull series keeps its entries. It either owns a zeroed calloc block of n
 * + 1 entries in 16 or 32 bits, or points through attach at storage it does not own, with entries
 * stride apart. release is the only place that frees, and only when ownsData_ is set. attach and
 * AllocateTimeStoFullMemory both call it first, so a series switched between the two modes keeps
 * no old block.
 */
#include "timesto.h"

#include <cstdlib>

#include "TException.h"
#include "globalDefs.h"
#include "my_cstring.h"

TimeStoFull::TimeStoFull()
    : data32(nullptr), data16(nullptr), size(0), isShort(false), stride(1), ownsData_(false) {}

TimeStoFull::~TimeStoFull() { release(); }

// calloc rather than new[]: a large series comes back as untouched zero pages
// instead of being written once just to clear it.
void TimeStoFull::release() {
  // Only one of the two pointers is set by an allocation; free on the other, null one does
  // nothing.
  if (ownsData_) {
    std::free(data32);
    std::free(data16);
  }
  data32 = nullptr;
  data16 = nullptr;
  size = 0;
  // AllocateTimeStoFullMemory never sets stride, so resetting it here makes an owned block
  // contiguous.
  stride = 1;
  ownsData_ = false;
}

void TimeStoFull::attach(void* storage, int n, bool isShortSeries, std::size_t step) {
  release();
  stride = step;
  isShort = isShortSeries;
  if (isShortSeries) {
    data16 = static_cast<std::int16_t*>(storage);
  } else {
    data32 = static_cast<std::int32_t*>(storage);
  }
  // size counts entries 0..n: n = 100 generations gives 101 entries.
  size = n + 1;
}

int TimeStoFull::AllocateTimeStoFullMemory(const int& n, bool isShortSeries) {
  release();
  isShort = isShortSeries;
  const std::size_t width = isShortSeries ? sizeof(std::int16_t) : sizeof(std::int32_t);
  // n + 1 must stay a positive int: size is an int and t indexes with ints.
  const bool sizeOk = n >= 0 && n < INT32_MAX;
  const std::size_t entries = sizeOk ? static_cast<std::size_t>(n) + 1 : 0;
  void* block = sizeOk ? std::calloc(entries, width) : nullptr;
  // A refused n and a failed calloc both end here, with the series left as release left it.
  if (block == nullptr) {
    AOS << "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!" << std::endl;
    // Counted in long long so n = INT32_MAX still prints a positive size; n = -5 gives asked = -4
    // and prints 0 bytes.
    const long long asked = static_cast<long long>(n) + 1;
    AOS << "  (" << (asked > 0 ? asked * static_cast<long long>(width) : 0) << " bytes asked for: " << asked
        << " entries of " << width << " bytes)" << std::endl;
    return 0;
  }
  if (isShortSeries) {
    data16 = static_cast<std::int16_t*>(block);
  } else {
    data32 = static_cast<std::int32_t*>(block);
  }
  size = n + 1;
  ownsData_ = true;
  return 1;
}

int TimeStoFull::getData(const int& t) const {
  if (t < 0 || t >= size) {
    throw TException(my_string("Value required exceeding TimeSto object size."), EXC_FATAL);
  }
  return get(t);
}

int TimeStoFull::flushTimeStoButKeepFirstElement(bool keep) {
  if (!hasStorage() || size == 0) return 1;
  // Storing 0 never clamps, so the result of AddFast is not checked.
  for (int t = keep ? 1 : 0; t < size; ++t) AddFast(0, t);
  return 1;
}
