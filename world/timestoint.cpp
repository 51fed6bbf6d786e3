#include <cassert>

#include "timesto.h"

// Capacity 11 with a growth step of 200: a climate record of a few hundred
// change points grows once or twice while it is read.
template <class T>
TimeStoInt<T>::TimeStoInt()
    : values(10, 200),
      times(10, 200),
      spareArray1(nullptr),
      spareArray2(nullptr),
      min(),
      max(),
      found(0),
      cachedIndex(0),
      spareInt1(20),
      spareInt2(0) {}

template <class T>
TimeStoInt<T>::~TimeStoInt() {
  delete[] spareArray1;
  delete[] spareArray2;
}

template <class T>
void TimeStoInt<T>::addReading(int time, T value) {
  const int n = values.count;
  if (n == 0) {
    min = value;
    max = value;
  }
  // Only change points are stored: a repeated value is already in force.
  if (n == 0 || !(value == values[n - 1])) {
    // The time goes in first and is taken back if the value cannot follow,
    // so that the two arrays never differ in length.
    times.Add(time);
    try {
      values.Add(value);
    } catch (...) {
      --times.count;
      throw;
    }
  }
  if (value < min) min = value;
  if (value > max) max = value;
}

template <class T>
T& TimeStoInt<T>::operator[](const int& t) {
  const int n = values.count;
  assert(n > 0 && "a lookup needs at least one change point");
  // Interval k runs from times[k-1] to times[k]: a value holds from its own
  // time up to, not including, the next change point, so t equal to times[k]
  // already gives values[k].
  auto inInterval = [&](int k) { return times[k - 1] <= t && t <= times[k]; };
  auto valueOf = [&](int k) -> T& {
    found = 1;
    cachedIndex = k;
    return (times[k] == times[k - 1] || times[k] == t) ? values[k] : values[k - 1];
  };

  if (found != 0 && cachedIndex >= 1 && cachedIndex < n) {
    const int k = cachedIndex;
    if (inInterval(k)) return valueOf(k);
    found = 0;
    if (k + 1 < n && inInterval(k + 1)) return valueOf(k + 1);
  }

  found = 0;
  cachedIndex = 1;
  for (int c = 1; c < n; ++c) {
    if (inInterval(c)) return valueOf(c);
  }
  // Before the first or after the last change point. An empty series gives
  // its first storage slot (zeroed, inside its capacity) rather than reading
  // before the array.
  return values[n > 0 ? n - 1 : 0];
}

template <class T>
void TimeStoInt<T>::clear() {
  values.Flush();
  times.Flush();
  min = T();
  max = T();
  found = 0;
  cachedIndex = 0;
}

template class TimeStoInt<float>;
