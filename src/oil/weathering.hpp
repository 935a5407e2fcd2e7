#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "oil/weathering_methods.hpp"

// The weathering of oil parcels carried by particles: evaporation, emulsification, natural
// dispersion and spreading, per particle and per step (docs/oil.md, "Weathering methods").

namespace oil {

// An oil as pseudo-components (K of them) and bulk properties, as plain numbers.
struct OilProperties {
  std::vector<double> boiling_points;       // K; +inf for a non-volatile component
  std::vector<double> molecular_weights;    // g/mol
  std::vector<double> component_densities;  // kg/m³
  std::vector<double> mass_fractions;       // summing to 1
  double density = 0;                       // kg/m³ of the fresh oil at reference_temperature
  double reference_temperature = 0;         // K
  double density_expansion = 0;             // K⁻¹: ρ(T) = ρ_ref / (1 + β (T − T_ref))
  double viscosity = 0;                     // m²/s of the fresh oil at reference_temperature
  double andrade_constant = 0;              // K: ν(T) = ν_ref exp(B (1/T − 1/T_ref))
  double max_water_fraction = 0;            // Ymax, in [0, 1)
  double emulsion_onset = 0;                // evaporated fraction at which emulsification starts
  double interfacial_tension = 0;           // N/m (oil–water)
};

// Which processes run.
struct Processes {
  bool evaporation = true;
  bool emulsification = true;
  bool dispersion = true;
  bool spreading = true;
};

// The parcels of `particles` particles, all of one oil. A particle holds nothing until it is
// released; then each step advances it with the sea state at its position. Particles are
// independent: the results are the same bits for any number of threads and any order or batching
// of the ids. Every bad argument throws std::invalid_argument naming it, before anything changes.
// One instance is used by one thread at a time.
class Weathering {
 public:
  // Refused: no component, arrays of different lengths, values out of their ranges. A step of
  // n particles runs on min(threads, max(1, n/1024)) threads.
  Weathering(std::size_t particles, OilProperties oil, Processes processes,
             double terminal_thickness, int threads);

  // Gives each of `ids` (distinct, not yet released) `mass` kg of fresh oil, split over the
  // components by mass fraction, at age 0, as part of a spill of `spill_volume` m³.
  void release(std::span<const std::int64_t> ids, double mass, double spill_volume);

  // Advances the released particles `ids` (distinct) by `dt` seconds, particle ids[j] in the
  // conditions at index j: wind at 10 m (m/s), significant wave height (m; NaN: the fully
  // developed sea of the wind), sea temperature (K) and sea-water density (kg/m³).
  void step(std::span<const std::int64_t> ids, std::span<const double> wind_speed,
            std::span<const double> wave_height, std::span<const double> water_temperature,
            std::span<const double> water_density, double dt);

  // The mean emulsion volume (m³) of the released particles `ids` (distinct, at least one),
  // summed in the order given.
  double mean_volume(std::span<const std::int64_t> ids);

  std::size_t particles() const { return particles_; }
  int threads() const { return threads_; }
  std::size_t components() const { return components_; }

  // Per particle (0 for one not released): oil mass left, evaporated, dispersed (kg); water
  // volume fraction of the emulsion; emulsion density (kg/m³), kinematic viscosity (m²/s), film
  // thickness (m) and volume (m³); component masses, particle-major (particles x components).
  std::vector<double> mass() const { return field_values(field::mass_slot); }
  std::vector<double> evaporated() const { return field_values(field::evaporated_slot); }
  std::vector<double> dispersed() const { return field_values(field::dispersed_slot); }
  std::vector<double> water_fraction() const { return field_values(field::water_fraction_slot); }
  std::vector<double> density() const { return field_values(field::density_slot); }
  std::vector<double> viscosity() const { return field_values(field::viscosity_slot); }
  std::vector<double> thickness() const { return field_values(field::thickness_slot); }
  std::vector<double> volume() const { return field_values(field::volume_slot); }
  std::vector<double> component_mass() const;
  const std::vector<std::uint8_t>& released() const { return released_; }

  // Limits of the conditions of a step, beyond which a value cannot be right.
  static constexpr double largest_wind = 100.0;        // m/s
  static constexpr double largest_wave_height = 40.0;  // m
  static constexpr double lowest_temperature = 250.0;  // K
  static constexpr double highest_temperature = 320.0;
  static constexpr double lowest_water_density = 950.0;  // kg/m³
  static constexpr double highest_water_density = 1100.0;

 private:
  // The record of a particle: these numbers, then its component masses.
  struct field {
    enum : std::size_t {
      released_mass_slot,   // kg
      spill_volume_slot,    // m³
      share_slot,           // (m_0/ρ_ref)/V, the parcel's share of the spill
      age_slot,             // s
      mass_slot,            // kg
      evaporated_slot,      // kg
      dispersed_slot,       // kg
      water_fraction_slot,  //
      density_slot,         // kg/m³
      viscosity_slot,       // m²/s
      thickness_slot,       // m
      volume_slot,          // m³
      weighted_slot,        // Σ m_i ρ_i (kg² m⁻³)
      moles_slot,           // Σ m_i/M_i (mol)
      count_slot
    };
  };
  double* record(std::size_t p) { return &records_[p * stride_]; }
  const double* record(std::size_t p) const { return &records_[p * stride_]; }
  std::vector<double> field_values(std::size_t f) const;

  // What a step derives from the conditions alone, and the last results of the per-particle
  // functions, each remembered with its arguments' bits (one per thread; exact: a value is
  // reused only for the same bits of every argument).
  struct Scratch;
  // The parcel's emulsion at the conditions of `sea`.
  struct Emulsion {
    double oil_density;
    double density;
    double viscosity;
    double volume;
    double thickness;
    double area;
  };
  // Which of the two emulsions of a step (at its start, at its end) a memo serves.
  enum Moment { at_start = 0, at_end = 1 };

  // Particles a step advances together, in the same conditions.
  static constexpr std::size_t block = 8;
  // Advances the `ids_count` (at most `block`) particles `ids` in the conditions set in `s`.
  void advance(const std::int64_t* ids, std::size_t ids_count, double dt, Scratch& s);
  void set_conditions(Scratch& s, double wind, double wave_height, double temperature,
                      double water_density, double dt) const;
  Emulsion emulsion(const double* r, Moment moment, Scratch& s) const;
  double fresh_density(double temperature) const;
  // Throws unless every id is in range, distinct and released (or not, as `released`).
  void check_ids(std::span<const std::int64_t> ids, bool released, const char* call);

  std::size_t particles_;
  std::size_t components_;
  OilProperties oil_;
  Processes processes_;
  double terminal_thickness_;
  int threads_;
  double fresh_mixture_density_;  // Σ w_i ρ_i of the fresh oil
  std::vector<methods::VapourPressureCurve> curves_;
  std::vector<double> moles_per_kg_;  // 1/M_i, mol/kg
  // The curves as arrays, a non-volatile component's as c2 = 0, scale = 0, 1/gap = 0 and
  // factor 0 (its exponent then 0, its pressure 0), so that a loop over them has no branch.
  std::vector<double> curve_c2_, curve_scale_, curve_inverse_gap_, curve_factor_;

  std::vector<std::uint8_t> released_;
  std::size_t stride_ = 0;          // doubles per record
  std::vector<double> records_;     // particle-major, stride_ each
  std::vector<std::uint8_t> seen_;  // scratch of check_ids, all 0 between calls
};

}  // namespace oil
