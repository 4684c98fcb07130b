// The trace writer: the trace file (output/trace_format.h) of a run, one
// line per frame sent, in sending order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "output/block_file.h"

namespace rtpsim {

// An open trace; its lines are collected in the file's block.
struct TraceWriter {
  BlockFile file;
};

// The fields of one data line.
struct TraceLine {
  std::uint32_t frameId = 0;
  std::uint16_t rtpSeqNo = 0;
  std::uint32_t rtpTs = 0;
  bool lost = false;
  std::uint32_t rcvTime = 0;  // when not lost
  std::uint16_t words = 0;    // the frame's word count; the line shows words / 8
};

// Returns the most bytes a trace of `lines` data lines can take when no
// frameId, rtpTs and rcvTime exceed these.
std::uint64_t traceSizeBound(std::uint64_t lines, std::uint32_t frameId, std::uint32_t rtpTs,
                             std::uint32_t rcvTime);

// Creates the trace file for `path` (output/block_file.h) and writes the
// header. Its memory is taken before the file is created. `sizeBound`, at least
// the size the trace will have, is set aside in the file system where it
// can be. On failure returns false with the message in `message`.
bool openTrace(TraceWriter& trace, const std::string& path, std::string& message,
               std::uint64_t sizeBound = 0);

// Starts a trace, header included, on a stream the caller opened (a memory
// stream), which closeTrace closes; `path` names it in messages. Used by
// tests and the simulation fuzz target.
void attachTrace(TraceWriter& trace, std::FILE* file, const std::string& path);

// Adds one data line per entry of `lines`, in order. Used by tests and the
// stage benchmarks: the frame loops of a run (netsim/pipeline.cpp) write
// their lines through the inline form of trace_writer_internal.h.
void addTraceLines(TraceWriter& trace, std::span<const TraceLine> lines);

// Writes what is left, closes the file and puts it at its path. Returns
// false with the message in `message` when any part of the trace failed to
// reach the file; an older file at the path then stays as it was, unless
// the trace was written straight into it.
bool closeTrace(TraceWriter& trace, std::string& message);

}  // namespace rtpsim
