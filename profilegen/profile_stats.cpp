/*
 * Gathers a profile's statistics entry by entry and formats them as text. addProfileEntry must see
 * the entries in order, since bursts are recognised from the entry before; formatProfileStats then
 * sorts the distinct delays and reads mean, percentiles and maximum from their counts.
 * formatClippedShare stands apart and works from two numbers alone.
 */
#include "profilegen/profile_stats.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace rtpsim {
namespace {

std::string fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A whole of 0 gives 0, so an empty profile shows a loss rate of 0.00.
double share(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

void addProfileEntry(ProfileStats& stats, std::int32_t entry) {
  ++stats.entries;
  const bool lost = entry < 0;
  if (lost) {
    ++stats.lost;
    // A burst is counted at its first loss: the entries -1, -1, 5, -1 give 3 losses in 2 bursts.
    stats.bursts += stats.lastLost ? 0 : 1;
  } else {
    ++stats.delays[entry];
  }
  stats.lastLost = lost;
}

std::string formatProfileStats(const ProfileStats& stats) {
  using std::to_string;
  std::string out = "entries:     " + to_string(stats.entries) + "\n";
  out += "loss rate:   " + fixed2(100 * share(stats.lost, stats.entries)) + " % (" +
         to_string(stats.lost) + (stats.lost == 1 ? " entry)\n" : " entries)\n");
  if (stats.bursts == 0) {
    out += "mean burst:  none\n";
  } else {
    out += "mean burst:  " +
           fixed2(static_cast<double>(stats.lost) / static_cast<double>(stats.bursts)) +
           " packets (" + to_string(stats.bursts) +
           (stats.bursts == 1 ? " burst)\n" : " bursts)\n");
  }
  const std::uint64_t arrived = stats.entries - stats.lost;
  // Also taken by a profile without entries. Past this point the sorted list has at least one
  // value, which back() and the division by arrived rely on.
  if (arrived == 0) {
    out += "delay:       none (every entry a loss)\n";
    return out;
  }
  std::vector<std::pair<std::int32_t, std::uint64_t>> sorted(stats.delays.begin(),
                                                             stats.delays.end());
  std::sort(sorted.begin(), sorted.end());
  double sum = 0;
  for (const auto& [delay, count] : sorted) {
    sum += static_cast<double>(delay) * static_cast<double>(count);
  }
  // The value at a rank, counting through the sorted values.
  auto atRank = [&sorted](std::uint64_t rank) {
    std::uint64_t seen = 0;
    for (const auto& [delay, count] : sorted) {
      seen += count;
      if (seen >= rank) {
        return delay;
      }
    }
    return sorted.back().first;
  };
  auto percentile = [&](std::uint64_t p) {
    // Adding 99 rounds the division up: of 10 delays, p50 is rank 599 / 100 = 5 and p99 is rank
    // 1089 / 100 = 10.
    return atRank(std::max<std::uint64_t>(1, (p * arrived + 99) / 100));
  };
  out += "delay:       mean " + fixed2(sum / static_cast<double>(arrived)) + ", p50 " +
         to_string(percentile(50)) + ", p99 " + to_string(percentile(99)) + ", max " +
         to_string(sorted.back().first) + "\n";
  return out;
}

std::string formatClippedShare(std::uint64_t clipped, std::uint64_t entries) {
  if (clipped == 0) {
    return {};
  }
  return "rtpsim-profile: " + std::to_string(clipped) + " of " + std::to_string(entries) +
         " entries (" + fixed2(100 * share(clipped, entries)) +
         " %) clipped at 0: the jitter term took their delay below 0\n";
}

}  // namespace rtpsim
