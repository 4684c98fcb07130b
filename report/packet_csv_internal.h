// The CSV rows' fast path: numbers written without a division or a loop
// a digit, for the rows of packet_csv.cpp, one a packet sent.
//
// Idioms (this unit's own, described here, and those of docs/fast_paths.md
// by their names there):
// - Digits by multiplying, the other way: a number below 10^8 is split
//   into its two halves of four digits, then pairs, then digits, in the
//   lanes of one word, each step a multiplication by a reciprocal; the
//   digits then get '0' added all at once.
// - Whole words: the eight digits are stored as one word, shifted so that
//   the number's first digit leads, and may reach past the number into the
//   room behind it; the end of the text is worked out apart from the
//   digits, so the next store need not wait.
// - A table of two digits: the last four digits are two loads from the
//   texts of every number below 100.
// - Heads and last four digits: from one row to the next the sequence
//   number and the times grow by a little, and mostly only their last four
//   digits change. Each column keeps a NumberHead, the text of the digits
//   before those four and the value at which they are 0000; a row then
//   writes the head and four digits. A head changes how a row is made,
//   never what it says.
#pragma once

#include <array>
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

// The text of every number below 100 in two digits, the first in the
// lower byte.
inline constexpr auto kTwoDigitTexts = [] {
  std::array<std::uint16_t, 100> texts{};
  for (std::uint16_t v = 0; v < 100; ++v) {
    texts[v] = static_cast<std::uint16_t>(('0' + v / 10) | ('0' + v % 10) << 8);
  }
  return texts;
}();

// The four digits of `value` (below 10^4, leading zeros included) as text,
// the first digit in the lowest byte: its hundreds (n * 5243 >> 19 is n /
// 100 below 43,699) and the rest from the table.
inline std::uint32_t fourDigitText(std::uint32_t value) {
  const std::uint32_t hundreds = (value * 5243) >> 19;
  return kTwoDigitTexts[hundreds] | std::uint32_t{kTwoDigitTexts[value - hundreds * 100]} << 16;
}

// The digits of a number below 10^4 at `p`, which has room for 8 bytes
// past them; returns their end.
inline char* putSmall(char* p, std::uint32_t value) {
  const std::uint32_t size =
      1 + (value >= 10 ? 1 : 0) + (value >= 100 ? 1 : 0) + (value >= 1000 ? 1 : 0);
  const std::uint32_t text = fourDigitText(value) >> (32 - 8 * size);
  std::memcpy(p, &text, 4);
  return p + size;
}

// The head of a column's numbers: the text of `headSize` digits, the value
// divided by 10^4, for the values from `base` to base + 9999. No value is
// in range at first.
struct NumberHead {
  std::uint64_t base = std::uint64_t{1} << 63;
  std::uint64_t head = 0;
  std::uint32_t headSize = 0;
};

// The head of `value` (from 10^4 to below 10^12).
[[gnu::noinline]] inline NumberHead numberHead(std::uint64_t value) {
  NumberHead h;
  const std::uint64_t high = value / 10000;
  h.base = high * 10000;
  h.headSize = decimalDigits(high);
  h.head = eightDigitText(static_cast<std::uint32_t>(high)) >> (64 - 8 * h.headSize);
  return h;
}

// Writes `value` as putNumber does, from the column's head where it holds
// the value (which it is made to where it can).
[[gnu::always_inline]] inline char* putWithHead(char* p, std::int64_t value, NumberHead& head) {
  const auto v = static_cast<std::uint64_t>(value);
  if (v - head.base >= 10000) [[unlikely]] {
    if (v < 10000) {
      return putSmall(p, static_cast<std::uint32_t>(v));
    }
    if (v >= 1000000000000) {
      return putNumber(p, value);  // negative, or a head of more than eight digits
    }
    head = numberHead(v);
  }
  const std::uint32_t tail = fourDigitText(static_cast<std::uint32_t>(v - head.base));
  std::memcpy(p, &head.head, 8);
  std::memcpy(p + head.headSize, &tail, 4);
  return p + head.headSize + 4;
}

// The heads of the columns of a run of rows.
struct RowHeads {
  NumberHead seq;
  NumberHead sendTime;
  NumberHead arrivalTime;
};

}  // namespace rtpsim::report::detail
