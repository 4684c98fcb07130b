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
    case JitterDistribution::uniform:
      return 2 * uniform01(engine) - 1;
    case JitterDistribution::normal:
      return standardNormal(engine);
    case JitterDistribution::pareto:
      return standardizedPareto(engine);
    case JitterDistribution::paretoNormal: {
      const double normal = standardNormal(engine);
      const double pareto = standardizedPareto(engine);
      return 0.25 * normal + 0.75 * pareto;
    }
  }
  return 0;
}

// Whether a packet is lost in a state of the given loss chance; a draw is
// taken only when the chance leaves the answer open, so that the two-state
// shortcut (chances 1 and 0) draws exactly what it always drew.
bool lostWithChance(double chance, std::mt19937_64& engine) {
  if (chance >= 1) {
    return true;
  }
  return chance > 0 && uniform01(engine) < chance;
}

// Rounds to the nearest integer (halves away from zero) within 0 and the
// largest profile entry; counts the values that round below 0.
std::int32_t toDelay(double value, GeneratorCounts& counts) {
  const double rounded = std::round(value);
  if (!(rounded > 0)) {
    counts.clipped += rounded < 0 ? 1 : 0;
    return 0;
  }
  if (rounded >= 2147483647.0) {
    return 2147483647;
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

bool generateProfile(const ProfileOptions& options, const std::function<bool(std::int32_t)>& emit,
                     GeneratorCounts* counts) {
  std::optional<GilbertElliott> lossModel = options.gilbertElliott;
  if (!lossModel && options.burstLength) {
    lossModel = burstLossModel(options.lossRate, *options.burstLength);
  }
  GeneratorCounts seen;
  std::mt19937_64 lossEngine = makeRandomStream(options.seed, kLossStream);
  std::mt19937_64 spikeEngine = makeRandomStream(options.seed, kSpikeStream);
  std::mt19937_64 jitterEngine = makeRandomStream(options.seed, kJitterStream);

  // The chain starts in its long-run distribution, so the first packets are
  // as likely to be lost as any later one. Each packet's loss is decided in
  // the state it finds, then the state moves on.
  bool bad = lossModel && uniform01(lossEngine) < lossModel->startBad;

  const bool spikes = options.spikeRate > 0;
  const bool jitter = options.jitter > 0;
  const double spacing = kFramePeriod * static_cast<double>(options.framesPerPacket);
  const double keep = options.correlation;
  const double renew = std::sqrt(1 - keep * keep);

  double term = 0;   // the jitter term in units of J
  double extra = 0;  // what remains of the spikes so far
  std::int64_t lastArrival = std::numeric_limits<std::int64_t>::min();
  std::uint32_t k = 0;
  for (; k < options.count; ++k) {
    bool lost = false;
    if (lossModel) {
      lost = lostWithChance(bad ? lossModel->lossBad : lossModel->lossGood, lossEngine);
      const double u = uniform01(lossEngine);
      bad = bad ? !(u < lossModel->r) : u < lossModel->p;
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
        break;
      }
      continue;
    }
    std::int32_t delay = toDelay(options.delay + options.jitter * term + extra, seen);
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
      break;
    }
  }
  if (counts != nullptr) {
    counts->clipped += seen.clipped;
  }
  return k == options.count;
}

std::optional<std::uint32_t> entriesForDuration(double seconds, std::uint32_t framesPerPacket) {
  const double spacing = kFramePeriod * static_cast<double>(framesPerPacket);
  const double quotient = seconds * 1000 / spacing;
  const double nearest = std::round(quotient);
  const double entries = std::fabs(quotient - nearest) <= 1e-9 * std::max(1.0, nearest)
                             ? nearest
                             : std::floor(quotient);
  if (!(entries >= 1) || entries > 2147483647.0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(entries);
}

}  // namespace rtpsim
