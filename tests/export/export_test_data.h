// Bytes shared by the rtpsim-export tests: packet file records built by
// hand, and hex text for readable expectations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rtpsim::test {

// The packet file record of a frame given as its G.192 bytes (sync word,
// word count, words); `lengthField` and `headerWord` default to what a good
// record holds.
inline std::string packetRecord(std::uint32_t rcvTime, std::uint16_t seq, std::uint32_t ts,
                                const std::string& frame, std::int64_t lengthField = -1,
                                std::uint16_t headerWord = 22) {
  const auto n = static_cast<std::uint32_t>(frame.size() < 4
                                                ? 0
                                                : static_cast<unsigned char>(frame[2]) |
                                                      (static_cast<unsigned char>(frame[3]) << 8));
  const auto length = lengthField < 0 ? n + 14 : static_cast<std::uint32_t>(lengthField);
  std::string r;
  for (std::uint32_t v : {length, rcvTime}) {
    for (int i = 0; i < 4; ++i) {
      r.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
  }
  r.push_back(static_cast<char>(headerWord & 0xFF));
  r.push_back(static_cast<char>(headerWord >> 8));
  r.push_back(static_cast<char>(seq >> 8));
  r.push_back(static_cast<char>(seq & 0xFF));
  for (int i = 3; i >= 0; --i) {
    r.push_back(static_cast<char>((ts >> (8 * i)) & 0xFF));
  }
  r += std::string(4, '\0');
  return r + frame;
}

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
