// Draws of random values from named parametric distributions.
//
// A TDistributionSettings names one of thirteen distributions by keyword and
// holds its parameters; TSampler draws a value from it, or from one
// distribution called directly. Every draw comes from the process-wide ran3
// stream (stat_utils.h) through a generator argument that the caller passes
// by reference: a negative argument re-seeds the stream and is set to 1, any
// other value only draws, so a caller that keeps it at 1 shares the one stream
// of the run in call order.
//
// Parameters that no distribution can draw from are answered by sentinel
// results (below), not by exceptions; a parameter list too short for its
// distribution is refused with a TException. A gamma shape or rate of 0 or
// less ends the process, as the gamma deviate of stat_utils does.
//
// Nothing here is re-entrant: the Poisson and binomial deviates keep their
// per-parameter constants between calls in process-wide state.
#ifndef KESTRAVA2_CORE_SAMPLER_H
#define KESTRAVA2_CORE_SAMPLER_H

#include <cstdint>
#include <vector>

// The distributions, numbered as stored by TDistributionSettings. Any other
// value may be held in a DISTRIBUTIONS; it names no distribution.
enum DISTRIBUTIONS : std::int32_t {
  NO_DISTRIBUTION = 0,
  UNIFORM = 1,            // p[0] minimum, p[1] maximum
  LOG_UNIFORM = 2,        // p[0] minimum, p[1] maximum
  UNIFORM_DISCRETE = 3,   // p[0] minimum, p[1] maximum, both truncated to int
  POISSON = 4,            // p[0] mean
  BINOMIAL = 5,           // p[0] probability, p[1] trials (truncated to int)
  NORMAL = 6,             // p[0] mean, p[1] standard deviation
  LOGNORMAL = 7,          // p[0] median, p[1] geometric standard deviation
  EXPONENTIAL = 8,        // p[0] rate
  MIXT_NORMAL = 9,        // p[0] weight, p[1] and p[2] standard deviations
  DISCRETE_VALUES = 10,   // every entry: the values to pick from
  NORMAL_TRUNC = 11,      // p[0] mean, p[1] standard deviation
  GAMMA = 12,             // p[0] shape
  GAMMA_2P = 13           // p[0] shape, p[1] rate
};

// Sentinel results.
// No distribution, an empty value list, a mixture weight outside [0, 1]:
constexpr double SAMPLER_NO_VALUE = -9999999.0;
// A log-uniform with a minimum of 0:
constexpr double SAMPLER_LOG_FROM_ZERO = -999999999.0;
// A truncated normal with a mean of 0 or less:
constexpr double SAMPLER_TRUNC_MEAN_NOT_ABOVE_0 = -99999.0;

class TDistributionSettings {
 public:
  // 1 to 13 for a keyword equal (whole and case-sensitive) to one of
  // "UNIFORM", "LOG_UNIFORM", ..., "GAMMA_2P"; 0 for any other text.
  static DISTRIBUTIONS translateDistributionEnum(const char* keyword);

  // The keyword of `type`, or "DISTRIBUTION_NOT_KNOWN" outside 1 .. 13.
  const char* getDistributionName() const;

  // Sets `type` to d in every case. For a distribution (1 .. 13) records its
  // parameter count in numParameters and returns 1; for any other value
  // leaves numParameters alone and returns 0.
  int addDistributionID(DISTRIBUTIONS d);

  std::vector<double> parameters;
  DISTRIBUTIONS type = NO_DISTRIBUTION;
  int numParameters = 0;  // recorded by addDistributionID; nothing reads it
};

// Holds no data; every operation is a class-wide function.
class TSampler {
 public:
  // minimum + u (maximum - minimum).
  static double uniformDistribution(const double& minimum, const double& maximum, long& idum);

  // minimum (maximum / minimum)^u; SAMPLER_LOG_FROM_ZERO for a minimum of 0.
  static double logDistribution(const double& minimum, const double& maximum, long& idum);

  // A whole number in [minimum, maximum], each equally likely (for
  // maximum >= minimum).
  static int uniformDiscreteDistribution(const int& minimum, const int& maximum, long& idum);

  // Poisson deviate of the given mean in double precision (direct method
  // below 12, rejection from 12 on); a mean of 0 or less, or NaN, gives 0
  // after one draw. Its cached constants are its own, apart from ::poidev's.
  static double poidev(double mean, long& idum);

  // Binomial deviate: successes in `trials` trials of `probability`, in
  // double precision, in [0, trials]; trials of 0 or less give 0 without a
  // draw. Its cached constants are its own, apart from ::bnldev's.
  static double bnldev(double probability, int trials, long& idum);

  // ln Gamma(x) for x > 0 by the Lanczos series, in double precision.
  static double gammln(double x);

  // Normal deviate by the polar method.
  static double NormalRandom(const double& mean, const double& sd, long& idum);

  // Normal deviate conditioned on being above 0 (drawn again until it is);
  // SAMPLER_TRUNC_MEAN_NOT_ABOVE_0 for a mean of 0 or less, or a NaN mean
  // or standard deviation, which would never yield a value above 0.
  static double NormalRandom_trunc(const double& mean, const double& sd, long& idum);

  // exp(z ln geometricSd + ln median), z a standard normal deviate.
  static double LogNormalRandom(const double& median, const double& geometricSd, long& idum);

  // Exponential deviate -ln(u) / rate, u drawn again while it is 0 so that
  // the result stays finite.
  static double exponential_sampler(const double& rate, long& idum);

  // weight X2 + (weight - 1) X1 with X1 ~ N(0, sd1) drawn first and
  // X2 ~ N(0, sd2): a centred normal deviate of variance
  // weight^2 sd2^2 + (1 - weight)^2 sd1^2. SAMPLER_NO_VALUE for a weight
  // outside [0, 1].
  static double mixt_Gaussian(const double& weight, const double& sd1, const double& sd2,
                              long& idum);

  // One of the values, each entry equally likely; SAMPLER_NO_VALUE when
  // there are none.
  static double discrete_values(const std::vector<double>& values, long& idum);

  // Gamma deviate of the given shape, scale 1. A shape of 0 or less (or NaN)
  // writes "\ngamma_dev: parameter must be positive\n" to standard output
  // and ends the process with exit status 1.
  static double gamma_dev(double shape, long& idum);

  // gamma_dev(shape) / rate. A rate of 0 or less (or NaN) writes
  // "\ngamma_dev: second parameter must be positive\n" to standard output and
  // ends the process with exit status 1.
  static double gamma_dev(double shape, double rate, long& idum);

  // A draw from the distribution of `settings` (see DISTRIBUTIONS for the
  // parameters each reads). SAMPLER_NO_VALUE for a type outside 1 .. 13 and
  // for DISCRETE_VALUES without values. Throws a TException, before any
  // draw, when the list holds fewer parameters than the distribution reads,
  // or when a parameter truncated to int (UNIFORM_DISCRETE's bounds,
  // BINOMIAL's trials) is NaN or outside the int range. `settings` must not
  // be null.
  static double Sample(const TDistributionSettings* settings, long& idum);
  static double Sample(const TDistributionSettings& settings, long& idum);

  // Sample of a settings object of type d (its numParameters set as
  // addDistributionID does) holding the given values.
  static double Sample(DISTRIBUTIONS d, std::vector<double> values, long& idum);
};

#endif
