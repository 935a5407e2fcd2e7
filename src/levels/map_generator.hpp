#pragma once

#include <cstdint>

#include <Eigen/Dense>

// Procedural maps: coastlines, bays, islands and straits drawn from a seed, so that an agent
// meets a new map every episode instead of learning one by heart.
//
// A map is the land of a height field. The field is fractal value noise (octaves of random
// values on coarser and coarser lattices, blended with smoothstep weights, each octave
// `persistence` times as strong as the one before) plus a layout term that gives the map its
// shape, one of four drawn from the seed:
//   open sea: islands only, no layout term;
//   coast:    land rising towards one side (north, east, south or west);
//   strait:   land rising towards two opposite sides, a channel of water between them;
//   bay:      land rising towards three sides, open water on the fourth.
// The highest cells become land (code 0), the others water (code 1). Water that does not belong
// to the largest 4-connected body of water is then filled in as land, so every water cell is
// reachable from every other: a map's sources and drones are always in one sea. The number of
// highest cells is chosen so that the land share after the filling is close to
// `land_fraction`: within 2 to 4 % of the cells on average, and up to a third off on the few
// maps whose sea splits into two large parts (the smaller one is filled in).
//
// Every step uses additions, multiplications and divisions of doubles and the simulator's
// random draws (numerics/random_draws.hpp), so a seed gives the same map on every machine.
struct MapGeneratorSettings {
  int rows = 64;
  int cols = 64;
  // Share of the cells that are land, in [0, 0.9].
  double land_fraction = 0.35;
  // 0 smooth coasts with few large features .. 1 ragged coasts with many small islands.
  double roughness = 0.5;

  // Throws std::invalid_argument naming the first setting out of its range: rows and cols in
  // 8..4096, land_fraction in [0, 0.9], roughness in [0, 1].
  void validate() const;
};

// The layouts, in the order of the draw that picks one.
enum class MapLayout { open_sea = 0, coast = 1, strait = 2, bay = 3 };

// The map of `seed` (rows x cols cell codes, 1 water, 0 land). Throws what validate throws.
Eigen::MatrixXi generate_map(std::uint32_t seed, const MapGeneratorSettings& settings);

// The layout that generate_map draws for `seed` (the first draw of the map's engine).
MapLayout map_layout(std::uint32_t seed);
