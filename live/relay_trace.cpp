#include "live/relay_trace.h"

#include <charconv>

#include "export/rtp_packet.h"
#include "output/trace_format.h"

namespace rtpsim {

namespace {

void putNumber(std::string& text, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// Moves the settled lines at the head of `pending` into the text.
void release(RelayTrace& trace) {
  while (!trace.pending.empty() && trace.pending.front().fate != RelayFate::inFlight) {
    const RelayTraceLine& line = trace.pending.front();
    putNumber(trace.text, trace.firstPending);
    trace.text += ';';
    putNumber(trace.text, line.seq);
    trace.text += ';';
    putNumber(trace.text, line.receivedMs);
    trace.text += ';';
    if (line.fate == RelayFate::dropped) {
      trace.text += "-1";
    } else {
      putNumber(trace.text, line.forwardMs);
    }
    trace.text += ';';
    putNumber(trace.text, line.size);
    trace.text += '\n';
    trace.pending.pop_front();
    ++trace.firstPending;
  }
}

}  // namespace

RelayTrace startRelayTrace() {
  RelayTrace trace;
  trace.text = kTraceHeader;
  return trace;
}

std::uint16_t rtpSequenceNumber(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kRtpHeaderSize || (datagram[0] >> 6) != 2) {
    return 0;
  }
  return static_cast<std::uint16_t>((datagram[2] << 8) | datagram[3]);
}

void addRelayLine(RelayTrace& trace, const RelayTraceLine& line) {
  trace.pending.push_back(line);
  release(trace);
}

void settleRelayLine(RelayTrace& trace, std::uint64_t index, RelayFate fate) {
  trace.pending[static_cast<std::size_t>(index - trace.firstPending)].fate = fate;
  release(trace);
}

void dropInFlight(RelayTrace& trace) {
  for (RelayTraceLine& line : trace.pending) {
    if (line.fate == RelayFate::inFlight) {
      line.fate = RelayFate::dropped;
    }
  }
  release(trace);
}

}  // namespace rtpsim
