#pragma once

// The published formulas behind the weathering of an oil parcel, one function per formula, in SI
// units unless stated. docs/oil.md ("Weathering methods") gives each with its paper; the
// constants below are written once, here.

namespace oil::methods {

// Physical constants.
inline constexpr double gravity = 9.81;                 // m/s²
inline constexpr double gas_constant = 8.314462618;     // J/(mol K)
inline constexpr double atmospheric_pressure = 101325;  // Pa

// Vapour pressure from the boiling point by the method of Grain and Watson (Lyman, Reehl &
// Rosenblatt 1990, ch. 14), with Fishtine's Kistiakowsky entropy of vaporisation:
// ln(P/P_atm) = ΔS_b (T_b − C2)² / (ΔZ_b R T_b) · [1/(T_b − C2) − 1/(T − C2)],
// C2 = 0.19 T_b − 18 K, ΔS_b = 8.75 + R ln T_b in cal/(mol K) with R in cal/(mol K).
inline constexpr double grain_watson_c2_slope = 0.19;
inline constexpr double grain_watson_c2_offset = 18.0;        // K
inline constexpr double grain_watson_compressibility = 0.97;  // ΔZ_b
inline constexpr double kistiakowsky_entropy = 8.75;          // cal/(mol K)
inline constexpr double gas_constant_calories = 1.987;        // R, cal/(mol K)
// Mass-transfer coefficient of Mackay & Matsugu (1973), K = 0.0292 U^0.78 Z^-0.11 Sc^-0.67 in m/h
// with U in m/h and Z in m.
inline constexpr double matsugu_coefficient = 0.0292;
inline constexpr double matsugu_wind_exponent = 0.78;
inline constexpr double matsugu_size_exponent = -0.11;
inline constexpr double matsugu_schmidt_exponent = -0.67;
inline constexpr double schmidt_number = 2.7;  // hydrocarbon vapour in air
// Emulsification rate of Mackay et al. (1980), dY/dt = K_A (U + 1)² (1 − Y/Ymax).
inline constexpr double emulsification_rate = 2.0e-6;  // K_A, s⁻¹ with U in m/s
// Viscosity: exp(C4 F_evap) for evaporation (Mackay et al. 1980), Mooney (1951) for the water.
inline constexpr double evaporation_viscosity_constant = 10.0;  // C4
inline constexpr double mooney_constant = 0.654;                // K0 in exp(2.5Y/(1 − K0 Y))
// Pierson & Moskowitz (1964): α and β of the spectrum, and the 19.5 m wind from the 10 m one.
inline constexpr double pm_alpha = 8.1e-3;
inline constexpr double pm_beta = 0.74;
inline constexpr double wind_19_5_over_10 = 1.075;
// Delvigne & Sweeney (1988): breaking-wave energy D_ba = 0.0034 ρ_w g H_rms², breaking fraction
// F = 0.032 (U − U_T)/T_w, droplets up to 70 µm permanently dispersed; the coefficient C(ν) of
// Delvigne & Hulsen (1994).
inline constexpr double breaking_energy_constant = 0.0034;
inline constexpr double breaking_fraction_constant = 0.032;
inline constexpr double breaking_wind_threshold = 5.0;  // U_T, m/s
inline constexpr double dispersion_energy_exponent = 0.57;
inline constexpr double droplet_exponent = 0.7;
inline constexpr double dispersed_droplet_size = 70e-6;  // m
// Fay (1969, 1971): gravity–inertia and gravity–viscous radii, R = k1 (Δ g V t²)^(1/4) and
// R = k2 (Δ g V² t^(3/2) / ν_w^(1/2))^(1/6), with a fixed kinematic viscosity of sea water.
inline constexpr double fay_inertia_constant = 1.14;
inline constexpr double fay_viscous_constant = 1.45;
inline constexpr double water_viscosity = 1.0e-6;  // ν_w, m²/s

// The constants of the Grain–Watson vapour pressure of one component: C2 (K), the factor
// ΔS_b (T_b − C2)²/(ΔZ_b R T_b) (K) and 1/(T_b − C2) (1/K); all 0 for a non-volatile one.
struct VapourPressureCurve {
  bool volatile_component;
  double c2;
  double scale;
  double inverse_gap;
};
VapourPressureCurve vapour_pressure_curve(double boiling_point);

// Vapour pressure (Pa) on that curve at `temperature` (K): 0 for a non-volatile component and at
// or below C2, where the formula falls to 0.
double vapour_pressure(const VapourPressureCurve& curve, double temperature);

// Vapour pressure (Pa) of a component boiling at `boiling_point` (K; +inf: 0) at `temperature`:
// vapour_pressure(vapour_pressure_curve(boiling_point), temperature).
double vapour_pressure(double boiling_point, double temperature);

// Mass-transfer coefficient (m/s) of Mackay & Matsugu for the 10 m wind `wind` (m/s) over a slick
// of diameter `diameter` (m): mass_transfer_wind_factor(wind) * diameter^-0.11.
double mass_transfer_coefficient(double wind, double diameter);
// Its factor of the wind (m^1.11/s), 0.0292/3600 Sc^-0.67 (3600 U)^0.78.
double mass_transfer_wind_factor(double wind);

// Significant wave height (m) of the fully developed sea of Pierson & Moskowitz for the 10 m wind.
double fully_developed_wave_height(double wind);

// Peak period (s) of the fully developed Pierson–Moskowitz sea of significant height `height`.
double fully_developed_wave_period(double height);

// Breaking-wave energy dissipated per unit area (J/m²) for significant wave height `height`
// (H_rms = H_s/√2).
double breaking_wave_energy(double height, double water_density);

// Fraction of the sea surface hit by breaking waves per unit time (s⁻¹): 0 up to U_T.
double breaking_fraction(double wind, double period);

// Delvigne & Hulsen's coefficient C of the entrainment formula for the kinematic viscosity of the
// oil (m²/s; the fit is in mm²/s).
double dispersion_coefficient(double viscosity);

// Mass of oil permanently dispersed per unit area of the slick and per unit time (kg/(m² s)):
// Delvigne & Sweeney's Q(d) = C D_ba^0.57 F d^0.7 integrated over the droplets up to 70 µm,
// dispersion_coefficient(viscosity) * breaking_wave_entrainment(height, wind, water_density).
double dispersion_rate(double viscosity, double height, double wind, double water_density);
// Its factor of the sea, D_ba^0.57 F d0^1.7/1.7: 0 without breaking waves.
double breaking_wave_entrainment(double height, double wind, double water_density);

// Time (s) at which Fay's gravity–inertia radius meets the gravity–viscous one, for a spill of
// volume `volume` (m³) and relative density difference `delta` = (ρ_w − ρ_o)/ρ_w > 0.
double fay_viscous_start(double volume, double delta);
// Its cube (s³), without the cube root.
double fay_viscous_start_cubed(double volume, double delta);

// Fay's gravity–viscous radius (m) of that spill at time `time` (s).
double fay_viscous_radius(double volume, double delta, double time);
// Its factor of all but the time: k2 (Δ g V²/ν_w^(1/2))^(1/6), the radius being this times
// t^(1/4) (two square roots).
double fay_viscous_scale(double volume, double delta);

}  // namespace oil::methods
