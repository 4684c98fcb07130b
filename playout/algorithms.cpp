#include "playout/algorithms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/number_text.h"

namespace rtpsim::playout {

namespace {

// The weight of the old value in the exponential averages of the
// published adaptive playout algorithm 1.
constexpr double kAlpha = 0.998002;
// ewma-fast's weight while the delay rises.
constexpr double kBeta = 0.75;

// The first arrival of an exponential average: d = n, v = 0.
template <class Average>
void startAverage(Average& a, double n) {
  a.d = n;
  a.v = 0;
}

// d = w d + (1 - w) n and v = alpha v + (1 - alpha) |d - n|: ewma's with w
// = alpha, ewma-fast's with w = beta while the delay is above d.
template <class Average>
void updateAverage(Average& a, double n, double w) {
  a.d = w * a.d + (1 - w) * n;
  a.v = kAlpha * a.v + (1 - kAlpha) * std::fabs(a.d - n);
}

// Spike detection: a jump of the delay beyond twice the variation plus the
// threshold starts a spike, during which d follows the delay; the spike
// ends when the variation of the slope falls to the end threshold.
template <class Spike>
void updateSpike(Spike& s, double n) {
  bool returned = false;
  if (!s.spike) {
    if (std::fabs(n - s.n1) > 2 * std::fabs(s.v) + s.threshold) {
      s.spike = true;
      s.var = 0;
    }
  } else {
    s.var = s.var / 2 + std::fabs(2 * n - s.n1 - s.n2) / 8;
    if (s.var <= s.end) {
      s.spike = false;
      returned = true;
    }
  }
  if (!returned) {
    s.d = s.spike ? s.d + n - s.n1 : 0.875 * s.d + 0.125 * n;
    s.v = 0.875 * s.v + 0.125 * std::fabs(n - s.d);
  }
  s.n2 = s.n1;
  s.n1 = n;
}

bool parseWindow(std::string_view text, std::uint32_t& window) {
  std::uint64_t value = 0;
  if (!parseWholeNumber(text, value) || value < 1 || value > kMaxWindow) {
    return false;
  }
  window = static_cast<std::uint32_t>(value);
  return true;
}

bool parsePercentile(std::string_view text, AlgorithmChoice& choice) {
  const std::size_t comma = text.find(',');
  std::vector<report::LateLossTarget> percent;
  if (!report::parseLateLossTargets(text.substr(0, comma), percent) || percent.size() != 1) {
    return false;
  }
  choice.percent = percent.front();
  return comma == std::string_view::npos || parseWindow(text.substr(comma + 1), choice.window);
}

}  // namespace

bool parseAlgorithm(std::string_view text, AlgorithmChoice& choice) {
  AlgorithmChoice parsed = choice;
  parsed.percent = AlgorithmChoice{}.percent;
  parsed.window = AlgorithmChoice{}.window;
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
  choice = parsed;
  return true;
}

std::string algorithmName(const AlgorithmChoice& choice) {
  switch (choice.kind) {
    case AlgorithmKind::fixed:
      return "fixed:" + std::to_string(choice.fixedDelay);
    case AlgorithmKind::ewma:
      return "ewma";
    case AlgorithmKind::ewmaFast:
      return "ewma-fast";
    case AlgorithmKind::min:
      return "min";
    case AlgorithmKind::spike:
      return "spike";
    case AlgorithmKind::percentile:
      return "percentile:" + report::formatPercent(choice.percent) + "," +
             std::to_string(choice.window);
  }
  return {};
}

Estimators::Estimators(const std::vector<AlgorithmChoice>& algorithms) {
  for (const AlgorithmChoice& choice : algorithms) {
    Place place{choice.kind, 0};
    const std::size_t k = places_.size();
    switch (choice.kind) {
      case AlgorithmKind::fixed:
        sharedAt_.push_back({k, Shared::fixed});
        break;
      case AlgorithmKind::ewma:
        slowUsed_ = true;
        sharedAt_.push_back({k, Shared::ewma});
        break;
      case AlgorithmKind::ewmaFast:
        fastUsed_ = true;
        sharedAt_.push_back({k, Shared::fast});
        break;
      case AlgorithmKind::min:
        slowUsed_ = true;
        minUsed_ = true;
        sharedAt_.push_back({k, Shared::min});
        break;
      case AlgorithmKind::spike:
        place.index = spikes_.size();
        spikes_.push_back({.threshold = choice.spikeThreshold, .end = choice.spikeEnd});
        spikeAt_.push_back(k);
        break;
      case AlgorithmKind::percentile:
        place.index = windows_.size();
        windows_.emplace_back(choice.percent, choice.window);
        windowAt_.push_back(k);
        break;
    }
    places_.push_back(place);
  }
}

void Estimators::arrive(std::int32_t delay) {
  const double n = delay;
  if (first_) {
    // The first arrival sets d = n and v = 0 (and spike's n1 = n2 = n)
    // and applies no update.
    first_ = false;
    startAverage(slow_, n);
    startAverage(fast_, n);
    for (Spike& s : spikes_) {
      startAverage(s, n);
      s.n1 = s.n2 = n;
    }
  } else {
    if (slowUsed_) {
      updateAverage(slow_, n, kAlpha);
    }
    if (fastUsed_) {
      updateAverage(fast_, n, n > fast_.d ? kBeta : kAlpha);
    }
    for (Spike& s : spikes_) {
      updateSpike(s, n);
    }
  }
  if (minUsed_) {
    smallest_ = std::min(smallest_, n);  // std::fmin, which is a call: neither is NaN
  }
  for (PercentileWindow& w : windows_) {
    w.add(delay);
  }
}

double Estimators::estimate(std::size_t k) const {
  const Place& place = places_[k];
  switch (place.kind) {
    case AlgorithmKind::fixed:
      return 0;
    case AlgorithmKind::ewma:
      return slow_.d + 4 * slow_.v;
    case AlgorithmKind::ewmaFast:
      return fast_.d + 4 * fast_.v;
    case AlgorithmKind::min:
      return smallest_ + 4 * slow_.v;
    case AlgorithmKind::spike:
      return spikes_[place.index].d + 4 * spikes_[place.index].v;
    case AlgorithmKind::percentile:
      return windows_[place.index].value();
  }
  return 0;
}

void Estimators::estimates(std::span<double> out) const {
  // Kind by kind, as estimate() has them; those of shared state in one
  // loop (an estimate not used is worked out all the same).
  const double shared[] = {0, slow_.d + 4 * slow_.v, fast_.d + 4 * fast_.v,
                           smallest_ + 4 * slow_.v};
  for (const SharedAt& at : sharedAt_) {
    out[at.k] = shared[at.which];
  }
  for (std::size_t i = 0; i < spikes_.size(); ++i) {
    out[spikeAt_[i]] = spikes_[i].d + 4 * spikes_[i].v;
  }
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    out[windowAt_[i]] = windows_[i].value();
  }
}

void Estimators::decided() {
  smallest_ = std::numeric_limits<double>::infinity();
}

}  // namespace rtpsim::playout
