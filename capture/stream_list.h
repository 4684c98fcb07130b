// The table of a capture's RTP streams that --list-streams prints, and the
// choice of the stream a profile is made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/rtp_streams.h"

namespace rtpsim {

// A header line, then one line per stream in the order of their first
// packets: source, destination, SSRC (0x and eight hex digits), payload
// types (in the order they appear), packets (duplicates included), lost
// (sequence numbers that never came, as counted in capture order), and the
// first and last capture time in seconds since the capture's first frame. Columns are left-aligned
// and two spaces apart. Where the snapshot length cut frames inside their headers, a last line says
// how many (cutShortNote).
std::string formatStreamList(const CaptureContents& contents);

// "LEAD964 frames cut short by the capture's snapshot length", or nothing
// where no frame was.
std::string cutShortNote(const CaptureCounts& counts, std::string_view lead);

// "0x0000ABCD"
std::string formatSsrc(std::uint32_t ssrc);

// The stream that has `ssrc` and `port` (as its source or destination
// port), each where set; with neither set, the one with the most packets
// (the first of those tied). False with a message (no program name, no
// newline) when no stream fits, or when several fit a choice made.
bool selectStream(const CaptureContents& contents, std::optional<std::uint32_t> ssrc,
                  std::optional<std::uint16_t> port, std::size_t& index, std::string& message);

}  // namespace rtpsim
