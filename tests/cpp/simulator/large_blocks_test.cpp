// Storage of the per-cell and per-particle arrays: ordinary blocks below 2 MiB, huge-page
// aligned blocks from there on, and a clear std::bad_alloc for sizes that cannot exist.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "simulator/large_blocks.hpp"
#include "simulator/shared_matrix.hpp"

namespace {

TEST(LargeBlocks, EverySizeGivesAWritableBlockAlignedForItsKind) {
  constexpr std::size_t page = large_blocks::huge_page;
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, page - 1, page,
                                  page + 1, 3 * page + 12345}) {
    void* block = large_blocks::acquire(bytes);
    ASSERT_NE(block, nullptr) << bytes;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    EXPECT_EQ(address % alignof(std::max_align_t), 0u) << bytes;
    if (bytes >= page) {
      EXPECT_EQ(address % page, 0u) << bytes;
    }
    // Every byte asked for is usable (the sanitizer builds check the bounds).
    std::memset(block, 0xab, bytes);
    large_blocks::release(block);
  }
}

TEST(LargeBlocks, ImpossibleSizesThrowBadAlloc) {
  EXPECT_THROW(large_blocks::acquire(std::numeric_limits<std::size_t>::max()), std::bad_alloc);
  EXPECT_THROW(large_blocks::acquire(std::numeric_limits<std::size_t>::max() - 10), std::bad_alloc);
  large_blocks::Allocator<double> allocator;
  EXPECT_THROW(static_cast<void>(allocator.allocate(std::numeric_limits<std::size_t>::max() / 4)),
               std::bad_alloc);
}

TEST(LargeBlocks, AdviceOnABlockFromElsewhereKeepsItsContents) {
  // Blocks that hold no whole 2 MiB page, and one that holds several at an odd offset.
  std::vector<double> block(3 * large_blocks::huge_page / sizeof(double) + 777);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<double>(i) * 0.5;
  for (const auto& [offset, bytes] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 0}, {3, 100}, {1, 4096}, {5, block.size() * sizeof(double) - 40}}) {
    large_blocks::advise_huge_pages(block.data() + offset, bytes);
  }
  for (std::size_t i = 0; i < block.size(); i += 1021) {
    EXPECT_EQ(block[i], static_cast<double>(i) * 0.5) << i;
  }
  EXPECT_EQ(block.back(), static_cast<double>(block.size() - 1) * 0.5);
}

TEST(LargeBlocks, VectorKeepsItsValuesAcrossTheHugePageThreshold) {
  std::vector<int, large_blocks::Allocator<int>> values;
  // From a few elements to well past 2 MiB, through reallocations of both kinds.
  for (int i = 0; i < 1'500'000; ++i) values.push_back(i * 7);
  for (int i = 0; i < 1'500'000; i += 99'991) EXPECT_EQ(values[static_cast<std::size_t>(i)], i * 7);
  EXPECT_EQ(values.back(), 1'499'999 * 7);
}

TEST(LargeBlocks, SharedMatrixGrowsIntoAHugePageBlockAndKeepsItsColumns) {
  // 2 x n doubles pass 2 MiB at n = 131,072: appended columns cross from an ordinary block into
  // an aligned one, and a holder of the old block keeps it readable.
  SharedMatrix<double> positions(2, 1);
  positions(0, 0) = 0.0;
  positions(1, 0) = 0.0;
  std::shared_ptr<double[]> first_block = positions.storage();
  for (Eigen::Index k = 1; k < 200'000; ++k) {
    positions.append_column();
    positions(0, k) = static_cast<double>(k);
    positions(1, k) = -static_cast<double>(k);
  }
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(positions.data()) % large_blocks::huge_page, 0u);
  for (Eigen::Index k = 1; k < 200'000; k += 9'973) {
    EXPECT_EQ(positions(0, k), static_cast<double>(k));
    EXPECT_EQ(positions(1, k), -static_cast<double>(k));
  }
  EXPECT_EQ(first_block[0], 0.0);
}

}  // namespace
