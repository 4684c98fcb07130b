#include "netsim/channel_model.h"

#include <algorithm>

#include "input/word_counts_internal.h"
#include "output/rtp_g192_writer.h"

namespace rtpsim {

namespace {

// Inline in every loop over frames, whose lines' state stays in registers.
[[gnu::always_inline]] inline void addFateLine(TraceWriter& trace, TraceLines& lines,
                                               const FrameFate& fate, std::uint16_t n) {
  addTraceLine(trace, lines, fate.frameId, fate.rtpSeqNo, fate.rtpTs, fate.lost, fate.rcvTime, n);
}

}  // namespace

ChannelModel startChannelModel(const DelayProfile& profile, const SimulationSettings& settings) {
  ChannelModel model;
  model.entries = profile.entries.data();
  model.entryCount = profile.entries.size();
  model.framesPerPacket = static_cast<std::uint32_t>(settings.nFramesPerPacket);
  model.packetDuration = model.framesPerPacket * kFramePeriod;
  // The offset is added in 32-bit two's complement and the sum taken as
  // unsigned, so a negative offset wraps modulo 2^32 before the remainder.
  model.offset = static_cast<std::uint32_t>(settings.offset);
  model.entrySum = model.offset;
  model.entryIndex = model.offset % model.entryCount;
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

std::uint64_t streamTraceSizeBound(std::uint64_t frameCount, const DelayProfile& profile) {
  if (frameCount == 0) {
    return traceSizeBound(0, 0, 0, 0);
  }
  // Each field wraps at 2^32 at the latest.
  constexpr std::uint64_t kMost = 0xFFFFFFFF;
  // No slot is sent later than the last frame.
  const std::uint64_t lastTime = std::uint64_t{kFramePeriod} * (frameCount - 1);
  const std::int32_t largest = *std::max_element(profile.entries.begin(), profile.entries.end());
  const std::uint64_t latest = static_cast<std::uint64_t>(std::max(largest, 0)) + lastTime;
  return traceSizeBound(frameCount, static_cast<std::uint32_t>(std::min(frameCount - 1, kMost)),
                        static_cast<std::uint32_t>(std::min(lastTime, kMost)),
                        static_cast<std::uint32_t>(std::min(latest, kMost)));
}

namespace {

template <std::uint32_t kFramesPerPacket>
std::uint64_t traceCounts(const WordCounts& counts, const DelayProfile& profile,
                          const SimulationSettings& settings, TraceWriter& trace) {
  ChannelModel model = startChannelModel(profile, settings);
  WordCountReader it = readWordCounts(counts);
  std::uint64_t packetFileSize = 0;
  TraceLines lines = startTraceLines(trace);
  for (std::uint64_t k = 0; k < counts.frames; ++k) {
    const std::uint16_t n = detail::nextWordCount(it);
    const FrameFate fate = sendFrame<kFramesPerPacket>(model, n);
    if (fate.sent) {
      addFateLine(trace, lines, fate, n);
      if (!fate.lost) {
        packetFileSize += rtpG192RecordSize(n);
      }
    }
  }
  endTraceLines(trace, lines);
  return packetFileSize;
}

}  // namespace

std::uint64_t traceNetwork(const WordCounts& counts, const DelayProfile& profile,
                           const SimulationSettings& settings, TraceWriter& trace) {
  return settings.nFramesPerPacket == 1 ? traceCounts<1>(counts, profile, settings, trace)
                                        : traceCounts<2>(counts, profile, settings, trace);
}

void simulateNetwork(const std::vector<G192Frame>& frames, const DelayProfile& profile,
                     const SimulationSettings& settings, TraceWriter& trace,
                     std::vector<RtpFrameRecord>& records) {
  ChannelModel model = startChannelModel(profile, settings);
  TraceLines lines = startTraceLines(trace);
  for (const G192Frame& frame : frames) {
    const FrameFate fate = sendFrame(model, frame.n);
    if (fate.sent) {
      if (!fate.lost) {
        records.push_back(RtpFrameRecord{fate.rcvTime, fate.rtpSeqNo, fate.rtpTs, &frame});
      }
      addFateLine(trace, lines, fate, frame.n);
    }
  }
  endTraceLines(trace, lines);
}

std::size_t sentFrameCount(const std::vector<G192Frame>& frames) {
  return static_cast<std::size_t>(std::count_if(
      frames.begin(), frames.end(), [](const G192Frame& frame) { return frame.n != 0; }));
}

}  // namespace rtpsim
