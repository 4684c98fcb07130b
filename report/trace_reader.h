// Reading a trace file back: the header line, then one record per sent frame
// in sending order.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace rtpsim::report {

// One data line of a trace.
struct TraceFrame {
  std::uint32_t frameId = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  bool lost = false;          // rcvTime was -1
  std::uint32_t rcvTime = 0;  // the arrival time; 0 when lost
  std::uint32_t size = 0;
};

// Reads a whole trace from `in`. `name` is the file name used in messages.
// On a malformed line returns false with "malformed trace file:
// name:line: reason" in `message` (no newline); `frames` then holds the
// lines before it. A line longer than 1024 bytes is refused as it is read.
//
// Lines end in LF or CR LF; the last may lack its line end. The frames of
// one packet (consecutive lines with the same rtpSeqNo) must agree on
// whether and when they arrived, since the report treats them as one unit.
bool parseTrace(std::istream& in, const std::string& name, std::vector<TraceFrame>& frames,
                std::string& message);

// Opens `path` ("-": standard input) and parses it while reading; a file
// that cannot be opened or read gives "cannot open trace file: path:
// reason" or "cannot read trace file: path: reason".
bool loadTrace(const std::string& path, std::vector<TraceFrame>& frames, std::string& message);

}  // namespace rtpsim::report
