/*
 * Builds a simulator from a matrix or a file path, with the settings given as a struct or as
 * positional arguments. The positional forms pack their arguments into the struct, and every form
 * ends in one constructor that takes a function making the map. That constructor copies the
 * settings, makes the map and calls construct, which checks the settings and then derives the
 * remaining state: coordinate grids, the generator's seed, the smoothing kernel and the per-cell
 * lookup tables. The map has to exist first, because its size and codes shape the grids and
 * tables.
 */
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

#include "numerics/deterministic_math.hpp"
#include "simulator/simulator.hpp"

namespace {

// Integer linear spacing of n values from 0 to n: k * (n div (n - 1)); a single value is 1.
int spaced(int n, int k) { return n == 1 ? 1 : k * (n / (n - 1)); }

// The fixed constructors' arguments, in their positional order.
SimulatorParameters positional(double dt, double kw, double kc, double gamma, double flow,
                               int number_of_sources, int max_contamination_value, int source_fuel,
                               int random_seed, bool triangular) {
  // Designated initialisers must keep the declaration order of the struct's fields. A field not
  // named here takes its default, so a setting missing from the positional list cannot be changed
  // through those constructors.
  return {.dt = dt,
          .kw = kw,
          .kc = kc,
          .gamma = gamma,
          .flow = flow,
          .number_of_sources = number_of_sources,
          .max_contamination_value = max_contamination_value,
          .source_fuel = source_fuel,
          .random_seed = random_seed,
          .triangular = triangular};
}

}  // namespace

// The lambda captures the parameter by reference and moves from it when called. That call happens
// inside the delegated constructor, while the parameter is still alive, and it must happen only
// once.
SIMULATOR::SIMULATOR(Eigen::MatrixXi base_matrix, const SimulatorParameters& parameters)
    : SIMULATOR([&] { return std::make_unique<MAP>(std::move(base_matrix)); }, parameters) {}

SIMULATOR::SIMULATOR(std::string filepath, const SimulatorParameters& parameters)
    : SIMULATOR([&] { return std::make_unique<MAP>(std::move(filepath)); }, parameters) {}

SIMULATOR::SIMULATOR(Eigen::MatrixXi base_matrix, double _dt, double _kw, double _kc, double _gamma,
                     double _flow, int _number_of_sources, int _max_contamination_value,
                     int _source_fuel, int _random_seed, bool _triangular)
    : SIMULATOR(std::move(base_matrix),
                positional(_dt, _kw, _kc, _gamma, _flow, _number_of_sources,
                           _max_contamination_value, _source_fuel, _random_seed, _triangular)) {}

SIMULATOR::SIMULATOR(std::string _filepath, double _dt, double _kw, double _kc, double _gamma,
                     double _flow, int _number_of_sources, int _max_contamination_value,
                     int _source_fuel, int _random_seed, bool _triangular)
    : SIMULATOR(std::move(_filepath),
                positional(_dt, _kw, _kc, _gamma, _flow, _number_of_sources,
                           _max_contamination_value, _source_fuel, _random_seed, _triangular)) {}

// The map is built after the seed device is opened and before everything that depends on it.
SIMULATOR::SIMULATOR(const std::function<std::unique_ptr<MAP>()>& make_map,
                     const SimulatorParameters& parameters)
    : dt(parameters.dt),
      kw(parameters.kw),
      kc(parameters.kc),
      gamma(parameters.gamma),
      flow(parameters.flow),
      number_of_sources(parameters.number_of_sources),
      max_contamination_value(parameters.max_contamination_value),
      source_fuel(parameters.source_fuel),
      random_seed(parameters.random_seed),
      seed_device("default"),
      triangular(parameters.triangular) {
  // If making the map throws, construction ends here and the members already initialised are
  // destroyed.
  map = make_map();
  construct();
}

// Everything after the map, common to both constructors.
void SIMULATOR::construct() {
  // A NaN or infinite coefficient would turn every position it touches into NaN, and the
  // particles would silently vanish from the map; refuse it instead.
  const std::pair<const char*, double> coefficients[] = {
      {"_dt", dt}, {"_kw", kw}, {"_kc", kc}, {"_gamma", gamma}, {"_flow", flow}};
  // The names carry the underscore of the positional constructors' arguments, so the message
  // points at what such a caller passed.
  for (const auto& [name, value] : coefficients) {
    if (!std::isfinite(value)) {
      throw std::runtime_error(std::string(name) + " must be a finite number, got " +
                               std::to_string(value));
    }
  }
  // Checked before the count is used as a matrix dimension below. Zero is accepted and gives a
  // matrix with no columns.
  if (number_of_sources < 0) {
    throw std::runtime_error("number of sources must not be negative, got " +
                             std::to_string(number_of_sources));
  }
  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;

  source_points = SharedMatrix<int>::zero(2, number_of_sources);

  // Both grids are indexed by column first and row second; x holds the row coordinate and y the
  // column coordinate.
  x = SharedMatrix<int>(cols, rows);
  y = SharedMatrix<int>(cols, rows);
  for (int i = 0; i < cols; ++i) {
    for (int j = 0; j < rows; ++j) {
      // With three or more rows the integer quotient in spaced is 1, so the value is simply j. Two
      // rows give 0 and 2, and a single row gives 1.
      x(i, j) = spaced(rows, j);
      y(i, j) = spaced(cols, i);
    }
  }

  if (random_seed == -1) {
    generator.seed(seed_device());
    std::cout << "no seed specified (-1), using random seed" << std::endl;
  } else {
    // Only -1 asks for a random seed. Other negative values wrap modulo 2^32 and stay
    // reproducible: -2 seeds with 4294967294.
    generator.seed(static_cast<std::uint32_t>(random_seed));
  }

  constexpr double pi = 3.141592653589793;
  const double s = gaussian_sigma;
  for (int a = -2; a <= 2; ++a) {
    for (int b = -2; b <= 2; ++b) {
      const double d = std::sqrt(static_cast<double>(a * a + b * b));
      // Squaring the rounded root does not always give back a * a + b * b: the root of 2 squared
      // is 2.0000000000000004. Simplifying the expression can therefore change the last bits of a
      // weight, and with them the reproducibility of a run.
      const double w = detmath::exp(-(d * d) / (2.0 * s * s)) / (pi * 2.0 * s * s);
      gaussian_kernel[a + 2][b + 2] = w;
      // The weights are stored as they are, not scaled to add up to 1; their total is kept beside
      // them.
      gaussian_kernel_sum += w;
    }
  }

  cell_codes.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  for (const auto& [n, codes] : map->columns) {
    // Codes are stored column after column: with 4 rows, row 1 of column 2 lands at 2 * 4 + 1 = 9.
    // A column must not hold more than rows codes, or the copy would run into the next column or
    // past the end.
    std::copy(codes.begin(), codes.end(),
              cell_codes.begin() + static_cast<std::ptrdiff_t>(n) * rows);
  }
  // Rounds up to whole 64-bit words: 64 cells take one word and 65 take two.
  visitable_bits.assign((cell_codes.size() + 63) / 64, 0);
  for (std::size_t i = 0; i < cell_codes.size(); ++i) {
    // Only code 1 sets a bit; cell 70 is bit 6 of word 1. The shifted one must be 64 bits wide,
    // because shifting an int that far is undefined.
    if (cell_codes[i] == 1) visitable_bits[i / 64] |= std::uint64_t{1} << (i % 64);
  }
}
