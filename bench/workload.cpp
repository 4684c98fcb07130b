/*
 * Builds benchmark inputs in memory: a stream of little-endian 16-bit words and a profile as text.
 * A shape picked by name sets the stream's frame count and frame lengths. Each builder seeds its
 * own generator, so earlier calls don't change the output.
 */
#include "bench/workload.h"

#include "base/byte_order.h"

namespace rtpsim::bench {

namespace {

constexpr std::size_t kProfileEntries = 1000;
constexpr std::size_t kProfileLosses = kProfileEntries / 20;
constexpr std::int32_t kMinDelay = 20;

// A small linear congruential generator: its output is fixed by the code
// alone, unlike the standard library's distributions and shuffles.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat quickly (bit 0 merely alternates), so eight are
    // dropped, leaving 24.
    return state >> 8;
  }
};

}  // namespace

bool workloadShape(std::string_view name, WorkloadShape& shape) {
  const std::vector<std::uint16_t> speech = {264, 264, 264, 0};
  if (name == "A") {
    shape = {180'000, speech};
  } else if (name == "B") {
    shape = {5'000'000, {8}};
  } else if (name == "C") {
    shape = {1'800'000, speech};
  } else {
    return false;
  }
  return true;
}

std::vector<std::uint8_t> makeBenchStream(const WorkloadShape& shape) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < shape.frameCount; ++i) {
    // The buffer must be sized exactly, as the second pass writes through a bare pointer: 264
    // words take 4 + 528 = 532 bytes. wordCycle must not be empty.
    size += 4 + 2 * std::size_t{shape.wordCycle[i % shape.wordCycle.size()]};
  }
  std::vector<std::uint8_t> bytes(size);
  Lcg rng{20261222u};
  std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < shape.frameCount; ++i) {
    const std::uint16_t n = shape.wordCycle[i % shape.wordCycle.size()];
    storeLe16(p, 0x6B21);
    storeLe16(p + 2, n);
    p += 4;
    std::uint32_t bits = 0;
    for (std::uint16_t k = 0; k < n; ++k, p += 2) {
      // One draw serves 24 words, so a 264-word frame takes 11.
      if (k % 24 == 0) {
        bits = rng.next();
      }
      storeLe16(p, (bits >> (k % 24)) & 1 ? 0x007F : 0x0081);
    }
  }
  return bytes;
}

std::string makeBenchProfile(std::int32_t maxDelay) {
  Lcg rng{4004u};
  std::vector<std::int32_t> entries(kProfileEntries, -1);
  for (std::size_t i = kProfileLosses; i < kProfileEntries; ++i) {
    // For maxDelay 400 the remainder is 0 to 380, giving 20 to 400; maxDelay must not be below
    // kMinDelay.
    entries[i] = kMinDelay + static_cast<std::int32_t>(
                                 rng.next() % static_cast<std::uint32_t>(maxDelay - kMinDelay + 1));
  }
  // Spread the losses over the profile (Fisher-Yates).
  for (std::size_t i = kProfileEntries - 1; i > 0; --i) {
    std::swap(entries[i], entries[rng.next() % (i + 1)]);
  }
  std::string text;
  for (const std::int32_t entry : entries) {
    text += std::to_string(entry);
    text += '\n';
  }
  return text;
}

}  // namespace rtpsim::bench
