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

#include <array>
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

// A field of the lines, kept as text with its semicolon: from one line to
// the next the frame index, the sequence number and the timestamp grow by
// a little, and mostly only their last four digits change. So the text of
// `value` is kept in two pieces, each a machine word whose lowest byte
// comes first in memory: `head`, the digits before the last four, and
// `tail`, the last four digits and the semicolon (or, for a number below
// 1000, all of its digits and the semicolon). A value from `base` to below
// `base + span` has the same head, and only its last four digits are made,
// from the value less the base; a field is written as two whole words,
// without shifts or single bytes.
struct TraceField {
  std::uint32_t value = 0;  // the value the whole text was made for
  std::uint32_t base = 0;   // the value with its last four digits 0
  // 10000 (less where base + 10000 would pass 2^32), or 0 where the tail is
  // made only with the whole text
  std::uint32_t span = 0;
  std::uint32_t headSize = 0;
  std::uint32_t size = 0;  // of the whole text
  std::uint64_t head = 0;
  std::uint64_t tail = 0;
};

// The arrival times of the lines near one another, kept as text: a frame
// arrives a little after it was sent, and the timestamp tells when that
// was. When the timestamp's field starts a new head, the window moves to the
// 20000 values from that head's base: the heads of the base's ten thousands
// and the next ones are kept, and a time in the window is printed as one of
// them and the last four digits. A time outside it is printed whole.
struct TraceTimeWindow {
  std::uint32_t from = 0;   // the first value printed from the heads
  std::uint32_t count = 0;  // the values from `from` so printed; 0 for none
  std::uint32_t base = 0;   // the value with the low head and 0000
  std::uint32_t lowHeadSize = 0;
  std::uint32_t highHeadSize = 0;
  std::uint64_t lowHead = 0;   // the digits of base / 10000, none for 0
  std::uint64_t highHead = 0;  // the digits of base / 10000 + 1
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
  TraceTimeWindow rcvTime;
  FileRoom room;  // set aside in the file system ahead of the writes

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

inline constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits of `value` (1 for 0).
inline std::uint32_t decimalDigits(std::uint32_t value) {
  // log10 from log2 (1233 / 4096 is about log10(2)), one too large at most.
  // 0 counts as 1, which has as many digits.
  value |= 1;
  const auto guess = static_cast<std::uint32_t>((std::bit_width(value) * 1233) >> 12);
  return guess + 1 - (value < kPowersOfTen[guess] ? 1 : 0);
}

// The text of every number below 10^4 in four digits, leading zeros
// included, as a word whose lowest byte is the first digit (on processors
// where the lowest byte comes first in memory, which alone use it): one
// load in place of the divisions that print them.
inline constexpr auto kFourDigitTexts = [] {
  std::array<std::uint32_t, 10000> texts{};
  for (std::uint32_t v = 0; v < 10000; ++v) {
    texts[v] = ('0' + v / 1000) | ('0' + v / 100 % 10) << 8 | ('0' + v / 10 % 10) << 16 |
               static_cast<std::uint32_t>('0' + v % 10) << 24;
  }
  return texts;
}();

// The text of `value` (below 10^8) in eight digits, leading zeros included,
// the first in the lowest byte.
inline std::uint64_t eightDigitText(std::uint32_t value) {
  return kFourDigitTexts[value / 10000] | std::uint64_t{kFourDigitTexts[value % 10000]} << 32;
}

// The decimal digits of `value` at `p`, which has room for 16 bytes (the
// bytes past the digits may be overwritten); returns the end of them.
inline char* putDecimal(char* p, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    if (value >= 100000000) {
      // Nine or ten digits: the first one or two, then eight.
      const std::uint32_t first = value / 100000000;
      const std::uint64_t text = eightDigitText(value - first * 100000000);
      if (first >= 10) {
        p[0] = static_cast<char>('0' + first / 10);
        p[1] = static_cast<char>('0' + first % 10);
        p += 2;
      } else {
        *p++ = static_cast<char>('0' + first);
      }
      std::memcpy(p, &text, 8);
      return p + 8;
    }
    // The count of digits comes apart from the digits: the end of the text,
    // where the next text goes, does not wait for the multiplications.
    const std::uint32_t size = decimalDigits(value);
    const std::uint64_t text = eightDigitText(value) >> (8 * (8 - size));
    std::memcpy(p, &text, 8);
    return p + size;
  } else {
    char text[10];
    char* q = text + 10;
    do {
      *--q = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    const auto size = static_cast<std::size_t>(text + 10 - q);
    std::memcpy(p, q, size);
    return p + size;
  }
}

// Writes one data line at `p`, which has room for kMaxTraceLineSize
// characters, and returns the end of it.
char* putTraceLine(char* p, std::uint32_t frameId, std::uint16_t rtpSeqNo, std::uint32_t rtpTs,
                   bool lost, std::uint32_t rcvTime, std::uint16_t words);

// The field of the text of `value` followed by a semicolon. Returned, not
// written through a reference: a field whose address went to a call would
// be read back from memory after every byte of text stored.
TraceField traceField(std::uint32_t value);

// Writes `head`, `headSize` digits, then the four digits of `low` (below
// 10^4) and a semicolon at `p`, which has room for 16 bytes (the bytes past
// the text may be overwritten), and returns the end of it.
inline char* putHeadAndLastFour(char* p, std::uint64_t head, std::uint32_t headSize,
                                std::uint32_t low) {
  // The end first: the processor then need not wait for it behind the
  // stores of text.
  char* const end = p + headSize + 5;
  const std::uint64_t tail = kFourDigitTexts[low] | std::uint64_t{';'} << 32;
  std::memcpy(p, &head, 8);
  std::memcpy(p + headSize, &tail, 8);
  return end;
}

// The window of the 20000 values from `base`, a multiple of 10000.
TraceTimeWindow traceTimeWindow(std::uint32_t base);

// Writes `value` followed by a semicolon at `p`, which has room for 16
// bytes (the bytes past the text may be overwritten), and returns the end
// of it.
inline char* putTraceTime(char* p, const TraceTimeWindow& window, std::uint32_t value) {
  if (value - window.from < window.count) [[likely]] {
    std::uint32_t low = value - window.base;
    const bool high = low >= 10000;
    const std::uint64_t head = high ? window.highHead : window.lowHead;
    const std::uint32_t headSize = high ? window.highHeadSize : window.lowHeadSize;
    low -= high ? 10000 : 0;
    return putHeadAndLastFour(p, head, headSize, low);
  }
  p = putDecimal(p, value);
  *p = ';';
  return p + 1;
}

// Writes the text of `field` at `p`, which has room for 16 bytes (the bytes
// past the text may be overwritten), and returns the end of it.
inline char* putTraceField(char* p, const TraceField& field) {
  // The end first: the processor then need not read the size back after
  // the stores of text.
  char* const end = p + field.size;
  std::memcpy(p, &field.head, 8);
  std::memcpy(p + field.headSize, &field.tail, 8);
  return end;
}

// Writes the text of `value` at `p`, as putTraceField, and returns the end
// of it; `field` follows the value, and `made` tells whether its whole text
// was made anew. Where only the last four digits change, those alone are
// made, and the field is left as it is: its `value` and `tail` are read
// only for a value outside the span, which is never one within it.
[[gnu::always_inline]] inline char* putMovedTraceField(char* p, TraceField& field,
                                                       std::uint32_t value, bool& made) {
  const std::uint32_t low = value - field.base;
  if (low < field.span) [[likely]] {
    made = false;
    return putHeadAndLastFour(p, field.head, field.headSize, low);
  }
  made = value != field.value;
  if (made) {
    field = traceField(value);
  }
  return putTraceField(p, field);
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

// Lines are collected into blocks of this size before they are written:
// 512 KiB, as for the packet file, wrote the trace of workload B 3 % faster
// than 256 KiB.
inline constexpr std::size_t kTraceBlockSize = std::size_t{1} << 19;

// Hands the first kTraceBlockSize bytes of a block that holds at least as
// many to the stream.
void writeTraceBlock(TraceWriter& trace);

// A run of lines being put into a writer's block, in a local object of the
// caller's: as far as the compiler can tell, any byte of text stored could
// be one of the writer's own fields, which it would read back from memory
// after every store; a local whose address is never taken cannot be one.
struct TraceLines {
  char* next = nullptr;  // where the next line goes
  char* full = nullptr;  // a line that ends here or later fills the block
  TraceField frameId;
  TraceField rtpSeqNo;
  TraceField rtpTs;
  TraceField size;
  TraceTimeWindow rcvTime;
};

inline TraceLines startTraceLines(TraceWriter& trace) {
  return TraceLines{trace.block.data() + trace.used,
                    trace.block.data() + kTraceBlockSize,
                    trace.frameId,
                    trace.rtpSeqNo,
                    trace.rtpTs,
                    trace.size,
                    trace.rcvTime};
}

// Ends the run of `lines`, whose state goes back into `trace`.
inline void endTraceLines(TraceWriter& trace, const TraceLines& lines) {
  trace.used = static_cast<std::size_t>(lines.next - trace.block.data());
  trace.frameId = lines.frameId;
  trace.rtpSeqNo = lines.rtpSeqNo;
  trace.rtpTs = lines.rtpTs;
  trace.size = lines.size;
  trace.rcvTime = lines.rcvTime;
}

// Inline in every loop over frames, whose lines' state stays in registers.
[[gnu::always_inline]] inline void addTraceLine(TraceWriter& trace, TraceLines& lines,
                                                std::uint32_t frameId, std::uint16_t rtpSeqNo,
                                                std::uint32_t rtpTs, bool lost,
                                                std::uint32_t rcvTime, std::uint16_t words) {
  char* p = lines.next;
  bool made = false;
  p = putMovedTraceField(p, lines.frameId, frameId, made);
  p = putMovedTraceField(p, lines.rtpSeqNo, rtpSeqNo, made);
  p = putMovedTraceField(p, lines.rtpTs, rtpTs, made);
  if (made) [[unlikely]] {
    lines.rcvTime = traceTimeWindow(lines.rtpTs.base);
  }
  if (lost) [[unlikely]] {
    std::memcpy(p, "-1;", 3);
    p += 3;
  } else {
    p = putTraceTime(p, lines.rcvTime, rcvTime);
  }
  if (words / 8 != lines.size.value) [[unlikely]] {
    lines.size = traceField(words / 8u);
  }
  p = putTraceField(p, lines.size);
  p[-1] = '\n';
  lines.next = p;
  if (p >= lines.full) [[unlikely]] {
    endTraceLines(trace, lines);
    writeTraceBlock(trace);
    lines = startTraceLines(trace);
  }
}

// Flushes and closes the file. Returns false with the message in `message`
// when any part of the trace failed to reach the file.
bool closeTrace(TraceWriter& trace, std::string& message);

}  // namespace rtpsim
