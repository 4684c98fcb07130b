// The CSV rows' fast path: numbers written without a division or a loop
// a digit, for the rows of packet_csv.cpp, one a packet sent.
//
// Idioms (each described in docs/fast_paths.md):
// - Digits by multiplying, the other way: a number below 10^8 is split
//   into its two halves of four digits, then pairs, then digits, in the
//   lanes of one word, each step a multiplication by a reciprocal; the
//   digits then get '0' added all at once.
// - Whole words: the eight digits are stored as one word, shifted so that
//   the number's first digit leads, and may reach past the number into the
//   room behind it; the end of the text is worked out apart from the
//   digits, so the next store need not wait.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace rtpsim::report::detail {

// 10^k for k up to 19.
inline constexpr std::uint64_t kPowersOfTen[] = {1,
                                                 10,
                                                 100,
                                                 1000,
                                                 10000,
                                                 100000,
                                                 1000000,
                                                 10000000,
                                                 100000000,
                                                 1000000000,
                                                 10000000000,
                                                 100000000000,
                                                 1000000000000,
                                                 10000000000000,
                                                 100000000000000,
                                                 1000000000000000,
                                                 10000000000000000,
                                                 100000000000000000,
                                                 1000000000000000000,
                                                 10000000000000000000u};

// The number of decimal digits of `value` (1 for 0): from its bits (1233 /
// 4096 is just above log10 2), then one more where it reaches the next
// power of ten.
inline std::uint32_t decimalDigits(std::uint64_t value) {
  const auto bits = static_cast<std::uint32_t>(std::bit_width(value | 1));
  const std::uint32_t guess = (bits * 1233) >> 12;
  return guess + ((value | 1) >= kPowersOfTen[guess] ? 1 : 0);
}

// The eight digits of `value` (below 10^8, leading zeros included) as
// text, the first digit in the lowest byte.
inline std::uint64_t eightDigitText(std::uint32_t value) {
  const std::uint32_t high = value / 10000;
  // Four digits a 32-bit lane, the first four in the lower lane.
  std::uint64_t x = high | std::uint64_t{value - high * 10000} << 32;
  // Hundreds: n * 5243 >> 19 is n / 100 below 43,699; a lane's product
  // stays within it, and the bits the shift brings down from the lane
  // above are masked off.
  std::uint64_t q = ((x * 5243) >> 19) & 0x0000007F0000007Full;
  x = q | (x - q * 100) << 16;
  // Tens, the same way: n * 103 >> 10 is n / 10 below 179.
  q = ((x * 103) >> 10) & 0x000F000F000F000Full;
  x = q | (x - q * 10) << 8;
  return x + 0x3030303030303030ull;
}

// Writes the digits of `value` at `p`, which has room for 8 bytes past
// them; returns their end.
inline char* putUnsigned(char* p, std::uint64_t value) {
  const std::uint32_t size = decimalDigits(value);
  if (size <= 8) [[likely]] {
    const std::uint64_t text = eightDigitText(static_cast<std::uint32_t>(value)) >> (64 - 8 * size);
    std::memcpy(p, &text, 8);
    return p + size;
  }
  // The digits before the last eight, then those.
  const std::uint64_t head = value / 100000000;
  char* const at = putUnsigned(p, head);
  const std::uint64_t tail = eightDigitText(static_cast<std::uint32_t>(value - head * 100000000));
  std::memcpy(at, &tail, 8);
  return at + 8;
}

// The same for a signed number: a minus sign first when it is negative.
inline char* putNumber(char* p, std::int64_t value) {
  if (value < 0) [[unlikely]] {
    *p = '-';
    return putUnsigned(p + 1, 0 - static_cast<std::uint64_t>(value));
  }
  return putUnsigned(p, static_cast<std::uint64_t>(value));
}

}  // namespace rtpsim::report::detail
