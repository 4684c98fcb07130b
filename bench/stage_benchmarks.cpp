// Microbenchmarks of the stages of one run, on in-memory inputs: the
// profile reader, the G.192 reader, the channel model with its trace
// formatting, the receive-order sort and the packet file writer. Files are
// written to /dev/null, so only the formatting and the system calls count.
//
// Argument 0 is workload "A" (one hour of speech with empty frames),
// argument 1 a tenth of "B" (short frames, the most records per byte).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "input/delay_profile.h"
#include "input/g192_bitstream.h"
#include "netsim/channel_model.h"
#include "netsim/receive_order.h"
#include "netsim/trace_writer.h"
#include "output/rtp_g192_writer.h"

namespace rtpsim::bench {

namespace {

constexpr char kNull[] = "/dev/null";

// A parsed input, built once per shape and kept for the whole process.
struct LoadedInput {
  DelayProfile profile;
  G192Bitstream stream;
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
    input.stream.bytes = makeBenchStream(shapeOf(which));
    failOn(parseG192Bitstream(input.stream, message), message);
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

void BM_G192Bitstream(benchmark::State& state) {
  G192Bitstream stream;
  stream.bytes = makeBenchStream(shapeOf(state.range(0)));
  std::string message;
  for (auto _ : state) {
    stream.frames = {};
    benchmark::DoNotOptimize(parseG192Bitstream(stream, message));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.bytes.size()));
}
BENCHMARK(BM_G192Bitstream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
