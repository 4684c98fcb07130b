// Hard bits packed and unpacked for the frames in flight of the arrival
// order, a frame at a time.
//
// Idioms (docs/fast_paths.md):
// - Wide pieces: packing checks and gathers sixteen words at a time with
//   SSE2 where the processor has it, and four at a time as one 64-bit
//   number otherwise, its lowest byte first (whole words).
// - A table: unpacking copies the sixteen bytes of the words of each byte
//   of bits from kHardBitWords.
#include "netsim/hard_bits.h"

#include <array>
#include <cstring>

#include "common/types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtpsim {

namespace {

// The eight words of every byte of hard bits.
constexpr auto kHardBitWords = [] {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (std::size_t b = 0; b < 256; ++b) {
    for (std::size_t k = 0; k < 8; ++k) {
      table[b][2 * k] = ((b >> k) & 1) != 0 ? 0x81 : 0x7F;
    }
  }
  return table;
}();

}  // namespace

bool packHardBits(const std::uint8_t* words, std::uint16_t n, std::uint8_t* bits) {
  // Four words at a time, as one little-endian 64-bit number: with 0x007F
  // taken away (by xor) each good word is 0x0000 or 0x00FE; anything else
  // leaves a bit outside 0x00FE, or one of bits 2 to 7 after adding 2.
  // Bit 1 of each word of two such numbers (the second moved up by 4) is
  // gathered into bits 45 to 52 by one multiplication: one byte of bits.
  constexpr std::uint64_t kLow = 0x007F007F007F007Full;
  std::uint64_t bad = 0;
  const std::size_t bytes = n / 8;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen words at a time where the processor has 128-bit registers: each
  // word compared with both values, the comparisons narrowed to one byte a
  // word, and their top bits gathered, word k into bit k.
  const __m128i zero = _mm_set1_epi16(0x007F);
  const __m128i one = _mm_set1_epi16(0x0081);
  int good = 0xFFFF;
  for (; i + 2 <= bytes; i += 2) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 16 * i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + 16 * i + 16));
    const __m128i firstOne = _mm_cmpeq_epi16(first, one);
    const __m128i secondOne = _mm_cmpeq_epi16(second, one);
    good &=
        _mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(firstOne, _mm_cmpeq_epi16(first, zero)),
                                          _mm_or_si128(secondOne, _mm_cmpeq_epi16(second, zero))));
    const auto set =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(firstOne, secondOne)));
    bits[i] = static_cast<std::uint8_t>(set);
    bits[i + 1] = static_cast<std::uint8_t>(set >> 8);
  }
  bad |= good != 0xFFFF ? 1 : 0;
#endif
  for (; i < bytes; ++i) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::memcpy(&first, words + 16 * i, 8);
    std::memcpy(&second, words + 16 * i + 8, 8);
    first ^= kLow;
    second ^= kLow;
    bad |= (first & 0xFF01FF01FF01FF01ull) |
           ((first + 0x0002000200020002ull) & 0x00FC00FC00FC00FCull) |
           (second & 0xFF01FF01FF01FF01ull) |
           ((second + 0x0002000200020002ull) & 0x00FC00FC00FC00FCull);
    const std::uint64_t set =
        ((first >> 1) & 0x0001000100010001ull) | ((second >> 1) & 0x0001000100010001ull) << 4;
    bits[i] = static_cast<std::uint8_t>((set * 0x0000200040008001ull) >> 45);
  }
  if (bytes < hardBitsSize(n)) {
    bits[bytes] = 0;
  }
  for (std::size_t k = 8 * bytes; k < n; ++k) {
    const auto word = static_cast<std::uint16_t>(words[2 * k] | words[2 * k + 1] << 8);
    bad |= word != 0x007F && word != 0x0081 ? 1 : 0;
    bits[k / 8] = static_cast<std::uint8_t>(bits[k / 8] | (word == 0x0081 ? 1 : 0) << (k % 8));
  }
  return bad == 0;
}

void unpackHardBits(const std::uint8_t* bits, std::uint16_t n, std::uint8_t* words) {
  const std::size_t whole = n / 8;
  for (std::size_t i = 0; i < whole; ++i) {
    std::memcpy(words + 16 * i, kHardBitWords[bits[i]].data(), 16);
  }
  for (std::size_t k = 8 * whole; k < n; ++k) {
    words[2 * k] = ((bits[k / 8] >> (k % 8)) & 1) != 0 ? 0x81 : 0x7F;
    words[2 * k + 1] = 0;
  }
}

}  // namespace rtpsim
