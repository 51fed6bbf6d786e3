// PENDING: placeholder bodies until this unit is written.
#include "timesto.h"
template <class T> TimeStoInt<T>::TimeStoInt() : values(10, 200), times(10, 200), spareArray1(nullptr), spareArray2(nullptr), min(), max(), found(0), cachedIndex(0), spareInt1(20), spareInt2(0) {}
template <class T> TimeStoInt<T>::~TimeStoInt() {}
template <class T> void TimeStoInt<T>::addReading(int, T) {}
template <class T> T& TimeStoInt<T>::operator[](const int&) { return values[values.count - 1]; }
template <class T> void TimeStoInt<T>::clear() {}
template class TimeStoInt<float>;
