#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "globalDefs.h"
#include "stat_utils.h"
#include "support/draws.h"
#include "support/log_capture.h"

namespace {

constexpr long kSeed = -20240607;

// Every test that looks at log text sends AOS to a file of its own.
using testsupport::LogCapture;

// A deliberately plain transcription of the subtractive generator, to pin the
// production code's constants and table walk against a second reading.
class NaiveSubtractive {
 public:
  explicit NaiveSubtractive(long magnitude) {
    const long big = 1000000000;
    long mj = 161803398 - magnitude;
    ma_[55] = mj;
    long mk = 1;
    for (int i = 1; i < 55; ++i) {
      int ii = (21 * i) % 55;
      ma_[ii] = mk;
      mk = mj - mk;
      if (mk < 0) mk = mk + big;
      mj = ma_[ii];
    }
    for (int pass = 0; pass < 4; ++pass)
      for (int i = 1; i < 56; ++i) {
        ma_[i] = ma_[i] - ma_[1 + (i + 30) % 55];
        if (ma_[i] < 0) ma_[i] = ma_[i] + big;
      }
  }
  double next() {
    a_ = a_ % 55 + 1;
    b_ = b_ % 55 + 1;
    long v = ma_[a_] - ma_[b_];
    if (v < 0) v += 1000000000;
    ma_[a_] = v;
    return v * 1e-9;
  }

 private:
  std::array<long, 56> ma_{};
  int a_ = 0;
  int b_ = 31;
};

struct Moments {
  double mean = 0.0;
  double var = 0.0;  // unbiased sample variance
};

Moments moments_of(int n, const std::function<double()>& draw) {
  double sum = 0.0;
  double sum2 = 0.0;
  std::vector<double> xs(n);
  for (double& x : xs) {
    x = draw();
    sum += x;
  }
  const double mean = sum / n;
  for (double x : xs) sum2 += (x - mean) * (x - mean);
  return {mean, sum2 / (n - 1)};
}

// The moments of `draws` binomial deviates, each a whole number in 0..n.
Moments bnldev_moments(float p, int n, int draws) {
  return moments_of(draws, [&] {
    const float x = bnldev(p, n);
    EXPECT_GE(x, 0.0f);
    EXPECT_LE(x, static_cast<float>(n));
    EXPECT_EQ(x, std::floor(x));
    return static_cast<double>(x);
  });
}

// Mean and variance within `z` standard errors of the theory. mu4 is the
// fourth central moment, which fixes the standard error of the variance.
void expect_moments(const Moments& m, int n, double mean, double var, double mu4,
                    const std::string& what, double z = 5.0) {
  const double se_mean = std::sqrt(var / n);
  const double se_var = std::sqrt((mu4 - var * var) / n);
  EXPECT_NEAR(m.mean, mean, z * se_mean + 1e-12) << what;
  EXPECT_NEAR(m.var, var, z * se_var + 1e-12) << what;
}

// ---------------------------------------------------------------------------
// Uniform generator and seeding

TEST(Ran3, FixedSeedStreamRepeatsAndSeedsDiffer) {
  const std::vector<double> a = testsupport::streamAfterSeed(kSeed, 2000);
  const std::vector<double> b = testsupport::streamAfterSeed(kSeed, 2000);
  const std::vector<double> c = testsupport::streamAfterSeed(kSeed + 1, 2000);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  for (double u : a) {
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    const double scaled = u * 1e9;
    ASSERT_NEAR(scaled, std::round(scaled), 1e-3) << "not a multiple of 1e-9";
  }
}

TEST(Ran3, MatchesPlainTranscriptionAfterTheDiscardedSeedingDraw) {
  for (long magnitude : {1L, 777L, 123456789L, RAN3_MAX_SEED}) {
    NaiveSubtractive naive(magnitude);
    naive.next();  // the draw that seeding discards
    const std::vector<double> got = testsupport::streamAfterSeed(-magnitude, 500);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(got[i], naive.next()) << magnitude << " draw " << i;
  }
}

// The stream is worked out a batch ahead of the draws: across many batches,
// and with deviates drawing through it in between, it is still the table
// walk, draw for draw.
TEST(Ran3, StreamAcrossManyBatchesIsTheTableWalk) {
  NaiveSubtractive naive(20240607);
  naive.next();  // the draw that seeding discards
  seed_ran3(kSeed);
  long idum = 1;
  int wrong = 0;
  for (int i = 0; i < 100000; ++i) {
    if (i % 1000 == 999) {
      // A binomial's direct trials: n draws, counted against p.
      int below = 0;
      for (int j = 0; j < 20; ++j) below += naive.next() < 0.4f ? 1 : 0;
      wrong += bnldev(0.4f, 20) != static_cast<float>(below) ? 1 : 0;
    }
    wrong += ran3(&idum) != naive.next() ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(Ran3, NegativeArgumentReseedsAndOtherValuesOnlyDraw) {
  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 4);

  seed_ran3(kSeed);
  long zero = 0;
  EXPECT_EQ(ran3(&zero), ref[0]);  // 0 after seeding: just a draw
  EXPECT_EQ(zero, 0);

  // A negative argument re-seeds from scratch: its own draw is the one that
  // seed_ran3 discards, then the stream restarts.
  long again = kSeed;
  ran3(&again);
  EXPECT_EQ(again, 1);
  long one = 1;
  EXPECT_EQ(ran3(&one), ref[0]);
  EXPECT_EQ(ran3(&one), ref[1]);
}

// The draws a caller reads ahead from the stream are the draws ran3 would
// give, and the stream goes on after those it used; none are handed out
// where ran3 would seed or work out a new batch first.
TEST(Ran3, DrawsReadAheadAreRan3sOwn) {
  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 2000);
  seed_ran3(kSeed);
  long idum = 1;
  std::size_t at = 0;
  int handedOut = 0;
  for (int round = 0; at + 10 < ref.size(); ++round) {
    const int n = round % 7;
    if (const std::int32_t* ahead = ran3_stream::ahead(&idum, n)) {
      ++handedOut;
      const int used = n / 2;
      for (int k = 0; k < n; ++k) ASSERT_EQ(ran3_stream::uniformOf(ahead[k]), ref[at + k]) << "draw " << at + k;
      ran3_stream::advance(used);
      at += used;
    }
    ASSERT_EQ(ran3(&idum), ref[at++]);
  }
  EXPECT_GT(handedOut, 100);

  long negative = -5;
  EXPECT_EQ(ran3_stream::ahead(&negative, 1), nullptr) << "a negative argument seeds first";
  EXPECT_EQ(ran3_stream::ahead(&idum, ran3_stream::kStreamEnd), nullptr) << "more than a batch holds";
  EXPECT_EQ(ran3_stream::ahead(&idum, -1), nullptr);
}

TEST(Ran3, SeedMagnitudesBeyondTheAcceptedRangeStillGiveUniformDraws) {
  for (long seed : {-(RAN3_MAX_SEED + 1), -1999999999L, -5000000000L, LONG_MIN, LONG_MAX}) {
    seed_ran3(seed);
    long idum = 1;
    for (int i = 0; i < 20000; ++i) {
      const double u = ran3(&idum);
      ASSERT_TRUE(u >= 0.0 && u < 1.0) << "seed " << seed << " draw " << i << " = " << u;
    }
  }
  // Folding keeps the seeds inside the range unchanged and maps the others
  // onto them.
  EXPECT_EQ(testsupport::streamAfterSeed(-(RAN3_MAX_SEED + 1 + 5), 50), testsupport::streamAfterSeed(-5, 50));
}

TEST(StatUtilsStatistical, Ran3IsUniform) {
  seed_ran3(kSeed);
  long idum = 1;
  const int n = 200000;
  const int bins = 20;
  std::vector<int> count(bins, 0);
  const Moments m = moments_of(n, [&] {
    const double u = ran3(&idum);
    ++count[static_cast<int>(u * bins)];
    return u;
  });
  expect_moments(m, n, 0.5, 1.0 / 12.0, 1.0 / 80.0, "uniform");
  double chi2 = 0.0;
  const double expected = static_cast<double>(n) / bins;
  for (int c : count) chi2 += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi2, 43.8);  // 99.9% point of chi-square with 19 df
}

TEST(InitializeRan3, ClockSeedFromTheTestSourceIsLoggedPrintedAndSeeds) {
  LogCapture log;
  set_ran3_seed_source([] { return -4242L; });
  long seed = 1;
  ::testing::internal::CaptureStdout();
  initialize_ran3(seed);
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_ran3_seed_source(nullptr);

  EXPECT_EQ(seed, 1);
  EXPECT_EQ(log.text(),
            "SERIAL KESTRAVA2 (Beta Version) Logfile\n*******************\n"
            "Random generator initialized with lidum=-4242\n");
  EXPECT_EQ(out, "Random generator initialized with seed=-4242\n");

  long idum = 1;
  std::vector<double> after(100);
  for (double& u : after) u = ran3(&idum);
  EXPECT_EQ(after, testsupport::streamAfterSeed(-4242, 100));
}

TEST(InitializeRan3, SeedsAgainOnEveryCallEvenWithAPositiveSourceValue) {
  LogCapture log;
  set_ran3_seed_source([] { return 99L; });
  long seed = 0;
  ::testing::internal::CaptureStdout();
  initialize_ran3(seed);
  long idum = 1;
  const double first = ran3(&idum);
  seed = 0;
  initialize_ran3(seed);
  const double again = ran3(&idum);
  ::testing::internal::GetCapturedStdout();
  set_ran3_seed_source(nullptr);
  EXPECT_EQ(first, again);
}

TEST(InitializeRan3, NegativeSeedIsUsedAsGiven) {
  LogCapture log;
  long seed = -31337;
  ::testing::internal::CaptureStdout();
  initialize_ran3(seed);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(seed, 1);
  EXPECT_EQ(log.text(),
            "SERIAL KESTRAVA2 (Beta Version) Logfile\n*******************\n"
            "Random generator initialized with seed=-31337\n");
  EXPECT_EQ(out, "Random generator initialized with seed=-31337\n");
  long idum = 1;
  const double first = ran3(&idum);
  EXPECT_EQ(first, testsupport::streamAfterSeed(-31337, 1)[0]);
}

TEST(InitializeRan3, TooBigNegativeSeedIsReplacedByAClockSeed) {
  LogCapture log;
  set_ran3_seed_source([] { return -55L; });
  long seed = -(RAN3_MAX_SEED + 1);
  ::testing::internal::CaptureStdout();
  initialize_ran3(seed);
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_ran3_seed_source(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(log.text(),
            "SERIAL KESTRAVA2 (Beta Version) Logfile\n*******************\n"
            "initialize_ran3(const int seed)\n"
            "Given seed was too big, so Random generator initialized with seed=-55\n");
  long idum = 1;
  const double first = ran3(&idum);
  EXPECT_EQ(first, testsupport::streamAfterSeed(-55, 1)[0]);
}

TEST(InitializeRan3, RealClockSeedIsNegativeAndInRange) {
  LogCapture log;
  long seed = 1;
  ::testing::internal::CaptureStdout();
  initialize_ran3(seed);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string prefix = "Random generator initialized with seed=";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  const long printed = std::stol(out.substr(prefix.size()));
  EXPECT_LE(printed, -1);
  EXPECT_GE(printed, -RAN3_MAX_SEED);
  EXPECT_NE(log.text().find("lidum=" + std::to_string(printed) + "\n"), std::string::npos);
  for (int i = 0; i < 1000; ++i) {
    const long s = my_rand();
    ASSERT_GE(s, 1);
    ASSERT_LE(s, RAN3_MAX_SEED);
  }
}

// Replicate runs of a study are started together; each must get its own
// stream. The children are released at the same instant and seed at once.
TEST(InitializeRan3, ProcessesStartedTogetherGetDifferentSeeds) {
  constexpr int kChildren = 8;
  int results[2];
  int gate[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kChildren; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      const long s = my_rand();
      if (write(results[1], &s, sizeof s) != sizeof s) _exit(2);
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // releases every child at once
  close(results[1]);
  std::set<long> seeds;
  long s;
  while (read(results[0], &s, sizeof s) == sizeof s) seeds.insert(s);
  close(results[0]);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  EXPECT_EQ(seeds.size(), static_cast<size_t>(kChildren));
}

TEST(RandomSeedFromCurrentTime, LogsTheMicrosecondsAndReturnsTheirNegative) {
  LogCapture log;
  const long s = get_randomSeedFromCurrentTime();
  EXPECT_LE(s, 0);
  EXPECT_GT(s, -1000000);
  EXPECT_EQ(log.text(), "random generator seed= " + std::to_string(-s) + "\n");
}

// ---------------------------------------------------------------------------
// Uniform integers and floats

TEST(RandLong, TruncatesOneDrawAndStaysBelowN) {
  seed_ran3(kSeed);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rand_long(1), 0);

  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 1000);
  seed_ran3(kSeed);
  for (double u : ref) ASSERT_EQ(rand_long(4), static_cast<long>(u * 4.0));

  const long huge = LONG_MAX;
  seed_ran3(kSeed);
  for (int i = 0; i < 1000; ++i) {
    const long r = rand_long(huge);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, huge);
  }
}

TEST(UniformDistribution, ScalesOneDraw) {
  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 100);
  seed_ran3(kSeed);
  long idum = 1;
  for (double u : ref) {
    const float x = uniformDistribution(-2.0f, 3.0f, &idum);
    ASSERT_EQ(x, -2.0f + 5.0f * static_cast<float>(u));
    ASSERT_GE(x, -2.0f);
    ASSERT_LE(x, 3.0f);
  }
}

// ---------------------------------------------------------------------------
// ln Gamma

TEST(Gammln, KnownValues) {
  const struct {
    float x;
    double expected;
  } cases[] = {
      {1.0f, 0.0},
      {2.0f, 0.0},
      {0.5f, 0.5 * std::log(std::numbers::pi)},
      {10.0f, std::log(362880.0)},
      {101.0f, std::lgamma(101.0)},
      {3.7f, std::lgamma(3.7)},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(gammln(c.x), c.expected, 1e-5 * std::max(1.0, std::fabs(c.expected))) << c.x;
}

// ---------------------------------------------------------------------------
// Poisson deviate

TEST(Poidev, DirectMethodCountsUniformProductSteps) {
  for (float mean : {0.7f, 4.0f, 11.5f}) {
    const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 20000);
    seed_ran3(kSeed);
    long idum = 1;
    const float g = static_cast<float>(std::exp(-static_cast<double>(mean)));
    size_t pos = 0;
    for (int call = 0; call < 300; ++call) {
      float t = 1.0f;
      float expected = -1.0f;
      do {
        expected += 1.0f;
        t = static_cast<float>(t * ref[pos++]);
      } while (t > g);
      ASSERT_EQ(poidev(mean, &idum), expected) << mean << " call " << call;
    }
  }
}

TEST(Poidev, MeanOfZeroOrLessGivesZeroAfterOneDraw) {
  for (float mean : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 2);
    seed_ran3(kSeed);
    long idum = 1;
    EXPECT_EQ(poidev(mean, &idum), 0.0f);
    EXPECT_EQ(ran3(&idum), ref[1]) << "poidev(" << mean << ") should take exactly one draw";
  }
}

TEST(StatUtilsStatistical, PoidevMomentsSmallAndLargeMeans) {
  for (float mean : {0.3f, 3.0f, 11.9f, 12.0f, 25.0f, 180.0f, 5000.0f}) {
    seed_ran3(kSeed);
    long idum = 1;
    const int n = 100000;
    int zeros = 0;
    const Moments m = moments_of(n, [&] {
      const float x = poidev(mean, &idum);
      EXPECT_EQ(x, std::floor(x));
      EXPECT_GE(x, 0.0f);
      if (x == 0.0f) ++zeros;
      return static_cast<double>(x);
    });
    const double l = mean;
    expect_moments(m, n, l, l, l * (1.0 + 3.0 * l), "poidev(" + std::to_string(l) + ")");
    const double p0 = std::exp(-l);
    EXPECT_NEAR(zeros / static_cast<double>(n), p0, 5.0 * std::sqrt(p0 * (1 - p0) / n) + 1e-9) << l;
  }
}

// The share of each count within `halfWidth` of the mean among n draws is
// the Poisson chance within 5 SE.
void expect_poisson_pmf(double mean, int n, int halfWidth, const std::function<std::int64_t()>& draw) {
  std::vector<int> count(200, 0);
  for (int i = 0; i < n; ++i) ++count[static_cast<std::size_t>(std::min<std::int64_t>(199, draw()))];
  for (int k = static_cast<int>(mean) - halfWidth; k <= static_cast<int>(mean) + halfWidth; ++k) {
    const double pk = std::exp(k * std::log(mean) - mean - std::lgamma(k + 1.0));
    EXPECT_NEAR(count[static_cast<std::size_t>(k)] / static_cast<double>(n), pk, 5.0 * std::sqrt(pk * (1 - pk) / n))
        << "mean " << mean << " k " << k;
  }
}

TEST(StatUtilsStatistical, PoidevPmfAroundTheBranchSwitch) {
  // The rejection method must reproduce the pmf, not just the first moments.
  for (float mean : {12.0f, 30.0f}) {
    seed_ran3(kSeed);
    long idum = 1;
    expect_poisson_pmf(mean, 200000, 6, [&] { return static_cast<std::int64_t>(poidev(mean, &idum)); });
  }
}

// ---------------------------------------------------------------------------
// Poisson count in double precision

// Whether fn returns within `seconds`, run in a child process.
bool returnsWithin(unsigned seconds, const std::function<void()>& fn) {
  const pid_t child = fork();
  if (child == 0) {
    alarm(seconds);
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Hands out the given draws, then fails the test.
struct FedDraws {
  std::vector<double> draws;
  std::size_t taken = 0;
  double operator()() {
    if (taken >= draws.size()) {
      ADD_FAILURE() << "more draws taken than fed";
      return 0.0;
    }
    return draws[taken++];
  }
};

TEST(PoissonCount, FedDrawsDecideByTheirDigitsBelowTheGrid) {
  struct Case {
    double mean;
    std::vector<double> draws;
    std::int64_t count;
    std::size_t taken;
  };
  // For a mean of 1e-9, P(K >= 1) = 0.9999999995e-9: only a first draw of 0
  // can fall below it, and the second draw then decides on the next nine
  // digits (below 0.9999999995 but for its last cell). P(K >= 2) is 5e-19.
  const Case cases[] = {
      {1e-9, {1e-9}, 0, 1},
      {1e-9, {0.0, 0.5}, 1, 2},
      {1e-9, {0.0, 0.999999998}, 1, 2},
      {1e-12, {0.0, 0.001}, 0, 2},    // P(K >= 1) ~ 1e-12: the second block must be below 0.001
      {1e-12, {0.0, 0.0, 0.3}, 1, 3},  // ... it is; K >= 2 (5e-25) needs a third block to be ruled out
      {0.5, {0.3}, 1, 1},              // P(K >= 1) = 0.393, P(K >= 2) = 0.090
      {0.5, {0.05}, 2, 1},             // P(K >= 3) = 0.014
      {0.5, {0.5}, 0, 1},
      {0.0, {0.7}, 0, 1},
      {-2.0, {0.7}, 0, 1},
  };
  for (const Case& c : cases) {
    FedDraws fed{c.draws};
    EXPECT_EQ(poisson_count_from(c.mean, fed), c.count) << "mean " << c.mean << " first draw " << c.draws[0];
    EXPECT_EQ(fed.taken, c.taken) << "mean " << c.mean << " first draw " << c.draws[0];
  }
}

// Below a mean of 10 the running tail can keep a residue of rounding after
// every term has underflowed to 0 (6.6e-16 at the first mean, about 1e-22 at
// the last): a uniform whose digits are all 0 lies below it, and the count
// must still end.
TEST(PoissonCount, AUniformBelowTheTailsRoundingResidueEnds) {
  for (double mean : {8.3507993230352877, 7.0, 9.5, 1e-6}) {
    const auto count = [mean] {
      FedDraws zeros{{0.0, 0.0, 0.0, 0.0}};  // more blocks than a uniform has would fail the test
      return poisson_count_from(mean, zeros);
    };
    // In a child first, so that a count that never ends fails the test
    // instead of holding it.
    ASSERT_TRUE(returnsWithin(10, [&] { count(); })) << "mean " << mean;
    EXPECT_GT(count(), mean) << mean;
  }
}

// P(K >= k) for a Poisson mean below 10, in long double from the terms
// upward: a second evaluation of the tails that the inversion compares with.
long double poissonTailFrom(double mean, int k) {
  long double term = std::exp(-static_cast<long double>(mean));
  for (int j = 1; j <= k; ++j) term *= mean / static_cast<long double>(j);
  long double sum = 0.0L;
  for (int j = k; sum + term != sum; ++j) {
    sum += term;
    term *= mean / static_cast<long double>(j + 1);
  }
  return sum;
}

// The first count whose tail P(K >= k) lies below `level`.
int firstCountWithTailBelow(double mean, long double level) {
  int k = 0;
  while (poissonTailFrom(mean, k) >= level) ++k;
  return k;
}

// The blocks of 9 digits of a uniform u in [0, 1), each as the draw that
// stands for it.
std::vector<double> blocksOf(long double u, int blocks) {
  std::vector<double> draws;
  for (int level = 0; level < blocks; ++level) {
    u *= 1e9L;
    const long double digits = std::floor(u);
    draws.push_back(static_cast<double>(digits) * 1e-9);
    u -= digits;
  }
  return draws;
}

// Deep in the tail a running difference of tails is all rounding (about
// 1e-17 against tails of 1e-20 here): the count must follow the tails
// themselves. A uniform a relative 1e-6 below P(K >= k) gives k, one as far
// above gives k - 1.
TEST(PoissonCount, InversionFollowsTheTailsFarBelowTheirRounding) {
  for (double mean : {0.01, 1.0, 3.7, 8.3507993230352877, 9.99}) {
    const int k = firstCountWithTailBelow(mean, 1e-20L);
    const long double tail = poissonTailFrom(mean, k);
    for (const int side : {-1, 1}) {
      FedDraws fed{blocksOf(tail * (1.0L + side * 1e-6L), 4)};
      EXPECT_EQ(poisson_count_from(mean, fed), side < 0 ? k : k - 1) << "mean " << mean << ", P(K >= " << k
                                                                      << ") = " << static_cast<double>(tail);
    }
  }
}

// The transformed rejection's proposal for a first draw d, and the
// threshold below which the second draw accepts it outside the squeeze,
// from the method's published constants.
struct RejectionProposal {
  double count;
  double threshold;
};
RejectionProposal rejectionProposal(double mean, double d) {
  const double b = 0.931 + 2.53 * std::sqrt(mean);
  const double a = -0.059 + 0.02483 * b;
  const double u = d - 0.5;
  const double us = 0.5 - std::fabs(u);
  const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
  const double logTarget = -mean + k * std::log(mean) - std::lgamma(k + 1.0);
  return {k, std::exp(logTarget + std::log(a / (us * us) + b) - std::log(1.1239 + 1.1328 / (b - 3.4)))};
}

// The first draw of the upper half that proposes `count` (the proposal
// grows with the draw).
double firstDrawProposing(double mean, double count) {
  long lo = 500000000;
  long hi = 999999999;
  while (lo < hi) {
    const long mid = (lo + hi) / 2;
    if (rejectionProposal(mean, static_cast<double>(mid) * 1e-9).count >= count) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const double d = static_cast<double>(lo) * 1e-9;
  EXPECT_EQ(rejectionProposal(mean, d).count, count) << "mean " << mean;
  return d;
}

// The grid cell of the second draw that holds a threshold.
double cellOf(double threshold) { return std::floor(threshold * 1e9) * 1e-9; }

// From a mean of 10 on. The second draw's grid cell decides acceptance
// unless it holds a threshold below 1e-4; then further digits decide. A
// first draw of 0.5 with a second of 0.1 is a trial the squeeze accepts with
// the count floor(mean + 0.43): it ends a case whose first trial is refused.
TEST(PoissonCount, RejectionTakesFurtherDigitsOnlyWhereTheGridCannotDecideASmallThreshold) {
  const double tail50 = firstDrawProposing(10.0, 50.0);     // threshold ~1e-15
  const double body17 = firstDrawProposing(10.0, 17.0);     // ~0.7
  const double tail35 = firstDrawProposing(10.0, 35.0);     // ~1e-6
  const double t17 = rejectionProposal(10.0, body17).threshold;
  const double t35 = rejectionProposal(10.0, tail35).threshold;
  ASSERT_GT(t17, 1e-4);
  ASSERT_LT(t35, 1e-4);
  ASSERT_LT(t35 * 1e9 - std::floor(t35 * 1e9), 0.999999999) << "the last block must refuse";
  // The largest first draw proposes about 1e9 a: 6.2e9 at a mean of 1e4.
  const double farthest = 0.999999999;
  ASSERT_GT(rejectionProposal(1e4, farthest).count, 2147483647.0);
  struct Case {
    const char* what;
    double mean;
    std::vector<double> draws;
    std::int64_t count;
  };
  const Case cases[] = {
      {"a second draw of 0 no longer accepts a count of chance 1.5e-19", 10.0, {tail50, 0.0, 0.5, 0.5, 0.1}, 10},
      {"... its next digits do, at their own chance", 10.0, {tail50, 0.0, 0.0}, 50},
      {"a count beyond the int range is refused whatever the digits", 1e4, {farthest, 0.0, 0.0, 0.0, 0.0, 0.5, 0.1},
       10000},
      {"a cell that holds a threshold above 1e-4 accepts on its own", 10.0, {body17, cellOf(t17)}, 17},
      {"the cell above it refuses", 10.0, {body17, cellOf(t17) + 1e-9, 0.5, 0.1}, 10},
      {"a cell that holds a threshold below 1e-4 asks the next block", 10.0, {tail35, cellOf(t35), 0.0}, 35},
      {"... which may refuse", 10.0, {tail35, cellOf(t35), 0.999999999, 0.5, 0.1}, 10},
      {"a cell below such a threshold accepts on its own", 10.0, {tail35, cellOf(t35) - 1e-9}, 35},
  };
  for (const Case& c : cases) {
    FedDraws fed{c.draws};
    EXPECT_EQ(poisson_count_from(c.mean, fed), c.count) << c.what;
    EXPECT_EQ(fed.taken, c.draws.size()) << c.what;
  }
}

TEST(StatUtilsStatistical, PoissonCountOfTinyMeansIsExact) {
  // Given a first draw of 0 (chance 1e-9), a count of at least one has the
  // chance P(K >= 1) x 10^9: drawn here with the first block held at 0 and
  // the others from the stream. A float mean, or one block of digits, would
  // give 0 for each of these means.
  seed_ran3(kSeed);
  long idum = 1;
  for (double mean : {1e-12, 1e-11, 1e-10, 4e-10, 9e-10}) {
    const int n = 100000;
    int atLeastOne = 0;
    for (int i = 0; i < n; ++i) {
      bool first = true;
      auto draw = [&] {
        if (first) {
          first = false;
          return 0.0;
        }
        return ran3(&idum);
      };
      if (poisson_count_from(mean, draw) >= 1) ++atLeastOne;
    }
    const double p = -std::expm1(-mean) * 1e9;
    EXPECT_NEAR(atLeastOne / static_cast<double>(n), p, 4.0 * std::sqrt(p * (1.0 - p) / n) + 1e-9) << mean;
  }
}

// Far in a tail, given leading blocks of 0: below a mean of 10, given a
// uniform below 1e-18, a count of at least k has the chance P(K >= k) x
// 10^18; from 10 on, given a second draw of 0 for a proposal whose threshold
// t lies below 1e-9, the proposal is accepted with the chance t x 10^9.
// Each within 4 standard errors of a binomial share over R trials.
TEST(StatUtilsStatistical, PoissonCountFarTailsKeepTheirChanceBelowTheGrid) {
  const int R = 20000;
  const auto expectShare = [R](int hits, double p, const std::string& what) {
    EXPECT_NEAR(hits / static_cast<double>(R), p, 4.0 * std::sqrt(p * (1.0 - p) / R)) << what;
  };
  seed_ran3(kSeed);
  long idum = 1;
  for (double mean : {1.0, 8.3507993230352877}) {
    const int k = firstCountWithTailBelow(mean, 5e-19L);
    int atLeastK = 0;
    for (int i = 0; i < R; ++i) {
      int zeros = 2;
      auto draw = [&] { return zeros-- > 0 ? 0.0 : ran3(&idum); };
      if (poisson_count_from(mean, draw) >= k) ++atLeastK;
    }
    expectShare(atLeastK, static_cast<double>(poissonTailFrom(mean, k) * 1e18L),
                "mean " + std::to_string(mean) + ", at least " + std::to_string(k));
  }
  // The first count past 35 whose threshold lies below 0.9e-9.
  double count = 35.0;
  while (rejectionProposal(10.0, firstDrawProposing(10.0, count)).threshold >= 0.9e-9) count += 1.0;
  const double d = firstDrawProposing(10.0, count);
  const double p = rejectionProposal(10.0, d).threshold * 1e9;
  ASSERT_GT(p, 0.05);
  int accepted = 0;
  for (int i = 0; i < R; ++i) {
    int fed = 0;
    auto draw = [&] {
      ++fed;
      return fed == 1 ? d : fed == 2 ? 0.0 : ran3(&idum);
    };
    // A refused proposal goes on with trials from the stream, which give
    // this count with a chance of 1e-13.
    if (poisson_count_from(10.0, draw) == static_cast<std::int64_t>(count)) ++accepted;
  }
  expectShare(accepted, p, "mean 10, count " + std::to_string(static_cast<int>(count)));
}

TEST(StatUtilsStatistical, PoissonCountMomentsOnBothSidesOfTheMethodSwitch) {
  // Mean and variance of the sample within 4 SE; the share of zeros too.
  for (double mean : {1e-3, 0.1, 1.0, 5.0, 9.99, 10.0, 40.0, 1e4, 1e9}) {
    seed_ran3(kSeed);
    long idum = 1;
    const int n = mean < 0.1 ? 1000000 : 100000;
    int zeros = 0;
    const Moments m = moments_of(n, [&] {
      const std::int64_t x = poisson_count(mean, &idum);
      EXPECT_GE(x, 0);
      if (x == 0) ++zeros;
      return static_cast<double>(x);
    });
    expect_moments(m, n, mean, mean, mean * (1.0 + 3.0 * mean), "poisson_count(" + std::to_string(mean) + ")");
    const double p0 = std::exp(-mean);
    EXPECT_NEAR(zeros / static_cast<double>(n), p0, 4.0 * std::sqrt(p0 * (1 - p0) / n) + 1e-9) << mean;
  }
}

TEST(StatUtilsStatistical, PoissonCountPmfOfTheRejectionMethod) {
  for (double mean : {10.0, 30.0}) {
    seed_ran3(kSeed);
    long idum = 1;
    expect_poisson_pmf(mean, 200000, 8, [&] { return poisson_count(mean, &idum); });
  }
}

// ---------------------------------------------------------------------------
// Binomial deviate

TEST(Bnldev, DirectMethodCountsDrawsBelowPAndMirrorsAboveOneHalf) {
  struct Case {
    float p;
    int n;
  };
  for (const Case c : {Case{0.5f, 10}, Case{0.3f, 24}, Case{0.7f, 10}, Case{0.95f, 1}}) {
    const bool mirrored = c.p > 0.5f;
    const float q = mirrored ? static_cast<float>(1.0 - c.p) : c.p;
    const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 200 * c.n);
    seed_ran3(kSeed);
    size_t pos = 0;
    for (int call = 0; call < 200; ++call) {
      int count = 0;
      for (int j = 0; j < c.n; ++j)
        if (ref[pos++] < q) ++count;
      ASSERT_EQ(bnldev(c.p, c.n), static_cast<float>(mirrored ? c.n - count : count))
          << "p " << c.p << " n " << c.n << " call " << call;
    }
  }
}

// The direct trials are counted against the smallest draw that is not
// below p: for every count up to 24, wherever the trials fall in the batch,
// and for probabilities at, just beside and between draws (multiples of
// 1e-9), the count is that of the draws compared one by one.
TEST(Bnldev, DirectCountsAreThoseOfTheDrawsComparedOneByOne) {
  std::vector<float> ps = {0.0f, 1e-9f, 1.5e-9f, 2e-9f, 0.25f, 0.5f, 0.123456789f};
  for (const float p : std::vector<float>(ps)) {
    ps.push_back(std::nextafter(p, 1.0f));
    ps.push_back(std::nextafter(p, 0.0f));
  }
  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 400000);
  seed_ran3(kSeed);
  std::size_t pos = 0;
  int wrong = 0;
  for (int call = 0; pos + 24 < ref.size(); ++call) {
    const float p = ps[static_cast<std::size_t>(call) % ps.size()];
    const int n = 1 + call % 24;
    // At a draw too: the float nearest a small draw that the trials will
    // meet, less than half of 1e-9 away from it, so that the count turns
    // on the bound being exactly that draw's value or the next.
    float q = p;
    for (int j = 0; j < n; ++j) {
      if (ref[pos + static_cast<std::size_t>(j)] < 0.004) q = static_cast<float>(ref[pos + static_cast<std::size_t>(j)]);
    }
    if (q > 0.5f) continue;  // not mirrored: the count is the trials below q
    int below = 0;
    for (int j = 0; j < n; ++j) below += ref[pos++] < q ? 1 : 0;
    wrong += bnldev(q, n) != static_cast<float>(below) ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
}

// A deviate's first draw with a negative argument seeds the stream, as
// ran3's does; the draws after it, and the caller's next ran3, follow the
// stream of that seed.
TEST(Poidev, FirstDrawWithANegativeArgumentSeedsTheStream) {
  long r = -4321;
  std::vector<double> ref;
  for (int k = 0; k < 64; ++k) ref.push_back(ran3(&r));
  const float mean = 5.0f;
  const float g = static_cast<float>(std::exp(-static_cast<double>(mean)));
  float t = 1.0f;
  int used = 0;
  float expected = -1.0f;
  do {
    expected += 1.0f;
    t = static_cast<float>(t * ref[static_cast<std::size_t>(used++)]);
  } while (t > g);
  long idum = -4321;
  EXPECT_EQ(poidev(mean, &idum), expected);
  EXPECT_EQ(idum, 1);
  EXPECT_EQ(ran3(&idum), ref[static_cast<std::size_t>(used)]);
}

TEST(Bnldev, EdgeProbabilitiesAndCounts) {
  struct Case {
    float p;
    int n;
    float expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 10, 0.0f},   {0.0f, 1000, 0.0f},  {1.0f, 10, 10.0f},  {1.0f, 1000, 1000.0f},
      {-0.2f, 40, 0.0f},  {-1e-7f, 5, 0.0f},   {1.3f, 40, 40.0f},  {1.0000001f, 7, 7.0f},
      {nan, 40, 0.0f},    {0.4f, -5, 0.0f},    {0.8f, -5, 0.0f},
  };
  seed_ran3(kSeed);
  for (const Case& c : cases)
    for (int i = 0; i < 50; ++i) ASSERT_EQ(bnldev(c.p, c.n), c.expected) << "p " << c.p << " n " << c.n;
}

TEST(Bnldev, ZeroTrialsDrawNothing) {
  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 1);
  seed_ran3(kSeed);
  EXPECT_EQ(bnldev(0.3f, 0), 0.0f);
  EXPECT_EQ(bnldev(0.8f, 0), 0.0f);
  long idum = 1;
  EXPECT_EQ(ran3(&idum), ref[0]);
}

double binomial_mu4(double n, double p) {
  const double q = 1.0 - p;
  return n * p * q * (1.0 + 3.0 * (n - 2.0) * p * q);
}

TEST(StatUtilsStatistical, BnldevMomentsInEveryBranch) {
  // With n p < 1 (and n >= 25) the product method draws the Poisson limit
  // of mean n p, cut at n: its variance is n p, not n p (1 - p).
  struct Case {
    float p;
    int n;
    const char* branch;
    bool poisson_limit = false;
  };
  const Case cases[] = {
      {0.3f, 10, "direct"},
      {0.5f, 24, "direct, p = 0.5"},
      {0.8f, 20, "direct mirrored"},
      {0.005f, 100, "product (n p < 1)", true},
      {0.03f, 30, "product", true},
      {0.999f, 500, "product mirrored", true},
      {0.3f, 25, "rejection"},
      {0.45f, 1000, "rejection"},
      {0.02f, 5000, "rejection"},
      {0.85f, 100, "rejection mirrored"},
      {0.5f, 400, "rejection, p = 0.5"},
  };
  for (const Case& c : cases) {
    seed_ran3(kSeed);
    const int n = 100000;
    const Moments m = bnldev_moments(c.p, c.n, n);
    const double p = c.p;
    const double q = 1.0 - p;
    const double lambda = c.n * std::min(p, q);
    const double var = c.poisson_limit ? lambda : c.n * p * q;
    const double mu4 = c.poisson_limit ? lambda * (1.0 + 3.0 * lambda) : binomial_mu4(c.n, p);
    expect_moments(m, n, c.n * p, var, mu4,
                   std::string(c.branch) + " p=" + std::to_string(p) + " n=" + std::to_string(c.n));
  }
}

// ---------------------------------------------------------------------------
// The rejection and product methods, transcribed from their description onto a
// recorded stream: every constant, every precision step and the order of the
// draws must match, or the values part company within a few calls.

using testsupport::RecordedStream;

constexpr double kPi = 3.141592654;

float poisson_rejection(float mean, RecordedStream& u) {
  const float sq = static_cast<float>(std::sqrt(2.0 * mean));
  const float alxm = std::log(mean);  // single precision
  const float g = mean * alxm - gammln(static_cast<float>(mean + 1.0));
  float em;
  float t;
  do {
    float y;
    do {
      y = static_cast<float>(std::tan(kPi * u()));
      em = sq * y + mean;
    } while (em < 0.0f);
    em = std::floor(em);
    const float exponent = em * alxm - gammln(static_cast<float>(em + 1.0)) - g;
    t = static_cast<float>(0.9 * (1.0 + y * y) * std::exp(static_cast<double>(exponent)));
  } while (u() > t);
  return em;
}

float binomial_product_or_rejection(float pp, int n, RecordedStream& u) {
  const float p = pp <= 0.5f ? pp : static_cast<float>(1.0 - pp);
  const float am = static_cast<float>(n) * p;
  float count;
  if (am < 1.0f) {
    const float g = static_cast<float>(std::exp(-static_cast<double>(am)));
    float t = 1.0f;
    int j = 0;
    for (; j <= n; ++j) {
      t = static_cast<float>(t * u());
      if (t < g) break;
    }
    count = static_cast<float>(j <= n ? j : n);
  } else {
    const float en = static_cast<float>(n);
    const float oldg = gammln(static_cast<float>(en + 1.0));
    const float pc = static_cast<float>(1.0 - p);
    const float plog = std::log(p);
    const float pclog = std::log(pc);
    const float sq = static_cast<float>(std::sqrt(2.0 * am * pc));
    float em;
    float t;
    do {
      float y;
      do {
        const float angle = static_cast<float>(kPi * u());
        y = std::tan(angle);  // single precision
        em = sq * y + am;
      } while (em < 0.0f || em >= en + 1.0);
      em = std::floor(em);
      const float exponent = oldg - gammln(static_cast<float>(em + 1.0)) -
                             gammln(static_cast<float>(en - em + 1.0)) + em * plog + (en - em) * pclog;
      t = static_cast<float>(1.2 * sq * (1.0 + y * y) * std::exp(static_cast<double>(exponent)));
    } while (u() > t);
    count = em;
  }
  return p != pp ? static_cast<float>(n) - count : count;
}

double gamma_integer_rejection(int a, RecordedStream& u) {
  const double am = a - 1;
  const double s = std::sqrt(2.0 * am + 1.0);
  for (;;) {
    double c1;
    double c2;
    do {
      c1 = 2.0 * u() - 1.0;
      c2 = 2.0 * u() - 1.0;
    } while (c1 * c1 + c2 * c2 > 1.0);
    const double y = c2 / c1;
    const double x = s * y + am;
    if (x <= 0.0) continue;
    const double e = (1.0 + y * y) * std::exp(am * std::log(x / am) - s * y);
    if (u() <= e) return x;
  }
}

double gamma_fraction_gs(double r, RecordedStream& u) {
  const double e = 2.718281828459045;
  const double b = (r + e) / e;
  for (;;) {
    const double p = b * u();
    if (p > 1.0) {
      const double x = -std::log((b - p) / r);
      if (u() <= std::pow(x, r - 1.0)) return x;
    } else {
      const double x = std::pow(p, 1.0 / r);
      if (u() <= std::exp(-x)) return x;
    }
  }
}

TEST(DeviateTranscriptions, PoissonRejectionMethod) {
  for (float mean : {12.0f, 12.5f, 37.25f, 900.0f}) {
    RecordedStream u(kSeed, 40000);
    long idum = 1;
    for (int call = 0; call < 2000; ++call)
      ASSERT_EQ(poidev(mean, &idum), poisson_rejection(mean, u)) << "mean " << mean << " call " << call;
  }
}

TEST(DeviateTranscriptions, BinomialProductAndRejectionMethods) {
  struct Case {
    float p;
    int n;
  };
  for (const Case c : {Case{0.02f, 40}, Case{0.995f, 150}, Case{0.3f, 25}, Case{0.5f, 60},
                       Case{0.7f, 333}, Case{0.04f, 5000}}) {
    RecordedStream u(kSeed, 200000);
    for (int call = 0; call < 2000; ++call)
      ASSERT_EQ(bnldev(c.p, c.n), binomial_product_or_rejection(c.p, c.n, u))
          << "p " << c.p << " n " << c.n << " call " << call;
  }
}

// The constants of a mean are kept for many means at once and ln Gamma of
// whole numbers comes from a table: neither may change a draw. The means
// come in turn as the density models ask for them (every cell its own), more
// of them than the constants have places, and the counts of the rejection
// methods cross the end of the table (2^16) and reach 2^24 - 1, the largest
// n drawn in single precision.
TEST(DeviateTranscriptions, ManyMeansInTurnAndCountsAroundTheTableEnd) {
  {
    RecordedStream u(kSeed, 200000);
    long idum = 1;
    for (int call = 0; call < 6000; ++call) {
      const int k = call % 3000;
      const float mean = (call / 3000) % 2 == 0 ? 12.0f + static_cast<float>(k) * 0.37f
                                                : static_cast<float>(12 + k) + (k % 7 == 0 ? 65000.0f : 0.0f);
      ASSERT_EQ(poidev(mean, &idum), poisson_rejection(mean, u)) << "mean " << mean << " call " << call;
    }
  }
  struct Case {
    float p;
    int n;
  };
  for (const Case c : {Case{0.3f, 65534}, Case{0.5f, 65535}, Case{0.02f, 70000}, Case{0.98f, 70000},
                       Case{0.3f, 16777215}}) {
    RecordedStream u(kSeed, 20000);
    for (int call = 0; call < 300; ++call)
      ASSERT_EQ(bnldev(c.p, c.n), binomial_product_or_rejection(c.p, c.n, u))
          << "p " << c.p << " n " << c.n << " call " << call;
  }
}

TEST(DeviateTranscriptions, GammaRejectionAndFractionMethods) {
  for (int a : {6, 7, 40}) {
    RecordedStream u(kSeed, 40000);
    for (int call = 0; call < 1000; ++call)
      ASSERT_EQ(igamma_dev(a), gamma_integer_rejection(a, u)) << "order " << a << " call " << call;
  }
  // A shape below 1 uses the fraction method alone; above 1 the whole part
  // is drawn first, then the fraction.
  {
    RecordedStream u(kSeed, 40000);
    for (int call = 0; call < 1000; ++call) ASSERT_EQ(gamma_dev(0.3), gamma_fraction_gs(0.3, u)) << call;
  }
  {
    RecordedStream u(kSeed, 80000);
    for (int call = 0; call < 1000; ++call) {
      const double whole = gamma_integer_rejection(7, u);
      const double fraction = gamma_fraction_gs(0.25, u);
      ASSERT_EQ(gamma_dev(7.25), whole + fraction) << call;
    }
  }
}

// ---------------------------------------------------------------------------
// The cached parameters must never carry one call's constants into the next.
// ran3 with a negative argument re-seeds the stream without touching the
// caches, so the same stream position can be reached with a warm cache for
// other parameters and compared with a fresh start.

template <typename Draw, typename Warm>
void expect_no_cache_leak(Draw draw, Warm warm, const std::string& what) {
  for (long s = -1000; s > -1200; --s) {
    seed_ran3(s);  // empties the caches
    const float fresh = draw();
    seed_ran3(s);
    warm();  // the caches now hold the other parameters
    long reseed = s;
    ran3(&reseed);  // same stream position as after seed_ran3(s)
    ASSERT_EQ(draw(), fresh) << what << " seed " << s;
  }
}

TEST(DeviateCaches, AlternatingParametersGiveTheSameDrawsAsAFreshStart) {
  long idum = 1;
  const std::pair<float, float> poisson_pairs[] = {{3.0f, 40.0f}, {40.0f, 3.0f}, {40.0f, 65.5f},
                                                   {12.0f, 11.0f}, {5.0f, 6.0f}};
  // A stale constant can make a rejection loop spin for ever: stop at the
  // first mismatch instead.
  for (auto [m1, m2] : poisson_pairs) {
    expect_no_cache_leak([&] { return poidev(m1, &idum); }, [&] { poidev(m2, &idum); },
                         "poidev " + std::to_string(m1) + " after " + std::to_string(m2));
    if (HasFatalFailure()) return;
  }

  struct Bin {
    float p;
    int n;
  };
  const std::pair<Bin, Bin> binomial_pairs[] = {
      {{0.3f, 100}, {0.3f, 500}},  {{0.3f, 100}, {0.2f, 100}},  {{0.3f, 100}, {0.7f, 100}},
      {{0.3f, 100}, {0.45f, 900}}, {{0.6f, 80}, {0.01f, 50}},   {{0.2f, 60}, {0.2f, 10}},
  };
  for (auto [b1, b2] : binomial_pairs) {
    expect_no_cache_leak([&] { return bnldev(b1.p, b1.n); }, [&] { bnldev(b2.p, b2.n); },
                         "bnldev " + std::to_string(b1.p) + "," + std::to_string(b1.n) + " after " +
                             std::to_string(b2.p) + "," + std::to_string(b2.n));
    if (HasFatalFailure()) return;
  }
}

TEST(StatUtilsStatistical, AlternatingMeansKeepTheirOwnDistributions) {
  seed_ran3(kSeed);
  long idum = 1;
  const int n = 60000;
  std::vector<double> a, b, c, d;
  for (int i = 0; i < n; ++i) {
    a.push_back(poidev(4.0f, &idum));
    b.push_back(poidev(70.0f, &idum));
    c.push_back(bnldev(0.35f, 200));
    d.push_back(bnldev(0.9f, 60));
  }
  auto check = [&](const std::vector<double>& xs, double mean, double var, double mu4, const char* what) {
    size_t i = 0;
    expect_moments(moments_of(n, [&] { return xs[i++]; }), n, mean, var, mu4, what);
  };
  check(a, 4.0, 4.0, 4.0 * 13.0, "poidev 4 alternating");
  check(b, 70.0, 70.0, 70.0 * 211.0, "poidev 70 alternating");
  check(c, 70.0, 45.5, binomial_mu4(200, 0.35), "bnldev 0.35,200 alternating");
  check(d, 54.0, 5.4, binomial_mu4(60, 0.9), "bnldev 0.9,60 alternating");
}

// ---------------------------------------------------------------------------
// Pinned sequences. The deviates take shortcuts (cached constants, tables,
// counts side by side, cheaper evaluations that defer to the library's own
// tan and exp whenever they could disagree with it); none may change a
// returned value or the number of uniforms taken. Each table below is drawn
// from a fixed seed and folded into a digest of the returned values and of
// the draw that follows each parameter, so that a value or a consumption that
// moves shows up. The digests were taken from the plain evaluation of the
// methods; they also depend on this system library's tan, exp and lgamma, so
// a different library may move them while the transcriptions above still hold.

// FNV-1a over the bits of each value (every NaN folded into one pattern).
class Digest {
 public:
  void add(float x) {
    if (x != x) x = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    mix(bits);
  }
  void add(std::int64_t k) {
    const auto bits = static_cast<std::uint64_t>(k);
    mix(static_cast<std::uint32_t>(bits));
    mix(static_cast<std::uint32_t>(bits >> 32));
  }
  // The stream's next draw: where the deviates left it.
  void addNextDraw() {
    long idum = 1;
    const auto v = static_cast<std::uint32_t>(std::lround(ran3(&idum) * 1e9));
    mix(v);
  }
  std::uint64_t value() const { return h_; }

 private:
  void mix(std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      h_ ^= (v >> (8 * k)) & 0xffu;
      h_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

TEST(DeviateDigests, PoissonMeansFromZeroToBeyondSinglePrecisionCounts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float mean;
    int calls;
  };
  const Case cases[] = {
      {0.0f, 20},        {-0.0f, 20},        {-3.0f, 20},    {nan, 20},      {1e-30f, 50},
      {0.5f, 20000},     {1.0f, 20000},      {3.7f, 20000},  {11.99f, 20000}, {12.0f, 20000},
      {12.5f, 20000},    {37.25f, 20000},    {100.0f, 20000}, {199.0f, 20000}, {900.0f, 20000},
      {3000.0f, 20000},  {65000.0f, 5000},   {65535.5f, 5000}, {1e5f, 5000},   {1e6f, 3000},
      {16777215.0f, 100}, {16777216.0f, 100}, {3e7f, 100},    {1e9f, 50},
  };
  seed_ran3(kSeed);
  long idum = 1;
  Digest d;
  for (const Case& c : cases) {
    for (int i = 0; i < c.calls; ++i) d.add(poidev(c.mean, &idum));
    d.addNextDraw();
  }
  // A new mean at every call, spread over the rejection method's range.
  std::uint64_t state = 777;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    d.add(poidev(12.0f + static_cast<float>((state >> 33) % 400000) * 0.01f, &idum));
  }
  d.addNextDraw();
  EXPECT_EQ(d.value(), 14135046908712843008ULL);
}

TEST(DeviateDigests, BinomialsInEveryMethodAndAtTheEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float p;
    int n;
    int calls;
  };
  const Case cases[] = {
      // no trials, and probabilities outside [0, 1]
      {0.3f, 0, 5}, {0.3f, -5, 5}, {nan, 30, 20}, {-0.1f, 30, 20}, {1.2f, 30, 20}, {0.0f, 500, 20},
      {1.0f, 500, 20},
      // fewer than 25 trials, counted one by one
      {0.5f, 1, 5000}, {0.25f, 7, 20000}, {0.3f, 24, 20000}, {0.7f, 24, 20000}, {1e-8f, 20, 200},
      {0.9999999f, 20, 200}, {0.5f, 17, 20000},
      // n p below 1
      {0.01f, 25, 20000}, {0.001f, 900, 20000}, {0.99f, 60, 20000}, {1e-8f, 16777216, 200},
      // rejection in single precision
      {0.3f, 25, 20000}, {0.5f, 60, 20000}, {0.7f, 333, 20000}, {0.04f, 5000, 20000}, {0.5f, 40000, 10000},
      {0.3f, 65535, 5000}, {0.02f, 70000, 5000}, {0.25f, 16777215, 100},
      // rejection in double precision
      {0.25f, 16777216, 100}, {0.25f, 16777217, 100}, {0.5f, 30000000, 50}, {0.4f, 2147483647, 20},
  };
  seed_ran3(kSeed);
  Digest d;
  for (const Case& c : cases) {
    for (int i = 0; i < c.calls; ++i) d.add(bnldev(c.p, c.n));
    d.addNextDraw();
  }
  // A new probability and count at every call.
  std::uint64_t state = 999;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const float p = static_cast<float>((state >> 40) % 1000000) * 1e-6f;
    const int n = 1 + static_cast<int>((state >> 20) % 100000);
    d.add(bnldev(p, n));
  }
  d.addNextDraw();
  EXPECT_EQ(d.value(), 1618922014760062496ULL);
}

// The counts in double precision, by inversion below a mean of 10 and by
// rejection from 10 on: tiny means such as per-site rates, means on both
// sides of the switch and means far beyond the int range.
TEST(DeviateDigests, PoissonCountsOfEveryMethod) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double mean;
    int calls;
  };
  const Case cases[] = {
      {0.0, 20},      {-1.0, 20},     {nan, 20},       {1e-12, 20000}, {1e-9, 20000},   {3e-6, 20000},
      {0.01, 20000},  {0.5, 20000},   {1.0, 20000},    {3.7, 20000},   {8.3507993230352877, 20000},
      {9.999, 20000}, {10.0, 20000},  {10.5, 20000},   {37.25, 20000}, {1000.0, 20000}, {1e6, 5000},
      {3e9, 2000},    {1e15, 1000},
  };
  seed_ran3(kSeed);
  long idum = 1;
  Digest d;
  for (const Case& c : cases) {
    for (int i = 0; i < c.calls; ++i) d.add(poisson_count(c.mean, &idum));
    d.addNextDraw();
  }
  // A new mean at every call, from 1e-8 to 1e3 evenly on a log scale.
  std::uint64_t state = 4242;
  for (int i = 0; i < 300000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double mean = std::pow(10.0, -8.0 + 11.0 * static_cast<double>(state >> 11) * 0x1p-53);
    d.add(poisson_count(mean, &idum));
  }
  d.addNextDraw();
  EXPECT_EQ(d.value(), 6967039778374072092ULL);
}

// The order in which the stochastic density model asks: every cell a
// Poisson count of its grown size (a whole number, up to about 200), one of
// its emigrants (a fifth of that, not whole) and binomials that deal the
// emigrants out over up to three directions.
TEST(DeviateDigests, InterleavedAsTheCellStepAsks) {
  seed_ran3(kSeed);
  long idum = 1;
  Digest d;
  const float shares[][3] = {{0.25f, 0.33333334f, 0.5f}, {0.2f, 0.4f, 0.6666667f}, {0.3f, 0.45f, 0.75f}};
  std::uint64_t state = 12345;
  for (int cell = 0; cell < 300000; ++cell) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto grown = static_cast<float>((state >> 33) % 201);
    const int count = static_cast<int>(poidev(grown, &idum));
    d.add(static_cast<float>(count));
    const float emigrants = 0.2f * static_cast<float>(count);
    int remaining = std::min(static_cast<int>(poidev(emigrants, &idum)), count);
    d.add(static_cast<float>(remaining));
    for (const float p : shares[cell % 3]) {
      const int dealt = static_cast<int>(bnldev(p, remaining));
      d.add(static_cast<float>(dealt));
      remaining -= dealt;
    }
  }
  d.addNextDraw();
  EXPECT_EQ(d.value(), 6035450912776583556ULL);
}

// From 2^24 trials on the single-precision rejection method ran for minutes
// or for ever (n = 20303851 with p = 0.495160282 took seconds per draw; n =
// 3e7 with p = 0.5 never ended): the double-precision method must end and
// draw the binomial law. R = 4000 draws per case; the mean lies within 4
// standard errors sqrt(n p q / R) of n p, the sample variance within 4
// standard errors sqrt((mu4 - (n p q)^2) / R) of n p q.
TEST(StatUtilsStatistical, BnldevBeyondSinglePrecisionTrials) {
  struct Case {
    float p;
    int n;
  };
  for (const Case c : {Case{0.3f, 20000000}, Case{0.7f, 20000000}, Case{0.495160282f, 20303851},
                       Case{0.5f, 30000000}, Case{0.3f, 16777216}}) {
    seed_ran3(kSeed);
    const int r = 4000;
    const Moments m = bnldev_moments(c.p, c.n, r);
    const double p = c.p;
    expect_moments(m, r, c.n * p, c.n * p * (1.0 - p), binomial_mu4(c.n, p),
                   "p=" + std::to_string(p) + " n=" + std::to_string(c.n), 4.0);
  }
}

// ---------------------------------------------------------------------------
// Gamma deviates

TEST(IgammaDev, SmallOrderIsMinusLogOfTheProductOfDraws) {
  for (int a : {1, 3, 5}) {
    const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 100 * a);
    seed_ran3(kSeed);
    size_t pos = 0;
    for (int call = 0; call < 100; ++call) {
      double prod = 1.0;
      for (int j = 0; j < a; ++j) prod *= ref[pos++];
      ASSERT_EQ(igamma_dev(a), -std::log(prod)) << a;
    }
  }
}

TEST(GammaDev, WholeShapeIsTheIntegerDeviateAndFractionsFollowIt) {
  for (double a : {1.0, 4.0, 9.0}) {
    seed_ran3(kSeed);
    const double whole = igamma_dev(static_cast<int>(a));
    long idum = 1;
    const double next = ran3(&idum);
    seed_ran3(kSeed);
    EXPECT_EQ(gamma_dev(a), whole) << a;
    EXPECT_EQ(ran3(&idum), next) << "gamma_dev(" << a << ") drew for a fraction";
  }
  for (double a : {2.3, 7.75}) {
    seed_ran3(kSeed);
    const double whole = igamma_dev(static_cast<int>(a));
    const double frac = gamma_dev(a - std::floor(a));
    seed_ran3(kSeed);
    EXPECT_DOUBLE_EQ(gamma_dev(a), whole + frac) << a;
  }
  // Two-argument form divides by the rate.
  seed_ran3(kSeed);
  const double x = gamma_dev(2.5);
  seed_ran3(kSeed);
  EXPECT_DOUBLE_EQ(gamma_dev(2.5, 4.0), x / 4.0);
}

TEST(StatUtilsStatistical, GammaMoments) {
  for (double a : {0.05, 0.3, 0.999, 1.0, 2.5, 5.0, 6.0, 7.7, 30.0}) {
    seed_ran3(kSeed);
    const int n = 100000;
    const Moments m = moments_of(n, [&] {
      const double x = gamma_dev(a);
      EXPECT_TRUE(std::isfinite(x) && x >= 0.0) << a << " gave " << x;
      return x;
    });
    expect_moments(m, n, a, a, 3.0 * a * a + 6.0 * a, "gamma_dev(" + std::to_string(a) + ")");
  }
  for (int a : {1, 4, 6, 12}) {
    seed_ran3(kSeed);
    const int n = 100000;
    const Moments m = moments_of(n, [&] { return igamma_dev(a); });
    expect_moments(m, n, a, a, 3.0 * a * a + 6.0 * a, "igamma_dev(" + std::to_string(a) + ")");
  }
}

TEST(StatUtilsStatistical, OtherDeviatesMoments) {
  const int n = 100000;
  seed_ran3(kSeed);
  expect_moments(moments_of(n, [] { return NormalRandom(1.0, 2.0); }), n, 1.0, 4.0, 48.0, "normal");
  seed_ran3(kSeed);
  // Beta(a, b): the first pair goes through Johnk's method, the second
  // through two gamma deviates.
  for (auto [a, b] : {std::pair{0.5, 0.5}, std::pair{2.0, 3.0}}) {
    const double mean = a / (a + b);
    const double var = a * b / ((a + b) * (a + b) * (a + b + 1.0));
    const Moments m = moments_of(n, [&] {
      const double x = BetaRandom(a, b);
      EXPECT_TRUE(x >= 0.0 && x <= 1.0);
      return x;
    });
    EXPECT_NEAR(m.mean, mean, 5.0 * std::sqrt(var / n)) << a << "," << b;
    EXPECT_NEAR(m.var, var, 0.05 * var) << a << "," << b;
  }
  // Small shapes underflow both of Johnk's powers; no 0/0 may come out.
  for (int i = 0; i < 20000; ++i) {
    const double x = BetaRandom(0.004, 0.004);
    ASSERT_TRUE(x >= 0.0 && x <= 1.0) << x;
  }
}

TEST(LogNormalRandom, ReportsNonPositiveParametersAndGoesOn) {
  LogCapture log;
  seed_ran3(kSeed);
  const double z = NormalRandom(0.0, 1.0);
  seed_ran3(kSeed);
  EXPECT_DOUBLE_EQ(LogNormalRandom(2.0, 3.0), std::exp(z * std::log(3.0) + std::log(2.0)));
  EXPECT_EQ(log.text(), "");
  LogNormalRandom(0.0, -1.0);
  EXPECT_EQ(log.text(), "ERROR LogNormalRandom: log dMean\nERROR LogNormalRandom: log dStdDev\n");
}

// ---------------------------------------------------------------------------
// Process ends

class StatUtilsDeathTest : public ::testing::Test {};

TEST_F(StatUtilsDeathTest, InvalidShapesEndTheProcessWithStatusOneAfterTheirMessage) {
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[] { igamma_dev(0); }, "\nError: arg of igamma_dev was <1\n"},
      {[] { igamma_dev(-4); }, "\nError: arg of igamma_dev was <1\n"},
      {[] { gamma_dev(0.0); }, "\ngamma_dev: parameter must be positive\n"},
      {[] { gamma_dev(-0.5); }, "\ngamma_dev: parameter must be positive\n"},
      {[] { gamma_dev(std::nan("")); }, "\ngamma_dev: parameter must be positive\n"},
      {[] { gamma_dev(2.0, 0.0); }, "\ngamma_dev: parameter must be positive\n"},
      {[] { BetaRandom(0.0, 1.0); }, "Error: bad shape or range for a beta variate - Exiting\n\n"},
      {[] { BetaRandom(1.0, -2.0); }, "Error: bad shape or range for a beta variate - Exiting\n\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(log.text(), c.message);
  }
}

// ---------------------------------------------------------------------------
// System-library helpers

TEST(Quicksort2, SortsRandomEqualAndOrderedInput) {
  seed_ran3(kSeed);
  long idum = 1;
  std::vector<std::vector<double>> inputs;
  std::vector<double> random(5000);
  for (double& x : random) x = ran3(&idum) - 0.5;
  inputs.push_back(random);
  inputs.push_back(std::vector<double>(200000, 1.5));
  std::vector<double> ascending(3000);
  for (size_t i = 0; i < ascending.size(); ++i) ascending[i] = static_cast<double>(i);
  inputs.push_back(ascending);
  inputs.push_back(std::vector<double>(ascending.rbegin(), ascending.rend()));
  std::vector<double> few(4000);
  for (double& x : few) x = static_cast<double>(rand_long(3));
  inputs.push_back(few);
  inputs.push_back({42.0});
  for (auto v : inputs) {
    std::vector<double> expected = v;
    std::sort(expected.begin(), expected.end());
    quicksort2(0, static_cast<int>(v.size()) - 1, v.data());
    EXPECT_EQ(v, expected);
  }
  // A sub-range only.
  std::vector<double> part = {9, 8, 7, 3, 2, 1, 0};
  quicksort2(1, 5, part.data());
  EXPECT_EQ(part, (std::vector<double>{9, 1, 2, 3, 7, 8, 0}));
}

TEST(Random, StaysInItsClosedRange) {
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int r = Random(-2, 3);
    ASSERT_GE(r, -2);
    ASSERT_LE(r, 3);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(Random(5, 5), 5);
  EXPECT_EQ(Random(5, 4), 5);
}

}  // namespace
