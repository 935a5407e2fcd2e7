// The batch of spill-map tasks: the same results bit for bit with 1, 2 and 4 threads in every
// autoreset mode, across episode ends; refused calls change no env.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "envs/spill_map_batch.hpp"
#include "spill_map_support.hpp"

namespace {

constexpr int envs = 5;

using spill_support::quick_config;

std::vector<Eigen::MatrixXi> maps() { return spill_support::quick_maps(); }

// Everything a batch reported after a call, flattened.
struct Snapshot {
  std::vector<float> observations, rewards, final_observations;
  std::vector<double> statuses;  // per env: flags, coverage, iou, step, reported, ended, final...

  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const SpillMapBatch& batch) {
  Snapshot s;
  s.observations.assign(batch.observations().begin(), batch.observations().end());
  s.rewards.assign(batch.rewards().begin(), batch.rewards().end());
  s.final_observations.assign(batch.final_observations().begin(), batch.final_observations().end());
  for (int i = 0; i < batch.num_envs(); ++i) {
    for (const SpillMapStatus& st : {batch.status(i), batch.final_status(i)}) {
      s.statuses.insert(s.statuses.end(), {double(st.terminated), double(st.truncated), st.coverage,
                                           st.iou, double(st.episode_step)});
    }
    s.statuses.insert(s.statuses.end(), {double(batch.reported(i)), double(batch.ended(i)),
                                         double(batch.final_mask(i))});
  }
  return s;
}

// Resets with seeds 7 + i, steps with actions from a fixed engine, resets ended envs through a
// mask when autoreset is disabled; returns the snapshot after every call.
std::vector<Snapshot> run(SpillMapAutoreset mode, int threads, int steps, int count = envs) {
  SpillMapBatch batch(maps(), quick_config(), count, threads, mode);
  std::vector<std::optional<std::uint32_t>> seeds;
  for (int i = 0; i < count; ++i) seeds.emplace_back(7 + static_cast<std::uint32_t>(i));
  std::vector<Snapshot> history;
  batch.reset(seeds, {}, {});
  history.push_back(snapshot(batch));
  std::mt19937 actions_engine(11);
  std::uniform_int_distribution<int> action(0, 8);
  int ends = 0;
  for (int t = 0; t < steps; ++t) {
    std::vector<std::uint8_t> ended(static_cast<std::size_t>(count), 0);
    bool any = false;
    for (int i = 0; i < count; ++i) any |= (ended[static_cast<std::size_t>(i)] = batch.ended(i));
    if (mode == SpillMapAutoreset::disabled && any) {
      batch.reset({}, {}, ended);
      history.push_back(snapshot(batch));
    }
    std::vector<int> actions(static_cast<std::size_t>(count));
    for (int& a : actions) a = action(actions_engine);
    batch.step(actions);
    history.push_back(snapshot(batch));
    for (int i = 0; i < count; ++i) ends += batch.terminated(i) || batch.truncated(i);
  }
  EXPECT_GE(ends, 2 * count) << "the run should cross several episode ends";
  return history;
}

TEST(SpillMapBatch, ResultsDoNotDependOnTheThreadCount) {
  for (const auto mode :
       {SpillMapAutoreset::next_step, SpillMapAutoreset::same_step, SpillMapAutoreset::disabled}) {
    const auto one = run(mode, 1, 20);
    for (const int threads : {2, 4}) {
      const auto many = run(mode, threads, 20);
      ASSERT_EQ(one.size(), many.size());
      for (std::size_t k = 0; k < one.size(); ++k) {
        EXPECT_TRUE(one[k] == many[k])
            << "mode " << static_cast<int>(mode) << ", " << threads << " threads, call " << k;
      }
    }
  }
}

// Many envs per thread, and a thread count that does not divide them: the same results.
TEST(SpillMapBatch, ResultsDoNotDependOnTheThreadCountWithManyEnvs) {
  for (const auto mode : {SpillMapAutoreset::next_step, SpillMapAutoreset::same_step}) {
    const auto one = run(mode, 1, 20, 37);
    for (const int threads : {2, 3}) {
      EXPECT_TRUE(one == run(mode, threads, 20, 37))
          << "mode " << static_cast<int>(mode) << ", " << threads << " threads";
    }
  }
}

TEST(SpillMapBatch, RefusedCallsChangeNoEnv) {
  SpillMapBatch batch(maps(), quick_config(), envs, 2, SpillMapAutoreset::disabled);
  EXPECT_THROW(batch.step(std::vector<int>(envs, 0)), std::logic_error);  // before any reset
  batch.reset({}, {}, {});
  // Step until some env ends, so that disabled autoreset refuses the next step.
  std::vector<int> stay(envs, 0);
  while ([&] {
    for (int i = 0; i < envs; ++i)
      if (batch.ended(i)) return false;
    return true;
  }()) {
    batch.step(stay);
  }
  const Snapshot before = snapshot(batch);
  std::vector<int> bad = stay;
  bad[3] = 9;
  EXPECT_THROW(batch.step(bad), std::invalid_argument);
  bad[3] = -1;
  EXPECT_THROW(batch.step(bad), std::invalid_argument);
  EXPECT_THROW(batch.step(std::vector<int>(envs - 1, 0)), std::invalid_argument);
  std::vector<std::byte> short_buffer(batch.observations().size() * sizeof(float) - 1);
  EXPECT_THROW(batch.step(stay, short_buffer), std::invalid_argument);
  EXPECT_THROW(batch.step(stay), std::logic_error);  // an ended env, autoreset disabled
  SpillMapOptions bad_options;
  bad_options.num_sources = 0;
  EXPECT_THROW(batch.reset({}, bad_options, {}), std::invalid_argument);
  EXPECT_THROW(batch.reset({}, {}, std::vector<std::uint8_t>(envs, 0)), std::invalid_argument);
  EXPECT_THROW(batch.reset(std::vector<std::optional<std::uint32_t>>(2), {}, {}),
               std::invalid_argument);
  EXPECT_TRUE(snapshot(batch) == before);
}

// A step's observation buffer receives what the batch's own buffers hold after the step, as
// floats or as bytes, across episode ends (same-step autoreset: the reset's observations).
TEST(SpillMapBatch, StepCopiesTheObservationsIntoTheCallersBuffer) {
  for (const bool bytes : {false, true}) {
    SpillMapBatch batch(maps(), quick_config(), 7, 2, SpillMapAutoreset::same_step, bytes);
    batch.reset({}, {}, {});
    const std::size_t values = batch.observations().size();
    std::vector<std::byte> out(values * (bytes ? 1 : sizeof(float)), std::byte{0xAB});
    std::mt19937 engine(3);
    std::uniform_int_distribution<int> action(0, 8);
    for (int t = 0; t < 60; ++t) {
      std::vector<int> actions(7);
      for (int& a : actions) a = action(engine);
      batch.step(actions, out);
      if (bytes) {
        const auto expected = batch.observation_bytes();
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(),
                               reinterpret_cast<const std::uint8_t*>(out.data())))
            << "step " << t;
      } else {
        std::vector<float> got(values);
        std::memcpy(got.data(), out.data(), out.size());
        ASSERT_TRUE(std::equal(got.begin(), got.end(), batch.observations().begin()))
            << "step " << t;
      }
    }
  }
}

TEST(SpillMapBatch, NextStepResetsAnEndedEnvInsteadOfSteppingIt) {
  // A goal so low that a new episode already meets it: the reset step still reports no end.
  SpillMapConfig config = quick_config();
  config.coverage_goal = 0.05;
  SpillMapBatch batch(maps(), config, envs, 2, SpillMapAutoreset::next_step);
  batch.reset({}, {}, {});
  std::vector<int> stay(envs, 0);
  for (int t = 0; t < config.max_episode_steps; ++t) batch.step(stay);
  for (int i = 0; i < envs; ++i) ASSERT_TRUE(batch.ended(i)) << "env " << i;
  batch.step(std::vector<int>(envs, 3));
  int goal_met = 0;
  for (int i = 0; i < envs; ++i) {
    EXPECT_FALSE(batch.terminated(i) || batch.truncated(i)) << "env " << i;
    EXPECT_EQ(batch.status(i).episode_step, 0) << "env " << i;
    EXPECT_FALSE(batch.ended(i)) << "env " << i;
    goal_met += batch.status(i).coverage >= config.coverage_goal;
  }
  EXPECT_GT(goal_met, 0) << "some new episode should meet the goal at once";
  EXPECT_EQ(std::vector<float>(batch.rewards().begin(), batch.rewards().end()),
            std::vector<float>(envs, 0.0f));
}

}  // namespace
