#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Storage for the per-cell and per-particle arrays. A step reads the cells of its particles in
// no particular order, so on a large map nearly every lookup would otherwise need its own
// address translation, and the processor's translation cache covers a few megabytes of 4 KiB
// pages at most. Blocks of 2 MiB and more are therefore aligned to 2 MiB and marked for
// transparent huge pages where the system offers them on request (Linux); elsewhere, or when
// the system declines, they are ordinary memory. The contents start unset, as with new T[n].
namespace large_blocks {

inline constexpr std::size_t huge_page = std::size_t{2} << 20;

// A block of at least `bytes` bytes (1 for 0), freed with release(); throws std::bad_alloc.
inline void* acquire(std::size_t bytes) {
  void* block = nullptr;
  if (bytes >= huge_page) {
    if (bytes > std::numeric_limits<std::size_t>::max() - huge_page) throw std::bad_alloc();
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    block = std::aligned_alloc(huge_page, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: a refusal leaves ordinary pages, with the same contents.
    if (block != nullptr) static_cast<void>(madvise(block, rounded, MADV_HUGEPAGE));
#endif
  } else {
    block = std::malloc(bytes == 0 ? 1 : bytes);
  }
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

inline void release(void* block) noexcept { std::free(block); }

// Marks the whole 2 MiB pages inside a block allocated elsewhere (an Eigen matrix, say) for
// transparent huge pages, before the block is first written. Only advice, like above.
inline void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (begin + huge_page - 1) / huge_page * huge_page;
  const std::uintptr_t last = (begin + bytes) / huge_page * huge_page;
  if (last > first) {
    static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
  }
#endif
}

// A standard allocator over acquire/release, for std::vector.
template <typename T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <typename U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(acquire(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { release(p); }
  template <typename U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace large_blocks
