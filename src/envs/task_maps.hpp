#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include "levels/map_generator.hpp"

// Procedural levels: level k is the generated map of seed `first + k`, k in 0..count-1.
struct ProceduralLevels {
  MapGeneratorSettings generator;
  std::uint32_t first = 0;
  std::uint32_t count = 1;

  // Throws std::invalid_argument for generator settings out of range, a count outside
  // 1..2^31, or levels past seed 2^32 - 1.
  void validate() const;
};

// A map as the spill-map task uses it: its codes, its water cells and the cells its sources
// may take.
struct TaskMap {
  Eigen::MatrixXi codes;
  std::vector<std::uint8_t> water;  // row-major, 1 where the code is 1
  std::vector<std::array<int, 2>> water_cells;
  // The water cells at least `source_edge_margin` cells from every border (all water cells when
  // the map has none such).
  std::vector<std::array<int, 2>> source_cells;
};

// Where a task's episodes take their maps from: a fixed list of maps, built once and shared by
// every task made from the same TaskMaps (the envs of a batch), or procedural levels, which a
// task generates when an episode draws them.
class TaskMaps {
 public:
  // Throws std::invalid_argument for an empty list or a map without cells or water.
  TaskMaps(std::vector<Eigen::MatrixXi> maps, int source_edge_margin);
  // Throws what ProceduralLevels::validate throws.
  TaskMaps(const ProceduralLevels& levels, int source_edge_margin);

  bool procedural() const { return levels_.has_value(); }
  // Maps in the list, or levels.
  std::uint32_t count() const;
  const std::optional<ProceduralLevels>& levels() const { return levels_; }
  int source_edge_margin() const { return source_edge_margin_; }

  // Map k of the list (not procedural).
  const TaskMap& listed(std::uint32_t k) const { return (*listed_)[k]; }
  // The map of level k (procedural).
  TaskMap generate(std::uint32_t k) const;

 private:
  std::shared_ptr<const std::vector<TaskMap>> listed_;
  std::optional<ProceduralLevels> levels_;
  int source_edge_margin_ = 0;
};
