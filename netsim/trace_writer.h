// The trace file: what happened to every frame that was sent, in sending
// order. A text file whose first line is the header
//
//   # frameId;rtpSeqNo;rtpTs;rcvTime;size
//
// followed by one line per sent frame (empty frames are not sent), five
// decimal fields separated by semicolons, for example "1;1;20;-1;33":
// the frame's index in the input, its packet's sequence number, its RTP
// timestamp, its arrival time (unsigned) or -1 when it was lost, and its word
// count divided by 8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_handle.h"

namespace rtpsim {

struct TraceWriter {
  FileHandle file;  // closed with the writer when not closed before
  std::string path;
  std::vector<char> block;  // its first `used` bytes: lines not yet handed to `file`
  std::size_t used = 0;
};

// Room for the longest data line: five fields of at most ten digits, four
// semicolons and the newline make 55 characters.
inline constexpr std::size_t kMaxTraceLineSize = 64;

// Writes one data line at `p`, which has room for kMaxTraceLineSize
// characters, and returns the end of it.
char* putTraceLine(char* p, std::uint32_t frameId, std::uint16_t rtpSeqNo, std::uint32_t rtpTs,
                   bool lost, std::uint32_t rcvTime, std::uint16_t words);

// Creates (or truncates) the trace file at `path` and writes the header.
// On failure returns false with the message in `message`.
bool openTrace(TraceWriter& trace, const std::string& path, std::string& message);

// Starts a trace on a stream the caller opened (a memory stream in tests),
// which closeTrace closes; `path` names it in messages.
void attachTrace(TraceWriter& trace, std::FILE* file, const std::string& path);

void addTraceLine(TraceWriter& trace, std::uint32_t frameId, std::uint16_t rtpSeqNo,
                  std::uint32_t rtpTs, bool lost, std::uint32_t rcvTime, std::uint16_t words);

// Hands the pending lines to the stream. Returns false when the stream has
// reported an error, now or at any earlier write.
bool flushTrace(TraceWriter& trace);

// Flushes and closes the file. Returns false with the message in `message`
// when any part of the trace failed to reach the file.
bool closeTrace(TraceWriter& trace, std::string& message);

}  // namespace rtpsim
