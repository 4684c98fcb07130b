// Microbenchmarks of the stages of one run, on in-memory inputs: the
// profile reader, the G.192 reader (held in memory, or the first read of a
// regular file), the channel model with its trace formatting (over frames
// or over word counts), the trace writer alone, the receive-order sort, the
// arrival-order stage and its packing of hard bits, the second read that
// streams the packet file, and the packet file writer. Files are written to /dev/null, so only the
// formatting and the system calls count.
//
// Argument 0 is workload "A" (one hour of speech with empty frames),
// argument 1 a tenth of "B" (short frames, the most records per byte).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "input/delay_profile.h"
#include "input/g192_bitstream.h"
#include "input/word_counts.h"
#include "netsim/arrival_order.h"
#include "netsim/channel_model.h"
#include "netsim/hard_bits.h"
#include "netsim/pipeline.h"
#include "netsim/receive_order.h"
#include "output/rtp_g192_writer.h"
#include "output/trace_writer.h"

namespace rtpsim::bench {

namespace {

constexpr char kNull[] = "/dev/null";

// A parsed input, built once per shape and kept for the whole process.
struct LoadedInput {
  DelayProfile profile;
  std::vector<std::uint8_t> bytes;
  G192Bitstream stream;
  WordCounts counts;
  std::vector<RtpFrameRecord> records;  // in sending order, for one frame per packet
};

WorkloadShape shapeOf(std::int64_t which) {
  WorkloadShape shape;
  workloadShape(which == 0 ? "A" : "B", shape);
  if (which != 0) {
    shape.frameCount /= 10;
  }
  return shape;
}

void failOn(bool ok, const std::string& message) {
  if (!ok) {
    std::fputs(message.c_str(), stderr);
    std::abort();
  }
}

const LoadedInput& loadedInput(std::int64_t which) {
  static LoadedInput inputs[2];
  LoadedInput& input = inputs[which];
  if (input.stream.frames.empty()) {
    std::string message;
    failOn(parseDelayProfile(makeBenchProfile(), input.profile), "bad profile\n");
    input.bytes = makeBenchStream(shapeOf(which));
    failOn(parseG192Bitstream(input.bytes, input.stream, message), message);
    for (const G192Frame& frame : input.stream.frames) {
      appendWordCount(input.counts, frame.n);
    }
    TraceWriter trace;
    failOn(openTrace(trace, kNull, message), message);
    simulateNetwork(input.stream.frames, input.profile, SimulationSettings{}, trace, input.records);
    failOn(closeTrace(trace, message), message);
  }
  return input;
}

void BM_DelayProfile(benchmark::State& state) {
  // The workload's profile repeated to the requested number of entries.
  const std::string one = makeBenchProfile();
  std::string text;
  while (text.size() / 4 < static_cast<std::size_t>(state.range(0))) {
    text += one;
  }
  for (auto _ : state) {
    DelayProfile profile;
    benchmark::DoNotOptimize(parseDelayProfile(text, profile));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DelayProfile)->Arg(1000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The input held in memory, read and checked as it comes.
void BM_G192Bitstream(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  std::string message;
  for (auto _ : state) {
    G192Bitstream stream;
    failOn(parseG192Bitstream(input.bytes, stream, message), message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.bytes.size()));
}
BENCHMARK(BM_G192Bitstream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first read of a regular file: every frame checked, its word count kept.
void BM_G192Scan(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  std::string message;
  for (auto _ : state) {
    G192Bytes memory(input.bytes, "memory");
    WordCounts counts;
    failOn(scanG192Bitstream(memory, counts, message), message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.bytes.size()));
}
BENCHMARK(BM_G192Scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The trace from the word counts alone.
void BM_TraceFromCounts(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  SimulationSettings settings;
  settings.nFramesPerPacket = static_cast<std::int32_t>(state.range(1));
  std::string message;
  for (auto _ : state) {
    TraceWriter trace;
    failOn(openTrace(trace, kNull, message), message);
    traceNetwork(input.counts, input.profile, settings, trace);
    failOn(closeTrace(trace, message), message);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.counts.frames));
}
BENCHMARK(BM_TraceFromCounts)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// The trace writer alone, on the lines of the workload's arriving frames:
// each field followed from the line before, arrival times printed.
void BM_TraceLines(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  std::vector<TraceLine> lines;
  for (const RtpFrameRecord& r : input.records) {
    lines.push_back(
        TraceLine{r.rtpTs / kFramePeriod, r.rtpSeqNo, r.rtpTs, false, r.rcvTime, r.frame->n});
  }
  std::string message;
  for (auto _ : state) {
    TraceWriter trace;
    failOn(openTrace(trace, kNull, message), message);
    addTraceLines(trace, lines);
    failOn(closeTrace(trace, message), message);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.records.size()));
}
BENCHMARK(BM_TraceLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The second read of a regular file: the channel model, the frames in
// flight in the arrival-order stage and the packet file writer. Argument 2
// scales the profile's delays, so that more frames are in flight.
void BM_StreamPacketFile(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  SimulationSettings settings;
  settings.nFramesPerPacket = static_cast<std::int32_t>(state.range(1));
  DelayProfile profile = input.profile;
  for (std::int32_t& entry : profile.entries) {
    entry = entry < 0 ? entry : entry * static_cast<std::int32_t>(state.range(2));
  }
  std::string message;
  for (auto _ : state) {
    G192Bytes memory(input.bytes, "memory");
    RtpG192Writer writer;
    failOn(openRtpG192Writer(writer, kNull, message), message);
    failOn(streamPacketFile(memory, input.counts, profile, settings, writer, message), message);
    failOn(closeRtpG192Writer(writer, message), message);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.bytes.size()));
}
BENCHMARK(BM_StreamPacketFile)
    ->Args({0, 1, 1})
    ->Args({0, 2, 1})
    ->Args({0, 1, 1000})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMillisecond);

// The arrival-order stage alone, over record fields of the workload's
// frames (one per packet, in slots of 20): as many frames in flight as the
// delays reach.
void BM_ArrivalOrder(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  const auto scale = static_cast<std::uint32_t>(state.range(1));
  const std::int32_t largest =
      *std::max_element(input.profile.entries.begin(), input.profile.entries.end());
  const std::uint64_t slots = input.counts.frames;
  for (auto _ : state) {
    ArrivalOrder order;
    startArrivalOrder(order, kFramePeriod, largest * static_cast<std::int32_t>(scale), slots);
    std::uint64_t handedOut = 0;
    const auto count = [&handedOut](const RtpFrameRecord&) { ++handedOut; };
    std::uint64_t slot = 0;
    for (const RtpFrameRecord& r : input.records) {
      for (; slot <= r.rtpTs / kFramePeriod; ++slot) {
        handOutArrivals(order, slot, count);
      }
      addArrival(order,
                 ArrivingFrame{r.rtpTs / kFramePeriod, r.rtpTs + (r.rcvTime - r.rtpTs) * scale,
                               r.rtpSeqNo, r.rtpTs, *r.frame});
    }
    handOutArrivals(order, ~std::uint64_t{0}, count);
    benchmark::DoNotOptimize(handedOut);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.records.size()));
}
BENCHMARK(BM_ArrivalOrder)
    ->Args({0, 1})
    ->Args({0, 1000})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// Packing the workload's frames (hard bits) into one bit a word, as the
// frames in flight are kept, and unpacking them.
void BM_HardBits(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  std::vector<std::uint8_t> bits(hardBitsSize(kMaxG192Words));
  std::vector<std::uint8_t> words(2 * std::size_t{kMaxG192Words});
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const G192Frame& frame : input.stream.frames) {
      benchmark::DoNotOptimize(packHardBits(frame.words, frame.n, bits.data()));
      unpackHardBits(bits.data(), frame.n, words.data());
      benchmark::DoNotOptimize(words.data());
      bytes += 2 * std::int64_t{frame.n};
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_HardBits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ChannelModelAndTrace(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  SimulationSettings settings;
  settings.nFramesPerPacket = static_cast<std::int32_t>(state.range(1));
  std::string message;
  for (auto _ : state) {
    TraceWriter trace;
    failOn(openTrace(trace, kNull, message), message);
    std::vector<RtpFrameRecord> records;
    simulateNetwork(input.stream.frames, input.profile, settings, trace, records);
    failOn(closeTrace(trace, message), message);
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(input.stream.frames.size()));
}
BENCHMARK(BM_ChannelModelAndTrace)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ReceiveOrder(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  std::vector<RtpFrameRecord> records;
  for (auto _ : state) {
    state.PauseTiming();
    records = input.records;
    state.ResumeTiming();
    sortByReceiveTime(records);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}
BENCHMARK(BM_ReceiveOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RtpG192Writer(benchmark::State& state) {
  const LoadedInput& input = loadedInput(state.range(0));
  std::vector<RtpFrameRecord> records = input.records;
  sortByReceiveTime(records);
  std::string message;
  for (auto _ : state) {
    failOn(writeRtpG192Bitstream(records, kNull, message), message);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
}
BENCHMARK(BM_RtpG192Writer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace rtpsim::bench

BENCHMARK_MAIN();
