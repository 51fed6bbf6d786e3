#include "sampler.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "TException.h"
#include "my_cstring.h"
#include "stat_utils.h"

namespace {

constexpr double PI = 3.141592654;

struct DistributionInfo {
  const char* keyword;
  int recordedCount;  // what addDistributionID records in numParameters
  int readCount;      // how many parameters Sample reads (at least)
};

// Indexed by DISTRIBUTIONS; entry 0 stands for no distribution. A value list
// may be empty for DISCRETE_VALUES: Sample answers it with a sentinel.
constexpr DistributionInfo DISTRIBUTION_TABLE[] = {
    {"", 0, 0},
    {"UNIFORM", 2, 2},
    {"LOG_UNIFORM", 2, 2},
    {"UNIFORM_DISCRETE", 2, 2},
    {"POISSON", 1, 1},
    {"BINOMIAL", 2, 2},
    {"NORMAL", 2, 2},
    {"LOGNORMAL", 2, 2},
    {"EXPONENTIAL", 1, 1},
    {"MIXT_NORMAL", 3, 3},
    {"DISCRETE_VALUES", 100, 0},
    {"NORMAL_TRUNC", 2, 2},
    {"GAMMA", 1, 1},
    {"GAMMA_2P", 2, 2},
};
constexpr int LAST_DISTRIBUTION = GAMMA_2P;

bool isDistribution(DISTRIBUTIONS d) { return d >= 1 && d <= LAST_DISTRIBUTION; }

// Constants of the previous Poisson mean; apart from ::poidev's.
struct PoissonCache {
  double oldm = -1.0;
  double g = 0.0;
  double sq = 0.0;
  double alxm = 0.0;
};
PoissonCache poisson_cache;

// Constants of the previous rejection-method n and (mirrored) p; apart from
// ::bnldev's.
struct BinomialCache {
  int nold = -1;
  double pold = -1.0;
  double en = 0.0;
  double oldg = 0.0;
  double pc = 0.0;
  double plog = 0.0;
  double pclog = 0.0;
};
BinomialCache binomial_cache;

// The deviates shared with stat_utils draw with an argument of their own,
// which is always 1. A caller's negative argument must still re-seed the
// stream: the seeding draw is taken here and the deviate draws after it.
void reseedWhenAsked(long& idum) {
  if (idum < 0) ran3(&idum);
}

// `message` carries its own line ends.
[[noreturn]] void exitAfterConsoleMessage(const char* message) {
  std::cout << message << std::flush;
  std::exit(1);
}

[[noreturn]] void throwSamplerError(const std::string& text) {
  my_string message;
  message = text.c_str();
  throw TException(message, EXC_FATAL);
}

// Sample reads p[0] .. p[readCount - 1] without looking further; a shorter
// list is refused before anything is drawn.
void requireParameters(const TDistributionSettings& s) {
  const int needed = DISTRIBUTION_TABLE[s.type].readCount;
  const auto held = s.parameters.size();
  if (held >= static_cast<size_t>(needed)) return;
  throwSamplerError(std::string("The distribution '") + s.getDistributionName() + "' needs " +
                    std::to_string(needed) + (needed == 1 ? " parameter" : " parameters") +
                    ", but its parameter list holds " + std::to_string(held) + "!");
}

// p[index] truncated towards zero. Converting a NaN or a value beyond the int
// range is undefined behaviour, so such a value is refused.
int wholeParameter(const TDistributionSettings& s, int index, const char* what) {
  const double v = s.parameters[index];
  if (v > INT_MIN - 1.0 && v < INT_MAX + 1.0) return static_cast<int>(v);
  std::ostringstream text;
  text.precision(17);
  text << "The distribution '" << s.getDistributionName() << "' needs its " << what
       << " (parameter " << index + 1 << ") within the int range, but it is " << v << "!";
  throwSamplerError(text.str());
}

// The draw of Sample once the list is known to hold what the type reads.
double drawFrom(const TDistributionSettings& s, long& idum) {
  const std::vector<double>& p = s.parameters;
  switch (s.type) {
    case UNIFORM: return TSampler::uniformDistribution(p[0], p[1], idum);
    case LOG_UNIFORM: return TSampler::logDistribution(p[0], p[1], idum);
    case UNIFORM_DISCRETE: {
      const int lo = wholeParameter(s, 0, "minimum");
      const int hi = wholeParameter(s, 1, "maximum");
      return TSampler::uniformDiscreteDistribution(lo, hi, idum);
    }
    case POISSON: return TSampler::poidev(p[0], idum);
    case BINOMIAL: return TSampler::bnldev(p[0], wholeParameter(s, 1, "number of trials"), idum);
    case NORMAL: return TSampler::NormalRandom(p[0], p[1], idum);
    case LOGNORMAL: return TSampler::LogNormalRandom(p[0], p[1], idum);
    case EXPONENTIAL: return TSampler::exponential_sampler(p[0], idum);
    case MIXT_NORMAL: return TSampler::mixt_Gaussian(p[0], p[1], p[2], idum);
    case DISCRETE_VALUES: return TSampler::discrete_values(p, idum);
    case NORMAL_TRUNC: return TSampler::NormalRandom_trunc(p[0], p[1], idum);
    case GAMMA: return TSampler::gamma_dev(p[0], idum);
    case GAMMA_2P: return TSampler::gamma_dev(p[0], p[1], idum);
    default: return SAMPLER_NO_VALUE;
  }
}

double poissonDirect(double xm, long& idum) {
  PoissonCache& c = poisson_cache;
  if (xm != c.oldm) {
    c.oldm = xm;
    c.g = std::exp(-xm);
  }
  double em = -1.0;
  double t = 1.0;
  do {
    em += 1.0;
    t *= ran3(&idum);
  } while (t > c.g);
  return em;
}

double poissonRejection(double xm, long& idum) {
  PoissonCache& c = poisson_cache;
  if (xm != c.oldm) {
    c.oldm = xm;
    c.sq = std::sqrt(2.0 * xm);
    c.alxm = std::log(xm);
    c.g = xm * c.alxm - TSampler::gammln(xm + 1.0);
  }
  double em;
  double t;
  do {
    double y;
    do {
      y = std::tan(PI * ran3(&idum));
      em = c.sq * y + xm;
    } while (em < 0.0);
    em = std::floor(em);
    t = 0.9 * (1.0 + y * y) * std::exp(em * c.alxm - TSampler::gammln(em + 1.0) - c.g);
  } while (ran3(&idum) > t);
  return em;
}

double binomialDirect(double p, int n, long& idum) {
  double bnl = 0.0;
  for (int j = 1; j <= n; j++) {
    if (ran3(&idum) < p) bnl += 1.0;
  }
  return bnl;
}

// The Poisson limit of mean am (< 1), cut at n.
double binomialProduct(double am, int n, long& idum) {
  const double g = std::exp(-am);
  double t = 1.0;
  long j;
  for (j = 0; j <= n; j++) {
    t *= ran3(&idum);
    if (t < g) break;
  }
  return static_cast<double>(j <= n ? j : n);
}

double binomialRejection(double p, int n, double am, long& idum) {
  BinomialCache& c = binomial_cache;
  if (n != c.nold) {
    c.en = n;
    c.oldg = TSampler::gammln(c.en + 1.0);
    c.nold = n;
  }
  if (p != c.pold) {
    c.pc = 1.0 - p;
    c.plog = std::log(p);
    c.pclog = std::log(c.pc);
    c.pold = p;
  }
  const double sq = std::sqrt(2.0 * am * c.pc);
  double em;
  double t;
  do {
    double y;
    do {
      y = std::tan(PI * ran3(&idum));
      em = sq * y + am;
    } while (em < 0.0 || em >= c.en + 1.0);
    em = std::floor(em);
    t = 1.2 * sq * (1.0 + y * y) *
        std::exp(c.oldg - TSampler::gammln(em + 1.0) - TSampler::gammln(c.en - em + 1.0) +
                 em * c.plog + (c.en - em) * c.pclog);
  } while (ran3(&idum) > t);
  return em;
}

}  // namespace

// ---------------------------------------------------------------------------
// Distribution settings
// ---------------------------------------------------------------------------

DISTRIBUTIONS TDistributionSettings::translateDistributionEnum(const char* keyword) {
  if (keyword == nullptr) return NO_DISTRIBUTION;
  const std::string text = keyword;
  for (int d = 1; d <= LAST_DISTRIBUTION; d++) {
    if (text == DISTRIBUTION_TABLE[d].keyword) return static_cast<DISTRIBUTIONS>(d);
  }
  return NO_DISTRIBUTION;
}

const char* TDistributionSettings::getDistributionName() const {
  return isDistribution(type) ? DISTRIBUTION_TABLE[type].keyword : "DISTRIBUTION_NOT_KNOWN";
}

int TDistributionSettings::addDistributionID(DISTRIBUTIONS d) {
  type = d;
  // A negative value is no distribution either: its count would be read from
  // before the table.
  if (!isDistribution(d)) return 0;
  numParameters = DISTRIBUTION_TABLE[d].recordedCount;
  return 1;
}

// ---------------------------------------------------------------------------
// Single draws
// ---------------------------------------------------------------------------

double TSampler::uniformDistribution(const double& minimum, const double& maximum, long& idum) {
  return minimum + ran3(&idum) * (maximum - minimum);
}

double TSampler::logDistribution(const double& minimum, const double& maximum, long& idum) {
  if (minimum == 0.0) return SAMPLER_LOG_FROM_ZERO;
  return minimum * std::pow(maximum / minimum, ran3(&idum));
}

int TSampler::uniformDiscreteDistribution(const int& minimum, const int& maximum, long& idum) {
  // floor, not truncation towards zero: with a negative minimum truncation
  // would never give the minimum and could give maximum + 1. The width is
  // taken in double so that a range as wide as int cannot overflow.
  const double width = static_cast<double>(maximum) + 1.0 - minimum;
  return static_cast<int>(std::floor(ran3(&idum) * width + minimum));
}

double TSampler::poidev(double mean, long& idum) {
  // Written so that a NaN mean takes the direct method and gives 0.
  if (!(mean >= 12.0)) return poissonDirect(mean, idum);
  return poissonRejection(mean, idum);
}

double TSampler::bnldev(double probability, int trials, long& idum) {
  // Without this a mirrored probability would give `trials` successes, a
  // negative count.
  if (trials <= 0) return 0.0;
  const double p = probability <= 0.5 ? probability : 1.0 - probability;
  const double am = trials * p;
  double bnl;
  if (trials < 25) {
    bnl = binomialDirect(p, trials, idum);
  } else if (am < 1.0) {
    bnl = binomialProduct(am, trials, idum);
  } else {
    bnl = binomialRejection(p, trials, am, idum);
  }
  if (p != probability) bnl = trials - bnl;
  return bnl;
}

double TSampler::gammln(double x) {
  static const double cof[6] = {76.18009172947146,     -86.50532032941677,
                                24.01409824083091,     -1.231739572450155,
                                0.1208650973866179e-2, -0.5395239384953e-5};
  double y = x;
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  for (double c : cof) ser += c / ++y;
  return -tmp + std::log(2.5066282746310005 * ser / x);
}

double TSampler::NormalRandom(const double& mean, const double& sd, long& idum) {
  reseedWhenAsked(idum);
  return ::NormalRandom(mean, sd);
}

double TSampler::NormalRandom_trunc(const double& mean, const double& sd, long& idum) {
  // A NaN would make every draw fail the test below, for ever.
  if (!(mean > 0.0) || std::isnan(sd)) return SAMPLER_TRUNC_MEAN_NOT_ABOVE_0;
  double x;
  do {
    x = NormalRandom(mean, sd, idum);
  } while (!(x > 0.0));
  return x;
}

double TSampler::LogNormalRandom(const double& median, const double& geometricSd, long& idum) {
  const double z = NormalRandom(0.0, 1.0, idum);
  return std::exp(z * std::log(geometricSd) + std::log(median));
}

double TSampler::exponential_sampler(const double& rate, long& idum) {
  double u;
  do {
    u = ran3(&idum);
  } while (u <= 0.0);
  return -std::log(u) / rate;
}

double TSampler::mixt_Gaussian(const double& weight, const double& sd1, const double& sd2,
                               long& idum) {
  if (!(weight >= 0.0 && weight <= 1.0)) return SAMPLER_NO_VALUE;
  const double x1 = NormalRandom(0.0, sd1, idum);
  const double x2 = NormalRandom(0.0, sd2, idum);
  return weight * x2 + (weight - 1.0) * x1;
}

double TSampler::discrete_values(const std::vector<double>& values, long& idum) {
  if (values.empty()) return SAMPLER_NO_VALUE;
  const auto index = static_cast<size_t>(ran3(&idum) * static_cast<double>(values.size()));
  return values[index];
}

double TSampler::gamma_dev(double shape, long& idum) {
  if (!(shape > 0.0)) exitAfterConsoleMessage("\ngamma_dev: parameter must be positive\n");
  reseedWhenAsked(idum);
  return ::gamma_dev(shape);
}

double TSampler::gamma_dev(double shape, double rate, long& idum) {
  if (!(rate > 0.0)) exitAfterConsoleMessage("\ngamma_dev: second parameter must be positive\n");
  return gamma_dev(shape, idum) / rate;
}

// ---------------------------------------------------------------------------
// Draws by distribution
// ---------------------------------------------------------------------------

double TSampler::Sample(const TDistributionSettings* settings, long& idum) {
  return Sample(*settings, idum);
}

double TSampler::Sample(const TDistributionSettings& settings, long& idum) {
  if (!isDistribution(settings.type)) return SAMPLER_NO_VALUE;
  requireParameters(settings);
  return drawFrom(settings, idum);
}

double TSampler::Sample(DISTRIBUTIONS d, std::vector<double> values, long& idum) {
  TDistributionSettings settings;
  settings.parameters = std::move(values);
  settings.addDistributionID(d);
  return Sample(settings, idum);
}
