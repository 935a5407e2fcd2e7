#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <Eigen/Dense>

#include "simulator/large_blocks.hpp"

// A dense column-major matrix whose storage block is reference counted, so that a reader
// outside the simulator (a NumPy array, say) can hold the block it points at for as long as it
// likes. The matrix never frees or moves a block that someone may still hold: when a new size
// needs more room it switches to a fresh block, and the old one lives on with its last holder.
// Growing by whole columns reserves spare capacity, so that appending a column is amortised
// O(1).
template <typename Scalar>
class SharedMatrix {
  // Blocks are raw storage, neither constructed nor destroyed element by element.
  static_assert(std::is_trivially_default_constructible_v<Scalar> &&
                std::is_trivially_destructible_v<Scalar>);

 public:
  using Index = Eigen::Index;
  using Matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using View = Eigen::Map<Matrix>;
  using ConstView = Eigen::Map<const Matrix>;

  SharedMatrix() = default;
  SharedMatrix(Index rows, Index cols) { allocate(rows, cols, rows * cols); }

  // Two matrices never share a block: copies are explicit (`from`), moves leave an empty
  // matrix behind.
  SharedMatrix(const SharedMatrix&) = delete;
  SharedMatrix& operator=(const SharedMatrix&) = delete;
  SharedMatrix(SharedMatrix&& other) { swap(other); }
  SharedMatrix& operator=(SharedMatrix&& other) {
    SharedMatrix(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedMatrix() = default;

  void swap(SharedMatrix& other) noexcept {
    std::swap(storage_, other.storage_);
    std::swap(rows_, other.rows_);
    std::swap(cols_, other.cols_);
    std::swap(capacity_, other.capacity_);
  }

  // A copy of any Eigen expression.
  template <typename Derived>
  static SharedMatrix from(const Eigen::DenseBase<Derived>& source) {
    SharedMatrix result(source.rows(), source.cols());
    result.view() = source.template cast<Scalar>();
    return result;
  }

  static SharedMatrix zero(Index rows, Index cols) {
    SharedMatrix result(rows, cols);
    std::fill_n(result.data(), result.size(), Scalar(0));
    return result;
  }

  Index rows() const { return rows_; }
  Index cols() const { return cols_; }
  Index size() const { return rows_ * cols_; }

  Scalar* data() { return storage_.get(); }
  const Scalar* data() const { return storage_.get(); }
  const std::shared_ptr<Scalar[]>& storage() const { return storage_; }

  Scalar& operator()(Index row, Index col) { return storage_[index(row, col)]; }
  const Scalar& operator()(Index row, Index col) const { return storage_[index(row, col)]; }

  View view() { return View(data(), rows_, cols_); }
  ConstView view() const { return ConstView(data(), rows_, cols_); }

  // Keeps the first min(cols, cols()) columns as they stand; new columns are left unset.
  void conservative_resize_columns(Index cols) {
    if (rows_ * cols > capacity_) {
      SharedMatrix grown;
      grown.allocate(rows_, cols, std::max(rows_ * cols, 2 * capacity_));
      std::copy_n(data(), size(), grown.data());
      *this = std::move(grown);
    }
    cols_ = cols;
  }

  void append_column() { conservative_resize_columns(cols_ + 1); }

  // True when this matrix is the only holder of its block and the block holds `elements`: it
  // may then take a new shape in place and be overwritten, with no allocation. A holder that
  // let go of the block on another thread is done with it (the fence pairs with the release
  // of its count). Nobody can take a new hold meanwhile as long as the caller keeps the
  // readers out.
  bool reusable_for(Index elements) const {
    if (elements > capacity_ || storage_.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }

  // The shape rows x cols in the current block, values unset; needs reusable_for(rows * cols).
  void reshape_in_place(Index rows, Index cols) {
    rows_ = rows;
    cols_ = cols;
  }

 private:
  std::ptrdiff_t index(Index row, Index col) const { return col * rows_ + row; }

  void allocate(Index rows, Index cols, Index capacity) {
    // Never a null block, even for an empty matrix: every view points somewhere valid.
    const auto elements = static_cast<std::size_t>(std::max<Index>(capacity, 1));
    storage_ = std::shared_ptr<Scalar[]>(large_blocks::Allocator<Scalar>().allocate(elements),
                                         [](Scalar* block) { large_blocks::release(block); });
    rows_ = rows;
    cols_ = cols;
    capacity_ = capacity;
  }

  std::shared_ptr<Scalar[]> storage_{new Scalar[1]};
  Index rows_ = 0;
  Index cols_ = 0;
  Index capacity_ = 0;
};
