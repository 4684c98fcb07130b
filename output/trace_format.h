// The trace file, as rtpsim and rtpsim-relay write it and rtpsim-report
// reads it: a text file whose first line is the header
//
//   # frameId;rtpSeqNo;rtpTs;rcvTime;size
//
// followed by one line per frame sent (empty frames are not sent), in
// sending order: five decimal fields separated by semicolons, for example
// "1;1;20;-1;33": the frame's index in the input, its packet's sequence
// number, its RTP timestamp, its arrival time (unsigned) or -1 when it was
// lost, and its word count divided by 8. Lines end in a newline.
#pragma once

#include <cstddef>
#include <string_view>

namespace rtpsim {

// The header line, without its newline.
inline constexpr std::string_view kTraceHeaderLine = "# frameId;rtpSeqNo;rtpTs;rcvTime;size";

// The header line as written, newline included.
inline constexpr std::string_view kTraceHeader = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// The fields of a data line.
inline constexpr std::size_t kTraceFields = 5;

}  // namespace rtpsim
