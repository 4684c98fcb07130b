// rtpsim-relay --from-capture: the profile applied offline to one RTP
// stream of a pcap or pcapng capture, as the relay applies it to the
// datagrams it receives, so that a call captured once can be impaired many
// ways without a network.
//
// The stream is chosen as rtpsim-profile --from-capture chooses it (its
// SSRC, a port, or the one with the most packets), from a first reading of
// the whole capture; standard input or a pipe is first copied to an
// unnamed temporary file (in TMPDIR, or /tmp) to be read twice. Then the
// k-th datagram of the stream in capture order (duplicates included) takes
// entry (k + offset) mod L as live (live/relay_profile.h): a negative
// entry removes it, a delay d adds d ms to its capture time. Every other
// record passes unchanged, and the output holds them all in the order of
// their new times (live/capture_rewrite.h).
#pragma once

#include <cstdint>
#include <string>

#include "live/capture_rewrite.h"
#include "live/relay_command_line.h"

namespace rtpsim {

struct CaptureRelayCounts {
  std::uint64_t received = 0;  // datagrams of the stream
  std::uint64_t forwarded = 0;
  std::uint64_t droppedByProfile = 0;
  std::uint64_t duplicates = 0;  // of the stream's datagrams, repeats of an earlier one
  RewriteCounts rewrite;
};

// Relays the stream of settings.capturePath into settings.outputPath, with
// a trace in settings.traceFile where set: the trace format of the live
// relay (live/relay_trace.h), its times from the capture (RECEIVED the
// datagram's capture time in ms since the stream's first datagram, SIZE
// its UDP payload's size on the wire). Both outputs appear only when
// complete. `stream` names the stream as "SOURCE -> DESTINATION, SSRC
// 0x...". On failure returns false with one message (no program name, no
// newline).
bool relayCapture(const RelaySettings& settings, CaptureRelayCounts& counts, std::string& stream,
                  std::string& message);

// The summary line, without the program name and newline: "stream
// 127.0.0.1:5004 -> 127.0.0.1:5006, SSRC 0x00000000: received 190,
// forwarded 170, dropped by the profile 20, other records passed on 4",
// with ", duplicates N" before the other records where there are any.
std::string captureRelaySummary(const std::string& stream, const CaptureRelayCounts& counts);

}  // namespace rtpsim
