#include "netsim/pipeline.h"

#include <algorithm>
#include <limits>

#include "input/g192_bitstream_internal.h"
#include "input/word_counts_internal.h"
#include "netsim/arrival_order_internal.h"
#include "netsim/channel_model_internal.h"
#include "output/packet_file_format.h"
#include "output/rtp_g192_writer_internal.h"
#include "output/trace_writer_internal.h"

namespace rtpsim {

namespace {

// The trace line of a sent frame, inline in every loop over frames (the
// aliasing rule).
[[gnu::always_inline]] inline void addFateLine(TraceWriter& trace, detail::TraceLines& lines,
                                               const FrameFate& fate, std::uint16_t n) {
  detail::addTraceLine(trace, lines, fate.frameId, fate.rtpSeqNo, fate.rtpTs, fate.lost,
                       fate.rcvTime, n);
}

template <std::uint32_t kFramesPerPacket>
std::uint64_t traceCounts(const WordCounts& counts, const DelayProfile& profile,
                          const SimulationSettings& settings, TraceWriter& trace) {
  ChannelModel model = detail::startChannelModel(profile, settings);
  WordCountReader it = detail::readWordCounts(counts);
  std::uint64_t packetFileSize = 0;
  detail::TraceLines lines = detail::startTraceLines(trace);
  for (std::uint64_t k = 0; k < counts.frames; ++k) {
    const std::uint16_t n = detail::nextWordCount(it);
    const FrameFate fate = detail::sendFrame<kFramesPerPacket>(model, n);
    if (fate.sent) {
      addFateLine(trace, lines, fate, n);
      if (!fate.lost) {
        packetFileSize += rtpG192RecordSize(n);
      }
    }
  }
  detail::endTraceLines(trace, lines);
  return packetFileSize;
}

// What the arrival order hands out goes into the packet file. This
// `deliver` holds the writer's position itself, and is copied, not pointed
// to, where it goes to a call, by the aliasing rule (docs/fast_paths.md).
struct PacketFileDeliver {
  detail::RtpG192Records records;
  void operator()(const RtpFrameRecord& record) { detail::addRtpG192Record(records, record); }
};

// The way of a frame that the block does not hold whole as the first read
// found it: `whole` is given back to the reader, the frames in flight that
// still point into the block take copies of their words (the reader may
// reuse it now), the reader reads the frame as it stands, and `whole`
// takes what the block holds then. Returns how the read ended.
[[gnu::always_inline]] inline detail::G192Read readFrameOnward(detail::G192Reader& reader,
                                                               detail::WholeG192Frames& whole,
                                                               detail::ArrivalRing& order,
                                                               G192Frame& frame,
                                                               std::string& message) {
  detail::endWholeG192Frames(reader, whole);
  detail::keepInFlightWords(order);
  const detail::G192Read got = detail::readG192Frame(reader, frame, message);
  whole = detail::wholeG192Frames(reader);
  return got;
}

}  // namespace

std::uint64_t traceNetwork(const WordCounts& counts, const DelayProfile& profile,
                           const SimulationSettings& settings, TraceWriter& trace) {
  return settings.nFramesPerPacket == 1 ? traceCounts<1>(counts, profile, settings, trace)
                                        : traceCounts<2>(counts, profile, settings, trace);
}

bool streamPacketFile(G192Source& input, const WordCounts& counts, const DelayProfile& profile,
                      const SimulationSettings& settings, RtpG192Writer& writer,
                      std::string& message) {
  if (!detail::rewindG192Input(input, message)) {
    return false;
  }
  detail::G192Reader reader;
  detail::startG192Reader(reader, input, false);
  ChannelModel model = detail::startChannelModel(profile, settings);
  ArrivalOrder arrivals;
  startArrivalOrder(arrivals, model.packetDuration,
                    *std::max_element(profile.entries.begin(), profile.entries.end()),
                    (counts.frames + model.framesPerPacket - 1) / model.framesPerPacket);
  detail::ArrivalRing& order = *arrivals.ring;
  std::uint64_t slot = 0;
  const std::vector<std::uint32_t> slotsAhead = slotsAheadOfEntries(arrivals, profile);
  // In a local of its own, by the aliasing rule: the vector's fields went
  // to a call.
  const std::uint32_t* const aheadOf = slotsAhead.data();
  PacketFileDeliver write{detail::startRtpG192Records(writer)};
  WordCountReader count = detail::readWordCounts(counts);
  std::uint64_t left = counts.frames;  // frames the first read found, not read again yet
  detail::WholeG192Frames whole = detail::wholeG192Frames(reader);
  G192Frame frame;
  for (;;) {
    // The first read tells each frame's word count: the frame is taken as
    // one of that count, and anything else is read as it stands.
    const std::uint16_t expected = left != 0 ? detail::nextWordCount(count) : 0;
    if (left == 0 || !detail::takeG192FrameOf(whole, expected, frame)) [[unlikely]] {
      const detail::G192Read got = readFrameOnward(reader, whole, order, frame, message);
      if (got == detail::G192Read::unreadable) {
        return false;
      }
      if (got == detail::G192Read::end && left == 0) {
        break;
      }
      if (got != detail::G192Read::frame || left == 0 || frame.n != expected) {
        message = g192InputChanged(input);
        return false;
      }
    }
    --left;
    // Once a packet slot begins, nothing sent from now on arrives before
    // its sending time: whatever arrives by then is written.
    if (model.slotFrame == 0) {
      detail::handOutArrivals(order, slot, write);
      ++slot;
    }
    // The frame is sent in the slot before `slot`, under the entry the
    // model is at.
    const std::uint32_t ahead = aheadOf[model.entryIndex];
    const FrameFate fate = detail::sendFrame(model, frame.n);
    if (fate.sent && !fate.lost) [[likely]] {
      detail::addArrivalLeaving(
          order, ArrivingFrame{fate.frameId, fate.rcvTime, fate.rtpSeqNo, fate.rtpTs, frame},
          slot - 1 + ahead);
    }
  }
  detail::handOutArrivals(order, std::numeric_limits<std::uint64_t>::max(), write);
  detail::endRtpG192Records(write.records);
  return true;
}

void simulateNetwork(const std::vector<G192Frame>& frames, const DelayProfile& profile,
                     const SimulationSettings& settings, TraceWriter& trace,
                     std::vector<RtpFrameRecord>& records) {
  ChannelModel model = detail::startChannelModel(profile, settings);
  detail::TraceLines lines = detail::startTraceLines(trace);
  for (const G192Frame& frame : frames) {
    const FrameFate fate = detail::sendFrame(model, frame.n);
    if (fate.sent) {
      if (!fate.lost) {
        records.push_back(RtpFrameRecord{fate.rcvTime, fate.rtpSeqNo, fate.rtpTs, &frame});
      }
      addFateLine(trace, lines, fate, frame.n);
    }
  }
  detail::endTraceLines(trace, lines);
}

std::size_t sentFrameCount(const std::vector<G192Frame>& frames) {
  return static_cast<std::size_t>(std::count_if(
      frames.begin(), frames.end(), [](const G192Frame& frame) { return frame.n != 0; }));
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

}  // namespace rtpsim
