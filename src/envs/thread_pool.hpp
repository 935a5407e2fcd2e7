#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A persistent pool that runs `fn(i)` for every i in [0, n) on `size()` threads: the calling
// thread and size() - 1 workers started once by the constructor. Indices are handed out one at a
// time from a shared counter (dynamic chunking), so a slow index does not hold up the others.
// `parallel_for` returns when every index has run; with size() == 1 it runs the loop inline on
// the caller. The first exception thrown by `fn` is rethrown to the caller once all threads have
// stopped; indices not yet claimed when it was thrown are skipped. Calls from several threads are
// serialised. The destructor stops and joins the workers. Idle workers, and a caller waiting for
// them, yield for up to `spin_time` before they block: a stream of short jobs then pays no sleep
// and wake-up per job (slow in virtual machines), and an idle pool still sleeps.
class ThreadPool {
 public:
  // Throws std::invalid_argument for num_threads < 1.
  explicit ThreadPool(int num_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return static_cast<int>(workers_.size()) + 1; }

  static constexpr std::chrono::microseconds spin_time{50};

  void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn);

 private:
  void worker_loop();
  // Claims and runs indices of the current job until none are left or one has thrown.
  void run_indices();

  std::vector<std::thread> workers_;
  std::mutex call_mutex_;  // one parallel_for at a time

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  std::atomic<std::uint64_t> generation_{0};  // incremented under mutex_ for every job
  std::atomic<bool> stopping_{false};         // set under mutex_
  std::atomic<int> busy_workers_{0};          // workers still running the current job

  // The current job; written under mutex_ before the workers are woken.
  const std::function<void(std::size_t)>* fn_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};  // next unclaimed index
  std::atomic<bool> failed_{false};   // an index has thrown: claim no more
  std::exception_ptr error_;          // the first exception, under mutex_
};
