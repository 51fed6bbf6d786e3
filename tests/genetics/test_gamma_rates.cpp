#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gamma_weights.h"
#include "mutation.h"
#include "stat_utils.h"
#include "support/draws.h"
#include "support/log_capture.h"

namespace {

using testsupport::LogCapture;

constexpr long kSeed = -31415;

double sum_of(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

// v divided by its sum.
std::vector<double> scaled(std::vector<double> v) {
  const double s = sum_of(v);
  for (double& x : v) x /= s;
  return v;
}

void expect_rates(const GammaRates& g, const std::vector<double>& expected) {
  ASSERT_EQ(g.rates.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(g.rates[i], expected[i]) << "site " << i;
}

TEST(GammaRates, StartsWithoutRates) {
  const GammaRates g;
  EXPECT_TRUE(g.rates.empty());
  EXPECT_EQ(g.rate2, 1.0);
  EXPECT_EQ(g.alpha, 0.0);
  EXPECT_EQ(g.numRates, 0);
  EXPECT_EQ(g.numSpecial, 0);
}

TEST(GammaRates, NonPositiveShapeGivesSpecialAndOrdinarySites) {
  // n, shape, rate2, proportion, then the rates before scaling to sum 1.
  const struct {
    int n;
    double alpha;
    float rate2;
    float proportion;
    int numSpecial;
    std::vector<double> raw;
  } cases[] = {
      // The genetic phase's request: every site special, all rates 1/n.
      {4, 0.0, 1.0f, 1.0f, 4, {1, 1, 1, 1}},
      {5, -0.5, 1.0f, 1.0f, 5, {1, 1, 1, 1, 1}},
      {4, 0.0, 3.0f, 0.5f, 2, {3, 3, 1, 1}},
      {8, -1.0, 0.5f, 0.25f, 2, {0.5, 0.5, 1, 1, 1, 1, 1, 1}},
      {3, 0.0, 7.0f, 0.0f, 0, {1, 1, 1}},
      // Proportions beyond [0, 1] make every site special, or none.
      {3, 0.0, 2.0f, 4.0f, 3, {2, 2, 2}},
      {3, 0.0, 2.0f, -1.0f, 0, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    GammaRates g;
    EXPECT_EQ(g.build(c.n, c.alpha, c.rate2, c.proportion, 4), c.n);
    EXPECT_EQ(g.numRates, c.n);
    EXPECT_EQ(g.numSpecial, c.numSpecial) << c.n << " x " << c.proportion;
    EXPECT_EQ(g.alpha, c.alpha);
    EXPECT_EQ(g.rate2, static_cast<double>(c.rate2));
    expect_rates(g, scaled(c.raw));
    EXPECT_NEAR(sum_of(g.rates), 1.0, 1e-12);
  }
}

TEST(GammaRates, SpecialRateZeroOnEverySiteLeavesZerosNotNaN) {
  GammaRates g;
  EXPECT_EQ(g.build(3, 0.0, 0.0f, 1.0f, 0), 3);
  EXPECT_EQ(g.rates, std::vector<double>(3, 0.0));
}

TEST(GammaRates, ZeroOrNegativeSitesLeaveTheRates) {
  GammaRates g;
  g.build(4, 0.0, 3.0f, 0.5f, 0);
  const std::vector<double> before = g.rates;
  for (int n : {0, -3}) {
    EXPECT_EQ(g.build(n, 0.8, 2.0f, 1.0f, 4), 0);
    EXPECT_EQ(g.numRates, 0);
    EXPECT_EQ(g.numSpecial, 0);
    EXPECT_EQ(g.alpha, 0.8);
    EXPECT_EQ(g.rate2, 2.0);
    EXPECT_EQ(g.rates, before);
  }
}

TEST(GammaRates, CategoriesGiveTheDiscreteGammaMeansScaledToSumOne) {
  const int n = 1000;
  const int K = 4;
  std::vector<double> freqK(K);
  std::vector<double> rK(K);
  DiscreteGamma(freqK.data(), rK.data(), 0.5, 0.5, K);

  GammaRates first;
  reset_rndu();
  EXPECT_EQ(first.build(n, 0.5, 1.0f, 1.0f, K), n);
  EXPECT_NEAR(sum_of(first.rates), 1.0, 1e-12);
  EXPECT_TRUE(std::is_sorted(first.rates.begin(), first.rates.end()));
  std::vector<double> weights(n);
  reset_rndu();
  init_gamma_weights(weights.data(), n, 0.5, K);
  expect_rates(first, scaled(weights));
  for (double r : first.rates) {
    // n x rate is a category mean times n / sum: the weights average about 1.
    const double back = r * sum_of(weights);
    EXPECT_TRUE(std::any_of(rK.begin(), rK.end(), [&](double m) { return std::fabs(back - m) < 1e-9 * m; }))
        << r;
  }
  // A second run of the program asks for the same rates and gets them.
  GammaRates second;
  reset_rndu();
  second.build(n, 0.5, 1.0f, 1.0f, K);
  EXPECT_EQ(second.rates, first.rates);
}

TEST(GammaRates, WithoutCategoriesTheWeightsComeFromTheMainStream) {
  const int n = 10;
  std::vector<double> weights(n);
  seed_ran3(kSeed);
  init_gamma_weights(weights.data(), n, 2.0);
  GammaRates g;
  seed_ran3(kSeed);
  EXPECT_EQ(g.build(n, 2.0, 1.0f, 1.0f, 0), n);
  expect_rates(g, scaled(weights));
  EXPECT_NEAR(sum_of(g.rates), 1.0, 1e-12);
}

TEST(GammaRates, SameNumberOfSitesRecomputesInPlace) {
  GammaRates g;
  g.build(5, 0.0, 2.0f, 0.4f, 0);
  expect_rates(g, scaled({2, 2, 1, 1, 1}));
  const double* storage = g.rates.data();

  // The stored rate2 (2) serves, not the one passed; the proportion is new.
  EXPECT_EQ(g.get_new_rates(5, 0.0, 9.0, 0.2, 0), 5);
  EXPECT_EQ(g.numSpecial, 1);
  EXPECT_EQ(g.rate2, 2.0);
  expect_rates(g, scaled({2, 1, 1, 1, 1}));
  EXPECT_EQ(g.rates.data(), storage);

  // A positive shape gives gamma rates but is not stored.
  reset_rndu();
  EXPECT_EQ(g.get_new_rates(5, 0.5, 1.0, 1.0, 4), 5);
  EXPECT_EQ(g.alpha, 0.0);
  EXPECT_EQ(g.rates.data(), storage);
  GammaRates fresh;
  reset_rndu();
  fresh.build(5, 0.5, 1.0f, 1.0f, 4);
  EXPECT_EQ(g.rates, fresh.rates);
}

TEST(GammaRates, OtherNumberOfSitesBuildsAnew) {
  GammaRates g;
  g.build(3, 0.0, 1.0f, 1.0f, 0);
  EXPECT_EQ(g.get_new_rates(6, -1.0, 0.1, 0.5, 0), 6);
  EXPECT_EQ(g.numRates, 6);
  EXPECT_EQ(g.alpha, -1.0);
  EXPECT_EQ(g.rate2, static_cast<double>(0.1f));  // passed on in single precision
  EXPECT_EQ(g.numSpecial, 3);
  const double r2 = static_cast<double>(0.1f);
  expect_rates(g, scaled({r2, r2, r2, 1, 1, 1}));

  // No sites asked of a fresh object: nothing to build or recompute.
  GammaRates empty;
  EXPECT_EQ(empty.get_new_rates(0, 0.5, 1.0, 1.0, 4), 0);
  EXPECT_TRUE(empty.rates.empty());
}

class GammaRatesDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator aborts on exhausted memory instead of failing";
#endif
  }
};

TEST_F(GammaRatesDeathTest, ExhaustedMemoryReleasesTheRatesAndReports) {
  // In a child process: 200 million rates (1.6 GB) do not fit under the cap.
  // The child's exit code tells whether build returned 0 with no rates.
  LogCapture log;
  auto child = [] {
    GammaRates g;
    g.build(4, 0.0, 1.0f, 1.0f, 0);
    testsupport::capAddressSpace();
    const int result = g.build(200000000, 0.0, 1.0f, 1.0f, 0);
    std::exit(result == 0 && g.numRates == 0 && g.rates.empty() ? 3 : 4);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(log.text(), "\nGammaRates::build(const int n, const double& a): unable to allocate memory\n");
}

}  // namespace
