/*
 * Checks TSampler and TDistributionSettings: keyword and identifier translation, each single draw
 * traced formula by formula on a recorded stream of uniforms, sentinel values and refusals for
 * unusable parameters, agreement of Sample's three forms with the direct calls, reseeding through
 * a negative generator argument, the isolation of cached Poisson and binomial constants, the
 * process exit of gamma_dev on bad parameters, and the moments and frequencies of many draws.
 * Every deviate consumes one shared ran3 stream, so each test resets it with seed_ran3 before
 * drawing and compares draws only within one seeded run. Where idum starts at 1, the draws
 * continue the seeded stream instead of reseeding it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "TException.h"
#include "sampler.h"
#include "stat_utils.h"
#include "support/draws.h"
#include "support/log_capture.h"

namespace {

// One fixed seed for every test, so each run draws the same numbers and a failure can be repeated.
constexpr long kSeed = -20240611;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Draw = std::function<double(long&)>;
using testsupport::LogCapture;

using testsupport::RecordedStream;

// The polar method on two uniforms per try: points outside the unit disc or too near its centre
// are drawn again, and only the first coordinate is returned, scaled to mean and sd. Every try
// uses two values from u, so a rejected try still moves the record on by two.
double polar_normal(double mean, double sd, RecordedStream& u) {
  double c1;
  double r;
  do {
    c1 = 2.0 * u() - 1.0;
    const double c2 = 2.0 * u() - 1.0;
    r = c1 * c1 + c2 * c2;
  } while (r >= 1.0 || r < 1e-30);
  return mean + sd * c1 * std::sqrt(-2.0 * std::log(r) / r);
}

// getMessage gives a my_string; it is turned into std::string here so messages compare as text.
std::string message_of(const TException& e) { return e.getMessage().c_str(); }

// The parameters are set before addDistributionID, which records the type and, for known types,
// overwrites numParameters.
TDistributionSettings settings_of(DISTRIBUTIONS d, std::vector<double> p) {
  TDistributionSettings s;
  s.parameters = std::move(p);
  s.addDistributionID(d);
  return s;
}

// ---------------------------------------------------------------------------
// Names and identifiers

constexpr const char* kKeywords[] = {"UNIFORM",      "LOG_UNIFORM", "UNIFORM_DISCRETE", "POISSON",
                                     "BINOMIAL",     "NORMAL",      "LOGNORMAL",        "EXPONENTIAL",
                                     "MIXT_NORMAL",  "DISCRETE_VALUES", "NORMAL_TRUNC", "GAMMA",
                                     "GAMMA_2P"};
// The parameter count addDistributionID records for each type, in the order of kKeywords, which is
// the order of the identifiers 1 to 13; DISCRETE_VALUES records 100.
constexpr int kRecordedCounts[] = {2, 2, 2, 1, 2, 2, 2, 1, 3, 100, 2, 1, 2};

TEST(DistributionSettings, EveryKeywordTranslatesToItsNumberAndBack) {
  // numParameters is preset to -5 so that each count checked must have been written by
  // addDistributionID, which answers 1 for a known identifier.
  for (int d = 1; d <= 13; ++d) {
    const char* keyword = kKeywords[d - 1];
    EXPECT_EQ(TDistributionSettings::translateDistributionEnum(keyword), d) << keyword;
    TDistributionSettings s;
    s.numParameters = -5;
    EXPECT_EQ(s.addDistributionID(static_cast<DISTRIBUTIONS>(d)), 1) << keyword;
    EXPECT_EQ(s.type, d);
    EXPECT_EQ(s.numParameters, kRecordedCounts[d - 1]) << keyword;
    EXPECT_STREQ(s.getDistributionName(), keyword);
  }
}

TEST(DistributionSettings, OnlyTheWholeKeywordInItsOwnCaseIsKnown) {
  // Translation is exact and case-sensitive: a blank or carriage return on either side, a prefix
  // or a longer word all give NO_DISTRIBUTION, as does a null pointer.
  for (const char* text : {"uniform", "Gamma", "UNIFORM ", " UNIFORM", "UNIFORM\r", "", "GAMMA_2",
                           "GAMMA_2P_", "UNIF", "DISTRIBUTION_NOT_KNOWN"})
    EXPECT_EQ(TDistributionSettings::translateDistributionEnum(text), NO_DISTRIBUTION) << '"' << text << '"';
  EXPECT_EQ(TDistributionSettings::translateDistributionEnum(nullptr), NO_DISTRIBUTION);
  EXPECT_EQ(TDistributionSettings::translateDistributionEnum("GAMMA"), GAMMA);
  EXPECT_EQ(TDistributionSettings::translateDistributionEnum("GAMMA_2P"), GAMMA_2P);
}

TEST(DistributionSettings, ValuesOutsideTheTableAreStoredButRecordNoCount) {
  // Negative values included: their count would lie before the table.
  for (std::int32_t d : {0, 14, 1000, -1, INT32_MIN}) {
    TDistributionSettings s;
    // A preset count of 7 must survive: an identifier outside 1 to 13 is stored as given,
    // addDistributionID answers 0 and the name reads "DISTRIBUTION_NOT_KNOWN".
    s.numParameters = 7;
    EXPECT_EQ(s.addDistributionID(static_cast<DISTRIBUTIONS>(d)), 0) << d;
    EXPECT_EQ(s.type, d);
    EXPECT_EQ(s.numParameters, 7) << d;
    EXPECT_STREQ(s.getDistributionName(), "DISTRIBUTION_NOT_KNOWN") << d;
  }
}

// ---------------------------------------------------------------------------
// Single draws, transcribed onto the recorded stream

TEST(Sampler, SingleDrawsFollowTheirFormulaOnSuccessiveUniforms) {
  // Each case pairs a TSampler call with the same formula applied to uniforms taken from a
  // RecordedStream, so both must consume the same uniforms in the same order for every call to
  // match.
  struct Case {
    const char* what;
    Draw draw;
    std::function<double(RecordedStream&)> expected;
  };
  const std::vector<double> three = {2.0, 4.0, 8.0};
  // The formulas used: uniform min + u (max - min); log-uniform min (max / min)^u; discrete
  // uniform floor(u (max - min + 1) + min), so u = 0.5 on 4 to 9 gives floor(7.0) = 7; exponential
  // -ln(u) / rate; discrete values the entry at floor(u n).
  const Case cases[] = {
      {"uniform", [](long& i) { return TSampler::uniformDistribution(-2.0, 3.0, i); },
       [](RecordedStream& u) { return -2.0 + u() * 5.0; }},
      {"log-uniform", [](long& i) { return TSampler::logDistribution(0.5, 200.0, i); },
       [](RecordedStream& u) { return 0.5 * std::pow(400.0, u()); }},
      {"discrete uniform", [](long& i) { return double(TSampler::uniformDiscreteDistribution(4, 9, i)); },
       [](RecordedStream& u) { return std::floor(u() * 6.0 + 4.0); }},
      {"exponential", [](long& i) { return TSampler::exponential_sampler(2.5, i); },
       [](RecordedStream& u) { return -std::log(u()) / 2.5; }},
      {"discrete values", [&](long& i) { return TSampler::discrete_values(three, i); },
       [&](RecordedStream& u) { return three[static_cast<size_t>(u() * 3.0)]; }},
      {"normal", [](long& i) { return TSampler::NormalRandom(1.0, 2.0, i); },
       [](RecordedStream& u) { return polar_normal(1.0, 2.0, u); }},
      {"lognormal", [](long& i) { return TSampler::LogNormalRandom(2.0, 1.5, i); },
       [](RecordedStream& u) { return std::exp(polar_normal(0.0, 1.0, u) * std::log(1.5) + std::log(2.0)); }},
      // The first standard deviation's deviate is drawn first.
      {"mixture", [](long& i) { return TSampler::mixt_Gaussian(0.3, 1.0, 4.0, i); },
       [](RecordedStream& u) {
         const double x1 = polar_normal(0.0, 1.0, u);
         // w X2 + (w - 1) X1, with X1 drawn first from the first deviation: for w = 0.3 the first
         // deviate enters with factor -0.7.
         return 0.3 * polar_normal(0.0, 4.0, u) + (0.3 - 1.0) * x1;
       }},
      {"mixture, weight 1: the second deviate",
       [](long& i) { return TSampler::mixt_Gaussian(1.0, 1.0, 4.0, i); },
       [](RecordedStream& u) {
         // With weight 1 the first deviate is still drawn and discarded, so the stream moves on
         // exactly as for any other weight.
         polar_normal(0.0, 1.0, u);
         return polar_normal(0.0, 4.0, u);
       }},
      {"mixture, weight 0: minus the first deviate",
       [](long& i) { return TSampler::mixt_Gaussian(0.0, 3.0, 4.0, i); },
       [](RecordedStream& u) {
         const double x1 = polar_normal(0.0, 3.0, u);
         polar_normal(0.0, 4.0, u);
         return -x1;
       }},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh record and a fresh idum, so no case sees uniforms another case
    // consumed.
    RecordedStream u(kSeed, 8000);
    long idum = 1;
    for (int call = 0; call < 1000; ++call)
      ASSERT_DOUBLE_EQ(c.draw(idum), c.expected(u)) << c.what << " call " << call;
  }
}

TEST(Sampler, DiscreteUniformStaysInRangeAtTheEdgesOfInt) {
  seed_ran3(kSeed);
  long idum = 1;
  // With minimum equal to maximum every draw must be that value.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(TSampler::uniformDiscreteDistribution(3, 3, idum), 3);
  for (int i = 0; i < 1000; ++i) {
    // Here max - min + 1 is 2^32, beyond the range of int, yet every draw must stay inside int.
    const int x = TSampler::uniformDiscreteDistribution(INT_MIN, INT_MAX, idum);
    ASSERT_TRUE(x >= INT_MIN && x <= INT_MAX);
  }
  // Truncation towards zero would give 0 here and never -3.
  for (int i = 0; i < 1000; ++i) {
    const int x = TSampler::uniformDiscreteDistribution(-3, -1, idum);
    ASSERT_TRUE(x >= -3 && x <= -1) << x;
  }
}

// A mean of zero or less, or NaN, gives 0, and the test requires exactly one uniform to be
// consumed: the next ran3 must equal the second value after seeding.
TEST(Sampler, PoissonOfAMeanOfZeroOrLessGivesZeroAfterOneDraw) {
  for (double mean : {0.0, -2.0, kNaN}) {
    const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 2);
    seed_ran3(kSeed);
    long idum = 1;
    EXPECT_EQ(TSampler::poidev(mean, idum), 0.0) << mean;
    EXPECT_EQ(ran3(&idum), ref[1]) << "poidev(" << mean << ") should take exactly one draw";
  }
}

TEST(Sampler, BinomialAtItsEdgesInEveryMethod) {
  struct Case {
    double p;
    int n;
    double expected;
  };
  // 10 trials take the direct method; with p 0 or 1 larger n take the
  // product method, n p being 0 after mirroring. No trials give no
  // successes, also with a mirrored probability.
  const Case cases[] = {{0.0, 10, 0.0}, {1.0, 10, 10.0}, {0.0, 300, 0.0}, {1.0, 300, 300.0},
                        {0.4, -5, 0.0}, {0.8, -5, 0.0},  {0.8, INT_MIN, 0.0}};
  seed_ran3(kSeed);
  long idum = 1;
  for (const Case& c : cases)
    for (int i = 0; i < 50; ++i) ASSERT_EQ(TSampler::bnldev(c.p, c.n, idum), c.expected) << c.p << " " << c.n;

  // No trials draw nothing.
  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 1);
  seed_ran3(kSeed);
  EXPECT_EQ(TSampler::bnldev(0.3, 0, idum), 0.0);
  EXPECT_EQ(TSampler::bnldev(0.9, -3, idum), 0.0);
  EXPECT_EQ(ran3(&idum), ref[0]);
}

TEST(Sampler, GammlnMatchesTheLibraryInDoublePrecision) {
  // gammln must agree with std::lgamma to a relative 1e-9, from 0.5 up to 1e7; gammln(0.5) is ln
  // of the square root of pi.
  for (double x : {0.5, 1.0, 2.0, 3.7, 10.0, 101.0, 5000.5, 1e7})
    EXPECT_NEAR(TSampler::gammln(x), std::lgamma(x), 1e-9 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
  EXPECT_NEAR(TSampler::gammln(0.5), 0.5 * std::log(std::numbers::pi), 1e-10);
}

// ---------------------------------------------------------------------------
// Sentinels and refusals

TEST(Sampler, ParametersWithoutADistributionGiveTheirSentinel) {
  struct Case {
    DISTRIBUTIONS d;
    std::vector<double> p;
    double expected;
  };
  // Unknown identifiers, an empty value list and a mixture weight outside 0 to 1 or NaN give
  // SAMPLER_NO_VALUE; a log-uniform minimum of 0 and a truncated-normal mean not above 0, or a NaN
  // mean or deviation, give their own sentinels.
  const Case cases[] = {
      {NO_DISTRIBUTION, {1.0, 2.0}, SAMPLER_NO_VALUE},
      {static_cast<DISTRIBUTIONS>(14), {1.0, 2.0, 3.0}, SAMPLER_NO_VALUE},
      {static_cast<DISTRIBUTIONS>(-1), {}, SAMPLER_NO_VALUE},
      {DISCRETE_VALUES, {}, SAMPLER_NO_VALUE},
      {MIXT_NORMAL, {-0.1, 1.0, 1.0}, SAMPLER_NO_VALUE},
      {MIXT_NORMAL, {1.5, 1.0, 1.0}, SAMPLER_NO_VALUE},
      {MIXT_NORMAL, {kNaN, 1.0, 1.0}, SAMPLER_NO_VALUE},
      {LOG_UNIFORM, {0.0, 5.0}, SAMPLER_LOG_FROM_ZERO},
      {NORMAL_TRUNC, {0.0, 1.0}, SAMPLER_TRUNC_MEAN_NOT_ABOVE_0},
      {NORMAL_TRUNC, {-2.0, 1.0}, SAMPLER_TRUNC_MEAN_NOT_ABOVE_0},
      // A NaN would otherwise make the redraw loop spin for ever.
      {NORMAL_TRUNC, {kNaN, 1.0}, SAMPLER_TRUNC_MEAN_NOT_ABOVE_0},
      {NORMAL_TRUNC, {1.0, kNaN}, SAMPLER_TRUNC_MEAN_NOT_ABOVE_0},
  };
  // The sentinel values themselves are pinned, since a caller can only tell them from real draws
  // by value.
  EXPECT_EQ(SAMPLER_NO_VALUE, -9999999.0);
  EXPECT_EQ(SAMPLER_LOG_FROM_ZERO, -999999999.0);
  EXPECT_EQ(SAMPLER_TRUNC_MEAN_NOT_ABOVE_0, -99999.0);
  seed_ran3(kSeed);
  long idum = 1;
  for (const Case& c : cases)
    EXPECT_EQ(TSampler::Sample(c.d, c.p, idum), c.expected) << "type " << c.d << " with " << c.p.size();
}

TEST(Sampler, AListTooShortForItsDistributionIsRefusedBeforeAnyDraw) {
  const std::vector<double> ref = testsupport::streamAfterSeed(kSeed, 1);
  const std::vector<double> valid = {0.5, 2.0, 3.0};
  for (int d = 1; d <= 13; ++d) {
    if (d == DISCRETE_VALUES) continue;  // an empty list has its sentinel
    // How many parameters each type needs: 3 for the mixture, 1 for Poisson, exponential and
    // one-parameter gamma, 2 for the rest.
    const int needed = d == MIXT_NORMAL ? 3 : (d == POISSON || d == EXPONENTIAL || d == GAMMA) ? 1 : 2;
    // Every shorter list, down to none, must throw a fatal TException naming the keyword, the
    // count needed and the count held.
    for (int held = 0; held < needed; ++held) {
      TDistributionSettings s = settings_of(static_cast<DISTRIBUTIONS>(d),
                                            std::vector<double>(valid.begin(), valid.begin() + held));
      seed_ran3(kSeed);
      long idum = 1;
      try {
        TSampler::Sample(s, idum);
        ADD_FAILURE() << kKeywords[d - 1] << " with " << held << " parameters was not refused";
      } catch (const TException& e) {
        EXPECT_EQ(e.getKind(), EXC_FATAL);
        EXPECT_EQ(message_of(e), std::string("The distribution '") + kKeywords[d - 1] + "' needs " +
                                     std::to_string(needed) + (needed == 1 ? " parameter" : " parameters") +
                                     ", but its parameter list holds " + std::to_string(held) + "!");
      }
      // The refusal must come before any draw: the next ran3 is still the first value after
      // seeding.
      EXPECT_EQ(ran3(&idum), ref[0]) << kKeywords[d - 1] << " drew before refusing";
    }
  }
  // The recorded count is not what decides.
  TDistributionSettings s = settings_of(MIXT_NORMAL, {0.5});
  s.numParameters = 1;
  long idum = 1;
  EXPECT_THROW(TSampler::Sample(&s, idum), TException);
}

TEST(Sampler, WholeNumberParametersBeyondIntAreRefused) {
  struct Case {
    DISTRIBUTIONS d;
    std::vector<double> p;
    const char* message;
  };
  // The number of trials and the discrete bounds must fit in int; a NaN is refused as well, and
  // the message writes the value as it is, "nan" included.
  const Case cases[] = {
      {BINOMIAL, {0.5, 1e10},
       "The distribution 'BINOMIAL' needs its number of trials (parameter 2) within the int range, but it is "
       "10000000000!"},
      {BINOMIAL, {0.5, kNaN},
       "The distribution 'BINOMIAL' needs its number of trials (parameter 2) within the int range, but it is "
       "nan!"},
      {UNIFORM_DISCRETE, {-2147483649.0, 3.0},
       "The distribution 'UNIFORM_DISCRETE' needs its minimum (parameter 1) within the int range, but it is "
       "-2147483649!"},
      {UNIFORM_DISCRETE, {0.0, 2147483648.0},
       "The distribution 'UNIFORM_DISCRETE' needs its maximum (parameter 2) within the int range, but it is "
       "2147483648!"},
  };
  long idum = 1;
  for (const Case& c : cases) {
    try {
      TSampler::Sample(c.d, c.p, idum);
      ADD_FAILURE() << c.message;
    } catch (const TException& e) {
      EXPECT_EQ(message_of(e), c.message);
    }
  }
  // Just inside the range: truncated to the extremes of int.
  seed_ran3(kSeed);
  for (int i = 0; i < 100; ++i) {
    const double x = TSampler::Sample(UNIFORM_DISCRETE, {-2147483648.9, 2147483647.9}, idum);
    ASSERT_TRUE(x >= INT_MIN && x <= INT_MAX) << x;
  }
}

// ---------------------------------------------------------------------------
// Sample and the generator argument

TEST(Sampler, SampleDrawsWhatTheDirectCallDrawsInEveryForm) {
  struct Case {
    DISTRIBUTIONS d;
    std::vector<double> p;
    Draw direct;
  };
  const std::vector<double> three = {2.0, 4.0, 8.0};
  // Extra parameters are ignored (a third value for UNIFORM), and a fractional number of trials is
  // truncated: 10.9 gives 10.
  const Case cases[] = {
      {UNIFORM, {-2.0, 3.0}, [](long& i) { return TSampler::uniformDistribution(-2.0, 3.0, i); }},
      {UNIFORM, {-2.0, 3.0, 99.0}, [](long& i) { return TSampler::uniformDistribution(-2.0, 3.0, i); }},
      {LOG_UNIFORM, {1.0, 100.0}, [](long& i) { return TSampler::logDistribution(1.0, 100.0, i); }},
      // The bounds are truncated towards zero.
      {UNIFORM_DISCRETE, {-2.7, 5.9},
       [](long& i) { return double(TSampler::uniformDiscreteDistribution(-2, 5, i)); }},
      {POISSON, {7.5}, [](long& i) { return TSampler::poidev(7.5, i); }},
      {POISSON, {31.0}, [](long& i) { return TSampler::poidev(31.0, i); }},
      {BINOMIAL, {0.4, 10.9}, [](long& i) { return TSampler::bnldev(0.4, 10, i); }},
      {BINOMIAL, {0.7, 80.2}, [](long& i) { return TSampler::bnldev(0.7, 80, i); }},
      {NORMAL, {1.0, 2.0}, [](long& i) { return TSampler::NormalRandom(1.0, 2.0, i); }},
      {LOGNORMAL, {2.0, 1.5}, [](long& i) { return TSampler::LogNormalRandom(2.0, 1.5, i); }},
      {EXPONENTIAL, {2.5}, [](long& i) { return TSampler::exponential_sampler(2.5, i); }},
      {MIXT_NORMAL, {0.3, 1.0, 2.0}, [](long& i) { return TSampler::mixt_Gaussian(0.3, 1.0, 2.0, i); }},
      {DISCRETE_VALUES, three, [&](long& i) { return TSampler::discrete_values(three, i); }},
      {NORMAL_TRUNC, {1.0, 2.0}, [](long& i) { return TSampler::NormalRandom_trunc(1.0, 2.0, i); }},
      {GAMMA, {2.5}, [](long& i) { return TSampler::gamma_dev(2.5, i); }},
      {GAMMA_2P, {2.5, 4.0}, [](long& i) { return TSampler::gamma_dev(2.5, 4.0, i); }},
  };
  constexpr int kCalls = 50;
  for (const Case& c : cases) {
    seed_ran3(kSeed);
    long idum = 1;
    std::vector<double> expected(kCalls);
    // The direct draws are recorded once; each form then reseeds and must reproduce all 50 of them
    // exactly.
    for (double& x : expected) x = c.direct(idum);
    const TDistributionSettings s = settings_of(c.d, c.p);
    const std::function<double(long&)> forms[] = {
        [&](long& i) { return TSampler::Sample(c.d, c.p, i); },
        [&](long& i) { return TSampler::Sample(s, i); },
        [&](long& i) { return TSampler::Sample(&s, i); },
    };
    for (const auto& form : forms) {
      seed_ran3(kSeed);
      for (int call = 0; call < kCalls; ++call)
        ASSERT_EQ(form(idum), expected[call]) << s.getDistributionName() << " call " << call;
    }
  }
}

// A negative idum reseeds the stream from its value and is set to 1: the same negative value gives
// the same 20 draws wherever the stream stood, and another value gives different ones.
TEST(Sampler, ANegativeGeneratorArgumentReseedsTheStreamAndBecomesOne) {
  const std::vector<double> three = {2.0, 4.0, 8.0};
  const std::pair<const char*, Draw> draws[] = {
      {"uniform", [](long& i) { return TSampler::uniformDistribution(0.0, 1.0, i); }},
      {"log-uniform", [](long& i) { return TSampler::logDistribution(1.0, 9.0, i); }},
      {"discrete uniform", [](long& i) { return double(TSampler::uniformDiscreteDistribution(0, 999, i)); }},
      {"poisson direct", [](long& i) { return TSampler::poidev(3.0, i); }},
      {"poisson rejection", [](long& i) { return TSampler::poidev(300.0, i); }},
      {"binomial direct", [](long& i) { return TSampler::bnldev(0.3, 10, i); }},
      {"binomial product", [](long& i) { return TSampler::bnldev(0.01, 50, i); }},
      {"binomial rejection", [](long& i) { return TSampler::bnldev(0.3, 500, i); }},
      {"normal", [](long& i) { return TSampler::NormalRandom(0.0, 1.0, i); }},
      {"truncated normal", [](long& i) { return TSampler::NormalRandom_trunc(1.0, 1.0, i); }},
      {"lognormal", [](long& i) { return TSampler::LogNormalRandom(1.0, 2.0, i); }},
      {"exponential", [](long& i) { return TSampler::exponential_sampler(1.0, i); }},
      {"mixture", [](long& i) { return TSampler::mixt_Gaussian(0.5, 1.0, 2.0, i); }},
      {"discrete values", [&](long& i) { return TSampler::discrete_values(three, i); }},
      {"gamma", [](long& i) { return TSampler::gamma_dev(3.3, i); }},
      {"gamma with rate", [](long& i) { return TSampler::gamma_dev(0.7, 2.0, i); }},
  };
  for (const auto& [what, draw] : draws) {
    std::vector<std::vector<double>> runs;
    for (long seed : {-4321L, -4321L, -4322L}) {
      seed_ran3(kSeed);
      long burn = 1;
      for (int i = 0; i < 37; ++i) ran3(&burn);  // wherever the stream stands
      long idum = seed;
      std::vector<double> xs(20);
      for (double& x : xs) x = draw(idum);
      EXPECT_EQ(idum, 1) << what;
      runs.push_back(xs);
    }
    EXPECT_EQ(runs[0], runs[1]) << what;
    EXPECT_NE(runs[0], runs[2]) << what;
  }
}

// The cached constants of the Poisson and binomial deviates must never carry
// one call's parameters into the next, nor mix with ::poidev's and ::bnldev's.
TEST(Sampler, AlternatingParametersGiveTheDrawsOfAWarmCache) {
  // For 100 seeds: a first call fills the caches with this call's parameters, a second records the
  // value drawn with a warm cache, then another call with other parameters runs, and a draw from
  // the same seed must still equal the recorded one.
  auto expect_no_leak = [](const Draw& draw, const std::function<void()>& other, const std::string& what) {
    for (long s = -1000; s > -1100; --s) {
      long idum = 1;
      seed_ran3(s);
      draw(idum);
      seed_ran3(s);
      const double warm = draw(idum);  // the constants are this call's own
      seed_ran3(s);
      other();
      seed_ran3(s);
      ASSERT_EQ(draw(idum), warm) << what << " seed " << s;
    }
  };
  long i = 1;
  // The pairs change the mean in both directions, including 3 and 40, which the statistical test
  // places on either side of the direct method.
  const std::pair<double, double> poisson_pairs[] = {{3.0, 40.0}, {40.0, 3.0}, {40.0, 65.5}, {12.0, 11.0}};
  for (auto [m1, m2] : poisson_pairs) {
    expect_no_leak([m1](long& idum) { return TSampler::poidev(m1, idum); },
                   [&, m2] { TSampler::poidev(m2, i); },
                   "poidev " + std::to_string(m1) + " after " + std::to_string(m2));
    // ASSERT_EQ inside the lambda leaves only the lambda, so the test checks for a fatal failure
    // here and stops rather than run further pairs.
    if (HasFatalFailure()) return;
  }
  struct Bin {
    double p;
    int n;
  };
  const std::pair<Bin, Bin> binomial_pairs[] = {
      {{0.3, 100}, {0.3, 500}}, {{0.3, 100}, {0.2, 100}}, {{0.3, 100}, {0.7, 100}}, {{0.6, 80}, {0.01, 50}}};
  for (auto [b1, b2] : binomial_pairs) {
    expect_no_leak([b1](long& idum) { return TSampler::bnldev(b1.p, b1.n, idum); },
                   [&, b2] { TSampler::bnldev(b2.p, b2.n, i); },
                   "bnldev " + std::to_string(b1.p) + "," + std::to_string(b1.n) + " after " +
                       std::to_string(b2.p) + "," + std::to_string(b2.n));
    if (HasFatalFailure()) return;
  }
  // The draw sums a Poisson and a binomial deviate, and the other calls are the single-precision
  // ::poidev and ::bnldev, so constants cached by those must not reach TSampler's.
  expect_no_leak([](long& idum) { return TSampler::poidev(40.0, idum) + TSampler::bnldev(0.3, 100, idum); },
                 [&] {
                   poidev(65.5f, &i);
                   bnldev(0.2f, 500);
                 },
                 "after the single-precision deviates");
}

// ---------------------------------------------------------------------------
// Process ends

TEST(SamplerDeathTest, GammaShapeOrRateOfZeroOrLessEndsTheProcessAfterItsMessageOnStandardOutput) {
  struct Case {
    std::function<void()> call;
    const char* pattern;  // the whole of standard output
  };
  const char* shape = "^\ngamma_dev: parameter must be positive\n$";
  const char* rate = "^\ngamma_dev: second parameter must be positive\n$";
  const Case cases[] = {
      {[] { long i = 1; TSampler::gamma_dev(0.0, i); }, shape},
      {[] { long i = 1; TSampler::gamma_dev(-0.5, i); }, shape},
      {[] { long i = 1; TSampler::gamma_dev(kNaN, i); }, shape},
      {[] { long i = 1; TSampler::gamma_dev(2.0, 0.0, i); }, rate},
      {[] { long i = 1; TSampler::gamma_dev(2.0, -1.0, i); }, rate},
      {[] { long i = 1; TSampler::gamma_dev(0.0, 0.0, i); }, rate},  // the rate is checked first
      {[] { long i = 1; TSampler::gamma_dev(-1.0, 3.0, i); }, shape},
      {[] { long i = 1; TSampler::Sample(GAMMA, {0.0}, i); }, shape},
      {[] { long i = 1; TSampler::Sample(GAMMA_2P, {2.0, 0.0}, i); }, rate},
  };
  for (const Case& c : cases) {
    LogCapture log;
    // Standard output goes to standard error, where the death test reads it.
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          c.call();
        },
        ::testing::ExitedWithCode(1), c.pattern);
    EXPECT_EQ(log.text(), "") << "nothing goes to the log";
  }
}

// ---------------------------------------------------------------------------
// Distributions over many draws
//
// Each distribution is checked by the mean and the sample variance of
// R = 100000 draws from a fixed seed, against the theory. The mean of R
// draws has the standard error sqrt(var / R); the sample variance has the
// standard error sqrt((mu4 - var^2) / R) (large-R form), mu4 being the
// fourth central moment. Both must lie within 4 standard errors.

struct Theory {
  // The mean, the variance and the fourth central moment a distribution should have.
  double mean;
  double var;
  double mu4;
};

// From the raw moments E[X], E[X^2], E[X^3], E[X^4].
Theory from_raw(double m1, double m2, double m3, double m4) {
  // Central moments from raw ones: var = m2 - m1^2 and mu4 = m4 - 4 m1 m3 + 6 m1^2 m2 - 3 m1^4.
  // For 0 and 2 equally likely, m = 1, 2, 4, 8 gives var 1 and mu4 8 - 16 + 12 - 3 = 1.
  return {m1, m2 - m1 * m1, m4 - 4.0 * m1 * m3 + 6.0 * m1 * m1 * m2 - 3.0 * m1 * m1 * m1 * m1};
}

Theory equally_likely(const std::vector<double>& values) {
  double m[5] = {};
  for (double v : values)
    for (int k = 1; k <= 4; ++k) m[k] += std::pow(v, k) / values.size();
  return from_raw(m[1], m[2], m[3], m[4]);
}

// For -2 to 3: mean 0.5, variance 25 / 12, mu4 625 / 80.
Theory uniform(double a, double b) { return {(a + b) / 2, (b - a) * (b - a) / 12, std::pow(b - a, 4) / 80}; }

// X = a (b / a)^U: E[X^k] = (b^k - a^k) / (k ln(b / a)).
Theory log_uniform(double a, double b) {
  double m[5];
  for (int k = 1; k <= 4; ++k) m[k] = (std::pow(b, k) - std::pow(a, k)) / (k * std::log(b / a));
  return from_raw(m[1], m[2], m[3], m[4]);
}

// For a mean of 3: variance 3 and mu4 3 (1 + 9) = 30.
Theory poisson(double l) { return {l, l, l * (1.0 + 3.0 * l)}; }

// mu4 = n p q (1 + 3 (n - 2) p q) with q = 1 - p.
Theory binomial(double p, int n) {
  const double pq = p * (1.0 - p);
  return {n * p, n * pq, n * pq * (1.0 + 3.0 * (n - 2.0) * pq)};
}

Theory normal(double mean, double sd) { return {mean, sd * sd, 3.0 * std::pow(sd, 4)}; }

// exp(mu + sigma Z): E[X^k] = exp(k mu + k^2 sigma^2 / 2).
Theory lognormal(double median, double gsd) {
  const double mu = std::log(median);
  const double s = std::log(gsd);
  double m[5];
  for (int k = 1; k <= 4; ++k) m[k] = std::exp(k * mu + k * k * s * s / 2.0);
  return from_raw(m[1], m[2], m[3], m[4]);
}

// mu4 of the exponential is 9 / rate^4.
Theory exponential(double rate) { return {1.0 / rate, 1.0 / (rate * rate), 9.0 / std::pow(rate, 4)}; }

// N(mean, sd) conditioned on X > 0: E[X] = mean + sd phi(alpha) / Z with
// alpha = -mean / sd and Z = 1 - Phi(alpha); higher raw moments by
// E[X^k] = mean E[X^(k-1)] + (k - 1) sd^2 E[X^(k-2)].
Theory truncated_normal(double mean, double sd) {
  const double alpha = -mean / sd;
  const double phi = std::exp(-alpha * alpha / 2.0) / std::sqrt(2.0 * std::numbers::pi);
  const double z = 0.5 * std::erfc(alpha / std::sqrt(2.0));
  // m[0] = 1 lets the recursion start at k = 2 with E[X^0].
  double m[5] = {1.0, mean + sd * phi / z};
  for (int k = 2; k <= 4; ++k) m[k] = mean * m[k - 1] + (k - 1) * sd * sd * m[k - 2];
  return from_raw(m[1], m[2], m[3], m[4]);
}

Theory gamma(double shape, double rate) {
  // mu4 of the gamma is 3 shape (shape + 2) / rate^4.
  return {shape / rate, shape / (rate * rate), (3.0 * shape * shape + 6.0 * shape) / std::pow(rate, 4)};
}

TEST(SamplerStatistical, EveryDistributionHasItsMeanAndVariance) {
  struct Case {
    DISTRIBUTIONS d;
    std::vector<double> p;
    Theory theory;
    const char* what;
  };
  const Case cases[] = {
      {UNIFORM, {-2.0, 3.0}, uniform(-2.0, 3.0), "uniform"},
      {LOG_UNIFORM, {1.0, 100.0}, log_uniform(1.0, 100.0), "log-uniform"},
      {UNIFORM_DISCRETE, {3.0, 8.0}, equally_likely({3, 4, 5, 6, 7, 8}), "discrete uniform"},
      {UNIFORM_DISCRETE, {-3.0, -1.0}, equally_likely({-3, -2, -1}), "discrete uniform below 0"},
      {POISSON, {3.0}, poisson(3.0), "Poisson, direct"},
      {POISSON, {12.0}, poisson(12.0), "Poisson, rejection from 12"},
      {POISSON, {400.0}, poisson(400.0), "Poisson, rejection"},
      {BINOMIAL, {0.3, 10.0}, binomial(0.3, 10), "binomial, direct"},
      {BINOMIAL, {0.8, 20.0}, binomial(0.8, 20), "binomial, direct mirrored"},
      // With n p < 1 (and n >= 25) the product method draws the Poisson limit
      // of mean n p, cut at n (a cut of probability far below 1e-30 here).
      {BINOMIAL, {0.02, 40.0}, poisson(0.8), "binomial, product"},
      {BINOMIAL, {0.3, 100.0}, binomial(0.3, 100), "binomial, rejection"},
      {BINOMIAL, {0.85, 60.0}, binomial(0.85, 60), "binomial, rejection mirrored"},
      {BINOMIAL, {0.5, 30.9}, binomial(0.5, 30), "binomial of 30.9 trials"},
      {NORMAL, {1.0, 2.0}, normal(1.0, 2.0), "normal"},
      {LOGNORMAL, {2.0, 1.5}, lognormal(2.0, 1.5), "lognormal"},
      {EXPONENTIAL, {2.5}, exponential(2.5), "exponential"},
      // w X2 + (w - 1) X1 is normal with variance w^2 sd2^2 + (1 - w)^2 sd1^2.
      {MIXT_NORMAL, {0.3, 1.0, 2.0}, normal(0.0, std::sqrt(0.09 * 4.0 + 0.49 * 1.0)), "mixture"},
      {MIXT_NORMAL, {1.0, 1.0, 2.0}, normal(0.0, 2.0), "mixture, weight 1"},
      {MIXT_NORMAL, {0.0, 1.0, 2.0}, normal(0.0, 1.0), "mixture, weight 0"},
      {DISCRETE_VALUES, {2.0, 4.0, 8.0}, equally_likely({2, 4, 8}), "discrete values"},
      {NORMAL_TRUNC, {1.0, 2.0}, truncated_normal(1.0, 2.0), "truncated normal"},
      {GAMMA, {0.4}, gamma(0.4, 1.0), "gamma below 1"},
      {GAMMA, {3.0}, gamma(3.0, 1.0), "gamma, whole shape"},
      {GAMMA, {7.5}, gamma(7.5, 1.0), "gamma"},
      {GAMMA_2P, {2.5, 4.0}, gamma(2.5, 4.0), "gamma with rate"},
  };
  constexpr int R = 100000;
  for (const Case& c : cases) {
    seed_ran3(kSeed);
    long idum = 1;
    std::vector<double> xs(R);
    double sum = 0.0;
    for (double& x : xs) {
      x = TSampler::Sample(c.d, c.p, idum);
      sum += x;
    }
    const double mean = sum / R;
    double ss = 0.0;
    for (double x : xs) ss += (x - mean) * (x - mean);
    // The sample variance divides by R - 1.
    const double var = ss / (R - 1);
    const Theory& t = c.theory;
    // For the normal of sd 2 the mean may stray by 4 sqrt(4 / 100000), about 0.025.
    EXPECT_NEAR(mean, t.mean, 4.0 * std::sqrt(t.var / R)) << c.what;
    // For the normal of sd 2, mu4 = 48 and var^2 = 16, so the variance may stray by 4 sqrt(32 /
    // 100000), about 0.072.
    EXPECT_NEAR(var, t.var, 4.0 * std::sqrt((t.mu4 - t.var * t.var) / R)) << c.what;
    if (c.d == NORMAL_TRUNC) {
      // Truncation at zero is also checked draw by draw: no truncated-normal draw may be 0 or
      // below.
      for (double x : xs) ASSERT_GT(x, 0.0);
    }
  }
}

// Frequencies of R draws over a few values: each within 4 standard errors
// sqrt(q (1 - q) / R) of its probability q.
TEST(SamplerStatistical, ValuesArePickedWithEqualProbability) {
  struct Case {
    DISTRIBUTIONS d;
    std::vector<double> p;
    std::vector<double> support;
  };
  const Case cases[] = {
      {DISCRETE_VALUES, {2.0, 4.0, 8.0}, {2.0, 4.0, 8.0}},
      {UNIFORM_DISCRETE, {-3.0, -1.0}, {-3.0, -2.0, -1.0}},
      {UNIFORM_DISCRETE, {-1.0, 1.0}, {-1.0, 0.0, 1.0}},
  };
  // With q = 1/3 each frequency may stray by 4 sqrt(2 / 9 / 90000), about 0.0063.
  constexpr int R = 90000;
  for (const Case& c : cases) {
    seed_ran3(kSeed);
    long idum = 1;
    std::vector<int> count(c.support.size(), 0);
    for (int i = 0; i < R; ++i) {
      const double x = TSampler::Sample(c.d, c.p, idum);
      size_t k = 0;
      while (k < c.support.size() && c.support[k] != x) ++k;
      // A draw must equal one of the listed values exactly; any other value fails at once instead
      // of being counted.
      ASSERT_LT(k, c.support.size()) << x << " is not a value of the distribution";
      ++count[k];
    }
    const double q = 1.0 / c.support.size();
    for (size_t k = 0; k < count.size(); ++k)
      EXPECT_NEAR(count[k] / double(R), q, 4.0 * std::sqrt(q * (1.0 - q) / R)) << c.support[k];
  }
}

}  // namespace
