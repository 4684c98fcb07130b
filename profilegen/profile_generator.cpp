#include "profilegen/profile_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "common/types.h"
#include "profilegen/random_variates.h"

namespace rtpsim {
namespace {

// Each model draws from a stream of its own, so that switching one model on
// or off leaves the others' values as they were: the same seed with and
// without losses gives the same delays on the packets that arrive.
constexpr std::uint32_t kLossStream = 1;
constexpr std::uint32_t kSpikeStream = 2;
constexpr std::uint32_t kJitterStream = 3;

constexpr std::int32_t kLost = -1;

// Pareto of shape 3 shifted and scaled to mean 0 and standard deviation 1.
double standardizedPareto(std::mt19937_64& engine) {
  const double mean = 1.5;
  const double deviation = std::sqrt(0.75);
  return (pareto3(engine) - mean) / deviation;
}

// A fresh jitter term in units of J.
double freshJitter(JitterDistribution distribution, std::mt19937_64& engine) {
  switch (distribution) {
    case JitterDistribution::kUniform:
      return 2 * uniform01(engine) - 1;
    case JitterDistribution::kNormal:
      return standardNormal(engine);
    case JitterDistribution::kPareto:
      return standardizedPareto(engine);
    case JitterDistribution::kParetoNormal: {
      const double normal = standardNormal(engine);
      const double pareto = standardizedPareto(engine);
      return 0.25 * normal + 0.75 * pareto;
    }
  }
  return 0;
}

// Rounds to the nearest integer (halves away from zero) within 0 and the
// largest profile entry.
std::int32_t toDelay(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0)) {
    return 0;
  }
  if (rounded >= 2147483647.0) {
    return 2147483647;
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

bool generateProfile(const ProfileOptions& options, const std::function<bool(std::int32_t)>& emit) {
  std::mt19937_64 lossEngine = makeRandomStream(options.seed, kLossStream);
  std::mt19937_64 spikeEngine = makeRandomStream(options.seed, kSpikeStream);
  std::mt19937_64 jitterEngine = makeRandomStream(options.seed, kJitterStream);

  // Two-state losses: the bad state loses every packet, the good state none.
  // The chain starts in its long-run distribution (bad with chance P), so the
  // first packets are as likely to be lost as any later one.
  const bool bursts = options.burstLength.has_value();
  double enterBad = 0;
  double leaveBad = 0;
  bool bad = false;
  if (bursts) {
    enterBad = options.lossRate / (*options.burstLength * (1 - options.lossRate));
    leaveBad = 1 / *options.burstLength;
    bad = uniform01(lossEngine) < options.lossRate;
  }

  const bool spikes = options.spikeRate > 0;
  const bool jitter = options.jitter > 0;
  const double spacing = kFramePeriod * static_cast<double>(options.framesPerPacket);
  const double keep = options.correlation;
  const double renew = std::sqrt(1 - keep * keep);

  double term = 0;   // the jitter term in units of J
  double extra = 0;  // what remains of the spikes so far
  std::int64_t lastArrival = std::numeric_limits<std::int64_t>::min();
  for (std::uint32_t k = 0; k < options.count; ++k) {
    bool lost = false;
    if (bursts) {
      lost = bad;
      const double u = uniform01(lossEngine);
      bad = bad ? !(u < leaveBad) : u < enterBad;
    } else if (options.lossRate > 0) {
      lost = uniform01(lossEngine) < options.lossRate;
    }

    // Spikes fall by one packet spacing per slot, whether its packet is
    // lost or not: the packets queued behind a stall leave back to back.
    extra = std::max(0.0, extra - spacing);
    if (spikes && uniform01(spikeEngine) < options.spikeRate) {
      extra += options.spikeHeight;
    }

    // The jitter term runs on through lost slots too, so its correlation is
    // one of neighbouring slots.
    if (jitter) {
      const double fresh = freshJitter(options.distribution, jitterEngine);
      term = k == 0 ? fresh : keep * term + renew * fresh;
    }

    if (lost) {
      if (!emit(kLost)) {
        return false;
      }
      continue;
    }
    std::int32_t delay = toDelay(options.delay + options.jitter * term + extra);
    if (options.noReorder) {
      // Arrival no earlier than the latest earlier arrival. The raised delay
      // is below that earlier packet's delay, so it stays in range.
      const std::int64_t sent = static_cast<std::int64_t>(k) * kFramePeriod *
                                static_cast<std::int64_t>(options.framesPerPacket);
      if (sent + delay < lastArrival) {
        delay = static_cast<std::int32_t>(lastArrival - sent);
      }
      lastArrival = sent + delay;
    }
    if (!emit(delay)) {
      return false;
    }
  }
  return true;
}

}  // namespace rtpsim
