#include "live/relay_profile.h"

#include <algorithm>

namespace rtpsim {

namespace {

constexpr std::size_t kDatagramsPerMillisecond = 10;

}  // namespace

std::int32_t relayEntry(const DelayProfile& profile, std::uint64_t k, std::int32_t offset) {
  const std::uint32_t slot = static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(offset);
  return profile.entries[slot % profile.entries.size()];
}

std::size_t defaultQueueLimit(const DelayProfile& profile) {
  const std::int32_t largest = *std::max_element(profile.entries.begin(), profile.entries.end());
  const std::size_t delay = largest > 0 ? static_cast<std::size_t>(largest) : 0;
  return (delay + 1) * kDatagramsPerMillisecond;
}

}  // namespace rtpsim
