// The capture stages after the capture readers, over arbitrary frames:
// dissection, the RTP streams and their counters, their list, and the
// profile and summary of each stream.
//
// Input layout: byte 0 picks the link type (of the eight read), byte 1 the
// settings (bit 0: frames cut by the snapshot length; bit 1: remove the
// drift; bit 2: byte 2 is the packet duration in ms; bit 3: the slots come
// from a sent stream, byte 2's eight bits telling in turn whether a slot
// sent, for twice the slots of the stream's sequence numbers), byte 3 the clock rate
// in kHz (0: the payload type's standard rate); then frames, each a 16-bit
// big-endian length, a 16-bit big-endian gap in ms since the frame before,
// and that many bytes (cut short at the end of the input).
//
// Checks: every frame is counted once (in a stream or skipped); each stream
// has at least two packets, all kept; the list has a line per stream under
// its header (and one for the frames cut short); the counters kept while
// reading agree with the analysis of the kept packets (the frames come in
// time order); and a profile has the entries its summary says: one per
// slot, -1 for each loss, the silent slots, every delay within the
// summary's range (with a sent stream: one entry per slot of it, -1 for
// each slot that sent and has no packet).
#include <pcap/dlt.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "capture/capture_profile.h"
#include "capture/capture_summary.h"
#include "capture/rtp_streams.h"
#include "capture/stream_list.h"

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

constexpr int kLinkTypes[] = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW,
                              DLT_IPV4,   DLT_IPV6,      DLT_NULL,       DLT_LOOP};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rtpsim;
  if (size < 4) {
    return 0;
  }
  const int linkType = kLinkTypes[data[0] % 8];
  const bool cut = (data[1] & 1) != 0;
  CaptureProfileSettings settings;
  settings.removeDrift = (data[1] & 2) != 0;
  if ((data[1] & 4) != 0) {
    settings.packetDurationMs = data[2];
  }
  if (data[3] != 0) {
    settings.clockRate = std::uint32_t{data[3]} * 1000;
  }

  // Read twice, as a profile reads (every stream keeps its packets) and as
  // a stream list reads (counters only).
  StreamCollector collector;
  StreamCollector counted;
  counted.kept.any = false;
  std::uint64_t frames = 0;
  std::int64_t time = 1766400000LL * 1000000000;
  for (std::size_t at = 4; at + 4 <= size;) {
    const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
    time += (std::int64_t{data[at + 2]} << 8 | data[at + 3]) * 1000000;
    at += 4;
    const std::size_t take = length < size - at ? length : size - at;
    addFrame(collector, linkType, std::span<const std::uint8_t>(data + at, take), cut, time);
    addFrame(counted, linkType, std::span<const std::uint8_t>(data + at, take), cut, time);
    ++frames;
    at += take;
  }
  CaptureContents contents = finishStreams(std::move(collector));
  const CaptureContents listed = finishStreams(std::move(counted));
  check(listed.streams.size() == contents.streams.size());
  const CaptureCounts& counts = contents.counts;
  std::uint64_t inStreams = 0;
  for (const RtpStream& stream : contents.streams) {
    check(stream.received >= 2 && stream.packets && stream.packets->size() == stream.received);
    inStreams += stream.received;
  }
  check(counts.frames == frames);
  check(inStreams + counts.fragments + counts.otherProtocols + counts.damaged + counts.cutShort ==
        frames);

  const std::string list = formatStreamList(listed);
  std::size_t lines = 0;
  for (char c : list) {
    lines += c == '\n' ? 1 : 0;
  }
  check(lines == contents.streams.size() + 1 + (counts.cutShort != 0 ? 1 : 0));

  for (std::size_t i = 0; i < contents.streams.size(); ++i) {
    RtpStream& stream = contents.streams[i];
    check(!listed.streams[i].packets && listed.streams[i].received == stream.received);
    const std::uint64_t listedLost = lostPackets(listed.streams[i]);
    CaptureProfileSettings streamSettings = settings;
    std::uint64_t sending = 0;
    if ((data[1] & 8) != 0) {
      const std::uint64_t span = listedLost + stream.received;  // at least the sequence numbers
      std::vector<bool> slots(2 * span);
      for (std::size_t k = 0; k < slots.size(); ++k) {
        slots[k] = ((data[2] >> (k % 8)) & 1) != 0;
        sending += slots[k] ? 1 : 0;
      }
      streamSettings.sentSlots = std::move(slots);
    }
    CaptureProfile profile;
    std::string message;
    if (!buildCaptureProfile(stream, streamSettings, profile, message)) {
      check(!message.empty());
      continue;
    }
    const CaptureProfileSummary& s = profile.summary;
    std::uint64_t entries = 0;
    std::uint64_t losses = 0;
    for (const ProfileRun& run : profile.runs) {
      check(run.count > 0);
      entries += run.count;
      if (run.entry == -1) {
        losses += run.count;
      } else {
        check(run.entry >= s.minDelay && run.entry <= s.maxDelay);
      }
    }
    check(entries == s.entries && entries <= 2147483647u);
    check(s.lost == listedLost && s.packets == stream.received);
    if (streamSettings.sentSlots) {
      check(s.entries == streamSettings.sentSlots->size() && s.lossesInSilence == 0);
      check(losses == sending - (s.packets - s.duplicates));
      check(s.silentSlots == s.entries - sending);
    } else {
      check(losses == s.lost);
      check(s.entries == s.lost + s.silentSlots + (s.packets - s.duplicates));
    }
    check(s.minDelay >= settings.baseDelay);
    check(!formatCaptureSummary(contents, stream, s, true, settings.removeDrift).empty());
  }
  return 0;
}
