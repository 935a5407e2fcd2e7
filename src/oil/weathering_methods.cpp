/*
 * Evaluates the weathering formulas as functions of their arguments alone; the only state kept is
 * a few constants computed on first use. Several results are split into a factor a caller can
 * compute once and a cheap remainder: the vapour curve and its temperature, the wind factor and
 * the diameter, the sea's entrainment and the oil's coefficient, the Fay scale and the time. For
 * dispersion, control runs from the wave height to a period and an energy, then to the breaking
 * fraction, and last to the viscosity fit.
 */
#include "oil/weathering_methods.hpp"

#include <cmath>
#include <numbers>

#include "oil/elementary_functions.hpp"

namespace oil::methods {

VapourPressureCurve vapour_pressure_curve(double boiling_point) {
  // The zeros are placeholders: vapour_pressure tests the flag before it reads them.
  if (std::isinf(boiling_point)) return {false, 0.0, 0.0, 0.0};
  const double c2 = grain_watson_c2_slope * boiling_point - grain_watson_c2_offset;
  const double entropy =
      kistiakowsky_entropy + gas_constant_calories * elementary::log(boiling_point);
  // For a boiling point of 400 K, c2 is 0.19 * 400 - 18 = 58 K and the gap is 342 K. At the
  // boiling point itself the exponent in vapour_pressure cancels to about 0, which gives
  // atmospheric pressure.
  const double gap = boiling_point - c2;
  return {
      true, c2,
      entropy * gap * gap / (grain_watson_compressibility * gas_constant_calories * boiling_point),
      1.0 / gap};
}

double vapour_pressure(const VapourPressureCurve& curve, double temperature) {
  // The negated comparison also sends a NaN temperature to 0, and it keeps the difference below
  // from being zero or negative.
  if (!curve.volatile_component || !(temperature > curve.c2)) return 0.0;
  return atmospheric_pressure *
         elementary::exp(curve.scale * (curve.inverse_gap - 1.0 / (temperature - curve.c2)));
}

double vapour_pressure(double boiling_point, double temperature) {
  return vapour_pressure(vapour_pressure_curve(boiling_point), temperature);
}

double mass_transfer_coefficient(double wind, double diameter) {
  return mass_transfer_wind_factor(wind) * elementary::pow(diameter, matsugu_size_exponent);
}

double mass_transfer_wind_factor(double wind) {
  constexpr double seconds_per_hour = 3600.0;
  static const double constant = matsugu_coefficient / seconds_per_hour *
                                 elementary::pow(schmidt_number, matsugu_schmidt_exponent);
  return constant * elementary::pow(seconds_per_hour * wind, matsugu_wind_exponent);
}

double fully_developed_wave_height(double wind) {
  const double u = wind_19_5_over_10 * wind;
  return 2.0 * std::sqrt(pm_alpha / pm_beta) * u * u / gravity;
}

// Inverts fully_developed_wave_height to recover the 19.5 m wind from the height, so the period
// follows the sea state rather than a separately given wind. The height must be positive, since u
// is a divisor.
double fully_developed_wave_period(double height) {
  // H_s = 2 √(α/β) U²/g and the peak of the spectrum at ω_p = (4β/5)^(1/4) g/U.
  const double u = std::sqrt(gravity * height / (2.0 * std::sqrt(pm_alpha / pm_beta)));
  const double omega = std::sqrt(std::sqrt(0.8 * pm_beta)) * gravity / u;
  return 2.0 * std::numbers::pi / omega;
}

double breaking_wave_energy(double height, double water_density) {
  const double rms_squared = 0.5 * height * height;
  return breaking_energy_constant * water_density * gravity * rms_squared;
}

double breaking_fraction(double wind, double period) {
  if (wind <= breaking_wind_threshold) return 0.0;
  return breaking_fraction_constant * (wind - breaking_wind_threshold) / period;
}

double dispersion_coefficient(double viscosity) {
  static const double below = elementary::exp(7.572);
  static const double above = elementary::exp(16.313);
  const double centistokes = viscosity * 1e6;
  // The two fits nearly meet at the switch: at 132 mm²/s both give about 1180, so the coefficient
  // has no visible jump there.
  if (centistokes < 132.0) return below * elementary::pow(centistokes, -0.1023);
  return above * elementary::pow(centistokes, -1.8927);
}

double dispersion_rate(double viscosity, double height, double wind, double water_density) {
  const double entrainment = breaking_wave_entrainment(height, wind, water_density);
  // A sea without breaking waves gives 0 whatever the viscosity, and the coefficient is not
  // evaluated.
  if (entrainment == 0.0) return 0.0;
  return dispersion_coefficient(viscosity) * entrainment;
}

double breaking_wave_entrainment(double height, double wind, double water_density) {
  // Rejects a zero, negative or NaN height before the period divides by a wind derived from it.
  if (!(height > 0.0) || wind <= breaking_wind_threshold) return 0.0;
  const double energy = breaking_wave_energy(height, water_density);
  const double fraction = breaking_fraction(wind, fully_developed_wave_period(height));
  // ∫₀^d0 d^0.7 dd = d0^1.7 / 1.7.
  static const double droplets =
      elementary::pow(dispersed_droplet_size, droplet_exponent + 1.0) / (droplet_exponent + 1.0);
  return elementary::pow(energy, dispersion_energy_exponent) * fraction * droplets;
}

double fay_viscous_start(double volume, double delta) {
  return elementary::pow(fay_viscous_start_cubed(volume, delta), 1.0 / 3.0);
}

double fay_viscous_start_cubed(double volume, double delta) {
  // k1 (Δ g V t²)^(1/4) = k2 (Δ g V² t^(3/2)/ν_w^(1/2))^(1/6) gives
  // t³ = (k2/k1)^12 V/(Δ g ν_w).
  const double ratio = fay_viscous_constant / fay_inertia_constant;
  // The twelfth power is three fourth powers multiplied, about 17.9. A spill of 1 m³ with delta =
  // 0.1 gives about 1.83e7 s³, hence a start near 263 s.
  const double ratio4 = ratio * ratio * ratio * ratio;
  return ratio4 * ratio4 * ratio4 * (volume / (delta * gravity * water_viscosity));
}

double fay_viscous_radius(double volume, double delta, double time) {
  // The time stands as t^(3/2) under a sixth root, which leaves t^(1/4).
  return fay_viscous_scale(volume, delta) * std::sqrt(std::sqrt(time));
}

double fay_viscous_scale(double volume, double delta) {
  const double inner = delta * gravity * volume * volume / std::sqrt(water_viscosity);
  return fay_viscous_constant * elementary::pow(inner, 1.0 / 6.0);
}

}  // namespace oil::methods
