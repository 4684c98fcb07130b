// What a generated profile holds, for the summary that rtpsim-profile prints
// on standard error: how many entries, how many of them losses and in what
// bursts, and the spread of the delays.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace rtpsim {

struct ProfileStats {
  std::uint64_t entries = 0;
  std::uint64_t lost = 0;
  std::uint64_t bursts = 0;  // maximal runs of consecutive losses
  bool lastLost = false;
  // Delay value -> entries. A profile's delays take few distinct values
  // against its length, so this stays small where a list of every delay
  // would not.
  std::unordered_map<std::int32_t, std::uint64_t> delays;
};

// Counts one entry: a delay of 0 or more, or a negative entry for a loss.
void addProfileEntry(ProfileStats& stats, std::int32_t entry);

// Four lines, each ending in a newline:
//   entries:     N
//   loss rate:   R % (N entries)
//   mean burst:  B packets (N bursts)        or "none"
//   delay:       mean M, p50 X, p99 Y, max Z  or "none (every entry a loss)"
// Percentiles by nearest rank: the value at rank ceil(p/100 x N) of the N
// sorted delays.
std::string formatProfileStats(const ProfileStats& stats);

// The notice printed when the jitter term took delays below 0 and they were
// raised to 0: one line with the count and share; empty when none was.
std::string formatClippedShare(std::uint64_t clipped, std::uint64_t entries);

}  // namespace rtpsim
