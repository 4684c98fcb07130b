// The trace reader's fast path: a good data line read without a call and
// with one branch that depends on its text, for the loop that reads a
// block of lines at a time (trace_reader.cpp).
//
// Idioms (this unit's own, described here, and those of docs/fast_paths.md
// by their names there):
// - Separators from a mask: the bytes of a line are tested for digits
//   sixteen at a time (SSE2, or one at a time where there is none), and the
//   places of the first non-digits, which must be the four semicolons and
//   the line end, come from the bits of the mask.
// - Digits by multiplying: a field of up to eight digits is loaded as one
//   word ending at its last digit, the bytes before it masked off so that
//   they read as leading zeros, and turned into its value by three
//   multiplications (eightDigitsValue), two fields at once in an SSE2
//   register where there is one. A field of nine or ten digits takes a
//   call of its own.
// - Room around the block: the block of text has bytes before it and
//   after its end that may be read, so that a line near either edge needs
//   no test of where it stands before its loads.
// - One verdict a line: the tests of a line are gathered into one boolean
//   (operands of &, not of &&), and only a line it refuses goes the slow
//   way, which names the fault.
// - The aliasing rule: a line comes back by value, and the loop over the
//   block keeps its cursor in locals.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "report/trace_reader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtpsim::report::detail {

// The bytes of the block that a quick line may look at from its start; a
// longer line (its line end included) goes the slow way.
inline constexpr std::size_t kQuickSpan = 48;

// Readable bytes before the block's first byte and after its last.
inline constexpr std::size_t kRoomBefore = 16;
inline constexpr std::size_t kRoomAfter = 64;

// Bit k set where byte k of the kQuickSpan bytes at `p` is not a digit;
// the bits above them are set too.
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
  return ~(digits(p) | digits(p + 16) << 16 | digits(p + 32) << 32);
#else
  std::uint64_t mask = ~std::uint64_t{0} << kQuickSpan;
  for (std::size_t k = 0; k < kQuickSpan; ++k) {
    const auto offset = static_cast<unsigned char>(p[k] - '0');
    mask |= std::uint64_t{offset > 9} << k;
  }
  return mask;
#endif
}

// The value of eight decimal digits given as the numbers 0 to 9 in the
// bytes of `digits`, the first digit in the lowest byte: pairs, then
// fours, then all eight, each step one multiplication. Multiplying by 1 +
// 10 x 2^8 and shifting down by 8 makes each byte ten times itself plus
// the next; likewise 1 + 100 x 2^16 for the pairs and 1 + 10^4 x 2^32 for
// the fours.
inline std::uint64_t eightDigitsValue(std::uint64_t digits) {
  digits = ((digits * 2561) >> 8) & 0x00FF00FF00FF00FFull;
  digits = ((digits * 6553601) >> 16) & 0x0000FFFF0000FFFFull;
  return (digits * 42949672960001ull) >> 32;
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

// The eight bytes before `end` as the digits 0 to 9 of the field of `size`
// digits (0 to 8) that ends there, the bytes before the field (the word's
// lowest) masked off.
inline std::uint64_t fieldDigits(const char* end, std::uint64_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, end - 8, 8);
  return word & kKeepLast[size] & 0x0F0F0F0F0F0F0F0Full;
}

// The values of two fields' digits at once, as eightDigitsValue gives
// them: with SSE2, its steps for both in one register.
struct TwoValues {
  std::uint64_t first;
  std::uint64_t second;
};
inline TwoValues twoEightDigitValues(std::uint64_t first, std::uint64_t second) {
#if defined(__SSE2__)
  const __m128i digits =
      _mm_set_epi64x(static_cast<long long>(second), static_cast<long long>(first));
  // Pairs: ten times the lower byte of each 16-bit lane plus the upper.
  const __m128i pairs = _mm_add_epi16(
      _mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0x00FF)), _mm_set1_epi16(10)),
      _mm_srli_epi16(digits, 8));
  // Fours: a hundred times the lower pair of each 32-bit lane plus the
  // upper; then eights, in the 64-bit lanes.
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights =
      _mm_add_epi64(_mm_mul_epu32(fours, _mm_set1_epi64x(10000)), _mm_srli_epi64(fours, 32));
  return {static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights)),
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)))};
#else
  return {eightDigitsValue(first), eightDigitsValue(second)};
#endif
}

// A data line read the quick way: its frame and the bytes it takes, line
// end included; 0 bytes when it must go the slow way.
struct QuickLine {
  TraceFrame frame;
  std::size_t size = 0;
};

// The places in a line of its first six bytes that are not digits (the
// fourth the '-' of a lost frame's "-1"), 48 and on when the span has
// fewer, and the fields between them.
struct LineLayout {
  std::uint64_t at[6];
  bool lost;
  std::uint64_t ends[5];   // of the fields
  std::uint64_t sizes[5];  // the rcvTime of a lost frame is empty
};

[[gnu::always_inline]] inline LineLayout lineLayout(const char* p) {
  std::uint64_t mask = nonDigitMask(p);
  const auto take = [&mask] {
    const auto at = static_cast<std::uint32_t>(std::countr_zero(mask));
    mask &= mask - 1;
    return std::uint64_t{at};
  };
  LineLayout l;
  l.at[0] = take();
  l.at[1] = take();
  l.at[2] = take();
  l.at[3] = take();
  l.at[4] = take();
  l.at[5] = take();
  // "-1;" right after the third semicolon: lost, and the last field comes
  // one non-digit later.
  std::uint32_t rcvText = 0;
  std::memcpy(&rcvText, p + l.at[2] + 1, 4);
  l.lost = (rcvText & 0xFFFFFF) == 0x3B312D;
  const std::uint64_t sizeStart = (l.lost ? l.at[4] : l.at[3]) + 1;
  l.ends[0] = l.at[0];
  l.ends[1] = l.at[1];
  l.ends[2] = l.at[2];
  l.ends[3] = l.at[3];
  l.ends[4] = l.lost ? l.at[5] : l.at[4];
  l.sizes[0] = l.at[0];
  l.sizes[1] = l.at[1] - l.at[0] - 1;
  l.sizes[2] = l.at[2] - l.at[1] - 1;
  l.sizes[3] = l.at[3] - l.at[2] - 1;
  l.sizes[4] = l.ends[4] - sizeStart;
  return l;
}

// Whether the bytes around the fields of `l` make a good line: semicolons
// between them, the line end within `available`. Returns the line's size,
// or 0.
[[gnu::always_inline]] inline std::uint64_t lineSizeIfGood(const char* p, std::size_t available,
                                                           const LineLayout& l) {
  const std::uint64_t cr = p[l.ends[4]] == '\r' ? 1 : 0;
  const std::uint64_t size = l.ends[4] + 1 + cr;
  bool good = (p[l.at[0]] == ';') & (p[l.at[1]] == ';') & (p[l.at[2]] == ';');
  good &= l.lost | (p[l.at[3]] == ';');
  good &= (p[l.ends[4] + cr] == '\n') & (size <= available);
  return good ? size : 0;
}

// quickLine for a line with an empty field or one of more than eight
// digits: those of nine and ten digits are read, the rest refused.
[[gnu::noinline]] inline QuickLine longQuickLine(const char* p, std::size_t available) {
  const LineLayout l = lineLayout(p);
  std::uint64_t values[5];
  bool good = true;
  for (int k = 0; k < 5; ++k) {
    const char* end = p + l.ends[k];
    const std::uint64_t size = l.sizes[k];
    const bool empty = size == 0 && !(k == 3 && l.lost);
    good &= !empty && size <= 10;
    values[k] = eightDigitsValue(fieldDigits(end, size < 8 ? size : 8));
    if (size > 8) {
      const std::uint64_t ninth = static_cast<unsigned char>(end[-9]) & 0x0F;
      const std::uint64_t tenth = size > 9 ? static_cast<unsigned char>(end[-10]) & 0x0F : 0;
      values[k] += (tenth * 10 + ninth) * 100000000;
      good &= values[k] <= 0xFFFFFFFFu;
    }
  }
  good &= l.sizes[1] <= 5 && values[1] <= 0xFFFF;
  QuickLine line;
  line.frame.frameId = static_cast<std::uint32_t>(values[0]);
  line.frame.rtpSeqNo = static_cast<std::uint16_t>(values[1]);
  line.frame.rtpTs = static_cast<std::uint32_t>(values[2]);
  line.frame.lost = l.lost;
  line.frame.rcvTime = static_cast<std::uint32_t>(values[3]);
  line.frame.size = static_cast<std::uint32_t>(values[4]);
  line.size = good ? lineSizeIfGood(p, available, l) : 0;
  return line;
}

// Reads the line at `p`, of which `available` bytes are text read from the
// trace; the kRoomAfter bytes from `p` may all be read. A line goes the
// slow way unless it is five fields of digits (the fourth may be "-1")
// between semicolons, each of one to ten digits, the second at most 65535
// and none above 2^32 - 1, ended by LF or CR LF within `available`.
[[gnu::always_inline]] inline QuickLine quickLine(const char* p, std::size_t available) {
  const LineLayout l = lineLayout(p);
  // Each field of 1 to 8 digits (a lost frame's rcvTime empty): each size
  // less 1 then 0 to 7, while an empty field gives all bits and a longer
  // one 8 or more.
  if (((l.sizes[0] - 1) | (l.sizes[1] - 1) | (l.sizes[2] - 1) | (l.sizes[3] - (l.lost ? 0 : 1)) |
       (l.sizes[4] - 1)) >= 8) [[unlikely]] {
    return longQuickLine(p, available);
  }
  // Of eight digits at most, none is above 2^32 - 1.
  const auto [frameId, seq] = twoEightDigitValues(fieldDigits(p + l.ends[0], l.sizes[0]),
                                                  fieldDigits(p + l.ends[1], l.sizes[1]));
  const auto [ts, rcv] = twoEightDigitValues(fieldDigits(p + l.ends[2], l.sizes[2]),
                                             fieldDigits(p + l.ends[3], l.sizes[3]));
  const std::uint64_t frameSize = eightDigitsValue(fieldDigits(p + l.ends[4], l.sizes[4]));
  QuickLine line;
  line.frame.frameId = static_cast<std::uint32_t>(frameId);
  line.frame.rtpSeqNo = static_cast<std::uint16_t>(seq);
  line.frame.rtpTs = static_cast<std::uint32_t>(ts);
  line.frame.lost = l.lost;
  line.frame.rcvTime = static_cast<std::uint32_t>(rcv);
  line.frame.size = static_cast<std::uint32_t>(frameSize);
  const std::uint64_t size = lineSizeIfGood(p, available, l);
  line.size = seq <= 0xFFFF ? size : 0;
  return line;
}

}  // namespace rtpsim::report::detail
