#include "app/run.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "app/command_line.h"
#include "app/output_paths.h"
#include "base/program.h"
#include "input/delay_profile.h"
#include "input/word_counts_internal.h"
#include "netsim/arrival_order.h"
#include "netsim/channel_model.h"
#include "netsim/receive_order.h"
#include "netsim/trace_writer.h"

namespace rtpsim {

namespace {

std::string outOfMemoryWriting(const SimulationSettings& settings) {
  return "Out of memory writing RTP/G.192 output bitstream: " + settings.output + "\n";
}

// A regular input whose frames arrive before 2^32: the trace from the word
// counts of the first read, then the packet file from the second read.
bool runStreamed(G192Input& input, const WordCounts& counts, const DelayProfile& profile,
                 const SimulationSettings& settings, const RunHooks& hooks, std::string& message) {
  TraceWriter trace;
  if (!openTrace(trace, settings.trace, message, streamTraceSizeBound(counts.frames, profile))) {
    return false;
  }
  const std::uint64_t packetFileSize = traceNetwork(counts, profile, settings, trace);
  if (!closeTrace(trace, message)) {
    return false;
  }
  if (hooks.betweenReads) {
    hooks.betweenReads();
  }
  try {
    RtpG192Writer writer;
    return openRtpG192Writer(writer, settings.output, message, packetFileSize) &&
           streamPacketFile(input, counts, profile, settings, writer, message) &&
           closeRtpG192Writer(writer, message);
  } catch (const std::bad_alloc&) {
    message = outOfMemoryWriting(settings);
    return false;
  }
}

// The whole stream in memory, its arrivals sorted as a whole: an input that
// cannot be read twice (`stream` already holds it), or a regular input whose
// arrival times wrap past 2^32, which its second read brings into memory.
bool runInMemory(G192Input& input, const WordCounts& counts, G192Bitstream& stream,
                 const DelayProfile& profile, const SimulationSettings& settings,
                 const RunHooks& hooks, std::string& message) {
  if (input.regular) {
    if (hooks.betweenReads) {
      hooks.betweenReads();
    }
    if (!reloadG192Bitstream(input, counts, stream, message)) {
      return false;
    }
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
    return writeRtpG192Bitstream(records, settings.output, message);
  } catch (const std::bad_alloc&) {
    message = outOfMemoryWriting(settings);
    return false;
  }
}

// The hand of the arrival order that puts each frame that leaves into the
// packet file. It holds the writer's position itself, and is copied, not
// pointed to, where it goes to a call: so the position can stay in
// registers while records are stored.
struct PacketFileHand {
  RtpG192Records records;
  void operator()(const RtpFrameRecord& record) { addRtpG192Record(records, record); }
};

}  // namespace

bool streamPacketFile(G192Input& input, const WordCounts& counts, const DelayProfile& profile,
                      const SimulationSettings& settings, RtpG192Writer& writer,
                      std::string& message) {
  if (!rewindG192Input(input, message)) {
    return false;
  }
  G192Reader reader;
  startG192Reader(reader, input, false);
  ChannelModel model = startChannelModel(profile, settings);
  ArrivalOrder order;
  startArrivalOrder(order, model.packetDuration,
                    *std::max_element(profile.entries.begin(), profile.entries.end()),
                    (counts.frames + model.framesPerPacket - 1) / model.framesPerPacket);
  std::uint64_t slot = 0;
  const std::vector<std::uint32_t> slotsAhead = slotsAheadOfEntries(order, profile);
  // In a local of its own: the vector's fields, whose address went to a
  // call, would be read back after every byte stored.
  const std::uint32_t* const aheadOf = slotsAhead.data();
  PacketFileHand write{startRtpG192Records(writer)};
  WordCountReader count = readWordCounts(counts);
  std::uint64_t left = counts.frames;  // frames the first read found, not read again yet
  WholeG192Frames whole = wholeG192Frames(reader);
  G192Frame frame;
  for (;;) {
    // The first read tells each frame's word count: the frame is taken as
    // one of that count, and anything else is read as it stands.
    const std::uint16_t expected = left != 0 ? detail::nextWordCount(count) : 0;
    if (left == 0 || !takeG192FrameOf(whole, expected, frame)) [[unlikely]] {
      endWholeG192Frames(reader, whole);
      // Before the reader reuses its block, the frames in flight that
      // still point into it take copies of their words.
      keepInFlightWords(order);
      const G192Read got = readG192Frame(reader, frame, message);
      whole = wholeG192Frames(reader);
      if (got == G192Read::unreadable) {
        return false;
      }
      if (got == G192Read::end && left == 0) {
        break;
      }
      if (got != G192Read::frame || left == 0 || frame.n != expected) {
        message = g192InputChanged(input);
        return false;
      }
    }
    --left;
    // Once a packet slot begins, nothing sent from now on arrives before
    // its sending time: whatever arrives by then is written.
    if (model.slotFrame == 0) {
      handOutArrivals(order, slot, write);
      ++slot;
    }
    // The frame is sent in the slot before `slot`, under the entry the
    // model is at.
    const std::uint32_t ahead = aheadOf[model.entryIndex];
    const FrameFate fate = sendFrame(model, frame.n);
    if (fate.sent && !fate.lost) [[likely]] {
      addArrivalLeaving(order, fate, frame, slot - 1 + ahead);
    }
  }
  handOutArrivals(order, std::numeric_limits<std::uint64_t>::max(), write);
  endRtpG192Records(write.records);
  return true;
}

bool runSimulation(const SimulationSettings& settings, std::string& message,
                   const RunHooks& hooks) {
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
  const bool streamed = input.regular && !hooks.sortWholeStream &&
                        !arrivalTimesMayWrap(counts.frames, profile, settings);
  if (!(streamed ? runStreamed(input, counts, profile, settings, hooks, message)
                 : runInMemory(input, counts, stream, profile, settings, hooks, message))) {
    return false;
  }
  if (input.regular && !g192InputUnchanged(input)) {
    message = g192InputChanged(input);
    return false;
  }
  return true;
}

int rtpsimMain(int argc, const char* const* argv) {
  // A closed pipe or a file size limit fails a write, which the writers
  // report, instead of ending the process without a word.
  ignoreWriteSignals();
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
