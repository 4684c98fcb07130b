// Frames of hard bits kept as one bit a word. Every word of a
// hard-decision G.192 stream is 0x007F or 0x0081; where nearly the whole
// stream is in flight in the arrival order, first touching sixteen times
// the memory costs more than packing the words and unpacking them once.
// Word k is bit k % 8 of byte k / 8, set for 0x0081.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtpsim {

// Returns the bytes that the hard bits of a frame of `n` words take.
inline constexpr std::size_t hardBitsSize(std::uint16_t n) {
  return (std::size_t{n} + 7) / 8;
}

// Packs the `n` words at `words` (2 * n bytes, as in the input) into
// hardBitsSize(n) bytes at `bits`. Returns false when a word is not a hard
// bit; `bits` then holds nothing of use.
bool packHardBits(const std::uint8_t* words, std::uint16_t n, std::uint8_t* bits);

// Writes the `n` words of the hard bits at `bits` at `words` (2 * n bytes).
void unpackHardBits(const std::uint8_t* bits, std::uint16_t n, std::uint8_t* words);

}  // namespace rtpsim
