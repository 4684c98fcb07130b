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

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_handle.h"
#include "output/file_space.h"

namespace rtpsim {

// The header line that opens every trace, also the relay's.
inline constexpr std::string_view kTraceHeader = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

// A field of the line before, kept as text with its semicolon: from one
// line to the next the frame index, the sequence number and the timestamp
// grow by a little, which a few digits of the text follow more cheaply than
// printing the number again. The text lies right-aligned in 16 bytes, held
// in two machine words (`low` the first 8 bytes in memory order, `high`
// the last 8, which end with the semicolon): the digits that change are
// updated in a register and stored whole, which the processor reads back
// without waiting, where single bytes stored and read back as a word stall.
struct TraceField {
  std::uint32_t value = 0;
  std::uint32_t size = 0;  // digits and semicolon
  std::uint64_t low = 0;
  std::uint64_t high = 0;
};

struct TraceWriter {
  FileHandle file;  // closed with the writer when not closed before
  std::string path;
  std::vector<char> block;  // its first `used` bytes: lines not yet handed to `file`
  std::size_t used = 0;
  TraceField frameId;
  TraceField rtpSeqNo;
  TraceField rtpTs;
  TraceField size;
  std::uint64_t handed = 0;  // bytes handed to the file so far
  FileRoom room;             // set aside in the file system ahead of them

  TraceWriter() = default;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;
  // A trace left unclosed, by a run that failed, gives back the room set
  // aside past what was written.
  ~TraceWriter();
};

// Room for the longest data line: five fields of at most ten digits, four
// semicolons and the newline make 55 characters; a line is written in
// pieces of 16 bytes, which may reach past its end into the rest of the room.
inline constexpr std::size_t kMaxTraceLineSize = 80;

// The decimal digits of `value` at `p`, which has room for 16 bytes; returns
// the end of them.
char* putDecimal(char* p, std::uint32_t value);

// Writes one data line at `p`, which has room for kMaxTraceLineSize
// characters, and returns the end of it.
char* putTraceLine(char* p, std::uint32_t frameId, std::uint16_t rtpSeqNo, std::uint32_t rtpTs,
                   bool lost, std::uint32_t rcvTime, std::uint16_t words);

// Makes `field` the text of `value` followed by a semicolon.
void setTraceField(TraceField& field, std::uint32_t value);

// The same, adding the difference to the last seven digits where the value
// grew by less than 1000.
inline void moveTraceField(TraceField& field, std::uint32_t value) {
  std::uint32_t carry = value - field.value;
  if (carry == 0) {
    return;
  }
  if constexpr (std::endian::native == std::endian::little) {
    if (value > field.value && carry < 1000) {
      // Byte j of `high` (j = 0 lowest) is character 8 + j of the 16; the
      // semicolon is j = 7 and the first digit j = 8 - (size - 1).
      std::uint64_t high = field.high;
      // Most often only the last digit changes.
      const auto lastDigit = static_cast<std::uint32_t>((high >> 48) & 0xFF) - '0';
      if (lastDigit + carry <= 9) {
        field.high = high + (std::uint64_t{carry} << 48);
        field.value = value;
        return;
      }
      // Or the last two, as with timestamps, which step by 20.
      const auto lastTwo = lastDigit + 10 * (static_cast<std::uint32_t>((high >> 40) & 0xFF) - '0');
      if (field.size >= 3 && lastTwo + carry <= 99) {
        const std::uint32_t sum = lastTwo + carry;
        field.high = (high & ~(std::uint64_t{0xFFFF} << 40)) |
                     std::uint64_t{'0' + sum / 10} << 40 | std::uint64_t{'0' + sum % 10} << 48;
        field.value = value;
        return;
      }
      const int first = 8 - static_cast<int>(field.size);
      int j = 7;
      while (carry != 0 && j > first && j > 0) {
        --j;
        const auto shift = static_cast<unsigned>(8 * j);
        const auto digit = static_cast<std::uint32_t>((high >> shift) & 0xFF) - '0' + carry;
        high = (high & ~(std::uint64_t{0xFF} << shift)) |
               (std::uint64_t{'0' + digit % 10} << shift);
        carry = digit / 10;
      }
      if (carry == 0) {
        field.high = high;
        field.value = value;
        return;
      }
    }
  }
  // A step back, a long step, a new digit or a carry into the first bytes.
  setTraceField(field, value);
}

// Writes the text of `field` at `p`, which has room for 16 bytes, and
// returns the end of it.
inline char* putTraceField(char* p, const TraceField& field) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (field.size <= 8) {
      first = field.high >> (8 * (8 - field.size));
    } else {
      first = field.low >> (8 * (16 - field.size)) | field.high << (8 * (field.size - 8));
      second = field.high >> (8 * (16 - field.size));
    }
    std::memcpy(p, &first, 8);
    std::memcpy(p + 8, &second, 8);
  } else {
    std::memcpy(p, &field.low, 8);
    std::memcpy(p + 8, &field.high, 8);
    std::memmove(p, p + 16 - field.size, field.size);
  }
  return p + field.size;
}

// The most bytes a trace of `lines` data lines can take when no frameId,
// rtpTs and rcvTime exceed these.
std::uint64_t traceSizeBound(std::uint64_t lines, std::uint32_t frameId, std::uint32_t rtpTs,
                             std::uint32_t rcvTime);

// Creates (or truncates) the trace file at `path` and writes the header.
// `sizeBound`, at least the size the trace will have, is set aside in the
// file system where it can be (see output/file_space.h). On failure
// returns false with the message in `message`.
bool openTrace(TraceWriter& trace, const std::string& path, std::string& message,
               std::uint64_t sizeBound = 0);

// Starts a trace on a stream the caller opened (a memory stream in tests),
// which closeTrace closes; `path` names it in messages.
void attachTrace(TraceWriter& trace, std::FILE* file, const std::string& path);

// Hands the pending lines to the stream. Returns false when the stream has
// reported an error, now or at any earlier write.
bool flushTrace(TraceWriter& trace);

// Lines are collected into blocks of this size before they are written.
inline constexpr std::size_t kTraceBlockSize = std::size_t{1} << 18;

// Hands the first kTraceBlockSize bytes of a block that holds at least as
// many to the stream.
void writeTraceBlock(TraceWriter& trace);

inline void addTraceLine(TraceWriter& trace, std::uint32_t frameId, std::uint16_t rtpSeqNo,
                         std::uint32_t rtpTs, bool lost, std::uint32_t rcvTime,
                         std::uint16_t words) {
  char* p = trace.block.data() + trace.used;
  char* const begin = p;
  moveTraceField(trace.frameId, frameId);
  p = putTraceField(p, trace.frameId);
  moveTraceField(trace.rtpSeqNo, rtpSeqNo);
  p = putTraceField(p, trace.rtpSeqNo);
  moveTraceField(trace.rtpTs, rtpTs);
  p = putTraceField(p, trace.rtpTs);
  if (lost) {
    std::memcpy(p, "-1;", 3);
    p += 3;
  } else {
    p = putDecimal(p, rcvTime);
    *p++ = ';';
  }
  if (words / 8 != trace.size.value) {
    setTraceField(trace.size, words / 8u);
  }
  p = putTraceField(p, trace.size);
  p[-1] = '\n';
  trace.used += static_cast<std::size_t>(p - begin);
  if (trace.used >= kTraceBlockSize) {
    writeTraceBlock(trace);
  }
}

// Flushes and closes the file. Returns false with the message in `message`
// when any part of the trace failed to reach the file.
bool closeTrace(TraceWriter& trace, std::string& message);

}  // namespace rtpsim
