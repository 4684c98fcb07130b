/*
 * Decides a segment's playout delay: a fixed spec's own delay unrounded, else the largest of the
 * estimate and the terms given, rounded up by ceil20.
 */
#include "playout/playout_rule.h"

#include <algorithm>
#include <cmath>

#include "common/types.h"

namespace rtpsim::playout {

std::int64_t ceil20(double x) {
  // An x of 40.0000000001 stays at 40 instead of becoming 60; a negative x or a NaN fails the test
  // below and gives 0.
  const double periods = std::ceil((x - 1e-9) / kFramePeriod);
  return periods > 0 ? static_cast<std::int64_t>(periods) * kFramePeriod : 0;
}

std::int64_t decidePlayoutDelay(const AlgorithmSpec& spec, double estimate,
                                std::optional<std::int32_t> inHand,
                                std::optional<std::int64_t> floor) {
  if (spec.kind == AlgorithmKind::fixed) {
    return spec.fixedDelay;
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
