#include "stat_utils.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <utility>

#include "globalDefs.h"

namespace {

constexpr long MBIG = 1000000000;
constexpr long MSEED = RAN3_MAX_SEED;
constexpr double FAC = 1.0e-9;
constexpr double PI = 3.141592654;

using ran3_stream::kBatch;
using ran3_stream::kLongLag;
using ran3_stream::kShortLag;
using ran3_stream::kStreamEnd;
using Ran3State = ran3_stream::State;
Ran3State& ran3_state = ran3_stream::state;

// The batch from the 55 values before it; the next draw is its first.
void produce_batch(Ran3State& s) {
  for (int k = kLongLag; k < kStreamEnd; ++k) {
    std::int32_t v = s.values[k - kLongLag] - s.values[k - kShortLag];
    if (v < 0) v += MBIG;
    s.values[k] = v;
  }
  s.next = kLongLag;
}

// The next batch, once every value of this one has been drawn.
[[gnu::noinline]] void next_batch(Ran3State& s) {
  std::memmove(s.values, s.values + kBatch, sizeof(std::int32_t) * kLongLag);
  produce_batch(s);
}

// The bounds of recent probabilities: the binomial draws of the density
// models come with the few probabilities of each cell's shares, in turn. A
// slot holds the probability it was worked out for, so what it gives is
// always draw_bound's own value.
struct DrawBoundSlot {
  float p = -1.0f;  // no probability: a slot not filled yet
  std::int32_t bound = 0;
};
DrawBoundSlot draw_bound_slots[1 << 10];

std::int32_t draw_bound(double p);

std::int32_t draw_bound_of(float p) {
  std::uint32_t bits;
  std::memcpy(&bits, &p, sizeof bits);
  DrawBoundSlot& slot = draw_bound_slots[(bits * 2654435761u) >> 22];
  if (!(slot.p == p)) {
    slot.p = p;
    slot.bound = draw_bound(p);
  }
  return slot.bound;
}

// Draws that DrawCursor::countBelow counts side by side.
constexpr int kCountedAtOnce = 24;

// How many of the first n of v[0, kCountedAtOnce) are below bound.
int countInBatch(const std::int32_t* v, int n, std::int32_t bound) {
  using Lanes = std::int32_t __attribute__((vector_size(16)));
  Lanes below = {0, 0, 0, 0};
  for (int k = 0; k < kCountedAtOnce; k += 4) {
    Lanes values;
    std::memcpy(&values, v + k, sizeof values);
    const Lanes position = Lanes{0, 1, 2, 3} + k;
    // A lane that holds is -1.
    below += (values < bound) & (position < n);
  }
  return -(below[0] + below[1] + below[2] + below[3]);
}

// The smallest value of the stream whose draw is p or more: a draw is
// below p exactly when its value is below the bound (value * FAC never
// decreases as the value grows).
std::int32_t draw_bound(double p) {
  double guess = p * 1e9;
  if (!(guess >= 0.0)) guess = 0.0;
  long x = guess < static_cast<double>(MBIG) ? static_cast<long>(guess) : MBIG;
  while (x > 0 && static_cast<double>(x - 1) * FAC >= p) --x;
  while (x < MBIG && static_cast<double>(x) * FAC < p) ++x;
  return static_cast<std::int32_t>(x);
}

// The draws of a deviate that takes several in a row. Each is the value
// ran3 gives for the caller's argument, and the stream moves on exactly as
// with that many calls of ran3. While the deviate runs, the position in the
// stream stays in a register; it goes back into the generator when the
// cursor goes. A draw that seeds the table (a negative argument, or the
// process's first draw) is ran3's own. Nothing else may draw while a cursor
// lives.
class DrawCursor {
 public:
  explicit DrawCursor(long* idum) : idum_(idum) { take(); }
  ~DrawCursor() { give(); }
  DrawCursor(const DrawCursor&) = delete;
  DrawCursor& operator=(const DrawCursor&) = delete;

  double next() {
    if (seeding_) [[unlikely]] {
      give();
      const double u = ran3(idum_);
      take();
      return u;
    }
    if (next_ == kStreamEnd) [[unlikely]] {
      next_batch(ran3_state);
      next_ = kLongLag;
    }
    return static_cast<double>(ran3_state.values[next_++]) * FAC;
  }

  // How many of the next n draws are below p: a count of values below
  // draw_bound(p). Up to kCountedAtOnce draws that lie in the batch are
  // counted side by side, without a branch; more, a stretch at a time.
  int countBelow(int n, float p) {
    int hits = 0;
    if (seeding_) {
      for (int j = 0; j < n; ++j) hits += next() < p ? 1 : 0;
      return hits;
    }
    const std::int32_t bound = draw_bound_of(p);
    if (n <= kCountedAtOnce && next_ + kCountedAtOnce <= kStreamEnd) {
      hits = countInBatch(ran3_state.values + next_, n, bound);
      next_ += n;
      return hits;
    }
    while (n > 0) {
      if (next_ == kStreamEnd) {
        next_batch(ran3_state);
        next_ = kLongLag;
      }
      const int stretch = std::min(n, kStreamEnd - next_);
      const std::int32_t* v = ran3_state.values + next_;
      for (int j = 0; j < stretch; ++j) hits += v[j] < bound ? 1 : 0;
      next_ += stretch;
      n -= stretch;
    }
    return hits;
  }

 private:
  void take() {
    seeding_ = *idum_ < 0 || ran3_state.iff == 0;
    next_ = ran3_state.next;
  }
  void give() { ran3_state.next = next_; }

  long* idum_;
  bool seeding_;
  int next_;
};

// The tangent of the Poisson rejection method, (float) tan(PI u), without the
// library's tan in nearly every trial: the tangent feeds only its rounding
// to float, so a cheaper evaluation with a proven error bound settles it
// whenever no float midpoint lies within that bound; otherwise the library
// is called as before, and the draws never change.
//
// tan_near(u) is tan(PI u) for a draw 0 <= u < 1 (the argument PI u rounded
// as the library's call gets it) within a relative 2^-44 wherever it sets
// `usable`:
// - r = x - k pi/2, k = 0, 1, 2 as u < 1/4, < 3/4 or not, so |r| < 0.786.
//   For k = 1, 2, x - k H is exact (Sterbenz: x lies within a factor 2 of
//   k H); H + L is pi/2 to 2^-106, so r is x - k pi/2 to 2^-53 |r| +
//   2^-105, and the relative error of tan is at most 2 / |sin 2r| <= 1.6 /
//   |r| times that: 4e-16 for |r| >= 2^-50 (smaller r is left to the
//   library).
// - sin r / r to r^12 and cos r to r^14, Taylor: alternating terms that
//   fall, so the first term left out bounds the error: 0.8^14/15! / 0.89 <
//   4e-14 and 0.8^16/16! / 0.69 < 2e-15 relative. Evaluation: sums of
//   absolute terms at most 1.11 and 1.34 against values of at least 0.89 and
//   0.69, fewer than 20 roundings each, so below 5e-15 each; the product,
//   the quotient and z = r^2 add a few 2^-53.
// The sum, under 5.5e-14, is below 2^-44.
double tan_near(double u, bool& usable) {
  constexpr double kHalfPiHi = 1.5707963267948966;
  constexpr double kHalfPiLo = 6.123233995736766e-17;
  const double x = PI * u;
  const double k = (u >= 0.25 ? 1.0 : 0.0) + (u >= 0.75 ? 1.0 : 0.0);
  const double r = (x - k * kHalfPiHi) - k * kHalfPiLo;
  const double z = r * r;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double sinOverR = ((1.0 - z * (1.0 / 6.0)) + z2 * (1.0 / 120.0 - z * (1.0 / 5040.0))) +
                          z4 * ((1.0 / 362880.0 - z * (1.0 / 39916800.0)) + z2 * (1.0 / 6227020800.0));
  const double cosine = ((1.0 - z * 0.5) + z2 * (1.0 / 24.0 - z * (1.0 / 720.0))) +
                        z4 * ((1.0 / 40320.0 - z * (1.0 / 3628800.0)) +
                              z2 * (1.0 / 479001600.0 - z * (1.0 / 87178291200.0)));
  const double sine = r * sinOverR;
  usable = std::fabs(r) >= 0x1p-50;
  const bool odd = k == 1.0;
  return (odd ? -cosine : sine) / (odd ? sine : cosine);
}

// Whether every double within a relative 2^-40 of `a` rounds to the float f
// that `a` rounds to: no float midpoint lies that close to a. The library's
// tan of the same argument is such a double: it is held to within 2^-44 of
// the true value (256 of its units, where the library promises about one),
// and `a` too. For magnitudes 2^-100 .. 2^100 only, whose neighbours are
// normal floats; the midpoints are exact in double. Over all 10^9 draws the
// shortcut gave the library's float every time, leaving about one draw in
// 45000 to the library, the largest relative gap between the two doubles
// being 3.1e-14.
bool float_rounding_is_certain(double a, float f) {
  const double m = std::fabs(a);
  if (!(m >= 0x1p-100 && m <= 0x1p100)) return false;
  const float fm = std::fabs(f);
  std::uint32_t bits;
  std::memcpy(&bits, &fm, sizeof bits);
  const std::uint32_t upBits = bits + 1;
  const std::uint32_t downBits = bits - 1;
  float up;
  float down;
  std::memcpy(&up, &upBits, sizeof up);
  std::memcpy(&down, &downBits, sizeof down);
  const double slack = m * 0x1p-40;
  return m + slack < 0.5 * (static_cast<double>(fm) + up) && m - slack > 0.5 * (static_cast<double>(fm) + down);
}

// (float) std::tan(PI * u), exactly.
float tangent_as_float(double u) {
  bool usable;
  const double a = tan_near(u, usable);
  const float f = static_cast<float>(a);
  if (usable && float_rounding_is_certain(a, f)) [[likely]]
    return f;
  return static_cast<float>(std::tan(PI * u));
}

struct AcceptanceWindow;

// Constants of the previous poidev mean.
struct PoidevCache {
  float oldm = -1.0f;
  float g = 0.0f;
  float sq = 0.0f;
  float alxm = 0.0f;
  // The rejection method's exponentials for the mean, or nullptr.
  AcceptanceWindow* window = nullptr;
};
PoidevCache poidev_cache;

// Constants of the previous rejection-method n and (mirrored) p of bnldev.
struct BnldevCache {
  int nold = -1;
  float pold = -1.0f;
  float en = 0.0f;
  float oldg = 0.0f;
  float pc = 0.0f;
  float plog = 0.0f;
  float pclog = 0.0f;
};
BnldevCache bnldev_cache;

// ln Gamma of the whole numbers 1 .. kWholeGammlnCount - 1, each exactly the
// float that gammln gives for it, filled on first use: the rejection
// methods evaluate it at a whole count on every trial, and the series costs
// two logarithms and six divisions. A NaN entry is not filled yet (ln Gamma
// of a positive number is never NaN).
constexpr int kWholeGammlnCount = 1 << 16;

// Trials from which bnldev's rejection method works in double precision.
constexpr int kSinglePrecisionTrials = 1 << 24;
float* whole_gammln_table = nullptr;

float* make_whole_gammln_table() {
  static float table[kWholeGammlnCount];
  std::fill(table, table + kWholeGammlnCount, std::numeric_limits<float>::quiet_NaN());
  return table;
}

// gammln(k) for a whole k >= 1.
float gammln_of_whole(int k) {
  if (k >= kWholeGammlnCount) return gammln(static_cast<float>(k));
  if (whole_gammln_table == nullptr) whole_gammln_table = make_whole_gammln_table();
  float& v = whole_gammln_table[k];
  if (v != v) v = gammln(static_cast<float>(k));
  return v;
}

// gammln(x + 1) for a whole float x >= 0 (an integer below 2^24, so that
// x + 1 is exact and the argument the same float as gammln would get).
float gammln_of_whole_plus_one(float x) { return gammln_of_whole(static_cast<int>(x) + 1); }

// The density models ask for a few hundred different means in turn (each
// cell its own), so the constants of the last mean alone are nearly always
// the wrong ones. A direct-mapped table keeps the constants of recent means,
// each slot holding the mean it was computed for; what it returns is
// exactly what the computation would give, so the draws do not depend on it.
constexpr int kMeanSlotBits = 10;

std::size_t mean_slot(float mean) {
  std::uint32_t bits;
  std::memcpy(&bits, &mean, sizeof bits);
  return static_cast<std::size_t>((bits * 2654435761u) >> (32 - kMeanSlotBits));
}

struct PoissonConstants {
  bool filled = false;
  float mean = 0.0f;
  float g = 0.0f;
  float sq = 0.0f;
  float alxm = 0.0f;
};
PoissonConstants poisson_direct_slots[1 << kMeanSlotBits];
PoissonConstants poisson_rejection_slots[1 << kMeanSlotBits];

// The exponential of the rejection method's acceptance test, exp(em ln mean
// - ln Gamma(em + 1) - g) in double, depends on the mean and the proposed
// count em alone, yet it is the longest step of a trial after the tangent.
// A window keeps the exponentials of the counts around a mean, each exactly
// the library's value for them, filled as trials propose them (NaN: not yet;
// the value of a finite mean is never NaN), beside the mean's constants, so
// that a call finds both in one place.
constexpr int kWindowCounts = 128;
constexpr int kWindowSlotBits = 12;
constexpr float kLargestWindowedMean = 1e6f;

struct AcceptanceWindow {
  float mean = -1.0f;  // no mean: a window not filled yet
  float sq = 0.0f;
  float alxm = 0.0f;
  float g = 0.0f;
  int first = 0;  // the count of e[0]
  double e[kWindowCounts];
};
AcceptanceWindow poisson_acceptance_windows[1 << kWindowSlotBits];

void compute_rejection_constants(float xm, float& sq, float& alxm, float& g) {
  sq = static_cast<float>(std::sqrt(2.0 * xm));
  alxm = std::log(xm);
  g = xm * alxm - gammln(static_cast<float>(xm + 1.0));
}

// The window of a mean of the rejection method (12 up to
// kLargestWindowedMean), filled and emptied when the slot passes to this
// mean.
AcceptanceWindow& acceptance_window(float xm) {
  std::uint32_t bits;
  std::memcpy(&bits, &xm, sizeof bits);
  AcceptanceWindow& w = poisson_acceptance_windows[(bits * 2654435761u) >> (32 - kWindowSlotBits)];
  if (!(w.mean == xm)) {
    w.mean = xm;
    compute_rejection_constants(xm, w.sq, w.alxm, w.g);
    w.first = std::max(0, static_cast<int>(xm) - kWindowCounts / 2);
    std::fill(w.e, w.e + kWindowCounts, std::numeric_limits<double>::quiet_NaN());
  }
  return w;
}

// exp(lg) for the count `whole`, from the window when it holds the count.
double acceptance_exp(AcceptanceWindow* w, int whole, float lg) {
  if (w == nullptr) return std::exp(static_cast<double>(lg));
  const auto i = static_cast<unsigned>(whole - w->first);
  if (i >= static_cast<unsigned>(kWindowCounts)) return std::exp(static_cast<double>(lg));
  double& e = w->e[i];
  if (e != e) e = std::exp(static_cast<double>(lg));
  return e;
}

// exp(-mean), the constant of the direct method.
void direct_constants(float xm, PoidevCache& c) {
  PoissonConstants& slot = poisson_direct_slots[mean_slot(xm)];
  if (!slot.filled || !(slot.mean == xm)) {
    slot.filled = true;
    slot.mean = xm;
    slot.g = static_cast<float>(std::exp(-static_cast<double>(xm)));
  }
  c.g = slot.g;
}

// sqrt(2 mean), ln mean and mean ln mean - ln Gamma(mean + 1), the
// constants of the rejection method, and the window of the mean.
void rejection_constants(float xm, PoidevCache& c) {
  if (xm <= kLargestWindowedMean) {
    AcceptanceWindow& w = acceptance_window(xm);
    c.sq = w.sq;
    c.alxm = w.alxm;
    c.g = w.g;
    c.window = &w;
    return;
  }
  PoissonConstants& slot = poisson_rejection_slots[mean_slot(xm)];
  if (!slot.filled || !(slot.mean == xm)) {
    slot.filled = true;
    slot.mean = xm;
    compute_rejection_constants(xm, slot.sq, slot.alxm, slot.g);
  }
  c.sq = slot.sq;
  c.alxm = slot.alxm;
  c.g = slot.g;
  c.window = nullptr;
}

// The rejection method of bnldev in single precision, as it has always
// drawn: n and p are the caller's (p mirrored to at most 0.5), am = n p.
float binomial_rejection_single(float p, int n, float am, BnldevCache& c, DrawCursor& draw) {
  if (n != c.nold) {
    c.en = static_cast<float>(n);
    c.oldg = gammln_of_whole(n + 1);
    c.nold = n;
  }
  if (p != c.pold) {
    c.pc = static_cast<float>(1.0 - p);
    c.plog = std::log(p);
    c.pclog = std::log(c.pc);
    c.pold = p;
  }
  const float sq = static_cast<float>(std::sqrt(2.0 * am * c.pc));
  float em;
  float t;
  do {
    float y;
    do {
      const float angle = static_cast<float>(PI * draw.next());
      y = std::tan(angle);
      em = sq * y + am;
    } while (em < 0.0f || em >= (c.en + 1.0));
    em = std::floor(em);
    // em and en - em are whole numbers below 2^24: their ln Gamma (of the
    // number plus one) is exactly the float that gammln would give.
    const float lg = c.oldg - gammln_of_whole_plus_one(em) - gammln_of_whole_plus_one(c.en - em) +
                     em * c.plog + (c.en - em) * c.pclog;
    t = static_cast<float>(1.2 * sq * (1.0 + y * y) * std::exp(static_cast<double>(lg)));
  } while (draw.next() > t);
  return em;
}

// The same rejection method in double precision with the library's ln Gamma,
// for n from 2^24 on: there n + 1 has no exact float, and the single-precision
// exponent is a difference of terms near n ln n whose rounding (tens of
// units) leaves the acceptance test all but never passed.
float binomial_rejection_double(float p, int n, DrawCursor& draw) {
  const double en = n;
  const double pd = p;
  const double am = en * pd;
  const double pc = 1.0 - pd;
  const double oldg = std::lgamma(en + 1.0);
  const double plog = std::log(pd);
  const double pclog = std::log(pc);
  const double sq = std::sqrt(2.0 * am * pc);
  double em;
  double t;
  do {
    double y;
    do {
      y = std::tan(PI * draw.next());
      em = sq * y + am;
    } while (em < 0.0 || em >= en + 1.0);
    em = std::floor(em);
    const double lg = oldg - std::lgamma(em + 1.0) - std::lgamma(en - em + 1.0) + em * plog + (en - em) * pclog;
    t = 1.2 * sq * (1.0 + y * y) * std::exp(lg);
  } while (draw.next() > t);
  return static_cast<float>(em);
}

ran3_seed_source_t seed_source = nullptr;

// First use of Random or quicksort2 seeds the system generator.
bool system_rand_seeded = false;

void seed_table(long idum) {
  // Magnitudes beyond MSEED would start the table from a negative value and
  // later draws could fall outside [0, 1); fold them back into range.
  unsigned long magnitude =
      idum < 0 ? 0UL - static_cast<unsigned long>(idum) : static_cast<unsigned long>(idum);
  if (magnitude > static_cast<unsigned long>(MSEED)) magnitude %= static_cast<unsigned long>(MSEED) + 1;

  long ma[56];
  long mj = (MSEED - static_cast<long>(magnitude)) % MBIG;
  ma[55] = mj;
  long mk = 1;
  for (int i = 1; i <= 54; i++) {
    const int ii = (21 * i) % 55;
    ma[ii] = mk;
    mk = mj - mk;
    if (mk < 0) mk += MBIG;
    mj = ma[ii];
  }
  for (int k = 1; k <= 4; k++) {
    for (int i = 1; i <= 55; i++) {
      ma[i] -= ma[1 + (i + 30) % 55];
      if (ma[i] < 0) ma[i] += MBIG;
    }
  }
  // The table in the order the method walks it from here: entry 1 first.
  Ran3State& s = ran3_state;
  s.iff = 1;
  for (int i = 1; i <= 55; i++) s.values[i - 1] = static_cast<std::int32_t>(ma[i]);
  produce_batch(s);
}

// The seed of a run: the test source when one is set, else the clock.
long clock_seed() { return seed_source ? seed_source() : -my_rand(); }

// Seeds the table with `seed` as the first call of a process would, whatever
// earlier calls did, and discards that call's draw; `seed` becomes 1.
void seeding_draw(long& seed) {
  ran3_state.iff = 0;
  // A table not seeded never has a draw ready (the inline draws test only
  // the position).
  ran3_state.next = ran3_stream::kStreamEnd;
  ran3(&seed);
}

std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A uniform draw that is never 0, for products and logarithms that a zero
// draw would turn into an infinite deviate.
double positive_draw(long* idum) {
  double u;
  do {
    u = ran3(idum);
  } while (u <= 0.0);
  return u;
}

void seed_system_rand_once() {
  if (system_rand_seeded) return;
  system_rand_seeded = true;
  srandom(static_cast<unsigned>(std::time(nullptr)));
}

// `message` carries its own line ends.
[[noreturn]] void exit_after_log(const char* message) {
  AOS << message << std::flush;
  std::exit(1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Uniform generator
// ---------------------------------------------------------------------------

ran3_stream::State ran3_stream::state;

double ran3_stream::drawAfterUpkeep(long* idum) {
  Ran3State& s = ran3_state;
  if (*idum < 0 || s.iff == 0) {
    seed_table(*idum);
    *idum = 1;
  }
  if (s.next == kStreamEnd) next_batch(s);
  return static_cast<double>(s.values[s.next++]) * FAC;
}

void initialize_ran3(long& seed) {
  AOS << "SERIAL KESTRAVA2 (Beta Version) Logfile" << std::endl;
  AOS << "*******************" << std::endl;

  if (seed >= 0) {
    seed = clock_seed();
    AOS << "Random generator initialized with lidum=" << seed << std::endl;
    std::cout << "Random generator initialized with seed=" << seed << "\n" << std::flush;
    seeding_draw(seed);
    return;
  }
  if (seed < -MSEED) {
    AOS << "initialize_ran3(const int seed)" << std::endl;
    seed = clock_seed();
    const long used = seed;
    seeding_draw(seed);
    AOS << "Given seed was too big, so Random generator initialized with seed=" << used
        << std::endl;
    return;
  }
  AOS << "Random generator initialized with seed=" << seed << std::endl;
  std::cout << "Random generator initialized with seed=" << seed << "\n" << std::flush;
  seeding_draw(seed);
}

long rand_long(const long& n) {
  long idum = 1;
  const double u = ran3(&idum);
  const long r = static_cast<long>(u * static_cast<double>(n));
  return r == n ? n - 1 : r;
}

long my_rand() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::uint64_t x = mix64(static_cast<std::uint64_t>(tv.tv_sec));
  x = mix64(x ^ static_cast<std::uint64_t>(tv.tv_usec));
  x = mix64(x ^ static_cast<std::uint64_t>(getpid()));
  x = mix64(x ^ static_cast<std::uint64_t>(std::clock()));
  return 1 + static_cast<long>(x % static_cast<std::uint64_t>(MSEED));
}

long get_randomSeedFromCurrentTime() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const long micro = static_cast<long>(tv.tv_usec);
  AOS << "random generator seed= " << micro << std::endl;
  return -micro;
}

float uniformDistribution(float a, float b, long* idum) {
  const float u = static_cast<float>(ran3(idum));
  return a + (b - a) * u;
}

// ---------------------------------------------------------------------------
// Deviates
// ---------------------------------------------------------------------------

float gammln(float xx) {
  static const double cof[6] = {76.18009172947146,     -86.50532032941677,
                                24.01409824083091,     -1.231739572450155,
                                0.1208650973866179e-2, -0.5395239384953e-5};
  double x = xx;
  double y = xx;
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  for (double c : cof) ser += c / ++y;
  return static_cast<float>(-tmp + std::log(2.5066282746310005 * ser / x));
}

std::int64_t poisson_count(double mean, long* idum) {
  return poisson_count_from(mean, [idum] { return ran3(idum); });
}

// Flattened: the draws are the inner loop of model 3, and ran3 inlined into
// them keeps the generator's positions in registers between draws.
[[gnu::flatten]] float poidev(float xm, long* idum) {
  PoidevCache& c = poidev_cache;
  DrawCursor draw(idum);
  float em;
  float t;
  // Written so that a NaN mean takes the direct method and gives 0 after one
  // draw, like a mean of 0, instead of a NaN count.
  if (!(xm >= 12.0f)) {
    if (xm != c.oldm) {
      c.oldm = xm;
      direct_constants(xm, c);
    }
    em = -1.0f;
    t = 1.0f;
    do {
      em += 1.0f;
      t = static_cast<float>(t * draw.next());
    } while (t > c.g);
    return em;
  }
  if (xm != c.oldm) {
    c.oldm = xm;
    rejection_constants(xm, c);
  }
  do {
    float y;
    do {
      y = tangent_as_float(draw.next());
      em = c.sq * y + xm;
    } while (em < 0.0f);
    // em is 0 or more: below 2^24 its floor is its truncation, and the
    // whole number plus one indexes the table of ln Gamma straight away.
    double e;
    if (em < 16777215.0f) {
      const int whole = static_cast<int>(em);
      em = static_cast<float>(whole);
      const float lg = em * c.alxm - gammln_of_whole(whole + 1) - c.g;
      e = acceptance_exp(c.window, whole, lg);
    } else {
      em = std::floor(em);
      const float lg = em * c.alxm - gammln(static_cast<float>(em + 1.0)) - c.g;
      e = std::exp(static_cast<double>(lg));
    }
    t = static_cast<float>(0.9 * (1.0 + y * y) * e);
  } while (draw.next() > t);
  return em;
}

[[gnu::flatten]] float bnldev(float pp, int n) {
  // Callers derive pp from ratios that may stray just outside [0, 1].
  if (!(pp >= 0.0f)) pp = 0.0f;
  if (pp > 1.0f) pp = 1.0f;
  if (n <= 0) return 0.0f;

  BnldevCache& c = bnldev_cache;
  long idum = 1;
  DrawCursor draw(&idum);
  const float p = pp <= 0.5f ? pp : static_cast<float>(1.0 - pp);
  const float am = static_cast<float>(n) * p;
  float bnl;
  if (n < 25) {
    // Counted without a branch on the draw (it would be mispredicted about
    // every other time); a count below 25 is exact in float.
    bnl = static_cast<float>(draw.countBelow(n, p));
  } else if (am < 1.0f) {
    const float g = static_cast<float>(std::exp(-static_cast<double>(am)));
    float t = 1.0f;
    int j;
    for (j = 0; j <= n; j++) {
      t = static_cast<float>(t * draw.next());
      if (t < g) break;
    }
    bnl = static_cast<float>(j <= n ? j : n);
  } else if (n < kSinglePrecisionTrials) {
    c.en = static_cast<float>(n);
    bnl = binomial_rejection_single(p, n, am, c, draw);
  } else {
    bnl = binomial_rejection_double(p, n, draw);
  }
  if (p != pp) bnl = static_cast<float>(n) - bnl;
  return bnl;
}

double igamma_dev(int a) {
  if (a < 1) exit_after_log("\nError: arg of igamma_dev was <1\n");
  long idum = 1;
  if (a < 6) {
    double x = 1.0;
    for (int j = 1; j <= a; j++) x *= positive_draw(&idum);
    return -std::log(x);
  }
  const double am = a - 1;
  const double s = std::sqrt(2.0 * am + 1.0);
  for (;;) {
    double c1;
    double c2;
    do {
      c1 = 2.0 * ran3(&idum) - 1.0;
      c2 = 2.0 * ran3(&idum) - 1.0;
    } while (c1 * c1 + c2 * c2 > 1.0);
    const double y = c2 / c1;
    const double x = s * y + am;
    if (x <= 0.0) continue;
    const double e = (1.0 + y * y) * std::exp(am * std::log(x / am) - s * y);
    // Written as an acceptance so that a pair with c1 == 0 (y infinite or
    // NaN, hence e NaN) is rejected rather than accepted.
    if (ran3(&idum) <= e) return x;
  }
}

double gamma_dev(double a) {
  if (!(a > 0.0)) exit_after_log("\ngamma_dev: parameter must be positive\n");
  const int k = static_cast<int>(std::floor(a));
  const double r = a - k;
  const double whole = k >= 1 ? igamma_dev(k) : 0.0;
  if (r == 0.0) return whole;

  constexpr double e = 2.718281828459045;
  long idum = 1;
  const double b = (r + e) / e;
  for (;;) {
    const double p = b * ran3(&idum);
    if (p > 1.0) {
      const double x = -std::log((b - p) / r);
      if (ran3(&idum) <= std::pow(x, r - 1.0)) return x + whole;
    } else {
      const double x = std::pow(p, 1.0 / r);
      if (ran3(&idum) <= std::exp(-x)) return x + whole;
    }
  }
}

double gamma_dev(double a, double b) {
  if (!(b > 0.0)) exit_after_log("\ngamma_dev: parameter must be positive\n");
  return gamma_dev(a) / b;
}

double BetaRandom(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0))
    exit_after_log("Error: bad shape or range for a beta variate - Exiting\n\n");
  if (a < 1.0 && b < 1.0) {
    long idum = 1;
    for (;;) {
      const double x = std::pow(ran3(&idum), 1.0 / a);
      const double y = std::pow(ran3(&idum), 1.0 / b);
      // Both powers can underflow to 0 for small shapes: 0/0 is no deviate.
      if (x + y <= 1.0 && x + y > 0.0) return x / (x + y);
    }
  }
  const double x = gamma_dev(a);
  const double y = gamma_dev(b);
  return x / (x + y);
}

double NormalRandom(double mean, double sd) {
  long idum = 1;
  double c1;
  double r;
  do {
    c1 = 2.0 * ran3(&idum) - 1.0;
    const double c2 = 2.0 * ran3(&idum) - 1.0;
    r = c1 * c1 + c2 * c2;
  } while (r >= 1.0 || r < 1e-30);
  return mean + sd * c1 * std::sqrt(-2.0 * std::log(r) / r);
}

double LogNormalRandom(double mean, double sd) {
  if (mean <= 0.0) AOS << "ERROR LogNormalRandom: log dMean" << std::endl;
  if (sd <= 0.0) AOS << "ERROR LogNormalRandom: log dStdDev" << std::endl;
  const double z = NormalRandom(0.0, 1.0);
  return std::exp(z * std::log(sd) + std::log(mean));
}

// ---------------------------------------------------------------------------
// Helpers on the system library's generator
// ---------------------------------------------------------------------------

int Random(int lo, int hi) {
  seed_system_rand_once();
  if (hi < lo) return lo;  // an empty range would divide by zero
  const long span = static_cast<long>(hi) - lo + 1;
  return static_cast<int>(lo + std::rand() % span);
}

void quicksort2(int left, int right, double* a) {
  seed_system_rand_once();
  // Recurse into the smaller part and loop on the larger one, so that the
  // depth stays logarithmic even on adversarial input.
  while (left < right) {
    const long span = static_cast<long>(right) - left + 1;
    const double pivot = a[left + std::rand() % span];
    int i = left;
    int j = right;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) {
        std::swap(a[i], a[j]);
        i++;
        j--;
      }
    }
    if (j - left < right - i) {
      quicksort2(left, j, a);
      left = i;
    } else {
      quicksort2(i, right, a);
      right = j;
    }
  }
}

// ---------------------------------------------------------------------------
// Test hooks
// ---------------------------------------------------------------------------

void set_ran3_seed_source(ran3_seed_source_t source) { seed_source = source; }

void seed_ran3(long lidum) {
  poidev_cache = PoidevCache{};
  bnldev_cache = BnldevCache{};
  seeding_draw(lidum);
}
