// The playout rule: the playout delay D_k an algorithm decides for a
// segment,
//
//   D_k = ceil20(max(estimate, n of the frame in hand, D_prev - gap_k)),
//
// the frame-in-hand term only for the segment of the arrival being
// processed, the last term only for a segment that starts a talkspurt and
// has a decided segment before it; fixed:D takes D as it is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/types.h"
#include "playout/algorithms.h"

namespace rtpsim::playout {

// The smallest multiple of 20 that is at least x - 1e-9 and at least 0: a
// decoder plays whole frames, and rounding in the estimate must never add
// a frame period.
inline std::int64_t ceil20(double x) {
  const double periods = (x - 1e-9) / kFramePeriod;
  if (!(periods > 0)) {
    return 0;
  }
  if (periods >= 0x1p52) {
    return static_cast<std::int64_t>(periods) * kFramePeriod;  // a whole number already
  }
  // std::ceil, which without SSE4.1 is a call: below 2^52 the whole part
  // is exact.
  const auto whole = static_cast<std::int64_t>(periods);
  return (whole + (static_cast<double>(whole) < periods ? 1 : 0)) * kFramePeriod;
}

// The playout delay of a segment. `estimate` is the algorithm's estimate
// (unused for fixed:D); `inHand` the delay of the arrived frame when the
// segment is its own; `floor` D_prev - gap_k where that term applies.
inline std::int64_t decidePlayoutDelay(const AlgorithmChoice& choice, double estimate,
                                       std::optional<std::int32_t> inHand,
                                       std::optional<std::int64_t> floor) {
  if (choice.kind == AlgorithmKind::fixed) {
    return choice.fixedDelay;
  }
  double x = estimate;
  if (inHand) {
    x = std::max(x, static_cast<double>(*inHand));
  }
  if (floor) {
    x = std::max(x, static_cast<double>(*floor));
  }
  return ceil20(x);
}

}  // namespace rtpsim::playout
