// Particle tracking: a tracked simulator has the history of an untracked one, numbers its
// particles in the order of release, carries each number with its particle through the
// compaction of a step, drops the numbers of particles that leave the map and marks those whose
// move a coast refused.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::busy;
using test_support::coast;
using test_support::points;
using test_support::same;

TEST(ParticleTracking, ChangesNothingOfTheHistoryAndNumbersInReleaseOrder) {
  SIMULATOR plain(coast(), busy());
  SIMULATOR tracked(coast(), busy());
  tracked.tracking.enabled = true;
  const Eigen::MatrixXi sources = points({{5, 5}, {16, 22}});
  plain.reset(-1, sources);
  tracked.reset(-1, sources);
  EXPECT_EQ(tracked.tracking.ids, (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(plain.tracking.ids.empty());
  const int fuel = tracked.source_fuel;
  bool someone_left = false;
  for (int step = 0; step < 120; ++step) {
    tracked.step();
    plain.step();
    ASSERT_TRUE(same(tracked.contamination_position.view(), plain.contamination_position.view()))
        << "step " << step;
    ASSERT_TRUE(same(tracked.density.view(), plain.density.view())) << "step " << step;
    const std::vector<std::int64_t>& ids = tracked.tracking.ids;
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(tracked.contamination_position.cols()));
    ASSERT_EQ(tracked.tracking.stopped.size(), ids.size());
    // Every release got the next number: the sources' two, then one per unit of fuel spent.
    ASSERT_EQ(tracked.tracking.next_id, 2 + (fuel - tracked.source_fuel));
    for (std::size_t k = 1; k < ids.size(); ++k) ASSERT_LT(ids[k - 1], ids[k]) << "step " << step;
    if (!ids.empty()) {
      ASSERT_LT(ids.back(), tracked.tracking.next_id);
    }
    const auto released = static_cast<std::size_t>(tracked.tracking.next_id);
    someone_left = someone_left || ids.size() < released;
  }
  EXPECT_TRUE(someone_left) << "no particle left the map: the test map is too calm";
}

// No dispersion and a wind along the columns only: every particle moves by exactly the wind
// each step unless land stops it, so a particle's number must follow its own positions.
TEST(ParticleTracking, NumbersFollowTheirParticlesThroughLeavingAndStopping) {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(20, 20);
  codes.block(0, 12, 10, 2).setZero();  // a pier across rows 0..9 at columns 12..13
  SIMULATOR sim(codes, {.dt = 1.0,
                        .kw = 1.0,
                        .kc = 0.0,
                        .gamma = 0.0,
                        .flow = 0.0,
                        .number_of_sources = 6,
                        .max_contamination_value = 10,
                        .source_fuel = 0,
                        .random_seed = 5,
                        .triangular = false});
  sim.tracking.enabled = true;
  sim.reset(-1, points({{1, 2}, {4, 7}, {9, 10}, {10, 3}, {15, 1}, {19, 11}}));
  sim.wind_speed(0, 0) = 0.0;
  sim.wind_speed(1, 0) = 0.75;

  std::map<std::int64_t, Eigen::Vector2d> last;
  for (Eigen::Index k = 0; k < sim.contamination_position.cols(); ++k) {
    last[sim.tracking.ids[static_cast<std::size_t>(k)]] = sim.contamination_position.view().col(k);
  }
  for (int step = 0; step < 30; ++step) {
    sim.step();
    std::map<std::int64_t, Eigen::Vector2d> now;
    for (Eigen::Index k = 0; k < sim.contamination_position.cols(); ++k) {
      const std::int64_t id = sim.tracking.ids[static_cast<std::size_t>(k)];
      const Eigen::Vector2d p = sim.contamination_position.view().col(k);
      now[id] = p;
      const Eigen::Vector2d was = last.at(id);
      const bool stopped = sim.tracking.stopped[static_cast<std::size_t>(k)] != 0;
      const int target_column = static_cast<int>(was(1) + 0.75);
      if (stopped) {
        EXPECT_EQ(p, was) << "particle " << id << " step " << step;
        EXPECT_EQ(codes(static_cast<int>(was(0)), target_column), 0) << "particle " << id;
      } else {
        EXPECT_EQ(p(0), was(0)) << "particle " << id << " step " << step;
        EXPECT_EQ(p(1), was(1) + 0.75) << "particle " << id << " step " << step;
      }
    }
    for (const auto& [id, was] : last) {
      if (now.count(id) == 0) {
        EXPECT_GE(was(1) + 0.75, 20.0) << "particle " << id << " vanished inside the map";
      }
    }
    last = std::move(now);
  }
  // The three particles above the pier stay against it; the three below it left the map.
  ASSERT_EQ(sim.tracking.ids, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(sim.tracking.stopped, (std::vector<std::uint8_t>{1, 1, 1}));
}

TEST(ParticleTracking, ResetNumbersAgainFromZero) {
  SIMULATOR sim(coast(), busy());
  sim.tracking.enabled = true;
  sim.reset(-1, points({{5, 5}, {16, 22}}));
  for (int step = 0; step < 20; ++step) sim.step();
  ASSERT_GT(sim.tracking.next_id, 2);
  sim.reset(3, points({{2, 2}, {3, 3}}));
  EXPECT_EQ(sim.tracking.ids, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(sim.tracking.stopped, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(sim.tracking.next_id, 2);
}

}  // namespace
