// The weathering of oil parcels: each process against its paper's equation solved here
// independently, the mass balance, the same bits for any threads and batching, and the refusal
// of every bad argument.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "oil/weathering.hpp"
#include "oil/weathering_methods.hpp"

namespace {

namespace m = oil::methods;
using oil::OilProperties;
using oil::Processes;
using oil::Weathering;

constexpr double inf = std::numeric_limits<double>::infinity();
// As a wave height, NaN is a valid input meaning that the height follows from the wind; for the
// other arguments it has to be refused.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double gas = 8.314462618;

// A crude as five pseudo-components, the last non-volatile.
OilProperties crude() {
  // The four lists run in parallel, one entry per component, and the fractions sum to 1. The
  // component densities average to 883, not 870; the expected densities below use them only as a
  // ratio to the fresh mixture, so fresh oil at the reference temperature still has 870.
  return OilProperties{.boiling_points = {340.0, 420.0, 500.0, 600.0, inf},
                       .molecular_weights = {90.0, 130.0, 180.0, 260.0, 800.0},
                       .component_densities = {700.0, 760.0, 820.0, 880.0, 1050.0},
                       .mass_fractions = {0.1, 0.15, 0.2, 0.25, 0.3},
                       .density = 870.0,
                       .reference_temperature = 288.15,
                       .density_expansion = 8e-4,
                       .viscosity = 1e-5,
                       .andrade_constant = 5000.0,
                       .max_water_fraction = 0.75,
                       .emulsion_onset = 0.05,
                       .interfacial_tension = 0.025};
}

// Shrinks all four lists together, since their lengths must agree. The oil density equals the
// component's, so composition never alters the density and the closed form below can treat it as
// constant.
OilProperties single_component(double boiling_point) {
  OilProperties o = crude();
  o.boiling_points = {boiling_point};
  o.molecular_weights = {150.0};
  o.component_densities = {800.0};
  o.mass_fractions = {1.0};
  o.density = 800.0;
  return o;
}

constexpr Processes none{false, false, false, false};

// Takes a pointer to member, so a test can name the one process it wants switched on while the
// others stay off.
Processes only(bool Processes::* process) {
  Processes p = none;
  p.*process = true;
  return p;
}

// Steps particles `ids` `n` times by dt in the same conditions.
void run(Weathering& w, const std::vector<std::int64_t>& ids, int n, double dt, double wind,
         double height, double temperature, double water_density = 1025.0) {
  // Every particle gets the same conditions in each step. The vectors take their length from ids
  // because step wants one value per id.
  const std::vector<double> u(ids.size(), wind), h(ids.size(), height), t(ids.size(), temperature),
      rho(ids.size(), water_density);
  for (int k = 0; k < n; ++k) w.step(ids, u, h, t, rho, dt);
}

// b is the reference and must not be zero.
double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

// A single component at fixed thickness h: A = m/(ρh), x = 1, and the slick's diameter goes
// with √m, so K = K0 (m/m0)^-0.055 and dm/dt = -A K P M/(R T) integrates to
// (m/m0)^0.055 = 1 - 0.055 c0 t with c0 = K0 P M/(R T ρ h).
double single_component_mass_left(double boiling_point, double time) {
  const OilProperties o = single_component(boiling_point);
  const double t = 288.15, h = 1e-3, spill = 10.0, wind = 5.0;
  const double rho = o.density;   // at the reference temperature
  // Area of the whole slick, not of the parcel: 10 m³ at 1 mm covers 10⁴ m², and the diameter of
  // that circle, about 113 m, is the length the transfer coefficient needs.
  const double area = spill / h;  // the spill's area at the start
  const double k0 = m::mass_transfer_coefficient(wind, 2.0 * std::sqrt(area / std::numbers::pi));
  const double c0 = k0 * m::vapour_pressure(boiling_point, t) * 0.150 / (gas * t * rho * h);
  // Holds only while 0.055 c0 t stays below 1; beyond that the component is gone and the power has
  // no meaning. The test's bounds on the exact value keep it well inside.
  return std::pow(1.0 - 0.055 * c0 * time, 1.0 / 0.055);
}

TEST(Evaporation, SingleComponentConvergesToTheClosedForm) {
  const double tb = 455.0, total = 3 * 3600.0;
  const double exact = single_component_mass_left(tb, total);
  // Keeps the case informative: with almost nothing or almost everything evaporated, a wrong rate
  // could still land close to the reference.
  ASSERT_GT(exact, 0.2);
  ASSERT_LT(exact, 0.8);
  double previous = inf;
  for (const int steps : {6, 60, 600}) {
    Weathering w(1, single_component(tb), only(&Processes::evaporation), 1e-3, 1);
    // The parcel is 800 kg / 800 kg/m³ = 1 m³ of a 10 m³ spill. Its own film covers 1000 m², a
    // tenth of the 10⁴ m² in the closed form, so the kernel has to scale up to the whole slick.
    w.release(std::vector<std::int64_t>{0}, 800.0, 10.0);
    run(w, {0}, steps, total / steps, 5.0, 1.0, 288.15);
    const double error = relative(w.mass()[0] / 800.0, exact);
    // Each round has ten times as many steps, so a first-order method should cut the error about
    // tenfold; a factor of 5 leaves slack. The first round compares with infinity and only needs a
    // finite error.
    EXPECT_LT(error, previous / 5.0) << steps << " steps";
    previous = error;
  }
  EXPECT_LT(previous, 1e-4);
}

// dm_i/dt = -A K P_i x_i M_i/(R T) for the whole oil, integrated with RK4 in 1 s steps.
double pseudo_component_fraction_evaporated(double total, double temperature, double wind, double h,
                                            double spill, double mass) {
  const OilProperties o = crude();
  const std::size_t k = o.mass_fractions.size();
  double fresh_mixture = 0;
  for (std::size_t i = 0; i < k; ++i)
    fresh_mixture += o.mass_fractions[i] * o.component_densities[i];
  // The part of the spill this parcel stands for: 1000/870/50 = 0.023. Dividing the parcel's area
  // by it gives the area of the whole slick.
  const double share = mass / o.density / spill;
  // Gives the mass rate of each component for a given state. Density, area, transfer coefficient
  // and mole fractions are all recomputed on each call, since each depends on the masses that are
  // left.
  const auto rates = [&](const std::vector<double>& mi) {
    double total_mass = 0, weighted = 0, moles = 0;
    for (std::size_t i = 0; i < k; ++i) {
      total_mass += mi[i];
      weighted += mi[i] * o.component_densities[i];
      moles += mi[i] / (o.molecular_weights[i] * 1e-3);
    }
    const double rho = o.density / (1.0 + o.density_expansion * (temperature - 288.15)) *
                       (weighted / total_mass) / fresh_mixture;
    const double area = total_mass / rho / h;
    const double kk =
        m::mass_transfer_coefficient(wind, 2.0 * std::sqrt(area / share / std::numbers::pi));
    std::vector<double> d(k);
    for (std::size_t i = 0; i < k; ++i) {
      // Raoult's law: a component's partial pressure is its mole fraction times its pure vapour
      // pressure. The 1e-3 turns g/mol into kg/mol.
      const double x = mi[i] / (o.molecular_weights[i] * 1e-3) / moles;
      // The last component has an infinite boiling point, so its vapour pressure and therefore its
      // rate are 0.
      d[i] = -area * kk * m::vapour_pressure(o.boiling_points[i], temperature) * x *
             (o.molecular_weights[i] * 1e-3) / (gas * temperature);
    }
    return d;
  };
  std::vector<double> mi(k);
  for (std::size_t i = 0; i < k; ++i) mi[i] = mass * o.mass_fractions[i];
  const double dt = 1.0;
  const auto add = [&](const std::vector<double>& a, const std::vector<double>& b, double s) {
    std::vector<double> r(k);
    for (std::size_t i = 0; i < k; ++i) r[i] = a[i] + s * b[i];
    return r;
  };
  for (int n = 0; n < static_cast<int>(total / dt); ++n) {
    const auto k1 = rates(mi);
    const auto k2 = rates(add(mi, k1, dt / 2));
    const auto k3 = rates(add(mi, k2, dt / 2));
    const auto k4 = rates(add(mi, k3, dt));
    // The classical fourth-order weights 1, 2, 2, 1 over 6. With 1 s steps, the error of the
    // reference is negligible beside the kernel's own at 30 s and longer.
    for (std::size_t i = 0; i < k; ++i) mi[i] += dt / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
  }
  double left = 0;
  for (double x : mi) left += x;
  // Evaporation is the only loss in this integration, so all the mass that is missing has
  // evaporated.
  return 1.0 - left / mass;
}

TEST(Evaporation, PseudoComponentsConvergeToTheDirectIntegration) {
  const double total = 6 * 3600.0, temperature = 283.0, wind = 7.0, h = 2e-4;
  const double reference =
      pseudo_component_fraction_evaporated(total, temperature, wind, h, 50.0, 1000.0);
  ASSERT_GT(reference, 0.1);
  ASSERT_LT(reference, 0.6);
  double previous = inf;
  for (const int steps : {12, 72, 720}) {
    Weathering w(1, crude(), only(&Processes::evaporation), h, 1);
    w.release(std::vector<std::int64_t>{0}, 1000.0, 50.0);
    run(w, {0}, steps, total / steps, wind, nan, temperature);
    const double error = relative(w.evaporated()[0] / 1000.0, reference);
    // The step count grows 6-fold and then 10-fold, so first-order convergence clears a factor of
    // 4 both times.
    EXPECT_LT(error, previous / 4.0) << steps << " steps";
    previous = error;
  }
  EXPECT_LT(previous, 1e-3);
}

TEST(Evaporation, NonVolatileComponentsStay) {
  Weathering w(1, crude(), only(&Processes::evaporation), 1e-4, 1);
  w.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  run(w, {0}, 50, 3600.0, 15.0, nan, 305.0);
  // Exact equality: the non-volatile share, 0.3 · 1000 kg, may not lose even a rounding error over
  // 50 hours of strong wind.
  EXPECT_EQ(w.component_mass()[4], 300.0);
  EXPECT_LT(w.component_mass()[0], 1e-6);
  // Hour-long steps in this wind would take an explicit update of the lightest component past
  // zero, so the kernel must keep the mass from going negative.
  EXPECT_GE(w.component_mass()[0], 0.0);
}

TEST(Emulsification, WaterFractionIsTheExactSolution) {
  OilProperties o = crude();
  // With the onset at 0, uptake starts in the first step even though nothing evaporates here.
  o.emulsion_onset = 0;
  Weathering w(1, o, only(&Processes::emulsification), 1e-4, 1);
  w.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  const double wind = 8.0;
  double time = 0;
  // Very unequal steps on purpose. The exact solution multiplies 1 − Y/Ymax by an exponential in
  // each step, so the result depends only on total time and not on how it is divided.
  for (const double dt : {100.0, 250.0, 1000.0, 37.0, 3600.0}) {
    run(w, {0}, 3, dt, wind, nan, 288.15);
    time += 3 * dt;
    // dY/dt = K_A (U + 1)² (1 − Y/Ymax), Y(0) = 0.
    const double expected = 0.75 * (1.0 - std::exp(-2e-6 * 81.0 * time / 0.75));
    EXPECT_NEAR(w.water_fraction()[0], expected, 1e-13) << "at " << time << " s";
  }
  // The rate is 2e-6 · 81/0.75 = 2.16e-4 per second, so two more days shrink the gap to the limit
  // by a factor of about e^-37. The fraction must reach the limit without going over it.
  run(w, {0}, 48, 3600.0, wind, nan, 288.15);
  EXPECT_NEAR(w.water_fraction()[0], 0.75, 1e-9);
  EXPECT_LE(w.water_fraction()[0], 0.75);
}

TEST(Emulsification, WaitsForTheOnset) {
  Weathering w(1, crude(), only(&Processes::emulsification), 1e-4, 1);
  w.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  run(w, {0}, 10, 3600.0, 10.0, nan, 288.15);
  EXPECT_EQ(w.water_fraction()[0], 0.0);  // nothing evaporates: the onset is never reached

  Processes p = none;
  p.evaporation = p.emulsification = true;
  Weathering both(1, crude(), p, 1e-4, 1);
  both.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  int steps = 0;
  // Water is checked before each step, while the evaporated share is still under 5 %. The loop
  // says nothing about the step that crosses the onset.
  while (both.evaporated()[0] < 0.05 * 1000.0) {
    EXPECT_EQ(both.water_fraction()[0], 0.0) << "before the onset, step " << steps;
    run(both, {0}, 1, 60.0, 10.0, nan, 288.15);
    ++steps;
  }
  // This step begins with the onset already reached, so it has to take up water.
  run(both, {0}, 1, 60.0, 10.0, nan, 288.15);
  EXPECT_GT(both.water_fraction()[0], 0.0);
}

TEST(Emulsion, DensityAndViscosity) {
  Processes p = none;
  p.evaporation = p.emulsification = true;
  OilProperties o = crude();
  o.emulsion_onset = 0;
  Weathering w(1, o, p, 1e-4, 1);
  w.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  const double t = 280.0, rho_w = 1020.0;
  run(w, {0}, 20, 1800.0, 9.0, nan, t, rho_w);
  const double y = w.water_fraction()[0];
  const double f = w.evaporated()[0] / 1000.0;
  ASSERT_GT(y, 0.2);
  ASSERT_GT(f, 0.1);
  double total = 0, weighted = 0, fresh = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    total += w.component_mass()[i];
    weighted += w.component_mass()[i] * o.component_densities[i];
    fresh += o.mass_fractions[i] * o.component_densities[i];
  }
  // Thermal expansion times the change in composition. At 280 K the first factor gives 870/0.99348
  // = 875.7; the second rises above 1 as the light components leave.
  const double rho_oil = 870.0 / (1.0 + 8e-4 * (t - 288.15)) * (weighted / total) / fresh;
  // The water fraction is a share of volume, so the densities mix linearly.
  const double rho_e = (1 - y) * rho_oil + y * rho_w;
  EXPECT_NEAR(w.density()[0], rho_e, 1e-12 * rho_e);
  // The factors are temperature (about 1.66 at 280 K), evaporation, and the thickening by water
  // droplets. The ratio rho_oil/rho_e is there because the viscosity is kinematic: the dynamic
  // value is divided by the density of the emulsion. At Y = 0.75 the water term alone gives about
  // a 40-fold rise.
  const double nu = 1e-5 * std::exp(5000.0 * (1 / t - 1 / 288.15)) * std::exp(10.0 * f) * rho_oil /
                    rho_e * std::exp(2.5 * y / (1 - 0.654 * y));
  EXPECT_NEAR(w.viscosity()[0], nu, 1e-12 * nu);
  // The oil takes up only 1 − Y of the emulsion, so its own volume is divided by that share.
  EXPECT_NEAR(w.volume()[0], total / rho_oil / (1 - y), 1e-12 * w.volume()[0]);
}

struct SeaCase {
  double viscosity;
  double height;  // NaN: from the wind
  double wind;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages instead of
// dumping the raw bytes of the struct.
void PrintTo(const SeaCase& c, std::ostream* os) {
  *os << c.viscosity << " m2/s, " << c.height << " m, " << c.wind << " m/s";
}

class Dispersion : public testing::TestWithParam<SeaCase> {};

TEST_P(Dispersion, RemovesDelvigneAndSweeneysRateOverTheFilm) {
  const SeaCase c = GetParam();
  OilProperties o = crude();
  o.viscosity = c.viscosity;
  const double h = 5e-4, dt = 900.0;
  Weathering w(1, o, only(&Processes::dispersion), h, 1);
  w.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  // The temperature is the reference one, so density and viscosity keep their given values and the
  // expected formula needs no correction.
  run(w, {0}, 8, dt, c.wind, c.height, 288.15);
  // Does by hand what the kernel must do for a NaN height: take the fully developed sea for this
  // wind.
  const double height = std::isnan(c.height) ? m::fully_developed_wave_height(c.wind) : c.height;
  // dm/dt = -Q A with A = m/(ρ h): m = m0 exp(-Q t/(ρ h)).
  const double q = m::dispersion_rate(c.viscosity, height, c.wind, 1025.0);
  const double expected = 1000.0 * std::exp(-q * 8 * dt / (870.0 * h));
  EXPECT_NEAR(w.mass()[0], expected, 1e-12 * 1000.0);
  EXPECT_NEAR(w.dispersed()[0], 1000.0 - expected, 1e-10);
  // Guards the case itself: if the rate were zero, the comparisons above would pass without any
  // dispersion.
  EXPECT_LT(expected, 1000.0);
  for (std::size_t i = 0; i < 5; ++i)  // all components in proportion
    EXPECT_NEAR(w.component_mass()[i] / w.mass()[0], o.mass_fractions[i], 1e-14);
}

INSTANTIATE_TEST_SUITE_P(Cases, Dispersion,
                         testing::Values(SeaCase{1e-5, 1.0, 8.0}, SeaCase{1e-5, nan, 12.0},
                                         SeaCase{5e-4, 2.5, 14.0}, SeaCase{2e-2, 4.0, 20.0}));

TEST(Dispersion, NoneInLightWinds) {
  Weathering w(1, crude(), only(&Processes::dispersion), 1e-4, 1);
  w.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  // The waves are 2 m high, but 4 m/s is under the 5 m/s at which breaking starts, so the mass
  // must stay exactly the same.
  run(w, {0}, 10, 3600.0, 4.0, 2.0, 288.15);
  EXPECT_EQ(w.mass()[0], 1000.0);
  EXPECT_EQ(w.dispersed()[0], 0.0);
}

TEST(Spreading, ThicknessIsFaysGravityViscousFilmDownToTheTerminalThickness) {
  const double spill = 200.0, mass = 5000.0, t = 290.0, rho_w = 1025.0, dt = 600.0;
  Weathering w(1, crude(), only(&Processes::spreading), 1e-4, 1);
  w.release(std::vector<std::int64_t>{0}, mass, spill);
  // Fay's film needs the densities of oil and water, which are known only once a step brings the
  // temperature and the water density.
  EXPECT_TRUE(std::isnan(w.thickness()[0]));
  const double rho = 870.0 / (1.0 + 8e-4 * (t - 288.15));
  const double delta = (rho_w - rho) / rho_w;
  const double start = m::fay_viscous_start(spill, delta);
  ASSERT_GT(start, dt);  // the first step ends in the inertia phase
  const double share = mass / 870.0 / spill;
  double age = 0;
  for (int k = 0; k < 400; ++k) {
    // The step length triples after ten steps. The film depends on the parcel's age alone, so the
    // change must not show.
    const double step = k < 10 ? dt : 3 * dt;
    run(w, {0}, 1, step, 6.0, nan, t, rho_w);
    age += step;
    // Before the viscous phase starts, the radius is held at its value for that start, about 1340
    // s here; the first two steps, at 600 s and 1200 s, end in this period.
    const double r = 1.45 * std::pow(delta * 9.81 * spill * spill *
                                         std::pow(std::max(age, start), 1.5) / std::sqrt(1e-6),
                                     1.0 / 6.0);
    // The parcel's oil lies on its share of the circle πr², so its film is as thick as the whole
    // slick's, but never thinner than the terminal thickness.
    const double expected = std::max(1e-4, mass / rho / (share * std::numbers::pi * r * r));
    ASSERT_NEAR(w.thickness()[0], expected, 1e-11 * expected) << "age " << age;
  }
  EXPECT_EQ(w.thickness()[0], 1e-4);  // reached within the 8 days
}

TEST(Spreading, WithoutItTheFilmIsAtTheTerminalThickness) {
  Weathering w(1, crude(), only(&Processes::evaporation), 3e-4, 1);
  w.release(std::vector<std::int64_t>{0}, 1000.0, 10.0);
  // Unlike the spreading case, the thickness is known straight after release, because it needs no
  // sea conditions.
  EXPECT_EQ(w.thickness()[0], 3e-4);
  run(w, {0}, 3, 600.0, 6.0, nan, 288.15);
  EXPECT_EQ(w.thickness()[0], 3e-4);
}

TEST(Weathering, AllProcessesOffChangeNothing) {
  Weathering w(3, crude(), none, 1e-4, 1);
  w.release(std::vector<std::int64_t>{0, 2}, 1000.0, 10.0);
  const std::vector<double> before = w.component_mass();
  // The ids are given out of release order and leave out slot 1, which stays empty.
  run(w, {2, 0}, 20, 3600.0, 15.0, nan, 300.0);
  EXPECT_EQ(w.component_mass(), before);
  EXPECT_EQ(w.mass()[0], 1000.0);
  EXPECT_EQ(w.evaporated()[2], 0.0);
  EXPECT_EQ(w.dispersed()[2], 0.0);
  EXPECT_EQ(w.water_fraction()[0], 0.0);
  EXPECT_EQ(w.mass()[1], 0.0);  // never released
}

// The name doubles as the suffix of the test name, so it has to be unique and made of letters,
// digits and underscores.
struct BalanceCase {
  const char* name;
  Processes processes;
  double wind;
  double height;
  double temperature;
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

class MassBalance : public testing::TestWithParam<BalanceCase> {};

TEST_P(MassBalance, MassEvaporatedAndDispersedAddUpToTheRelease) {
  const BalanceCase c = GetParam();
  Weathering w(4, crude(), c.processes, 1e-4, 1);
  w.release(std::vector<std::int64_t>{0, 1}, 1234.5, 20.0);
  w.release(std::vector<std::int64_t>{3}, 0.75, 20.0);
  for (int k = 0; k < 300; ++k) {
    // Step length alternates and the wind cycles through three values, so the conditions change at
    // each step and repeat only after six.
    run(w, {0, 1, 3}, 1, k % 2 ? 600.0 : 1337.0, c.wind + k % 3, c.height, c.temperature);
    for (const std::size_t p : {0u, 1u, 3u}) {
      const double released = p == 3 ? 0.75 : 1234.5;
      // Water taken up is not part of the sum: mass() counts oil alone, so the balance holds
      // through emulsification too. The bound is the same at step 300 as at step 1, which leaves
      // no room for drift.
      ASSERT_LE(relative(w.mass()[p] + w.evaporated()[p] + w.dispersed()[p], released), 1e-12)
          << "particle " << p << ", step " << k;
      ASSERT_GE(w.mass()[p], 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MassBalance,
    testing::Values(BalanceCase{"all_off", none, 10.0, nan, 288.0},
                    BalanceCase{"evaporation", only(&Processes::evaporation), 10.0, nan, 300.0},
                    BalanceCase{"emulsification", only(&Processes::emulsification), 10.0, nan,
                                288.0},
                    BalanceCase{"dispersion", only(&Processes::dispersion), 14.0, 3.0, 288.0},
                    BalanceCase{"spreading", only(&Processes::spreading), 10.0, nan, 288.0},
                    BalanceCase{"all", Processes{}, 12.0, nan, 295.0},
                    BalanceCase{"all_storm", Processes{}, 30.0, 12.0, 310.0},
                    BalanceCase{"all_calm", Processes{}, 0.0, 0.0, 260.0}),
    [](const testing::TestParamInfo<BalanceCase>& param) { return param.param.name; });

// Every output of two instances, bit for bit.
void expect_same(const Weathering& a, const Weathering& b) {
  // Vectors compare element by element with ==, so a NaN would fail even if both sides had it.
  // Callers must therefore have released and stepped each particle, since the thickness can be NaN
  // before the first step.
  EXPECT_EQ(a.component_mass(), b.component_mass());
  EXPECT_EQ(a.mass(), b.mass());
  EXPECT_EQ(a.evaporated(), b.evaporated());
  EXPECT_EQ(a.dispersed(), b.dispersed());
  EXPECT_EQ(a.water_fraction(), b.water_fraction());
  EXPECT_EQ(a.density(), b.density());
  EXPECT_EQ(a.viscosity(), b.viscosity());
  EXPECT_EQ(a.thickness(), b.thickness());
  EXPECT_EQ(a.volume(), b.volume());
}

TEST(Weathering, SameBitsForAnyThreadsOrBatching) {
  const std::size_t n = 6000;
  std::vector<std::int64_t> ids(n);
  std::vector<double> u(n), h(n), t(n), rho(n);
  for (std::size_t j = 0; j < n; ++j) {
    ids[j] = static_cast<std::int64_t>(j);
    // The moduli 23, 37 and 19 have no common factor and their product is 16169, more than n, so
    // no two parcels share wind, temperature and water density. Some heights are NaN and some are
    // zero, which brings in both ways of getting the waves.
    u[j] = static_cast<double>(j % 23);
    h[j] = j % 5 == 0 ? nan : 0.1 * static_cast<double>(j % 31);
    t[j] = 270.0 + static_cast<double>(j % 37);
    rho[j] = 1010.0 + static_cast<double>(j % 19);
  }
  Weathering one(n, crude(), Processes{}, 1e-4, 1);
  Weathering four(n, crude(), Processes{}, 1e-4, 4);
  Weathering halves(n, crude(), Processes{}, 1e-4, 1);
  for (Weathering* w : {&one, &four, &halves}) w->release(ids, 100.0, 50.0);
  const std::size_t half = n / 2;
  // The second half first, each half in reverse order.
  std::vector<std::int64_t> first(ids.rbegin(), ids.rbegin() + static_cast<std::ptrdiff_t>(half));
  std::vector<std::int64_t> second(ids.rbegin() + static_cast<std::ptrdiff_t>(half), ids.rend());
  // Cuts a piece out of the reversed vector, just as the id lists are cut, so element i of the
  // conditions still belongs to element i of the ids.
  const auto reversed = [](const std::vector<double>& v, std::size_t begin, std::size_t count) {
    return std::vector<double>(v.rbegin() + static_cast<std::ptrdiff_t>(begin),
                               v.rbegin() + static_cast<std::ptrdiff_t>(begin + count));
  };
  for (int k = 0; k < 15; ++k) {
    one.step(ids, u, h, t, rho, 900.0);
    four.step(ids, u, h, t, rho, 900.0);
    // Two calls with the same dt together make one step for all parcels. This may match the single
    // call only if no parcel reads another's state.
    halves.step(first, reversed(u, 0, half), reversed(h, 0, half), reversed(t, 0, half),
                reversed(rho, 0, half), 900.0);
    halves.step(second, reversed(u, half, n - half), reversed(h, half, n - half),
                reversed(t, half, n - half), reversed(rho, half, n - half), 900.0);
  }
  expect_same(one, four);
  expect_same(one, halves);
  // Shows that weathering took place; three instances that did nothing would also agree.
  EXPECT_GT(one.evaporated()[7], 0.0);
}

// A step derives what the conditions alone give once per run of equal conditions and reuses a
// per-particle result for the same argument bits: stepping parcels of several ages together (in
// runs of equal conditions, which a step advances in blocks) must give the bits of stepping each
// alone, whatever the order.
TEST(Weathering, SameBitsTogetherAsAlone) {
  const std::size_t n = 60;
  Weathering together(n, crude(), Processes{}, 1e-4, 1);
  Weathering alone(n, crude(), Processes{}, 1e-4, 1);
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> shuffled;
  for (int k = 0; k < 12; ++k) {
    if (k < 4) {
      // A batch of 15 parcels, identical in everything but their id, released each step.
      std::vector<std::int64_t> batch;
      for (int b = 0; b < 15; ++b) batch.push_back(15 * k + b);
      // The mass differs from batch to batch, so a per-particle result wrongly carried over from
      // one batch to the next would show.
      for (Weathering* w : {&together, &alone}) w->release(batch, 100.0 + k, 50.0);
      ids.insert(ids.end(), batch.begin(), batch.end());
    }
    // The same conditions for all but every seventh parcel; the conditions change each step.
    const std::size_t m = ids.size();
    std::vector<double> u(m, 9.0 + 0.25 * k), h(m, k % 2 ? nan : 1.5), t(m, 285.0 + 0.1 * k),
        rho(m, 1025.0);
    // The odd parcels break the equal conditions into runs of six, so a step meets both runs and
    // single parcels.
    for (std::size_t j = 0; j < m; j += 7) {
      u[j] = 14.0;
      t[j] = 290.0;
    }
    together.step(ids, u, h, t, rho, 900.0);
    shuffled.resize(m);
    for (std::size_t j = 0; j < m; ++j)  // a permutation: 37 is prime to every m
      shuffled[j] = static_cast<std::int64_t>((j * 37 + static_cast<std::size_t>(k)) % m);
    for (const std::int64_t j : shuffled) {
      const auto q = static_cast<std::size_t>(j);
      // Views one element without copying it; the vector has to outlive the call, which it does
      // here.
      const auto one = [](const std::vector<double>& v, std::size_t i) {
        return std::span<const double>(&v[i], 1);
      };
      // One call per parcel, with the same dt. Nothing can be shared between parcels this way, so
      // these results serve as the reference.
      alone.step(std::span<const std::int64_t>(&ids[q], 1), one(u, q), one(h, q), one(t, q),
                 one(rho, q), 900.0);
    }
  }
  expect_same(together, alone);
  EXPECT_GT(together.water_fraction()[0], 0.0);
  EXPECT_GT(together.dispersed()[0], 0.0);
  // Parcel 0 came with the first batch and has 12 steps behind it, parcel 59 with the fourth and
  // has 9.
  EXPECT_NE(together.mass()[0], together.mass()[59]);  // the batches weathered differently
}

TEST(Weathering, MeanVolumeSumsInTheOrderGiven) {
  Weathering w(5, crude(), Processes{}, 1e-4, 1);
  w.release(std::vector<std::int64_t>{0, 1}, 100.0, 10.0);
  w.release(std::vector<std::int64_t>{3, 4}, 0.1, 10.0);
  run(w, {0, 1, 3, 4}, 3, 600.0, 8.0, nan, 288.0);
  const std::vector<double> v = w.volume();
  const std::vector<std::int64_t> order{4, 0, 3, 1};
  // Floating-point addition is not associative, so the expected sum is bracketed in the order of
  // the ids and compared exactly. The masses of 100 and 0.1 make a different order likely to
  // change the last bits.
  EXPECT_EQ(w.mean_volume(order), (((v[4] + v[0]) + v[3]) + v[1]) / 4.0);
  EXPECT_EQ(w.mean_volume(std::vector<std::int64_t>{3}), v[3]);
  EXPECT_GT(v[0], 0.0);
}

// A constructor argument made bad, and the name its error must carry.
struct BadOil {
  const char* name;
  std::function<void(OilProperties&, double&, int&)> spoil;
};

void PrintTo(const BadOil& c, std::ostream* os) { *os << c.name; }

class RefusedOil : public testing::TestWithParam<BadOil> {};

TEST_P(RefusedOil, NamesTheArgument) {
  OilProperties o = crude();
  double thickness = 1e-4;
  int threads = 1;
  // Everything else is valid, so a refusal can come only from the one argument changed here.
  GetParam().spoil(o, thickness, threads);
  // Written as try/catch because the message has to be read too; another exception type escapes
  // and fails the test.
  try {
    Weathering w(4, o, Processes{}, thickness, threads);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(GetParam().name), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOil,
    testing::Values(
        BadOil{"mass_fractions", [](OilProperties& o, double&, int&) { o.mass_fractions = {}; }},
        BadOil{"boiling_points",
               [](OilProperties& o, double&, int&) { o.boiling_points.pop_back(); }},
        BadOil{"molecular_weights",
               [](OilProperties& o, double&, int&) { o.molecular_weights.push_back(1); }},
        BadOil{"component_densities",
               [](OilProperties& o, double&, int&) { o.component_densities = {1, 2}; }},
        BadOil{"mass_fractions",
               [](OilProperties& o, double&, int&) { o.mass_fractions[0] = 0.2; }},
        BadOil{"mass_fractions",
               [](OilProperties& o, double&, int&) { o.mass_fractions[0] = nan; }},
        BadOil{"boiling_points",
               [](OilProperties& o, double&, int&) { o.boiling_points[1] = nan; }},
        BadOil{"boiling_points",
               [](OilProperties& o, double&, int&) { o.boiling_points[1] = -300; }},
        BadOil{"molecular_weights",
               [](OilProperties& o, double&, int&) { o.molecular_weights[1] = inf; }},
        BadOil{"component_densities",
               [](OilProperties& o, double&, int&) { o.component_densities[1] = 0; }},
        BadOil{"density", [](OilProperties& o, double&, int&) { o.density = 1e30; }},
        BadOil{"reference_temperature",
               [](OilProperties& o, double&, int&) { o.reference_temperature = -1; }},
        BadOil{"density_expansion",
               [](OilProperties& o, double&, int&) { o.density_expansion = -1e-3; }},
        BadOil{"viscosity", [](OilProperties& o, double&, int&) { o.viscosity = 0; }},
        BadOil{"andrade_constant",
               [](OilProperties& o, double&, int&) { o.andrade_constant = nan; }},
        BadOil{"max_water_fraction",
               [](OilProperties& o, double&, int&) { o.max_water_fraction = 1.0; }},
        BadOil{"emulsion_onset", [](OilProperties& o, double&, int&) { o.emulsion_onset = 1.5; }},
        BadOil{"interfacial_tension",
               [](OilProperties& o, double&, int&) { o.interfacial_tension = -0.02; }},
        BadOil{"terminal_thickness", [](OilProperties&, double& h, int&) { h = 0; }},
        BadOil{"threads", [](OilProperties&, double&, int& count) { count = 0; }}),
    [](const testing::TestParamInfo<BadOil>& param) {
      // The index keeps the names unique, which GoogleTest requires: mass_fractions occurs several
      // times and becomes mass_fractions_0, mass_fractions_4 and so on.
      return std::string(param.param.name) + "_" + std::to_string(param.index);
    });

// A step or release made bad, the name its error must carry; nothing may change.
struct BadCall {
  const char* name;
  std::function<void(Weathering&)> call;
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class RefusedCall : public testing::TestWithParam<BadCall> {};

// At namespace scope, so the lambda in the case table can use them without a capture.
const std::vector<double> one_value(1, 7.0), ok_t(1, 288.0), ok_rho(1, 1025.0);

std::function<void(Weathering&)> step_with(std::vector<std::int64_t> ids, double u, double h,
                                           double t, double rho, double dt) {
  // Captures by value, because the returned function runs long after the parameters are gone. The
  // vectors are as long as ids, so only the chosen value is wrong and never a length.
  return [=](Weathering& w) {
    w.step(ids, std::vector<double>(ids.size(), u), std::vector<double>(ids.size(), h),
           std::vector<double>(ids.size(), t), std::vector<double>(ids.size(), rho), dt);
  };
}

TEST_P(RefusedCall, NamesTheArgumentAndChangesNothing) {
  Weathering w(4, crude(), Processes{}, 1e-4, 1);
  w.release(std::vector<std::int64_t>{0, 1}, 100.0, 10.0);
  // Two steps first, so that the state compared below is no longer the one set at release.
  run(w, {0, 1}, 2, 600.0, 8.0, nan, 288.0);
  const std::vector<double> before = w.component_mass();
  const std::vector<double> water = w.water_fraction();
  const std::vector<std::uint8_t> released = w.released();
  try {
    GetParam().call(w);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(GetParam().name), std::string::npos) << message;
  }
  // A refused call may not leave half its work behind. For ids {0, 9}, parcel 0 is valid but must
  // not advance, so all checks have to come before the first change.
  EXPECT_EQ(w.component_mass(), before);
  EXPECT_EQ(w.water_fraction(), water);
  EXPECT_EQ(w.released(), released);
  // The ids of a refused call are free for the next one.
  w.release(std::vector<std::int64_t>{2}, 1.0, 1.0);
  EXPECT_EQ(w.released()[2], 1);
}

// Besides NaN and infinity, some finite values are refused: 240 K and 330 K, and water of 860
// kg/m³. The last is lighter than the oil, so Fay's density difference would be negative and its
// sixth root undefined. A NaN wave height is not listed because it is valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCall,
    testing::Values(
        BadCall{"ids", [](Weathering& w) { w.release(std::vector<std::int64_t>{4}, 1.0, 1.0); }},
        BadCall{"ids", [](Weathering& w) { w.release(std::vector<std::int64_t>{-1}, 1.0, 1.0); }},
        BadCall{"ids", [](Weathering& w) { w.release(std::vector<std::int64_t>{1}, 1.0, 1.0); }},
        BadCall{"ids",
                [](Weathering& w) { w.release(std::vector<std::int64_t>{2, 3, 2}, 1.0, 1.0); }},
        BadCall{"mass", [](Weathering& w) { w.release(std::vector<std::int64_t>{2}, -1.0, 1.0); }},
        BadCall{"mass", [](Weathering& w) { w.release(std::vector<std::int64_t>{2}, nan, 1.0); }},
        BadCall{"spill_volume",
                [](Weathering& w) { w.release(std::vector<std::int64_t>{2}, 1.0, 0.0); }},
        BadCall{"spill_volume",
                [](Weathering& w) { w.release(std::vector<std::int64_t>{2}, 1.0, inf); }},
        BadCall{"ids", step_with({2}, 7, 1, 288, 1025, 60)},
        BadCall{"ids", step_with({0, 1, 0}, 7, 1, 288, 1025, 60)},
        BadCall{"ids", step_with({0, 9}, 7, 1, 288, 1025, 60)},
        BadCall{"dt", step_with({0}, 7, 1, 288, 1025, 0)},
        BadCall{"dt", step_with({0}, 7, 1, 288, 1025, nan)},
        BadCall{"dt", step_with({0}, 7, 1, 288, 1025, inf)},
        BadCall{"wind_speed", step_with({0, 1}, 1e30, 1, 288, 1025, 60)},
        BadCall{"wind_speed", step_with({0}, -1, 1, 288, 1025, 60)},
        BadCall{"wind_speed", step_with({0}, nan, 1, 288, 1025, 60)},
        BadCall{"wave_height", step_with({0}, 7, -0.5, 288, 1025, 60)},
        BadCall{"wave_height", step_with({0}, 7, inf, 288, 1025, 60)},
        BadCall{"water_temperature", step_with({0}, 7, 1, 240, 1025, 60)},
        BadCall{"water_temperature", step_with({0}, 7, 1, 330, 1025, 60)},
        BadCall{"water_temperature", step_with({0}, 7, 1, nan, 1025, 60)},
        BadCall{"water_density", step_with({0}, 7, 1, 288, 0, 60)},
        BadCall{"water_density", step_with({0}, 7, 1, 288, 860, 60)},
        BadCall{"wind_speed",
                [](Weathering& w) {
                  // Two ids but only one value per condition: the mismatch in length has to be
                  // reported under the first condition, wind_speed.
                  w.step(std::vector<std::int64_t>{0, 1}, one_value, one_value, ok_t, ok_rho, 60);
                }},
        BadCall{"ids", [](Weathering& w) { w.mean_volume(std::vector<std::int64_t>{}); }},
        BadCall{"ids", [](Weathering& w) { w.mean_volume(std::vector<std::int64_t>{0, 2}); }},
        BadCall{"ids", [](Weathering& w) { w.mean_volume(std::vector<std::int64_t>{1, 1}); }},
        BadCall{"ids", [](Weathering& w) { w.mean_volume(std::vector<std::int64_t>{4}); }}),
    [](const testing::TestParamInfo<BadCall>& param) {
      return std::string(param.param.name) + "_" + std::to_string(param.index);
    });

}  // namespace
