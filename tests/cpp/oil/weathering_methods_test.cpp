// The formulas of the weathering methods against their papers' equations, written out here by
// hand with the C library's functions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "oil/weathering_methods.hpp"

namespace {

namespace m = oil::methods;
// Has to be the kernel's own value: 9.80665 would differ by 3.4e-4 relative, far outside the 1e-14
// and 1e-12 tolerances below.
constexpr double g = 9.81;

TEST(VapourPressure, IsAtmosphericAtTheBoilingPoint) {
  // At T = T_b the two reciprocals in the exponent cancel, which leaves exp(0) = 1 atmosphere.
  EXPECT_DOUBLE_EQ(m::vapour_pressure(400.0, 400.0), 101325.0);
}

TEST(VapourPressure, FollowsGrainAndWatson) {
  for (const double tb : {300.0, 420.0, 650.0}) {
    // With a boiling point of 300 K, the 310 K case lies above boiling, so the exponent is also
    // checked where it is positive.
    for (const double t : {260.0, 288.15, 310.0}) {
      // ln(P/P_atm) = ΔS_b (T_b − C2)²/(ΔZ_b R T_b) (1/(T_b − C2) − 1/(T − C2)), cal/(mol K).
      const double c2 = 0.19 * tb - 18.0;
      const double entropy = 8.75 + 1.987 * std::log(tb);
      const double exponent = entropy * (tb - c2) * (tb - c2) / (0.97 * 1.987 * tb) *
                              (1.0 / (tb - c2) - 1.0 / (t - c2));
      const double expected = 101325.0 * std::exp(exponent);
      EXPECT_NEAR(m::vapour_pressure(tb, t), expected, 1e-12 * expected) << tb << " K at " << t;
    }
  }
}

struct HandValue {
  double boiling_point;  // K
  double atmospheres;    // at 288.15 K, worked by hand to three digits
};

class VapourPressureAt15C : public testing::TestWithParam<HandValue> {};

TEST_P(VapourPressureAt15C, MatchesTheValueWorkedByHand) {
  // T_b = 418 K: C2 = 61.42 K, ΔS_b = 20.743 cal/(mol K), ΔS_b/(ΔZ_b R) = 10.762,
  // (T_b − C2)²/T_b = 304.19 K, 1/356.58 − 1/226.73 = −1.6061e-3 /K: ln(P/P_atm) = −5.258.
  // T_b = 606 K: C2 = 97.14 K, ΔS_b = 21.481, 11.145 · 427.29 · (1/508.86 − 1/191.01) = −15.57.
  const HandValue c = GetParam();
  const double atmospheres = m::vapour_pressure(c.boiling_point, 288.15) / 101325.0;
  // The hand values carry three digits, so rounding alone can put 1.73e-7 off by 0.3 %; the 0.5 %
  // tolerance leaves room for that.
  EXPECT_NEAR(atmospheres, c.atmospheres, 0.005 * c.atmospheres) << c.boiling_point << " K";
}

INSTANTIATE_TEST_SUITE_P(Cases, VapourPressureAt15C,
                         testing::Values(HandValue{418.0, 5.21e-3}, HandValue{606.0, 1.73e-7}));

TEST(VapourPressure, HeavyCutsFarBelowTroutonsRule) {
  // Trouton's rule (ΔS_b = 88 J/(mol K)) gives about 0.86 Pa for a 606 K cut at 288.15 K.
  const double trouton = 101325.0 * std::exp(88.0 / 8.314462618 * (1.0 - 606.0 / 288.15));
  // The hand value 1.73e-7 atm is about 0.018 Pa, while a thirtieth of Trouton's 0.86 Pa is 0.029
  // Pa, so the bound holds with some margin.
  EXPECT_LT(m::vapour_pressure(606.0, 288.15), trouton / 30.0);
}

// A curve holds what depends on the boiling point alone, so it can be reused over many
// temperatures; exact equality means callers may switch between the two overloads without changing
// a result.
TEST(VapourPressure, CurveGivesTheSameBitsAsTheBoilingPoint) {
  for (const double tb : {290.0, 455.5, 880.0}) {
    const m::VapourPressureCurve curve = m::vapour_pressure_curve(tb);
    for (const double t : {250.0, 277.7, 319.0})
      EXPECT_EQ(m::vapour_pressure(curve, t), m::vapour_pressure(tb, t));
  }
}

TEST(VapourPressure, IsZeroAtOrBelowC2) {
  // C2 = 0.19 T_b − 18 exceeds 250 K for T_b above 1410.5 K: the pressure falls to 0 there.
  EXPECT_EQ(m::vapour_pressure(2000.0, 300.0), 0.0);
  // For T_b = 1400 K, C2 is 248 K and T − C2 is still 52 K. The exponent is near −209, so the
  // pressure is tiny but must not be cut to zero.
  EXPECT_GT(m::vapour_pressure(1400.0, 300.0), 0.0);
  EXPECT_LT(m::vapour_pressure(1400.0, 300.0), 1e-30);
}

TEST(VapourPressure, IsZeroForANonVolatileComponent) {
  // An infinite boiling point marks a component that never evaporates. Put through the formula it
  // would give inf/inf terms, so the result has to be a plain 0 and not NaN.
  EXPECT_EQ(m::vapour_pressure(std::numeric_limits<double>::infinity(), 300.0), 0.0);
}

TEST(MassTransfer, IsMackayAndMatsugusInMetresPerHour) {
  for (const double u : {1.0, 5.0, 15.0}) {
    for (const double z : {10.0, 300.0, 5000.0}) {
      // K (m/h) = 0.0292 U^0.78 Z^-0.11 Sc^-0.67, U in m/h.
      const double per_hour =
          0.0292 * std::pow(u * 3600.0, 0.78) * std::pow(z, -0.11) * std::pow(2.7, -0.67);
      // The tolerance scales with per_hour, which is 3600 times the compared value, so the
      // relative error allowed is 3.6e-11.
      EXPECT_NEAR(m::mass_transfer_coefficient(u, z), per_hour / 3600.0, 1e-14 * per_hour);
    }
  }
  EXPECT_EQ(m::mass_transfer_coefficient(0.0, 100.0), 0.0);
  // The usual SI form of the same law: about 0.0048 U^0.78 Z^-0.11 Sc^-0.67 m/s.
  EXPECT_NEAR(m::mass_transfer_coefficient(1.0, 1.0) / std::pow(2.7, -0.67), 0.0048, 0.0001);
}

TEST(PiersonMoskowitz, HeightOfTheFullyDevelopedSea) {
  for (const double u10 : {3.0, 7.0, 20.0}) {
    // The factor 1.075 carries the wind from 10 m up to 19.5 m, the height that the
    // Pierson-Moskowitz spectrum refers to.
    const double u = 1.075 * u10;
    const double expected = 2.0 * std::sqrt(8.1e-3 / 0.74) * u * u / g;
    EXPECT_NEAR(m::fully_developed_wave_height(u10), expected, 1e-14 * expected);
    // The textbook rounding: H_s = 0.21 U_19.5²/g.
    EXPECT_NEAR(m::fully_developed_wave_height(u10), 0.21 * u * u / g, 0.005 * expected);
  }
}

TEST(PiersonMoskowitz, PeakPeriodOfTheHeight) {
  // ω_p = 0.877 g/U_19.5 for the sea whose height is H_s(U).
  for (const double u10 : {4.0, 10.0}) {
    const double u = 1.075 * u10;
    const double period = 2.0 * std::numbers::pi * u / (0.877 * g);
    // Chains the two functions: wind to height, then height back to period. The tolerance covers
    // the rounding of 0.877, which is (0.8 · 0.74)^(1/4) = 0.8772 for this spectrum.
    EXPECT_NEAR(m::fully_developed_wave_period(m::fully_developed_wave_height(u10)), period,
                1e-3 * period);
  }
}

TEST(DelvigneSweeney, BreakingEnergyAndFraction) {
  // D_ba = 0.0034 ρ_w g H_rms², H_rms = H_s/√2.
  EXPECT_NEAR(m::breaking_wave_energy(2.0, 1025.0), 0.0034 * 1025.0 * g * 2.0, 1e-12);
  EXPECT_NEAR(m::breaking_fraction(12.0, 6.0), 0.032 * 7.0 / 6.0, 1e-15);
  // Breaking starts at 5 m/s, so the fraction is exactly 0 there; below it the raw formula would
  // go negative and has to be held at 0.
  EXPECT_EQ(m::breaking_fraction(5.0, 6.0), 0.0);
  EXPECT_EQ(m::breaking_fraction(2.0, 6.0), 0.0);
}

TEST(DelvigneSweeney, CoefficientOfViscosityIsContinuousAt132Centistokes) {
  const double below = m::dispersion_coefficient(131.999999e-6);
  const double above = m::dispersion_coefficient(132e-6);
  // The two fits do not quite meet at 132 cSt: their exponents are 7.0725 and 7.0713, a jump of
  // about 0.12 %, which the 0.2 % tolerance allows.
  EXPECT_NEAR(below / above, 1.0, 2e-3);
  EXPECT_NEAR(m::dispersion_coefficient(10e-6), std::exp(-0.1023 * std::log(10.0) + 7.572), 1e-9);
  EXPECT_NEAR(m::dispersion_coefficient(1000e-6), std::exp(-1.8927 * std::log(1000.0) + 16.313),
              1e-9);
}

struct DispersionCase {
  double viscosity;  // m²/s
  double height;     // m
  double wind;       // m/s
};

class DispersionRate : public testing::TestWithParam<DispersionCase> {};

TEST_P(DispersionRate, IsTheEntrainmentOfDropletsUpTo70Micrometres) {
  const DispersionCase c = GetParam();
  const double cst = c.viscosity * 1e6;
  const double coefficient = cst < 132.0 ? std::exp(-0.1023 * std::log(cst) + 7.572)
                                         : std::exp(-1.8927 * std::log(cst) + 16.313);
  const double energy =
      0.0034 * 1025.0 * g * (c.height / std::sqrt(2.0)) * (c.height / std::sqrt(2.0));
  // Taken from the library rather than written out, because the PiersonMoskowitz tests check the
  // period on its own.
  const double period = m::fully_developed_wave_period(c.height);
  const double fraction = 0.032 * (c.wind - 5.0) / period;
  // Integral of d^0.7 over droplet diameters from 0 to 70 µm, which is d^1.7/1.7 at the upper end.
  const double droplets = std::pow(70e-6, 1.7) / 1.7;
  const double expected = coefficient * std::pow(energy, 0.57) * fraction * droplets;
  EXPECT_NEAR(m::dispersion_rate(c.viscosity, c.height, c.wind, 1025.0), expected,
              1e-12 * expected);
}

// The viscosities are 10, 500 and 50000 cSt, so both sides of the 132 cSt switch are used.
INSTANTIATE_TEST_SUITE_P(Cases, DispersionRate,
                         testing::Values(DispersionCase{1e-5, 1.0, 8.0},
                                         DispersionCase{1e-5, 3.0, 15.0},
                                         DispersionCase{5e-4, 1.5, 10.0},
                                         DispersionCase{0.05, 4.0, 20.0}));

TEST(DelvigneSweeney, NoDispersionWithoutBreakingWaves) {
  // With no waves the period goes to zero as well, and the breaking fraction divides by it; the
  // rate still has to come out as exactly 0.
  EXPECT_EQ(m::dispersion_rate(1e-5, 0.0, 12.0, 1025.0), 0.0);
  EXPECT_EQ(m::dispersion_rate(1e-5, 2.0, 4.9, 1025.0), 0.0);
}

TEST(Fay, GravityViscousRadius) {
  const double v = 100.0;
  const double delta = 0.15;
  for (const double t : {600.0, 3600.0, 86400.0}) {
    const double expected =
        1.45 * std::pow(delta * g * v * v * std::pow(t, 1.5) / std::sqrt(1e-6), 1.0 / 6.0);
    EXPECT_NEAR(m::fay_viscous_radius(v, delta, t), expected, 1e-12 * expected);
  }
}

TEST(Fay, ViscousPhaseStartsWhereTheInertiaRadiusMeetsIt) {
  for (const double v : {1.0, 100.0, 1e4}) {
    const double delta = 0.12;
    // Setting the two radii equal gives t0 = (1.45/1.14)^4 (V/(g Δ ν))^(1/3), about 1150 s for V =
    // 100 m³.
    const double t0 = m::fay_viscous_start(v, delta);
    const double inertia = 1.14 * std::pow(delta * g * v * t0 * t0, 0.25);
    EXPECT_NEAR(m::fay_viscous_radius(v, delta, t0), inertia, 1e-10 * inertia);
  }
}

}  // namespace
