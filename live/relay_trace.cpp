/*
 * Turns the fates of datagrams, which may settle out of order, into trace text in order of
 * receipt. Lines wait in a ring, and adding, settling and the final drop all lead to formatting
 * the settled lines at its head, so one line in flight holds back those behind it. A line's index
 * is not stored but follows from its place in the ring, so lines must be added in index order.
 */
#include "live/relay_trace.h"

#include <charconv>

#include "export/rtp_packet.h"
#include "live/duplicate_window.h"
#include "output/trace_format.h"

namespace rtpsim {

namespace {

void putNumber(std::string& text, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// The text grows at most this far past this bound before its reader takes
// it, so that room taken at the start holds it.
constexpr std::size_t kTextBound = std::size_t{1} << 18;
// The widest line: fields of 20, 5, 20, 20 and 10 digits, four semicolons and a newline make 80.
constexpr std::size_t kLongestLine = 80;

}  // namespace

void releaseRelayLines(RelayTrace& trace) {
  while (trace.count != 0 && trace.pending[trace.first].fate != RelayFate::inFlight &&
         trace.text.size() < kTextBound) {
    const RelayTraceLine& line = trace.pending[trace.first];
    putNumber(trace.text, trace.firstIndex);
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
    trace.first = (trace.first + 1) % trace.pending.size();
    --trace.count;
    ++trace.firstIndex;
  }
}

RelayTrace startRelayTrace(std::size_t capacity) {
  RelayTrace trace;
  trace.pending.resize(capacity);
  trace.text.reserve(kTextBound + kLongestLine);
  trace.text = kTraceHeader;
  return trace;
}

std::uint16_t rtpSequenceNumber(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kRtpHeaderSize || (datagram[0] >> 6) != 2 || isRtcp(datagram)) {
    return 0;
  }
  return static_cast<std::uint16_t>((datagram[2] << 8) | datagram[3]);
}

void addRelayLine(RelayTrace& trace, const RelayTraceLine& line) {
  // Once a line is refused, later ones are too, even when room comes free: a gap would shift the
  // index of the lines after it, and settling by index would hit the wrong one.
  if (trace.cut || trace.count == trace.pending.size()) {
    trace.cut = true;
    ++trace.refused;
    return;
  }
  trace.pending[(trace.first + trace.count) % trace.pending.size()] = line;
  ++trace.count;
  releaseRelayLines(trace);
}

void settleRelayLine(RelayTrace& trace, std::uint64_t index, RelayFate fate) {
  // The unsigned subtraction covers both ends: with firstIndex 10 and count 3, index 9 wraps to a
  // huge value and index 13 gives 3, so both return.
  if (index - trace.firstIndex >= trace.count) {
    return;
  }
  const std::size_t at =
      (trace.first + static_cast<std::size_t>(index - trace.firstIndex)) % trace.pending.size();
  trace.pending[at].fate = fate;
  releaseRelayLines(trace);
}

void dropInFlight(RelayTrace& trace) {
  for (std::size_t k = 0; k < trace.count; ++k) {
    RelayTraceLine& line = trace.pending[(trace.first + k) % trace.pending.size()];
    if (line.fate == RelayFate::inFlight) {
      line.fate = RelayFate::dropped;
    }
  }
  releaseRelayLines(trace);
}

}  // namespace rtpsim
