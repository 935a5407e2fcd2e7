#include "levels/map_generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "numerics/mt19937.hpp"
#include "numerics/random_draws.hpp"

namespace {

constexpr int largest_side = 4096;
constexpr int most_octaves = 6;
// Lattice spacing of the first octave: about three features across the map.
constexpr double features_across = 3.0;
// Octaves stop once their lattice is finer than this many cells.
constexpr double finest_spacing = 1.5;
// Draws of the land, each with fewer highest cells, until the filled-in lakes add little.
constexpr int land_attempts = 4;

double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

// Adds `amplitude` times value noise on a lattice of `spacing` cells to `height` (row-major
// rows x cols), the lattice shifted by a random fraction of a spacing along each axis.
void add_octave(MT19937& engine, double spacing, double amplitude, int rows, int cols,
                std::vector<double>& height) {
  const int lattice_rows = static_cast<int>(rows / spacing) + 3;
  const int lattice_cols = static_cast<int>(cols / spacing) + 3;
  std::vector<double> lattice(static_cast<std::size_t>(lattice_rows) *
                              static_cast<std::size_t>(lattice_cols));
  for (double& value : lattice) value = uniform_real(engine, -1.0, 1.0);
  const double shift_row = uniform_real(engine, 0.0, 1.0);
  const double shift_col = uniform_real(engine, 0.0, 1.0);
  const auto at = [&](int i, int j) {
    return lattice[static_cast<std::size_t>(i) * static_cast<std::size_t>(lattice_cols) +
                   static_cast<std::size_t>(j)];
  };
  for (int r = 0; r < rows; ++r) {
    const double y = (r + 0.5) / spacing + shift_row;
    const int i = static_cast<int>(y);
    const double ty = smoothstep(y - i);
    for (int c = 0; c < cols; ++c) {
      const double x = (c + 0.5) / spacing + shift_col;
      const int j = static_cast<int>(x);
      const double tx = smoothstep(x - j);
      const double top = at(i, j) + (at(i, j + 1) - at(i, j)) * tx;
      const double bottom = at(i + 1, j) + (at(i + 1, j + 1) - at(i + 1, j)) * tx;
      height[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
             static_cast<std::size_t>(c)] += amplitude * (top + (bottom - top) * ty);
    }
  }
}

// Closeness of the cell centre (u, v) (u along the columns, v along the rows, both in [0, 1])
// to the side `side` (0 north, 1 east, 2 south, 3 west): 1 on that side, 0 on the opposite one.
double closeness(double u, double v, int side) {
  switch (side) {
    case 0:
      return 1.0 - v;
    case 1:
      return u;
    case 2:
      return v;
    default:
      return 1.0 - u;
  }
}

// The layout term at (u, v): in [-1, 1], high where land should be.
double layout_term(MapLayout layout, int side, double u, double v) {
  switch (layout) {
    case MapLayout::open_sea:
      return 0.0;
    case MapLayout::coast:
      return 2.0 * closeness(u, v, side) - 1.0;
    case MapLayout::strait: {
      // Land on `side` and its opposite: sides 0 and 2, or 1 and 3.
      const double t = std::max(closeness(u, v, side % 2), closeness(u, v, side % 2 + 2));
      return 2.0 * (2.0 * t - 1.0) - 1.0;
    }
    case MapLayout::bay: {
      // Land on every side but `side`.
      double t = 0.0;
      for (int other = 0; other < 4; ++other) {
        if (other != side) t = std::max(t, closeness(u, v, other));
      }
      return 2.0 * (2.0 * t - 1.0) - 1.0;
    }
  }
  return 0.0;
}

// Fills in as land every water cell outside the largest 4-connected body of water (the first
// found in row-major order among bodies of equal size).
void keep_largest_sea(int cols, std::vector<int>& water) {
  const std::size_t cells = water.size();
  std::vector<int> body(cells, -1);
  std::vector<std::size_t> stack;
  int best = -1;
  std::size_t best_size = 0;
  int bodies = 0;
  const auto c_of = [&](std::size_t k) {
    return static_cast<int>(k % static_cast<std::size_t>(cols));
  };
  for (std::size_t start = 0; start < cells; ++start) {
    if (water[start] == 0 || body[start] >= 0) continue;
    const int label = bodies++;
    std::size_t size = 0;
    body[start] = label;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t k = stack.back();
      stack.pop_back();
      ++size;
      const int c = c_of(k);
      const std::size_t w = static_cast<std::size_t>(cols);
      const std::size_t neighbours[4] = {k >= w ? k - w : cells, k + w < cells ? k + w : cells,
                                         c > 0 ? k - 1 : cells, c + 1 < cols ? k + 1 : cells};
      for (const std::size_t n : neighbours) {
        if (n < cells && water[n] != 0 && body[n] < 0) {
          body[n] = label;
          stack.push_back(n);
        }
      }
    }
    if (size > best_size) {
      best = label;
      best_size = size;
    }
  }
  for (std::size_t k = 0; k < cells; ++k) {
    if (water[k] != 0 && body[k] != best) water[k] = 0;
  }
}

}  // namespace

void MapGeneratorSettings::validate() const {
  if (rows < 8 || rows > largest_side) {
    throw std::invalid_argument("rows must lie in 8.." + std::to_string(largest_side) + ", got " +
                                std::to_string(rows));
  }
  if (cols < 8 || cols > largest_side) {
    throw std::invalid_argument("cols must lie in 8.." + std::to_string(largest_side) + ", got " +
                                std::to_string(cols));
  }
  if (!(land_fraction >= 0.0 && land_fraction <= 0.9)) {
    throw std::invalid_argument("land_fraction must lie in [0, 0.9], got " +
                                std::to_string(land_fraction));
  }
  if (!(roughness >= 0.0 && roughness <= 1.0)) {
    throw std::invalid_argument("roughness must lie in [0, 1], got " + std::to_string(roughness));
  }
}

MapLayout map_layout(std::uint32_t seed) {
  MT19937 engine(seed);
  return static_cast<MapLayout>(uniform_int(engine, 0, 3));
}

Eigen::MatrixXi generate_map(std::uint32_t seed, const MapGeneratorSettings& settings) {
  settings.validate();
  const int rows = settings.rows;
  const int cols = settings.cols;
  const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);

  MT19937 engine(seed);
  const auto layout = static_cast<MapLayout>(uniform_int(engine, 0, 3));
  const int side = uniform_int(engine, 0, 3);

  std::vector<double> height(cells, 0.0);
  const double persistence = 0.45 + 0.35 * settings.roughness;
  double spacing = std::max(rows, cols) / features_across;
  double amplitude = 1.0;
  double total = 0.0;
  for (int octave = 0; octave < most_octaves && spacing >= finest_spacing; ++octave) {
    add_octave(engine, spacing, amplitude, rows, cols, height);
    total += amplitude;
    amplitude *= persistence;
    spacing /= 2.0;
  }
  // The layout is as strong as the noise's largest possible swing, so it sets the shape while
  // the noise draws the coastline.
  const double strength = 0.4 * total;
  for (int r = 0; r < rows; ++r) {
    const double v = (r + 0.5) / rows;
    for (int c = 0; c < cols; ++c) {
      const double u = (c + 0.5) / cols;
      height[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
             static_cast<std::size_t>(c)] += strength * layout_term(layout, side, u, v);
    }
  }

  // The highest cells, ties broken by position, become land; the lakes this leaves are filled
  // in, which adds land, so the count of highest cells is lowered by that excess and the map
  // drawn again, a few times at most.
  const double wanted = settings.land_fraction * static_cast<double>(cells);
  std::vector<std::size_t> order(cells);
  for (std::size_t k = 0; k < cells; ++k) order[k] = k;
  const auto higher = [&](std::size_t a, std::size_t b) {
    return height[a] > height[b] || (height[a] == height[b] && a < b);
  };
  std::vector<int> water(cells, 1);
  std::vector<int> best;
  double best_miss = 0.0;
  double highest = std::floor(wanted + 0.5);
  for (int attempt = 0; attempt < land_attempts; ++attempt) {
    const auto land = static_cast<std::size_t>(highest);
    std::fill(water.begin(), water.end(), 1);
    if (land > 0) {
      std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(land - 1),
                       order.end(), higher);
      for (std::size_t k = 0; k < land; ++k) water[order[k]] = 0;
    }
    keep_largest_sea(cols, water);
    const auto land_now = static_cast<double>(std::count(water.begin(), water.end(), 0));
    const double excess = land_now - wanted;
    // The first draw, or a closer one, is kept.
    if (best.empty() || std::abs(excess) < best_miss) {
      best = water;
      best_miss = std::abs(excess);
    }
    if (excess < 0.5 + 0.005 * static_cast<double>(cells) || highest == 0.0) break;
    highest = std::max(0.0, std::floor(highest - excess + 0.5));
  }
  water.swap(best);

  Eigen::MatrixXi codes(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      codes(r, c) = water[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                          static_cast<std::size_t>(c)];
    }
  }
  return codes;
}
