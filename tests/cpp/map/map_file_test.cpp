// The map file reader: delimiter detection, the grid pass, refused files and the missing file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "map/map.hpp"

namespace {

namespace fs = std::filesystem;
using Cells = std::vector<std::pair<int, int>>;

const std::string kDataDir = KELVANE_TEST_DATA_DIR;

// A fresh directory per test for files whose bytes (CR, tabs, a missing final newline) are
// easier to state in the test than to keep intact in a checked-in file.
class MapFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& ch : name) {
      if (ch == '/') ch = '_';
    }
    // The process id keeps apart the copies of a test that ctest runs at once (one per code
    // path of the engine).
    dir_ = fs::path(testing::TempDir()) /
           ("kelvane_map_file_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& relative, const std::string& content) {
    const fs::path path = dir_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path.string();
  }

  fs::path dir_;
};

struct ReadCase {
  std::string name;
  std::string content;
  char delimiter;
  std::vector<MAP::Column> columns;
  int number_of_rows;
  Cells visitable_cells;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// The grid 1,0,1 / 0,1,0 in its many spellings.
const std::vector<MAP::Column> kGrid = {{0, {1, 0}}, {1, {0, 1}}, {2, {1, 0}}};
const Cells kGridCells = {{0, 0}, {1, 1}, {0, 2}};

std::vector<ReadCase> read_cases() {
  return {
      {"comma", "1,0,1\n0,1,0\n", ',', kGrid, 2, kGridCells},
      {"semicolon", "1;0;1\n0;1;0\n", ';', kGrid, 2, kGridCells},
      {"space", "1 0 1\n0 1 0\n", ' ', kGrid, 2, kGridCells},
      {"spaces_after_commas", "1, 0, 1\n0, 1, 0\n", ',', kGrid, 2, kGridCells},
      {"spaces_after_semicolons", "1; 0; 1\n0;  1; 0\n", ';', kGrid, 2, kGridCells},
      {"crlf_comma", "1,0,1\r\n0,1,0\r\n", ',', kGrid, 2, kGridCells},
      {"crlf_semicolon", "1;0;1\r\n0;1;0\r\n", ';', kGrid, 2, kGridCells},
      {"crlf_space", "1 0 1\r\n0 1 0\r\n", ' ', kGrid, 2, kGridCells},
      {"trailing_comma", "1,0,1,\n0,1,0,\n", ',', kGrid, 2, kGridCells},
      {"trailing_space", "1 0 1 \n0 1 0 \n", ' ', kGrid, 2, kGridCells},
      {"trailing_comma_on_first_line_only", "1,0,1,\n0,1,0\n", ',', kGrid, 2, kGridCells},
      {"empty_lines_between_and_at_end", "1,0,1\n\n\n0,1,0\n\n\n", ',', kGrid, 2, kGridCells},
      {"crlf_empty_line_between", "1,0,1\r\n\r\n0,1,0\r\n", ',', kGrid, 2, kGridCells},
      {"final_line_without_newline", "1,0,1\n0,1,0", ',', kGrid, 2, kGridCells},
      // A line that starts with text yields no value and is no row.
      {"text_line_skipped", "1,0,1\n# note\n0,1,0\n", ',', kGrid, 2, kGridCells},
      {"single_column", "5,\n1,\n0,\n", ',', {{0, {5, 1, 0}}}, 3, {{1, 0}}},
      {"single_value", "1,\n", ',', {{0, {1}}}, 1, {{0, 0}}},
      {"signed_values", "+1,-0\n-1,+1\n", ',', {{0, {1, -1}}, {1, {0, 1}}}, 2, {{0, 0}, {1, 1}}},
      // Codes other than 0 and 1 are kept as they are and block the cell.
      {"codes_two_and_minus_three",
       "2,-3,1\n1,0,2\n",
       ',',
       {{0, {2, 1}}, {1, {-3, 0}}, {2, {1, 2}}},
       2,
       {{1, 0}, {0, 2}}},
      {"three_rows_two_columns",
       "1;1\n0;1\n1;0\n",
       ';',
       {{0, {1, 0, 1}}, {1, {1, 1, 0}}},
       3,
       {{0, 0}, {2, 0}, {0, 1}, {1, 1}}},
  };
}

class MapFileRead : public MapFileTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(MapFileRead, Members) {
  const ReadCase& c = GetParam();
  const std::string path = write("grid.csv", c.content);
  const MAP map(path);
  EXPECT_EQ(map.delimiter, c.delimiter);
  EXPECT_EQ(map.columns, c.columns);
  EXPECT_EQ(map.number_of_columns, static_cast<int>(c.columns.size()));
  EXPECT_EQ(map.number_of_rows, c.number_of_rows);
  EXPECT_EQ(map.visitable_cells, c.visitable_cells);
  EXPECT_EQ(map.filepath, path);
  EXPECT_EQ(map.filename, "grid.csv");
}

INSTANTIATE_TEST_SUITE_P(Cases, MapFileRead, testing::ValuesIn(read_cases()),
                         [](const testing::TestParamInfo<ReadCase>& case_info) {
                           return case_info.param.name;
                         });

// Checked-in map files read like the matrix of the same grid.
TEST(MapFileFixtures, ReadLikeTheMatrix) {
  Eigen::MatrixXi grid(2, 3);
  grid << 1, 0, 1, 0, 1, 0;
  const MAP expected(grid);
  const struct {
    const char* file;
    char delimiter;
  } fixtures[] = {{"grid_comma.csv", ','}, {"grid_semicolon.csv", ';'}, {"grid_space.csv", ' '}};
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.file);
    const MAP map(kDataDir + "/" + f.file);
    EXPECT_EQ(map.delimiter, f.delimiter);
    EXPECT_EQ(map.columns, expected.columns);
    EXPECT_EQ(map.number_of_columns, expected.number_of_columns);
    EXPECT_EQ(map.number_of_rows, expected.number_of_rows);
    EXPECT_EQ(map.visitable_cells, expected.visitable_cells);
    EXPECT_EQ(map.filename, f.file);
  }
}

struct FailCase {
  std::string name;
  std::string content;
  std::string message;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// The delimiter is detected only after an integer of the first line.
std::vector<FailCase> undetectable_cases() {
  const std::string m = "Could not recognise delimiter in map";
  return {
      {"empty_file", "", m},
      {"empty_first_line", "\n1,0,1\n", m},
      {"crlf_empty_first_line", "\r\n1,0,1\r\n", m},
      {"header_word", "x,y,z\n1,0,1\n", m},
      {"single_value_with_newline", "5\n1\n", m},
      {"single_value_without_newline", "5", m},
      {"tabs", "1\t0\t1\n0\t1\t0\n", m},
  };
}

// Lines that yield some, but not all, values: refused rather than leaving columns of unequal
// length. Line numbers count every physical line, empty ones included.
std::vector<FailCase> short_line_cases() {
  return {
      {"short_row", "1,0,1\n0,1\n", "map line 2 has 2 values, expected 3"},
      {"short_row_after_empty_lines", "1,0,1\n\n0,1,0\n\n1\n",
       "map line 5 has 1 values, expected 3"},
      {"short_last_line_without_newline", "1;0;1\n0;1", "map line 2 has 2 values, expected 3"},
      {"empty_field", "1,0,1\n1,,0\n", "map line 2 has 1 values, expected 3"},
      {"text_in_middle", "1,0,1\n1,x,0\n", "map line 2 has 1 values, expected 3"},
      {"value_out_of_int_range", "1,0,1\n1,2147483648,0\n", "map line 2 has 1 values, expected 3"},
      {"space_before_comma", "1,0,1\n0 ,1,0\n", "map line 2 has 1 values, expected 3"},
      {"space_before_semicolon", "1;0;1\n0;1 ;0\n", "map line 2 has 2 values, expected 3"},
      // The space right after the first value is taken as the delimiter.
      {"space_before_comma_first_line", "1 ,0,1\n0,1,0\n", "map line 1 has 1 values, expected 2"},
      {"double_space_first_line", "1  0 1\n0 1 0\n", "map line 1 has 3 values, expected 4"},
      {"leading_space_first_line", " 1 0 1\n0 1 0\n", "map line 1 has 3 values, expected 4"},
      {"cr_after_trailing_delimiter", "1,0,1,\r\n0,1,0,\r\n",
       "map line 1 has 3 values, expected 4"},
  };
}

// Text after a line's last value: dropped unseen, it would change the grid ("1.5" read as a
// visitable 1, a surplus field ignored).
std::vector<FailCase> trailing_text_cases() {
  return {
      {"fraction", "1,0,1\n1,0,1.5,0\n", "map line 2 has text after its last value: \".5,0\""},
      {"letter_after_value", "1,0,1\n1,0,1x,7\n",
       "map line 2 has text after its last value: \"x,7\""},
      {"exponent", "1;0;1e5\n", "map line 1 has text after its last value: \"e5\""},
      {"surplus_value_out_of_range", "1,0,1\n1,0,1,2147483648\n",
       "map line 2 has text after its last value: \"2147483648\""},
      {"second_trailing_delimiter", "1,0,1,\n1,0,1,,\n",
       "map line 2 has text after its last value: \",\""},
      {"long_text_shortened_and_escaped", "1 0\n1 0 \"a\\b\tcdefghijklmnopqrstu\n",
       "map line 2 has text after its last value: "
       "\"\\x22a\\x5Cb\\x09cdefghijklm...\""},
  };
}

class MapFileRefused : public MapFileTest, public testing::WithParamInterface<FailCase> {};

TEST_P(MapFileRefused, RuntimeErrorWithMessage) {
  const FailCase& c = GetParam();
  const std::string path = write("grid.csv", c.content);
  testing::internal::CaptureStdout();
  try {
    MAP map(path);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  // Only a missing file prints anything.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

auto fail_case_name = [](const testing::TestParamInfo<FailCase>& case_info) {
  return case_info.param.name;
};

INSTANTIATE_TEST_SUITE_P(Undetectable, MapFileRefused, testing::ValuesIn(undetectable_cases()),
                         fail_case_name);
INSTANTIATE_TEST_SUITE_P(ShortLine, MapFileRefused, testing::ValuesIn(short_line_cases()),
                         fail_case_name);
INSTANTIATE_TEST_SUITE_P(TrailingText, MapFileRefused, testing::ValuesIn(trailing_text_cases()),
                         fail_case_name);

TEST_F(MapFileTest, ExtraValueIsOutOfRange) {
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"1,0,1\n0,1,0,1\n", "map line 2 has more than 3 values"},
      {"1,0,1,\n\n0,1,0,1,\n", "map line 3 has more than 3 values"},
      {"5,\n1,1\n", "map line 2 has more than 1 values"},
      {"1 0\n0 1 1\n", "map line 2 has more than 2 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = write("grid.csv", c.content);
    try {
      MAP map(path);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST_F(MapFileTest, FilepathKeepsWholePathFilenameLastComponent) {
  const std::string path = write("a/b/grid.csv", "1,0,1\n0,1,0\n");
  const MAP map(path);
  EXPECT_EQ(map.filepath, path);
  EXPECT_EQ(map.filename, "grid.csv");
  testing::internal::CaptureStdout();
  map.print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "map \"" + path + "\"\n101\n010\n");
}

// A missing file prints a red line naming only the last path component, then fails.
TEST_F(MapFileTest, MissingFileWarnsThenFails) {
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {(dir_ / "a/b/grid.csv").string(), "grid.csv"},
      {"a/b/grid.csv", "grid.csv"},
      {"kelvane_no_such_map.csv", "kelvane_no_such_map.csv"},
      {(dir_ / "no_such_dir/").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing::internal::CaptureStdout();
    std::string message;
    try {
      MAP map(c.path);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\x1b[1;31mmap \"" + c.shown + "\" does not exist\x1b[0m\n");
    EXPECT_EQ(message, "Could not open file");
  }
}

// The C library would read a path only up to a NUL and open the file named by that prefix.
TEST_F(MapFileTest, PathWithNulNamesNoFile) {
  const std::string path = write("grid.csv", "1,0\n") + std::string(1, '\0') + ".other";
  testing::internal::CaptureStdout();
  std::string message;
  try {
    MAP map(path);
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\x1b[1;31mmap \"grid.csv" + std::string(1, '\0') + ".other\" does not exist\x1b[0m\n");
  EXPECT_EQ(message, "Could not open file");
}

TEST_F(MapFileTest, ExistsReflectsFile) {
  const std::string path = write("grid.csv", "1,0\n");
  MAP map(path);
  EXPECT_TRUE(map.exists());
  fs::remove(path);
  EXPECT_FALSE(map.exists());
}

}  // namespace
