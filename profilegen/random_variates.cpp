/*
 * Maps raw engine draws to uniform, normal and Pareto variates.
 */
#include "profilegen/random_variates.h"

#include <cmath>

namespace rtpsim {

std::mt19937_64 makeRandomStream(std::uint64_t seed, std::uint32_t stream) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed & 0xFFFFFFFFu),
                         static_cast<std::uint32_t>(seed >> 32), stream};
  return std::mt19937_64(sequence);
}

double uniform01(std::mt19937_64& engine) {
  // 53 bits fit a double's significand, so the conversion is exact and the result stays below 1.
  return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

double standardNormal(std::mt19937_64& engine) {
  for (;;) {
    const double u = 2 * uniform01(engine) - 1;
    const double v = 2 * uniform01(engine) - 1;
    const double s = u * u + v * v;
    // Rejects points outside the unit circle, and the centre, where the logarithm and the division
    // would fail.
    if (s > 0 && s < 1) {
      return u * std::sqrt(-2 * std::log(s) / s);
    }
  }
}

double pareto3(std::mt19937_64& engine) {
  // 1 - uniform01 lies in (0, 1], so the root is never 0.
  return 1 / std::cbrt(1 - uniform01(engine));
}

}  // namespace rtpsim
