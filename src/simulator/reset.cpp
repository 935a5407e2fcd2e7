#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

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

  // The current field's draws are the episode's last ones.
  CellularCurrent cellular;
  TriangularCurrent centred;
  const bool still = triangular && sources.cols() == 0;  // no source, no centre: no current
  if (!triangular) {
    cellular = CellularCurrent::draw(rows, cols, engine);
  } else if (!still) {
    centred = TriangularCurrent::draw(rows, cols, sources(0, 0), sources(1, 0),
                                      triangular_amplitude, triangular_exponent, engine);
  }

  // The grids are written into the blocks they had when nobody else holds them (no allocation
  // and no fresh pages to fault in), into new blocks otherwise. Every allocation comes first.
  const Eigen::Index cells = static_cast<Eigen::Index>(rows) * cols;
  const bool reuse_u = u.reusable_for(cells);
  const bool reuse_v = v.reusable_for(cells);
  const bool reuse_density = density.reusable_for(cells);
  SharedMatrix<double> new_u = reuse_u ? SharedMatrix<double>() : SharedMatrix<double>(cols, rows);
  SharedMatrix<double> new_v = reuse_v ? SharedMatrix<double>() : SharedMatrix<double>(cols, rows);
  SharedMatrix<int> counts = reuse_density ? SharedMatrix<int>() : SharedMatrix<int>(rows, cols);

  // The first particles are numbered 0..N-1 when particles are tracked.
  std::vector<std::int64_t> ids;
  std::vector<std::uint8_t> stopped;
  if (tracking.enabled) {
    ids.resize(static_cast<std::size_t>(particles.cols()));
    std::iota(ids.begin(), ids.end(), std::int64_t{0});
    stopped.assign(ids.size(), 0);
  }

  // Commit: nothing below can fail.
  if (reuse_u) {
    u.reshape_in_place(cols, rows);
    new_u.swap(u);
  }
  if (reuse_v) {
    v.reshape_in_place(cols, rows);
    new_v.swap(v);
  }
  if (reuse_density) {
    density.reshape_in_place(rows, cols);
    counts.swap(density);
  }
  if (!triangular) {
    cellular.write(rows, cols, x, y, new_u.data(), new_v.data());
  } else if (!still) {
    centred.write(rows, cols, new_u.data(), new_v.data());
  } else {
    std::fill_n(new_u.data(), cells, 0.0);
    std::fill_n(new_v.data(), cells, 0.0);
  }
  std::fill_n(counts.data(), cells, 0);
  for (Eigen::Index k = 0; k < particles.cols(); ++k) {
    counts(static_cast<int>(particles(0, k)), static_cast<int>(particles(1, k))) += 1;
  }

  generator = engine;
  source_points.swap(sources);
  wind_speed.swap(wind);
  contamination_position.swap(particles);
  u.swap(new_u);
  v.swap(new_v);
  density.swap(counts);
  tracking.ids.swap(ids);
  tracking.stopped.swap(stopped);
  tracking.next_id = static_cast<std::int64_t>(tracking.ids.size());
  initiated = true;
}
