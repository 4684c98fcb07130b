#include "netsim/trace_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>

#include "common/types.h"

namespace rtpsim {

TraceField traceField(std::uint32_t value) {
  char text[16] = {};
  const auto digits = static_cast<std::uint32_t>(putDecimal(text, value) - text);
  TraceField field;
  field.value = value;
  field.base = value - value % 10000;
  // Below 1000 the last four digits would print a leading zero; and the
  // words of the tail are made by arithmetic only where the lowest byte
  // comes first.
  const bool fourInTail = value >= 1000 && std::endian::native == std::endian::little;
  field.span = fourInTail ? static_cast<std::uint32_t>(std::min<std::uint64_t>(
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
  if constexpr (std::endian::native == std::endian::little) {
    // Below 1000 the last four digits would print a leading zero.
    window.from = base == 0 ? 1000 : base;
    window.count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{base} + 20000, std::uint64_t{1} << 32) - window.from);
    window.lowHead = headText(base / 10000, window.lowHeadSize);
    window.highHead = headText(base / 10000 + 1, window.highHeadSize);
  }
  return window;
}

char* putTraceLine(char* p, std::uint32_t frameId, std::uint16_t rtpSeqNo, std::uint32_t rtpTs,
                   bool lost, std::uint32_t rcvTime, std::uint16_t words) {
  p = putDecimal(p, frameId);
  *p++ = ';';
  p = putDecimal(p, rtpSeqNo);
  *p++ = ';';
  p = putDecimal(p, rtpTs);
  *p++ = ';';
  if (lost) {
    *p++ = '-';
    *p++ = '1';
  } else {
    p = putDecimal(p, rcvTime);
  }
  *p++ = ';';
  p = putDecimal(p, static_cast<std::uint32_t>(words / 8));
  *p++ = '\n';
  return p;
}

std::uint64_t traceSizeBound(std::uint64_t lines, std::uint32_t frameId, std::uint32_t rtpTs,
                             std::uint32_t rcvTime) {
  // Five fields, four semicolons and the newline; a lost frame's "-1" is
  // never longer than an arrival time. A word count of at most 10000 makes
  // a size of at most four digits.
  const std::uint64_t line = decimalDigits(frameId) + decimalDigits(0xFFFF) + decimalDigits(rtpTs) +
                             std::max<std::uint32_t>(decimalDigits(rcvTime), 2) +
                             decimalDigits(kMaxG192Words / 8) + 5;
  return kTraceHeader.size() + lines * line;
}

void attachTrace(TraceWriter& trace, std::FILE* file, const std::string& path) {
  releaseFileRoom(trace.room);
  trace.file.reset(file);
  trace.path = path;
  trace.block.resize(kTraceBlockSize + kMaxTraceLineSize);
  std::copy(kTraceHeader.begin(), kTraceHeader.end(), trace.block.begin());
  trace.used = kTraceHeader.size();
  // The fields start from 0.
  for (TraceField* field : {&trace.frameId, &trace.rtpSeqNo, &trace.rtpTs, &trace.size}) {
    *field = traceField(0);
  }
  trace.rcvTime = traceTimeWindow(0);
}

TraceWriter::~TraceWriter() {
  if (file != nullptr) {
    releaseFileRoom(room);
  }
}

bool openTrace(TraceWriter& trace, const std::string& path, std::string& message,
               std::uint64_t sizeBound) {
  // The memory comes first: running out of it must not leave an emptied
  // trace in place of an older one.
  trace.block.resize(kTraceBlockSize + kMaxTraceLineSize);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    message = "Failed to open trace file: " + path + "\n";
    return false;
  }
  // Whole blocks go to the file as they are, without a second copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  attachTrace(trace, file, path);
  trace.room = startFileRoom(file, sizeBound);
  return true;
}

namespace {

// Hands the first `size` bytes of the block to the file, in room set aside.
void handTraceBytes(TraceWriter& trace, std::size_t size) {
  makeFileRoom(trace.room, size);
  std::fwrite(trace.block.data(), 1, size, trace.file.get());
}

}  // namespace

void writeTraceBlock(TraceWriter& trace) {
  // Whole blocks only, so that every write starts at a multiple of the
  // block size in the file, where the system can take large pages for it;
  // the lines past the block move to its front.
  const std::size_t rest = trace.used - kTraceBlockSize;
  handTraceBytes(trace, kTraceBlockSize);
  std::memmove(trace.block.data(), trace.block.data() + kTraceBlockSize, rest);
  trace.used = rest;
}

bool flushTrace(TraceWriter& trace) {
  if (trace.used != 0) {
    handTraceBytes(trace, trace.used);
    trace.used = 0;
  }
  return std::ferror(trace.file.get()) == 0;
}

bool closeTrace(TraceWriter& trace, std::string& message) {
  // The stream's error state covers writes that failed in earlier flushes,
  // which closing alone would not report.
  const bool written = flushTrace(trace) && std::fflush(trace.file.get()) == 0;
  releaseFileRoom(trace.room);
  const bool closed = std::fclose(trace.file.release()) == 0;
  if (!written || !closed) {
    message = "Failed to write trace file: " + trace.path + "\n";
    return false;
  }
  return true;
}

}  // namespace rtpsim
