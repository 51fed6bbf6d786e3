/*
 * Compiles the value-array template once for int, double, float, my_string and TDescNode.
 */
#include "containers.h"

template class MY_TArrayAsVector<int>;
template class MY_TArrayAsVector<double>;
template class MY_TArrayAsVector<float>;
template class MY_TArrayAsVector<my_string>;
template class MY_TArrayAsVector<TDescNode>;
