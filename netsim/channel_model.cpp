/*
 * Wraps the inline model start in an ordinary function and bounds a stream's latest arrival time
 * from its frame count and largest profile entry.
 */
#include "netsim/channel_model.h"

#include <algorithm>

#include "netsim/channel_model_internal.h"

namespace rtpsim {

ChannelModel startChannelModel(const DelayProfile& profile, const SimulationSettings& settings) {
  return detail::startChannelModel(profile, settings);
}

bool arrivalTimesMayWrap(std::uint64_t frameCount, const DelayProfile& profile,
                         const SimulationSettings& settings) {
  const std::int32_t largest = *std::max_element(profile.entries.begin(), profile.entries.end());
  // With no frames the subtraction below would wrap; a negative largest entry means every packet
  // is lost.
  if (frameCount == 0 || largest < 0) {
    return false;
  }
  const auto framesPerPacket = static_cast<std::uint64_t>(settings.nFramesPerPacket);
  const std::uint64_t lastSlot = (frameCount - 1) / framesPerPacket;
  // Summed in 64 bits so that a total past 2^32 shows: five frames, two per packet, give last slot
  // 2, sent at 80.
  const std::uint64_t latest =
      static_cast<std::uint64_t>(largest) + lastSlot * framesPerPacket * kFramePeriod;
  return latest > 0xFFFFFFFFu;
}

}  // namespace rtpsim
