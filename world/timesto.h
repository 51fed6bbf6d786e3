// Per-generation series of the demographic history, and the step-function
// series of the climate and sea-level forcing.
#ifndef KESTRAVA2_WORLD_TIMESTO_H
#define KESTRAVA2_WORLD_TIMESTO_H

#include <cstdint>

#include "containers.h"

// One integer per generation 0..EndTime, stored in 16 or 32 bits. Entry t
// lies `stride` entries after entry t - 1: 1 for a series of its own, the
// length of a generation's row for a series in the history store's block,
// which is laid out by generation.
class TimeStoFull {
 public:
  TimeStoFull();
  ~TimeStoFull();
  TimeStoFull(const TimeStoFull&) = delete;
  TimeStoFull& operator=(const TimeStoFull&) = delete;

  // n + 1 entries set to 0, in 16 bits when isShortSeries. Returns 1, or 0
  // after a log message (naming the bytes asked for) when memory runs out;
  // the series is then left without storage.
  int AllocateTimeStoFullMemory(const int& n, bool isShortSeries);

  // Whether the series can hold the value (16 or 32 bits).
  bool holds(const std::int64_t& value) const {
    return isShort ? value >= INT16_MIN && value <= INT16_MAX : value >= INT32_MIN && value <= INT32_MAX;
  }

  // Stores value at entry t. In 16-bit mode a value outside the 16-bit range
  // is not stored wrapped: the entry is clamped to the range and the result
  // is false, so that the caller can report it and fail the simulation.
  bool AddFast(const int& value, const int& t) {
    const std::size_t at = static_cast<std::size_t>(t) * stride;
    if (!isShort) {
      data32[at] = value;
      return true;
    }
    if (value < INT16_MIN || value > INT16_MAX) {
      data16[at] = static_cast<std::int16_t>(value < 0 ? INT16_MIN : INT16_MAX);
      return false;
    }
    data16[at] = static_cast<std::int16_t>(value);
    return true;
  }

  // Stores a value that the series holds (holds(value)) at entry t.
  void put(const int& value, const int& t) {
    const std::size_t at = static_cast<std::size_t>(t) * stride;
    if (isShort) {
      data16[at] = static_cast<std::int16_t>(value);
    } else {
      data32[at] = value;
    }
  }

  // Entry t, unchecked: the read of every hot loop.
  int get(const int& t) const {
    const std::size_t at = static_cast<std::size_t>(t) * stride;
    return isShort ? data16[at] : data32[at];
  }

  // Entry t, checked: t outside the series throws a fatal TException.
  int getData(const int& t) const;

  // Zeroes entries 1..size-1 (keep) or every entry. Returns 1.
  int flushTimeStoButKeepFirstElement(bool keep);

  bool hasStorage() const { return data32 != nullptr || data16 != nullptr; }

  // Points the series at n + 1 zeroed entries, `step` entries apart, that
  // it does not own (in the store's block); the series never frees them.
  void attach(void* storage, int n, bool isShortSeries, std::size_t step);
  // Leaves the series without storage (freeing it only when it owns it).
  void detach() { release(); }

  std::int32_t* data32;
  std::int16_t* data16;
  int size;
  bool isShort;
  std::size_t stride;

 private:
  void release();

  bool ownsData_;
};

// A series of values that change at given times, stored only at its change
// points and looked up by time. Lookups at increasing times are answered from
// a cached interval; the values found never depend on the cache.
template <class T>
class TimeStoInt {
 public:
  TimeStoInt();
  virtual ~TimeStoInt();
  TimeStoInt(const TimeStoInt&) = delete;
  TimeStoInt& operator=(const TimeStoInt&) = delete;

  // Adds a reading: stored only when it differs from the last stored value;
  // min and max follow every reading.
  void addReading(int time, T value);

  // The value in force at t: a value holds from its own time up to, not
  // including, the next change point; outside the series the last value.
  // The series must hold at least one value.
  T& operator[](const int& t);

  int numPoints() const { return values.count; }
  void clear();

  MY_TArrayAsVector<T> values;
  MY_TArrayAsVector<int> times;
  float* spareArray1;
  float* spareArray2;
  T min;
  T max;
  int found;
  int cachedIndex;
  int spareInt1;
  int spareInt2;
};

#endif
