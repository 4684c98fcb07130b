// The relay's trace, in the trace format rtpsim writes, so that
// rtpsim-report reads it unchanged: the header line, then one line per
// received datagram in order of receipt,
//
//   INDEX;SEQ;RECEIVED;FORWARDED;SIZE
//
// INDEX counts the datagrams from 0; SEQ is the RTP sequence number (0 for
// a datagram that is not RTP version 2, and for RTCP); RECEIVED is the
// receive time in ms since the first datagram (the relay stands in for the
// sender's network, so this fills the column of the sending timestamp), or
// for a duplicate that of its first copy (live/duplicate_window.h), so that
// rtpsim-report sees one packet twice; FORWARDED is the time it was due to
// be forwarded, on the same scale, or -1 when it was dropped; SIZE is the
// datagram's size in bytes.
//
// A forwarded datagram's line waits until it has left, so that one which
// never does (the run stopped first) is written as dropped; lines leave in
// order of receipt. The lines waiting are held in room taken at the start;
// when it is full, the trace is cut there: that line and every later one
// are refused and counted, so that the trace written is always a beginning
// of the whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rtpsim {

enum class RelayFate : std::uint8_t { inFlight, forwarded, dropped };

struct RelayTraceLine {
  std::uint16_t seq = 0;
  std::uint64_t receivedMs = 0;  // of its first copy, for a duplicate
  std::uint64_t forwardMs = 0;   // when forwarded
  std::uint32_t size = 0;
  RelayFate fate = RelayFate::inFlight;
};

struct RelayTrace {
  std::vector<RelayTraceLine> pending;  // a ring; `count` lines from `first` on
  std::size_t first = 0;
  std::size_t count = 0;
  std::uint64_t firstIndex = 0;  // the index of the line at `first`
  bool cut = false;              // a line found no room; it and all later ones are refused
  std::uint64_t refused = 0;
  std::string text;  // finished lines not yet written out, the header first
};

// A trace whose text starts with the header line, with room for `capacity`
// lines waiting (1 or more).
RelayTrace startRelayTrace(std::size_t capacity);

// The RTP sequence number of a datagram, or 0 when it is not RTP version 2
// or is RTCP.
std::uint16_t rtpSequenceNumber(std::span<const std::uint8_t> datagram);

// Adds the line of the next datagram (its index is firstIndex + count plus
// the lines refused); a line that is not in flight is final at once, and
// one that finds no room is refused.
void addRelayLine(RelayTrace& trace, const RelayTraceLine& line);

// Settles the line of datagram `index`, added in flight (one refused is
// left as it is).
void settleRelayLine(RelayTrace& trace, std::uint64_t index, RelayFate fate);

// Moves the settled lines at the head of the waiting ones into the text,
// until the text holds about 256 KiB (adding and settling do so too): the
// reader takes the text and calls it again until nothing more comes.
void releaseRelayLines(RelayTrace& trace);

// Settles every line still in flight as dropped, at the end of a run.
void dropInFlight(RelayTrace& trace);

}  // namespace rtpsim
