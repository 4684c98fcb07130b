#include "netsim/channel_model.h"

#include <cstdint>

namespace rtpsim {

void simulateNetwork(const std::vector<G192Frame>& frames, const DelayProfile& profile,
                     const SimulationSettings& settings, TraceWriter& trace,
                     std::vector<RtpFrameRecord>& records) {
  const auto framesPerPacket = static_cast<std::uint32_t>(settings.nFramesPerPacket);
  const std::uint32_t packetDuration = framesPerPacket * kFramePeriod;
  // The offset is added in 32-bit two's complement and the sum taken as
  // unsigned, so a negative offset wraps modulo 2^32 before the remainder.
  const auto offset = static_cast<std::uint32_t>(settings.offset);
  const std::size_t entryCount = profile.entries.size();

  // At most every non-empty frame arrives; sizing the list once keeps it
  // from growing past what the run needs.
  std::size_t sent = 0;
  for (const G192Frame& frame : frames) {
    sent += frame.n != 0 ? 1 : 0;
  }
  records.reserve(sent);

  std::uint32_t rtpTs = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t packetIndex = 0;
  std::uint32_t framesInPacket = 0;
  std::uint32_t i = 0;
  for (const G192Frame& frame : frames) {
    if (frame.n != 0) {
      const std::int32_t entry = profile.entries[std::uint32_t{packetIndex + offset} % entryCount];
      if (entry < 0) {
        addTraceLine(trace, i, rtpSeqNo, rtpTs, true, 0, frame.n);
      } else {
        const std::uint32_t rcvTime =
            static_cast<std::uint32_t>(entry) + (i / framesPerPacket) * packetDuration;
        records.push_back(RtpFrameRecord{rcvTime, rtpSeqNo, rtpTs, &frame});
        addTraceLine(trace, i, rtpSeqNo, rtpTs, false, rcvTime, frame.n);
      }
      ++framesInPacket;
    }
    ++i;
    if (i % framesPerPacket == 0) {
      // A slot in which every frame was empty takes no sequence number but
      // still uses up its profile entry.
      if (framesInPacket != 0) {
        ++rtpSeqNo;
      }
      ++packetIndex;
      framesInPacket = 0;
    }
    rtpTs += kFramePeriod;
  }
}

}  // namespace rtpsim
