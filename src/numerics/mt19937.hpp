#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "numerics/cpu_dispatch.hpp"
#include "numerics/mt19937_block.hpp"

// The 32-bit Mersenne Twister MT19937 with the standard seeding and tempering: the same output
// sequence as std::mt19937 for every seed. It regenerates all 624 state words at once and tempers
// them into a buffer, with the widest vector instructions the processor offers
// (cpu_dispatch.hpp); an output is then a buffer read. (The standard library's engine works word
// by word and branches on a coin toss per word.)
class MT19937 {
 public:
  using result_type = std::uint32_t;
  static constexpr std::size_t state_size = numerics::mt19937_state_size;
  static constexpr std::size_t shift_size = numerics::mt19937_shift_size;
  static constexpr result_type default_seed = 5489u;

  MT19937() { seed(default_seed); }
  explicit MT19937(result_type value) { seed(value); }

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  void seed(result_type value) {
    state_[0] = value;
    for (std::size_t i = 1; i < state_size; ++i) {
      state_[i] =
          1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<result_type>(i);
    }
    next_ = state_size;
  }

  result_type operator()() {
    if (next_ == state_size) refill();
    return output_[next_++];
  }

  // The outputs left in the current block: buffered() of them, in order, from buffered_outputs(),
  // readable without drawing them. skip(n), n at most buffered(), then draws the first n.
  std::size_t buffered() const { return state_size - next_; }
  const result_type* buffered_outputs() const { return output_ + next_; }
  void skip(std::size_t n) { next_ += n; }

  // The next four outputs in order, as four calls would give them, with one test of the buffer.
  std::array<result_type, 4> next_four() {
    std::array<result_type, 4> outputs;
    if (state_size - next_ >= 4) {
      std::memcpy(outputs.data(), output_ + next_, sizeof outputs);
      next_ += 4;
    } else {
      for (result_type& o : outputs) o = (*this)();
    }
    return outputs;
  }

  void discard(unsigned long long count) {
    while (count > 0) {
      if (next_ == state_size) refill();
      const std::size_t left = state_size - next_;
      const std::size_t skipped = count < left ? static_cast<std::size_t>(count) : left;
      next_ += skipped;
      count -= skipped;
    }
  }

  // Engines compare equal when they will produce the same outputs from now on.
  friend bool operator==(const MT19937& a, const MT19937& b) {
    if (a.next_ != b.next_) return false;
    for (std::size_t i = 0; i < state_size; ++i) {
      if (a.state_[i] != b.state_[i]) return false;
    }
    return true;
  }
  friend bool operator!=(const MT19937& a, const MT19937& b) { return !(a == b); }

 private:
  // Out of line: once per 624 outputs, and the hot callers stay small.
  [[gnu::noinline]] void refill() {
    numerics::mt19937_block_function()(state_, output_);
    next_ = 0;
  }

  result_type state_[state_size];
  result_type output_[state_size];
  std::size_t next_ = state_size;
};
