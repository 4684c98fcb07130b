/*
 * Turns the finished figures of a profile into the text shown to the user, one labelled line after
 * another, built up in a single string. It measures nothing but the stream's main payload type:
 * the counts come from the capture contents, and the rest from a summary that makeCaptureProfile
 * must have filled first. Nothing is printed here; the caller gets the string and writes it out.
 */
#include "capture/capture_summary.h"

#include <cinttypes>
#include <cstdio>

#include "capture/stream_list.h"

namespace rtpsim {

namespace {

// A span of timestamp units in ms: whole when it is, else three decimals.
std::string formatDuration(std::uint64_t units, std::uint32_t clockRate) {
  // The remainder test is done in integers, so whole results print without decimals: 160 units at
  // 8000 Hz give 20, while 1024 at 44100 Hz give 23.220. The clock rate divides, so it must not be
  // 0.
  if (units * 1000 % clockRate == 0) {
    return std::to_string(units * 1000 / clockRate);
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(units) * 1000 / clockRate);
  return text;
}

}  // namespace

std::string formatCaptureSummary(const CaptureContents& contents, const RtpStream& stream,
                                 const CaptureProfileSummary& summary, bool mostPackets,
                                 bool removeDriftAsked) {
  const CaptureCounts& counts = contents.counts;
  std::string text = "stream:   " + formatEndpoint(stream.source) + " -> " +
                     formatEndpoint(stream.destination) + ", SSRC " + formatSsrc(stream.ssrc) +
                     ", payload type " + std::to_string(mainPayloadType(stream));
  if (mostPackets) {
    text += " (the most packets of " + std::to_string(contents.streams.size()) +
            (contents.streams.size() == 1 ? " stream)" : " streams)");
  }
  text += "\ncapture:  " + std::to_string(counts.frames) + " frames; skipped " +
          std::to_string(counts.fragments) + " fragments, " +
          std::to_string(counts.otherProtocols) + " of other protocols, " +
          std::to_string(counts.damaged) + " damaged, " + std::to_string(counts.cutShort) +
          " cut short by the snapshot length\n";
  text += "packets:  " + std::to_string(summary.packets) + " received, " +
          std::to_string(summary.lost) + " lost, " + std::to_string(summary.duplicates) +
          " duplicated, " + std::to_string(summary.reordered) + " reordered (sequence numbers " +
          std::to_string(summary.firstSequenceNumber) + " to " +
          std::to_string(summary.lastSequenceNumber) + ")\n";
  // A packet duration of 0 means that no timestamp step showed one, so it prints as unknown rather
  // than as 0 ms.
  text += "entries:  " + std::to_string(summary.entries) + ", of which " +
          std::to_string(summary.silentSlots) + " for silent slots (packet duration " +
          (summary.packetDuration != 0
               ? formatDuration(summary.packetDuration, summary.clockRate) + " ms"
               : std::string("unknown")) +
          ", clock " + std::to_string(summary.clockRate) + " Hz)\n";
  // With slots from the sent stream no loss position is inferred, and the count would stay 0
  // whatever was lost.
  if (!summary.slotsFromStream) {
    text += "losses placed in silence: " + std::to_string(summary.lossesInSilence) + "\n";
  }
  // The two escaped bytes are the plus-minus sign in UTF-8.
  text += "drift:    " + formatDrift(summary.driftPpm) + " ppm (" +
          (summary.driftUncertaintyPpm ? "\xC2\xB1" + formatDrift(*summary.driftUncertaintyPpm)
                                       : std::string("uncertainty unknown")) +
          ")";
  // driftRemoved is false both when removal was not asked for and when the drift was not
  // significant; the flag tells these apart.
  if (removeDriftAsked) {
    text += summary.driftRemoved ? ", removed" : ", not significant: not removed";
  }
  text += "\n";
  // The lower figure equals the base delay, as delays are measured from the smallest offset.
  text += "delay:    " + std::to_string(summary.minDelay) + " to " +
          std::to_string(summary.maxDelay) + " ms\n";
  return text;
}

}  // namespace rtpsim
