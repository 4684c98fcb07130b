#include "playout/algorithms.h"

#include <cmath>
#include <limits>
#include <vector>

#include "base/number_text.h"
#include "playout/percentile_window.h"

namespace rtpsim::playout {

namespace {

// The weight of the old value in the exponential averages of the
// published adaptive playout algorithm 1.
constexpr double kAlpha = 0.998002;
// ewma-fast's weight while the delay rises.
constexpr double kBeta = 0.75;

// d = a d + (1 - a) n and v = a v + (1 - a) |d - n|; ewma-fast takes the
// weight 0.75 for d when the delay is above it.
class Ewma : public DelayEstimator {
 public:
  explicit Ewma(bool fast) : fast_(fast) {}

  void arrive(std::int32_t delay) override {
    const double n = delay;
    if (first_) {
      d_ = n;
      v_ = 0;
      first_ = false;
      return;
    }
    const double a = fast_ && n > d_ ? kBeta : kAlpha;
    d_ = a * d_ + (1 - a) * n;
    v_ = kAlpha * v_ + (1 - kAlpha) * std::fabs(d_ - n);
  }
  double estimate() const override { return d_ + 4 * v_; }

 protected:
  double variation() const { return v_; }

 private:
  bool fast_;
  bool first_ = true;
  double d_ = 0;
  double v_ = 0;
};

// The smallest delay since the arrival that made the last decisions, plus
// four times ewma's variation.
class Min : public Ewma {
 public:
  Min() : Ewma(false) {}

  void arrive(std::int32_t delay) override {
    Ewma::arrive(delay);
    m_ = std::fmin(m_, delay);
  }
  double estimate() const override { return m_ + 4 * variation(); }
  void decided() override { m_ = std::numeric_limits<double>::infinity(); }

 private:
  double m_ = std::numeric_limits<double>::infinity();
};

// Spike detection: a jump of the delay beyond twice the variation plus the
// threshold starts a spike, during which d follows the delay; the spike
// ends when the variation of the slope falls to the end threshold.
class Spike : public DelayEstimator {
 public:
  Spike(double threshold, double end) : threshold_(threshold), end_(end) {}

  void arrive(std::int32_t delay) override {
    const double n = delay;
    if (first_) {
      d_ = n;
      v_ = 0;
      n1_ = n2_ = n;
      first_ = false;
      return;
    }
    bool returned = false;
    if (!spike_) {
      if (std::fabs(n - n1_) > 2 * std::fabs(v_) + threshold_) {
        spike_ = true;
        var_ = 0;
      }
    } else {
      var_ = var_ / 2 + std::fabs(2 * n - n1_ - n2_) / 8;
      if (var_ <= end_) {
        spike_ = false;
        returned = true;
      }
    }
    if (!returned) {
      d_ = spike_ ? d_ + n - n1_ : 0.875 * d_ + 0.125 * n;
      v_ = 0.875 * v_ + 0.125 * std::fabs(n - d_);
    }
    n2_ = n1_;
    n1_ = n;
  }
  double estimate() const override { return d_ + 4 * v_; }

 private:
  double threshold_;
  double end_;
  bool first_ = true;
  bool spike_ = false;
  double d_ = 0;
  double v_ = 0;
  double var_ = 0;
  double n1_ = 0;
  double n2_ = 0;
};

class Percentile : public DelayEstimator {
 public:
  Percentile(report::LateLossTarget percent, std::uint32_t window) : window_(percent, window) {}

  void arrive(std::int32_t delay) override { window_.add(delay); }
  double estimate() const override { return window_.value(); }

 private:
  PercentileWindow window_;
};

bool parseWindow(std::string_view text, std::uint32_t& window) {
  std::uint64_t value = 0;
  if (!parseWholeNumber(text, value) || value < 1 || value > kMaxWindow) {
    return false;
  }
  window = static_cast<std::uint32_t>(value);
  return true;
}

bool parsePercentile(std::string_view text, AlgorithmSpec& spec) {
  const std::size_t comma = text.find(',');
  std::vector<report::LateLossTarget> percent;
  if (!report::parseLateLossTargets(text.substr(0, comma), percent) || percent.size() != 1) {
    return false;
  }
  spec.percent = percent.front();
  return comma == std::string_view::npos || parseWindow(text.substr(comma + 1), spec.window);
}

}  // namespace

bool parseAlgorithm(std::string_view text, AlgorithmSpec& spec) {
  AlgorithmSpec parsed = spec;
  parsed.percent = AlgorithmSpec{}.percent;
  parsed.window = AlgorithmSpec{}.window;
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const bool hasArgument = colon != std::string_view::npos;
  const std::string_view argument = hasArgument ? text.substr(colon + 1) : std::string_view{};
  if (name == "fixed") {
    std::uint64_t delay = 0;
    if (!hasArgument || !parseWholeNumber(argument, delay) || delay > 0xFFFFFFFFu) {
      return false;
    }
    parsed.kind = AlgorithmKind::fixed;
    parsed.fixedDelay = static_cast<std::uint32_t>(delay);
  } else if (name == "percentile") {
    parsed.kind = AlgorithmKind::percentile;
    if (hasArgument && !parsePercentile(argument, parsed)) {
      return false;
    }
  } else if (hasArgument) {
    return false;
  } else if (name == "ewma") {
    parsed.kind = AlgorithmKind::ewma;
  } else if (name == "ewma-fast") {
    parsed.kind = AlgorithmKind::ewmaFast;
  } else if (name == "min") {
    parsed.kind = AlgorithmKind::min;
  } else if (name == "spike") {
    parsed.kind = AlgorithmKind::spike;
  } else {
    return false;
  }
  spec = parsed;
  return true;
}

std::string algorithmName(const AlgorithmSpec& spec) {
  switch (spec.kind) {
    case AlgorithmKind::fixed:
      return "fixed:" + std::to_string(spec.fixedDelay);
    case AlgorithmKind::ewma:
      return "ewma";
    case AlgorithmKind::ewmaFast:
      return "ewma-fast";
    case AlgorithmKind::min:
      return "min";
    case AlgorithmKind::spike:
      return "spike";
    case AlgorithmKind::percentile:
      return "percentile:" + report::formatPercent(spec.percent) + "," +
             std::to_string(spec.window);
  }
  return {};
}

std::unique_ptr<DelayEstimator> makeEstimator(const AlgorithmSpec& spec) {
  switch (spec.kind) {
    case AlgorithmKind::fixed:
      return nullptr;
    case AlgorithmKind::ewma:
      return std::make_unique<Ewma>(false);
    case AlgorithmKind::ewmaFast:
      return std::make_unique<Ewma>(true);
    case AlgorithmKind::min:
      return std::make_unique<Min>();
    case AlgorithmKind::spike:
      return std::make_unique<Spike>(spec.spikeThreshold, spec.spikeEnd);
    case AlgorithmKind::percentile:
      return std::make_unique<Percentile>(spec.percent, spec.window);
  }
  return nullptr;
}

}  // namespace rtpsim::playout
