// Asynchronous stepping: envs received in whatever order the worker threads finish them follow,
// env by env, the trajectories of the synchronous batch; misuse throws at once, never waits.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "envs/spill_map_async.hpp"
#include "spill_map_support.hpp"

namespace {

constexpr int envs = 5;
// Steps compared per env. Each history then holds steps + 1 results, the reset's at index 0.
constexpr int steps = 16;
constexpr auto n_envs = static_cast<std::size_t>(envs);
constexpr auto n_steps = static_cast<std::size_t>(steps);

std::size_t at(int index) { return static_cast<std::size_t>(index); }

using spill_support::quick_config;

TaskMaps maps() { return TaskMaps(spill_support::quick_maps(), quick_config().source_edge_margin); }

// Env i gets seed 7 + i, so seeds 7 to 11. Different seeds let a result delivered under the wrong
// env id show up as a mismatch.
std::vector<std::optional<std::uint32_t>> seeds() {
  std::vector<std::optional<std::uint32_t>> out;
  for (std::uint32_t i = 0; i < envs; ++i) out.emplace_back(7 + i);
  return out;
}

// One env's result: its observation and its reward.
struct Result {
  std::vector<float> observation;
  float reward = 0.0f;
  // Exact comparison, floats included: both ways of stepping must agree to the last bit, with no
  // tolerance.
  bool operator==(const Result&) const = default;
};

// Copies the env's slice out of the batch, since a later step writes new results there. After a
// reset the reward is set to 0 without reading rewards().
Result result_of(const SpillMapBatch& batch, int env, bool from_reset) {
  const std::size_t size = batch.observation_size();
  const auto begin = batch.observations().begin() + static_cast<std::ptrdiff_t>(at(env) * size);
  return {std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(size)),
          from_reset ? 0.0f : batch.rewards()[at(env)]};
}

// actions[i][k]: env i's k-th action.
std::vector<std::vector<int>> actions() {
  std::mt19937 engine(3);
  std::uniform_int_distribution<int> action(0, 8);
  // 64 actions per env for 16 compared steps: a fast env keeps being stepped while the slowest
  // catches up, and needs actions beyond the sixteenth.
  std::vector<std::vector<int>> out(n_envs, std::vector<int>(4 * n_steps));
  for (auto& row : out)
    for (int& a : row) a = action(engine);
  return out;
}

TEST(SpillMapAsync, EachEnvFollowsItsSynchronousTrajectory) {
  const auto plan = actions();
  for (const auto mode : {SpillMapAutoreset::next_step, SpillMapAutoreset::same_step}) {
    SpillMapBatch batch(maps(), quick_config(), envs, 1, mode);
    batch.reset(seeds(), {}, {});
    std::vector<std::vector<Result>> expected(n_envs);
    // Index 0 is the reset's result, so the result of action k lands at index k + 1.
    for (int i = 0; i < envs; ++i) expected[at(i)].push_back(result_of(batch, i, true));
    for (std::size_t k = 0; k < n_steps; ++k) {
      std::vector<int> step(n_envs);
      for (std::size_t i = 0; i < n_envs; ++i) step[i] = plan[i][k];
      batch.step(step);
      for (int i = 0; i < envs; ++i) expected[at(i)].push_back(result_of(batch, i, false));
    }
    // Both sizes are below the 5 envs, so recv can return some envs while others are still being
    // stepped, and the order of arrival can vary.
    for (const int batch_size : {1, 3}) {
      SpillMapAsync async(maps(), quick_config(), envs, batch_size, 3, mode, false);
      async.reset(seeds(), {});
      std::vector<std::vector<Result>> got(n_envs);
      auto fewest = [&] {
        std::size_t least = got[0].size();
        for (const auto& h : got) least = std::min(least, h.size());
        return least;
      };
      // Runs until the slowest env has 17 results, the reset's and 16 steps'. Faster envs may hold
      // more; the comparison ignores the extra ones.
      while (fewest() <= n_steps) {
        const std::vector<int> ids = async.recv();
        std::vector<int> next;
        for (const int i : ids) {
          // The result is copied before send hands the env back for stepping.
          got[at(i)].push_back(result_of(async.batch(), i, async.from_reset(i)));
          // An env far ahead of the others (past the compared steps) stays put.
          const std::size_t k = got[at(i)].size() - 1;
          next.push_back(k < plan[at(i)].size() ? plan[at(i)][k] : 0);
        }
        async.send(ids, next);
      }
      for (std::size_t i = 0; i < n_envs; ++i) {
        for (std::size_t k = 0; k <= n_steps; ++k) {
          EXPECT_TRUE(got[i][k] == expected[i][k])
              << "mode " << static_cast<int>(mode) << ", batch " << batch_size << ", env " << i
              << ", step " << k;
        }
      }
      // Destroyed with envs still stepping: the workers finish them and stop.
    }
  }
}

TEST(SpillMapAsync, MisuseThrowsWithoutWaiting) {
  // The batch size must lie in 1..envs: 0 and envs + 1 are the nearest values outside.
  EXPECT_THROW(
      SpillMapAsync(maps(), quick_config(), envs, 0, 2, SpillMapAutoreset::next_step, false),
      std::invalid_argument);
  EXPECT_THROW(
      SpillMapAsync(maps(), quick_config(), envs, envs + 1, 2, SpillMapAutoreset::next_step, false),
      std::invalid_argument);
  EXPECT_THROW(
      SpillMapAsync(maps(), quick_config(), envs, 2, 2, SpillMapAutoreset::disabled, false),
      std::invalid_argument);
  SpillMapAsync async(maps(), quick_config(), envs, 2, 2, SpillMapAutoreset::next_step, false);
  EXPECT_THROW(async.send(std::vector<int>{0}, std::vector<int>{0}), std::logic_error);  // no reset
  EXPECT_THROW(async.recv(), std::logic_error);  // nothing stepping or ready
  async.reset(seeds(), {});
  const auto first = async.recv();
  // An ASSERT, because the sends below rely on exactly envs 0 and 1 having been received.
  ASSERT_EQ(first, (std::vector<int>{0, 1}));
  EXPECT_THROW(async.send(std::vector<int>{2}, std::vector<int>{0}), std::logic_error);  // ready
  // Malformed arguments (a repeated env, action 9 where the plan draws 0 to 8, env 5 of 0..4) give
  // invalid_argument; a call at the wrong moment gives logic_error.
  EXPECT_THROW(async.send(std::vector<int>{0, 0}, std::vector<int>{0, 0}), std::invalid_argument);
  EXPECT_THROW(async.send(std::vector<int>{0}, std::vector<int>{9}), std::invalid_argument);
  EXPECT_THROW(async.send(std::vector<int>{envs}, std::vector<int>{0}), std::invalid_argument);
  // Succeeds only if the refused sends above left envs 0 and 1 still waiting for an action.
  async.send(first, std::vector<int>{1, 2});
  // Reset envs are received first, in env order; then the stepped ones as they finish.
  EXPECT_EQ(async.recv(), (std::vector<int>{2, 3}));
  // Env 4 is the last one from the reset; its partner is whichever of 0 and 1 finishes first, so
  // only the front is checked. The other one is then alone, short of the batch size of 2.
  EXPECT_EQ(async.recv().front(), 4);
  EXPECT_THROW(async.recv(), std::logic_error);  // one env left, never two
}

}  // namespace
