// Site-rate heterogeneity: the relative mutation rate of each site of a
// chromosome, equal or varying among sites as a gamma distribution of mean 1.
#ifndef KESTRAVA2_GENETICS_MUTATION_H
#define KESTRAVA2_GENETICS_MUTATION_H

#include <vector>

// Per-site relative rates that sum to 1. With a positive shape alpha they are
// the gamma site-rate weights of core/gamma_weights.h (discrete-gamma
// categories when a number of categories is given, else order statistics of
// a gamma sample); otherwise the first numSpecial sites take rate2 and the
// others 1 before the rates are scaled to sum 1.
class GammaRates {
 public:
  GammaRates();

  // Stores n, alpha, rate2 and numSpecial = trunc(n x proportion) (at most
  // n, at least 0), then creates n rates afresh (categories c when c is not
  // 0). Returns n; 0 when n is 0 or less (the rates are then left as they
  // are, numRates is 0) or when memory runs out (the rates are released,
  // numRates is 0 and the log says "GammaRates::build(const int n, const
  // double& a): unable to allocate memory").
  int build(int n, double alpha, float rate2, float proportion, int c);

  // Sets numSpecial from n and proportion as build does. A different n
  // rebuilds (rate2 and proportion in single precision); the same n
  // recomputes the rates in place with the stored rate2, without storing
  // alpha. Returns numRates.
  int get_new_rates(int n, double alpha, double rate2, double proportion, int c);

  std::vector<double> rates;  // relative rate of each site
  double alpha;               // gamma shape of the last build
  double rate2;               // rate of the leading special sites (shape <= 0)
  int numSpecial;             // number of leading sites that take rate2
  int numRates;               // number of sites

 private:
  // Fills the numRates rates for shape `shape` and scales them to sum 1.
  void compute(double shape, int c);
  // Divides every rate by their sum.
  void normalise();
};

#endif
