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
//   turned into its value by three multiplications (eightDigitsValue).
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

// The value of the `size` digits ending before `end`, for a size of 0 (0)
// to 10 (any other gives some number): the word ending at the last digit,
// with the bytes before the field (its lowest ones) masked off.
inline std::uint64_t fieldValue(const char* end, std::uint64_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, end - 8, 8);
  const std::uint64_t keep = kKeepLast[std::min<std::uint64_t>(size, 8)];
  std::uint64_t value = eightDigitsValue(word & keep & 0x0F0F0F0F0F0F0F0Full);
  if (size > 8) [[unlikely]] {
    const std::uint64_t ninth = static_cast<unsigned char>(end[-9]) & 0x0F;
    const std::uint64_t tenth = size > 9 ? static_cast<unsigned char>(end[-10]) & 0x0F : 0;
    value += (tenth * 10 + ninth) * 100000000;
  }
  return value;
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
  const std::uint64_t frameId = fieldValue(p + at[0], at[0]);
  const std::uint64_t seqSize = at[1] - at[0] - 1;
  const std::uint64_t seq = fieldValue(p + at[1], seqSize);
  const std::uint64_t tsSize = at[2] - at[1] - 1;
  const std::uint64_t ts = fieldValue(p + at[2], tsSize);
  const std::uint64_t rcvSize = at[3] - at[2] - 1;
  const std::uint64_t rcv = fieldValue(p + at[3], rcvSize);
  const std::uint64_t sizeSize = sizeEnd - at[3 + later] - 1;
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
