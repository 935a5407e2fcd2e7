/*
 * Runs an indexed loop on a fixed set of worker threads together with the calling thread.
 * parallel_for publishes a job under mutex_ and raises generation_; the threads then claim indices
 * from the shared counter next_ until it passes count_ or a call throws. The caller returns once
 * busy_workers_ is back to zero. Waits spin briefly before blocking on a condition variable.
 */
#include "envs/thread_pool.hpp"

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace {

// Yields until `done()` or until `ThreadPool::spin_time` has passed; returns done().
template <class Done>
bool spin_until(Done done) {
  const auto end = std::chrono::steady_clock::now() + ThreadPool::spin_time;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

ThreadPool::ThreadPool(int num_threads) {
  if (num_threads < 1) {
    throw std::invalid_argument("num_threads must be >= 1, got " + std::to_string(num_threads));
  }
  // The caller works too, so 4 threads means 3 workers.
  workers_.reserve(static_cast<std::size_t>(num_threads - 1));
  // The destructor does not run when a constructor throws, and destroying a joinable std::thread
  // terminates the program, so the workers already started are joined here.
  try {
    for (int k = 1; k < num_threads; ++k) workers_.emplace_back([this] { worker_loop(); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::run_indices() {
  while (!failed_.load(std::memory_order_relaxed)) {
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    try {
      (*fn_)(i);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void ThreadPool::worker_loop() {
  std::uint64_t seen = 0;
  for (;;) {
    // Only a shortcut that may avoid sleeping; the wait below decides under the lock.
    spin_until([&] { return generation_.load() != seen || stopping_.load(); });
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    run_indices();
    {
      std::lock_guard lock(mutex_);
      // The last worker notifies while holding mutex_, so the caller cannot miss it between
      // testing its predicate and sleeping.
      if (busy_workers_.fetch_sub(1) == 1) finished_.notify_one();
    }
  }
}

void ThreadPool::parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn) {
  std::lock_guard call(call_mutex_);
  if (workers_.empty() || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    fn_ = &fn;
    count_ = n;
    next_.store(0, std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    error_ = nullptr;
    // Counts every worker, even those that will find no index left, so fn and the job fields stay
    // valid until all have finished.
    busy_workers_.store(static_cast<int>(workers_.size()));
    ++generation_;
  }
  start_.notify_all();
  run_indices();
  spin_until([&] { return busy_workers_.load() == 0; });
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_workers_ == 0; });
    fn_ = nullptr;
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}
