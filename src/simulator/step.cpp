#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "numerics/random_draws.hpp"
#include "numerics/simd_pair.hpp"
#include "simulator/grid_cells.hpp"
#include "simulator/move_proposals.hpp"
#include "simulator/simulator.hpp"

namespace {

Eigen::RowVector2d as_row(double p0, double p1) { return {p0, p1}; }

constexpr const char* spawned_outside =
    "something really bad happened with simulator, particle spawned outside map";

}  // namespace

void SIMULATOR::step() {
  if (!initiated) throw std::runtime_error("Environment not initiated!");

  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;
  const auto R = static_cast<std::size_t>(rows);
  const double row_extent = rows;
  const double col_extent = cols;
  int* const counts = density.data();
  const int* const codes = cell_codes.data();
  const std::uint64_t* const visitable = visitable_bits.data();
  const double* const row_current = v.data();
  const double* const col_current = u.data();
  const SimdPair wind = {kw * wind_speed(0, 0), kw * wind_speed(1, 0)};
  const SimdPair extent = {row_extent, col_extent};
  double* const positions = contamination_position.data();
  // Members copied into locals, which the stores to the particle and count arrays cannot change,
  // so that they stay in registers.
  const double step_dt = dt;
  const double current_factor = kc;
  const double spread = gamma;
  const int cap = max_contamination_value;
  // Tracked particles' ids and stops, compacted with the positions; null when not tracked.
  std::int64_t* const ids = tracking.enabled ? tracking.ids.data() : nullptr;
  std::uint8_t* const stopped = tracking.enabled ? tracking.stopped.data() : nullptr;
  const auto track = [&](Eigen::Index from, Eigen::Index to, std::uint8_t was_stopped) {
    if (ids != nullptr) {
      ids[to] = ids[from];
      stopped[to] = was_stopped;
    }
  };

  // Move phase. Leaving particles are dropped by compacting the survivors toward the front in
  // one pass: the same order, and the same draws, as removing each one where it stands.
  //
  // It runs over runs of particles in two passes. The first computes, for every particle of the
  // run, everything that depends on that particle alone: its drift at its cell, its dispersion
  // from the four engine outputs it will draw (read from the engine's buffer without drawing
  // them), the proposed position and its cell. These particles are independent of one another,
  // so the processor overlaps their work, their memory accesses included. The second pass then
  // settles them in order against the counts, which each move changes, and draws the outputs.
  // A free-cell search draws outputs of its own in between, so the particles after it in the run
  // draw theirs one by one and complete their proposals again from the drift the first pass
  // kept. A particle whose four draws straddle a regeneration of the engine's block is a run of
  // its own.
  //
  // The first pass is move_proposals.hpp's, on the code path the CPU dispatch chose.
  constexpr Eigen::Index longest_run = 64;
  double proposed[2 * longest_run];
  std::size_t old_cells[longest_run];
  std::size_t targets[longest_run];
  double drift[2 * longest_run];
  const MoveProposalFunction propose = move_proposal_function();
  MoveInputs inputs{positions, 0,      nullptr,        row_current, col_current, rows,
                    cols,      spread, current_factor, step_dt,     wind,        extent};

  const Eigen::Index count = contamination_position.cols();
  Eigen::Index kept = 0;
  Eigen::Index k = 0;
  while (k < count) {
    Eigen::Index n = 1;
    // Whether the engine has drawn the outputs of the run's particles settled so far.
    bool drawn = false;
    inputs.positions = positions + 2 * k;
    inputs.particles_left = static_cast<std::size_t>(count - k);
    if (generator.buffered() >= 4) {
      n = std::min<Eigen::Index>(
          {longest_run, count - k, static_cast<Eigen::Index>(generator.buffered() / 4)});
      inputs.outputs = generator.buffered_outputs();
      propose(inputs, static_cast<std::size_t>(n), drift, proposed, old_cells, targets);
    } else {
      const std::array<std::uint32_t, 4> drawn_outputs = generator.next_four();
      inputs.outputs = drawn_outputs.data();
      propose_moves(inputs, 1, drift, proposed, old_cells, targets);
      drawn = true;
    }

    // Settles particle j of the run; true when it searched for a free cell.
    const auto settle = [&](Eigen::Index j) {
      const std::size_t target = targets[j];
      int& old_count = counts[old_cells[j]];
      if (target == leaves_the_map) {
        if (--old_count < 0) {
          const SimdPair p = load_pair(positions + 2 * (k + j));
          std::cout
              << "something weird happened, erased particle where should be none, move out at "
              << step_count << as_row(p[0], p[1]) << std::endl;
          old_count = 0;
        }
        return false;
      }
      if (((visitable[target / 64] >> (target % 64)) & 1u) == 0) {
        // Slot k + j is still unwritten: the survivors go to slots at or below their own.
        store_pair(positions + 2 * kept, load_pair(positions + 2 * (k + j)));
        track(k + j, kept, 1);
        ++kept;
        return false;
      }
      if (--old_count < 0) {
        const SimdPair p = load_pair(positions + 2 * (k + j));
        std::cout << "something weird happened, erased particle where should be none, move in at "
                  << step_count << "  " << as_row(p[0], p[1]) << std::endl;
        old_count = 0;
      }
      if (counts[target] >= cap) [[unlikely]] {
        // The search draws next: first the outputs of this particle and those before it.
        if (!drawn) generator.skip(4 * static_cast<std::size_t>(j + 1));
        drawn = true;
        double q0 = proposed[2 * j];
        double q1 = proposed[2 * j + 1];
        find_free_cell(q0, q1);
        counts[cell_index(static_cast<int>(q0), static_cast<int>(q1), R)] += 1;
        positions[2 * kept] = q0;
        positions[2 * kept + 1] = q1;
        track(k + j, kept, 0);
        ++kept;
        return true;
      }
      store_pair(positions + 2 * kept, load_pair(proposed + 2 * j));
      counts[target] += 1;
      track(k + j, kept, 0);
      ++kept;
      return false;
    };

    Eigen::Index j = 0;
    while (j < n && !settle(j)) ++j;
    // After a search the rest of the run draws its outputs one by one.
    for (++j; j < n; ++j) {
      const SimdPair p = load_pair(positions + 2 * (k + j));
      targets[j] = complete_move(inputs, load_pair(drift + 2 * j), p, generator.next_four(),
                                 proposed + 2 * j);
      settle(j);
    }
    if (!drawn) generator.skip(4 * static_cast<std::size_t>(n));
    k += n;
  }
  contamination_position.conservative_resize_columns(kept);
  if (tracking.enabled) {
    tracking.ids.resize(static_cast<std::size_t>(kept));
    tracking.stopped.resize(static_cast<std::size_t>(kept));
  }

  // Emission phase: the sources share one accumulator and take turns while fuel remains.
  //
  // A spawn attempt that lands inside the map spends one unit of fuel, so there are at most
  // `source_fuel` of them. One that lands outside spends no fuel; it only takes 1 from the
  // accumulator, which brings the loop closer to its end only while dt > 0 and the subtraction
  // changes the float. It changes nothing once the accumulator reaches 2^24 or more (or is
  // infinite), and with dt < 0 it moves the accumulator away from the end. An outside attempt
  // that leaves the loop no closer to its end is a stall: after `stall_limit` stalls in a row a
  // source stops emitting for this step, so a source whose spawns all land outside (a source at
  // the edge of a tiny map, a dispersion far wider than the map) cannot hold the step forever.
  // A source whose spawns land inside with any practical probability never gets near the
  // limit: its draws and history are those of the unlimited loop.
  constexpr int stall_limit = 1 << 20;
  // Outside spawns are reported one line each up to this many per step, then counted.
  constexpr std::int64_t printed_spawn_limit = 100;
  std::int64_t outside_spawns = 0;
  for (Eigen::Index s = 0; s < source_points.cols() && source_fuel > 0; ++s) {
    const double sp0 = source_points(0, s);
    const double sp1 = source_points(1, s);
    flow_accumulator = static_cast<float>(static_cast<double>(flow_accumulator) + flow);
    int stalls = 0;
    while (static_cast<double>(flow_accumulator) * dt > 1.0 && source_fuel > 0) {
      const double e0 = gamma * uniform_real(generator, -2.0, 2.0);
      const double e1 = gamma * uniform_real(generator, -2.0, 2.0);
      double q0 = sp0 + e0;
      double q1 = sp1 + e1;
      if (!inside(q0, row_extent) || !inside(q1, col_extent)) {
        if (++outside_spawns <= printed_spawn_limit) std::cout << spawned_outside << std::endl;
        const float before = flow_accumulator;
        flow_accumulator -= 1.0f;
        const bool closer_to_the_end = dt > 0.0 && flow_accumulator < before;
        stalls = closer_to_the_end ? 0 : stalls + 1;
        if (stalls == stall_limit) {
          std::cout << "source point " << s << " stopped emitting for this step: " << stall_limit
                    << " spawn attempts in a row landed outside the map while the flow "
                       "accumulator could not fall"
                    << std::endl;
          break;
        }
        continue;
      }
      stalls = 0;
      // A spawn only needs a code other than 0; on a code-0 cell it stays on its source.
      if (codes[cell_index(static_cast<int>(q0), static_cast<int>(q1), R)] == 0) {
        q0 = sp0;
        q1 = sp1;
      }
      contamination_position.append_column();
      if (counts[cell_index(static_cast<int>(q0), static_cast<int>(q1), R)] >=
          max_contamination_value) {
        find_free_cell(q0, q1);
      }
      const Eigen::Index last = contamination_position.cols() - 1;
      contamination_position(0, last) = q0;
      contamination_position(1, last) = q1;
      if (tracking.enabled) {
        tracking.ids.push_back(tracking.next_id++);
        tracking.stopped.push_back(0);
      }
      counts[cell_index(static_cast<int>(q0), static_cast<int>(q1), R)] += 1;
      flow_accumulator -= 1.0f;
      source_fuel -= 1;
    }
  }
  if (outside_spawns > printed_spawn_limit) {
    std::cout << spawned_outside << " (" << outside_spawns - printed_spawn_limit
              << " more times in this step)" << std::endl;
  }

  // Wraps around like the two's-complement counter it is after 2^31 - 1 steps without a reset,
  // instead of overflowing a signed int.
  step_count = static_cast<int>(static_cast<unsigned>(step_count) + 1u);
}
