#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "gamma_weights.h"
#include "globalDefs.h"
#include "stat_utils.h"
#include "support/draws.h"
#include "support/log_capture.h"

namespace {

using testsupport::LogCapture;

constexpr long kSeed = -20240607;

// A plain transcription of the Wichmann-Hill recurrence in 64-bit
// arithmetic, without the overflow-free decomposition of the production code.
class NaiveWichmannHill {
 public:
  NaiveWichmannHill(long x, long y, long z) : x_(x), y_(y), z_(z) {}
  double next() {
    x_ = 171 * x_ % 30269;
    y_ = 172 * y_ % 30307;
    z_ = 170 * z_ % 30323;
    const double r = x_ / 30269.0 + y_ / 30307.0 + z_ / 30323.0;
    return r - std::floor(r);
  }

 private:
  long x_;
  long y_;
  long z_;
};

// The next `count` draws of rndu from its start seeds; rndu is left there.
std::vector<double> rndu_from_start(int count) {
  reset_rndu();
  std::vector<double> v(count);
  for (double& u : v) u = rndu();
  reset_rndu();
  return v;
}

struct Moments {
  double mean = 0.0;
  double var = 0.0;  // unbiased sample variance
};

Moments moments_of(int n, const std::function<double()>& draw) {
  std::vector<double> xs(n);
  double sum = 0.0;
  for (double& x : xs) {
    x = draw();
    sum += x;
  }
  const double mean = sum / n;
  double sum2 = 0.0;
  for (double x : xs) sum2 += (x - mean) * (x - mean);
  return {mean, sum2 / (n - 1)};
}

// Mean and variance within 4 standard errors of the theory over n draws:
// SE(mean) = sqrt(var / n), SE(variance) = sqrt((mu4 - var^2) / n), mu4 the
// fourth central moment.
void expect_moments(const Moments& m, int n, double mean, double var, double mu4,
                    const std::string& what) {
  EXPECT_NEAR(m.mean, mean, 4.0 * std::sqrt(var / n)) << what;
  EXPECT_NEAR(m.var, var, 4.0 * std::sqrt((mu4 - var * var) / n)) << what;
}

// Gamma of shape a, scale 1: variance a, fourth central moment 3a^2 + 6a.
void expect_gamma_moments(const Moments& m, int n, double a, double scale, const std::string& what) {
  expect_moments(m, n, a * scale, a * scale * scale, (3.0 * a * a + 6.0 * a) * std::pow(scale, 4), what);
}

double relative_error(double got, double expected) {
  return std::fabs(got - expected) / std::max(1.0, std::fabs(expected));
}

// ---------------------------------------------------------------------------
// Private generator

TEST(Rndu, FirstDrawsFromTheStartSeeds) {
  // Obtained independently with Python 3 and exact fractions:
  //   x, y, z = 11, 23, 137
  //   x = 171*x % 30269; y = 172*y % 30307; z = 170*z % 30323
  //   s = Fraction(x, 30269) + Fraction(y, 30307) + Fraction(z, 30323)
  //   float(s - int(s))
  // The seeds after the first draw are 1881, 3956 and 23290.
  const double expected[] = {0.9607375327266459, 0.6485851507829479, 0.7885218542941403,
                             0.41824880950892335, 0.5448576582316871, 0.7022558046361808};
  reset_rndu();
  for (double e : expected) EXPECT_NEAR(rndu(), e, 1e-14);
}

TEST(Rndu, MatchesThePlainRecurrenceOverAFullRun) {
  NaiveWichmannHill naive(11, 23, 137);
  reset_rndu();
  for (int i = 0; i < 200000; ++i) {
    const double u = rndu();
    ASSERT_EQ(u, naive.next()) << "draw " << i;
    ASSERT_TRUE(u >= 0.0 && u < 1.0) << u;
  }
}

TEST(Rndu, SetSeedReplacesTheThirdSeedOnly) {
  for (int seed : {0, 5, 177, 178, 100000}) {
    reset_rndu();
    SetSeed(seed);
    NaiveWichmannHill naive(11, 23, 170 * (seed % 178) + 137);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(rndu(), naive.next()) << seed << " draw " << i;
  }
}

TEST(Rndu, IsUniform) {
  // Moments of U(0, 1): variance 1/12, fourth central moment 1/80.
  const int n = 200000;
  const int bins = 20;
  std::vector<int> count(bins, 0);
  reset_rndu();
  const Moments m = moments_of(n, [&] {
    const double u = rndu();
    ++count[static_cast<int>(u * bins)];
    return u;
  });
  expect_moments(m, n, 0.5, 1.0 / 12.0, 1.0 / 80.0, "rndu");
  double chi2 = 0.0;
  const double expected = static_cast<double>(n) / bins;
  for (int c : count) chi2 += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi2, 43.8);  // 99.9% point of chi-square with 19 df
}

// ---------------------------------------------------------------------------
// Gamma deviates from the private generator

TEST(Rndgamma, ShapeOneIsMinusLogOfOneDraw) {
  const std::vector<double> u = rndu_from_start(100);
  for (double x : u) ASSERT_EQ(rndgamma(1.0), -std::log(x));
}

TEST(Rndgamma, NonPositiveShapeIsLoggedAndGivesZeroWithoutDrawing) {
  LogCapture log;
  const double first = rndu_from_start(1)[0];
  EXPECT_EQ(rndgamma(0.0), 0.0);
  EXPECT_EQ(rndgamma(-2.5), 0.0);
  EXPECT_EQ(rndu(), first);
  EXPECT_EQ(log.text(),
            "rndgamma: shape 0 is not positive; the deviate is 0\n"
            "rndgamma: shape -2.5 is not positive; the deviate is 0\n");
}

TEST(Rndgamma, MomentsOfEveryMethod) {
  const int n = 100000;
  reset_rndu();
  for (double a : {0.05, 0.3, 0.7, 0.999}) {
    const Moments m = moments_of(n, [&] { return rndgamma1(a); });
    expect_gamma_moments(m, n, a, 1.0, "rndgamma1(" + std::to_string(a) + ")");
  }
  for (double a : {1.001, 1.5, 4.0, 30.0}) {
    const Moments m = moments_of(n, [&] { return rndgamma2(a); });
    expect_gamma_moments(m, n, a, 1.0, "rndgamma2(" + std::to_string(a) + ")");
  }
  for (double a : {0.5, 1.0, 2.0}) {
    const Moments m = moments_of(n, [&] { return rndgamma(a); });
    expect_gamma_moments(m, n, a, 1.0, "rndgamma(" + std::to_string(a) + ")");
  }
}

// Plain transcriptions of the two rejection methods that work their
// constants out afresh on every call.
double naive_rndgamma1(double s) {
  const double a = 1.0 - s;
  const double p = a / (a + s * std::exp(-a));
  const double uf = p * std::pow(1e-37 / a, s);
  const double d = a * std::log(a);
  for (;;) {
    double r = rndu();
    double x = 0.0;
    double w = 0.0;
    if (r > p) {
      x = a - std::log((1.0 - r) / (1.0 - p));
      w = a * std::log(x) - d;
    } else if (r > uf) {
      x = a * std::pow(r / p, 1.0 / s);
      w = x;
    } else {
      return 0.0;
    }
    r = rndu();
    if (1.0 - r <= w && r > 0.0 && (r * (w + 1.0) >= 1.0 || -std::log(r) <= w)) continue;
    return x;
  }
}

double naive_rndgamma2(double s) {
  const double b = s - 1.0;
  const double h = std::sqrt(3.0 * s - 0.75);
  for (;;) {
    double r = rndu();
    const double g = r - r * r;
    const double f = (r - 0.5) * h / std::sqrt(g);
    const double x = b + f;
    if (x <= 0.0) continue;
    r = rndu();
    const double d = 64.0 * r * r * g * g * g;
    if (d * x < x - 2.0 * f * f || std::log(d) < 2.0 * (b * std::log(x / b) - f)) return x;
  }
}

TEST(Rndgamma, AlternatingShapesKeepTheirOwnConstants) {
  // Each call of an interleaved sequence of shapes draws as if its constants
  // had been worked out for it alone.
  const double shapes[] = {0.3, 0.8, 0.3, 0.3, 1.7, 6.0, 0.8, 6.0, 1.7, 1.7, 0.05};
  auto fast = [](double s) { return s < 1.0 ? rndgamma1(s) : rndgamma2(s); };
  auto naive = [](double s) { return s < 1.0 ? naive_rndgamma1(s) : naive_rndgamma2(s); };
  reset_rndu();
  std::vector<double> got;
  for (int round = 0; round < 50; ++round)
    for (double s : shapes) got.push_back(fast(s));
  reset_rndu();
  size_t i = 0;
  for (int round = 0; round < 50; ++round)
    for (double s : shapes) ASSERT_EQ(got[i++], naive(s)) << s << " round " << round;
}

// ---------------------------------------------------------------------------
// ln Gamma

TEST(LnGamma, KnownValues) {
  const struct {
    double x;
    double expected;
  } cases[] = {
      {0.5, 0.5 * std::log(std::numbers::pi)},  // Gamma(1/2) = sqrt(pi)
      {1.0, 0.0},
      {2.0, 0.0},
      {1.5, std::log(0.5 * std::sqrt(std::numbers::pi))},
      {7.0, std::log(720.0)},
      {10.0, std::log(362880.0)},
      {3.7, std::lgamma(3.7)},
      {0.01, std::lgamma(0.01)},
      {1e-20, std::lgamma(1e-20)},
      {150.0, std::lgamma(150.0)},
  };
  for (const auto& c : cases) EXPECT_LT(relative_error(LnGamma(c.x), c.expected), 1e-10) << c.x;
}

TEST(LnGamma, OutsideTheDomain) {
  EXPECT_EQ(LnGamma(0.0), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(LnGamma(-0.5)));
  EXPECT_TRUE(std::isnan(LnGamma(-1e300)));  // returns rather than shifting forever
}

// ---------------------------------------------------------------------------
// Percentage points

TEST(PointNormal, PublishedPercentagePoints) {
  // Standard normal table values (quantiles to 11 digits).
  const struct {
    double p;
    double z;
  } cases[] = {
      {0.975, 1.95996398454}, {0.025, -1.95996398454}, {0.95, 1.64485362695},
      {0.5, 0.0},             {0.999, 3.09023230617},  {1e-10, -6.3613409024},
  };
  for (const auto& c : cases) EXPECT_NEAR(PointNormal(c.p), c.z, 1e-7) << c.p;
  for (double p : {0.0, 1.0, 1e-21, 1.0 - 1e-21, -0.5}) EXPECT_EQ(PointNormal(p), -9999.0) << p;
}

TEST(PointChi2, PublishedPercentagePoints) {
  // Quantiles to 12 digits, computed independently with mpmath as the root of
  // the regularised lower incomplete gamma function; 3.841459 and 23.209251
  // are also the printed table values. The cases reach every starting branch:
  // the lower-tail series (v < -1.24 ln p), small v (<= 0.32) and the
  // Wilson-Hilferty start.
  const struct {
    double p;
    double v;
    double q;
  } cases[] = {
      {0.95, 1.0, 3.84145882069},    {0.01, 1.0, 0.00015708785791}, {0.99, 10.0, 23.209251159},
      {0.05, 50.0, 34.7642516835},   {0.999, 4.0, 18.4668269529},   {0.5, 0.3, 0.012469611518},
      {0.25, 0.3, 0.000122083717588}, {0.9, 0.1, 0.152634227818},   {0.1, 0.6, 0.000647449243647},
      {0.75, 0.64, 0.75127961793},   {2e-6, 3.0, 0.000383861126954}, {0.999998, 3.0, 29.2336713128},
  };
  for (const auto& c : cases)
    EXPECT_LT(std::fabs(PointChi2(c.p, c.v) - c.q) / c.q, 1e-6) << c.p << ", " << c.v;
  // Two degrees of freedom: the exponential of mean 2, -2 ln(1 - p).
  for (double p : {0.001, 0.3, 0.5, 0.9, 0.9999})
    EXPECT_NEAR(PointChi2(p, 2.0), -2.0 * std::log(1.0 - p), 1e-6 * (-2.0 * std::log(1.0 - p))) << p;
}

TEST(PointChi2, OutOfRangeArgumentsGiveMinusOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double p;
    double v;
  } cases[] = {{1e-6, 2.0}, {0.9999990, 2.0}, {0.0, 2.0}, {1.0, 2.0}, {0.5, 0.0},
               {0.5, -3.0}, {nan, 2.0},       {0.5, nan}};
  for (const auto& c : cases) EXPECT_EQ(PointChi2(c.p, c.v), -1.0) << c.p << ", " << c.v;
}

TEST(PointChi2, EveryPointInvertsTheIncompleteGammaRatio) {
  // Over a grid of probabilities and degrees of freedom, I(q/2, v/2) = p
  // within the iteration's tolerance, and the iteration always returns.
  for (double v : {0.05, 0.2, 0.32, 0.5, 1.0, 3.0, 12.0, 100.0, 2000.0}) {
    for (double p : {2e-6, 1e-4, 0.01, 0.2, 0.5, 0.8, 0.99, 0.9999, 0.999998}) {
      const double q = PointChi2(p, v);
      ASSERT_GT(q, 0.0) << p << ", " << v;
      const double got = IncompleteGamma(q / 2.0, v / 2.0, std::lgamma(v / 2.0));
      EXPECT_NEAR(got, p, 1e-6 * std::max(p, 1e-3)) << p << ", " << v;
    }
  }
}

// ---------------------------------------------------------------------------
// Incomplete gamma ratio

TEST(IncompleteGamma, ClosedFormsInBothBranches) {
  // Shape 1: 1 - e^-x; shape 2: 1 - (1 + x) e^-x; shape 1/2: erf(sqrt x). The
  // x values reach the series (x <= 1 or x < alpha) and the continued
  // fraction (x > 1 and x >= alpha).
  for (double x : {1e-4, 0.1, 0.9, 1.0, 1.5, 3.0, 20.0, 60.0}) {
    EXPECT_NEAR(IncompleteGamma(x, 1.0, 0.0), -std::expm1(-x), 1e-8) << x;
    EXPECT_NEAR(IncompleteGamma(x, 2.0, 0.0), 1.0 - (1.0 + x) * std::exp(-x), 1e-8) << x;
    EXPECT_NEAR(IncompleteGamma(x, 0.5, std::lgamma(0.5)), std::erf(std::sqrt(x)), 1e-8) << x;
  }
  // Computed with mpmath: gammainc(a, 0, x, regularized=True).
  const struct {
    double x;
    double a;
    double expected;
  } cases[] = {
      {0.5, 0.3, 0.813811804674393},  {3.0, 0.3, 0.993509627300902},  {2.0, 5.0, 0.0526530173437112},
      {10.0, 4.5, 0.982087595470157}, {0.01, 0.1, 0.66262125995448}, {40.0, 30.0, 0.956771317848264},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(IncompleteGamma(c.x, c.a, std::lgamma(c.a)), c.expected, 1e-8) << c.x << ", " << c.a;
}

TEST(IncompleteGamma, EdgesOfTheDomain) {
  EXPECT_EQ(IncompleteGamma(0.0, 2.0, 0.0), 0.0);
  EXPECT_EQ(IncompleteGamma(-1.0, 2.0, 0.0), -1.0);
  EXPECT_EQ(IncompleteGamma(1.0, 0.0, 0.0), -1.0);
  EXPECT_EQ(IncompleteGamma(1.0, -2.0, 0.0), -1.0);
  // Limits far in the upper tail return 1 instead of iterating on overflowed
  // terms.
  EXPECT_EQ(IncompleteGamma(std::numeric_limits<double>::infinity(), 2.0, 0.0), 1.0);
  EXPECT_EQ(IncompleteGamma(1e300, 2.0, 0.0), 1.0);
  EXPECT_EQ(IncompleteGamma(1e200, 3.5, std::lgamma(3.5)), 1.0);
}

// ---------------------------------------------------------------------------
// Gamma density

TEST(DFGamma, DensityAndItsWarnings) {
  LogCapture log;
  EXPECT_NEAR(DFGamma(0.7, 1.0, 2.0), 2.0 * std::exp(-1.4), 1e-10);  // ln Gamma to 10 places
  const double x = 1.3;
  const double a = 2.5;
  const double b = 1.5;
  EXPECT_NEAR(DFGamma(x, a, b), std::exp(a * std::log(b) + (a - 1) * std::log(x) - b * x - std::lgamma(a)),
              1e-10);
  EXPECT_EQ(log.text(), "");
  DFGamma(1.0, 0.0, 1.0);
  DFGamma(1.0, 2.0, -1.0);
  DFGamma(1.0, 120.0, 1.0);
  EXPECT_EQ(log.text(), "err in DFGamma()\nerr in DFGamma()\nlarge alpha in DFGamma()\n");
}

// ---------------------------------------------------------------------------
// Discrete gamma

TEST(DiscreteGamma, CategoryMeansMatchReferences) {
  // Category means of a gamma of mean 1, computed with mpmath from the
  // category bounds (quantiles at i/K) as K [I(a x_i+1, a+1) - I(a x_i, a+1)].
  // The shape 0.5 row is the four-category table printed in the
  // discrete-gamma literature (0.0334, 0.2519, 0.8203, 2.8944).
  const struct {
    double alpha;
    std::vector<double> means;
  } cases[] = {
      {0.5, {0.0333877533836, 0.251915917593, 0.820268481974, 2.89442784705}},
      {2.0, {0.254965534798, 0.549201253292, 0.842647578838, 1.23085334197, 2.1223322911}},
      {0.2,
       {1.65953061735e-5, 0.00104580246384, 0.011062175849, 0.056488787275, 0.198373436119,
        0.568942563655, 1.5193966763, 5.64467396304}},
  };
  for (const auto& c : cases) {
    const int K = static_cast<int>(c.means.size());
    std::vector<double> freqK(K);
    std::vector<double> rK(K);
    EXPECT_EQ(DiscreteGamma(freqK.data(), rK.data(), c.alpha, c.alpha, K), 0);
    for (int i = 0; i < K; ++i) {
      EXPECT_NEAR(rK[i], c.means[i], 2e-6 * std::max(c.means[i], 0.01)) << c.alpha << " category " << i;
      EXPECT_EQ(freqK[i], 1.0 / K);
    }
  }
}

TEST(DiscreteGamma, ExponentialCategoriesInClosedForm) {
  // Shape 1: bounds b_i = -ln(1 - i/K) and the mean of category i is
  // K [(b_i + 1) e^-b_i - (b_(i+1) + 1) e^-b_(i+1)].
  const int K = 6;
  std::vector<double> freqK(K);
  std::vector<double> rK(K);
  DiscreteGamma(freqK.data(), rK.data(), 1.0, 1.0, K);
  auto tail = [](double b) { return std::isinf(b) ? 0.0 : (b + 1.0) * std::exp(-b); };
  for (int i = 0; i < K; ++i) {
    const double lo = -std::log(1.0 - static_cast<double>(i) / K);
    const double hi = i + 1 == K ? std::numeric_limits<double>::infinity()
                                 : -std::log(1.0 - static_cast<double>(i + 1) / K);
    EXPECT_NEAR(rK[i], K * (tail(lo) - tail(hi)), 2e-6) << i;
  }
}

TEST(DiscreteGamma, CategoryRatesAverageOneAndAscend) {
  for (double alpha : {0.05, 0.3, 1.0, 2.7, 50.0}) {
    for (int K : {2, 3, 4, 8, 21, 64}) {
      std::vector<double> freqK(K);
      std::vector<double> rK(K);
      DiscreteGamma(freqK.data(), rK.data(), alpha, alpha, K);
      double sum = 0.0;
      for (int i = 0; i < K; ++i) {
        sum += rK[i];
        if (i > 0) {
          EXPECT_LT(rK[i - 1], rK[i]) << alpha << ", " << K;
        }
      }
      EXPECT_NEAR(sum / K, 1.0, 1e-9) << alpha << ", " << K;
    }
  }
  // Another rate: the mean is alpha / beta.
  std::vector<double> freqK(4);
  std::vector<double> rK(4);
  DiscreteGamma(freqK.data(), rK.data(), 0.8, 2.0, 4);
  EXPECT_NEAR((rK[0] + rK[1] + rK[2] + rK[3]) / 4.0, 0.4, 1e-9);
}

TEST(DiscreteGamma, MedianOption) {
  // Shape 1, rate 1: quantiles -ln(1 - (2i + 1)/(2K)), scaled to mean 1.
  const int K = 5;
  std::vector<double> freqK(K);
  std::vector<double> rK(K);
  DiscreteGamma(freqK.data(), rK.data(), 1.0, 1.0, K, true);
  std::vector<double> q(K);
  double total = 0.0;
  for (int i = 0; i < K; ++i) total += q[i] = -std::log(1.0 - (2.0 * i + 1.0) / (2.0 * K));
  for (int i = 0; i < K; ++i) {
    EXPECT_NEAR(rK[i], q[i] * K / total, 2e-6) << i;
    EXPECT_EQ(freqK[i], 1.0 / K);
  }
}

TEST(DiscreteGamma, OneCategoryHoldsTheWholeMean) {
  double freqK = 0.0;
  double rK = 0.0;
  DiscreteGamma(&freqK, &rK, 0.5, 0.25, 1);
  EXPECT_EQ(rK, 2.0);
  EXPECT_EQ(freqK, 1.0);
}

// ---------------------------------------------------------------------------
// Multinomial counts

// The counts that a plain linear search gives for the next N draws of rndu.
std::vector<int> naive_counts(int N, const std::vector<double>& prob) {
  const int K = static_cast<int>(prob.size());
  std::vector<double> c(K);
  double run = 0.0;
  for (int k = 0; k < K; ++k) c[k] = run += prob[k];
  std::vector<int> counts(K, 0);
  for (int i = 0; i < N; ++i) {
    const double u = rndu();
    int k = 0;
    while (k < K - 1 && u >= c[k]) ++k;
    ++counts[k];
  }
  return counts;
}

std::vector<int> multinomial_from_start(int N, const std::vector<double>& prob) {
  const int K = static_cast<int>(prob.size());
  std::vector<int> counts(K, -1);
  std::vector<double> cumulative(K);
  reset_rndu();
  EXPECT_EQ(MultiNomial(N, K, prob.data(), counts.data(), cumulative.data()), 0);
  return counts;
}

TEST(MultiNomial, CountsAreThoseOfAPlainSearchWithOrWithoutTheCoarseIndex) {
  std::vector<std::vector<double>> tables;
  tables.push_back({0.1, 0.2, 0.3, 0.4});
  tables.push_back({0.0, 1.0, 0.0});
  tables.push_back(std::vector<double>(25, 0.04));
  // Uneven, with empty categories and one heavy one, beyond 20 categories.
  std::vector<double> uneven(40, 0.0);
  uneven[0] = 0.05;
  uneven[7] = 0.6;
  uneven[8] = 0.1;
  uneven[30] = 0.2;
  uneven[39] = 0.05;
  tables.push_back(uneven);
  std::vector<double> first_heavy(30, 0.1 / 29);
  first_heavy[0] = 0.9;
  tables.push_back(first_heavy);
  for (const auto& prob : tables) {
    const std::vector<int> got = multinomial_from_start(20000, prob);
    reset_rndu();
    EXPECT_EQ(got, naive_counts(20000, prob)) << prob.size() << " categories";
    int total = 0;
    for (size_t k = 0; k < prob.size(); ++k) {
      total += got[k];
      if (prob[k] == 0.0) {
        EXPECT_EQ(got[k], 0) << k;
      }
    }
    EXPECT_EQ(total, 20000);
  }
}

TEST(MultiNomial, ShortTotalIsReportedAndTheRestFallsInTheLastCategory) {
  LogCapture log;
  // Cumulative 0.3, 0.6, 0.9999: every draw at or above 0.6 lands in the
  // last category, those at or above 0.9999 included.
  const std::vector<double> prob = {0.3, 0.3, 0.3999};
  const int N = 60000;
  const std::vector<int> got = multinomial_from_start(N, prob);
  EXPECT_EQ(log.text(), "sum P!=1 in MultiNomial\n");
  const std::vector<double> u = rndu_from_start(N);
  const int beyond = static_cast<int>(std::count_if(u.begin(), u.end(), [](double x) { return x >= 0.9999; }));
  ASSERT_GT(beyond, 0) << "the fixture needs draws beyond the total";
  const int upper = static_cast<int>(std::count_if(u.begin(), u.end(), [](double x) { return x >= 0.6; }));
  EXPECT_EQ(got[2], upper);
  EXPECT_EQ(got[0] + got[1] + got[2], N);
}

TEST(MultiNomial, FarShortTotalWithManyCategoriesStaysInRange) {
  LogCapture log;
  // 30 categories summing to 0.3: the coarse index finds no category that
  // reaches 1/5 or more, and every draw beyond 0.3 lands in the last one.
  const std::vector<double> prob(30, 0.01);
  const std::vector<int> got = multinomial_from_start(5000, prob);
  reset_rndu();
  EXPECT_EQ(got, naive_counts(5000, prob));
  EXPECT_EQ(log.text(), "sum P!=1 in MultiNomial\n");
}

TEST(MultiNomial, ExactTotalIsQuiet) {
  LogCapture log;
  multinomial_from_start(100, {0.25, 0.25, 0.5});
  multinomial_from_start(100, std::vector<double>(10, 0.1));  // 0.1 summed: 0.9999999999999999
  EXPECT_EQ(log.text(), "");
}

// ---------------------------------------------------------------------------
// Sorting

TEST(Quicksort, SortsRandomEqualAndOrderedInput) {
  reset_rndu();
  std::vector<std::vector<double>> inputs;
  std::vector<double> random(5000);
  for (double& x : random) x = rndu() - 0.5;
  inputs.push_back(random);
  inputs.push_back(std::vector<double>(100000, 1.5));
  std::vector<double> ascending(3000);
  for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<double>(i);
  inputs.push_back(ascending);
  inputs.push_back(std::vector<double>(ascending.rbegin(), ascending.rend()));
  std::vector<double> few(4000);
  for (double& x : few) x = std::floor(3.0 * rndu());
  inputs.push_back(few);
  inputs.push_back({42.0});
  inputs.push_back({2.0, 1.0});
  for (auto v : inputs) {
    std::vector<double> expected = v;
    std::sort(expected.begin(), expected.end());
    quicksort(0, static_cast<int>(v.size()) - 1, v.data());
    EXPECT_EQ(v, expected);
  }
  std::vector<double> part = {9, 8, 7, 3, 2, 1, 0};
  quicksort(1, 5, part.data());
  EXPECT_EQ(part, (std::vector<double>{9, 1, 2, 3, 7, 8, 0}));
}

// ---------------------------------------------------------------------------
// Weights without categories

// The first `size` gamma_dev(alpha) deviates after kSeed, sorted.
std::vector<double> sorted_gamma_sample(double alpha, int size) {
  seed_ran3(kSeed);
  std::vector<double> s(size);
  for (double& x : s) x = gamma_dev(alpha);
  std::sort(s.begin(), s.end());
  return s;
}

TEST(GammaWeights, EvenlySpacedOrderStatisticsOfAMillionDeviates) {
  const double alpha = 0.7;
  const std::vector<double> sample = sorted_gamma_sample(alpha, 1000000);
  long idum = 1;
  const double next_draw = ran3(&idum);
  // n, then the sample indexes of the first and last weight: step 1000000/n,
  // start step/2, both in integer division.
  const struct {
    int n;
    int first;
    int last;
  } cases[] = {{1, 500000, 500000}, {3, 166666, 833332}, {7, 71428, 928570}, {1000000, 0, 999999}};
  for (const auto& c : cases) {
    std::vector<double> w(c.n, -1.0);
    seed_ran3(kSeed);
    init_gamma_weights(w.data(), c.n, alpha);
    EXPECT_EQ(ran3(&idum), next_draw) << "a million deviates and no more";
    const int step = 1000000 / c.n;
    for (int i = 0; i < c.n; ++i) ASSERT_EQ(w[i], sample[step / 2 + i * step]) << c.n << " weight " << i;
    EXPECT_EQ(w.front(), sample[c.first]);
    EXPECT_EQ(w.back(), sample[c.last]);
  }
}

TEST(GammaWeights, MoreWeightsThanAMillionTakeOneDeviateEach) {
  // Spaced over a million deviates, every weight beyond that would be the
  // sample's minimum; the sample grows to n instead.
  const int n = 1000003;
  const std::vector<double> sample = sorted_gamma_sample(2.0, n);
  std::vector<double> w(n);
  seed_ran3(kSeed);
  init_gamma_weights(w.data(), n, 2.0);
  EXPECT_EQ(w, sample);
}

TEST(GammaWeights, NoWeightsDrawNothing) {
  seed_ran3(kSeed);
  long idum = 1;
  const double first = ran3(&idum);
  seed_ran3(kSeed);
  double untouched = -1.0;
  init_gamma_weights(&untouched, 0, 0.5);
  reset_rndu();
  init_gamma_weights(&untouched, 0, 0.5, 4);
  EXPECT_EQ(untouched, -1.0);
  EXPECT_EQ(ran3(&idum), first);
  const double next = rndu();
  EXPECT_EQ(next, rndu_from_start(1)[0]);
}

// ---------------------------------------------------------------------------
// Weights with categories

std::vector<double> weights_from_start(int n, double alpha, int K) {
  std::vector<double> w(n, -1.0);
  reset_rndu();
  init_gamma_weights(w.data(), n, alpha, K);
  return w;
}

TEST(GammaWeights, ShapeZeroGivesOnesWithoutDrawing) {
  const double first = rndu_from_start(1)[0];
  EXPECT_EQ(weights_from_start(50, 0.0, 4), std::vector<double>(50, 1.0));
  EXPECT_EQ(rndu(), first);
}

TEST(GammaWeights, CategoriesDealTheCategoryMeansToTheSites) {
  const double alpha = 0.5;
  const int K = 4;
  const int n = 40000;
  std::vector<double> freqK(K);
  std::vector<double> rK(K);
  DiscreteGamma(freqK.data(), rK.data(), alpha, alpha, K);
  const std::vector<double> w = weights_from_start(n, alpha, K);
  EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
  // The same request in a fresh process gives the same rates.
  EXPECT_EQ(weights_from_start(n, alpha, K), w);
  // The deal is MultiNomial's, from the same draws.
  const std::vector<int> counts = multinomial_from_start(n, freqK);
  std::vector<double> expected;
  for (int k = 0; k < K; ++k) expected.insert(expected.end(), counts[k], rK[k]);
  EXPECT_EQ(w, expected);
  // Each category holds Binomial(n, 1/K) sites: within 4 standard errors,
  // SE = sqrt(n (1/K)(1 - 1/K)).
  const double se = std::sqrt(n * (1.0 / K) * (1.0 - 1.0 / K));
  for (int k = 0; k < K; ++k) EXPECT_NEAR(counts[k], n / K, 4.0 * se) << k;
}

TEST(GammaWeights, FewerThanTwoCategoriesDrawContinuousDeviates) {
  // Shape 1: sorted exponential deviates -ln u from rndu.
  for (int K : {1, 0, -2}) {
    const std::vector<double> w = weights_from_start(500, 1.0, K);
    std::vector<double> expected;
    for (double u : rndu_from_start(500)) expected.push_back(-std::log(u));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(w, expected) << K;
  }
  // Other shapes: rndgamma / alpha, sorted.
  for (double alpha : {0.4, 3.0}) {
    const std::vector<double> w = weights_from_start(500, alpha, 1);
    reset_rndu();
    std::vector<double> expected(500);
    for (double& x : expected) x = rndgamma(alpha) / alpha;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(w, expected) << alpha;
  }
}

TEST(GammaWeights, ContinuousRatesHaveMeanOne) {
  // Rates rndgamma(a)/a: mean 1, variance 1/a; the mean of n of them lies
  // within 4 standard errors, SE = sqrt(1/(a n)).
  const int n = 100000;
  for (double alpha : {0.3, 1.0, 2.5}) {
    const std::vector<double> w = weights_from_start(n, alpha, 1);
    double sum = 0.0;
    for (double x : w) sum += x;
    EXPECT_NEAR(sum / n, 1.0, 4.0 * std::sqrt(1.0 / (alpha * n))) << alpha;
  }
}

TEST(Rates4Sites, UnsortedRatesAndTheirCdf) {
  const int n = 300;
  const int K = 4;
  std::vector<double> space(3 * K);
  std::vector<double> rates(n);
  reset_rndu();
  EXPECT_EQ(Rates4Sites(rates.data(), 0.6, K, n, 0, space.data()), 0);
  std::vector<double> sorted = rates;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, weights_from_start(n, 0.6, K));

  std::vector<double> cdf(n);
  reset_rndu();
  Rates4Sites(cdf.data(), 0.6, K, n, 1, space.data());
  double run = 0.0;
  double total = 0.0;
  for (double r : rates) total += r;
  for (int h = 0; h < n; ++h) {
    run += rates[h];
    EXPECT_NEAR(cdf[h], run / total, 1e-12) << h;
  }
  EXPECT_DOUBLE_EQ(cdf[n - 1], 1.0);

  // Shape 0: equal rates, whose cdf climbs by 1/n.
  Rates4Sites(cdf.data(), 0.0, K, 4, 1, space.data());
  EXPECT_EQ(std::vector<double>(cdf.begin(), cdf.begin() + 4), (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
}

// ---------------------------------------------------------------------------
// Exhausted memory

class GammaWeightsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on exhausted memory instead of failing";
#endif
  }
};

TEST_F(GammaWeightsDeathTest, ExhaustedMemoryEndsTheProcessAfterItsMessage) {
  // The requests fail in their temporary arrays, before any weight is
  // written: a sample of 200 million deviates, and the workspace of INT_MAX
  // categories.
  static double weight = 0.0;
  const std::function<void()> calls[] = {
      [] {
        testsupport::capAddressSpace();
        init_gamma_weights(&weight, 200000000, 0.5);
      },
      [] {
        testsupport::capAddressSpace();
        init_gamma_weights(&weight, 1, 0.5, INT_MAX);
      },
  };
  for (const auto& call : calls) {
    LogCapture log;
    EXPECT_EXIT(call(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(log.text(), "Memory allocation error, exiting ...\n");
  }
}

}  // namespace
