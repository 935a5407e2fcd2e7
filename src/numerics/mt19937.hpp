#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

// The 32-bit Mersenne Twister MT19937 with the standard seeding and tempering: the same output
// sequence as std::mt19937 for every seed. It regenerates all 624 state words in one branch-free
// pass and tempers them into a buffer at once, which the compiler vectorises; outputs are then
// plain buffer reads. (The standard library's engine branches on a coin toss per word.)
class MT19937 {
 public:
  using result_type = std::uint32_t;
  static constexpr std::size_t state_size = 624;
  static constexpr std::size_t shift_size = 397;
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

  void discard(unsigned long long count) {
    for (; count > 0; --count) (*this)();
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
  static result_type twist(result_type a, result_type b, result_type far) {
    const result_type y = (a & 0x80000000u) | (b & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
  }

  void refill() {
    constexpr std::size_t n = state_size;
    constexpr std::size_t m = shift_size;
    result_type* const s = state_;
    // Words below n - m read partners not yet rewritten; from there on, partners rewritten
    // n - m places back. Each loop is free of loop-carried dependences.
    for (std::size_t i = 0; i < n - m; ++i) s[i] = twist(s[i], s[i + 1], s[i + m]);
    for (std::size_t i = n - m; i < n - 1; ++i) s[i] = twist(s[i], s[i + 1], s[i + m - n]);
    s[n - 1] = twist(s[n - 1], s[0], s[m - 1]);
    for (std::size_t i = 0; i < n; ++i) {
      result_type y = s[i];
      y ^= y >> 11;
      y ^= (y << 7) & 0x9d2c5680u;
      y ^= (y << 15) & 0xefc60000u;
      y ^= y >> 18;
      output_[i] = y;
    }
    next_ = 0;
  }

  result_type state_[state_size];
  result_type output_[state_size];
  std::size_t next_ = state_size;
};
