// Reading a trace file back: the header line, then one record per sent frame
// in sending order.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/file_handle.h"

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

// Whether `line`, right after the packet whose first line is `first`, is
// another frame of it: the same rtpSeqNo with another rtpTs. A line that
// repeats the first one's rtpTs starts a copy of the packet (a duplicated
// datagram, as rtpsim-relay traces one), which need not agree with it.
inline bool continuesPacket(const TraceFrame& first, const TraceFrame& line) {
  return line.rtpSeqNo == first.rtpSeqNo && line.rtpTs != first.rtpTs;
}

// Reads a trace one data line at a time, so that a pass over a long trace
// holds nothing but the line in hand. The header line is checked by the
// first call of next().
//
// Lines end in LF or CR LF; the last may lack its line end. The frames of
// one packet (consecutive lines with the same rtpSeqNo, see continuesPacket)
// must agree on whether and when they arrived, since the report treats them
// as one unit.
class TraceReader {
 public:
  enum class Step { frame, end, fault };

  // Reads from `in`; `name` is the file name used in messages.
  TraceReader(std::istream& in, std::string name);

  // Returns Step::frame with the next data line in `frame`, Step::end after
  // the last one, or Step::fault with "malformed trace file: name:line:
  // reason" (or "cannot read trace file: name: read error") in `message`
  // (no newline). A line longer than 1024 bytes is refused as it is read.
  // After Step::end or Step::fault every later call returns the same.
  Step next(TraceFrame& frame, std::string& message);

  // As next, for many lines at once: Step::frame with the next `count`
  // data lines (1 to frames.size(), which must not be 0) at the front of
  // `frames`, as next would give them one by one; a fault after them comes
  // with the next call.
  Step next(std::span<TraceFrame> frames, std::size_t& count, std::string& message);

  // The number of the line last read, counted from 1 (the header).
  std::uint64_t lineNumber() const { return lineNo_; }

 private:
  friend class TraceFile;

  // Forgets everything read, for a stream that its owner has put back at
  // its start.
  void restart();
  // Moves the bytes not yet parsed to the front and reads more behind
  // them; false at the end of input.
  bool refill();
  // One line the way that names every fault, as next(frame, message).
  Step nextSlowly(TraceFrame& frame, std::string& message);

  std::istream& in_;
  std::string name_;
  std::unique_ptr<char[]> storage_;
  char* block_;            // within storage_, with room before and after it
  std::size_t begin_ = 0;  // of the bytes not yet parsed in block_
  std::size_t end_ = 0;
  bool atEnd_ = false;  // the stream has no more bytes
  std::uint64_t lineNo_ = 0;
  bool done_ = false;
  bool havePrevious_ = false;
  TraceFrame previous_;  // the first line of the packet of the last line
};

// A trace file opened for reading with a TraceReader over it.
class TraceFile {
 public:
  TraceFile();
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Opens `path` ("-": standard input). On failure returns false with
  // "cannot open trace file: path: reason" in `message`.
  bool open(const std::string& path, std::string& message);

  // As TraceReader::next; a failed read of the file gives "cannot read
  // trace file: path: reason".
  TraceReader::Step next(TraceFrame& frame, std::string& message);
  TraceReader::Step next(std::span<TraceFrame> frames, std::size_t& count, std::string& message);

  // With `keep`, keeps what is read from the start, so that restart() can
  // read it again: nothing for a regular file, which is read again where it
  // started; otherwise (a pipe) the bytes, in a temporary file
  // (spill_file.h). Called before the first next(); false stops keeping,
  // and no later restart() is possible for a pipe.
  void keepForRestart(bool keep);

  // Reads again from the header line. Returns false with the message of a
  // failed seek, or when nothing was kept.
  bool restart(std::string& message);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// Reads a whole trace from `in`. `name` is the file name used in messages.
// On a malformed line returns false with "malformed trace file:
// name:line: reason" in `message` (no newline); `frames` then holds the
// lines before it. A line longer than 1024 bytes is refused as it is read.
//
// Lines end in LF or CR LF; the last may lack its line end. The frames of
// one packet must agree on whether and when they arrived, as for
// TraceReader.
bool parseTrace(std::istream& in, const std::string& name, std::vector<TraceFrame>& frames,
                std::string& message);

// Opens `path` ("-": standard input) and parses it while reading; a file
// that cannot be opened or read gives "cannot open trace file: path:
// reason" or "cannot read trace file: path: reason".
bool loadTrace(const std::string& path, std::vector<TraceFrame>& frames, std::string& message);

}  // namespace rtpsim::report
