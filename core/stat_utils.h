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

static_assert(sizeof(long) == 8, "the generator argument must be 64 bits wide");

// Largest seed magnitude the generator accepts; seeds run from -RAN3_MAX_SEED
// to -1 (a larger magnitude would leave values outside [0, 1) in the table, so
// it is folded back into this range).
constexpr long RAN3_MAX_SEED = 161803398;

// ---------------------------------------------------------------------------
// Uniform generator
// ---------------------------------------------------------------------------

// Subtractive generator: a double in [0, 1), a multiple of 1e-9 (0 possible,
// 1 not). *idum is the caller's generator argument: a negative value (or the
// first call of the process) re-seeds the table from it and sets it to 1; any
// other value only draws. Callers keep their argument at 1 (or 0) so that all
// draws come from one stream in call order.
double ran3(long* idum);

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

#endif
