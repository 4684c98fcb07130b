/*
 * Sorts captured frames into RTP streams in one pass. addFrame counts the frames it cannot read as
 * RTP and passes the others to addPacket under the stream of their endpoints and SSRC. There a
 * record is either stored or run through the sequence tracker, not both, so lostPackets has
 * meaning only for streams that store nothing. finishStreams comes last, since it moves the
 * contents out of the collector.
 */
#include "capture/rtp_streams.h"

#include <algorithm>
#include <cstring>

#include "capture/rtp_header.h"
#include "capture/rtp_streams_internal.h"

namespace rtpsim {

namespace {

constexpr std::size_t kWindowWords = 65536 / 64;

// An unset SSRC or port lets everything through, and a port matches at either end of the flow.
bool wanted(const PacketsKept& kept, const UdpEndpoint& source, const UdpEndpoint& destination,
            std::uint32_t ssrc) {
  return kept.any && (!kept.ssrc || *kept.ssrc == ssrc) &&
         (!kept.port || source.port == *kept.port || destination.port == *kept.port);
}

}  // namespace

std::int64_t trackSequence(SequenceTracker& tracker, std::uint16_t sequenceNumber, bool& copy) {
  // The first number is taken as it stands, so extended numbers can fall below zero: 0 followed by
  // a late 65535 gives -1.
  if (tracker.distinct == 0) {
    tracker.highest = tracker.lowest = sequenceNumber;
    tracker.distinct = 1;
    copy = false;
    return sequenceNumber;
  }
  // The window comes with the second number: most groups of one datagram
  // are other traffic.
  if (tracker.seen.empty()) {
    tracker.seen.assign(kWindowWords, 0);
    // The first number was counted without a window; unless its bit is set now, a repeat of it
    // would pass as new.
    const auto first = static_cast<std::uint64_t>(tracker.highest) & 0xFFFF;
    tracker.seen[first / 64] |= std::uint64_t{1} << (first % 64);
  }
  std::uint64_t* const seen = tracker.seen.data();
  // The signed 16-bit difference picks the nearer way round: after 65535, number 0 is step 1 and
  // extends to 65536; a late 65534 is then step -2 and extends to 65534.
  const auto step = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(sequenceNumber - static_cast<std::uint16_t>(tracker.highest)));
  const std::int64_t extended = tracker.highest + step;
  if (extended > tracker.highest) {
    // The numbers passed over leave the window's far end, which no later
    // number can reach again.
    for (std::int64_t n = tracker.highest + 1; n < extended; ++n) {
      const auto bit = static_cast<std::uint64_t>(n) & 0xFFFF;
      seen[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
    }
    // This bit may still stand for the number 65536 lower, which would make the new one look like
    // a copy.
    const auto bit = static_cast<std::uint64_t>(extended) & 0xFFFF;
    seen[bit / 64] &= ~(std::uint64_t{1} << (bit % 64));
    tracker.highest = extended;
  }
  const auto bit = static_cast<std::uint64_t>(extended) & 0xFFFF;
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  copy = (seen[bit / 64] & mask) != 0;
  seen[bit / 64] |= mask;
  // Copies change neither the count nor the range, since lostPackets compares the two.
  if (!copy) {
    ++tracker.distinct;
    tracker.lowest = std::min(tracker.lowest, extended);
  }
  return extended;
}

void addPacket(RtpStream& stream, const RtpPacketRecord& record) {
  // Without this the initial zero would win the minimum below.
  if (stream.received == 0) {
    stream.firstCaptureTime = stream.lastCaptureTime = record.captureTime;
  }
  ++stream.received;
  stream.firstCaptureTime = std::min(stream.firstCaptureTime, record.captureTime);
  stream.lastCaptureTime = std::max(stream.lastCaptureTime, record.captureTime);
  auto type = std::find_if(stream.payloadTypes.begin(), stream.payloadTypes.end(),
                           [&](const auto& t) { return t.first == record.payloadType; });
  if (type == stream.payloadTypes.end()) {
    stream.payloadTypes.push_back({record.payloadType, 1});
  } else {
    ++type->second;
  }
  if (!stream.keepsPackets) {
    bool copy = false;
    trackSequence(stream.sequences, record.sequenceNumber, copy);
    return;
  }
  if (!stream.packets) {
    // One step back in time is enough to clear the flag, and addPacket does not set it again.
    stream.packets.emplace();
  } else if (!stream.packets->empty() && record.captureTime < stream.packets->back().captureTime) {
    stream.packetsInTimeOrder = false;
  }
  detail::keepRecord(*stream.packets, record);
}

void addFrame(StreamCollector& collector, int linkType, std::span<const std::uint8_t> frame,
              bool cut, std::int64_t captureTime) {
  CaptureContents& contents = collector.contents;
  ++contents.counts.frames;
  if (!contents.firstCaptureTime) {
    contents.firstCaptureTime = captureTime;
  }
  UdpDatagram datagram;
  switch (dissectPacket(linkType, frame, cut, datagram)) {
    case DissectResult::udp:
      break;
    case DissectResult::fragment:
      ++contents.counts.fragments;
      return;
    case DissectResult::otherProtocol:
      ++contents.counts.otherProtocols;
      return;
    case DissectResult::damaged:
      // A frame cut short is damaged only where it is not cut.
      ++(cut ? contents.counts.cutShort : contents.counts.damaged);
      return;
  }
  RtpHeader header;
  // Tested before parseRtpHeader, which would refuse so short a payload and have it counted as
  // other traffic.
  if (cut && datagram.payload.size() < kRtpFixedHeaderSize) {
    ++contents.counts.cutShort;
    return;
  }
  if (!parseRtpHeader(datagram.payload, cut, header)) {
    ++contents.counts.otherProtocols;
    return;
  }
  // Consecutive packets of one stream skip the map lookup. An index is kept, not a pointer,
  // because the vector moves its streams as it grows.
  std::size_t index = collector.lastStream;
  if (index == SIZE_MAX || contents.streams[index].ssrc != header.ssrc ||
      !detail::sameEndpoint(contents.streams[index].source, datagram.source) ||
      !detail::sameEndpoint(contents.streams[index].destination, datagram.destination)) {
    // The size before the append is the index the new stream gets, so the append has to follow at
    // once.
    const auto [it, added] = collector.streamIndex.try_emplace(
        {datagram.source, datagram.destination, header.ssrc}, contents.streams.size());
    if (added) {
      RtpStream& stream = contents.streams.emplace_back();
      stream.source = datagram.source;
      stream.destination = datagram.destination;
      stream.ssrc = header.ssrc;
      stream.keepsPackets =
          wanted(collector.kept, datagram.source, datagram.destination, header.ssrc);
    }
    index = collector.lastStream = it->second;
  }
  addPacket(contents.streams[index],
            {captureTime, header.timestamp, header.sequenceNumber, header.payloadType,
             static_cast<std::uint8_t>(header.marker ? RtpPacketRecord::kMarker : 0)});
}

CaptureContents finishStreams(StreamCollector&& collector) {
  CaptureContents contents = std::move(collector.contents);
  std::vector<RtpStream> kept;
  for (RtpStream& stream : contents.streams) {
    // A lone packet moves to the other protocols, so the counts still add up to the frames.
    if (stream.received >= 2) {
      kept.push_back(std::move(stream));
    } else {
      contents.counts.otherProtocols += stream.received;
    }
  }
  contents.streams = std::move(kept);
  return contents;
}

std::uint8_t mainPayloadType(const RtpStream& stream) {
  std::uint8_t best = 0;
  std::uint64_t bestCount = 0;
  for (const auto& [type, count] : stream.payloadTypes) {
    // With 50 packets each of types 8 and 0 the result is 0, whichever came first.
    if (count > bestCount || (count == bestCount && type < best)) {
      best = type;
      bestCount = count;
    }
  }
  return best;
}

std::uint64_t lostPackets(const RtpStream& stream) {
  const SequenceTracker& s = stream.sequences;
  // Numbers 10, 12 and 13 span 4 with 3 distinct, so 1 is lost.
  return static_cast<std::uint64_t>(s.highest - s.lowest) + 1 - s.distinct;
}

}  // namespace rtpsim
