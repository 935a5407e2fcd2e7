/*
 * Runs a pool of threads over a first-in, first-out queue of env ids, with one mutex guarding the
 * queue, the ready list, the states and the in-flight count. An id goes from send through queue_
 * to a worker, which steps it outside the lock and appends it to ready_, where recv picks it up.
 * Workers sleep on work_ and the receiver on finished_. A reset must come before the first send,
 * and the envs it makes ready must be received before they can be sent.
 */
#include "envs/spill_map_async.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

SpillMapAsync::SpillMapAsync(const TaskMaps& maps, const SpillMapConfig& config, int num_envs,
                             int batch_size, int num_threads, SpillMapAutoreset autoreset,
                             bool byte_observations)
    // The batch's own pool steps nothing here: one thread, the caller's, for its resets.
    : batch_(maps, config, num_envs, 1, autoreset, byte_observations), batch_size_(batch_size) {
  if (batch_size < 1 || batch_size > num_envs) {
    throw std::invalid_argument("batch_size must be in 1.." + std::to_string(num_envs) + ", got " +
                                std::to_string(batch_size));
  }
  if (num_threads < 1) {
    throw std::invalid_argument("num_threads must be >= 1, got " + std::to_string(num_threads));
  }
  if (autoreset == SpillMapAutoreset::disabled) {
    throw std::invalid_argument(
        "asynchronous stepping needs an autoreset (NextStep or SameStep), not Disabled");
  }
  const auto n = static_cast<std::size_t>(num_envs);
  actions_.assign(n * static_cast<std::size_t>(batch_.n_agents()), 0);
  states_.assign(n, EnvState::idle);
  from_reset_.assign(n, 0);
  workers_.reserve(static_cast<std::size_t>(num_threads));
  // Threads start last because worker_loop uses the batch and the arrays sized above as soon as it
  // runs.
  for (int k = 0; k < num_threads; ++k) workers_.emplace_back([this] { worker_loop(); });
}

SpillMapAsync::~SpillMapAsync() {
  {
    // Setting the flag under the mutex keeps a worker from missing the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void SpillMapAsync::worker_loop() {
  const auto per_env = static_cast<std::size_t>(batch_.n_agents());
  for (;;) {
    int env = 0;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // The test is on the queue, not on stopping_, so steps already queued still run before the
      // destructor's joins return.
      if (queue_.empty()) return;  // stopping, nothing left to step
      env = queue_.front();
      queue_.pop_front();
    }
    std::exception_ptr error;
    try {
      // The env is in flight: no other thread touches its task or its slots of the buffers.
      batch_.step_one(env, actions_.data() + static_cast<std::size_t>(env) * per_env);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      // Only the first error is kept until recv or reset clears it. The failed env still becomes
      // ready, otherwise recv could wait forever for its count.
      if (error && !error_) error_ = error;
      states_[static_cast<std::size_t>(env)] = EnvState::ready;
      ready_.push_back(env);
      // Moving the env from in_flight_ to ready_ under one lock keeps their sum steady, which recv
      // relies on to tell whether enough envs can arrive.
      --in_flight_;
    }
    finished_.notify_all();
  }
}

void SpillMapAsync::reset(std::span<const std::optional<std::uint32_t>> seeds,
                          const SpillMapOptions& options) {
  std::lock_guard lock(mutex_);
  // in_flight_ also counts envs still waiting in queue_, so zero means that every worker is idle
  // and the batch can be reset from this thread.
  if (in_flight_ > 0) {
    throw std::logic_error("reset while " + std::to_string(in_flight_) +
                           " envs are stepping: receive them first");
  }
  batch_.reset(seeds, options, {});
  // Results not yet received are dropped here; clearing first also keeps an env from being listed
  // twice.
  ready_.clear();
  for (std::size_t i = 0; i < states_.size(); ++i) {
    states_[i] = EnvState::ready;
    from_reset_[i] = 1;
    ready_.push_back(static_cast<int>(i));
  }
  error_ = nullptr;
}

void SpillMapAsync::send(std::span<const int> env_ids, std::span<const int> actions) {
  const auto per_env = static_cast<std::size_t>(batch_.n_agents());
  if (actions.size() != env_ids.size() * per_env) {
    throw std::invalid_argument("expected " + std::to_string(env_ids.size() * per_env) +
                                " actions for " + std::to_string(env_ids.size()) + " envs, got " +
                                std::to_string(actions.size()));
  }
  for (const int a : actions) {
    if (a < 0 || a >= SpillMapTask::action_count) {
      throw std::invalid_argument("actions must be in 0..8, got " + std::to_string(a));
    }
  }
  {
    std::lock_guard lock(mutex_);
    // This first pass only checks, so a bad id late in the list leaves no earlier env queued.
    std::vector<std::uint8_t> seen(states_.size(), 0);
    for (const int env : env_ids) {
      if (env < 0 || static_cast<std::size_t>(env) >= states_.size()) {
        throw std::invalid_argument("no env " + std::to_string(env) + " among " +
                                    std::to_string(states_.size()));
      }
      const auto e = static_cast<std::size_t>(env);
      if (seen[e] != 0) throw std::invalid_argument("env " + std::to_string(env) + " sent twice");
      seen[e] = 1;
      if (states_[e] != EnvState::idle) {
        throw std::logic_error("env " + std::to_string(env) +
                               (states_[e] == EnvState::in_flight
                                    ? " is still stepping"
                                    : " has results not yet received") +
                               ": receive it before sending it again");
      }
      if (!batch_.task(env).started()) {
        throw std::logic_error("env " + std::to_string(env) + " has not been reset");
      }
    }
    for (std::size_t k = 0; k < env_ids.size(); ++k) {
      const auto e = static_cast<std::size_t>(env_ids[k]);
      // With 3 actions per env and env_ids {5, 2}, k = 1 copies actions 3..5 into slots 6..8, the
      // ones a worker reads for env 2.
      std::copy_n(actions.begin() + static_cast<std::ptrdiff_t>(k * per_env), per_env,
                  actions_.begin() + static_cast<std::ptrdiff_t>(e * per_env));
      states_[e] = EnvState::in_flight;
      from_reset_[e] = 0;
      queue_.push_back(env_ids[k]);
      ++in_flight_;
    }
  }
  work_.notify_all();
}

std::vector<int> SpillMapAsync::recv() {
  std::unique_lock lock(mutex_);
  const auto wanted = static_cast<std::size_t>(batch_size_);
  // With batch_size 4, one env ready and two in flight, the wait could never end, so it throws
  // instead.
  if (ready_.size() + static_cast<std::size_t>(in_flight_) < wanted) {
    throw std::logic_error("recv waits for " + std::to_string(batch_size_) + " envs but only " +
                           std::to_string(ready_.size() + static_cast<std::size_t>(in_flight_)) +
                           " are stepping or ready: send more first");
  }
  finished_.wait(lock, [&] { return ready_.size() >= wanted; });
  if (error_) {
    std::exception_ptr error = error_;
    // Clearing the error reports it once. ready_ is left as it was, so a later recv can still
    // collect these envs.
    error_ = nullptr;
    std::rethrow_exception(error);
  }
  std::vector<int> ids(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(wanted));
  // If 6 envs are ready and 4 are wanted, the 2 that finished last stay at the front for the next
  // call.
  ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(wanted));
  for (const int env : ids) states_[static_cast<std::size_t>(env)] = EnvState::idle;
  return ids;
}
