// Use from several threads. The core has no lock of its own: separate simulators share nothing
// and run fully in parallel, and one simulator may be used by several threads as long as they
// take turns (here through a std::mutex, as the Python module does). Each threaded run is
// compared with the same calls made on one thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Dense>

#include "simulator/simulator.hpp"
#include "test_support.hpp"

namespace {

using test_support::same;

// Water with a land bar and a land corner, so that particles are refused, leave the map and
// crowd full cells (cap 2) along the way.
Eigen::MatrixXi sea(int rows, int cols) {
  Eigen::MatrixXi codes = Eigen::MatrixXi::Ones(rows, cols);
  codes.block(rows / 2, 2, 1, cols / 2).setZero();
  codes.block(rows - 3, cols - 4, 3, 4).setZero();
  return codes;
}

struct Scenario {
  int rows;
  int cols;
  int seed;
  bool triangular;
};

std::unique_ptr<SIMULATOR> make(const Scenario& s) {
  return std::make_unique<SIMULATOR>(sea(s.rows, s.cols),
                                     SimulatorParameters{.dt = 1.0,
                                                         .kw = 0.5,
                                                         .kc = 1.0,
                                                         .gamma = 1.0,
                                                         .flow = 2.0,
                                                         .number_of_sources = 3,
                                                         .max_contamination_value = 2,
                                                         .source_fuel = 100000,
                                                         .random_seed = s.seed,
                                                         .triangular = s.triangular});
}

// Everything a caller can observe of a simulator between calls.
struct State {
  Eigen::MatrixXd positions;
  Eigen::MatrixXi density;
  Eigen::MatrixXi sources;
  Eigen::MatrixXd u;
  Eigen::MatrixXd v;
  Eigen::MatrixXd wind;
  Eigen::MatrixXd smoothed;
  int step_count = 0;
};

State observe(SIMULATOR& sim) {
  return {sim.contamination_position.view(),
          sim.density.view(),
          sim.source_points.view(),
          sim.u.view(),
          sim.v.view(),
          sim.wind_speed.view(),
          sim.get_normalized_density(true),
          sim.step_count};
}

testing::AssertionResult same_state(const State& got, const State& expected) {
  const std::pair<const char*, testing::AssertionResult> parts[] = {
      {"positions", same(got.positions, expected.positions)},
      {"density", same(got.density, expected.density)},
      {"sources", same(got.sources, expected.sources)},
      {"u", same(got.u, expected.u)},
      {"v", same(got.v, expected.v)},
      {"wind", same(got.wind, expected.wind)},
      {"smoothed density", same(got.smoothed, expected.smoothed)}};
  for (const auto& [name, result] : parts) {
    if (!result) return testing::AssertionFailure() << name << ": " << result.message();
  }
  if (got.step_count != expected.step_count) {
    return testing::AssertionFailure()
           << "step count " << got.step_count << ", expected " << expected.step_count;
  }
  return testing::AssertionSuccess();
}

// The counts agree with the particles: the invariant every call must leave behind.
testing::AssertionResult counts_match_particles(const SIMULATOR& sim) {
  Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(sim.density.rows(), sim.density.cols());
  for (Eigen::Index k = 0; k < sim.contamination_position.cols(); ++k) {
    counts(static_cast<int>(sim.contamination_position(0, k)),
           static_cast<int>(sim.contamination_position(1, k))) += 1;
  }
  return same(sim.density.view(), counts);
}

State run(const Scenario& s, int steps) {
  auto sim = make(s);
  sim->reset(s.seed + 1000, Eigen::MatrixXi());
  for (int k = 0; k < steps; ++k) sim->step();
  return observe(*sim);
}

// Runs the body with its output captured (spawns outside the map are reported); the diagnostic
// of counts that disagree with the particles must not appear.
void quietly(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("something weird"), std::string::npos) << printed;
}

// Runs the bodies on threads and waits for all of them.
void run_on_threads(const std::vector<std::function<void()>>& bodies) {
  quietly([&] {
    std::vector<std::thread> threads;
    threads.reserve(bodies.size());
    for (const auto& body : bodies) threads.emplace_back(body);
    for (auto& thread : threads) thread.join();
  });
}

TEST(Threads, SeparateSimulatorsInParallelMatchTheSameRunsAlone) {
  const std::vector<Scenario> scenarios = {
      {16, 20, 11, false}, {16, 20, 12, true}, {24, 14, 13, false}, {24, 14, 11, true}};
  constexpr int steps = 120;

  std::vector<State> parallel(scenarios.size());
  std::vector<std::function<void()>> bodies;
  for (std::size_t k = 0; k < scenarios.size(); ++k) {
    bodies.emplace_back([&, k] { parallel[k] = run(scenarios[k], steps); });
  }
  run_on_threads(bodies);

  for (std::size_t k = 0; k < scenarios.size(); ++k) {
    SCOPED_TRACE("simulator " + std::to_string(k));
    State alone;
    quietly([&] { alone = run(scenarios[k], steps); });
    EXPECT_GT(alone.positions.cols(), 3);  // the sources emitted: the runs did something
    EXPECT_TRUE(same_state(parallel[k], alone));
  }
}

// Steps are the only calls: whoever makes each one, N steps give the state of N steps.
TEST(Threads, StepsFromSeveralThreadsUnderOneMutexAddUp) {
  const Scenario scenario{18, 18, 21, false};
  auto sim = make(scenario);
  sim->reset(77, Eigen::MatrixXi());
  std::mutex mutex;
  constexpr int steppers = 3;
  constexpr int steps_each = 60;
  int bad_reads = 0;

  std::vector<std::function<void()>> bodies;
  for (int t = 0; t < steppers; ++t) {
    bodies.emplace_back([&] {
      for (int k = 0; k < steps_each; ++k) {
        const std::lock_guard<std::mutex> lock(mutex);
        sim->step();
      }
    });
  }
  // A reader that checks the invariant between steps until the steppers are done.
  bodies.emplace_back([&] {
    for (int reads = 0;; ++reads) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!counts_match_particles(*sim)) ++bad_reads;
        (void)sim->get_normalized_density(reads % 2 == 0);
        if (sim->step_count == steppers * steps_each) break;
      }
      std::this_thread::yield();
    }
  });
  run_on_threads(bodies);

  EXPECT_EQ(bad_reads, 0);
  EXPECT_TRUE(same_state(observe(*sim), [&] {
    auto alone = make(scenario);
    alone->reset(77, Eigen::MatrixXi());
    quietly([&] {
      for (int k = 0; k < steppers * steps_each; ++k) alone->step();
    });
    return observe(*alone);
  }()));
}

// One simulator, three threads taking turns in a fixed order (a token passed round under the
// mutex): a stepper, a reader and one that resets now and then. Every read along the way and the
// final state equal those of the same calls made in the same order on one thread.
TEST(Threads, OneSimulatorPassedBetweenThreadsReplaysTheSameCallsOnOneThread) {
  const Scenario scenario{20, 16, 31, true};
  constexpr int rounds = 90;
  constexpr int players = 3;

  // The call that player `who` makes in round `round`; reads are recorded.
  const auto play = [](SIMULATOR& sim, int who, int round, std::vector<State>& reads) {
    switch (who) {
      case 0:
        sim.step();
        sim.step();
        break;
      case 1:
        reads.push_back(observe(sim));
        break;
      default:
        if (round % 30 == 29) sim.reset(500 + round, Eigen::MatrixXi());
        sim.step();
        break;
    }
  };

  auto shared = make(scenario);
  shared->reset(99, Eigen::MatrixXi());
  std::vector<State> threaded_reads;
  int bad_reads = 0;
  std::mutex mutex;
  std::condition_variable turn_changed;
  int turn = 0;  // the token: player turn % players plays round turn / players

  std::vector<std::function<void()>> bodies;
  for (int who = 0; who < players; ++who) {
    bodies.emplace_back([&, who] {
      for (int round = 0; round < rounds; ++round) {
        std::unique_lock<std::mutex> lock(mutex);
        turn_changed.wait(lock, [&] { return turn == round * players + who; });
        play(*shared, who, round, threaded_reads);
        if (!counts_match_particles(*shared)) ++bad_reads;
        ++turn;
        turn_changed.notify_all();
      }
    });
  }
  run_on_threads(bodies);

  auto alone = make(scenario);
  alone->reset(99, Eigen::MatrixXi());
  std::vector<State> reads;
  quietly([&] {
    for (int round = 0; round < rounds; ++round) {
      for (int who = 0; who < players; ++who) play(*alone, who, round, reads);
    }
  });

  EXPECT_EQ(bad_reads, 0);
  ASSERT_EQ(threaded_reads.size(), reads.size());
  for (std::size_t k = 0; k < reads.size(); ++k) {
    ASSERT_TRUE(same_state(threaded_reads[k], reads[k])) << "read " << k;
  }
  EXPECT_TRUE(same_state(observe(*shared), observe(*alone)));
  EXPECT_EQ(shared->generator, alone->generator);
}

}  // namespace
