#include "netsim/channel_model.h"

#include <algorithm>

namespace rtpsim {

ChannelModel startChannelModel(const DelayProfile& profile, const SimulationSettings& settings) {
  ChannelModel model;
  model.entries = profile.entries.data();
  model.entryCount = profile.entries.size();
  model.framesPerPacket = static_cast<std::uint32_t>(settings.nFramesPerPacket);
  model.packetDuration = model.framesPerPacket * kFramePeriod;
  // The offset is added in 32-bit two's complement and the sum taken as
  // unsigned, so a negative offset wraps modulo 2^32 before the remainder.
  model.entrySum = static_cast<std::uint32_t>(settings.offset);
  model.entryIndex = model.entrySum % model.entryCount;
  return model;
}

bool arrivalTimesMayWrap(std::uint64_t frameCount, const DelayProfile& profile,
                         const SimulationSettings& settings) {
  const std::int32_t largest = *std::max_element(profile.entries.begin(), profile.entries.end());
  if (frameCount == 0 || largest < 0) {
    return false;
  }
  const auto framesPerPacket = static_cast<std::uint64_t>(settings.nFramesPerPacket);
  const std::uint64_t lastSlot = (frameCount - 1) / framesPerPacket;
  const std::uint64_t latest =
      static_cast<std::uint64_t>(largest) + lastSlot * framesPerPacket * kFramePeriod;
  return latest > 0xFFFFFFFFu;
}

}  // namespace rtpsim
