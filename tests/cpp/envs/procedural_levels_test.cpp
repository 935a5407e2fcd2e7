// Tasks on procedural levels: an episode's seed names its level, whose map is the generator's
// map of that level's seed; episodes draw only the levels of their set; a batch gives the same
// episodes as tasks alone; bad level sets are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "envs/spill_map_batch.hpp"
#include "envs/spill_map_task.hpp"
#include "levels/map_generator.hpp"

namespace {

// No test below steps a task: each case rests on what a reset alone produces.
SpillMapConfig quick_config() {
  SpillMapConfig config;
  config.view_radius = 3;
  config.warmup_steps = 3;
  config.max_episode_steps = 8;
  config.source_fuel = 300;
  return config;
}

// The set is the seeds first to first + count - 1, so small_levels(7, 3) means levels 7, 8 and 9.
// Nothing is checked here, which lets the refusal test build bad sets with the same helper.
ProceduralLevels small_levels(std::uint32_t first, std::uint32_t count) {
  ProceduralLevels levels;
  levels.generator.rows = 24;
  levels.generator.cols = 32;
  levels.first = first;
  levels.count = count;
  return levels;
}

// Resets to a given seed and hands back the observations by value, so that results of different
// tasks or episodes can be compared whole. The status is dropped.
std::vector<float> reset(SpillMapTask& task, std::uint32_t seed) {
  std::vector<float> observations(task.observation_size() *
                                  static_cast<std::size_t>(task.n_agents()));
  SpillMapStatus status;
  task.reset(seed, {}, observations.data(), status);
  return observations;
}

TEST(ProceduralLevels, TheSeedNamesTheLevelAndItsMap) {
  const SpillMapConfig config = quick_config();
  const ProceduralLevels levels = small_levels(1000, 50);
  SpillMapTask task(TaskMaps(levels, config.source_edge_margin), config);
  SpillMapTask again(TaskMaps(levels, config.source_edge_margin), config);
  std::set<std::uint32_t> seen;
  for (std::uint32_t seed = 0; seed < 30; ++seed) {
    const std::vector<float> first = reset(task, seed);
    // The set is 1000 with a count of 50, so the last level is 1049 and the upper bound is
    // exclusive.
    EXPECT_GE(task.level(), 1000u);
    EXPECT_LT(task.level(), 1050u);
    // The level is itself the generator's seed, not an offset into the set: level 1007 has the map
    // of seed 1007.
    EXPECT_EQ(task.map_codes(), generate_map(task.level(), levels.generator));
    seen.insert(task.level());
    // Another task, after other episodes, meets the same level and episode for the seed.
    reset(again, seed + 100);
    // Floats are compared exactly, so anything left over from the episode of seed + 100 would
    // show.
    EXPECT_EQ(reset(again, seed), first) << "seed " << seed;
    EXPECT_EQ(again.level(), task.level());
  }
  // Thirty even draws from 50 levels would meet about 23 different ones (50 * (1 - 0.98^30)); more
  // than 15 leaves room for chance but fails a mapping that clumps seeds on a few levels.
  EXPECT_GT(seen.size(), 15u);
}

TEST(ProceduralLevels, EpisodesDrawEveryLevelOfTheirSetAndNoOther) {
  const SpillMapConfig config = quick_config();
  SpillMapTask task(TaskMaps(small_levels(7, 3), config.source_edge_margin), config);
  std::set<std::uint32_t> seen;
  std::vector<float> observations(task.observation_size());
  SpillMapStatus status;
  for (int episode = 0; episode < 40; ++episode) {
    // Only episode 0 names a seed. The other 39 pass nullopt, so the task has to move between
    // levels with no seed from the caller.
    task.reset(episode == 0 ? std::optional<std::uint32_t>(5) : std::nullopt, {},
               observations.data(), status);
    seen.insert(task.level());
    // The drones stand on water of the level's map.
    for (const auto& p : task.positions()) EXPECT_EQ(task.map_codes()(p[0], p[1]), 1);
  }
  // Set equality checks both directions. With even draws, 40 episodes miss a given level of three
  // with a chance of (2/3)^40, about 1 in 10 million.
  EXPECT_EQ(seen, (std::set<std::uint32_t>{7, 8, 9}));
}

TEST(ProceduralLevels, ABatchGivesTheEpisodesOfTasksAlone) {
  const SpillMapConfig config = quick_config();
  // 1u << 31 is the largest count accepted, so this also covers the upper limit that the refusal
  // test goes one past.
  const TaskMaps maps(small_levels(0, 1u << 31), config.source_edge_margin);
  SpillMapBatch batch(maps, config, 3, 2, SpillMapAutoreset::next_step);
  std::vector<std::optional<std::uint32_t>> seeds = {11u, 12u, 13u};
  batch.reset(seeds, {}, {});
  const std::size_t size = batch.observation_size();
  for (int i = 0; i < 3; ++i) {
    SpillMapTask alone(maps, config);
    const std::vector<float> expected = reset(alone, 11u + static_cast<std::uint32_t>(i));
    // Observations lie env after env in one block; env i owns the elements from i * size up to (i
    // + 1) * size.
    const std::vector<float> got(
        batch.observations().begin() +
            static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * size),
        batch.observations().begin() +
            static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i + 1) * size));
    EXPECT_EQ(got, expected) << "env " << i;
    EXPECT_EQ(batch.task(i).level(), alone.level());
  }
}

TEST(ProceduralLevels, RefusesBadLevelSets) {
  const SpillMapConfig config = quick_config();
  // Each message is a fragment looked up in the exception's text. In the last case the count is
  // fine, but 4294967280 + 99 passes the largest 32-bit seed.
  const struct {
    ProceduralLevels levels;
    std::string message;
  } cases[] = {
      {small_levels(0, 0), "the number of levels must lie in 1..2147483648, got 0"},
      {small_levels(0, (1u << 31) + 1), "the number of levels must lie in 1..2147483648"},
      {small_levels(0xfffffff0u, 100), "go past the last level seed, 4294967295"},
  };
  for (const auto& c : cases) {
    // A try block instead of EXPECT_THROW, because the message is checked too. ADD_FAILURE does
    // not stop the test, so the remaining cases still run.
    try {
      TaskMaps maps(c.levels, config.source_edge_margin);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  ProceduralLevels tiny = small_levels(0, 1);
  tiny.generator.rows = 4;
  EXPECT_THROW(TaskMaps(tiny, 3), std::invalid_argument);
  // The maps are built with a margin of 1 rather than config.source_edge_margin, which the
  // accepted tasks above use for both.
  EXPECT_THROW(SpillMapTask(TaskMaps(small_levels(0, 5), 1), config), std::invalid_argument);
}

}  // namespace
