/*
 * Reads numbers strictly: a check of the characters comes first, then std::from_chars converts,
 * and its error code catches values out of range. The SSRC and rate readers build on the plain
 * ones, adding a prefix or suffix and narrower limits. Those with limits convert into a local
 * variable and assign the result only once it has passed.
 */
#include "base/number_text.h"

#include <algorithm>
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
  // Counts digits on both sides of the point, so "5." and ".5" pass but "." does not. A second
  // point ends the loop and is then refused for not being an exponent.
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
  // An exponent without digits, as in "1e" or "1e+", leaves an empty rest and fails.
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
  // The sign is set aside only for the digit check, so "--5" fails. The conversion sees the whole
  // text, which lets the lowest 64-bit value be read although its positive counterpart would not
  // fit.
  const bool negative = !text.empty() && text.front() == '-';
  if (!allDigits(negative ? text.substr(1) : text)) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

bool parseRealNumber(std::string_view text, double& value) {
  // std::from_chars would accept "inf" and "nan", so the shape has to be checked before it.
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
  // "-0" compares equal to 0 and is stored without its sign.
  value = v == 0 ? 0.0 : v;
  return true;
}

bool parseSsrc(std::string_view text, std::uint32_t& value) {
  // A bare "0x" is too short for this branch and fails below as a decimal number.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view digits = text.substr(2);
    std::uint32_t v = 0;
    // Eight hex digits fill 32 bits exactly. The limit is on length, so "0x000000001" is refused
    // though its value is 1.
    if (digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        })) {
      return false;
    }
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return false;
    }
    value = v;
    return true;
  }
  std::uint64_t v = 0;
  if (!parseWholeNumber(text, v) || v > 0xFFFFFFFFu) {
    return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool parseRate(std::string_view text, double& value) {
  const bool percent = !text.empty() && text.back() == '%';
  if (percent) {
    text.remove_suffix(1);
  }
  double v = 0;
  // The limits apply before the division: "5%" is checked as 5 and stored as 0.05, and "150%"
  // fails. A lone "%" leaves an empty text, which fails too.
  if (!parseRealNumberIn(text, 0, percent ? 100 : 1, v)) {
    return false;
  }
  value = percent ? v / 100 : v;
  return true;
}

}  // namespace rtpsim
