#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace rtpsim {

namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The shape of a real number as the rule above describes it.
bool realShape(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') {
    ++at;
  }
  std::size_t digits = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (at == text.size()) {
    return true;
  }
  if (text[at] != 'e' && text[at] != 'E') {
    return false;
  }
  ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    ++at;
  }
  return allDigits(text.substr(at));
}

}  // namespace

bool parseWholeNumber(std::string_view text, std::uint64_t& value) {
  if (!allDigits(text)) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool parseSignedNumber(std::string_view text, std::int64_t& value) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!allDigits(negative ? text.substr(1) : text)) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool parseRealNumber(std::string_view text, double& value) {
  if (!realShape(text)) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool parseRealNumberIn(std::string_view text, double low, double high, double& value) {
  double v = 0;
  if (!parseRealNumber(text, v) || v < low || v > high) {
    return false;
  }
  value = v == 0 ? 0.0 : v;
  return true;
}

}  // namespace rtpsim
