#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <Eigen/Dense>

#include "envs/spill_map_task.hpp"
#include "envs/thread_pool.hpp"

// What a batch does with an env whose episode ended (terminated or truncated) in a step; the
// three autoreset modes of Gymnasium 1.x vector envs.
enum class SpillMapAutoreset {
  // The next step resets the env instead of stepping it (its action is ignored): that step
  // reports the reset observation and status, reward 0, terminated and truncated false.
  next_step,
  // The step that ends the episode resets the env right away: it reports the reset observation
  // and status, the step's reward, terminated and truncated; the ended episode's observation and
  // status go to the final buffers, flagged in final_mask.
  same_step,
  // No reset: the caller resets ended envs (reset with a mask); stepping one is refused.
  disabled,
};

// An observation value v in [0, 1] as a byte: floor(v * 255 + 0.5) in float arithmetic (0 stays
// 0, 1 becomes 255).
inline std::uint8_t observation_byte(float value) {
  return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

// How an env's episode ended: its length in steps (a next-step autoreset's reset step is not
// one), the task's coverage and IoU at the end and the step at which a drone first saw
// contamination (-1: never).
struct SpillMapEpisodeEnd {
  int length = 0;
  double coverage = 0.0;
  double iou = 0.0;
  int first_detection = -1;
};

// N spill-map tasks built from the same maps and config, stepped together by a thread pool.
// Every task owns all of its state and writes only its own slice of the batch buffers, so the
// results do not depend on the number of threads. The buffers are preallocated and overwritten by
// each reset or step; a caller that keeps results copies them. Autoreset resets use no seed (each
// task's episode engine continues) and the config's options.
//
// Buffer layout: observations N x A x observation_size, rewards N x A, one entry per env for the
// rest (A = n_agents). `status(i)` is env i's status as the last call reported it (for an env
// reset by that call, the reset's); `reported(i)` tells whether the last call reported env i
// (a masked reset reports only the envs it reset; a step reports all). One call at a time: the
// caller serialises reset and step and the reads of the buffers.
class SpillMapBatch {
 public:
  // Throws std::invalid_argument for num_envs < 1, num_threads < 1 or what SpillMapTask refuses.
  // With `byte_observations` the batch also keeps every observation as bytes
  // (observation_byte), written by the thread that stepped the env.
  SpillMapBatch(const std::vector<Eigen::MatrixXi>& maps, const SpillMapConfig& config,
                int num_envs, int num_threads, SpillMapAutoreset autoreset,
                bool byte_observations = false);
  // The envs' maps from `maps` (a list, shared by every env, or procedural levels), built with
  // the config's source_edge_margin.
  SpillMapBatch(const TaskMaps& maps, const SpillMapConfig& config, int num_envs, int num_threads,
                SpillMapAutoreset autoreset, bool byte_observations = false);

  // Resets the envs whose `mask` entry is nonzero (every env when `mask` is empty). `seeds` is
  // empty (no seed for any env) or has one entry per env: env i's engine is reseeded with
  // seeds[i] when it has a value and continues otherwise. Throws std::invalid_argument for a
  // wrong length, an empty mask selection or an option out of range, before any env changes.
  void reset(std::span<const std::optional<std::uint32_t>> seeds, const SpillMapOptions& options,
             std::span<const std::uint8_t> mask);

  // One step of every env with actions N x A in 0..8 (see SpillMapAutoreset). Throws, before any
  // env changes, std::invalid_argument for a wrong length or an action out of range, and
  // std::logic_error when an env was never reset or, with autoreset disabled, when an env whose
  // episode ended has not been reset. A non-empty `observations_out` (N x A x observation_size
  // floats, or bytes with byte observations; std::invalid_argument for another size) also
  // receives every env's new observations, copied by the thread that stepped the env while they
  // are in its cache: a caller that hands them on in a buffer of its own needs no second pass.
  void step(std::span<const int> actions, std::span<std::byte> observations_out = {});

  // One step of env `env` alone with its n_agents `actions`, which the caller has checked (in
  // range, the env reset, not an ended env with autoreset disabled). Safe while other threads
  // step other envs, as long as nothing else reads or writes this env until it returns.
  void step_one(int env, const int* actions) { step_env(index(env), actions); }

  int num_envs() const { return static_cast<int>(tasks_.size()); }
  int num_threads() const { return pool_.size(); }
  int n_agents() const { return tasks_.front().n_agents(); }
  std::size_t observation_size() const { return tasks_.front().observation_size(); }
  SpillMapAutoreset autoreset() const { return autoreset_; }
  const SpillMapTask& task(int env) const { return tasks_[static_cast<std::size_t>(env)]; }

  std::span<const float> observations() const { return observations_; }
  // With byte observations: observations() and final_observations() as bytes (else empty).
  bool byte_observations() const { return byte_observations_; }
  std::span<const std::uint8_t> observation_bytes() const { return observation_bytes_; }
  std::span<const std::uint8_t> final_observation_bytes() const { return final_observation_bytes_; }
  std::span<const float> rewards() const { return rewards_; }
  bool terminated(int env) const { return statuses_[index(env)].terminated; }
  bool truncated(int env) const { return statuses_[index(env)].truncated; }
  const SpillMapStatus& status(int env) const { return statuses_[index(env)]; }
  bool reported(int env) const { return reported_[index(env)] != 0; }
  // Whether env `env`'s episode ended in its last step and has not been reset since (next_step:
  // the next step resets it; disabled: the caller must reset it).
  bool ended(int env) const { return ended_[index(env)] != 0; }

  // same_step only: the envs whose episode ended in the last step, with the ended episode's
  // observations (N x A x observation_size, valid where final_mask) and status.
  bool final_mask(int env) const { return final_mask_[index(env)] != 0; }
  std::span<const float> final_observations() const { return final_observations_; }
  const SpillMapStatus& final_status(int env) const { return final_statuses_[index(env)]; }

  // Episode statistics, kept by every env in every autoreset mode: whether the last step ended
  // env `env`'s episode, and then its returns (N x A, the sum in double of each drone's float
  // rewards over the episode's steps) and how it ended. A reset, and the reset step of a
  // next-step autoreset, start the sums again.
  bool episode_ended(int env) const { return episode_mask_[index(env)] != 0; }
  std::span<const double> episode_returns() const { return episode_returns_; }
  const SpillMapEpisodeEnd& episode_end(int env) const { return episode_ends_[index(env)]; }

 private:
  static std::size_t index(int env) { return static_cast<std::size_t>(env); }
  std::size_t observation_offset(std::size_t env) const {
    return env * static_cast<std::size_t>(n_agents()) * observation_size();
  }
  void step_env(std::size_t env, const int* actions);
  void start_episode_statistics(std::size_t env);
  // Writes env `env`'s observations (or its final ones) as bytes, with byte observations.
  void write_bytes(std::size_t env, bool final);
  // Copies env `env`'s observations (floats, or bytes with byte observations) into its slice
  // of `out`, laid out as the batch's own buffer.
  void copy_observations(std::size_t env, std::span<std::byte> out) const;

  SpillMapAutoreset autoreset_;
  bool byte_observations_;
  std::vector<SpillMapTask> tasks_;
  ThreadPool pool_;

  std::vector<float> observations_;
  std::vector<float> rewards_;
  std::vector<SpillMapStatus> statuses_;
  std::vector<std::uint8_t> reported_;
  std::vector<std::uint8_t> ended_;
  std::vector<std::uint8_t> final_mask_;
  std::vector<float> final_observations_;
  std::vector<SpillMapStatus> final_statuses_;
  std::vector<std::uint8_t> observation_bytes_;
  std::vector<std::uint8_t> final_observation_bytes_;

  std::vector<double> running_returns_;
  std::vector<int> running_lengths_;
  std::vector<std::uint8_t> episode_mask_;
  std::vector<double> episode_returns_;
  std::vector<SpillMapEpisodeEnd> episode_ends_;
};
