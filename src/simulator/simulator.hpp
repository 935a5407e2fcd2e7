#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "map/map.hpp"
#include "numerics/mt19937.hpp"
#include "simulator/density_field.hpp"
#include "simulator/grid_cells.hpp"
#include "simulator/shared_matrix.hpp"

// The coefficients and counts of a simulation, named at the call site with designated
// initializers: SIMULATOR(codes, {.dt = 1.0, .kw = 0.5, ...}). Fields are in the order of the
// positional constructors' arguments; the defaults are those of the Python constructors.
struct SimulatorParameters {
  double dt = 10.0;
  double kw = 0.5;
  double kc = 1.0;
  double gamma = 1.0;
  double flow = 50.0;
  int number_of_sources = 3;
  int max_contamination_value = 5;
  int source_fuel = 1000;
  int random_seed = -1;
  bool triangular = false;
};

// One contamination simulation: parameters, the map, the random engine, the source points, the
// particles, the per-cell counts and the current and wind fields.
//
// Every random number comes from `generator` through uniform_real / uniform_int
// (random_draws.hpp), in a fixed order, so that one seed gives one history.
//
// Between calls: `density`(r, c) equals the number of particles whose cell is (r, c), and every
// particle's cell lies inside the map.
//
// The class name is the module's interface, kept as it is for callers.
class SIMULATOR {
 public:
  double dt;
  double kw;
  double kc;
  double gamma;
  double flow;
  int number_of_sources;
  int max_contamination_value;
  int source_fuel;
  int random_seed;
  float flow_accumulator = 0.0f;
  bool initiated = false;
  int step_count = 0;

  double gaussian_sigma = 1.0;
  double gaussian_kernel[5][5] = {};
  double gaussian_kernel_sum = 0.0;

  std::unique_ptr<MAP> map;
  std::random_device seed_device;
  MT19937 generator;

  bool triangular;
  double triangular_amplitude = 1.0;
  double triangular_exponent = 1.2;

  // Column k is source k: row 0 its map row, row 1 its map column.
  SharedMatrix<int> source_points;
  // Column k is particle k: row 0 its row coordinate, row 1 its column coordinate.
  SharedMatrix<double> contamination_position;
  // R x C particle counts, in the map's orientation.
  SharedMatrix<int> density;
  // C x R index grids: x holds row indices, y column indices.
  SharedMatrix<int> x;
  SharedMatrix<int> y;
  // C x R current field: at cell (r, c) v(c, r) moves the row coordinate, u(c, r) the column.
  SharedMatrix<double> v;
  SharedMatrix<double> u;
  // Two elements after a reset: element 0 moves the row coordinate, element 1 the column.
  SharedMatrix<double> wind_speed;

  // Who each particle is, kept only when `enabled` is set before a reset (runs that write
  // trajectories): `ids[k]` names particle k, numbered 0, 1, 2... in the order of release (the
  // sources' first particles at reset, then every emission), and `stopped[k]` is 1 when its last
  // move was refused by a cell it may not enter (it stays where it was, beside the coast).
  // Particles that leave the map leave both arrays with their positions.
  struct ParticleTracking {
    bool enabled = false;
    std::vector<std::int64_t> ids;
    std::vector<std::uint8_t> stopped;
    std::int64_t next_id = 0;
  };
  ParticleTracking tracking;

  // A simulation on the R x C matrix of cell codes, or on the map file at `filepath`.
  SIMULATOR(Eigen::MatrixXi base_matrix, const SimulatorParameters& parameters);
  SIMULATOR(std::string filepath, const SimulatorParameters& parameters);

  // The same, positional: the module's interface, kept as it is (underscored names included) for
  // callers.
  SIMULATOR(Eigen::MatrixXi base_matrix, double _dt, double _kw, double _kc, double _gamma,
            double _flow, int _number_of_sources, int _max_contamination_value, int _source_fuel,
            int _random_seed, bool _triangular);
  SIMULATOR(std::string _filepath, double _dt, double _kw, double _kc, double _gamma, double _flow,
            int _number_of_sources, int _max_contamination_value, int _source_fuel,
            int _random_seed, bool _triangular);

  SIMULATOR(const SIMULATOR&) = delete;
  SIMULATOR& operator=(const SIMULATOR&) = delete;

  // Starts an episode: reseeds unless `_seed` is -1, takes the 2 x N source points given (or
  // draws them from the visitable cells when the matrix is empty), puts one particle on each,
  // draws the wind and the current field and recounts `density`. A failed reset leaves the
  // previous episode as it was. The underscored argument names are the module's interface.
  void reset(int _seed, Eigen::MatrixXi _source_points_pos);

  // Moves every particle once, then lets the sources emit. Throws "Environment not initiated!"
  // before the first successful reset.
  void step();

  // A position on a full cell moved to a random free cell of the nearest ring that has one;
  // the input itself when no ring up to R/3 + C/3 has one ("looked for too long"). The name,
  // misspelt, is the module's interface, kept as it is for callers.
  Eigen::Vector2d get_closest_neighbourgh(Eigen::Vector2d position);

  // Deletes column `index` of `matrix`, keeping the order of the others. The camel-case name is
  // the module's interface, kept as it is for callers.
  void removeColumn(Eigen::MatrixXd& matrix, unsigned int index);
  void removeColumn(SharedMatrix<double>& matrix, unsigned int index);

  // R x C counts divided by the cap, optionally smoothed with the 5 x 5 Gaussian kernel.
  Eigen::MatrixXd get_normalized_density(bool gaussian);

  // Moving particles out of the simulation and back in between steps (particle_transfer.cpp),
  // for particles held elsewhere for a while (stranded on a coast, say). Both need tracking and
  // an episode (a reset); both check everything before they change anything, and keep the
  // invariants above, the ids and stops aligned with the positions, and every id unique.
  //
  // The particles at `indices` (strictly increasing columns of contamination_position) leave:
  // their positions (2 x M) and ids are returned, their cells' counts fall by one each, and the
  // particles left keep their order. Draws no random numbers.
  struct TakenParticles {
    Eigen::MatrixXd positions;
    std::vector<std::int64_t> ids;
  };
  TakenParticles take_particles(std::span<const std::int64_t> indices);
  // Appends the particles at `positions` (2 x M) with `ids`, `stopped` 0, each counted in its
  // cell. A position must lie inside the map on a cell of code 1; an id must be one released in
  // this episode (0 <= id < tracking.next_id), not held by a particle of the simulation and not
  // given twice. A particle whose cell is at the cap goes through the free-cell search, as an
  // emitted one does. The only draws are those searches': particle by particle in the order
  // given, each seeing the counts of those before it, a particle whose cell is at the cap draws
  // one uniform_int over the free cells of the nearest ring that has one, and nothing when no
  // ring within the search's reach has one (it then stays on its full cell).
  void put_particles(const Eigen::MatrixXd& positions, std::span<const std::int64_t> ids);

  // Settings a caller may change between steps (live_settings.cpp); each refuses a value it
  // cannot take with std::invalid_argument, changing nothing. A reset leaves all three as they
  // are, as it leaves the values the simulator was built with.
  //
  // The cap, 1 <= cap <= INT_MAX: particles already in a cell above it stay; from the next move
  // or arrival on a cell holding `cap` particles is full. The normalized density divides by it.
  void set_cap(std::int64_t cap);
  // The flow, finite and >= 0, from the next emission phase on (step.cpp): each source in turn
  // adds it to the shared flow_accumulator and spawns while accumulator * dt > 1, taking 1 from
  // the accumulator per spawn, so with dt > 0 every source emits `flow` particles per step on
  // average and dt only sets the threshold 1 / dt. The accumulator is left as it is: the next
  // phase starts from its remainder, which is at most 1 / dt after a phase that ended with fuel
  // left and no source stopped (a flow of 0 then emits nothing), and may be more after one that
  // ran out of fuel (the rest is emitted once fuel is given again, even at a flow of 0).
  void set_flow(double flow);
  // The fuel left, 0 <= fuel <= INT_MAX: emission stops when it reaches 0 and resumes when it is
  // set above 0 again.
  void set_fuel(std::int64_t fuel);

 private:
  SIMULATOR(const std::function<std::unique_ptr<MAP>()>& make_map,
            const SimulatorParameters& parameters);
  // Everything that follows the map: validation, index grids, seeding, kernel, flat codes.
  void construct();

  // Cell codes in one flat column-major block (code of (r, c) at c * R + r), for the hot loops.
  std::vector<int, large_blocks::Allocator<int>> cell_codes;
  // One bit per cell, in the same order: set where the code is 1, the cells a particle may move
  // onto. A step asks this of every particle's target; in bits the whole map stays in the cache.
  std::vector<std::uint64_t> visitable_bits;
  int code_at(int row, int col) const {
    return cell_codes[cell_index(row, col, static_cast<std::size_t>(map->number_of_rows))];
  }

  // Offsets of the free-cell search rings, in scan order, built on first use up to the largest
  // radius searched so far: ring r is ring_offsets[ring_starts[r - 1], ring_starts[r]).
  std::vector<std::pair<int, int>> ring_offsets;
  // The same offsets as steps in the flat cell arrays: di + dj * R.
  std::vector<std::ptrdiff_t> ring_cell_steps;
  std::vector<std::size_t> ring_starts{0};
  void build_rings_up_to(int radius);
  // Offsets (as indices into ring_offsets) accepted in the ring being searched; as long as the
  // largest ring built.
  std::vector<std::size_t> candidate_scratch;

  // The free-cell search on explicit (p0, p1), shared by step and get_closest_neighbourgh.
  void find_free_cell(double& p0, double& p1);

  // The smoothing's per-map divisors, built on the first smoothed call (density_field.cpp).
  std::once_flag smoothing_once;
  SmoothingDivisors smoothing;
  const SmoothingDivisors& smoothing_divisors();
  // The density field computed cell by cell from its definition.
  Eigen::MatrixXd gathered_density(bool gaussian);
};
