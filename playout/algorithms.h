// The playout algorithms: how each turns the network delays of the arrived
// frames, in arrival order, into the estimate a playout delay is decided
// from. All delays are in ms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "report/late_loss_target.h"

namespace rtpsim::playout {

enum class AlgorithmKind { fixed, ewma, ewmaFast, min, spike, percentile };

struct AlgorithmSpec {
  AlgorithmKind kind = AlgorithmKind::spike;
  std::uint32_t fixedDelay = 0;           // fixed: D
  report::LateLossTarget percent{99, 0};  // percentile: Q
  std::uint32_t window = 1000;            // percentile: W
  double spikeThreshold = 100;            // spike: the jump that starts a spike
  double spikeEnd = 8;                    // spike: the variation that ends it
};

// The largest window of `percentile`.
inline constexpr std::uint32_t kMaxWindow = 10'000'000;

// Reads "fixed:D" (D from 0 to 4294967295), "ewma", "ewma-fast", "min",
// "spike", "percentile", "percentile:Q" or "percentile:Q,W" (Q from 0 to
// 100, to at most 15 decimals; W from 1 to kMaxWindow; defaults 99 and
// 1000), numbers by the shared rule. Returns false on anything else,
// leaving `spec` as it was; the spike thresholds are kept.
bool parseAlgorithm(std::string_view text, AlgorithmSpec& spec);

// The name as it is printed: "fixed:40", "ewma", "percentile:99,1000".
std::string algorithmName(const AlgorithmSpec& spec);

// The estimate of an adaptive algorithm, fed with each arrival.
class DelayEstimator {
 public:
  virtual ~DelayEstimator() = default;

  // The network delay of the next arrived frame, in arrival order.
  virtual void arrive(std::int32_t delay) = 0;

  // The estimate after the arrivals so far (at least one).
  virtual double estimate() const = 0;

  // The arrival last fed made decisions.
  virtual void decided() {}
};

// The estimator of an adaptive algorithm; null for fixed:D, which needs none.
std::unique_ptr<DelayEstimator> makeEstimator(const AlgorithmSpec& spec);

}  // namespace rtpsim::playout
