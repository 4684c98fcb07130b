// The playout algorithms: how each turns the network delays of the arrived
// frames, in arrival order, into the estimate a playout delay is decided
// from. All delays are in ms.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "playout/percentile_window.h"
#include "report/late_loss_target.h"

namespace rtpsim::playout {

enum class AlgorithmKind { fixed, ewma, ewmaFast, min, spike, percentile };

struct AlgorithmChoice {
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
// leaving `choice` as it was; the spike thresholds are kept.
bool parseAlgorithm(std::string_view text, AlgorithmChoice& choice);

// The name as it is printed: "fixed:40", "ewma", "percentile:99,1000".
std::string algorithmName(const AlgorithmChoice& choice);

// The estimates of several algorithms fed with the same arrivals, side by
// side, each as its definition above has it; fixed:D needs none. An
// arrival costs each algorithm a few operations, without a call per
// algorithm: the algorithms of one kind are held and updated together,
// and those whose state is the same (every ewma, the d and v of every min
// and ewma, every ewma-fast, every min's m) share it.
class Estimators {
 public:
  explicit Estimators(const std::vector<AlgorithmChoice>& algorithms);

  // The network delay of the next arrived frame, in arrival order.
  void arrive(std::int32_t delay);

  // Returns the estimate of algorithm k after the arrivals so far (at
  // least one); 0 for fixed:D.
  double estimate(std::size_t k) const;

  // Fills out[k] with estimate(k) for every algorithm k (out has a place
  // for each).
  void estimates(std::span<double> out) const;

  // The arrival last fed made decisions.
  void decided();

 private:
  // d and v of an exponential average.
  struct Average {
    double d = 0;
    double v = 0;
  };
  struct Spike {
    double threshold;
    double end;
    bool spike = false;
    double d = 0;
    double v = 0;
    double var = 0;
    double n1 = 0;
    double n2 = 0;
  };
  // Where algorithm k's state is: for spike and percentile the index into
  // the vector of its kind.
  struct Place {
    AlgorithmKind kind;
    std::size_t index;
  };

  // The estimates of shared state, in the order estimates() works them
  // out.
  enum Shared : std::uint8_t { fixed, ewma, fast, min };
  struct SharedAt {
    std::size_t k;
    Shared which;
  };

  std::vector<Place> places_;
  // The algorithms k whose state is shared, and those of spikes_[i] and
  // windows_[i].
  std::vector<SharedAt> sharedAt_;
  std::vector<std::size_t> spikeAt_, windowAt_;
  bool slowUsed_ = false;  // by ewma and min
  bool fastUsed_ = false;
  bool minUsed_ = false;
  Average slow_;                                               // ewma's, and min's v
  Average fast_;                                               // ewma-fast's
  double smallest_ = std::numeric_limits<double>::infinity();  // min's m
  std::vector<Spike> spikes_;
  std::vector<PercentileWindow> windows_;
  bool first_ = true;
};

}  // namespace rtpsim::playout
