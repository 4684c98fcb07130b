#include "netsim/trace_writer.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace rtpsim {

namespace {

// Lines are collected into blocks of this size before they are written.
constexpr std::size_t kBlockSize = std::size_t{1} << 16;

constexpr char kHeader[] = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n";

char* putUnsigned(char* p, std::uint32_t value) {
  return std::to_chars(p, p + 10, value).ptr;
}

}  // namespace

char* putTraceLine(char* p, std::uint32_t frameId, std::uint16_t rtpSeqNo, std::uint32_t rtpTs,
                   bool lost, std::uint32_t rcvTime, std::uint16_t words) {
  p = putUnsigned(p, frameId);
  *p++ = ';';
  p = putUnsigned(p, rtpSeqNo);
  *p++ = ';';
  p = putUnsigned(p, rtpTs);
  *p++ = ';';
  if (lost) {
    *p++ = '-';
    *p++ = '1';
  } else {
    p = putUnsigned(p, rcvTime);
  }
  *p++ = ';';
  p = putUnsigned(p, static_cast<std::uint32_t>(words / 8));
  *p++ = '\n';
  return p;
}

void attachTrace(TraceWriter& trace, std::FILE* file, const std::string& path) {
  trace.file.reset(file);
  trace.path = path;
  trace.block.resize(kBlockSize + kMaxTraceLineSize);
  std::copy(std::begin(kHeader), std::end(kHeader) - 1, trace.block.begin());
  trace.used = sizeof kHeader - 1;
}

bool openTrace(TraceWriter& trace, const std::string& path, std::string& message) {
  // The memory comes first: running out of it must not leave an emptied
  // trace in place of an older one.
  trace.block.resize(kBlockSize + kMaxTraceLineSize);
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    message = "Failed to open trace file: " + path + "\n";
    return false;
  }
  attachTrace(trace, file, path);
  return true;
}

void addTraceLine(TraceWriter& trace, std::uint32_t frameId, std::uint16_t rtpSeqNo,
                  std::uint32_t rtpTs, bool lost, std::uint32_t rcvTime, std::uint16_t words) {
  char* const begin = trace.block.data();
  char* const end =
      putTraceLine(begin + trace.used, frameId, rtpSeqNo, rtpTs, lost, rcvTime, words);
  trace.used = static_cast<std::size_t>(end - begin);
  if (trace.used >= kBlockSize) {
    flushTrace(trace);
  }
}

bool flushTrace(TraceWriter& trace) {
  if (trace.used != 0) {
    std::fwrite(trace.block.data(), 1, trace.used, trace.file.get());
    trace.used = 0;
  }
  return std::ferror(trace.file.get()) == 0;
}

bool closeTrace(TraceWriter& trace, std::string& message) {
  // The stream's error state covers writes that failed in earlier flushes,
  // which closing alone would not report.
  const bool written = flushTrace(trace) && std::fflush(trace.file.get()) == 0;
  const bool closed = std::fclose(trace.file.release()) == 0;
  if (!written || !closed) {
    message = "Failed to write trace file: " + trace.path + "\n";
    return false;
  }
  return true;
}

}  // namespace rtpsim
