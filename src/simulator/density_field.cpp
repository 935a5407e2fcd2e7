#include "simulator/density_field.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "simulator/grid_cells.hpp"
#include "simulator/simulator.hpp"

// The smoothed value of a visitable cell is acc / g: acc sums (count * w) / cap over its
// contributing neighbours in scan order (row offset outer, column offset inner), g is the
// kernel sum less the weights left out. g depends on the map only and is computed once. With
// a positive cap, a neighbour holding no particle adds (0 * w) / cap = +0.0, and x + 0.0 == x
// for every x that such a sum can hold (it starts at +0.0 and never becomes -0.0), so only the
// occupied neighbours matter, provided they are added in the same order. The field is
// therefore built from the occupied cells outward: each occupied cell adds its terms to
// the 25 cells around it, the occupied cells taken in scan order (by row, then column), which
// is the order in which every target cell's own neighbourhood is scanned. The cost is that of
// writing the grid, reading the counts once and 25 additions per occupied cell. A crowded map,
// where most cells are occupied anyway, is computed cell by cell instead, with the same divisors
// and terms.

namespace {

// A cell whose count enters its neighbours' sums: in the inner band (rows 2..R-3, columns
// 2..C-2) and of a non-zero code.
bool contributes(int r, int c, int rows, int cols, int code) {
  return r >= 2 && r <= rows - 3 && c >= 2 && c <= cols - 2 && code != 0;
}

// (count * w) / cap for the 25 offsets, index a * 5 + b: computed once per count value met.
class Terms {
 public:
  Terms(const double (&kernel)[5][5], double cap) : kernel_(kernel), cap_(cap) {}

  const double* of(int count) {
    if (count > 0 && count < kCached) {
      auto& slot = cached_[static_cast<std::size_t>(count)];
      if (!ready_[static_cast<std::size_t>(count)]) {
        fill(count, slot);
        ready_[static_cast<std::size_t>(count)] = true;
      }
      return slot.data();
    }
    fill(count, scratch_);
    return scratch_.data();
  }

 private:
  static constexpr int kCached = 64;
  void fill(int count, std::array<double, 25>& out) const {
    const double k = static_cast<double>(count);
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b)
        out[static_cast<std::size_t>(a * 5 + b)] = (k * kernel_[a][b]) / cap_;
    }
  }

  const double (&kernel_)[5][5];
  double cap_;
  std::array<std::array<double, 25>, kCached> cached_;
  std::array<bool, kCached> ready_{};
  std::array<double, 25> scratch_;
};

// The smoothed field of a crowded map, cell by cell, with the divisors and terms computed once:
// the occupied neighbours' terms in scan order, over the divisor. Reads a copy of the counts
// with a margin of two cells, zero wherever a cell does not contribute.
void gather(double* out, const int* counts, const int* codes, const double* divisors, int rows,
            int cols, const double (&kernel)[5][5], double cap) {
  // Terms of the counts below 64 in one table, count 0 included: its terms are +0.0 and change
  // no sum.
  constexpr int kTabled = 64;
  std::array<double, kTabled * 25> table;
  for (int k = 0; k < kTabled; ++k) {
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        table[static_cast<std::size_t>(k * 25 + a * 5 + b)] =
            (static_cast<double>(k) * kernel[a][b]) / cap;
      }
    }
  }
  const auto R = static_cast<std::size_t>(rows);
  const std::size_t P = R + 4;
  std::vector<int> padded(P * (static_cast<std::size_t>(cols) + 4), 0);
  for (int c = 2; c <= cols - 2; ++c) {
    for (int r = 2; r <= rows - 3; ++r) {
      const std::size_t i = cell_index(r, c, R);
      padded[static_cast<std::size_t>(c + 2) * P + static_cast<std::size_t>(r + 2)] =
          codes[i] != 0 ? counts[i] : 0;
    }
  }
  for (std::size_t c = 0; c < static_cast<std::size_t>(cols); ++c) {
    for (std::size_t r = 0; r < R; ++r) {
      const std::size_t i = cell_index(r, c, R);
      const double g = divisors[i];
      if (g != g) continue;  // not visitable: stays 0
      // Neighbour (r + a - 2, c + b - 2) sits at (r + a, c + b) of the padded copy.
      const int* window = padded.data() + c * P + r;
      double acc = 0.0;
      for (std::size_t a = 0; a < 5; ++a) {
        for (std::size_t b = 0; b < 5; ++b) {
          const int k = window[b * P + a];
          acc += static_cast<unsigned>(k) < kTabled
                     ? table[static_cast<std::size_t>(k) * 25 + a * 5 + b]
                     : (static_cast<double>(k) * kernel[a][b]) / cap;
        }
      }
      out[i] = acc / g;
    }
  }
}

}  // namespace

const SmoothingDivisors& SIMULATOR::smoothing_divisors() {
  std::call_once(smoothing_once, [this] {
    const int rows = map->number_of_rows;
    const int cols = map->number_of_columns;
    const auto R = static_cast<std::size_t>(rows);
    const auto cells = R * static_cast<std::size_t>(cols);
    const auto at = [R](int r, int c) { return cell_index(r, c, R); };

    // full(r, c): all 25 neighbours of (r, c) contribute, found through the columns' runs of 5
    // contributing cells. Such a cell's divisor is the kernel sum itself.
    std::vector<unsigned char> contributing(cells);
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r)
        contributing[at(r, c)] = contributes(r, c, rows, cols, code_at(r, c));
    }
    std::vector<unsigned char> column_run(cells, 0);
    for (int c = 0; c < cols; ++c) {
      for (int r = 2; r + 2 < rows; ++r) {
        bool all = true;
        for (int d = -2; d <= 2; ++d) all = all && contributing[at(r + d, c)] != 0;
        column_run[at(r, c)] = all;
      }
    }

    SmoothingDivisors result;
    result.divisors.assign(cells, std::numeric_limits<double>::quiet_NaN());
    for (const auto& [r, c] : map->visitable_cells) {
      bool full = c >= 2 && c + 2 < cols;
      for (int d = -2; d <= 2 && full; ++d) full = column_run[at(r, c + d)] != 0;
      if (full) {
        result.divisors[at(r, c)] = gaussian_kernel_sum;
        continue;
      }
      double g = gaussian_kernel_sum;
      bool any = false;
      for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
          const int rn = r + a - 2;
          const int cn = c + b - 2;
          if (rn >= 0 && rn < rows && cn >= 0 && cn < cols && contributing[at(rn, cn)] != 0) {
            any = true;
          } else {
            g -= gaussian_kernel[a][b];
          }
        }
      }
      result.divisors[at(r, c)] = g;
      const double empty = 0.0 / g;
      if (!any && std::bit_cast<std::uint64_t>(empty) != 0) {
        result.empty_values.emplace_back(at(r, c), empty);
      }
    }
    smoothing = std::move(result);
  });
  return smoothing;
}

Eigen::MatrixXd SIMULATOR::get_normalized_density(bool gaussian) {
  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;
  // A large grid goes on huge pages: on a sparse map the field is written around the occupied
  // cells in scan order, one column (R cells) apart, and every other write would otherwise need
  // an address translation of its own.
  Eigen::MatrixXd result(rows, cols);
  large_blocks::advise_huge_pages(result.data(),
                                  static_cast<std::size_t>(result.size()) * sizeof(double));
  result.setZero();
  // Before the first reset there are no counts yet: nothing is contaminated.
  if (density.rows() != rows || density.cols() != cols) return result;

  const double cap = static_cast<double>(max_contamination_value);
  if (max_contamination_value <= 0) return gathered_density(gaussian);

  const auto R = static_cast<std::size_t>(rows);
  const int* counts = density.data();
  double* out = result.data();

  if (!gaussian) {
    // An empty cell's value is 0 / cap = +0.0, already there.
    for (std::size_t i = 0; i < R * static_cast<std::size_t>(cols); ++i) {
      if (counts[i] != 0 && cell_codes[i] == 1) out[i] = static_cast<double>(counts[i]) / cap;
    }
    return result;
  }

  const SmoothingDivisors& plan = smoothing_divisors();
  const double* divisors = plan.divisors.data();
  Terms terms(gaussian_kernel, cap);

  // Occupied contributing cells, found column by column and then put in scan order (by row,
  // then column) with a counting sort on the row.
  std::vector<int> per_row(R + 1, 0);
  std::vector<std::size_t> found;
  for (int c = 2; c <= cols - 2; ++c) {
    for (int r = 2; r <= rows - 3; ++r) {
      const std::size_t i = cell_index(r, c, R);
      if (counts[i] != 0 && cell_codes[i] != 0) {
        found.push_back(i);
        ++per_row[static_cast<std::size_t>(r) + 1];
      }
    }
  }
  for (std::size_t r = 0; r < R; ++r) per_row[r + 1] += per_row[r];
  std::vector<std::size_t> sources(found.size());
  for (const std::size_t i : found) {
    sources[static_cast<std::size_t>(per_row[i % R]++)] = i;
  }

  if (found.size() * 4 > map->visitable_cells.size()) {
    gather(out, counts, cell_codes.data(), divisors, rows, cols, gaussian_kernel, cap);
  } else {
    // Each source adds its 25 terms around it, sources in scan order: every target cell takes
    // its terms in its own neighbourhood's scan order. Column C (past the last) is skipped.
    const std::size_t last = R * static_cast<std::size_t>(cols);
    std::vector<unsigned char, large_blocks::Allocator<unsigned char>> touched(last, 0);
    for (const std::size_t i : sources) {
      const double* t = terms.of(counts[i]);
      const std::size_t top = i - 2 * R - 2;  // target (r - 2, c - 2)
      for (std::size_t b = 0; b < 5; ++b) {
        const std::size_t column = top + b * R;
        if (column >= last) break;
        for (std::size_t a = 0; a < 5; ++a) {
          out[column + 4 - a] += t[a * 5 + b];
          touched[column + 4 - a] = 1;
        }
      }
    }
    for (const std::size_t i : sources) {
      const std::size_t top = i - 2 * R - 2;
      for (std::size_t b = 0; b < 5; ++b) {
        const std::size_t column = top + b * R;
        if (column >= last) break;
        for (std::size_t a = 0; a < 5; ++a) {
          const std::size_t target = column + a;
          if (touched[target] == 0) continue;
          touched[target] = 0;
          const double g = divisors[target];
          out[target] = g == g ? out[target] / g : 0.0;
        }
      }
    }
  }
  for (const auto& [index, value] : plan.empty_values) out[index] = value;
  return result;
}

// The field cell by cell, as its definition reads; for caps of 0 or below, where an empty
// neighbour's term is not +0.0.
Eigen::MatrixXd SIMULATOR::gathered_density(bool gaussian) {
  const int rows = map->number_of_rows;
  const int cols = map->number_of_columns;
  Eigen::MatrixXd result = Eigen::MatrixXd::Zero(rows, cols);
  const double cap = static_cast<double>(max_contamination_value);
  const auto count = [this](int r, int c) { return static_cast<double>(density(r, c)); };

  if (!gaussian) {
    for (const auto& [r, c] : map->visitable_cells) result(r, c) = count(r, c) / cap;
    return result;
  }
  for (const auto& [r, c] : map->visitable_cells) {
    double g = gaussian_kernel_sum;
    double acc = 0.0;
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        const int rn = r + a - 2;
        const int cn = c + b - 2;
        const double w = gaussian_kernel[a][b];
        if (rn >= 2 && rn <= rows - 3 && cn >= 2 && cn <= cols - 2 && code_at(rn, cn) != 0) {
          acc += (count(rn, cn) * w) / cap;
        } else {
          g -= w;
        }
      }
    }
    result(r, c) = acc / g;
  }
  return result;
}
