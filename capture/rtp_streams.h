// The RTP streams of a capture: UDP datagrams that carry an RTP header,
// grouped by their flow (source and destination address and port) and
// SSRC, with the counts of the frames that were not read as RTP. The
// capture is read once: each stream keeps counters (what --list-streams
// shows), and the packets themselves only where a profile may be made of
// the stream, 24 bytes each.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "capture/packet_dissector.h"

namespace rtpsim {

// One captured RTP packet of a stream.
struct RtpPacketRecord {
  std::int64_t captureTime = 0;  // nanoseconds since the epoch
  std::uint32_t timestamp = 0;
  std::uint16_t sequenceNumber = 0;
  std::uint8_t payloadType = 0;
  std::uint8_t flags = 0;  // kMarker; the analysis adds kLaterCopy
  // Free for the analysis (stream_analysis.h): the record's place in the
  // capture, then twice its extended sequence number, plus 1 for a later
  // copy.
  std::int64_t key = 0;

  static constexpr std::uint8_t kMarker = 1;
  static constexpr std::uint8_t kLaterCopy = 2;  // a sequence number captured before
};
static_assert(sizeof(RtpPacketRecord) == 24, "a record of a long capture stays small");

// The extended sequence numbers of a stream in the order given: each is
// extended from the highest so far, taking the nearer of the values with
// its low 16 bits (so reordering of up to 32767 packets is understood), and
// told apart from those seen before. It remembers the 65536 numbers up to
// the highest, all that an extension can reach.
struct SequenceTracker {
  std::int64_t highest = 0;
  std::int64_t lowest = 0;
  std::uint64_t distinct = 0;
  // Bit n % 65536 of the numbers n in (highest - 65536, highest]; empty
  // until the second number.
  std::vector<std::uint64_t> seen;
};

// Extends `sequenceNumber`; `copy` says that it was seen before.
std::int64_t trackSequence(SequenceTracker& tracker, std::uint16_t sequenceNumber, bool& copy);

struct RtpStream {
  UdpEndpoint source;
  UdpEndpoint destination;
  std::uint32_t ssrc = 0;
  std::uint64_t received = 0;  // every packet, copies included
  std::int64_t firstCaptureTime = 0;
  std::int64_t lastCaptureTime = 0;
  // The payload types in the order they first appear, each with its packets.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> payloadTypes;
  SequenceTracker sequences;  // in capture order, where the packets are not kept
  bool keepsPackets = false;
  // In capture order, from the first packet kept on (made then, since an
  // empty deque already takes a block).
  std::optional<std::deque<RtpPacketRecord>> packets;
  // Known to be in the order of their capture times, as addPacket keeps
  // them from a capture written in order (the analysis then sorts nothing
  // by time; it clears this as it reorders them).
  bool packetsInTimeOrder = true;
};

// Counts `record` into `stream`, and keeps it where the stream keeps its
// packets.
void addPacket(RtpStream& stream, const RtpPacketRecord& record);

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

// Which streams keep their packets: none (a stream list), those of an SSRC
// or port where set, or all.
struct PacketsKept {
  bool any = true;
  std::optional<std::uint32_t> ssrc;
  std::optional<std::uint16_t> port;
};

// Gathers the streams frame by frame (addFrame), then keeps those that
// hold RTP (finishStreams).
struct StreamCollector {
  CaptureContents contents;
  PacketsKept kept;
  std::map<std::tuple<UdpEndpoint, UdpEndpoint, std::uint32_t>, std::size_t> streamIndex;
  std::size_t lastStream = SIZE_MAX;  // the stream of the last RTP packet, looked up first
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

// The packets that never came among those the stream's sequence numbers
// span, as counted in capture order; for a stream that does not keep its
// packets (the analysis of kept packets counts them, stream_analysis.h).
std::uint64_t lostPackets(const RtpStream& stream);

}  // namespace rtpsim
