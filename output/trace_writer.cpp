#include "output/trace_writer.h"

#include <algorithm>

#include "common/types.h"
#include "output/trace_format.h"
#include "output/trace_writer_internal.h"

namespace rtpsim {

namespace detail {

TraceField traceField(std::uint32_t value) {
  char text[16] = {};
  const auto digits = static_cast<std::uint32_t>(putDecimal(text, value) - text);
  TraceField field;
  field.value = value;
  field.base = value - value % 10000;
  // Below 1000 the last four digits would print a leading zero.
  field.span = value >= 1000 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                   10000, (std::uint64_t{1} << 32) - field.base))
                             : 0;
  field.headSize = digits <= 4 ? 0 : digits - 4;
  field.size = digits + 1;
  char head[8] = {};
  std::memcpy(head, text, field.headSize);
  char tail[8] = {};
  std::memcpy(tail, text + field.headSize, digits - field.headSize);
  tail[digits - field.headSize] = ';';
  std::memcpy(&field.head, head, 8);
  std::memcpy(&field.tail, tail, 8);
  return field;
}

namespace {

// The digits of `value` as a word whose lowest byte is the first, and their
// count; none for 0.
std::uint64_t headText(std::uint32_t value, std::uint32_t& size) {
  char text[16] = {};
  size = value == 0 ? 0 : static_cast<std::uint32_t>(putDecimal(text, value) - text);
  std::uint64_t head = 0;
  std::memcpy(&head, text, size);
  return head;
}

}  // namespace

TraceTimeWindow traceTimeWindow(std::uint32_t base) {
  TraceTimeWindow window;
  window.base = base;
  // Below 1000 the last four digits would print a leading zero.
  window.from = base == 0 ? 1000 : base;
  window.count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{base} + 20000, std::uint64_t{1} << 32) - window.from);
  window.lowHead = headText(base / 10000, window.lowHeadSize);
  window.highHead = headText(base / 10000 + 1, window.highHeadSize);
  return window;
}

TraceLines writeTraceBlock(TraceWriter& trace, TraceLines lines) {
  endTraceLines(trace, lines);
  writeBlock(trace.file);
  lines.next = reinterpret_cast<char*>(trace.file.block.data()) + trace.file.used;
  return lines;
}

}  // namespace detail

std::uint64_t traceSizeBound(std::uint64_t lines, std::uint32_t frameId, std::uint32_t rtpTs,
                             std::uint32_t rcvTime) {
  using detail::decimalDigits;
  // Five fields, four semicolons and the newline; a lost frame's "-1" is
  // never longer than an arrival time. A word count of at most 10000 makes
  // a size of at most four digits.
  const std::uint64_t line = decimalDigits(frameId) + decimalDigits(0xFFFF) + decimalDigits(rtpTs) +
                             std::max<std::uint32_t>(decimalDigits(rcvTime), 2) +
                             decimalDigits(kMaxG192Words / 8) + 5;
  return kTraceHeader.size() + lines * line;
}

namespace {

void startWithHeader(TraceWriter& trace) {
  std::copy(kTraceHeader.begin(), kTraceHeader.end(), trace.file.block.begin());
  trace.file.used = kTraceHeader.size();
}

}  // namespace

void attachTrace(TraceWriter& trace, std::FILE* file, const std::string& path) {
  attachBlockFile(trace.file, file, path, detail::kMaxTraceLineSize);
  startWithHeader(trace);
}

bool openTrace(TraceWriter& trace, const std::string& path, std::string& message,
               std::uint64_t sizeBound) {
  if (!openBlockFile(trace.file, path, detail::kMaxTraceLineSize, sizeBound)) {
    message = "Failed to open trace file: " + path + "\n";
    return false;
  }
  startWithHeader(trace);
  return true;
}

void addTraceLines(TraceWriter& trace, std::span<const TraceLine> lines) {
  detail::TraceLines run = detail::startTraceLines(trace);
  for (const TraceLine& l : lines) {
    detail::addTraceLine(trace, run, l.frameId, l.rtpSeqNo, l.rtpTs, l.lost, l.rcvTime, l.words);
  }
  detail::endTraceLines(trace, run);
}

bool closeTrace(TraceWriter& trace, std::string& message) {
  if (!closeBlockFile(trace.file) || !placeBlockFile(trace.file)) {
    message = "Failed to write trace file: " + trace.file.path + "\n";
    return false;
  }
  return true;
}

}  // namespace rtpsim
