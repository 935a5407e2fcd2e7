// Map files: one grid row per line, integer codes separated by ',', ';' or a single space.
// The separator is not declared; it is the first ',', ' ' or ';' that directly follows an
// integer on the first line. The first line's fields fix the number of columns (a trailing
// separator adds none). Lines that yield no value at all are skipped; every other line must
// yield exactly one value per column.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "map/map.hpp"

namespace {

// The file stream of `path`. A path holding a NUL character names no file: the C library would
// read it only up to the NUL and open another file, so it is not opened at all.
std::ifstream open_map(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    std::ifstream unopened;
    unopened.setstate(std::ios::failbit);
    return unopened;
  }
  return std::ifstream(path);
}

struct LineValues {
  int count = 0;
  // Where reading stopped: the first text that is not an integer, or the line's end.
  std::size_t stop = 0;
};

// Reads the values of one line into `columns`. Reading stops at the first text that is not an
// integer. One value too many throws std::out_of_range.
LineValues read_values(const std::string& line, char delimiter, std::vector<MAP::Column>& columns,
                       int line_number) {
  std::istringstream stream(line);
  LineValues read;
  int value = 0;
  for (;;) {
    // At the line's end (eof after the last peek) the position is unknown: -1.
    const auto position = stream.tellg();
    read.stop = position < 0 ? line.size() : static_cast<std::size_t>(position);
    if (!(stream >> value)) break;
    if (static_cast<std::size_t>(read.count) >= columns.size()) {
      throw std::out_of_range("map line " + std::to_string(line_number) + " has more than " +
                              std::to_string(columns.size()) + " values");
    }
    columns[static_cast<std::size_t>(read.count)].second.push_back(value);
    if (stream.peek() == delimiter) stream.get();
    ++read.count;
  }
  return read;
}

bool blank_from(const std::string& line, std::size_t start) {
  for (std::size_t k = start; k < line.size(); ++k) {
    if (!std::isspace(static_cast<unsigned char>(line[k]))) return false;
  }
  return true;
}

// The start of `text` as it can be shown in a message: at most 16 characters, bytes that are
// not printable written as \xNN.
std::string excerpt(const std::string& text) {
  std::string shown;
  for (std::size_t k = 0; k < text.size() && k < 16; ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (std::isprint(byte) && byte != '"' && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    }
  }
  if (text.size() > 16) shown += "...";
  return shown;
}

}  // namespace

MAP::MAP(std::string path) : filepath(std::move(path)) {
  filename = filepath;
  for (auto slash = filename.find('/'); slash != std::string::npos; slash = filename.find('/')) {
    filename.erase(0, slash + 1);
  }
  const std::string message = "map \"" + filename + "\" does not exist";
  if (!exists()) std::cout << "\033[1;31m" << message << "\033[0m" << std::endl;

  read_csv();

  number_of_columns = static_cast<int>(columns.size());
  number_of_rows = static_cast<int>(columns.at(0).second.size());
  if (number_of_columns > 0 && number_of_rows > 0) {
    for (int n = 0; n < number_of_columns; ++n) {
      const auto& codes = columns.at(static_cast<std::size_t>(n)).second;
      for (int i = 0; i < number_of_rows; ++i) {
        if (codes[static_cast<std::size_t>(i)] == 1) visitable_cells.emplace_back(i, n);
      }
    }
  }
}

bool MAP::exists() {
  std::ifstream file = open_map(filepath);
  return file.good();
}

void MAP::read_csv() {
  // First pass: detect the delimiter on the first line.
  {
    std::ifstream file = open_map(filepath);
    if (!file.is_open()) throw std::runtime_error("Could not open file");
    std::string first_line;
    std::getline(file, first_line);
    std::istringstream scan(first_line);
    bool found = false;
    int value = 0;
    while (!found && scan >> value) {
      const int next = scan.peek();
      if (next == ',' || next == ' ' || next == ';') {
        delimiter = static_cast<char>(next);
        found = true;
      } else {
        scan.get();
      }
    }
    if (!found) throw std::runtime_error("Could not recognise delimiter in map");
  }

  // Second pass: one column per field of the first line, then the values of every line.
  std::ifstream file = open_map(filepath);
  if (!file.is_open()) throw std::runtime_error("Could not open file");
  std::string line;
  std::getline(file, line);
  {
    std::istringstream fields(line);
    std::string piece;
    for (int k = 0; std::getline(fields, piece, delimiter); ++k) {
      columns.emplace_back(k, std::vector<int>{});
    }
  }
  const int expected = static_cast<int>(columns.size());
  int line_number = 1;
  do {
    const LineValues read = read_values(line, delimiter, columns, line_number);
    const int count = read.count;
    // A short line would leave some columns shorter than others; refuse it rather than build
    // a map whose columns disagree on the number of rows.
    if (count != 0 && count != expected) {
      throw std::runtime_error("map line " + std::to_string(line_number) + " has " +
                               std::to_string(count) + " values, expected " +
                               std::to_string(expected));
    }
    // Text after the last value would otherwise be dropped unseen: "1.5" would be read as a
    // visitable 1 and a surplus field behind it ignored.
    if (count != 0 && !blank_from(line, read.stop)) {
      throw std::runtime_error("map line " + std::to_string(line_number) +
                               " has text after its last value: \"" +
                               excerpt(line.substr(read.stop)) + "\"");
    }
    ++line_number;
  } while (std::getline(file, line));
}
