#pragma once

#include <string>

#include <Eigen/Dense>

// The R x C cell codes of the map file at `path`, read by the simulator's own reader (MAP), so
// that a map file means the same to the tasks as to the simulator. Throws what MAP throws.
Eigen::MatrixXi read_map_codes(const std::string& path);
