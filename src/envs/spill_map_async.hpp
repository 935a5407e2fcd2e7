#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "envs/spill_map_batch.hpp"

// Asynchronous stepping of a SpillMapBatch's envs: `send` queues steps of some envs and returns;
// worker threads step them in the background; `recv` waits for the first `batch_size` envs to
// finish and returns their ids in the order they finished. An env's results stay in the batch's
// buffers (observations, rewards, status, final and episode records) until it is sent again.
// Each env owns its state, so an env's trajectory depends only on its seed and its actions, never
// on which thread stepped it or when.
//
// Every env is in one of three states: idle (received, or never reset), in flight (sent, not yet
// finished) or ready (finished, not yet received). `send` takes idle envs only; `reset` needs
// none in flight and makes every env ready, in env order. One caller at a time.
class SpillMapAsync {
 public:
  // Throws std::invalid_argument for batch_size outside 1..num_envs, num_threads < 1, a disabled
  // autoreset (an ended env would wait forever for its reset) or what SpillMapBatch refuses.
  SpillMapAsync(const TaskMaps& maps, const SpillMapConfig& config, int num_envs, int batch_size,
                int num_threads, SpillMapAutoreset autoreset, bool byte_observations);
  ~SpillMapAsync();
  SpillMapAsync(const SpillMapAsync&) = delete;
  SpillMapAsync& operator=(const SpillMapAsync&) = delete;

  // Resets every env (as SpillMapBatch::reset without a mask) and makes them all ready. Throws
  // std::logic_error while an env is in flight, and what SpillMapBatch::reset throws.
  void reset(std::span<const std::optional<std::uint32_t>> seeds, const SpillMapOptions& options);

  // Queues one step of each env of `env_ids` with its n_agents actions (`actions` holds them in
  // the order of `env_ids`). Throws std::invalid_argument for a wrong length, an id out of range
  // or repeated, an action out of range, and std::logic_error for an env that is not idle or was
  // never reset; in every case before any env is queued.
  void send(std::span<const int> env_ids, std::span<const int> actions);

  // Waits until batch_size envs are ready and returns their ids, in the order they finished
  // (they become idle). Throws std::logic_error, without waiting, when fewer than batch_size envs
  // are in flight or ready; rethrows an exception a step threw.
  std::vector<int> recv();

  int batch_size() const { return batch_size_; }
  // Whether env `env`'s results are those of the last reset (no step since): no reward then.
  bool from_reset(int env) const { return from_reset_[static_cast<std::size_t>(env)] != 0; }
  const SpillMapBatch& batch() const { return batch_; }

 private:
  enum class EnvState : std::uint8_t { idle, in_flight, ready };
  void worker_loop();

  SpillMapBatch batch_;
  int batch_size_;
  std::vector<int> actions_;  // n_agents actions per env, written by send

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<int> queue_;  // envs sent, not yet taken by a worker
  std::deque<int> ready_;  // envs finished, in the order they finished
  std::vector<EnvState> states_;
  std::vector<std::uint8_t> from_reset_;
  int in_flight_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> workers_;
};
