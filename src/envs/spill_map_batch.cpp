/*
 * Validates a whole call on the calling thread, then fans out one job per env over the pool. In
 * each job the task writes observations, rewards and status straight into the env's slice of the
 * flat buffers, and step_env layers episode sums and the autoreset mode on top. The ended_ flags
 * carry information from one step to the next: they decide whether the next step resets an env or
 * is refused. The byte copies are derived from the floats last, once any reset in the same step
 * has replaced them. An env has to be reset before its first step.
 */
#include "envs/spill_map_batch.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

SpillMapBatch::SpillMapBatch(const std::vector<Eigen::MatrixXi>& maps, const SpillMapConfig& config,
                             int num_envs, int num_threads, SpillMapAutoreset autoreset,
                             bool byte_observations)
    : SpillMapBatch(
          [&] {
            // The config is checked before its margin is used to build the maps, so a bad margin
            // is reported by field name.
            config.validate();
            return TaskMaps(maps, config.source_edge_margin);
          }(),
          config, num_envs, num_threads, autoreset, byte_observations) {}

SpillMapBatch::SpillMapBatch(const TaskMaps& maps, const SpillMapConfig& config, int num_envs,
                             int num_threads, SpillMapAutoreset autoreset, bool byte_observations)
    : autoreset_(autoreset),
      byte_observations_(byte_observations),
      tasks_([&] {
        // Both counts are checked while tasks_ is initialised. Since tasks_ is declared before
        // pool_, a bad thread count throws before the pool is constructed.
        if (num_envs < 1) {
          throw std::invalid_argument("num_envs must be >= 1, got " + std::to_string(num_envs));
        }
        if (num_threads < 1) {
          throw std::invalid_argument("num_threads must be >= 1, got " +
                                      std::to_string(num_threads));
        }
        std::vector<SpillMapTask> tasks;
        tasks.reserve(static_cast<std::size_t>(num_envs));
        for (int i = 0; i < num_envs; ++i) tasks.emplace_back(maps, config);
        return tasks;
      }()),
      pool_(num_threads) {
  const auto n = tasks_.size();
  // n_agents() and observation_size() ask the first task, which exists because num_envs is at
  // least 1.
  const auto per_env = static_cast<std::size_t>(n_agents());
  observations_.assign(n * per_env * observation_size(), 0.0f);
  rewards_.assign(n * per_env, 0.0f);
  statuses_.assign(n, SpillMapStatus{});
  reported_.assign(n, 0);
  ended_.assign(n, 0);
  final_mask_.assign(n, 0);
  final_observations_.assign(n * per_env * observation_size(), 0.0f);
  final_statuses_.assign(n, SpillMapStatus{});
  if (byte_observations_) {
    observation_bytes_.assign(observations_.size(), 0);
    final_observation_bytes_.assign(final_observations_.size(), 0);
  }
  running_returns_.assign(n * per_env, 0.0);
  running_lengths_.assign(n, 0);
  episode_mask_.assign(n, 0);
  episode_returns_.assign(n * per_env, 0.0);
  episode_ends_.assign(n, SpillMapEpisodeEnd{});
}

void SpillMapBatch::write_bytes(std::size_t env, bool final) {
  if (!byte_observations_) return;
  const std::size_t size = static_cast<std::size_t>(n_agents()) * observation_size();
  const float* from =
      (final ? final_observations_ : observations_).data() + observation_offset(env);
  std::uint8_t* to =
      (final ? final_observation_bytes_ : observation_bytes_).data() + observation_offset(env);
  // There is one byte per float, so the same offset serves both buffers. For example 0.5 gives
  // 127.5 + 0.5 = 128.
  for (std::size_t k = 0; k < size; ++k) to[k] = observation_byte(from[k]);
}

void SpillMapBatch::start_episode_statistics(std::size_t env) {
  const auto per_env = static_cast<std::size_t>(n_agents());
  // Only the running sums are cleared. The returns of the episode that just ended sit in
  // episode_returns_ and stay readable.
  std::fill_n(running_returns_.begin() + static_cast<std::ptrdiff_t>(env * per_env), per_env, 0.0);
  running_lengths_[env] = 0;
}

void SpillMapBatch::reset(std::span<const std::optional<std::uint32_t>> seeds,
                          const SpillMapOptions& options, std::span<const std::uint8_t> mask) {
  const auto n = tasks_.size();
  if (!seeds.empty() && seeds.size() != n) {
    throw std::invalid_argument("expected " + std::to_string(n) + " seeds, got " +
                                std::to_string(seeds.size()));
  }
  if (!mask.empty()) {
    if (mask.size() != n) {
      throw std::invalid_argument("expected a reset mask of " + std::to_string(n) +
                                  " entries, got " + std::to_string(mask.size()));
    }
    // An empty mask means every env, so a mask of all zeros is refused rather than taken as a call
    // that does nothing.
    if (std::none_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; })) {
      throw std::invalid_argument("the reset mask selects no env");
    }
  }
  // Every task has the same config and options, and a task checks its options before it draws
  // or changes anything: either every reset below throws, unchanged, or none does.
  const auto selected = [&](std::size_t i) { return mask.empty() || mask[i] != 0; };
  // The new statuses are collected here and reach statuses_ only after the parallel part, so a
  // refused reset leaves the reported ones as they were.
  std::vector<SpillMapStatus> statuses(n);
  pool_.parallel_for(n, [&](std::size_t i) {
    if (!selected(i)) return;
    tasks_[i].reset(seeds.empty() ? std::nullopt : seeds[i], options,
                    observations_.data() + observation_offset(i), statuses[i]);
    write_bytes(i, false);
  });
  // The flags describe the last call, so they are rewritten for unselected envs too. An unselected
  // env keeps its ended_ flag, status and running sums, and rewards_ is not touched for any env.
  for (std::size_t i = 0; i < n; ++i) {
    reported_[i] = selected(i) ? 1 : 0;
    final_mask_[i] = 0;
    episode_mask_[i] = 0;
    if (!selected(i)) continue;
    statuses_[i] = statuses[i];
    ended_[i] = 0;
    start_episode_statistics(i);
  }
}

void SpillMapBatch::step_env(std::size_t env, const int* actions) {
  SpillMapTask& task = tasks_[env];
  float* observations = observations_.data() + observation_offset(env);
  float* rewards = rewards_.data() + env * static_cast<std::size_t>(n_agents());
  SpillMapStatus& status = statuses_[env];
  final_mask_[env] = 0;
  episode_mask_[env] = 0;
  // ended_ still holds the result of the previous step here. The empty options make the task fall
  // back to its config, and `actions` is not read on this path.
  if (autoreset_ == SpillMapAutoreset::next_step && ended_[env]) {
    task.reset(std::nullopt, {}, observations, status);
    // The reset step reports no end, even when the new episode already meets its goal.
    status.terminated = false;
    status.truncated = false;
    std::fill(rewards, rewards + n_agents(), 0.0f);
    start_episode_statistics(env);
  } else {
    task.step(actions, observations, rewards, status);
    const auto per_env = static_cast<std::size_t>(n_agents());
    double* running = running_returns_.data() + env * per_env;
    for (std::size_t a = 0; a < per_env; ++a) running[a] += static_cast<double>(rewards[a]);
    running_lengths_[env] += 1;
    if (status.terminated || status.truncated) {
      // The totals are saved before the same-step branch below zeroes the running sums.
      std::copy_n(running, per_env, episode_returns_.data() + env * per_env);
      // This has to read the task before a same-step reset, which starts first_detection_step()
      // again for the new episode.
      episode_ends_[env] = {running_lengths_[env], status.coverage, status.iou,
                            task.first_detection_step()};
      episode_mask_[env] = 1;
    }
    if (autoreset_ == SpillMapAutoreset::same_step && (status.terminated || status.truncated)) {
      start_episode_statistics(env);
      const std::size_t size = static_cast<std::size_t>(n_agents()) * observation_size();
      // The task resets into this same slice, so the last observation of the ended episode must be
      // copied out first, and its bytes written from that copy.
      std::copy(observations, observations + size,
                final_observations_.data() + observation_offset(env));
      final_statuses_[env] = status;
      final_mask_[env] = 1;
      write_bytes(env, true);
      // The reset fills a separate status because `status` refers to the batch's entry, whose end
      // flags are still needed.
      SpillMapStatus reset_status;
      task.reset(std::nullopt, {}, observations, reset_status);
      // The step's end flags stay; coverage, iou and episode step are the reset's.
      reset_status.terminated = status.terminated;
      reset_status.truncated = status.truncated;
      status = reset_status;
    }
  }
  // Under next_step the env's next call reads this flag to choose the reset path; with autoreset
  // disabled, step() reads it to refuse the env.
  ended_[env] = (status.terminated || status.truncated) ? 1 : 0;
  reported_[env] = 1;
  // Converted last, so that the bytes match the floats after a reset in this same step.
  write_bytes(env, false);
}

void SpillMapBatch::copy_observations(std::size_t env, std::span<std::byte> out) const {
  const std::size_t size = static_cast<std::size_t>(n_agents()) * observation_size();
  if (byte_observations_) {
    // Offsets count values, which equal bytes here; the float branch below scales both the
    // destination offset and the length by sizeof(float).
    std::memcpy(out.data() + observation_offset(env),
                observation_bytes_.data() + observation_offset(env), size);
  } else {
    std::memcpy(out.data() + observation_offset(env) * sizeof(float),
                observations_.data() + observation_offset(env), size * sizeof(float));
  }
}

void SpillMapBatch::step(std::span<const int> actions, std::span<std::byte> observations_out) {
  const auto n = tasks_.size();
  const auto per_env = static_cast<std::size_t>(n_agents());
  if (actions.size() != n * per_env) {
    throw std::invalid_argument("expected " + std::to_string(n * per_env) + " actions, got " +
                                std::to_string(actions.size()));
  }
  const std::size_t out_size =
      observations_.size() * (byte_observations_ ? sizeof(std::uint8_t) : sizeof(float));
  if (!observations_out.empty() && observations_out.size() != out_size) {
    throw std::invalid_argument("expected an observation buffer of " + std::to_string(out_size) +
                                " bytes, got " + std::to_string(observations_out.size()));
  }
  // All actions are checked before the first job starts, since an error found inside a job could
  // come after other envs had moved. This includes the actions of envs that are about to autoreset
  // and will ignore them.
  for (std::size_t k = 0; k < actions.size(); ++k) {
    if (actions[k] < 0 || actions[k] >= SpillMapTask::action_count) {
      throw std::invalid_argument("action " + std::to_string(k) + " must be in 0..8, got " +
                                  std::to_string(actions[k]));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!tasks_[i].started()) {
      throw std::logic_error("env " + std::to_string(i) + " has not been reset");
    }
    if (autoreset_ == SpillMapAutoreset::disabled && ended_[i]) {
      throw std::logic_error("env " + std::to_string(i) +
                             " ended its episode and autoreset is disabled: reset it first "
                             "(a reset with a mask selecting it)");
    }
  }
  pool_.parallel_for(n, [&](std::size_t i) {
    // Actions are laid out env by env: with 2 drones, env 3 reads entries 6 and 7.
    step_env(i, actions.data() + i * per_env);
    if (!observations_out.empty()) copy_observations(i, observations_out);
  });
}
