// libFuzzer target for the map file reader. Each input is written, byte for byte, to an
// anonymous in-memory file and read through MAP's path constructor. The reader may refuse the
// file only with one of its documented errors; a map it accepts must satisfy MAP's invariants
// and read back unchanged once written out again with its own delimiter. Small accepted maps
// also drive a simulator through a few steps, checking that `density` stays the per-cell count
// of the particles. Any broken rule traps, which libFuzzer reports as a crash.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "map/map.hpp"
#include "simulator/simulator.hpp"

namespace {

int memory_fd = -1;
std::string memory_path;

// Prints what broke, then traps: libFuzzer saves the input as a crash.
[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "map_file_fuzzer: %s\n", what.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

// Replaces the content of the in-memory file.
void store(const std::uint8_t* data, std::size_t size) {
  if (ftruncate(memory_fd, 0) != 0) broken("ftruncate failed");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(memory_fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) broken("pwrite failed");
    done += static_cast<std::size_t>(n);
  }
}

void store(const std::string& text) {
  store(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// True when `text` is `pattern` with each '#' replaced by a positive decimal number.
bool matches(const std::string& text, const std::string& pattern) {
  std::size_t t = 0;
  for (const char p : pattern) {
    if (p != '#') {
      if (t >= text.size() || text[t] != p) return false;
      ++t;
      continue;
    }
    if (t >= text.size() || text[t] < '1' || text[t] > '9') return false;
    while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
  }
  return t == text.size();
}

// The messages the reader documents for a file it refuses.
void check_refusal(const std::exception& e, bool out_of_range) {
  const std::string message = e.what();
  if (out_of_range) {
    if (!matches(message, "map line # has more than # values")) {
      broken("undocumented out_of_range: " + message);
    }
    return;
  }
  if (message == "Could not recognise delimiter in map") return;
  if (matches(message, "map line # has # values, expected #")) return;
  const std::string trailing = " has text after its last value: \"";
  const std::size_t at = message.find(trailing);
  if (at != std::string::npos && matches(message.substr(0, at), "map line #") &&
      message.size() > at + trailing.size() && message.back() == '"') {
    return;
  }
  broken("undocumented runtime_error: " + message);
}

// MAP's documented invariants, and that the visitable cells are exactly the code-1 cells in
// column-then-row order.
void check_invariants(const MAP& map) {
  check(map.delimiter == ',' || map.delimiter == ';' || map.delimiter == ' ',
        "delimiter is not ',', ';' or ' '");
  check(map.number_of_columns > 0, "no column");
  check(map.number_of_rows > 0, "no row");
  check(map.columns.size() == static_cast<std::size_t>(map.number_of_columns),
        "columns.size() differs from number_of_columns");
  std::vector<std::pair<int, int>> cells;
  for (int n = 0; n < map.number_of_columns; ++n) {
    const auto& [number, codes] = map.columns[static_cast<std::size_t>(n)];
    check(number == n, "column entry n does not carry n");
    check(codes.size() == static_cast<std::size_t>(map.number_of_rows),
          "column length differs from number_of_rows");
    for (int i = 0; i < map.number_of_rows; ++i) {
      if (codes[static_cast<std::size_t>(i)] == 1) cells.emplace_back(i, n);
    }
  }
  check(map.visitable_cells == cells, "visitable_cells is not the code-1 cells in order");
}

// The map written out with its own delimiter, one row per line. A single column needs a
// trailing delimiter, or the first line would name none.
std::string write_back(const MAP& map) {
  std::string text;
  for (int i = 0; i < map.number_of_rows; ++i) {
    for (int n = 0; n < map.number_of_columns; ++n) {
      if (n > 0) text += map.delimiter;
      text += std::to_string(
          map.columns[static_cast<std::size_t>(n)].second[static_cast<std::size_t>(i)]);
    }
    if (map.number_of_columns == 1) text += map.delimiter;
    text += '\n';
  }
  return text;
}

void check_density(const SIMULATOR& sim, int rows, int cols) {
  check(sim.density.rows() == rows && sim.density.cols() == cols, "density has the wrong shape");
  check(sim.contamination_position.rows() == 2, "positions are not 2 x N");
  Eigen::MatrixXi counts = Eigen::MatrixXi::Zero(rows, cols);
  for (Eigen::Index k = 0; k < sim.contamination_position.cols(); ++k) {
    const double p0 = sim.contamination_position(0, k);
    const double p1 = sim.contamination_position(1, k);
    check(p0 > -1.0 && p0 < rows && p1 > -1.0 && p1 < cols, "particle outside the map");
    counts(static_cast<int>(p0), static_cast<int>(p1)) += 1;
  }
  check(sim.density.view() == counts, "density is not the per-cell particle count");
}

// A few steps of a simulator on the same file, with moderate fixed parameters and a fixed seed.
// The triangular current is used for inputs of odd length, the cellular one otherwise.
void simulate(const MAP& map, bool triangular) {
  constexpr int kSteps = 6;
  const int rows = map.number_of_rows;
  const int cols = map.number_of_columns;
  try {
    SIMULATOR sim(memory_path, /*dt=*/1.0, /*kw=*/0.5, /*kc=*/0.5, /*gamma=*/0.4, /*flow=*/1.5,
                  /*sources=*/2, /*cap=*/3, /*fuel=*/40, /*seed=*/12345, triangular);
    check(sim.map->columns == map.columns, "a second read of the file differs");
    if (map.visitable_cells.empty()) return;
    sim.reset(0, Eigen::MatrixXi());
    check_density(sim, rows, cols);
    for (int s = 0; s < kSteps; ++s) {
      sim.step();
      check_density(sim, rows, cols);
    }
    const Eigen::MatrixXd normalized = sim.get_normalized_density(true);
    check(normalized.rows() == rows && normalized.cols() == cols,
          "normalized density has the wrong shape");
    check(normalized.allFinite(), "normalized density is not finite");
  } catch (const std::exception& e) {
    // The map was accepted and has visitable cells, and the parameters are valid: nothing here
    // may fail.
    broken(std::string("simulator failed on an accepted map: ") + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The simulator reports some events on stdout; silence it, it only slows the fuzzer down.
  std::cout.setstate(std::ios::failbit);
  memory_fd = memfd_create("kelvane_map", 0);
  if (memory_fd < 0) broken("memfd_create failed");
  memory_path = "/proc/self/fd/" + std::to_string(memory_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  store(data, size);
  std::vector<MAP::Column> columns;
  char delimiter = 0;
  {
    try {
      const MAP map(memory_path);
      check_invariants(map);
      columns = map.columns;
      delimiter = map.delimiter;
      constexpr int kMaxSimulated = 64;
      if (map.number_of_rows <= kMaxSimulated && map.number_of_columns <= kMaxSimulated) {
        simulate(map, size % 2 == 1);
      }
      // Written out again with its own delimiter, the map must read back the same.
      store(write_back(map));
    } catch (const std::out_of_range& e) {
      check_refusal(e, true);
      return 0;
    } catch (const std::runtime_error& e) {
      check_refusal(e, false);
      return 0;
    } catch (const std::exception& e) {
      broken(std::string("undocumented exception: ") + e.what());
    }
  }
  try {
    const MAP again(memory_path);
    check(again.delimiter == delimiter, "the written-back map has another delimiter");
    check(again.columns == columns, "the written-back map reads differently");
  } catch (const std::exception& e) {
    broken(std::string("the written-back map is refused: ") + e.what());
  }
  return 0;
}
