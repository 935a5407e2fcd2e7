/*
 * Turns matrices of cell codes into the form an episode draws from: a water mask plus lists of
 * water cells and source candidates. A fixed list and procedural levels both go through task_map;
 * the list is converted once in the constructor and then held through a shared pointer to const,
 * while a level is generated anew on each generate call. Bad input is reported as
 * std::invalid_argument naming the map or level.
 */
#include "envs/task_maps.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr std::uint64_t most_levels = std::uint64_t{1} << 31;

TaskMap task_map(Eigen::MatrixXi codes, int margin, const std::string& name) {
  TaskMap map;
  map.codes = std::move(codes);
  const auto rows = static_cast<int>(map.codes.rows());
  const auto cols = static_cast<int>(map.codes.cols());
  if (rows == 0 || cols == 0) throw std::invalid_argument(name + " has no cells");
  map.water.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (map.codes(r, c) != 1) continue;
      // Row-major, unlike the column-major Eigen matrix: with 10 columns, cell (2, 3) is entry 23.
      map.water[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                static_cast<std::size_t>(c)] = 1;
      map.water_cells.push_back({r, c});
      // With 10 rows and margin 3, rows 3..6 pass; margin 5 leaves none.
      if (r >= margin && c >= margin && r < rows - margin && c < cols - margin) {
        map.source_cells.push_back({r, c});
      }
    }
  }
  if (map.water_cells.empty()) throw std::invalid_argument(name + " has no water cell (code 1)");
  // Runs after the water check, so source_cells is never empty on return.
  if (map.source_cells.empty()) map.source_cells = map.water_cells;
  return map;
}

}  // namespace

void ProceduralLevels::validate() const {
  generator.validate();
  if (count < 1 || count > most_levels) {
    throw std::invalid_argument("the number of levels must lie in 1.." +
                                std::to_string(most_levels) + ", got " + std::to_string(count));
  }
  // Summed in 64 bits, since 32 would wrap: first = 4294967295 passes with count 1, but count 2
  // gives 4294967296 and throws.
  if (std::uint64_t{first} + count - 1 > std::uint64_t{0xffffffffu}) {
    throw std::invalid_argument("levels " + std::to_string(first) + ".." +
                                std::to_string(std::uint64_t{first} + count - 1) +
                                " go past the last level seed, 4294967295");
  }
}

TaskMaps::TaskMaps(std::vector<Eigen::MatrixXi> maps, int source_edge_margin)
    : source_edge_margin_(source_edge_margin) {
  if (maps.empty()) throw std::invalid_argument("the task needs at least one map");
  std::vector<TaskMap> listed;
  listed.reserve(maps.size());
  for (std::size_t m = 0; m < maps.size(); ++m) {
    listed.push_back(task_map(std::move(maps[m]), source_edge_margin, "map " + std::to_string(m)));
  }
  listed_ = std::make_shared<const std::vector<TaskMap>>(std::move(listed));
}

TaskMaps::TaskMaps(const ProceduralLevels& levels, int source_edge_margin)
    : levels_(levels), source_edge_margin_(source_edge_margin) {
  levels.validate();
}

std::uint32_t TaskMaps::count() const {
  // listed_ stays null with procedural levels, so levels_ decides.
  return levels_ ? levels_->count : static_cast<std::uint32_t>(listed_->size());
}

TaskMap TaskMaps::generate(std::uint32_t k) const {
  const std::uint32_t seed = levels_->first + k;
  return task_map(generate_map(seed, levels_->generator), source_edge_margin_,
                  "level " + std::to_string(seed));
}
