// Site-rate weights: per-site relative mutation rates that vary among sites
// as a gamma distribution, and the numerical routines they rest on
// (percentage points of the chi-square and normal distributions, the
// incomplete gamma ratio, ln Gamma, a private uniform generator, gamma
// deviates and multinomial counts).
//
// Two sources of randomness meet here. The weights without categories come
// from gamma_dev and therefore from the run's clock-seeded ran3 stream
// (stat_utils.h), which they advance by at least a million draws. The
// weights with categories come from rndu, a private generator that starts
// from fixed seeds and that nothing re-seeds, so the first request of every
// run gets the same rates.
//
// Nothing here is re-entrant: the generator and the deviates' cached
// constants are process-wide.
#ifndef KESTRAVA2_CORE_GAMMA_WEIGHTS_H
#define KESTRAVA2_CORE_GAMMA_WEIGHTS_H

#include <utility>

// ---------------------------------------------------------------------------
// Site-rate weights
// ---------------------------------------------------------------------------

// Fills w[0..n-1] with evenly spaced order statistics, ascending, of a sample
// of gamma_dev(alpha) deviates (shape alpha, scale 1: mean alpha, not scaled
// to 1). The sample holds 1,000,000 deviates, or n when n is larger, so that
// every weight is an order statistic of its own. Needs alpha > 0 (gamma_dev
// ends the process otherwise); n of 0 or less fills nothing. Exhausted memory
// writes "Memory allocation error, exiting ...\n" to the log and ends the
// process with exit status 1.
void init_gamma_weights(double* w, int n, double alpha);

// Fills w[0..n-1] with site rates of mean 1, ascending, drawn site by site
// from rndu: every rate 1.0 when alpha is 0; with K >= 2 the discrete-gamma
// category means of DiscreteGamma dealt to the sites by MultiNomial;
// otherwise continuous gamma deviates rndgamma(alpha) / alpha. Memory as
// above; n of 0 or less fills nothing.
void init_gamma_weights(double* w, int n, double alpha, int K);

// Rates of n sites as init_gamma_weights with categories, unsorted. With cdf
// set, the rates become their running sums divided by the total. `space`
// holds at least 3K doubles when K >= 2 and alpha is not 0. Returns 0.
int Rates4Sites(double rates[], double alpha, int K, int n, int cdf, double space[]);

// Sorts a[lo..hi] ascending in place: quicksort around the entry at the
// middle position. Only operator< of T is used.
template <typename T>
void quicksort(int lo, int hi, T* a) {
  // Recurse into the smaller part and loop on the larger one, so that the
  // depth stays logarithmic whatever the input.
  while (lo < hi) {
    const T pivot = a[lo + (hi - lo) / 2];
    int i = lo;
    int j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (pivot < a[j]) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      quicksort(lo, j, a);
      lo = i;
    } else {
      quicksort(i, hi, a);
      hi = j;
    }
  }
}

// ---------------------------------------------------------------------------
// Private uniform generator and gamma deviates drawn from it
// ---------------------------------------------------------------------------

// Wichmann-Hill generator: a double in [0, 1). Its three seeds start at 11,
// 23 and 137 in every process.
double rndu();

// Sets the third seed of rndu to 170 (seed mod 178) + 137.
void SetSeed(int seed);

// Gamma deviate of shape s, scale 1, from rndu, for 0 < s < 1 (switching
// rejection method). Returns 0 when the first draw falls below the method's
// underflow bound.
double rndgamma1(double s);

// Gamma deviate of shape s > 1, scale 1, from rndu (Best's rejection
// algorithm XG).
double rndgamma2(double s);

// Gamma deviate of shape s, scale 1, from rndu: rndgamma1 below 1, rndgamma2
// above, -ln rndu() at 1. A shape of 0 or less is written to the log and
// gives 0.
double rndgamma(double s);

// ---------------------------------------------------------------------------
// Discrete gamma and multinomial counts
// ---------------------------------------------------------------------------

// The K equally probable categories of a gamma distribution of shape alpha
// and rate beta: rK[i] the mean of category i (by default) or, with median,
// the quantile at (2i + 1) / (2K) scaled so that the rates average
// alpha / beta; freqK[i] = 1/K. With beta = alpha the rates average 1. K of
// 1 gives the single rate alpha / beta, K of 0 or less nothing. Returns 0.
int DiscreteGamma(double freqK[], double rK[], double alpha, double beta, int K,
                  bool median = false);

// Deals N draws of rndu to K categories of probabilities prob[]: counts[k]
// receives the number of draws u that fall in category k, the first whose
// cumulative probability exceeds u (the last when none does). cumulative[]
// (K doubles) receives the running sums of prob[]. A total that differs from
// 1 by more than 1e-5 writes "sum P!=1 in MultiNomial\n" to the log and the
// draws go on. Returns 0.
int MultiNomial(int N, int K, const double prob[], int counts[], double cumulative[]);

// ---------------------------------------------------------------------------
// Distribution functions
// ---------------------------------------------------------------------------

// The p quantile of the chi-square distribution with v degrees of freedom
// (algorithm AS 91, error bound 5e-7). -1 when p lies outside
// [2e-6, 0.999998], when v <= 0, or when the incomplete gamma ratio fails
// (then "\nerr IncompleteGamma\n" goes to the log).
double PointChi2(double p, double v);

// The p quantile of the standard normal distribution (algorithm AS 70);
// -9999 when the smaller tail probability is below 1e-20.
double PointNormal(double p);

// The incomplete gamma ratio I(x, alpha) = P(X <= x) for X of shape alpha and
// scale 1 (algorithm AS 32), given ln_gamma_alpha = ln Gamma(alpha). 0 at
// x = 0, 1 at x = +infinity, -1 when x < 0 or alpha <= 0.
double IncompleteGamma(double x, double alpha, double ln_gamma_alpha);

// ln Gamma(x) for x > 0 by Stirling's series after shifting x to 7 or more;
// accurate to about 10 decimal places. +infinity at 0, NaN below.
double LnGamma(double x);

// Gamma density of shape alpha and rate beta at x. alpha or beta of 0 or less
// writes "err in DFGamma()\n" and alpha above 100 "large alpha in DFGamma()\n"
// to the log; the value is computed in any case.
double DFGamma(double x, double alpha, double beta);

// y[i] = x[i] and x[i] = a x[i], for i < n.
void xtoy(const double x[], double y[], int n);
void abyx(double a, double x[], int n);

// ---------------------------------------------------------------------------
// Test hook
// ---------------------------------------------------------------------------
// Puts rndu back on its start seeds 11, 23 and 137, as in a fresh process.
// Not reachable from the command line, the settings file or the environment.
void reset_rndu();

#endif
