// The trace writer's fast path, for the frame loops of a run
// (netsim/pipeline.cpp), which write a line a frame: five million lines in
// a run of workload B.
//
// Idioms (each described in docs/fast_paths.md):
// - The digit table: kFourDigitTexts holds the text of every number below
//   10^4, so four digits take one load instead of divisions.
// - Heads and last four digits: from one line to the next the frame index,
//   the sequence number and the timestamp grow by a little, and mostly only
//   their last four digits change. Each is kept as a TraceField, the text
//   before those digits (its head) and the value at which they are 0000;
//   a line then writes the head and the four digits from the table. The
//   arrival time, a little after the timestamp, is printed from the heads
//   of a TraceTimeWindow that follows the timestamp.
// - Whole words: texts are stored as 8-byte words (their first character
//   in the lowest byte, so little-endian processors only), which may reach
//   past the text into the room behind it, and the end of a text is worked
//   out before the text is stored, so the next store need not wait.
// - The aliasing rule: the lines' state and cursor live in a TraceLines, a
//   local of the loop whose address is never taken, and the line writer is
//   always inline: any byte of text stored could, as far as the compiler
//   can tell, be a field it would otherwise read back from memory.
// - Only the text counts: a field's state changes how a line is made,
//   never what it says, so a run may start from any state.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "output/trace_writer.h"

namespace rtpsim::detail {

// Room for the longest data line: five fields of at most ten digits, four
// semicolons and the newline make 55 characters; a line is written in
// pieces of 8 bytes, which may reach past its end into the rest of the room.
inline constexpr std::size_t kMaxTraceLineSize = 80;

inline constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// Returns the number of decimal digits of `value` (1 for 0).
inline std::uint32_t decimalDigits(std::uint32_t value) {
  // log10 from log2 (1233 / 4096 is about log10(2)), one too large at most.
  // 0 counts as 1, which has as many digits.
  value |= 1;
  const auto guess = static_cast<std::uint32_t>((std::bit_width(value) * 1233) >> 12);
  return guess + 1 - (value < kPowersOfTen[guess] ? 1 : 0);
}

// The digit table: the text of every number below 10^4 in four digits,
// leading zeros included, as a word whose lowest byte is the first digit.
inline constexpr auto kFourDigitTexts = [] {
  std::array<std::uint32_t, 10000> texts{};
  for (std::uint32_t v = 0; v < 10000; ++v) {
    texts[v] = ('0' + v / 1000) | ('0' + v / 100 % 10) << 8 | ('0' + v / 10 % 10) << 16 |
               static_cast<std::uint32_t>('0' + v % 10) << 24;
  }
  return texts;
}();

// Returns the text of `value` (below 10^8) in eight digits, leading zeros
// included, the first in the lowest byte.
inline std::uint64_t eightDigitText(std::uint32_t value) {
  return kFourDigitTexts[value / 10000] | std::uint64_t{kFourDigitTexts[value % 10000]} << 32;
}

// Writes the decimal digits of `value` at `p`, which has room for 16 bytes
// (the bytes past the digits may be overwritten). Returns the end of them.
inline char* putDecimal(char* p, std::uint32_t value) {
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
}

// A field of the lines, kept as text with its semicolon, in two words:
// `head`, the digits before the last four, and `tail`, the last four digits
// and the semicolon (or, for a number below 1000, all of its digits and the
// semicolon). A value from `base` to below `base + span` has the same head,
// and only its last four digits are made, from the value less the base.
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

// Returns the field of the text of `value` followed by a semicolon.
// Returned, not written through a reference, by the aliasing rule.
TraceField traceField(std::uint32_t value);

// Writes `head`, `headSize` digits, then the four digits of `low` (below
// 10^4) and a semicolon at `p`, which has room for 16 bytes (the bytes past
// the text may be overwritten). Returns the end of it.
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

// The arrival times of the lines near one another: a frame arrives a little
// after it was sent, and the timestamp tells when that was. When the
// timestamp's field starts a new head, the window moves to the 20000 values
// from that head's base: the heads of the base's ten thousands and the next
// ones are kept, and a time in the window is printed as one of them and the
// last four digits. A time outside it is printed whole.
struct TraceTimeWindow {
  std::uint32_t from = 0;   // the first value printed from the heads
  std::uint32_t count = 0;  // the values from `from` so printed; 0 for none
  std::uint32_t base = 0;   // the value with the low head and 0000
  std::uint32_t lowHeadSize = 0;
  std::uint32_t highHeadSize = 0;
  std::uint64_t lowHead = 0;   // the digits of base / 10000, none for 0
  std::uint64_t highHead = 0;  // the digits of base / 10000 + 1
};

// Returns the window of the 20000 values from `base`, a multiple of 10000.
TraceTimeWindow traceTimeWindow(std::uint32_t base);

// Writes `value` followed by a semicolon at `p`, which has room for 16
// bytes (the bytes past the text may be overwritten). Returns the end of it.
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
// past the text may be overwritten). Returns the end of it.
inline char* putTraceField(char* p, const TraceField& field) {
  // The end first: the processor then need not read the size back after
  // the stores of text.
  char* const end = p + field.size;
  std::memcpy(p, &field.head, 8);
  std::memcpy(p + field.headSize, &field.tail, 8);
  return end;
}

// Writes the text of `value` at `p`, as putTraceField, with `field` moved
// to follow the value. Returns the end of it. Where only the last four
// digits change, those alone are made and the field is left as it is: its
// `value` and `tail` are read only for a value outside the span, which is
// never one within it.
[[gnu::always_inline]] inline char* putMovedTraceField(char* p, TraceField& field,
                                                       std::uint32_t value) {
  const std::uint32_t low = value - field.base;
  if (low < field.span) [[likely]] {
    return putHeadAndLastFour(p, field.head, field.headSize, low);
  }
  if (value != field.value) {
    field = traceField(value);
  }
  return putTraceField(p, field);
}

// A run of lines being put into a writer's block, in a local of the loop
// (the aliasing rule).
struct TraceLines {
  char* next = nullptr;  // where the next line goes
  char* full = nullptr;  // a line that ends here or later fills the block
  TraceField frameId;
  TraceField rtpSeqNo;
  TraceField rtpTs;
  TraceField size;
  TraceTimeWindow rcvTime;
};

// The field of 0, its text "0;": where every run of lines starts (any state
// would do, as only the text counts).
inline constexpr TraceField kFirstTraceField{0, 0, 0, 0, 2, 0, '0' | std::uint64_t{';'} << 8};

// Returns a run of lines that goes on from what the block of `trace` holds.
// Inline, and made of constants, by the aliasing rule: a run made by a call
// would have had its address go to that call. The window starts empty, so
// arrival times are printed whole until the timestamp's head first changes.
inline TraceLines startTraceLines(TraceWriter& trace) {
  char* const block = reinterpret_cast<char*>(trace.file.block.data());
  return TraceLines{block + trace.file.used, block + kBlockFileSize, kFirstTraceField,
                    kFirstTraceField,        kFirstTraceField,       kFirstTraceField,
                    TraceTimeWindow{}};
}

// Ends the run of `lines`: the block of `trace` holds its lines.
inline void endTraceLines(TraceWriter& trace, const TraceLines& lines) {
  trace.file.used =
      static_cast<std::size_t>(lines.next - reinterpret_cast<char*>(trace.file.block.data()));
}

// Hands the full block of `trace` to the file and returns `lines` going on
// at its front. The run goes in and out by value, by the aliasing rule: its
// address goes to no call, and its state need not live across one.
[[gnu::noinline]] TraceLines writeTraceBlock(TraceWriter& trace, TraceLines lines);

// Adds one data line: always inline in the loops over frames (the aliasing
// rule).
[[gnu::always_inline]] inline void addTraceLine(TraceWriter& trace, TraceLines& lines,
                                                std::uint32_t frameId, std::uint16_t rtpSeqNo,
                                                std::uint32_t rtpTs, bool lost,
                                                std::uint32_t rcvTime, std::uint16_t words) {
  char* p = lines.next;
  p = putMovedTraceField(p, lines.frameId, frameId);
  p = putMovedTraceField(p, lines.rtpSeqNo, rtpSeqNo);
  const std::uint32_t timestampBase = lines.rtpTs.base;
  p = putMovedTraceField(p, lines.rtpTs, rtpTs);
  if (lines.rtpTs.base != timestampBase) [[unlikely]] {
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
    lines = writeTraceBlock(trace, lines);
  }
}

}  // namespace rtpsim::detail
