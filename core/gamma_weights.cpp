#include "gamma_weights.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "globalDefs.h"
#include "stat_utils.h"

namespace {

// Size of the gamma sample whose order statistics give the weights without
// categories.
constexpr int kWeightSample = 1000000;

// ln sqrt(2 pi).
constexpr double kLnSqrt2Pi = 0.918938533204672741780329736406;

// The three seeds of rndu.
struct WichmannHill {
  int x = 11;
  int y = 23;
  int z = 137;
};
WichmannHill rndu_state;

// Constants of the previous rndgamma1 shape.
struct Gamma1Cache {
  double ss = 10.0;
  double a = 0.0;
  double p = 0.0;
  double uf = 0.0;
  double d = 0.0;
};
Gamma1Cache gamma1_cache;

// Constants of the previous rndgamma2 shape.
struct Gamma2Cache {
  double ss = 0.0;
  double b = 0.0;
  double h = 0.0;
};
Gamma2Cache gamma2_cache;

// A zeroed temporary array of the weight routines; exhausted memory ends the
// process.
template <typename T>
std::vector<T> scratch(std::size_t size) {
  try {
    return std::vector<T>(size);
  } catch (const std::bad_alloc&) {
    AOS << "Memory allocation error, exiting ...\n" << std::flush;
    std::exit(1);
  }
}

// One step of a multiplicative congruential generator, m = a q + r, without
// overflow (Schrage's decomposition).
int schrage_step(int s, int a, int q, int r, int m) {
  s = a * (s % q) - r * (s / q);
  return s < 0 ? s + m : s;
}

// Rates of n sites from the discrete-gamma categories, grouped by category.
void discrete_site_rates(double* w, int n, double alpha, int K, double* space,
                         int* counts) {
  double* rK = space;
  double* freqK = space + K;
  double* cumulative = space + 2 * K;
  DiscreteGamma(freqK, rK, alpha, alpha, K);
  MultiNomial(n, K, freqK, counts, cumulative);
  int h = 0;
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < counts[k]; ++j) w[h++] = rK[k];
}

// Rates of n sites of mean 1 from rndu, unsorted; `space` and `counts` serve
// the discrete scheme (3K doubles, K ints).
void site_rates(double* w, int n, double alpha, int K, double* space, int* counts) {
  if (alpha == 0.0) {
    std::fill(w, w + n, 1.0);
  } else if (K >= 2) {
    discrete_site_rates(w, n, alpha, K, space, counts);
  } else {
    for (int h = 0; h < n; ++h) w[h] = rndgamma(alpha) / alpha;
  }
}

// start[j], j = 0..4: a category at or before the first one whose cumulative
// probability reaches j / 5, where the search of a draw of at least j / 5 may
// begin.
void coarse_index(const double* cumulative, int K, int start[5]) {
  start[0] = 0;
  int i = 0;
  for (int j = 1; j < 5; ++j) {
    // Bounded: with a total below j / 5 no category reaches it.
    while (i < K - 1 && cumulative[i] < j / 5.0) ++i;
    start[j] = std::max(i - 1, 0);
  }
}

// The fifth of [0, 1) that holds u, judged by the same bounds j / 5.0 as
// coarse_index, so that the coarse start never passes u's category.
int coarse_bucket(double u) {
  int j = 0;
  while (j < 4 && !(u < (j + 1) / 5.0)) ++j;
  return j;
}

// Starting value of the chi-square point for small degrees of freedom
// (v <= 0.32), refined until it moves by 1% at most.
double small_df_start(double p, double g, double c) {
  constexpr double aa = 0.6931471805;
  const double a = std::log(1.0 - p);
  double ch = 0.4;
  double q;
  do {
    q = ch;
    const double p1 = 1.0 + ch * (4.67 + ch);
    const double p2 = ch * (6.73 + ch * (6.66 + ch));
    const double t = -0.5 + (4.67 + 2.0 * ch) / p1 - (6.73 + ch * (13.32 + 3.0 * ch)) / p2;
    ch -= (1.0 - std::exp(a + g + 0.5 * ch + c * aa) * p2 / p1) / t;
  } while (std::fabs(q / ch - 1.0) > 0.01);
  return ch;
}

// Wilson-Hilferty starting value of the chi-square point, with the
// correction for a start far in the upper tail.
double wilson_hilferty_start(double p, double v, double g, double c) {
  const double x = PointNormal(p);
  const double p1 = 0.222222 / v;
  double ch = v * std::pow(x * std::sqrt(p1) + 1.0 - p1, 3.0);
  if (ch > 2.2 * v + 6.0) ch = -2.0 * (std::log(1.0 - p) - c * std::log(0.5 * ch) + g);
  return ch;
}

// Seven-term Taylor series steps from ch until the relative change is at
// most 5e-7. -1 when the incomplete gamma ratio fails.
double refine_chi2_point(double p, double ch, double xx, double g, double c) {
  constexpr double aa = 0.6931471805;
  constexpr double e = 0.5e-6;
  double q;
  do {
    q = ch;
    const double p1 = 0.5 * ch;
    double t = IncompleteGamma(p1, xx, g);
    if (t < 0.0) {
      AOS << "\nerr IncompleteGamma\n" << std::flush;
      return -1.0;
    }
    const double p2 = p - t;
    t = p2 * std::exp(xx * aa + g + p1 - c * std::log(ch));
    const double b = t / ch;
    const double a = 0.5 * t - b * c;
    const double s1 = (210 + a * (140 + a * (105 + a * (84 + a * (70 + 60 * a))))) / 420;
    const double s2 = (420 + a * (735 + a * (966 + a * (1141 + 1278 * a)))) / 2520;
    const double s3 = (210 + a * (462 + a * (707 + 932 * a))) / 2520;
    const double s4 = (252 + a * (672 + 1182 * a) + c * (294 + a * (889 + 1740 * a))) / 5040;
    const double s5 = (84 + 264 * a + c * (175 + 606 * a)) / 2520;
    const double s6 = (120 + c * (346 + 127 * c)) / 5040;
    ch += t * (1 + 0.5 * t * s1 - b * c * (s1 - b * (s2 - b * (s3 - b * (s4 - b * (s5 - b * s6))))));
  } while (std::fabs(q / ch - 1.0) > e);
  return ch;
}

// 1 + x/(alpha + 1) + x^2/((alpha + 1)(alpha + 2)) + ..., up to the first
// term not above 1e-8.
double incomplete_gamma_series(double x, double alpha) {
  double sum = 1.0;
  double term = 1.0;
  double rn = alpha;
  do {
    rn += 1.0;
    term *= x / rn;
    sum += term;
  } while (term > 1e-8);
  return sum;
}

// The continued fraction of the upper tail, stopped when two successive
// convergents agree within 1e-8 absolutely and relatively; its terms are
// rescaled by 1e30 before they overflow. Gives the earlier convergent.
double incomplete_gamma_fraction(double x, double alpha) {
  constexpr double accurate = 1e-8;
  constexpr double overflow = 1e30;
  double a = 1.0 - alpha;
  double b = a + x + 1.0;
  double term = 0.0;
  double pn[6] = {1.0, x, x + 1.0, x * b, 0.0, 0.0};
  double value = pn[2] / pn[3];
  for (;;) {
    a += 1.0;
    b += 2.0;
    term += 1.0;
    const double an = a * term;
    pn[4] = b * pn[2] - an * pn[0];
    pn[5] = b * pn[3] - an * pn[1];
    if (pn[5] != 0.0) {
      const double rn = pn[4] / pn[5];
      const double dif = std::fabs(value - rn);
      if (dif <= accurate && dif <= accurate * rn) return value;
      value = rn;
    }
    for (int i = 0; i < 4; ++i) pn[i] = pn[i + 2];
    if (std::fabs(pn[4]) >= overflow)
      for (int i = 0; i < 4; ++i) pn[i] /= overflow;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Site-rate weights
// ---------------------------------------------------------------------------

void init_gamma_weights(double* w, int n, double alpha) {
  if (n <= 0) return;  // no spacing of the sample fits no weight
  const int size = std::max(kWeightSample, n);
  std::vector<double> sample = scratch<double>(static_cast<std::size_t>(size));
  for (double& x : sample) x = gamma_dev(alpha);
  quicksort(0, size - 1, sample.data());
  const int step = size / n;
  const int start = step / 2;
  for (int i = 0; i < n && start + static_cast<long>(i) * step < size; ++i) w[i] = sample[start + i * step];
}

void init_gamma_weights(double* w, int n, double alpha, int K) {
  if (n <= 0) return;
  const bool discrete = alpha != 0.0 && K >= 2;
  const std::size_t categories = discrete ? static_cast<std::size_t>(K) : 0;
  std::vector<double> space = scratch<double>(3 * categories);
  std::vector<int> counts = scratch<int>(categories);
  site_rates(w, n, alpha, K, space.data(), counts.data());
  quicksort(0, n - 1, w);
}

int Rates4Sites(double rates[], double alpha, int K, int n, int cdf, double space[]) {
  if (n <= 0) return 0;
  const bool discrete = alpha != 0.0 && K >= 2;
  std::vector<int> counts = scratch<int>(discrete ? static_cast<std::size_t>(K) : 0);
  site_rates(rates, n, alpha, K, space, counts.data());
  if (!cdf) return 0;
  for (int h = 1; h < n; ++h) rates[h] += rates[h - 1];
  // All-zero rates (deviates below the underflow bound) have no c.d.f.
  if (rates[n - 1] != 0.0) abyx(1.0 / rates[n - 1], rates, n);
  return 0;
}

// ---------------------------------------------------------------------------
// Private uniform generator and gamma deviates
// ---------------------------------------------------------------------------

double rndu() {
  WichmannHill& s = rndu_state;
  s.x = schrage_step(s.x, 171, 177, 2, 30269);
  s.y = schrage_step(s.y, 172, 176, 35, 30307);
  s.z = schrage_step(s.z, 170, 178, 63, 30323);
  const double r = s.x / 30269.0 + s.y / 30307.0 + s.z / 30323.0;
  return r - static_cast<int>(r);
}

void SetSeed(int seed) { rndu_state.z = 170 * (seed % 178) + 137; }

double rndgamma1(double s) {
  Gamma1Cache& c = gamma1_cache;
  if (s != c.ss) {
    c.a = 1.0 - s;
    c.p = c.a / (c.a + s * std::exp(-c.a));
    c.uf = c.p * std::pow(1e-37 / c.a, s);
    c.d = c.a * std::log(c.a);
    c.ss = s;
  }
  for (;;) {
    double r = rndu();
    double x;
    double w;
    if (r > c.p) {
      x = c.a - std::log((1.0 - r) / (1.0 - c.p));
      w = c.a * std::log(x) - c.d;
    } else if (r > c.uf) {
      x = c.a * std::pow(r / c.p, 1.0 / s);
      w = x;
    } else {
      return 0.0;
    }
    r = rndu();
    const bool reject = 1.0 - r <= w && r > 0.0 && (r * (w + 1.0) >= 1.0 || -std::log(r) <= w);
    if (!reject) return x;
  }
}

double rndgamma2(double s) {
  Gamma2Cache& c = gamma2_cache;
  if (s != c.ss) {
    c.b = s - 1.0;
    c.h = std::sqrt(3.0 * s - 0.75);
    c.ss = s;
  }
  for (;;) {
    double r = rndu();
    const double g = r - r * r;
    const double f = (r - 0.5) * c.h / std::sqrt(g);
    const double x = c.b + f;
    if (x <= 0.0) continue;
    r = rndu();
    const double d = 64.0 * r * r * g * g * g;
    if (d * x < x - 2.0 * f * f || std::log(d) < 2.0 * (c.b * std::log(x / c.b) - f)) return x;
  }
}

double rndgamma(double s) {
  if (s <= 0.0) {
    AOS << "rndgamma: shape " << s << " is not positive; the deviate is 0" << std::endl;
    return 0.0;
  }
  if (s < 1.0) return rndgamma1(s);
  if (s > 1.0) return rndgamma2(s);
  return -std::log(rndu());
}

// ---------------------------------------------------------------------------
// Discrete gamma and multinomial counts
// ---------------------------------------------------------------------------

int DiscreteGamma(double freqK[], double rK[], double alpha, double beta, int K, bool median) {
  if (K <= 0) return 0;
  const double factor = alpha / beta * K;
  if (K == 1) {
    rK[0] = alpha / beta;  // one category: the whole mean, no boundary to find
  } else if (median) {
    double total = 0.0;
    for (int i = 0; i < K; ++i) {
      rK[i] = PointChi2((2.0 * i + 1.0) / (2.0 * K), 2.0 * alpha) / (2.0 * beta);
      total += rK[i];
    }
    for (int i = 0; i < K; ++i) rK[i] *= factor / total;
  } else {
    const double lnga1 = LnGamma(alpha + 1.0);
    for (int i = 0; i < K - 1; ++i) freqK[i] = PointChi2((i + 1.0) / K, 2.0 * alpha) / (2.0 * beta);
    for (int i = 0; i < K - 1; ++i) freqK[i] = IncompleteGamma(freqK[i] * beta, alpha + 1.0, lnga1);
    rK[0] = freqK[0] * factor;
    rK[K - 1] = (1.0 - freqK[K - 2]) * factor;
    for (int i = 1; i < K - 1; ++i) rK[i] = (freqK[i] - freqK[i - 1]) * factor;
  }
  for (int i = 0; i < K; ++i) freqK[i] = 1.0 / K;
  return 0;
}

int MultiNomial(int N, int K, const double prob[], int counts[], double cumulative[]) {
  if (K <= 0) return 0;  // no category to deal to
  std::fill(counts, counts + K, 0);
  cumulative[0] = prob[0];
  for (int k = 1; k < K; ++k) cumulative[k] = cumulative[k - 1] + prob[k];
  if (std::fabs(cumulative[K - 1] - 1.0) > 1e-5) AOS << "sum P!=1 in MultiNomial\n" << std::flush;

  const bool coarse = K > 20;
  int start[5] = {0, 0, 0, 0, 0};
  if (coarse) coarse_index(cumulative, K, start);
  for (int i = 0; i < N; ++i) {
    const double u = rndu();
    int k = coarse ? start[coarse_bucket(u)] : 0;
    while (k < K - 1 && !(u < cumulative[k])) ++k;
    ++counts[k];
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Distribution functions
// ---------------------------------------------------------------------------

double PointChi2(double p, double v) {
  // Written so that NaN arguments fail like those out of range.
  if (!(p >= 0.000002 && p <= 0.999998) || !(v > 0.0)) return -1.0;
  constexpr double aa = 0.6931471805;
  constexpr double e = 0.5e-6;
  const double g = LnGamma(v / 2.0);
  const double xx = v / 2.0;
  const double c = xx - 1.0;
  double ch;
  if (v < -1.24 * std::log(p)) {
    // Far in the lower tail: the leading term of the series of the integral.
    ch = std::pow(p * xx * std::exp(g + xx * aa), 1.0 / xx);
    if (ch - e < 0.0) return ch;
  } else if (v <= 0.32) {
    ch = small_df_start(p, g, c);
  } else {
    ch = wilson_hilferty_start(p, v, g, c);
  }
  return refine_chi2_point(p, ch, xx, g, c);
}

double PointNormal(double p) {
  constexpr double a0 = -0.322232431088, a1 = -1.0, a2 = -0.342242088547;
  constexpr double a3 = -0.0204231210245, a4 = -0.453642210148e-4;
  constexpr double b0 = 0.0993484626060, b1 = 0.588581570495, b2 = 0.531103462366;
  constexpr double b3 = 0.103537752850, b4 = 0.0038560700634;
  const double p1 = p < 0.5 ? p : 1.0 - p;
  if (p1 < 1e-20) return -9999.0;
  const double y = std::sqrt(std::log(1.0 / (p1 * p1)));
  const double z =
      y + ((((y * a4 + a3) * y + a2) * y + a1) * y + a0) / ((((y * b4 + b3) * y + b2) * y + b1) * y + b0);
  return p < 0.5 ? -z : z;
}

double IncompleteGamma(double x, double alpha, double ln_gamma_alpha) {
  if (x == 0.0) return 0.0;
  if (x < 0.0 || alpha <= 0.0) return -1.0;
  // An infinite limit would keep the continued fraction at inf/inf forever.
  if (std::isinf(x)) return 1.0;
  const double factor = std::exp(alpha * std::log(x) - x - ln_gamma_alpha);
  if (x > 1.0 && x >= alpha) {
    // A factor that underflows leaves an upper tail below what a double
    // holds; the fraction's terms could overflow before they converge.
    if (factor == 0.0) return 1.0;
    return 1.0 - factor * incomplete_gamma_fraction(x, alpha);
  }
  return factor * incomplete_gamma_series(x, alpha) / alpha;
}

double LnGamma(double x) {
  // Outside the domain the shift below would never reach 7 for a huge
  // negative x.
  if (x <= 0.0) return x == 0.0 ? std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::quiet_NaN();
  double f = 0.0;
  if (x < 7.0) {
    double product = 1.0;
    for (; x < 7.0; x += 1.0) product *= x;
    f = -std::log(product);
  }
  const double z = 1.0 / (x * x);
  const double correction = (((-z / 1680.0 + 1.0 / 1260.0) * z - 1.0 / 360.0) * z + 1.0 / 12.0) / x;
  return f + (x - 0.5) * std::log(x) - x + kLnSqrt2Pi + correction;
}

double DFGamma(double x, double alpha, double beta) {
  if (alpha <= 0.0 || beta <= 0.0) AOS << "err in DFGamma()\n" << std::flush;
  if (alpha > 100.0) AOS << "large alpha in DFGamma()\n" << std::flush;
  return std::pow(beta * x, alpha) / x * std::exp(-beta * x - LnGamma(alpha));
}

void xtoy(const double x[], double y[], int n) {
  for (int i = 0; i < n; ++i) y[i] = x[i];
}

void abyx(double a, double x[], int n) {
  for (int i = 0; i < n; ++i) x[i] *= a;
}

// ---------------------------------------------------------------------------
// Test hook
// ---------------------------------------------------------------------------

void reset_rndu() { rndu_state = WichmannHill{}; }
