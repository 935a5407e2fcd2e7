// Step benchmark: the cost of SIMULATOR::step per particle and step, in four workloads, set
// against the cost of the four MT19937 outputs that every particle consumes in every step.
//
//   step_benchmark            full run (a few seconds per workload)
//   step_benchmark --quick    short smoke run (well under ten seconds in all)
//   step_benchmark --only open_water|spread|crowded|coast|rng   one measurement only (profiling)
//   step_benchmark --reps N   repetitions per measurement (the best one is reported)
//   step_benchmark --simd scalar|avx2|avx512   force a code path of the engine's block generation
//   step_benchmark --no-reference   skip the reference timings, for instruction counts under
//                                    valgrind (which cannot run the -march=native floor)
//
// References, measured in the same run (before every repetition of every workload; the best is
// kept): four outputs of std::mt19937 built with -O3 -march=native in a library of its own (the
// native floor, native_floor.cpp), and the same built like the benchmark, for the baseline
// target.
//
// Workloads:
//   open_water  500 x 500 water with a few land blocks, 100k particles concentrated around 100
//               sources, no cell ever full.
//   spread      the same particle count spread evenly over a 500 x 500 water map (two cells in
//               five hold one), emission off: the per-cell data of every particle is far from
//               that of the particles stepped just before, as in a spill that has spread.
//   crowded     200 x 200 water, cap 5, 50k particles packed around 25 sources: most steps send
//               particles through the free-cell search.
//   coast       240 x 320 map with a long irregular coastline and islands, sources near the top
//               edge and the coast, emission running: most moves refused by the land, most of
//               the emitted particles leaving the grid again.
//
// ns/particle-step = time of the timed steps / particles visited in their move phases (the
// particle count before each step). The emission phase is inside the timed steps but its new
// particles are not counted.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "native_floor.hpp"
#include "numerics/cpu_dispatch.hpp"
#include "numerics/random_draws.hpp"
#include "simulator/simulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// Engine reference: ns per four outputs (the outputs one particle draws per step).

volatile std::uint64_t sink = 0;

template <typename Engine>
double ns_per_four_outputs(std::size_t outputs, int reps) {
  double best = std::numeric_limits<double>::infinity();
  for (int rep = 0; rep < reps; ++rep) {
    Engine engine(12345u);
    std::uint64_t sum = 0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < outputs; ++i) sum += engine();
    const double elapsed = seconds_since(start);
    sink = sink + sum;
    best = std::min(best, elapsed * 1e9 / static_cast<double>(outputs) * 4.0);
  }
  return best;
}

// The two dispersion draws of one particle: `draw` is called twice per pair.
template <typename Engine, typename Draw>
double ns_per_dispersion_pair(std::size_t pairs, int reps, Draw draw) {
  double best = std::numeric_limits<double>::infinity();
  for (int rep = 0; rep < reps; ++rep) {
    Engine engine(12345u);
    double sum = 0.0;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < pairs; ++i) {
      sum += draw(engine);
      sum += draw(engine);
    }
    const double elapsed = seconds_since(start);
    sink = sink + static_cast<std::uint64_t>(sum != 0.0);
    best = std::min(best, elapsed * 1e9 / static_cast<double>(pairs));
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// Workloads.

struct Workload {
  std::string name;
  // A fresh simulator, reset and brought to the state the timing starts from (untimed).
  std::function<std::unique_ptr<SIMULATOR>()> prepare;
  int timed_steps;
};

// Constructor argument order: map, dt, kw, kc, gamma, flow, sources, cap, fuel, seed, triangular.

Eigen::MatrixXi sources_matrix(const std::vector<std::pair<int, int>>& points) {
  Eigen::MatrixXi m(2, static_cast<Eigen::Index>(points.size()));
  for (std::size_t k = 0; k < points.size(); ++k) {
    m(0, static_cast<Eigen::Index>(k)) = points[k].first;
    m(1, static_cast<Eigen::Index>(k)) = points[k].second;
  }
  return m;
}

std::unique_ptr<SIMULATOR> make_open_water(int warmup_steps) {
  constexpr int size = 500;
  Eigen::MatrixXi map = Eigen::MatrixXi::Ones(size, size);
  // Land blocks in the gaps of the source lattice (sources sit at 25 + 50 k).
  const int blocks[][4] = {{35, 80, 30, 35},   {135, 240, 25, 30}, {235, 330, 30, 40},
                           {335, 40, 28, 70},  {435, 420, 25, 30}, {185, 140, 20, 20},
                           {285, 180, 15, 60}, {85, 380, 30, 15}};
  for (const auto& b : blocks) map.block(b[0], b[1], b[2], b[3]).setZero();
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) points.emplace_back(25 + 50 * i, 25 + 50 * j);
  }
  // 100 sources, 100,000 particles of fuel, flow 1000: the first step emits them all.
  auto sim = std::make_unique<SIMULATOR>(
      map, SimulatorParameters{.dt = 1.0,
                               .kw = 0.1,
                               .kc = 0.5,
                               .gamma = 0.3,
                               .flow = 1000.0,
                               .number_of_sources = static_cast<int>(points.size()),
                               .max_contamination_value = 1000000,
                               .source_fuel = 100000,
                               .random_seed = 4242});
  sim->reset(4242, sources_matrix(points));
  for (int s = 0; s < 1 + warmup_steps; ++s) sim->step();
  return sim;
}

// The open-water parameters (the same draws and drift per particle), with 100,000 particles on
// every 2.5th cell in column-major order, one per source, and no fuel.
std::unique_ptr<SIMULATOR> make_spread(int warmup_steps) {
  constexpr int size = 500;
  constexpr int particles = 100000;
  const Eigen::MatrixXi map = Eigen::MatrixXi::Ones(size, size);
  Eigen::MatrixXi points(2, particles);
  for (int k = 0; k < particles; ++k) {
    const int cell = static_cast<int>(static_cast<std::int64_t>(k) * size * size / particles);
    points(0, k) = cell % size;
    points(1, k) = cell / size;
  }
  auto sim =
      std::make_unique<SIMULATOR>(map, SimulatorParameters{.dt = 1.0,
                                                           .kw = 0.1,
                                                           .kc = 0.5,
                                                           .gamma = 0.3,
                                                           .flow = 0.0,
                                                           .number_of_sources = particles,
                                                           .max_contamination_value = 1000000,
                                                           .source_fuel = 0,
                                                           .random_seed = 4242});
  sim->reset(4242, points);
  for (int s = 0; s < warmup_steps; ++s) sim->step();
  return sim;
}

std::unique_ptr<SIMULATOR> make_crowded(int warmup_steps) {
  constexpr int size = 200;
  const Eigen::MatrixXi map = Eigen::MatrixXi::Ones(size, size);
  std::vector<std::pair<int, int>> points;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) points.emplace_back(20 + 40 * i, 20 + 40 * j);
  }
  // 25 sources emit 2,000 particles each in the first step into cells capped at 5: each source
  // ends up in a solid blob of full cells about 11 cells across.
  auto sim = std::make_unique<SIMULATOR>(
      map, SimulatorParameters{.dt = 1.0,
                               .kw = 0.1,
                               .kc = 0.5,
                               .gamma = 0.3,
                               .flow = 2000.0,
                               .number_of_sources = static_cast<int>(points.size()),
                               .max_contamination_value = 5,
                               .source_fuel = 50000,
                               .random_seed = 777});
  sim->reset(777, sources_matrix(points));
  for (int s = 0; s < 1 + warmup_steps; ++s) sim->step();
  return sim;
}

// Land (0) west of an irregular coastline: two sine waves plus a random walk per row, and
// islands scattered over the sea. Deterministic (fixed seed, raw engine outputs only).
struct CoastMap {
  Eigen::MatrixXi codes;
  std::vector<int> shore;  // first sea column of each row
};

CoastMap coast_map(int rows, int cols) {
  std::mt19937 rng(20240611u);
  CoastMap result{Eigen::MatrixXi::Ones(rows, cols),
                  std::vector<int>(static_cast<std::size_t>(rows))};
  int walk = 0;
  for (int r = 0; r < rows; ++r) {
    walk += static_cast<int>(rng() % 7u) - 3;
    walk = std::clamp(walk, -40, 40);
    const double wave = 25.0 * std::sin(0.05 * r) + 10.0 * std::sin(0.21 * r);
    const int shore = cols / 4 + static_cast<int>(wave) + walk;
    result.shore[static_cast<std::size_t>(r)] = shore;
    for (int c = 0; c < shore; ++c) result.codes(r, c) = 0;
  }
  // Islands: discs of radius 1 to 6, none in the top rows where the sources are.
  for (int k = 0; k < 80; ++k) {
    const int cr = 30 + static_cast<int>(rng() % static_cast<std::uint32_t>(rows - 40));
    const int shore = result.shore[static_cast<std::size_t>(cr)];
    const int cc =
        shore + 5 + static_cast<int>(rng() % static_cast<std::uint32_t>(cols - shore - 10));
    const int radius = 1 + static_cast<int>(rng() % 6u);
    for (int r = std::max(0, cr - radius); r <= std::min(rows - 1, cr + radius); ++r) {
      for (int c = std::max(0, cc - radius); c <= std::min(cols - 1, cc + radius); ++c) {
        if ((r - cr) * (r - cr) + (c - cc) * (c - cc) <= radius * radius) result.codes(r, c) = 0;
      }
    }
  }
  return result;
}

std::unique_ptr<SIMULATOR> make_coast(int warmup_steps) {
  const CoastMap coast = coast_map(240, 320);
  // 20 sources 2 to 7 rows from the top edge, 2 to 40 columns off the shore.
  std::vector<std::pair<int, int>> points;
  for (int k = 0; k < 20; ++k) {
    const int r = 2 + k % 6;
    points.emplace_back(r, coast.shore[static_cast<std::size_t>(r)] + 2 + 2 * k);
  }
  // Emission goes on (600 particles per step) with fuel for the whole run. Seed 8 draws a wind
  // and current that press much of the plume against the shore (kc = 1) while most of what is
  // emitted drifts off the grid: the population levels out near 50,000.
  auto sim = std::make_unique<SIMULATOR>(
      coast.codes, SimulatorParameters{.dt = 1.0,
                                       .kw = 0.2,
                                       .kc = 1.0,
                                       .gamma = 0.3,
                                       .flow = 30.0,
                                       .number_of_sources = static_cast<int>(points.size()),
                                       .max_contamination_value = 1000000,
                                       .source_fuel = 1000000000,
                                       .random_seed = 8});
  sim->reset(8, sources_matrix(points));
  for (int s = 0; s < warmup_steps; ++s) sim->step();
  return sim;
}

// ---------------------------------------------------------------------------------------------
// Timing and a description of what the steps did.

struct Timing {
  double ns_per_particle_step = std::numeric_limits<double>::infinity();
  double mean_particles = 0.0;
};

// `before_each` runs ahead of every repetition (the engine reference is re-measured there, so
// that reference and workload see the same background load at least once).
Timing time_workload(const Workload& w, int reps, const std::function<void()>& before_each) {
  Timing best;
  for (int rep = 0; rep < reps; ++rep) {
    before_each();
    const auto sim = w.prepare();
    std::int64_t visited = 0;
    const auto start = Clock::now();
    for (int s = 0; s < w.timed_steps; ++s) {
      visited += sim->contamination_position.cols();
      sim->step();
    }
    const double elapsed = seconds_since(start);
    const double ns = elapsed * 1e9 / static_cast<double>(std::max<std::int64_t>(visited, 1));
    if (ns < best.ns_per_particle_step) {
      best.ns_per_particle_step = ns;
      best.mean_particles = static_cast<double>(visited) / w.timed_steps;
    }
  }
  return best;
}

// Per-step averages of what happened to the particles, observed from outside:
// - searches: engine outputs beyond the four per visited particle and per spawn (each
//   free-cell search that finds a cell draws one output, rarely more);
// - refused: surviving particles whose position is bit for bit the one they had (a moved
//   particle almost surely lands elsewhere);
// - left: particles gone from the grid; spawned: new particles.
struct Profile {
  double searches = 0.0;
  double refused = 0.0;
  double left = 0.0;
  double spawned = 0.0;
};

Profile profile_workload(const Workload& w, int samples) {
  const auto sim = w.prepare();
  Profile p;
  const int stride = std::max(1, w.timed_steps / samples);
  int sampled = 0;
  for (int s = 0; s < w.timed_steps; ++s) {
    if (s % stride != 0) {
      sim->step();
      continue;
    }
    ++sampled;
    const Eigen::Index before = sim->contamination_position.cols();
    const int fuel_before = sim->source_fuel;
    std::vector<std::pair<double, double>> old_positions(static_cast<std::size_t>(before));
    for (Eigen::Index k = 0; k < before; ++k) {
      old_positions[static_cast<std::size_t>(k)] = {sim->contamination_position(0, k),
                                                    sim->contamination_position(1, k)};
    }
    std::sort(old_positions.begin(), old_positions.end());
    MT19937 engine = sim->generator;

    sim->step();

    const Eigen::Index after = sim->contamination_position.cols();
    const Eigen::Index spawned = fuel_before - sim->source_fuel;
    engine.discard(4ull * static_cast<unsigned long long>(before + spawned));
    long long extra = 0;
    while (!(engine == sim->generator) && extra < 100000000) {
      engine();
      ++extra;
    }
    long long refused = 0;
    for (Eigen::Index k = 0; k < after - spawned; ++k) {
      const std::pair<double, double> q{sim->contamination_position(0, k),
                                        sim->contamination_position(1, k)};
      if (std::binary_search(old_positions.begin(), old_positions.end(), q)) ++refused;
    }
    p.searches += static_cast<double>(extra);
    p.refused += static_cast<double>(refused);
    p.left += static_cast<double>(before + spawned - after);
    p.spawned += static_cast<double>(spawned);
  }
  p.searches /= sampled;
  p.refused /= sampled;
  p.left /= sampled;
  p.spawned /= sampled;
  return p;
}

void usage() {
  std::printf(
      "usage: step_benchmark [--quick] [--only open_water|spread|crowded|coast|rng] [--reps N]\n"
      "                      [--simd scalar|avx2|avx512] [--no-reference]\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  bool reference = true;
  std::string only;
  int reps = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--no-reference") {
      reference = false;
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (arg == "--simd" && i + 1 < argc) {
      const auto path = numerics::simd_path_from_name(argv[++i]);
      if (!path || !numerics::simd_path_supported(*path)) {
        std::printf("--simd %s: not a code path this processor can run\n", argv[i]);
        return 2;
      }
      numerics::force_simd_path(*path);
    } else {
      usage();
      return arg == "--help" || arg == "-h" ? 0 : 2;
    }
  }
  if (reps <= 0) reps = quick ? 1 : 3;
  if (!only.empty() && only != "open_water" && only != "spread" && only != "crowded" &&
      only != "coast" && only != "rng") {
    usage();
    return 2;
  }
  const auto wanted = [&](const char* name) { return only.empty() || only == name; };

  const auto total_start = Clock::now();

  // Engine reference, measured at the start and again before every workload repetition; the
  // best of all is kept, as for the workloads.
  const std::size_t outputs = quick ? (std::size_t{1} << 22) : (std::size_t{1} << 24);
  double mt_ns = std::numeric_limits<double>::infinity();
  double native_ns = std::numeric_limits<double>::infinity();
  const auto measure_reference = [&] {
    if (!reference) return;
    native_ns = std::min(native_ns, native_mt19937_ns_per_four_outputs(outputs, 2));
    mt_ns = std::min(mt_ns, ns_per_four_outputs<std::mt19937>(outputs, 2));
  };
  measure_reference();

  // Workloads; the quick run keeps their set-up and cuts the timed steps.
  const std::vector<Workload> workloads = {
      {"open_water", [quick] { return make_open_water(quick ? 2 : 20); }, quick ? 10 : 200},
      {"spread", [quick] { return make_spread(quick ? 2 : 20); }, quick ? 10 : 200},
      {"crowded", [quick] { return make_crowded(quick ? 2 : 5); }, quick ? 10 : 200},
      {"coast", [quick] { return make_coast(quick ? 60 : 200); }, quick ? 10 : 300},
  };
  struct Row {
    const Workload* workload;
    Timing timing;
    Profile profile;
  };
  std::vector<Row> rows;
  for (const auto& w : workloads) {
    if (!wanted(w.name.c_str())) continue;
    const Timing t = time_workload(w, reps, measure_reference);
    rows.push_back({&w, t, profile_workload(w, quick ? 2 : 10)});
  }

  double engine_ns = 0.0;
  double draw_ns = 0.0;
  if (wanted("rng")) {
    measure_reference();
    engine_ns = ns_per_four_outputs<MT19937>(outputs, reps + 2);
    draw_ns = ns_per_dispersion_pair<MT19937>(
        outputs / 4, reps + 2, [](MT19937& e) { return uniform_real(e, -2.0, 2.0); });
  }

  std::printf("step benchmark%s, best of %d; engine block generation: %s\n",
              quick ? " (quick)" : "", reps,
              std::string(numerics::simd_path_name(numerics::simd_path())).c_str());
  std::printf("native floor: std::mt19937 built with -O3 -march=native, 4 outputs = %.2f ns\n",
              native_ns);
  std::printf("baseline:     std::mt19937 built like the benchmark, 4 outputs = %.2f ns\n\n",
              mt_ns);
  if (!rows.empty()) {
    std::printf("%-12s %9s %6s %10s %7s %7s %9s %9s %8s %8s\n", "workload", "particles", "steps",
                "ns/p-step", "/floor", "/base", "search/st", "refuse/st", "left/st", "spawn/st");
  }
  for (const auto& row : rows) {
    const Timing& t = row.timing;
    const Profile& p = row.profile;
    std::printf("%-12s %9.0f %6d %10.2f %7.2f %7.2f %9.0f %9.0f %8.0f %8.0f\n",
                row.workload->name.c_str(), t.mean_particles, row.workload->timed_steps,
                t.ns_per_particle_step, t.ns_per_particle_step / native_ns,
                t.ns_per_particle_step / mt_ns, p.searches, p.refused, p.left, p.spawned);
  }
  if (!rows.empty()) {
    std::printf(
        "/floor, /base = ns/p-step over the native floor and over the baseline std::mt19937;\n"
        "per-step counts sampled over the timed steps: free-cell searches, refused moves,\n"
        "particles that left the grid, particles emitted\n");
  }

  if (wanted("rng")) {
    std::printf("\n%-44s %8s %7s\n", "engine / draw (per particle-step)", "ns", "/floor");
    std::printf("%-44s %8.2f %7.2f\n", "std::mt19937 -O3 -march=native, 4 outputs", native_ns, 1.0);
    std::printf("%-44s %8.2f %7.2f\n", "std::mt19937 baseline, 4 outputs", mt_ns,
                mt_ns / native_ns);
    std::printf("%-44s %8.2f %7.2f\n", "simulator's MT19937, 4 outputs", engine_ns,
                engine_ns / native_ns);
    std::printf("%-44s %8.2f %7.2f\n", "2 x uniform_real(MT19937, -2, 2)", draw_ns,
                draw_ns / native_ns);
  }
  std::printf("\ntotal %.1f s\n", seconds_since(total_start));
  return 0;
}
