#include "netsim/hard_bits.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <vector>

namespace rtpsim {
namespace {

// Hard bits pack into one bit a word and back, for every length and with a
// word that is no hard bit anywhere (then packing says no).
TEST(HardBits, PackAndUnpack) {
  std::mt19937 rng(7);
  for (std::uint16_t n = 0; n <= 70; ++n) {
    std::vector<std::uint8_t> words(2 * std::size_t{n});
    for (std::size_t k = 0; k < n; ++k) {
      words[2 * k] = (rng() & 1) != 0 ? 0x81 : 0x7F;
    }
    std::vector<std::uint8_t> bits(hardBitsSize(n) + 1, 0xEE);
    ASSERT_TRUE(packHardBits(words.data(), n, bits.data())) << n;
    EXPECT_EQ(bits.back(), 0xEE) << n;
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ((bits[k / 8] >> (k % 8)) & 1, words[2 * k] == 0x81 ? 1 : 0) << n << ", word " << k;
    }
    std::vector<std::uint8_t> back(2 * std::size_t{n} + 1, 0xEE);
    unpackHardBits(bits.data(), n, back.data());
    EXPECT_EQ(back.back(), 0xEE) << n;
    back.pop_back();
    EXPECT_EQ(back, words) << n;
    for (std::size_t k = 0; k < 2 * std::size_t{n}; ++k) {
      for (std::uint8_t other :
           std::initializer_list<std::uint8_t>{0x00, 0x01, 0x7E, 0x80, 0x82, 0xFE, 0xFF}) {
        if (other == words[k] || (k % 2 == 0 && (other == 0x7F || other == 0x81))) {
          continue;
        }
        std::vector<std::uint8_t> soft = words;
        soft[k] = other;
        EXPECT_FALSE(packHardBits(soft.data(), n, bits.data())) << n << ", byte " << k;
      }
    }
  }
}

}  // namespace
}  // namespace rtpsim
