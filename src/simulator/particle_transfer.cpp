// Particles taken out of the simulation between steps and put back later: the caller holds
// them meanwhile (oil stranded on a coast, say). Everything is checked before anything changes,
// and the simulator's invariants hold after either call: the counts are those of the particles,
// every particle lies inside the map, the ids and stops are aligned with the positions and no id
// is held twice.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "simulator/grid_cells.hpp"
#include "simulator/number_text.hpp"
#include "simulator/simulator.hpp"

namespace {

std::string position_text(double p0, double p1) {
  // Appended piece by piece: GCC 12 warns (-Wrestrict) on "(" + std::string.
  std::string text = "(";
  text.append(number_text(p0)).append(", ").append(number_text(p1)).append(")");
  return text;
}

// Tracking is tested first, so a simulator that neither tracks nor has been reset reports the
// missing tracking.
void require_episode(const SIMULATOR& sim, const char* call) {
  if (!sim.tracking.enabled) {
    throw std::logic_error(std::string(call) +
                           ": the simulator does not track its particles (they have no ids)");
  }
  if (!sim.initiated) {
    throw std::logic_error(std::string(call) + ": no episode yet (reset the simulator first)");
  }
}

}  // namespace

// Checks every index, then makes one pass that either copies a particle into the result or moves
// it to the write position `kept`. The result follows the order of `indices`. Stop flags are not
// handed over: put_particles starts its particles with a flag of 0.
SIMULATOR::TakenParticles SIMULATOR::take_particles(std::span<const std::int64_t> indices) {
  require_episode(*this, "take_particles");
  const Eigen::Index count = contamination_position.cols();
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const std::int64_t index = indices[k];
    if (index < 0 || index >= count) {
      throw std::invalid_argument("indices: " + std::to_string(index) + " (at " +
                                  std::to_string(k) + ") is not the index of one of the " +
                                  std::to_string(count) + " particles");
    }
    // Strict order rules out duplicates, so {1, 1} is refused at k = 1, and lets the pass below
    // find the taken particles with the single cursor `next`.
    if (k > 0 && index <= indices[k - 1]) {
      throw std::invalid_argument("indices must be strictly increasing: " + std::to_string(index) +
                                  " (at " + std::to_string(k) + ") follows " +
                                  std::to_string(indices[k - 1]));
    }
  }

  // Allocated before anything changes: nothing below can fail.
  const auto taken = static_cast<Eigen::Index>(indices.size());
  TakenParticles result{Eigen::MatrixXd(2, taken),
                        std::vector<std::int64_t>(static_cast<std::size_t>(taken))};
  // An empty request has to return here, because indices[0] is read below.
  if (taken == 0) return result;

  const auto R = static_cast<std::size_t>(map->number_of_rows);
  int* const counts = density.data();
  double* const positions = contamination_position.data();
  std::vector<std::int64_t>& ids = tracking.ids;
  std::vector<std::uint8_t>& stopped = tracking.stopped;
  // The particles before the first taken one stay where they are; the others left move toward
  // the front in one pass, in their order.
  Eigen::Index kept = indices[0];
  std::size_t next = 0;
  // With 5 particles and indices {1, 3}, `kept` starts at 1: particle 1 is taken, 2 moves to place
  // 1, 3 is taken, 4 moves to place 2, and 3 particles remain. `kept` never passes k, so no
  // particle is overwritten before it has been read.
  for (Eigen::Index k = kept; k < count; ++k) {
    const double p0 = positions[2 * k];
    const double p1 = positions[2 * k + 1];
    if (next < indices.size() && k == indices[next]) {
      const auto j = static_cast<Eigen::Index>(next);
      result.positions(0, j) = p0;
      result.positions(1, j) = p1;
      result.ids[next] = ids[static_cast<std::size_t>(k)];
      // The cell comes from truncating the coordinates, the same rule by which reset and
      // put_particles count a particle, so this removes exactly what was added there.
      counts[cell_index(static_cast<int>(p0), static_cast<int>(p1), R)] -= 1;
      ++next;
      continue;
    }
    positions[2 * kept] = p0;
    positions[2 * kept + 1] = p1;
    ids[static_cast<std::size_t>(kept)] = ids[static_cast<std::size_t>(k)];
    stopped[static_cast<std::size_t>(kept)] = stopped[static_cast<std::size_t>(k)];
    ++kept;
  }
  // Shrinking waits until the pass is over, since the pass reads all the old columns through
  // `positions`.
  contamination_position.conservative_resize_columns(kept);
  ids.resize(static_cast<std::size_t>(kept));
  stopped.resize(static_cast<std::size_t>(kept));
  return result;
}

// Appends the given particles behind those present, in the given order and under their old ids;
// tracking.next_id is not touched.
void SIMULATOR::put_particles(const Eigen::MatrixXd& positions, std::span<const std::int64_t> ids) {
  require_episode(*this, "put_particles");
  if (positions.rows() != 2) {
    throw std::invalid_argument(
        "positions must have 2 rows (the row and the column coordinates), got " +
        std::to_string(positions.rows()) + " x " + std::to_string(positions.cols()));
  }
  const Eigen::Index given = positions.cols();
  if (static_cast<std::size_t>(given) != ids.size()) {
    throw std::invalid_argument("ids must hold one id per position: " + std::to_string(given) +
                                " positions, " + std::to_string(ids.size()) + " ids");
  }
  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;
  for (Eigen::Index k = 0; k < given; ++k) {
    const double p0 = positions(0, k);
    const double p1 = positions(1, k);
    const std::string at =
        "positions: particle " + std::to_string(k) + " at " + position_text(p0, p1);
    // The range test has to come before the casts to int, which are undefined for values an int
    // cannot hold, and before code_at looks up the cell.
    if (!inside(p0, rows) || !inside(p1, cols)) {
      throw std::invalid_argument(at + " lies outside the " + std::to_string(rows) + " x " +
                                  std::to_string(cols) + " map");
    }
    const int code = code_at(static_cast<int>(p0), static_cast<int>(p1));
    if (code != 1) {
      throw std::invalid_argument(at + " is on cell (" + std::to_string(static_cast<int>(p0)) +
                                  ", " + std::to_string(static_cast<int>(p1)) + ") of code " +
                                  std::to_string(code) + ", where no particle may be");
    }
  }
  // The set serves twice: a failed insert reveals an id repeated in the call, and the loop after
  // it looks up each id the simulation holds without scanning `ids` every time.
  std::unordered_set<std::int64_t> new_ids;
  new_ids.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const std::int64_t id = ids[k];
    const std::string at = "ids: " + std::to_string(id) + " (at " + std::to_string(k) + ")";
    if (id < 0) throw std::invalid_argument(at + " is negative");
    if (id >= tracking.next_id) {
      throw std::invalid_argument(at + " was never released in this episode (ids run from 0 to " +
                                  std::to_string(tracking.next_id - 1) + ")");
    }
    if (!new_ids.insert(id).second) throw std::invalid_argument(at + " is given twice");
  }
  for (const std::int64_t id : tracking.ids) {
    if (new_ids.contains(id)) {
      throw std::invalid_argument("ids: " + std::to_string(id) +
                                  " is held by a particle of the simulation already");
    }
  }
  // An empty call still goes through the checks above, but resizes nothing.
  if (given == 0) return;

  // Room first, so that only a free-cell search (which may list more rings) can fail below; then
  // the particles placed so far are taken back and the engine restored.
  const Eigen::Index before = contamination_position.cols();
  const auto total = static_cast<std::size_t>(before + given);
  // With the capacity reserved, the push_back calls in the loop cannot reallocate and so cannot
  // throw between the updates of one particle.
  tracking.ids.reserve(total);
  tracking.stopped.reserve(total);
  contamination_position.conservative_resize_columns(before + given);
  const MT19937 engine = generator;

  const auto R = static_cast<std::size_t>(rows);
  int* const counts = density.data();
  Eigen::Index placed = 0;
  try {
    for (; placed < given; ++placed) {
      double q0 = positions(0, placed);
      double q1 = positions(1, placed);
      // The counts include particles placed earlier in this call. With a maximum of 3 and a cell
      // holding 2, the first of two particles given there stays and the second goes to
      // find_free_cell.
      if (counts[cell_index(static_cast<int>(q0), static_cast<int>(q1), R)] >=
          max_contamination_value) {
        find_free_cell(q0, q1);
      }
      // q0 and q1 are stored instead of the given coordinates because the search may have changed
      // them; the count below uses the same pair, so position and density agree.
      contamination_position(0, before + placed) = q0;
      contamination_position(1, before + placed) = q1;
      counts[cell_index(static_cast<int>(q0), static_cast<int>(q1), R)] += 1;
      tracking.ids.push_back(ids[static_cast<std::size_t>(placed)]);
      tracking.stopped.push_back(0);
    }
  } catch (...) {
    // Only completed particles are undone: with `before` = 10 and a failure at `placed` = 2,
    // columns 10 and 11 are uncounted, while the failing one was never counted. This must precede
    // the resize, which drops the columns being read.
    for (Eigen::Index k = before; k < before + placed; ++k) {
      counts[cell_index(static_cast<int>(contamination_position(0, k)),
                        static_cast<int>(contamination_position(1, k)), R)] -= 1;
    }
    contamination_position.conservative_resize_columns(before);
    tracking.ids.resize(static_cast<std::size_t>(before));
    tracking.stopped.resize(static_cast<std::size_t>(before));
    generator = engine;
    throw;
  }
}
