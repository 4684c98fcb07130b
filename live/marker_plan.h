// The marker bits of the packets rtpsim-play sends, as export/rtp_packet.h
// sets them for a whole file (planRtpPackets), worked out without holding
// the file: the first packet of each talk spurt (export/talk_spurt.h),
// judged in sending order (by timestamp, ties in file order) against the
// packet sent before it.
//
// A file that can be read again gets exactly its bits: once through the
// file for the most frames a packet holds, then through it again with a
// window of packets in order of timestamp (a packet leaves the window, its
// bit decided, once it is the earliest and the window is full). A packet
// that comes later in the file than the window reaches, after one with a
// later timestamp, shows that the window was too small; the pass is then
// made again with a window of every packet.
//
// A stream read once (a pipe) decides each bit when its packet is sent,
// from the packets read by then (read ahead of what is sent) and the most
// frames seen in them; the latest 65,536 packets read are kept in order of
// timestamp. The bits are those of the whole file whenever the packet sent
// before it in sending order has been read, and is among those kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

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

struct MarkerPass {
  std::size_t window = 0;
  std::uint64_t duration = 0;
  std::vector<PacketKey> heap;  // the window, earliest on top
  bool anyLeft = false;         // a packet has left the window
  PacketKey last;               // the packet that left it last
  bool inOrder = true;          // no packet came after the window had passed it
  std::vector<bool> markers;    // by packet index
};

// A pass over `packets` packets whose largest holds `mostFrames` frames,
// with a window of `window` packets (1 or more).
void startMarkerPass(MarkerPass& pass, std::uint64_t packets, std::size_t mostFrames,
                     std::size_t window);

// The next packet of the file, in file order.
void addToMarkerPass(MarkerPass& pass, const PacketKey& packet);

// Decides the packets still in the window. The bits are right when
// pass.inOrder is still true.
void finishMarkerPass(MarkerPass& pass);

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
