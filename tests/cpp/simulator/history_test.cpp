// The reproducibility promise: a seed names one history, on every machine and in every release.
// The run below was recorded once; a different checksum means that existing seeds now give
// other histories (a changed draw order, compiler flags that contract or reorder floating-point
// expressions, a changed elementary function), which users comparing runs would notice.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"

namespace {

// FNV-1a over the bytes of the values.
struct Checksum {
  std::uint64_t value = 1469598103934665603ull;
  template <typename T>
  void add(const T& x) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &x, sizeof(T));
    for (unsigned char b : bytes) value = (value ^ b) * 1099511628211ull;
  }
};

Eigen::MatrixXi coast_map() {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(40, 50);
  for (int c = 0; c < 50; ++c) {
    for (int r = 0; r < 40; ++r) {
      if (r > 30 + (c * 7) % 5 || (r - 12) * (r - 12) + (c - 25) * (c - 25) < 20) codes(r, c) = 0;
    }
  }
  codes(5, 5) = 2;
  return codes;
}

std::uint64_t history(bool triangular) {
  SIMULATOR sim(coast_map(), {.dt = 1.0,
                              .kw = 0.5,
                              .kc = 1.0,
                              .gamma = 1.0,
                              .flow = 3.0,
                              .number_of_sources = 3,
                              .max_contamination_value = 4,
                              .source_fuel = 600,
                              .random_seed = 2026,
                              .triangular = triangular});
  sim.reset(-1, Eigen::MatrixXi());
  Checksum sum;
  for (int step = 0; step < 80; ++step) {
    testing::internal::CaptureStdout();
    sim.step();
    testing::internal::GetCapturedStdout();
    sum.add(sim.contamination_position.cols());
    for (Eigen::Index k = 0; k < sim.contamination_position.size(); ++k) {
      sum.add(sim.contamination_position.data()[k]);
    }
  }
  for (Eigen::Index k = 0; k < sim.u.size(); ++k) sum.add(sim.u.data()[k]);
  for (Eigen::Index k = 0; k < sim.v.size(); ++k) sum.add(sim.v.data()[k]);
  const Eigen::MatrixXd smoothed = sim.get_normalized_density(true);
  for (Eigen::Index k = 0; k < smoothed.size(); ++k) sum.add(smoothed.data()[k]);
  return sum.value;
}

TEST(History, RecordedRunsReplayBitForBit) {
  const std::uint64_t cellular = history(false);
  const std::uint64_t triangular = history(true);
  // In the test report as well (--gtest_output=xml), so that builds on other compilers and
  // machines can be compared side by side.
  RecordProperty("cellular_checksum", std::to_string(cellular));
  RecordProperty("triangular_checksum", std::to_string(triangular));
  EXPECT_EQ(cellular, 1858970194641400862ull);
  EXPECT_EQ(triangular, 14818004081462074575ull);
}

}  // namespace
