#include "app/run.h"

#include <cstdio>
#include <new>
#include <vector>

#include "app/command_line.h"
#include "app/output_paths.h"
#include "base/program.h"
#include "input/delay_profile.h"
#include "netsim/channel_model.h"
#include "netsim/pipeline.h"
#include "netsim/receive_order.h"
#include "output/trace_writer.h"

namespace rtpsim {

namespace {

std::string outOfMemoryWriting(const SimulationSettings& settings) {
  return "Out of memory writing RTP/G.192 output bitstream: " + settings.output + "\n";
}

// The end of the packet file's stage: the file closed, the input found as
// it was when opened, the file put in place.
bool finishPacketFile(RtpG192Writer& writer, const G192Input& input, std::string& message) {
  if (!closeRtpG192Writer(writer, message)) {
    return false;
  }
  if (input.regular && !g192InputUnchanged(input)) {
    message = g192InputChanged(input);
    return false;
  }
  return placeRtpG192Writer(writer, message);
}

}  // namespace

bool runStreamed(G192Input& input, const WordCounts& counts, const DelayProfile& profile,
                 const SimulationSettings& settings, std::string& message) {
  TraceWriter trace;
  if (!openTrace(trace, settings.trace, message, streamTraceSizeBound(counts.frames, profile))) {
    return false;
  }
  const std::uint64_t packetFileSize = traceNetwork(counts, profile, settings, trace);
  if (!closeTrace(trace, message)) {
    return false;
  }
  try {
    RtpG192Writer writer;
    return openRtpG192Writer(writer, settings.output, message, packetFileSize) &&
           streamPacketFile(input, counts, profile, settings, writer, message) &&
           finishPacketFile(writer, input, message);
  } catch (const std::bad_alloc&) {
    message = outOfMemoryWriting(settings);
    return false;
  }
}

bool runInMemory(G192Input& input, const WordCounts& counts, G192Bitstream& stream,
                 const DelayProfile& profile, const SimulationSettings& settings,
                 std::string& message) {
  if (input.regular && !reloadG192Bitstream(input, counts, stream, message)) {
    return false;
  }
  // The trace stage's memory comes before the trace is created.
  std::vector<RtpFrameRecord> records;
  records.reserve(sentFrameCount(stream.frames));
  TraceWriter trace;
  if (!openTrace(trace, settings.trace, message,
                 streamTraceSizeBound(stream.frames.size(), profile))) {
    return false;
  }
  simulateNetwork(stream.frames, profile, settings, trace, records);
  if (!closeTrace(trace, message)) {
    return false;
  }
  sortByReceiveTime(records);
  try {
    RtpG192Writer writer;
    if (!openRtpG192Writer(writer, settings.output, message, rtpG192FileSize(records))) {
      return false;
    }
    addRtpG192Records(writer, records);
    return finishPacketFile(writer, input, message);
  } catch (const std::bad_alloc&) {
    message = outOfMemoryWriting(settings);
    return false;
  }
}

bool runSimulation(const SimulationSettings& settings, std::string& message) {
  DelayProfile profile;
  if (!loadDelayProfile(settings.profile, profile, message)) {
    return false;
  }
  // A regular input is checked now, keeping only each frame's word count,
  // and read again for the packet file. Anything else can be read only once
  // and is held in memory, checked as it comes.
  G192Input input;
  if (!openG192Input(settings.input, input, message)) {
    return false;
  }
  WordCounts counts;
  G192Bitstream stream;
  if (input.regular ? !scanG192Bitstream(input, counts, message)
                    : !loadG192Bitstream(input, stream, message)) {
    return false;
  }
  if (!checkOutputPaths(settings, message)) {
    return false;
  }
  return input.regular && !arrivalTimesMayWrap(counts.frames, profile, settings)
             ? runStreamed(input, counts, profile, settings, message)
             : runInMemory(input, counts, stream, profile, settings, message);
}

int rtpsimMain(int argc, const char* const* argv) {
  // A closed pipe or a file size limit fails a write, which the writers
  // report, instead of ending the process without a word.
  ignoreWriteSignals();
  // An interrupt, a hang-up or a termination request removes the temporary
  // file of an output not yet in place, then ends the run as it would.
  removeTemporaryFilesOnSignals();
  SimulationSettings settings;
  std::string message;
  bool ok = false;
  try {
    ok = parseCommandLine(argc, argv, settings, message) && runSimulation(settings, message);
  } catch (const std::bad_alloc&) {
    // The stages report their own shortage; this covers what lies between
    // them, before any output is opened.
    message = "Out of memory\n";
  }
  if (!ok) {
    std::fputs(message.c_str(), stderr);
    return -1;
  }
  return 0;
}

}  // namespace rtpsim
