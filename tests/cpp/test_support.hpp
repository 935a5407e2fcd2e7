#pragma once

// Small helpers shared by the simulator's test suites.

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"

namespace test_support {

using Cells = std::vector<std::pair<int, int>>;

// 2 x N, column k holding (row, column) of point k: the layout of source points.
inline Eigen::MatrixXi points(const Cells& cells) {
  Eigen::MatrixXi m(2, static_cast<Eigen::Index>(cells.size()));
  for (Eigen::Index k = 0; k < m.cols(); ++k) {
    m(0, k) = cells[static_cast<std::size_t>(k)].first;
    m(1, k) = cells[static_cast<std::size_t>(k)].second;
  }
  return m;
}

// 24 x 30 water with an island and a strip of land: particles meet coasts, fill cells, search
// for free cells and leave over the edges.
inline Eigen::MatrixXi coast() {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(24, 30);
  codes.block(8, 10, 6, 8).setZero();
  codes.block(21, 0, 3, 30).setZero();
  return codes;
}

// A simulation whose sources emit, fill cells and search for free ones on `coast()` within a few
// steps: the parameters of the particle tracking, transfer and live-settings suites.
inline SimulatorParameters busy() {
  return {.dt = 1.5,
          .kw = 0.7,
          .kc = 1.3,
          .gamma = 0.6,
          .flow = 2.5,
          .number_of_sources = 2,
          .max_contamination_value = 3,
          .source_fuel = 400,
          .random_seed = 11,
          .triangular = false};
}

// Exact equality of two matrices (shape and every coefficient), printing both on failure.
template <typename A, typename B>
testing::AssertionResult same(const A& got, const B& expected) {
  if (got.rows() != expected.rows() || got.cols() != expected.cols()) {
    return testing::AssertionFailure()
           << "shape " << got.rows() << "x" << got.cols() << ", expected " << expected.rows() << "x"
           << expected.cols();
  }
  if (!(got == expected)) {
    return testing::AssertionFailure() << "got\n" << got << "\nexpected\n" << expected;
  }
  return testing::AssertionSuccess();
}

// Calls step on a simulator that has no episode yet: it must refuse without printing and without
// touching the engine.
template <typename Simulator>
testing::AssertionResult step_refused(Simulator& sim) {
  const auto engine = sim.generator;
  testing::internal::CaptureStdout();
  std::string error;
  try {
    sim.step();
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  if (error != "Environment not initiated!") {
    return testing::AssertionFailure() << "step gave \"" << error << "\"";
  }
  if (!printed.empty()) return testing::AssertionFailure() << "step printed \"" << printed << "\"";
  if (!(sim.generator == engine)) return testing::AssertionFailure() << "step drew numbers";
  return testing::AssertionSuccess();
}

}  // namespace test_support
