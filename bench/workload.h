// The long-stream workloads that the benchmarks run on, made from fixed
// seeds so that every machine measures the same bytes:
//
//   A  "one hour"    180,000 frames, word counts cycling 264, 264, 264, 0
//   B  "worst case"  5,000,000 frames of 8 words
//   C  "ten hours"   1,800,000 frames, word counts as in A
//
// All three share one profile of 1,000 entries: 50 of them (5 %) -1, the
// others delays from 20 to 400. Workload D is A's stream under a profile of
// the same make whose delays reach one hour (20 to 3,600,000), so that
// nearly the whole stream is in flight at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtpsim::bench {

struct WorkloadShape {
  std::size_t frameCount = 0;
  std::vector<std::uint16_t> wordCycle;  // word count of frame i is wordCycle[i % size]
};

// The shape of workload "A", "B" or "C"; false for any other name.
bool workloadShape(std::string_view name, WorkloadShape& shape);

// The G.192 file of `shape`: frames of soft bits 0x007F and 0x0081.
std::vector<std::uint8_t> makeBenchStream(const WorkloadShape& shape);

// The largest delay of the profiles.
inline constexpr std::int32_t kShortDelays = 400;
inline constexpr std::int32_t kHourDelays = 3'600'000;

// The profile text, one entry per line, delays from 20 to `maxDelay`.
std::string makeBenchProfile(std::int32_t maxDelay = kShortDelays);

}  // namespace rtpsim::bench
