#include "mutation.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "gamma_weights.h"
#include "globalDefs.h"

namespace {

// trunc(n x proportion), kept within [0, n] so that neither a huge nor a
// NaN proportion leaves the int range.
int special_count(int n, double proportion) {
  const double product = static_cast<double>(n) * proportion;
  if (!(product > 0.0)) return 0;
  return product >= n ? n : static_cast<int>(product);
}

}  // namespace

GammaRates::GammaRates() : alpha(0.0), rate2(1.0), numSpecial(0), numRates(0) {}

int GammaRates::build(int n, double alpha, float rate2, float proportion, int c) {
  numRates = std::max(n, 0);
  this->alpha = alpha;
  this->rate2 = rate2;
  numSpecial = special_count(numRates, proportion);
  if (numRates == 0) return 0;

  std::vector<double>().swap(rates);  // release the old rates first
  try {
    rates.resize(static_cast<std::size_t>(numRates));
  } catch (const std::bad_alloc&) {
    std::vector<double>().swap(rates);
    numRates = 0;
    AOS << "\nGammaRates::build(const int n, const double& a): unable to allocate memory\n"
        << std::flush;
    return 0;
  }
  compute(alpha, c);
  return numRates;
}

int GammaRates::get_new_rates(int n, double alpha, double rate2, double proportion, int c) {
  numSpecial = special_count(std::max(n, 0), proportion);
  if (n != numRates) {
    build(n, alpha, static_cast<float>(rate2), static_cast<float>(proportion), c);
    return numRates;
  }
  if (numRates > 0) compute(alpha, c);
  return numRates;
}

void GammaRates::compute(double shape, int c) {
  double* w = rates.data();
  if (shape > 0.0) {
    if (c != 0)
      init_gamma_weights(w, numRates, shape, c);
    else
      init_gamma_weights(w, numRates, shape);
  } else {
    std::fill(w, w + numSpecial, rate2);
    std::fill(w + numSpecial, w + numRates, 1.0);
  }
  normalise();
}

void GammaRates::normalise() {
  double sum = 0.0;
  for (double r : rates) sum += r;
  // Rates that are all 0 (a special rate of 0 on every site) have no
  // proportions; leave them rather than turn every rate into NaN.
  if (sum == 0.0) return;
  for (double& r : rates) r /= sum;
}
