// Random numbers of the whole run: one process-wide uniform stream (ran3)
// and the deviates built on it.
//
// Every stochastic step, forward and backward, draws from the single ran3
// stream, so the order of calls across the run fixes every draw. The stream
// is seeded once per run from the clock by initialize_ran3; nothing else
// re-seeds it. The deviates keep their per-parameter constants between calls
// (recomputed only when the parameter changes) and allocate nothing, because
// the density models call them for every occupied cell and generation.
//
// Nothing here is re-entrant: all state is process-wide.
#ifndef KESTRAVA2_CORE_STAT_UTILS_H
#define KESTRAVA2_CORE_STAT_UTILS_H

#include <cmath>
#include <cstdint>

static_assert(sizeof(long) == 8, "the generator argument must be 64 bits wide");

// Largest seed magnitude the generator accepts; seeds run from -RAN3_MAX_SEED
// to -1 (a larger magnitude would leave values outside [0, 1) in the table, so
// it is folded back into this range).
constexpr long RAN3_MAX_SEED = 161803398;

// ---------------------------------------------------------------------------
// Uniform generator
// ---------------------------------------------------------------------------

// The generator's stream (stat_utils.cpp). Each value is the one drawn 55
// values before it less the one drawn 24 before it, modulo 1e9, so that a
// stretch of up to 24 values at a time follows from the values before it:
// the stream is worked out a batch ahead of the draws, in one pass, and a
// draw is one read. `values` holds the 55 values before the batch, then the
// batch; the draws are exactly those of the table walk of the subtractive
// method (the 55 values are its table, in the order it is walked).
namespace ran3_stream {
constexpr int kLongLag = 55;
constexpr int kShortLag = 24;
constexpr int kBatch = 256;
constexpr int kStreamEnd = kLongLag + kBatch;
constexpr double kFactor = 1.0e-9;
struct State {
  std::int32_t values[kStreamEnd] = {};
  // Position of the next draw in values (kLongLag .. kStreamEnd); always
  // kStreamEnd while iff is 0, so that a draw ready is a seeded one.
  int next = kStreamEnd;
  int iff = 0;
};
extern State state;
// A draw that seeds the table first (a negative argument, or the process's
// first draw) or works out the next batch first.
double drawAfterUpkeep(long* idum);
}  // namespace ran3_stream

// Subtractive generator: a double in [0, 1), a multiple of 1e-9 (0 possible,
// 1 not). *idum is the caller's generator argument: a negative value (or the
// first call of the process) re-seeds the table from it and sets it to 1; any
// other value only draws. Callers keep their argument at 1 (or 0) so that all
// draws come from one stream in call order. Inline: the backward generation
// loops draw once per lineage and generation.
inline double ran3(long* idum) {
  ran3_stream::State& s = ran3_stream::state;
  if (*idum >= 0 && s.next != ran3_stream::kStreamEnd) [[likely]] {
    return static_cast<double>(s.values[s.next++]) * ran3_stream::kFactor;
  }
  return ran3_stream::drawAfterUpkeep(idum);
}

namespace ran3_stream {
// The next n values of the stream, for a caller that reads them in turn as
// ran3 would give them (uniformOf) and then moves the stream on by the
// number it used (advance): null where they would need a seeding or a new
// batch, the caller then calling ran3 itself.
inline const std::int32_t* ahead(const long* idum, int n) {
  return *idum >= 0 && static_cast<unsigned>(n) <= static_cast<unsigned>(kStreamEnd - state.next)
             ? state.values + state.next
             : nullptr;
}
inline void advance(int used) { state.next += used; }
// The draw of ran3 that gives value v.
inline double uniformOf(std::int32_t v) { return static_cast<double>(v) * kFactor; }
}  // namespace ran3_stream

// Draws n values with ran3 and drops them: the stream moves on exactly as
// with n calls, in one step where they need no seeding and no new batch.
inline void ran3_discard(long* idum, int n) {
  ran3_stream::State& s = ran3_stream::state;
  if (*idum >= 0 && static_cast<unsigned>(n) <= static_cast<unsigned>(ran3_stream::kStreamEnd - s.next)) [[likely]] {
    s.next += n;
    return;
  }
  for (int k = 0; k < n; ++k) ran3(idum);
}

// Writes the log banner, seeds ran3 and reports the seed. A seed of 0 or more
// (the case of every run) is replaced by a clock seed in
// [-RAN3_MAX_SEED, -1], written to the log ("Random generator initialized
// with lidum=...") and the console ("Random generator initialized with
// seed=..."). A negative seed is used as given (one below -RAN3_MAX_SEED is
// replaced by a clock seed). On return `seed` holds 1.
void initialize_ran3(long& seed);

// Uniform integer in [0, n - 1] for n >= 1 (never n, even when the draw times
// n rounds up to n).
long rand_long(const long& n);

// The clock seed without its minus sign, in [1, RAN3_MAX_SEED]: the time of
// day (seconds and microseconds), the process id and the processor time,
// mixed so that runs started in the same second, or even the same
// microsecond, start different streams.
long my_rand();

// Writes "random generator seed= " and the microseconds of the current time to
// the log and returns minus those microseconds.
long get_randomSeedFromCurrentTime();

// a + (b - a) * u with u a draw of ran3 rounded to float.
float uniformDistribution(float a, float b, long* idum);

// ---------------------------------------------------------------------------
// Deviates
// ---------------------------------------------------------------------------

// ln Gamma(x) for x > 0 by the Lanczos series, computed in double, as a float.
float gammln(float xx);

// Poisson deviate of mean xm (single precision): a whole number >= 0; a mean
// of 0 or less (or NaN) gives 0 after one draw. Draws through the caller's
// argument.
float poidev(float xm, long* idum);

// Poisson count of a mean in double precision, for counts of rare events
// such as the mutations of a branch, although one draw of ran3 lies on a
// grid of 1e-9.
//
// Below a mean of 10 the count is found by inversion: a draw stands for the
// leading digits of a uniform, and only a draw that falls in the grid cell
// of a threshold takes a further draw for the next digits (one in 10^9
// calls). Every count has its Poisson chance within a relative 1e-11,
// however small, but for those whose tail P(K >= k) lies below 1e-36,
// which never come out.
//
// From 10 on, transformed rejection (two draws per trial), whose law is
// close to the Poisson law but not exact. Its hat falls short of the law by
// up to 0.6% for some proposals at means up to about 1500: a count there
// comes out too rarely by a relative up to 3e-5 (count 16 at mean 10), and
// the law lies within 1e-6 of the Poisson law in total variation. The grid
// of the first draw costs a count k a relative of about
// 1e-9 (2.5 sqrt(mean) + (k - mean)^2 / a), a = 0.063 sqrt(mean) - 0.036:
// 1e-6 for count 40 and 2e-4 for count 230 at mean 10. The second draw
// takes further digits where its grid cell holds a threshold below 1e-4, so
// that no count has a floor: a count whose chance underflows never comes
// out, nor does one beyond the int range from a mean below 2e9.
//
// A mean of 0 or less (or NaN) gives 0 after one draw; the count may exceed
// the int range (callers check).
std::int64_t poisson_count(double mean, long* idum);

// The same from a given source of draws: `draw()` returns a multiple of 1e-9
// in [0, 1), as ran3 does. Lets a test feed the exact draws.
template <class Draw>
std::int64_t poisson_count_from(double mean, Draw&& draw);

// Binomial deviate: successes in n trials of probability pp (single
// precision), in [0, n]. A probability below 0 counts as 0, above 1 as 1 (and
// NaN as 0), so that a rounding slip of the caller cannot yield a count outside
// [0, n]; n of 0 or less gives 0 without drawing. From 2^24 trials on, where
// single precision cannot tell n from n + 1, the rejection method works in
// double precision (other draws than below, but it ends).
float bnldev(float pp, int n);

// Gamma deviate of integer order a >= 1, scale 1. An order below 1 writes a
// log message and ends the process with exit status 1.
double igamma_dev(int a);

// Gamma deviate of shape a > 0, scale 1. A shape of 0 or less writes a log
// message and ends the process with exit status 1.
double gamma_dev(double a);

// Gamma deviate of shape a divided by b; a or b of 0 or less ends the process
// as above.
double gamma_dev(double a, double b);

// Beta deviate of shapes a, b > 0; a shape of 0 or less writes a log message
// and ends the process with exit status 1.
double BetaRandom(double a, double b);

// Normal deviate by the polar method.
double NormalRandom(double mean, double sd);

// exp(z ln sd + ln mean), z a standard normal deviate. A mean or sd of 0 or
// less is reported in the log and the computation goes on.
double LogNormalRandom(double mean, double sd);

// ---------------------------------------------------------------------------
// Helpers on the system library's own generator (not the ran3 stream)
// ---------------------------------------------------------------------------

// lo + rand() mod (hi - lo + 1); the system generator is seeded from the
// time of day on the first use of Random or quicksort2. hi below lo gives lo.
int Random(int lo, int hi);

// Sorts a[left..right] ascending in place (quicksort, pivot drawn with rand()).
void quicksort2(int left, int right, double* a);

// ---------------------------------------------------------------------------
// Test hooks: fixed seeds for deterministic tests
// ---------------------------------------------------------------------------
// Neither hook is reachable from the command line, the settings file or the
// environment; only code linked into a test calls them.
//
//   seed_ran3(-12345);                 // the stream starts here, now
//
// seed_ran3(lidum) puts the generator exactly where initialize_ran3 leaves it
// after choosing the seed lidum (seeding plus its one discarded draw), without
// any output, and empties the deviates' cached parameters. A seed written to
// a log ("lidum=...") therefore replays that run's stream. Use seeds in
// [-RAN3_MAX_SEED, -1]; other values are accepted (the sign is ignored and a
// larger magnitude is folded into range).
//
//   set_ran3_seed_source([] { return -12345L; });   // before building a World
//   ...
//   set_ran3_seed_source(nullptr);                   // back to the clock
//
// set_ran3_seed_source(f) makes every later initialize_ran3 take f() in place
// of the clock seed: the value is logged, printed and seeds the stream as the
// clock seed would. Needed where the code under test seeds the generator
// itself (the World's construction). nullptr restores the clock.
using ran3_seed_source_t = long (*)();
void set_ran3_seed_source(ran3_seed_source_t source);
void seed_ran3(long lidum);

// ---------------------------------------------------------------------------
// poisson_count_from
// ---------------------------------------------------------------------------

namespace stat_utils_detail {

constexpr double kDrawGrid = 1e9;  // draws per unit: ran3 gives k / 1e9
constexpr int kDigitLevels = 4;    // 10^-36: far below a double's own precision of a chance

// A uniform whose 9-digit blocks are drawn when a comparison needs them.
template <class Draw>
class LazyUniform {
 public:
  explicit LazyUniform(Draw& draw) : draw_(draw) {}
  // One whose leading block is a draw already taken.
  LazyUniform(Draw& draw, double leading) : draw_(draw), drawn_(1) {
    digits_[0] = std::nearbyint(leading * kDrawGrid);
  }

  // Whether the uniform lies below q (0 <= q <= 1).
  bool below(double q) {
    for (int level = 0; level < kDigitLevels; ++level) {
      q *= kDrawGrid;
      const double cellOfQ = std::floor(q);
      const double digit = digitAt(level);
      if (digit != cellOfQ) return digit < cellOfQ;
      q -= cellOfQ;
    }
    return false;
  }

 private:
  double digitAt(int level) {
    while (drawn_ <= level) digits_[drawn_++] = std::nearbyint(draw_() * kDrawGrid);
    return digits_[level];
  }

  Draw& draw_;
  double digits_[kDigitLevels] = {};
  int drawn_ = 0;
};

// The tail that subtraction carries down holds an absolute error of a few
// 1e-16, which is no error at all in a tail of 1e-3 but all of one of 1e-18:
// below this the tail is summed afresh from the terms beyond the count.
constexpr double kSummedTailBelow = 0x1p-10;

// P(K > k) from term = P(K = k), for k past the mean, where the terms fall at
// least as fast as a geometric series: summed until they no longer change
// the sum.
inline double poisson_tail_beyond(double term, std::int64_t k, double mean) {
  double sum = 0.0;
  for (double j = static_cast<double>(k) + 1.0;; j += 1.0) {
    term *= mean / j;
    const double next = sum + term;
    if (next == sum) return sum;
    sum = next;
  }
}

// Inversion by the upper tail: the count is the largest k with U < P(K >= k).
template <class Draw>
std::int64_t poisson_by_inversion(double mean, Draw& draw) {
  LazyUniform<Draw> u(draw);
  double tail = -std::expm1(-mean);  // P(K >= k + 1)
  if (!u.below(tail)) return 0;      // the common case of a small mean: one comparison
  double term = std::exp(-mean);     // P(K = k)
  std::int64_t k = 0;
  // Once the term has underflowed to 0 the tail no longer falls; the count
  // reached is then the answer, whatever rounding the tail may hold.
  do {
    ++k;
    term *= mean / static_cast<double>(k);
    tail -= term;
    if (tail < kSummedTailBelow) tail = poisson_tail_beyond(term, k, mean);
  } while (term > 0.0 && tail > 0.0 && u.below(tail));
  return k;
}

// Where the acceptance draw's grid cell holds the acceptance threshold the
// cell does not decide; below this threshold (proposals far in a tail) the
// draw then takes further digits. Above it a cell of 1e-9 costs the chance
// of acceptance less than a relative 1e-5, and the draws stay those that one
// cell per draw has always given.
constexpr double kAcceptanceDigitsBelow = 1e-4;

// Transformed rejection with squeeze, for means of 10 or more.
template <class Draw>
std::int64_t poisson_by_rejection(double mean, Draw& draw) {
  const double root = std::sqrt(mean);
  const double logMean = std::log(mean);
  const double b = 0.931 + 2.53 * root;
  const double a = -0.059 + 0.02483 * b;
  const double logInvAlpha = std::log(1.1239 + 1.1328 / (b - 3.4));
  const double vr = 0.9277 - 3.6224 / (b - 2.0);
  for (;;) {
    const double u = draw() - 0.5;
    const double v = draw();
    const double us = 0.5 - std::fabs(u);
    const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
    if (k >= 9.0e18) return INT64_MAX;  // beyond every count a caller can take
    if (us >= 0.07 && v <= vr) return static_cast<std::int64_t>(k);
    if (k < 0.0 || (us < 0.013 && v > us)) continue;
    const double logHat = std::log(a / (us * us) + b);
    const double logTarget = -mean + k * logMean - std::lgamma(k + 1.0);
    if (!(std::log(v) + logInvAlpha - logHat <= logTarget)) continue;
    // A draw of 0 would accept whatever the threshold: without further
    // digits every count would have a floor of 1e-9 of its share of the
    // proposals, and counts up to 1e9 a could come out.
    if (v >= kAcceptanceDigitsBelow) return static_cast<std::int64_t>(k);
    if (LazyUniform<Draw>(draw, v).below(std::exp(logTarget + logHat - logInvAlpha))) {
      return static_cast<std::int64_t>(k);
    }
  }
}

}  // namespace stat_utils_detail

template <class Draw>
std::int64_t poisson_count_from(double mean, Draw&& draw) {
  if (!(mean > 0.0)) {
    draw();
    return 0;
  }
  if (mean < 10.0) return stat_utils_detail::poisson_by_inversion(mean, draw);
  return stat_utils_detail::poisson_by_rejection(mean, draw);
}

#endif
