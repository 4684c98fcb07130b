// The RTP streams of a capture: UDP datagrams that carry an RTP header,
// grouped by their flow (source and destination address and port) and
// SSRC, with the counts of the frames that were not read as RTP.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "capture/packet_dissector.h"

namespace rtpsim {

// One captured RTP packet of a stream.
struct RtpPacketRecord {
  std::int64_t captureTime = 0;  // nanoseconds since the epoch
  std::uint32_t timestamp = 0;
  std::uint16_t sequenceNumber = 0;
  std::uint8_t payloadType = 0;
  bool marker = false;
};

struct RtpStream {
  UdpEndpoint source;
  UdpEndpoint destination;
  std::uint32_t ssrc = 0;
  std::vector<RtpPacketRecord> packets;  // in capture order
};

struct CaptureCounts {
  std::uint64_t frames = 0;          // every frame of the capture
  std::uint64_t fragments = 0;       // IP fragments, skipped
  std::uint64_t otherProtocols = 0;  // frames of no RTP stream, skipped
  std::uint64_t damaged = 0;         // frames with a header too short or inconsistent, skipped
  // Frames that the capture's snapshot length cut inside their headers (the
  // link layer's, IP's, UDP's or RTP's fixed 12 bytes), skipped.
  std::uint64_t cutShort = 0;
};

struct CaptureContents {
  std::vector<RtpStream> streams;  // in the order of their first packets
  CaptureCounts counts;
  std::optional<std::int64_t> firstCaptureTime;  // of the capture's first frame
};

// Gathers the streams frame by frame (addFrame), then keeps those that
// hold RTP (finishStreams).
struct StreamCollector {
  CaptureContents contents;
  std::map<std::tuple<UdpEndpoint, UdpEndpoint, std::uint32_t>, std::size_t> streamIndex;
};

// Takes one frame of link type `linkType` captured at `captureTime`
// (nanoseconds since the epoch); `cut` as for dissectPacket.
void addFrame(StreamCollector& collector, int linkType, std::span<const std::uint8_t> frame,
              bool cut, std::int64_t captureTime);

// A group of RTP-looking datagrams is a stream when it has at least two
// packets: one datagram whose bytes happen to pass the header check is
// other traffic, counted with the other protocols.
CaptureContents finishStreams(StreamCollector&& collector);

// The payload type most of the stream's packets carry (the smallest of
// those tied); the stream has at least one packet.
std::uint8_t mainPayloadType(const RtpStream& stream);

// The payload types of the stream in the order they first appear.
std::vector<std::uint8_t> payloadTypes(const RtpStream& stream);

}  // namespace rtpsim
