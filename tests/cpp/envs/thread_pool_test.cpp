// The thread pool behind the batched environments: every index runs exactly once, whatever the
// thread count; a worker's exception reaches the caller; many short jobs in a row all complete.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "envs/thread_pool.hpp"

namespace {

// Runs parallel_for with lambdas that write to vectors and counters of the test body, then
// compares them as soon as the call returns, so the checks rely on parallel_for blocking until
// every index has finished. Plain vector elements need no lock because each index touches only its
// own. The hash gives a value that depends on the index alone, which lets a serial loop act as the
// reference.
std::uint64_t mix(std::size_t i) {
  // Without the + 1, index 0 would stay 0 through every shift round and equal the zero fill of
  // parallel, so a skipped index 0 would go unnoticed.
  std::uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
  for (int k = 0; k < 50; ++k) x ^= (x << 13) ^ (x >> 7) ^ (x << 17);
  return x;
}

TEST(ThreadPool, ResultsEqualASerialLoopForEveryThreadCountAndSize) {
  for (const int threads : {1, 2, 3, 4}) {
    ThreadPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
      std::vector<std::uint64_t> serial(n), parallel(n, 0);
      std::vector<int> runs(n, 0);
      for (std::size_t i = 0; i < n; ++i) serial[i] = mix(i);
      pool.parallel_for(n, [&](std::size_t i) {
        parallel[i] = mix(i);
        // A repeated index writes the same value to parallel again; only this counter shows it.
        ++runs[i];
      });
      EXPECT_EQ(parallel, serial) << threads << " threads, n = " << n;
      EXPECT_EQ(runs, std::vector<int>(n, 1)) << threads << " threads, n = " << n;
    }
  }
}

TEST(ThreadPool, ThreadCountBelowOneIsRefused) {
  EXPECT_THROW(ThreadPool(0), std::invalid_argument);
  EXPECT_THROW(ThreadPool(-2), std::invalid_argument);
}

TEST(ThreadPool, AWorkersExceptionReachesTheCallerAndThePoolStaysUsable) {
  for (const int threads : {1, 2, 4}) {
    ThreadPool pool(threads);
    for (const std::size_t bad : {std::size_t{0}, std::size_t{5}, std::size_t{63}}) {
      EXPECT_THROW(pool.parallel_for(64,
                                     [&](std::size_t i) {
                                       if (i == bad) throw std::runtime_error("index failed");
                                     }),
                   std::runtime_error)
          << threads << " threads, failing index " << bad;
      // Atomic because all indices share this one counter, unlike the per-index elements of runs.
      std::atomic<int> count{0};
      pool.parallel_for(64, [&](std::size_t) { ++count; });
      EXPECT_EQ(count.load(), 64) << threads << " threads after a failure at " << bad;
    }
  }
}

TEST(ThreadPool, ManyShortJobsInARowAllComplete) {
  ThreadPool pool(3);
  std::vector<int> counts(4, 0);
  // The counts add up over all jobs, so one index lost or repeated in any job leaves its element
  // off 5000.
  for (int job = 0; job < 5000; ++job) {
    pool.parallel_for(counts.size(), [&](std::size_t i) { ++counts[i]; });
  }
  EXPECT_EQ(counts, std::vector<int>(4, 5000));
}

}  // namespace
