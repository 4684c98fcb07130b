// The speed tricks of the capture profile, for its own files alone.
//
// Idioms:
//   - narrow conversion: an offset of 128 bits that fits in 64 is converted
//     to double from 64 bits, one instruction where 128 bits take a call of
//     the compiler's library; both round the same number to the nearest
//     double, so the result is the same;
//   - the common step: a timestamp step of exactly one packet duration is
//     one slot, without the division that counts the slots of other steps.
#pragma once

#include <cstdint>

namespace rtpsim::detail {

inline double toDouble(__int128 v) {
  if (v >= INT64_MIN && v <= INT64_MAX) {
    return static_cast<double>(static_cast<std::int64_t>(v));
  }
  return static_cast<double>(v);
}

// The packet slots that a timestamp step of `step` (> 0) spans, at
// `duration` (> 0) units a packet, rounded to the nearest, halves up.
inline std::uint64_t slotsOfStep(std::uint64_t step, std::uint64_t duration) {
  return step == duration ? 1 : (2 * step + duration) / (2 * duration);
}

}  // namespace rtpsim::detail
