#include "capture/capture_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "capture/capture_profile_internal.h"
#include "capture/clock_drift.h"
#include "capture/stream_analysis.h"

namespace rtpsim {

namespace {

// The most entries a profile may have, as many as rtpsim-profile writes.
constexpr std::uint64_t kMaxEntries = 2147483647;
constexpr std::int64_t kMaxEntry = 2147483647;

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

const char* const kTooManySlots = "the stream spans more than 2147483647 packet slots";

// Equal entries gathered into runs on their way to the sink, a block of
// runs at a time, with the count of every entry handed on.
struct RunSink {
  static constexpr std::size_t kBlockRuns = 4096;

  const ProfileEntries* sink = nullptr;  // none: only counted
  ProfileRun run{0, 0};                  // the last run, which may still grow
  std::vector<ProfileRun> block;         // the runs before it not yet handed on
  std::uint64_t entries = 0;
  bool failed = false;

  void add(std::int32_t entry, std::uint64_t count) {
    if (count == 0) {
      return;
    }
    entries += count;
    if (run.count != 0 && run.entry == entry) {
      run.count += count;
      return;
    }
    if (run.count != 0 && sink != nullptr) {
      block.push_back(run);
      if (block.size() == kBlockRuns) {
        handOn();
      }
    }
    run = {entry, count};
  }
  void flush() {
    if (run.count != 0 && sink != nullptr) {
      block.push_back(run);
    }
    run.count = 0;
    handOn();
  }
  void handOn() {
    if (!block.empty() && !failed) {
      failed = !(*sink)(block);
    }
    block.clear();
  }
};

// The most common of the timestamp steps between consecutive sequence
// numbers (the smallest of those tied), counted one packet at a time.
struct StepCounts {
  std::map<std::int64_t, std::uint64_t> steps;
  // The count of the last step counted, which most steps repeat.
  std::int64_t lastStep = 0;
  std::uint64_t* lastCount = nullptr;

  void add(const StreamPacket& before, const StreamPacket& packet) {
    const std::int64_t step = packet.timestamp - before.timestamp;
    if (packet.sequence == before.sequence + 1 && step > 0) {
      if (lastCount == nullptr || step != lastStep) {
        lastStep = step;
        lastCount = &steps[step];
      }
      ++*lastCount;
    }
  }
  std::uint64_t mostCommon() const {
    std::int64_t best = 0;
    std::uint64_t bestCount = 0;
    for (const auto& [step, count] : steps) {
      if (count > bestCount) {
        best = step;
        bestCount = count;
      }
    }
    return static_cast<std::uint64_t>(best);
  }
};

// Where a gap of `slots` packet slots holds `lost` lost packets among silent
// ones, the offset in the gap of the k-th loss: spread evenly, each in the
// middle of its share of the gap.
std::uint64_t spreadLoss(std::uint64_t k, std::uint64_t lost, std::uint64_t slots) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(2 * k + 1) * slots) /
                                    (2 * static_cast<unsigned __int128>(lost)));
}

// The packets in sending order with their delays in ms: the capture time
// less the sending time (the extended timestamp over the clock rate), from
// the first packet's, in units of 1 / (clock x 1e9) s, exact for nanosecond
// capture times and any clock; less the drift where it is removed; then
// less the smallest such offset, rounded to ms, plus the base delay.
struct DelayedPackets {
  SentPackets packets;
  __int128 rate = 0;
  std::int64_t firstTimestamp = 0;
  std::int64_t firstCaptureTime = 0;
  long double slope = 0;      // ms per s; 0: nothing removed
  bool removesDrift = false;  // slope is set
  __int128 smallest = 0;
  std::int32_t baseDelay = 0;
};

// offsetOf in full: in 128 bits where 64 do not hold it, the drift taken
// out where it is removed.
[[gnu::noinline]] __int128 offsetInFull(const DelayedPackets& d, const StreamPacket& p) {
  __int128 offset = 0;
  // In 64 bits where they fit, as they do for any real capture's times.
  std::int64_t captured = 0;
  std::int64_t sent = 0;
  std::int64_t sum = 0;
  if (!__builtin_sub_overflow(p.captureTime, d.firstCaptureTime, &captured) &&
      !__builtin_mul_overflow(captured, static_cast<std::int64_t>(d.rate), &captured) &&
      !__builtin_mul_overflow(p.timestamp - d.firstTimestamp, kNanosecondsPerSecond, &sent) &&
      !__builtin_sub_overflow(captured, sent, &sum)) {
    offset = sum;
  } else {
    offset = (__int128{p.captureTime} - d.firstCaptureTime) * d.rate -
             __int128{p.timestamp - d.firstTimestamp} * kNanosecondsPerSecond;
  }
  if (d.slope != 0) {
    // slope ms/s x (sent / clock) s x (clock x 1e6) units per ms, checked
    // to fit before.
    const auto ticks = static_cast<long double>(p.timestamp - d.firstTimestamp);
    offset -= static_cast<__int128>(std::round(d.slope * ticks * 1e6L));
  }
  return offset;
}

// Each packet's offset: inline where it is found in 64 bits, without drift
// to remove, as for any real capture's times; in full elsewhere.
[[gnu::always_inline]] inline __int128 offsetOf(const DelayedPackets& d, const StreamPacket& p) {
  std::int64_t captured = 0;
  std::int64_t sent = 0;
  std::int64_t sum = 0;
  if (!d.removesDrift && !__builtin_sub_overflow(p.captureTime, d.firstCaptureTime, &captured) &&
      !__builtin_mul_overflow(captured, static_cast<std::int64_t>(d.rate), &captured) &&
      !__builtin_mul_overflow(p.timestamp - d.firstTimestamp, kNanosecondsPerSecond, &sent) &&
      !__builtin_sub_overflow(captured, sent, &sum)) {
    return sum;
  }
  return offsetInFull(d, p);
}

// `units` (0 or more) of 1 / (rate x 1e9) s in ms, rounded to the nearest,
// halves up.
inline __int128 roundedMs(__int128 units, __int128 rate) {
  const __int128 unitsPerMs = rate * 1000000;
  // In 64 bits where they fit, as they do for any delay and clock of a
  // real capture: a division of 128 bits costs several times as much.
  if (units <= INT64_MAX) {
    const auto u = static_cast<std::uint64_t>(units);
    const auto perMs = static_cast<std::uint64_t>(unitsPerMs);
    const std::uint64_t rest = u % perMs;
    return static_cast<__int128>(u / perMs + (rest >= perMs - rest ? 1 : 0));
  }
  return (2 * units + unitsPerMs) / (2 * unitsPerMs);
}

inline __int128 delayOf(const DelayedPackets& d, const StreamPacket& p) {
  return roundedMs(offsetOf(d, p) - d.smallest, d.rate) + d.baseDelay;
}

// The entries when only the packets tell the slots: between two packets in
// sending order, the timestamp step gives the slots, the missing sequence
// numbers the losses among them, and the other slots are silent, taking
// the delay of the packet before them. Where a gap holds both, a loss's
// slot is inferred: the packet after the gap carries the marker of a talk
// spurt's start when the silence ran up to it, so its losses are spread
// over the gap (a lost SID frame may lie anywhere in the silence); without
// the marker its spurt began before it, so the losses were that start and
// take the slots just before it. Stops once past the most entries.
void placeByTimestamps(DelayedPackets delayed, std::uint64_t duration, RunSink& out,
                       CaptureProfileSummary& summary) {
  StreamPacket packet;
  StreamPacket next;
  if (!nextSentPacket(delayed.packets, packet)) {
    return;
  }
  for (;;) {
    // Counted only, the entries need no delays.
    const auto delay =
        out.sink != nullptr ? static_cast<std::int32_t>(delayOf(delayed, packet)) : 0;
    out.add(delay, 1);
    if (out.entries > kMaxEntries || !nextSentPacket(delayed.packets, next)) {
      return;
    }
    const auto missing = static_cast<std::uint64_t>(next.sequence - packet.sequence - 1);
    const std::int64_t step = next.timestamp - packet.timestamp;
    std::uint64_t silent = 0;
    if (duration != 0 && step > 0) {
      const std::uint64_t slots = detail::slotsOfStep(static_cast<std::uint64_t>(step), duration);
      silent = slots > missing + 1 ? slots - missing - 1 : 0;
    }
    if (silent == 0 || missing == 0 || !next.marker) {
      out.add(delay, silent);
      out.add(-1, missing);
    } else {
      const std::uint64_t gap = missing + silent;
      std::uint64_t at = 0;  // the first slot of the gap not yet placed
      for (std::uint64_t k = 0; k < missing && out.entries <= kMaxEntries; ++k) {
        const std::uint64_t loss = spreadLoss(k, missing, gap);
        out.add(delay, loss - at);
        out.add(-1, 1);
        at = loss + 1;
      }
      out.add(delay, gap - at);
    }
    if (silent != 0) {
      summary.lossesInSilence += missing;
    }
    summary.silentSlots += silent;
    packet = next;
  }
}

// The entries when the sent stream tells the slots: the k-th packet in
// sending order went in the k-th slot that carried a frame, so a slot that
// carried one and has no packet is a loss, and an empty slot takes the
// delay of the packet before it (the first packet's, before the first).
// The stream's slots after the last packet captured were lost where they
// carried a frame.
bool placeBySentSlots(DelayedPackets delayed, const std::vector<bool>& sentSlots, RunSink& out,
                      CaptureProfileSummary& summary, std::string& message) {
  std::size_t slot = 0;
  std::uint64_t sentSoFar = 0;  // slots that carried a frame, before `slot`
  std::int32_t before = 0;
  StreamPacket packet;
  std::int64_t first = 0;
  bool any = false;
  while (nextSentPacket(delayed.packets, packet)) {
    const auto delay =
        out.sink != nullptr ? static_cast<std::int32_t>(delayOf(delayed, packet)) : 0;
    if (!any) {
      first = packet.sequence;
      before = delay;
      any = true;
    }
    const auto k = static_cast<std::uint64_t>(packet.sequence - first);
    // The slots up to and including the k-th that carried a frame.
    while (slot < sentSlots.size() && sentSoFar < k + 1) {
      if (sentSlots[slot]) {
        ++sentSoFar;
        if (sentSoFar < k + 1) {
          out.add(-1, 1);
        }
      } else {
        out.add(before, 1);
        ++summary.silentSlots;
      }
      ++slot;
    }
    if (sentSoFar < k + 1) {
      message = "the sent stream has " + std::to_string(sentSoFar) +
                " packets, fewer than the capture holds";
      return false;
    }
    out.add(delay, 1);
    before = delay;
  }
  // The rest of the stream: losses in the slots that sent, silence elsewhere.
  for (; slot < sentSlots.size(); ++slot) {
    if (sentSlots[slot]) {
      out.add(-1, 1);
    } else {
      out.add(before, 1);
      ++summary.silentSlots;
    }
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> standardClockRate(std::uint8_t payloadType) {
  switch (payloadType) {
    case 0:   // PCMU
    case 3:   // GSM
    case 4:   // G723
    case 5:   // DVI4
    case 7:   // LPC
    case 8:   // PCMA
    case 9:   // G722, whose RTP clock runs at 8000 Hz
    case 12:  // QCELP
    case 13:  // CN
    case 15:  // G728
    case 18:  // G729
      return 8000;
    case 6:  // DVI4
      return 16000;
    case 10:  // L16 stereo
    case 11:  // L16 mono
      return 44100;
    case 16:  // DVI4
      return 11025;
    case 17:  // DVI4
      return 22050;
    case 14:  // MPA
    case 25:  // CelB
    case 26:  // JPEG
    case 28:  // nv
    case 31:  // H261
    case 32:  // MPV
    case 33:  // MP2T
    case 34:  // H263
      return 90000;
    default:
      return std::nullopt;
  }
}

std::string formatDrift(double ppm) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", ppm);
  const std::string s = text;
  return s == "-0.00" ? "0.00" : s;
}

bool makeCaptureProfile(RtpStream& stream, const CaptureProfileSettings& settings,
                        CaptureProfileSummary& summary, const ProfileEntries& entries,
                        std::string& message) {
  const std::uint8_t payloadType = mainPayloadType(stream);
  const std::optional<std::uint32_t> clock =
      settings.clockRate ? settings.clockRate : standardClockRate(payloadType);
  if (!clock) {
    message = "payload type " + std::to_string(payloadType) +
              " has no standard clock rate; give it with --clock-rate";
    return false;
  }
  const StreamAnalysis analysis = analyseStream(stream);

  summary = {};
  summary.packets = analysis.received;
  summary.lost = analysis.lost;
  summary.duplicates = analysis.duplicates;
  summary.reordered = analysis.reordered;
  summary.clockRate = *clock;
  if (settings.packetDurationMs) {
    const double ticks = std::round(*settings.packetDurationMs * *clock / 1000);
    if (!(ticks >= 1)) {
      message = "the packet duration is less than one unit of the " + std::to_string(*clock) +
                " Hz clock";
      return false;
    }
    // No timestamp step exceeds 2^32 units, so a longer duration finds no
    // silent slot either.
    summary.packetDuration = static_cast<std::uint64_t>(std::min(ticks, 4294967296.0));
  }

  // One pass for the first and last packets, the common step and the
  // drift (from the offsets as captured).
  DelayedPackets delayed;
  delayed.packets = sentPackets(stream);
  delayed.rate = *clock;
  delayed.baseDelay = settings.baseDelay;
  StepCounts steps;
  LowerHull halves[2];
  const double unitsPerMs = static_cast<double>(*clock) * 1e6;
  StreamPacket first;
  StreamPacket last;
  // The smallest offset, and the largest, whose delay is the largest; as
  // captured, and again below where the drift is removed.
  __int128 largest = 0;
  // The timestamp steps forward, for a bound on the entries.
  std::uint64_t stepsForward = 0;
  {
    SentPackets packets = sentPackets(stream);
    nextSentPacket(packets, first);
    delayed.firstTimestamp = first.timestamp;
    delayed.firstCaptureTime = first.captureTime;
    last = first;
    delayed.smallest = largest = offsetOf(delayed, first);
    // The points go to the hull of their half a block at a time.
    constexpr std::size_t kHullBlock = 1024;
    std::vector<DelayPoint> block;
    block.reserve(kHullBlock);
    std::size_t half = 0;
    std::uint64_t i = 0;
    for (StreamPacket p = first;; ++i) {
      const __int128 offset = offsetOf(delayed, p);
      delayed.smallest = std::min(delayed.smallest, offset);
      largest = std::max(largest, offset);
      const std::size_t pointHalf = 2 * i < analysis.sent ? 0 : 1;
      if (pointHalf != half || block.size() == kHullBlock) {
        addHullPoints(halves[half], block);
        block.clear();
        half = pointHalf;
      }
      block.push_back({static_cast<double>(p.timestamp - first.timestamp) / *clock,
                       detail::toDouble(offset) / unitsPerMs});
      if (!nextSentPacket(packets, p)) {
        addHullPoints(halves[half], block);
        break;
      }
      steps.add(last, p);
      if (p.timestamp > last.timestamp) {
        stepsForward += static_cast<std::uint64_t>(p.timestamp - last.timestamp);
      }
      last = p;
    }
  }
  summary.firstSequenceNumber = static_cast<std::uint16_t>(first.sequence);
  summary.lastSequenceNumber = static_cast<std::uint16_t>(last.sequence);
  if (!settings.packetDurationMs) {
    summary.packetDuration = steps.mostCommon();
  }
  const DriftEstimate drift = estimateDrift(halves[0], halves[1]);
  summary.driftPpm = drift.ppm;
  summary.driftUncertaintyPpm = drift.uncertaintyPpm;
  const double durationSeconds =
      static_cast<double>(analysis.lastCaptureTime - analysis.firstCaptureTime) / 1e9;
  summary.driftRemoved = settings.removeDrift && driftIsSignificant(drift, durationSeconds);
  if (summary.driftRemoved) {
    const long double slope = static_cast<long double>(drift.ppm) / 1000;  // ms per s
    SentPackets packets = sentPackets(stream);
    for (StreamPacket p; nextSentPacket(packets, p);) {
      const long double sent = static_cast<long double>(p.timestamp - first.timestamp);
      const long double correction = std::round(slope * sent * 1e6L);
      // Offsets stay below 2^97 units, so with corrections below 1e30
      // (2^100) every sum here fits; a drift that would move one further is
      // no clock's drift but timestamps that jump.
      if (!(std::fabs(correction) < 1e30L)) {
        message = "the drift of " + formatDrift(summary.driftPpm) + " ppm cannot be removed";
        return false;
      }
    }
    delayed.slope = slope;
    delayed.removesDrift = true;
    packets = sentPackets(stream);
    StreamPacket p;
    nextSentPacket(packets, p);
    delayed.smallest = largest = offsetOf(delayed, p);
    while (nextSentPacket(packets, p)) {
      const __int128 offset = offsetOf(delayed, p);
      delayed.smallest = std::min(delayed.smallest, offset);
      largest = std::max(largest, offset);
    }
  }
  {
    const __int128 most = roundedMs(largest - delayed.smallest, delayed.rate) + settings.baseDelay;
    if (most > kMaxEntry) {
      // The first packet in sending order that does not fit.
      SentPackets packets = sentPackets(stream);
      StreamPacket p;
      while (nextSentPacket(packets, p) && delayOf(delayed, p) <= kMaxEntry) {
      }
      message = "the delay of the packet with sequence number " +
                std::to_string(static_cast<std::uint16_t>(p.sequence)) +
                " does not fit a profile entry (more than 2147483647 ms)";
      return false;
    }
    summary.minDelay = settings.baseDelay;
    summary.maxDelay = static_cast<std::int32_t>(most);
  }

  summary.slotsFromStream = settings.sentSlots.has_value();
  if (settings.sentSlots && settings.sentSlots->size() > kMaxEntries) {
    message = kTooManySlots;
    return false;
  }
  // Placed twice: counted first, so that nothing is handed out of a
  // profile that cannot be made, then handed out. Placed by timestamps,
  // each gap between packets takes its missing sequence numbers and at most
  // one slot more than its timestamp step has packet durations: where
  // that bound stays within the most entries, the count is not needed.
  const std::uint64_t sequenceSpan = static_cast<std::uint64_t>(last.sequence - first.sequence) + 1;
  const std::uint64_t duration = summary.packetDuration;
  const bool mayOverflow =
      settings.sentSlots.has_value() ||
      sequenceSpan + (duration != 0 ? stepsForward / duration + analysis.sent : 0) > kMaxEntries;
  const CaptureProfileSummary figures = summary;
  for (const bool handOut : {false, true}) {
    if (!handOut && !mayOverflow) {
      continue;
    }
    summary = figures;
    RunSink out;
    out.sink = handOut ? &entries : nullptr;
    if (settings.sentSlots) {
      if (!placeBySentSlots(delayed, *settings.sentSlots, out, summary, message)) {
        return false;
      }
    } else {
      placeByTimestamps(delayed, summary.packetDuration, out, summary);
    }
    out.flush();
    if (out.failed) {
      return false;
    }
    summary.entries = out.entries;
    if (summary.entries > kMaxEntries) {
      message = kTooManySlots;
      return false;
    }
  }
  return true;
}

bool buildCaptureProfile(RtpStream& stream, const CaptureProfileSettings& settings,
                         CaptureProfile& profile, std::string& message) {
  profile.runs.clear();
  const ProfileEntries collect = [&profile](std::span<const ProfileRun> runs) {
    profile.runs.insert(profile.runs.end(), runs.begin(), runs.end());
    return true;
  };
  return makeCaptureProfile(stream, settings, profile.summary, collect, message);
}

}  // namespace rtpsim
