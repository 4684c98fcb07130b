// The relay's trace, in the trace format rtpsim writes, so that
// rtpsim-report reads it unchanged: the header line, then one line per
// received datagram in order of receipt,
//
//   INDEX;SEQ;RECEIVED;FORWARDED;SIZE
//
// INDEX counts the datagrams from 0; SEQ is the RTP sequence number (0 for
// a datagram that is not RTP version 2); RECEIVED is the receive time in ms
// since the first datagram (the relay stands in for the sender's network,
// so this fills the column of the sending timestamp); FORWARDED is the time
// it was due to be forwarded, on the same scale, or -1 when it was dropped;
// SIZE is the datagram's size in bytes.
//
// A forwarded datagram's line waits until it has left, so that one which
// never does (the run stopped first) is written as dropped; lines leave in
// order of receipt.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>

namespace rtpsim {

enum class RelayFate { inFlight, forwarded, dropped };

struct RelayTraceLine {
  std::uint16_t seq = 0;
  std::uint64_t receivedMs = 0;
  std::uint64_t forwardMs = 0;  // when forwarded
  std::uint32_t size = 0;
  RelayFate fate = RelayFate::inFlight;
};

struct RelayTrace {
  std::deque<RelayTraceLine> pending;  // from index `firstPending` on
  std::uint64_t firstPending = 0;
  std::string text;  // finished lines not yet written out, the header first
};

// A trace whose text starts with the header line.
RelayTrace startRelayTrace();

// The RTP sequence number of a datagram, or 0 when it is not RTP version 2.
std::uint16_t rtpSequenceNumber(std::span<const std::uint8_t> datagram);

// Adds the line of the next datagram (its index is firstPending +
// pending.size()); a line that is not in flight is final at once.
void addRelayLine(RelayTrace& trace, const RelayTraceLine& line);

// Settles the line of datagram `index` (one added and still in flight).
void settleRelayLine(RelayTrace& trace, std::uint64_t index, RelayFate fate);

// Settles every line still in flight as dropped, at the end of a run.
void dropInFlight(RelayTrace& trace);

}  // namespace rtpsim
