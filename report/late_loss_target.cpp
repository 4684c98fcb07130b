#include "report/late_loss_target.h"

#include <algorithm>
#include <string>

namespace rtpsim::report {

namespace {

constexpr std::uint32_t kMaxDecimals = 15;

std::uint64_t powerOfTen(std::uint32_t exponent) {
  std::uint64_t value = 1;
  for (std::uint32_t k = 0; k < exponent; ++k) {
    value *= 10;
  }
  return value;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A real number as the command lines write them (an optional '-', digits
// with at most one '.', an optional exponent), read exactly as a decimal;
// from 0 to 100 and no finer than kMaxDecimals places.
bool parsePercent(std::string_view text, LateLossTarget& target) {
  std::size_t at = 0;
  const bool negative = at < text.size() && text[at] == '-';
  at += negative ? 1 : 0;
  std::string digits;  // every digit of the number, leading zeros dropped
  std::int64_t decimals = 0;
  bool point = false;
  bool anyDigit = false;
  for (; at < text.size() && (isDigit(text[at]) || (text[at] == '.' && !point)); ++at) {
    if (text[at] == '.') {
      point = true;
      continue;
    }
    anyDigit = true;
    decimals += point ? 1 : 0;
    if (!digits.empty() || text[at] != '0') {
      digits.push_back(text[at]);
    }
    if (digits.size() > 64) {
      return false;  // more digits than any percentage needs
    }
  }
  if (!anyDigit) {
    return false;
  }
  if (at < text.size()) {
    if (text[at] != 'e' && text[at] != 'E') {
      return false;
    }
    ++at;
    const bool down = at < text.size() && text[at] == '-';
    at += at < text.size() && (text[at] == '-' || text[at] == '+') ? 1 : 0;
    const std::string_view exponent = text.substr(at);
    if (exponent.empty() || !std::all_of(exponent.begin(), exponent.end(), isDigit)) {
      return false;
    }
    std::int64_t e = 0;
    for (char c : exponent) {
      e = std::min<std::int64_t>(e * 10 + (c - '0'), 1000);
    }
    decimals += down ? e : -e;
  }
  // The shortest form: 1.50 is 1.5, 0.0 is 0, 1e1 is 10.
  while (decimals > 0 && !digits.empty() && digits.back() == '0') {
    digits.pop_back();
    --decimals;
  }
  if (digits.empty()) {
    target = {0, 0};
    return true;
  }
  if (negative || decimals > kMaxDecimals || decimals < -2 ||
      static_cast<std::int64_t>(digits.size()) - decimals > 3) {
    return false;
  }
  for (; decimals < 0; ++decimals) {
    digits.push_back('0');
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const auto places = static_cast<std::uint32_t>(decimals);
  if (value > 100 * powerOfTen(places)) {
    return false;
  }
  target = {value, places};
  return true;
}

}  // namespace

std::vector<LateLossTarget> defaultLateLossTargets() {
  return {{1, 0}, {1, 1}};
}

std::string formatPercent(const LateLossTarget& target) {
  const std::string digits = std::to_string(target.digits);
  if (target.decimals == 0) {
    return digits;
  }
  // Zeros in front so that there is a digit before the point.
  const std::size_t width = std::max<std::size_t>(digits.size(), target.decimals + 1);
  const std::string padded = std::string(width - digits.size(), '0') + digits;
  const std::size_t whole = width - target.decimals;
  return padded.substr(0, whole) + "." + padded.substr(whole);
}

bool parseLateLossTargets(std::string_view text, std::vector<LateLossTarget>& targets) {
  std::vector<LateLossTarget> parsed;
  while (true) {
    const std::size_t comma = text.find(',');
    LateLossTarget target;
    if (!parsePercent(text.substr(0, comma), target)) {
      return false;
    }
    parsed.push_back(target);
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  targets = std::move(parsed);
  return true;
}

std::optional<std::int64_t> playoutDelayFor(const LateLossTarget& target,
                                            const DelayHistogram& delays,
                                            std::uint64_t framesSent) {
  if (delays.count() == 0) {
    return std::nullopt;
  }
  // The most frames that may be late: the largest m with
  // m / sent <= digits / (100 x 10^decimals). Both sides stay far below
  // 2^128: digits < 10^18, decimals <= 15, and counts below 2^64.
  using Wide = unsigned __int128;
  const Wide scale = Wide{100} * powerOfTen(target.decimals);
  const auto allowed = static_cast<std::uint64_t>(Wide{target.digits} * framesSent / scale);
  const std::uint64_t arrived = delays.count();
  if (allowed >= arrived) {
    return 0;
  }
  // Later than the (arrived - allowed)-th smallest delay are at most
  // `allowed` frames; below it, more.
  return std::max<std::int64_t>(0, delays.atRank(arrived - allowed));
}

}  // namespace rtpsim::report
