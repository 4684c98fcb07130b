// The trace reader's fast path: a good data line read without a call and
// with one branch that depends on its text, for the loop that reads a
// block of lines at a time (trace_reader.cpp).
//
// Idioms (each described in docs/fast_paths.md):
// - Separators from a mask: the bytes of a line are tested for digits
//   sixteen at a time (SSE2, or one at a time where there is none), and the
//   places of the first non-digits, which must be the four semicolons and
//   the line end, come from the bits of the mask.
// - Digits by multiplying: a field of up to eight digits is loaded as one
//   word ending at its last digit, the bytes before it masked off, and
//   turned into its value by three multiplications (eightDigitsValue), two
//   fields at once in an SSE2 register where there is one.
// - Room around the block: the block of text has bytes before it and
//   after its end that may be read, so that a line near either edge needs
//   no test of where it stands before its loads.
// - One verdict a line: every test of a line is gathered into one boolean,
//   and only a line it refuses goes the slow way, which names the fault.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "report/trace_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtpsim::report::detail {

// The bytes of the block that a quick line may look at from its start; a
// line (its line end included) of more than kQuickSpan - 1 bytes goes the
// slow way.
inline constexpr std::size_t kQuickSpan = 64;

// Readable bytes before the block's first byte and after its last.
inline constexpr std::size_t kRoomBefore = 16;
inline constexpr std::size_t kRoomAfter = kQuickSpan + 16;

// Bit k set where byte k of the kQuickSpan bytes at `p` is not a digit.
inline std::uint64_t nonDigitMask(const char* p) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  // A digit less '0' is 0 to 9; anything else wraps round to above 9.
  const auto digits = [&](const char* at) {
    const __m128i offset =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), zero);
    return std::uint64_t{static_cast<std::uint16_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset)))};
  };
  return ~(digits(p) | digits(p + 16) << 16 | digits(p + 32) << 32 | digits(p + 48) << 48);
#else
  std::uint64_t mask = 0;
  for (std::size_t k = 0; k < kQuickSpan; ++k) {
    const auto offset = static_cast<unsigned char>(p[k] - '0');
    mask |= std::uint64_t{offset > 9} << k;
  }
  return mask;
#endif
}

// The value of eight decimal digits given as the numbers 0 to 9 in the
// bytes of `digits`, the first digit in the lowest byte: pairs, then
// fours, then all eight, each step one multiplication.
inline std::uint64_t eightDigitsValue(std::uint64_t digits) {
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFull;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFull;
  return (digits * 10000 + (digits >> 32)) & 0xFFFFFFFFull;
}

// kKeepLast[n]: the last n bytes of a word, that is its highest ones.
inline constexpr std::uint64_t kKeepLast[9] = {
    0,
    0xFF00000000000000ull,
    0xFFFF000000000000ull,
    0xFFFFFF0000000000ull,
    0xFFFFFFFF00000000ull,
    0xFFFFFFFFFF000000ull,
    0xFFFFFFFFFFFF0000ull,
    0xFFFFFFFFFFFFFF00ull,
    0xFFFFFFFFFFFFFFFFull,
};

// The last eight bytes before `end`, as the digits 0 to 9 of the field of
// `size` digits (up to 8) that ends there: the bytes before the field (the
// word's lowest) are masked off, so that they read as leading zeros.
inline std::uint64_t fieldDigits(const char* end, std::uint64_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, end - 8, 8);
  return word & kKeepLast[std::min<std::uint64_t>(size, 8)] & 0x0F0F0F0F0F0F0F0Full;
}

// Adds the ninth and tenth digits of a field of `size` digits ending at
// `end` to the value of its last eight.
inline std::uint64_t withHighDigits(std::uint64_t value, const char* end, std::uint64_t size) {
  if (size > 8) [[unlikely]] {
    const std::uint64_t ninth = static_cast<unsigned char>(end[-9]) & 0x0F;
    const std::uint64_t tenth = size > 9 ? static_cast<unsigned char>(end[-10]) & 0x0F : 0;
    value += (tenth * 10 + ninth) * 100000000;
  }
  return value;
}

// The value of the `size` digits ending before `end`, for a size of 0 (0)
// to 10 (any other gives some number).
inline std::uint64_t fieldValue(const char* end, std::uint64_t size) {
  return withHighDigits(eightDigitsValue(fieldDigits(end, size)), end, size);
}

// The values of two fields at once, as fieldValue gives them: with SSE2,
// the steps of eightDigitsValue for both in one register.
struct TwoValues {
  std::uint64_t first;
  std::uint64_t second;
};
inline TwoValues twoFieldValues(const char* firstEnd, std::uint64_t firstSize,
                                const char* secondEnd, std::uint64_t secondSize) {
#if defined(__SSE2__)
  const __m128i digits = _mm_set_epi64x(static_cast<long long>(fieldDigits(secondEnd, secondSize)),
                                        static_cast<long long>(fieldDigits(firstEnd, firstSize)));
  // Pairs: ten times the lower byte of each 16-bit lane plus the upper.
  const __m128i pairs = _mm_add_epi16(
      _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(10)),
      _mm_srli_epi16(digits, 8));
  // Fours: a hundred times the lower pair of each 32-bit lane plus the
  // upper; then eights, in the 64-bit lanes.
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights =
      _mm_add_epi64(_mm_mul_epu32(fours, _mm_set1_epi64x(10000)), _mm_srli_epi64(fours, 32));
  const auto first = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
  const auto second =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
  return {withHighDigits(first, firstEnd, firstSize),
          withHighDigits(second, secondEnd, secondSize)};
#else
  return {fieldValue(firstEnd, firstSize), fieldValue(secondEnd, secondSize)};
#endif
}

// A data line read the quick way: its frame and the bytes it takes, line
// end included; 0 bytes when it must go the slow way.
struct QuickLine {
  TraceFrame frame;
  std::size_t size = 0;
};

// Reads the line at `p`, of which `available` bytes are text read from the
// trace; the kQuickSpan + 2 bytes from `p` may all be read. A line goes the
// slow way unless it is five fields of digits (the fourth may be "-1")
// between semicolons, each of one to ten digits, the second at most 65535
// and none above 2^32 - 1, ended by LF or CR LF within `available`.
// Returned by value (the aliasing rule).
inline QuickLine quickLine(const char* p, std::size_t available) {
  // The first six non-digits: with "-1", the '-' is the fourth. The top
  // bit stands for a non-digit at byte 63 that is never used up, so that
  // every place is found (63 when no more are left) without a test.
  std::uint64_t mask = nonDigitMask(p);
  constexpr std::uint64_t kLast = std::uint64_t{1} << 63;
  const auto take = [&mask] {
    const auto at = static_cast<std::uint64_t>(std::countr_zero(mask | kLast));
    mask &= mask - 1;
    return at;
  };
  const std::uint64_t at[6] = {take(), take(), take(), take(), take(), take()};
  // With "-1" for rcvTime its field between at[2] and at[3] is empty
  // (value 0), and the fields after it end one non-digit later.
  const bool lost = (p[at[3]] == '-') & (at[3] == at[2] + 1);
  const std::uint64_t later = lost ? 1 : 0;
  const std::uint64_t sizeEnd = at[4 + later];
  const std::uint64_t cr = p[sizeEnd] == '\r' ? 1 : 0;
  const std::uint64_t size = sizeEnd + 1 + cr;

  const auto between = [](std::uint64_t n, std::uint64_t high) { return n - 1 < high; };
  constexpr std::uint64_t kMax = 0xFFFFFFFFu;
  const std::uint64_t seqSize = at[1] - at[0] - 1;
  const std::uint64_t tsSize = at[2] - at[1] - 1;
  const std::uint64_t rcvSize = at[3] - at[2] - 1;
  const std::uint64_t sizeSize = sizeEnd - at[3 + later] - 1;
  const auto [frameId, seq] = twoFieldValues(p + at[0], at[0], p + at[1], seqSize);
  const auto [ts, rcv] = twoFieldValues(p + at[2], tsSize, p + at[3], rcvSize);
  const std::uint64_t frameSize = fieldValue(p + sizeEnd, sizeSize);

  // Each test an operand of & or |, not of && or ||: one branch for all.
  bool good = (p[at[0]] == ';') & (p[at[1]] == ';') & (p[at[2]] == ';');
  good &= ((p[at[3]] == ';') & between(rcvSize, 10)) |
          (lost & (p[at[3] + 1] == '1') & (p[at[4]] == ';') & (at[4] == at[3] + 2));
  good &= (p[sizeEnd + cr] == '\n') & (size <= available);
  good &= between(at[0], 10) & between(seqSize, 5) & between(tsSize, 10) & between(sizeSize, 10);
  good &= (frameId <= kMax) & (seq <= 0xFFFF) & (ts <= kMax) & (rcv <= kMax) & (frameSize <= kMax);

  QuickLine line;
  line.frame.frameId = static_cast<std::uint32_t>(frameId);
  line.frame.rtpSeqNo = static_cast<std::uint16_t>(seq);
  line.frame.rtpTs = static_cast<std::uint32_t>(ts);
  line.frame.lost = lost;
  line.frame.rcvTime = static_cast<std::uint32_t>(rcv);
  line.frame.size = static_cast<std::uint32_t>(frameSize);
  line.size = good ? size : 0;
  return line;
}

}  // namespace rtpsim::report::detail
