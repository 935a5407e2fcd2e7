#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "numerics/random_draws.hpp"
#include "simulator/current_field.hpp"
#include "simulator/simulator.hpp"

namespace {

// The source-point errors are printed, then raised with the same text.
[[noreturn]] void refuse(const char* format, int a, int b, int c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  std::cout << text << std::endl;
  throw std::runtime_error(text);
}

}  // namespace

void SIMULATOR::reset(int _seed, Eigen::MatrixXi _source_points_pos) {
  if (_seed != -1) {
    random_seed = _seed;
    generator.seed(static_cast<std::uint32_t>(_seed));
  }
  step_count = 0;

  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;
  const Eigen::MatrixXi& given = _source_points_pos;

  // The new episode is built aside, drawing from a copy of the engine, and committed only once
  // it is complete: a failure at any point leaves the previous episode and the engine as they
  // were.
  MT19937 engine = generator;
  SharedMatrix<int> sources;
  if (given.size() > 0) {
    if (given.rows() != 2 || given.cols() != number_of_sources) {
      refuse("bad source points shape %dx%d when it should be %dx2", static_cast<int>(given.cols()),
             static_cast<int>(given.rows()), number_of_sources);
    }
    for (Eigen::Index k = 0; k < given.cols(); ++k) {
      const int r = given(0, k);
      const int c = given(1, k);
      if (r > rows - 1 || c > cols - 1) {
        refuse("bad source point position %d,%d is out of bounds", r, c);
      }
      if (r < 0 || c < 0 || code_at(r, c) != 1) {
        refuse("bad source point position %d,%d is not visitable", r, c);
      }
    }
    sources = SharedMatrix<int>::from(given);
  } else if (number_of_sources > 0) {
    const auto& cells = map->visitable_cells;
    if (cells.empty()) {
      throw std::runtime_error("cannot place " + std::to_string(number_of_sources) +
                               " source points at random: the map has no visitable cell");
    }
    sources = SharedMatrix<int>(2, number_of_sources);
    for (int k = 0; k < number_of_sources; ++k) {
      const auto& cell = cells[static_cast<std::size_t>(
          uniform_int(engine, 0, static_cast<int>(cells.size()) - 1))];
      sources(0, k) = cell.first;
      sources(1, k) = cell.second;
    }
  } else {
    sources = SharedMatrix<int>::from(source_points.view());
  }

  auto wind = SharedMatrix<double>(2, 1);
  wind(0, 0) = uniform_real(engine, -1.0, 1.0);
  wind(1, 0) = uniform_real(engine, -1.0, 1.0);

  auto particles = SharedMatrix<double>::from(sources.view());

  SharedMatrix<double> new_u;
  SharedMatrix<double> new_v;
  if (!triangular) {
    cellular_current(rows, cols, x, y, engine, new_u, new_v);
  } else if (sources.cols() > 0) {
    triangular_current(rows, cols, sources(0, 0), sources(1, 0), triangular_amplitude,
                       triangular_exponent, engine, new_u, new_v);
  } else {
    // No source, no centre: the field stays still.
    new_u = SharedMatrix<double>::zero(cols, rows);
    new_v = SharedMatrix<double>::zero(cols, rows);
  }

  auto counts = SharedMatrix<int>::zero(rows, cols);
  for (Eigen::Index k = 0; k < particles.cols(); ++k) {
    counts(static_cast<int>(particles(0, k)), static_cast<int>(particles(1, k))) += 1;
  }

  // Commit: nothing below can fail.
  generator = engine;
  source_points.swap(sources);
  wind_speed.swap(wind);
  contamination_position.swap(particles);
  u.swap(new_u);
  v.swap(new_v);
  density.swap(counts);
  initiated = true;
}
