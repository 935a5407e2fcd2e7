/*
 * Moves parcels of oil through evaporation, dispersion, water uptake and spreading, each parcel
 * being one row of doubles in a flat array. The constructor checks the oil and turns it into
 * per-component arrays, release() fills rows, step() rewrites them, and the remaining queries read
 * slots back. step() checks its input first, then splits the ids among threads; each thread
 * alternates set_conditions(), which derives what depends on the sea alone, with advance(), which
 * moves a small block of parcels. emulsion() runs before and after the mass update, so masses,
 * sums, water and age must be stored before its second run. The caches compare arguments bit for
 * bit, so they save work without altering results.
 */
#include "oil/weathering.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "oil/elementary_functions.hpp"
#include "oil/weathering_methods.hpp"

namespace oil {

namespace {

// A step hands each thread at least this many particles.
constexpr std::size_t particles_per_thread = 1024;
constexpr int most_threads = 256;
// Mass fractions must sum to 1 within this.
constexpr double fraction_sum_tolerance = 1e-6;

// Comparing bits tells -0.0 from 0.0 and lets a NaN match itself, which == does not; a NaN wave
// height can therefore hit the caches.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// f(x) remembered for the last x, compared bit for bit: the same bits as calling f.
struct Memo {
  // A zero key is also the bit pattern of 0.0, so without this flag a first call with x = 0.0
  // would return the initial 0 instead of f(0), which is 1 for exp.
  bool valid = false;
  std::uint64_t key = 0;
  double value = 0;

  // The key covers x but not f, so a given Memo must be handed the same function at every call.
  template <typename F>
  double operator()(double x, F f) {
    if (!valid || key != bits(x)) {
      valid = true;
      key = bits(x);
      value = f(x);
    }
    return value;
  }
};

// The caller builds the message even when ok is true, so this suits checks made once per call; the
// per-particle loop of step() avoids it.
void require(bool ok, const std::string& message) {
  if (!ok) throw std::invalid_argument(message);
}

// Finite and within [low, high].
bool within(double x, double low, double high) { return std::isfinite(x) && x >= low && x <= high; }

// The lengths are compared first because the loop below indexes all four arrays by the same i.
void check_components(const OilProperties& oil) {
  const std::size_t k = oil.mass_fractions.size();
  require(k > 0, "mass_fractions must hold at least one component");
  require(oil.boiling_points.size() == k,
          "boiling_points must have one value per component (" + std::to_string(k) + ")");
  require(oil.molecular_weights.size() == k,
          "molecular_weights must have one value per component (" + std::to_string(k) + ")");
  require(oil.component_densities.size() == k,
          "component_densities must have one value per component (" + std::to_string(k) + ")");
  double sum = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const double tb = oil.boiling_points[i];
    // Infinity has to pass as the mark of a non-volatile component, so within() cannot be used
    // here.
    require(!std::isnan(tb) && tb > 0 && tb != -INFINITY,
            "boiling_points must be positive (K) or inf, got " + std::to_string(tb));
    require(within(oil.molecular_weights[i], 1.0, 1e5),
            "molecular_weights must be finite, in [1, 1e5] g/mol, got " +
                std::to_string(oil.molecular_weights[i]));
    require(within(oil.component_densities[i], 100.0, 5000.0),
            "component_densities must be finite, in [100, 5000] kg/m3, got " +
                std::to_string(oil.component_densities[i]));
    require(
        within(oil.mass_fractions[i], 0.0, 1.0),
        "mass_fractions must be finite, in [0, 1], got " + std::to_string(oil.mass_fractions[i]));
    sum += oil.mass_fractions[i];
  }
  // Three fractions of 0.3333333 sum to 0.9999999 and pass, while three of 0.333 sum to 0.999 and
  // are refused. The constructor then scales away the small remainder.
  require(std::fabs(sum - 1.0) <= fraction_sum_tolerance,
          "mass_fractions must sum to 1, got " + std::to_string(sum));
}

void check_bulk(const OilProperties& oil, double terminal_thickness, int threads) {
  require(within(oil.density, 500.0, 1500.0),
          "density must be finite, in [500, 1500] kg/m3, got " + std::to_string(oil.density));
  require(within(oil.reference_temperature, 200.0, 400.0),
          "reference_temperature must be finite, in [200, 400] K, got " +
              std::to_string(oil.reference_temperature));
  require(within(oil.density_expansion, 0.0, 0.01),
          "density_expansion must be finite, in [0, 0.01] 1/K, got " +
              std::to_string(oil.density_expansion));
  require(std::isfinite(oil.viscosity) && oil.viscosity > 0 && oil.viscosity <= 1e3,
          "viscosity must be finite, in (0, 1e3] m2/s, got " + std::to_string(oil.viscosity));
  require(within(oil.andrade_constant, 0.0, 1e5),
          "andrade_constant must be finite, in [0, 1e5] K, got " +
              std::to_string(oil.andrade_constant));
  // The upper end is open because emulsion() divides by 1 - y, and y can approach this value.
  require(std::isfinite(oil.max_water_fraction) && oil.max_water_fraction >= 0 &&
              oil.max_water_fraction < 1,
          "max_water_fraction must be finite, in [0, 1), got " +
              std::to_string(oil.max_water_fraction));
  require(within(oil.emulsion_onset, 0.0, 1.0),
          "emulsion_onset must be finite, in [0, 1], got " + std::to_string(oil.emulsion_onset));
  require(std::isfinite(oil.interfacial_tension) && oil.interfacial_tension > 0 &&
              oil.interfacial_tension <= 1.0,
          "interfacial_tension must be finite, in (0, 1] N/m, got " +
              std::to_string(oil.interfacial_tension));
  // Zero is excluded because the film thickness has this value as its floor, and the slick's area
  // is the volume divided by that thickness.
  require(
      std::isfinite(terminal_thickness) && terminal_thickness > 0 && terminal_thickness <= 1.0,
      "terminal_thickness must be finite, in (0, 1] m, got " + std::to_string(terminal_thickness));
  require(threads >= 1 && threads <= most_threads, "threads must be in [1, " +
                                                       std::to_string(most_threads) + "], got " +
                                                       std::to_string(threads));
}

}  // namespace

// Working state of one thread during one step() call. Validity is layered: new conditions drop the
// remembered record, and a new temperature also drops the decay table. dt is part of no key for
// the sea or the decay table, which is sound only while a Scratch serves a single dt.
struct Weathering::Scratch {
  // The conditions of the last particle, and what follows from them alone.
  bool sea_valid = false;
  std::uint64_t wind_bits = 0, height_bits = 0, temperature_bits = 0, water_density_bits = 0;
  double wind = 0, height = 0, temperature = 0, water_density = 0;
  double fresh_density = 0;      // of the fresh oil at T
  double andrade = 0;            // B (1/T − 1/T_ref)
  double delta = 0;              // (ρ_w − ρ_o,fresh)/ρ_w
  double gas_temperature = 0;    // R T
  double wind_transfer = 0;      // the wind's factor of the mass-transfer coefficient
  double entrainment = 0;        // the sea's factor of the dispersion rate
  double water_decay = 0;        // exp(−K_A (U + 1)² dt/Ymax)
  std::vector<double> pressure;  // per component, at T
  std::vector<double> exponent;  // per component, that of the pressure at T
  double highest_pressure = 0;
  // exp(−rate P_i dt) per component for the last rate at these pressures.
  bool decay_valid = false;
  std::uint64_t rate_bits = 0;
  std::vector<double> decay;
  // The record of the last particle computed, as it was before the step, and where it is.
  bool previous_valid = false;
  std::vector<double> previous;
  // Points at the live row in records_, which holds the result once the step is done, while
  // `previous` keeps the state before it.
  const double* previous_record = nullptr;
  // Per-particle functions, one memo per moment where a step takes them twice.
  Memo viscosity[2], mooney[2], transfer, coefficient, kept;
  // Fay's viscous factor of the spill volume and Δ, and the viscous phase's start cubed.
  struct Radius {
    bool valid = false;
    std::uint64_t spill = 0, delta = 0;
    double scale = 0, start_cubed = 0;
  } radius;
};

// components_ is declared before oil_ in the class, so it is initialised while the argument still
// holds its fractions; with the two members swapped, it would read a moved-from vector.
Weathering::Weathering(std::size_t particles, OilProperties oil, Processes processes,
                       double terminal_thickness, int threads)
    : particles_(particles),
      components_(oil.mass_fractions.size()),
      oil_(std::move(oil)),
      processes_(processes),
      terminal_thickness_(terminal_thickness),
      threads_(threads),
      fresh_mixture_density_(0) {
  require(particles_ <= (std::size_t{1} << 40), "particles must be at most 2**40");
  check_components(oil_);
  check_bulk(oil_, terminal_thickness_, threads_);
  // Split exactly as given, scaled so that the fractions sum to 1.
  double sum = 0;
  for (double f : oil_.mass_fractions) sum += f;
  for (double& f : oil_.mass_fractions) f /= sum;
  for (std::size_t i = 0; i < components_; ++i) {
    fresh_mixture_density_ += oil_.mass_fractions[i] * oil_.component_densities[i];
    curves_.push_back(methods::vapour_pressure_curve(oil_.boiling_points[i]));
    // Molecular weights arrive in g/mol: 200 g/mol is 0.2 kg/mol, hence 5 mol/kg.
    moles_per_kg_.push_back(1.0 / (oil_.molecular_weights[i] * 1e-3));
    const methods::VapourPressureCurve& c = curves_.back();
    curve_c2_.push_back(c.volatile_component ? c.c2 : 0.0);
    curve_scale_.push_back(c.volatile_component ? c.scale : 0.0);
    curve_inverse_gap_.push_back(c.volatile_component ? c.inverse_gap : 0.0);
    curve_factor_.push_back(c.volatile_component ? methods::atmospheric_pressure : 0.0);
  }
  released_.assign(particles_, 0);
  // There are 14 fixed slots before the masses, so with 5 components the stride is 19, particle 2
  // starts at index 38 and its masses at index 52.
  stride_ = field::count_slot + components_;
  records_.assign(particles_ * stride_, 0.0);
  seen_.assign(particles_, 0);
}

// Marks ids in seen_ as it goes, which finds duplicates in one pass without sorting. For ids 4, 7,
// 4 it marks 4 and 7, stops at the third with marked = 2, clears those two and throws. Because
// seen_ is shared by the whole object, this must not run concurrently.
void Weathering::check_ids(std::span<const std::int64_t> ids, bool released, const char* call) {
  std::string problem;
  std::size_t marked = 0;
  for (; marked < ids.size(); ++marked) {
    const std::int64_t id = ids[marked];
    // The sign is tested before the cast, and the range before seen_ and released_ are indexed.
    if (id < 0 || static_cast<std::uint64_t>(id) >= particles_) {
      problem = "ids must be in [0, " + std::to_string(particles_) + "), got " + std::to_string(id);
      break;
    }
    const auto p = static_cast<std::size_t>(id);
    if (seen_[p] != 0) {
      problem = "ids must be distinct, got " + std::to_string(id) + " twice";
      break;
    }
    if ((released_[p] != 0) != released) {
      problem = released ? "ids must be released before " + std::string(call) + ", got " +
                               std::to_string(id)
                         : "ids must not be released already, got " + std::to_string(id);
      break;
    }
    seen_[p] = 1;
  }
  // Clearing comes before the throw; in the other order a refused call would leave marks behind,
  // and later calls would report duplicates that are not there.
  for (std::size_t j = 0; j < marked; ++j) seen_[static_cast<std::size_t>(ids[j])] = 0;
  require(problem.empty(), problem);
}

// The arguments and ids are checked before the first write, so a refused call releases nothing.
void Weathering::release(std::span<const std::int64_t> ids, double mass, double spill_volume) {
  require(std::isfinite(mass) && mass > 0 && mass <= 1e12,
          "mass must be finite, in (0, 1e12] kg, got " + std::to_string(mass));
  require(std::isfinite(spill_volume) && spill_volume > 0 && spill_volume <= 1e9,
          "spill_volume must be finite, in (0, 1e9] m3, got " + std::to_string(spill_volume));
  check_ids(ids, false, "release");
  for (const std::int64_t id : ids) {
    const auto p = static_cast<std::size_t>(id);
    released_[p] = 1;
    double* r = record(p);
    double* m = r + field::count_slot;
    double total = 0;
    double weighted = 0;
    double moles = 0;
    for (std::size_t i = 0; i < components_; ++i) {
      m[i] = mass * oil_.mass_fractions[i];
      total += m[i];
      weighted += m[i] * oil_.component_densities[i];
      moles += m[i] * moles_per_kg_[i];
    }
    // The first step reads both sums before it recomputes them: emulsion() takes the mixture
    // density from one and the evaporation rate divides by the other.
    r[field::weighted_slot] = weighted;
    r[field::moles_slot] = moles;
    // The sum of the parts is stored rather than `mass`, because the split can round; mass_slot
    // then starts exactly equal to it.
    r[field::released_mass_slot] = total;
    r[field::spill_volume_slot] = spill_volume;
    // For 900 kg at 900 kg/m³ in a spill of 100 m³ this is 1 / 100 = 0.01. emulsion() gives the
    // parcel that share of the whole slick's area.
    r[field::share_slot] = total / oil_.density / spill_volume;
    r[field::age_slot] = 0;
    r[field::mass_slot] = total;
    r[field::evaporated_slot] = 0;
    r[field::dispersed_slot] = 0;
    r[field::water_fraction_slot] = 0;
    // Until its first step, the fresh oil at the reference temperature; the film thickness
    // depends on the sea water, so it is known from the first step on (NaN until then) unless
    // there is no spreading.
    r[field::density_slot] = oil_.density;
    r[field::viscosity_slot] = oil_.viscosity;
    r[field::volume_slot] = total / oil_.density;
    r[field::thickness_slot] = processes_.spreading ? NAN : terminal_thickness_;
  }
}

// With 900 kg/m³ at the reference, an expansion of 0.0008 and water 10 K warmer, this gives 900 /
// 1.008, about 892.9 kg/m³.
double Weathering::fresh_density(double temperature) const {
  return oil_.density / (1.0 + oil_.density_expansion * (temperature - oil_.reference_temperature));
}

void Weathering::set_conditions(Scratch& s, double wind, double wave_height, double temperature,
                                double water_density, double dt) const {
  // Returning early also keeps the remembered record, so identical parcels are still recognised
  // from one block to the next. dt is not compared, as it is fixed for the life of the Scratch.
  if (s.sea_valid && s.wind_bits == bits(wind) && s.height_bits == bits(wave_height) &&
      s.temperature_bits == bits(temperature) && s.water_density_bits == bits(water_density))
    return;
  // This compares with the previous temperature, so it has to come before temperature_bits is
  // overwritten below. When only wind, waves or water density change, the pressures and the decay
  // table stay usable.
  if (!s.sea_valid || s.temperature_bits != bits(temperature)) {
    s.pressure.resize(components_);
    s.exponent.resize(components_);
    s.highest_pressure = 0;
    // The exponents of methods::vapour_pressure; when every volatile component is above its c2
    // and every exponent within exp_core's range, a loop without branches gives its bits.
    double* __restrict exponent = s.exponent.data();
    double* __restrict pressure = s.pressure.data();
    const double* __restrict c2 = curve_c2_.data();
    const double* __restrict scale = curve_scale_.data();
    const double* __restrict inverse_gap = curve_inverse_gap_.data();
    const double* __restrict factor = curve_factor_.data();
    // Collects failures with | instead of leaving the loop, which keeps it free of branches. The
    // comparisons are negated so that a NaN counts as outside too.
    int outside = 0;
    for (std::size_t i = 0; i < components_; ++i) {
      const double x = temperature - c2[i];
      const double a = scale[i] * (inverse_gap[i] - 1.0 / x);
      exponent[i] = a;
      outside |= static_cast<int>(!(x > 0.0)) |
                 static_cast<int>(!(a >= elementary::exp_core_lowest)) |
                 static_cast<int>(!(a <= elementary::exp_core_highest));
    }
    if (outside == 0) {
      for (std::size_t i = 0; i < components_; ++i)
        pressure[i] = factor[i] * elementary::exp_core(exponent[i]);
    } else {
      // One component outside the range sends all of them through the general function.
      for (std::size_t i = 0; i < components_; ++i)
        pressure[i] = methods::vapour_pressure(curves_[i], temperature);
    }
    for (std::size_t i = 0; i < components_; ++i)
      s.highest_pressure = std::max(s.highest_pressure, pressure[i]);
    // The table was built from the pressures just replaced; an equal rate at the new temperature
    // would otherwise reuse it.
    s.decay_valid = false;
  }
  s.sea_valid = true;
  // An identical record under other conditions ends the step differently. The per-particle memos
  // can stay, since their keys are the full argument of the function they remember.
  s.previous_valid = false;
  s.wind_bits = bits(wind);
  s.height_bits = bits(wave_height);
  s.temperature_bits = bits(temperature);
  s.water_density_bits = bits(water_density);
  s.wind = wind;
  // The key above holds the height as given, so a NaN matches the next NaN without this height
  // being derived again.
  s.height = std::isnan(wave_height) ? methods::fully_developed_wave_height(wind) : wave_height;
  s.temperature = temperature;
  s.water_density = water_density;
  s.fresh_density = fresh_density(temperature);
  s.andrade = oil_.andrade_constant * (1.0 / temperature - 1.0 / oil_.reference_temperature);
  s.delta = (water_density - s.fresh_density) / water_density;
  s.gas_temperature = methods::gas_constant * temperature;
  s.wind_transfer = methods::mass_transfer_wind_factor(wind);
  s.entrainment = methods::breaking_wave_entrainment(s.height, wind, water_density);
  const double ymax = oil_.max_water_fraction;
  // This is the factor by which the gap to the maximum water fraction shrinks in one step. The
  // test avoids dividing by a zero maximum, and 1 leaves the gap as it is.
  s.water_decay =
      ymax > 0 ? elementary::exp(
                     -(methods::emulsification_rate * (wind + 1.0) * (wind + 1.0) / ymax) * dt)
               : 1.0;
}

// Reads the record and writes nothing to it, so advance() can use the start values for its rates
// and later store the end values. Apart from r it depends on the conditions set in s, which must
// be set first.
Weathering::Emulsion Weathering::emulsion(const double* r, Moment moment, Scratch& s) const {
  const double total = r[field::mass_slot];
  const double weighted = r[field::weighted_slot];
  Emulsion e{};
  // A parcel with no mass left would give 0/0 here, so it takes the fresh mixture's density.
  const double mixture = total > 0 ? weighted / total : fresh_mixture_density_;
  // The components set only the relative change. With a fresh bulk density of 850 and a mixture
  // gone from 800 to 840 as light parts leave, the oil is at 850 × 1.05 = 892.5 kg/m³.
  e.oil_density = s.fresh_density * (mixture / fresh_mixture_density_);
  // step() admits released ids only; an unreleased row holds 0 in both slots and would give 0/0.
  const double evaporated = r[field::evaporated_slot] / r[field::released_mass_slot];
  // The effects of temperature and evaporation are added inside the exponent, so a single exp
  // covers both.
  const double oil_viscosity =
      oil_.viscosity *
      s.viscosity[moment](s.andrade + methods::evaporation_viscosity_constant * evaporated,
                          [](double x) { return elementary::exp(x); });
  const double y = r[field::water_fraction_slot];
  e.density = (1.0 - y) * e.oil_density + y * s.water_density;
  // Mooney's factor multiplies the dynamic viscosity ρ_o ν_o.
  e.viscosity = oil_viscosity * (e.oil_density / e.density) * s.mooney[moment](y, [](double w) {
    return elementary::exp(2.5 * w / (1.0 - methods::mooney_constant * w));
  });
  // 900 kg of oil at 900 kg/m³ is 1 m³; with a water fraction of 0.75 the emulsion fills 1 / 0.25
  // = 4 m³.
  e.volume = total / e.oil_density / (1.0 - y);
  e.thickness = terminal_thickness_;
  if (processes_.spreading) {
    const double spill = r[field::spill_volume_slot];
    const double age = r[field::age_slot];
    Scratch::Radius& memo = s.radius;
    // The scale and the start depend on both the spill volume and Δ, so a change in either
    // rebuilds the pair. Parcels of one spill in the same sea share it.
    if (!memo.valid || memo.spill != bits(spill) || memo.delta != bits(s.delta)) {
      memo = {true, bits(spill), bits(s.delta), methods::fay_viscous_scale(spill, s.delta),
              methods::fay_viscous_start_cubed(spill, s.delta)};
    }
    // The viscous phase starts at fay_viscous_start: age >= t0 compared as age³ >= t0³.
    const double time =
        age * age * age >= memo.start_cubed ? age : methods::fay_viscous_start(spill, s.delta);
    // fay_viscous_radius(spill, Δ, time), with its factor of spill and Δ shared.
    const double radius = memo.scale * std::sqrt(std::sqrt(time));
    // The circle is the slick of the whole spill; the parcel's share cuts it down to its own part.
    const double area = r[field::share_slot] * std::numbers::pi * radius * radius;
    e.thickness = std::max(terminal_thickness_, e.volume / area);
  }
  // Derived again from the final film, so that volume = area × thickness holds when the floor
  // applies. 1 m³ over 10000 m² would be a film of 0.0001 m; with a floor of 0.001 m the area
  // becomes 1000 m².
  e.area = e.volume / e.thickness;
  return e;
}

// Rates come from the state at the start of the step, then masses, water and age are updated, then
// the emulsion is evaluated again for the stored outputs. The ids must be distinct and at most
// `block` in number, since the local arrays have that size.
void Weathering::advance(const std::int64_t* ids, std::size_t ids_count, double dt, Scratch& s) {
  std::size_t count = 0;
  // Each phase runs over the block before the next, so that the particles' chains of divisions
  // and exps overlap.
  double* r[block];
  // A particle whose record is, bit for bit, the one the last particle computed had before this
  // step (in the same conditions) ends the step as that one does: its result is copied.
  double* copies[block];
  const double* sources[block];
  std::size_t copied = 0;
  const std::size_t bytes = stride_ * sizeof(double);
  {
    std::size_t computed = 0;
    for (std::size_t q = 0; q < ids_count; ++q) {
      double* rec = record(static_cast<std::size_t>(ids[q]));
      // Only the last computed record is compared: for records A A B A, the second A is copied,
      // but the last is computed again because B has replaced it. memcmp also matches the NaN
      // thickness of freshly released rows, and it covers every slot, age included.
      if (s.previous_valid && std::memcmp(rec, s.previous.data(), bytes) == 0) {
        copies[copied] = rec;
        sources[copied] = s.previous_record;
        ++copied;
        continue;
      }
      s.previous.resize(stride_);
      std::memcpy(s.previous.data(), rec, bytes);
      s.previous_record = rec;
      s.previous_valid = true;
      r[computed++] = rec;
    }
    count = computed;
  }

  Emulsion e[block];
  for (std::size_t q = 0; q < count; ++q) e[q] = emulsion(r[q], at_start, s);

  // Evaporation: m_i ← m_i exp(−rate P_i dt), dm_i/dt = −A K P_i x_i M_i/(R T) =
  // −(A K P_i/(R T n)) m_i. Dispersion: Q is per unit area of the slick and counts emulsion; the
  // oil is its (1 − Y) ρ_o/ρ_e share, removed from all components in proportion.
  double rate[block];
  double kept[block];
  bool evaporates[block];
  bool disperses[block];
  for (std::size_t q = 0; q < count; ++q) {
    const double start_mass = r[q][field::mass_slot];
    // With no mass left, moles_slot is zero as well, and the rate below would divide by it.
    evaporates[q] = start_mass > 0 && processes_.evaporation && s.wind > 0;
    rate[q] = 0;
    if (evaporates[q]) {
      // The slick's diameter: that of a circle of the whole spill's area at this parcel's film.
      const double diameter =
          2.0 * std::sqrt(e[q].area / (r[q][field::share_slot] * std::numbers::pi));
      const double transfer = s.wind_transfer * s.transfer(diameter, [](double d) {
        return elementary::pow(d, methods::matsugu_size_exponent);
      });
      // Holds everything except P_i, so one number serves all components. The moles are those at
      // the start of the step, which lets each component decay on its own instead of solving them
      // together.
      rate[q] = e[q].area * transfer / (s.gas_temperature * r[q][field::moles_slot]);
    }
    kept[q] = 1.0;
    disperses[q] = false;
    if (start_mass > 0 && processes_.dispersion && s.entrainment != 0.0) {
      const double qd = s.coefficient(e[q].viscosity, [](double nu) {
        return methods::dispersion_coefficient(nu);
      }) * s.entrainment;
      const double loss = qd * e[q].area * (1.0 - r[q][field::water_fraction_slot]) *
                          e[q].oil_density / e[q].density;
      if (loss > 0) {
        disperses[q] = true;
        // An exponential cannot take more than there is. Losing 2 kg/s from 100 kg keeps
        // exp(-0.2), about 82%, after 10 s; over 100 s a linear step would remove 200 kg, while
        // this keeps about 13.5%.
        kept[q] = s.kept(-loss / start_mass * dt, [](double x) { return elementary::exp(x); });
      }
    }
  }

  const double* densities = oil_.component_densities.data();
  const double* per_kg = moles_per_kg_.data();
  const double ymax = oil_.max_water_fraction;
  for (std::size_t q = 0; q < count; ++q) {
    double* rec = r[q];
    // The table is built in the same pass that uses it, so one per thread is enough, and
    // successive parcels with an equal rate share it. A parcel that does not evaporate leaves it
    // alone.
    if (evaporates[q] && (!s.decay_valid || s.rate_bits != bits(rate[q]))) {
      s.decay.resize(components_);
      double* __restrict decay = s.decay.data();
      const double* __restrict pressure = s.pressure.data();
      const double factor = -rate[q];
      // The exponents fall with P_i (rounding keeps the order): when the highest pressure's is
      // within exp_core's range, all are, and the loop has no branch.
      if (factor * s.highest_pressure * dt >= elementary::exp_core_lowest) {
        for (std::size_t i = 0; i < components_; ++i)
          decay[i] = elementary::exp_core(factor * pressure[i] * dt);
      } else {
        for (std::size_t i = 0; i < components_; ++i)
          decay[i] = elementary::exp_nonpositive(factor * pressure[i] * dt);
      }
      s.decay_valid = true;
      s.rate_bits = bits(rate[q]);
    }
    // Both losses, and the sums of the masses left, in one pass in component order.
    const double* decay = s.decay.data();
    // When this is false the table may be empty or belong to another rate, and the loop does not
    // read it.
    const bool evaporating = evaporates[q];
    const bool dispersing = disperses[q];
    const double keep = kept[q];
    double* m = rec + field::count_slot;
    double evaporated = 0;
    double dispersed = 0;
    double total = 0;
    double weighted = 0;
    double moles = 0;
    for (std::size_t i = 0; i < components_; ++i) {
      double mi = m[i];
      // Dispersion acts on what evaporation leaves. From 10 kg with a decay of 0.9 and keep = 0.5,
      // 1 kg evaporates, 4.5 kg disperses and 4.5 kg stays, so the parts still add up to 10.
      if (evaporating) {
        const double after = mi * decay[i];
        evaporated += mi - after;
        mi = after;
      }
      if (dispersing) {
        const double after = mi * keep;
        dispersed += mi - after;
        mi = after;
      }
      m[i] = mi;
      // Summed afresh from the components at each step instead of subtracting the losses, so
      // rounding cannot make the totals drift away from the masses.
      total += mi;
      weighted += mi * densities[i];
      moles += mi * per_kg[i];
    }
    if (evaporating) rec[field::evaporated_slot] += evaporated;
    if (dispersing) rec[field::dispersed_slot] += dispersed;

    const double start_water = rec[field::water_fraction_slot];
    // evaporated_slot already includes this step, so uptake can start in the very step that
    // reaches the onset: with an onset of 0.1 and 1000 kg released, at 100 kg evaporated. The
    // water then approaches the maximum without passing it: from 0.2 towards 0.8 with a decay of
    // 0.5 gives 0.8 - 0.6 × 0.5 = 0.5.
    if (processes_.emulsification && ymax > 0 && start_water < ymax &&
        rec[field::evaporated_slot] >= oil_.emulsion_onset * rec[field::released_mass_slot])
      rec[field::water_fraction_slot] = ymax - (ymax - start_water) * s.water_decay;

    // These slots and the age must be stored before the loop below, because emulsion() reads them
    // for the state at the end of the step.
    rec[field::mass_slot] = total;
    rec[field::weighted_slot] = weighted;
    rec[field::moles_slot] = moles;
    rec[field::age_slot] += dt;
  }

  for (std::size_t q = 0; q < count; ++q) {
    const Emulsion after = emulsion(r[q], at_end, s);
    r[q][field::density_slot] = after.density;
    r[q][field::viscosity_slot] = after.viscosity;
    r[q][field::volume_slot] = after.volume;
    r[q][field::thickness_slot] = after.thickness;
  }
  // Copying comes last because a source may belong to this block, and its row is complete only
  // now. A source from an earlier block is already final, as distinct ids mean a row is advanced
  // once per step.
  for (std::size_t c = 0; c < copied; ++c) std::memcpy(copies[c], sources[c], bytes);
}

std::vector<double> Weathering::field_values(std::size_t f) const {
  std::vector<double> out(particles_);
  for (std::size_t p = 0; p < particles_; ++p) out[p] = records_[p * stride_ + f];
  return out;
}

// Skips the fixed slots of each row and packs the masses: with 3 components, particle 2 fills
// out[6] to out[8].
std::vector<double> Weathering::component_mass() const {
  std::vector<double> out(particles_ * components_);
  for (std::size_t p = 0; p < particles_; ++p)
    std::copy_n(&records_[p * stride_ + field::count_slot], components_, &out[p * components_]);
  return out;
}

// Averages the volumes stored by release() or by the end of the last step, so water taken up is
// included. The empty case is refused first because the sum is divided by the number of ids.
double Weathering::mean_volume(std::span<const std::int64_t> ids) {
  require(!ids.empty(), "ids must hold at least one particle");
  check_ids(ids, true, "mean_volume");
  double sum = 0;
  for (const std::int64_t id : ids) sum += record(static_cast<std::size_t>(id))[field::volume_slot];
  return sum / static_cast<double>(ids.size());
}

// Every check finishes before any thread starts, so a refused argument leaves the records
// untouched and is thrown on the caller's thread.
void Weathering::step(std::span<const std::int64_t> ids, std::span<const double> wind_speed,
                      std::span<const double> wave_height,
                      std::span<const double> water_temperature,
                      std::span<const double> water_density, double dt) {
  const std::size_t n = ids.size();
  const std::string count = std::to_string(n);
  require(wind_speed.size() == n, "wind_speed must have one value per id (" + count + ")");
  require(wave_height.size() == n, "wave_height must have one value per id (" + count + ")");
  require(water_temperature.size() == n,
          "water_temperature must have one value per id (" + count + ")");
  require(water_density.size() == n, "water_density must have one value per id (" + count + ")");
  require(std::isfinite(dt) && dt > 0, "dt must be finite and positive, got " + std::to_string(dt));
  // The messages are built only for a refused value.
  const auto refuse = [](const char* name, const std::string& range, double value) {
    throw std::invalid_argument(std::string(name) + " must be " + range + ", got " +
                                std::to_string(value));
  };
  for (std::size_t j = 0; j < n; ++j) {
    // Conditions the same bits as the previous element's were accepted with them.
    if (j > 0 && bits(wind_speed[j]) == bits(wind_speed[j - 1]) &&
        bits(wave_height[j]) == bits(wave_height[j - 1]) &&
        bits(water_temperature[j]) == bits(water_temperature[j - 1]) &&
        bits(water_density[j]) == bits(water_density[j - 1]))
      continue;
    if (!within(wind_speed[j], 0.0, largest_wind))
      refuse("wind_speed", "finite, in [0, " + std::to_string(largest_wind) + "] m/s",
             wind_speed[j]);
    // NaN is let through for this input alone, as the request to derive the height from the wind.
    if (!std::isnan(wave_height[j]) && !within(wave_height[j], 0.0, largest_wave_height))
      refuse("wave_height", "NaN or finite, in [0, " + std::to_string(largest_wave_height) + "] m",
             wave_height[j]);
    if (!within(water_temperature[j], lowest_temperature, highest_temperature))
      refuse("water_temperature",
             "finite, in [" + std::to_string(lowest_temperature) + ", " +
                 std::to_string(highest_temperature) + "] K",
             water_temperature[j]);
    if (!within(water_density[j], lowest_water_density, highest_water_density))
      refuse("water_density",
             "finite, in [" + std::to_string(lowest_water_density) + ", " +
                 std::to_string(highest_water_density) + "] kg/m3",
             water_density[j]);
    // Spreading is driven by Δ, the relative density difference, which must be positive. Equal
    // densities are refused as well, and the temperature has passed its own range check by this
    // point.
    if (processes_.spreading && !(fresh_density(water_temperature[j]) < water_density[j]))
      refuse("water_density",
             "above the oil's density at the water temperature (" +
                 std::to_string(fresh_density(water_temperature[j])) +
                 " kg/m3) for the oil to float and spread",
             water_density[j]);
  }
  // Distinct ids also keep the threads apart: no two of them write the same row.
  check_ids(ids, true, "step");

  // Each call has its own Scratch; the threads share the oil's data read-only and write to
  // separate rows.
  const auto work = [&](std::size_t begin, std::size_t end) {
    Scratch scratch;
    // Blocks of consecutive particles in the same conditions (bit for bit).
    const auto same = [&](std::size_t a, std::size_t b) {
      return bits(wind_speed[a]) == bits(wind_speed[b]) &&
             bits(wave_height[a]) == bits(wave_height[b]) &&
             bits(water_temperature[a]) == bits(water_temperature[b]) &&
             bits(water_density[a]) == bits(water_density[b]);
    };
    // Twenty ids in the same conditions go as blocks of 8, 8 and 4, and set_conditions() returns
    // at once for the second and third. Unequal neighbours end a block early, so ids grouped by
    // conditions run cheaper.
    for (std::size_t j = begin; j < end;) {
      set_conditions(scratch, wind_speed[j], wave_height[j], water_temperature[j], water_density[j],
                     dt);
      std::size_t k = j + 1;
      while (k < end && k - j < block && same(j, k)) ++k;
      advance(&ids[j], k - j, dt, scratch);
      j = k;
    }
  };
  // With 8 threads allowed, 5000 ids give 5000 / 1024 = 4 workers. 1000 ids give 0, raised to 1,
  // and run on the calling thread; so does an empty call, which does nothing.
  const std::size_t workers = std::min(static_cast<std::size_t>(threads_),
                                       std::max<std::size_t>(1, n / particles_per_thread));
  if (workers <= 1) {
    work(0, n);
    return;
  }
  // Rounded up so that the chunks cover every id. For 4098 ids and 4 workers it is 1025, and min()
  // trims the last range to 3075 to 4098, which is 1023 ids.
  const std::size_t chunk = (n + workers - 1) / workers;
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w)
    pool.emplace_back(work, std::min(n, w * chunk), std::min(n, (w + 1) * chunk));
  // The calling thread takes the first chunk, which is why only workers - 1 threads are created.
  work(0, std::min(n, chunk));
  // The threads use this call's locals by reference, so they must finish before it returns.
  for (std::thread& t : pool) t.join();
}

}  // namespace oil
