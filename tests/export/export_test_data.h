// Bytes shared by the rtpsim-export tests: hex text for readable
// expectations (packet file records come from the shared test support).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim::test {

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

inline std::string hex(const std::string& bytes) {
  return hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

inline std::vector<std::uint8_t> toBytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace rtpsim::test
