/*
 * Steps a simulator over open water and expects particles at the end.
 */
#include <gtest/gtest.h>
#include "simulator/simulator.hpp"
TEST(Smoke, Runs) {
  Eigen::MatrixXi m = Eigen::MatrixXi::Ones(20, 20);
  SIMULATOR sim(m, 1.0, 0.5, 1.0, 1.0, 50.0, 3, 5, 1000, 7, false);
  // Without this first, step throws std::runtime_error.
  sim.reset(-1, Eigen::MatrixXi());
  for (int i = 0; i < 20; ++i) sim.step();
  EXPECT_GT(sim.contamination_position.cols(), 0);
}
