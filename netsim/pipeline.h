// The frame loops of a run, each a pass over the whole stream through the
// channel model: the trace from the word counts of a regular input's first
// read, the packet file from its second read through the arrival order, and
// both from a stream held in memory. The run's sequence (app/run.cpp)
// calls them in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"
#include "input/g192_bitstream.h"
#include "input/word_counts.h"
#include "output/rtp_g192_writer.h"
#include "output/trace_writer.h"

namespace rtpsim {

// Writes one trace line per sent frame of a stream given by its word
// counts. Returns the size of the packet file of the frames that arrive.
std::uint64_t traceNetwork(const WordCounts& counts, const DelayProfile& profile,
                           const SimulationSettings& settings, TraceWriter& trace);

// The packet file from the second read of a regular input, whose first read
// gave `counts`: the frames in flight wait in an arrival-order stage and
// leave for `writer` in arrival order (ties in sending order). The arrival
// times must not wrap (arrivalTimesMayWrap). Returns true once every frame
// has been read and handed on; false with the message in `message` when
// reading fails, or when a frame differs from the first read (the message
// that the input changed during the run): `writer` is then only to be
// destroyed, as the records of its last block were not counted into it.
bool streamPacketFile(G192Source& input, const WordCounts& counts, const DelayProfile& profile,
                      const SimulationSettings& settings, RtpG192Writer& writer,
                      std::string& message);

// Walks `frames` in order, writes one trace line per sent frame and appends
// one record per arriving frame to `records` (passed empty, and best
// reserved for sentFrameCount(frames)), in sending order.
void simulateNetwork(const std::vector<G192Frame>& frames, const DelayProfile& profile,
                     const SimulationSettings& settings, TraceWriter& trace,
                     std::vector<RtpFrameRecord>& records);

// Returns the number of non-empty frames in `frames`: at most that many
// arrive.
std::size_t sentFrameCount(const std::vector<G192Frame>& frames);

// Returns the most bytes the trace of a stream of `frameCount` frames can
// take under `profile`.
std::uint64_t streamTraceSizeBound(std::uint64_t frameCount, const DelayProfile& profile);

}  // namespace rtpsim
