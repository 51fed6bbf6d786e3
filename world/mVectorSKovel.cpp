// Closed-form approximation of the effective migration rate on the lattice,
// as a function of the nominal rate m and of the generations n left until the
// end of the simulation. Two fitted ranges meet at n = 51: a ratio of
// polynomials for short horizons and a rational correction to the asymptotic
// rate 2 / (pi (5m^2 - 8m + 4)) for long ones. The coefficients are fitted
// constants; every digit matters (the two ranges agree at their seam only
// when all of them are right).
#include "mVectorSKovel.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "cell.h"
#include "globalDefs.h"
#include "settings.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Quadratic factor (m - a) m + b of the factored coefficients.
inline double q(double m, double a, double b) { return (m - a) * m + b; }

// The factored coefficients c6 .. c0 of the short-horizon numerator:
// G (m - r1)(m - r2)(m - r3)(m - r4)(m - r5)(m + s) q(a1, b1) q(a2, b2).
struct ShortRangeCoefficient {
  double G;
  double r1, r2, r3, r4, r5;
  double s;
  double a1, b1;
  double a2, b2;
};

// Indexed by 6 - k: c6 first, c0 last.
constexpr ShortRangeCoefficient kShortRange[7] = {
    {-17192.547766347896, 0.8292450847094286, 0.6898996326394732, 0.6072720667697682,
     0.4488209418908642, 0.21548946498273303, 0.05120133731538964, 1.6093652622256427,
     0.6680957332461553, 0.026640961292669293, 0.020773637233988142},
    {626298.3279726568, 0.8264827565323652, 0.6860129174500403, 0.6112888696143617,
     0.439961025979657, 0.20161098065550115, 0.0551901428491232, 1.5567828434572126,
     0.6279623303978602, 0.03446140068212233, 0.02208569656166003},
    {-10468496.071350997, 0.8227573193371389, 0.6976817040775275, 0.6021064306345557,
     0.43310415949401276, 0.1765983973363295, 0.055098058593473775, 1.5046651498621293,
     0.5878081015986356, 0.048309804771809815, 0.022600139053715745},
    {87050182.86500065, 0.8203342849192143, 0.7037675926022803, 0.5989737344847061,
     0.4196272016946672, 0.15400867432627233, 0.05184722604960238, 1.4624047365681614,
     0.5548819953368438, 0.06314034082979934, 0.022421259778628324},
    {-364221673.43857896, 0.8174304483994047, 0.7131611987183214, 0.5931132947162954,
     0.40683472400301157, 0.13847547537218008, 0.048658578730332504, 1.4321309269515263,
     0.5305262951600229, 0.07526995744215413, 0.02222132203231318},
    {727580986.9953951, 0.8145552430821503, 0.7208711322241436, 0.5866945849122427,
     0.3971908156772814, 0.12786027655670157, 0.0460780295054743, 1.4119496383143249,
     0.514073066948019, 0.08454849898626347, 0.0220956719804145},
    {-546292644.9952835, 0.8119431712974063, 0.7257461776149929, 0.58118823127745,
     0.39032841962122666, 0.12055578524888165, 0.04412227916936125, 1.3990433850473039,
     0.5034805541037983, 0.09141645820537081, 0.02203166608900232},
};

double shortRangeCoefficient(double m, const ShortRangeCoefficient& c) {
  return c.G * (m - c.r1) * (m - c.r2) * (m - c.r3) * (m - c.r4) * (m - c.r5) * (m + c.s) *
         q(m, c.a1, c.b1) * q(m, c.a2, c.b2);
}

double leadingCoefficient(double m) {
  return 86.6834225652176 * q(m, 2.058637295690377, 1.0817152458572423) *
         q(m, 1.9593540617328906, 1.529889362724242) *
         q(m, 0.802900352625267, 0.3371133987343012) *
         q(m, 0.07408422165028301, 0.09289603597303661) *
         q(m, -0.28561216030740394, 0.03454184954129681);
}

// The long-horizon expression, shared by MvectorApprox and its named range.
double longRange(double m, double n) {
  const double D0 = -479220.2099481952 * (m - 0.24314947701299808) *
                    q(m, 1.5059960512024184, 0.5696922154376338) *
                    q(m, 1.1985734588062813, 0.37202930091290537) *
                    q(m, -0.07239286698707514, 0.07943522458489673);
  const double D1 = 53873.5988247334 * (m - 0.8427906661682278) *
                    q(m, 1.417538621034732, 0.5200967943997472) *
                    q(m, 0.5327858726078214, 0.1175068721231361) *
                    q(m, -0.1738210835232411, 0.06959255697880386);
  const double D2 = -3172.623207843211 * (m - 1.5088009631811319) *
                    q(m, 1.656574119524789, 0.7115438936867007) *
                    q(m, 0.4481584880483526, 0.10233680040826451) *
                    q(m, -0.0669957765444161, 0.018925386682168942);
  return 2.0 / (kPi * ((5.0 * m - 8.0) * m + 4.0)) - 1.0 / (D0 + (D1 + D2 * n) * n);
}

}  // namespace

double MvectorApproxUpToT50(double m, double n) {
  double p = leadingCoefficient(m);
  for (const ShortRangeCoefficient& c : kShortRange) p = p * n + shortRangeCoefficient(m, c);
  const double n7 = n * n * n * n * n * n * n;
  return p / n7;
}

double MvectorApprox51andOver(double m, double n) { return longRange(m, n); }

double MvectorApprox(double m, double n) {
  if (std::trunc(n) == 1.0) return m;
  if (n < 51.0) return MvectorApproxUpToT50(m, n);
  return longRange(m, n);
}

void cell::Init_m_vector() {
  delete_m_vector();  // a vector left by an earlier simulation is not leaked
  const int endTime = _Settings->getIntParameterFast(INT_EndTime, true);
  const double m = _Settings->getdoubleParameterFast(DBL_MigrationRate, true);
  const int entries = (endTime > 0 ? endTime : 0) + 1;

  std::unique_ptr<float[]> rates(new float[static_cast<std::size_t>(entries)]);
  rates[0] = -999.0f;
  // The fit leaves [0, 1] for nominal rates near 1: a negative rate would
  // silently stop dispersal and one above 1 would create individuals, so the
  // stored rates are held to the valid range and the user is told once.
  int clamped = 0;
  double lowest = 0.0;
  double highest = 0.0;
  for (int t = 1; t < entries; ++t) {
    double rate = MvectorApprox(m, static_cast<double>(endTime - t + 1));
    if (!(rate >= 0.0) || rate > 1.0) {
      if (clamped == 0 || rate < lowest) lowest = rate;
      if (clamped == 0 || rate > highest) highest = rate;
      ++clamped;
      rate = rate > 1.0 ? 1.0 : 0.0;  // NaN counts as no dispersal
    }
    rates[t] = static_cast<float>(rate);
  }
  if (clamped > 0) {
    AOS << "WARNING: {cell::Init_m_vector()} [with MigrationRate=" << m
        << " the lattice approximation leaves [0, 1] in " << clamped << " of " << endTime
        << " generations (values from " << lowest << " to " << highest
        << "); those rates were set to 0 or 1]" << std::endl;
  }
  _m_array = rates.release();
}

void cell::delete_m_vector() {
  delete[] _m_array;
  _m_array = nullptr;
}
