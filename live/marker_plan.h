// The marker bits of the packets rtpsim-play sends from a stream read once
// (a pipe), as export/rtp_packet.h sets them for a whole file
// (planRtpPackets) as far as the packets read allow: the first packet of
// each talk spurt (export/talk_spurt.h), judged in sending order (by
// timestamp, ties in file order) against the packet sent before it. (A
// regular file is read through first, and gets exactly its bits from
// export/marker_planner.h.)
//
// Each bit is decided when its packet is sent, from the packets read by
// then (read ahead of what is sent) and the most frames seen in them; the
// latest 65,536 packets read are kept in order of timestamp. The bits are
// those of the whole file whenever the packet sent before it in sending
// order has been read, and is among those kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace rtpsim {

// What the marker bit of a packet depends on.
struct PacketKey {
  std::uint32_t ts = 0;     // the RTP timestamp of its first frame
  std::uint16_t seq = 0;    // its sequence number
  std::uint64_t index = 0;  // its place in the file, from 0

  friend bool operator<(const PacketKey& a, const PacketKey& b) {
    return a.ts != b.ts ? a.ts < b.ts : a.index < b.index;
  }
};

struct LiveMarkers {
  std::set<PacketKey> kept;  // the latest packets read, in sending order
  bool anyDropped = false;   // a packet was dropped from them
  PacketKey latestDropped;   // the latest in sending order of those dropped
  std::size_t mostFrames = 1;
};

// Notes a packet read, with its number of frames.
void noteLivePacket(LiveMarkers& markers, const PacketKey& packet, std::size_t frames);

// The marker bit of a packet read, from the packets read so far.
bool liveMarker(const LiveMarkers& markers, const PacketKey& packet);

}  // namespace rtpsim
