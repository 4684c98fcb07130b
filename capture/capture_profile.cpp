#include "capture/capture_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "capture/clock_drift.h"
#include "capture/stream_analysis.h"

namespace rtpsim {

namespace {

// The most entries a profile may have, as many as rtpsim-profile writes.
constexpr std::uint64_t kMaxEntries = 2147483647;
constexpr std::int64_t kMaxEntry = 2147483647;

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

void appendRun(std::vector<ProfileRun>& runs, std::int32_t entry, std::uint64_t count) {
  if (count == 0) {
    return;
  }
  if (!runs.empty() && runs.back().entry == entry) {
    runs.back().count += count;
  } else {
    runs.push_back({entry, count});
  }
}

std::uint64_t mostCommonStep(const std::vector<StreamPacket>& packets) {
  std::map<std::int64_t, std::uint64_t> steps;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    const std::int64_t step = packets[i].timestamp - packets[i - 1].timestamp;
    if (packets[i].sequence == packets[i - 1].sequence + 1 && step > 0) {
      ++steps[step];
    }
  }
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

// Where a gap of `slots` packet slots holds `lost` lost packets among silent
// ones, the offset in the gap of the k-th loss: spread evenly, each in the
// middle of its share of the gap.
std::uint64_t spreadLoss(std::uint64_t k, std::uint64_t lost, std::uint64_t slots) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(2 * k + 1) * slots) /
                                    (2 * static_cast<unsigned __int128>(lost)));
}

// The entries when only the packets tell the slots: between two packets in
// sending order, the timestamp step gives the slots, the missing sequence
// numbers the losses among them, and the other slots are silent, taking
// the delay of the packet before them. Where a gap holds both, a loss's
// slot is inferred: the packet after the gap carries the marker of a talk
// spurt's start when the silence ran up to it, so its losses are spread
// over the gap (a lost SID frame may lie anywhere in the silence); without
// the marker its spurt began before it, so the losses were that start and
// take the slots just before it.
void placeByTimestamps(const std::vector<StreamPacket>& packets,
                       const std::vector<std::int32_t>& delay, CaptureProfile& profile) {
  CaptureProfileSummary& summary = profile.summary;
  std::vector<ProfileRun>& runs = profile.runs;
  std::uint64_t entries = 0;
  const std::uint64_t duration = summary.packetDuration;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    appendRun(runs, delay[i], 1);
    ++entries;
    if (i + 1 == packets.size() || entries > kMaxEntries) {
      break;
    }
    const auto missing =
        static_cast<std::uint64_t>(packets[i + 1].sequence - packets[i].sequence - 1);
    const std::int64_t step = packets[i + 1].timestamp - packets[i].timestamp;
    std::uint64_t silent = 0;
    if (duration != 0 && step > 0) {
      const std::uint64_t slots =
          (2 * static_cast<std::uint64_t>(step) + duration) / (2 * duration);
      silent = slots > missing + 1 ? slots - missing - 1 : 0;
    }
    if (silent == 0 || missing == 0 || !packets[i + 1].marker) {
      appendRun(runs, delay[i], silent);
      appendRun(runs, -1, missing);
    } else {
      const std::uint64_t gap = missing + silent;
      std::uint64_t next = 0;  // the first slot of the gap not yet placed
      for (std::uint64_t k = 0; k < missing; ++k) {
        const std::uint64_t at = spreadLoss(k, missing, gap);
        appendRun(runs, delay[i], at - next);
        appendRun(runs, -1, 1);
        next = at + 1;
      }
      appendRun(runs, delay[i], gap - next);
    }
    if (silent != 0) {
      summary.lossesInSilence += missing;
    }
    entries += missing + silent;
    summary.silentSlots += silent;
  }
  summary.entries = entries;
}

// The entries when the sent stream tells the slots: the k-th packet in
// sending order went in the k-th slot that carried a frame, so a slot that
// carried one and has no packet is a loss, and an empty slot takes the
// delay of the packet before it (the first packet's, before the first).
// The stream's slots after the last packet captured were lost where they
// carried a frame.
bool placeBySentSlots(const std::vector<StreamPacket>& packets,
                      const std::vector<std::int32_t>& delay, const std::vector<bool>& sentSlots,
                      CaptureProfile& profile, std::string& message) {
  CaptureProfileSummary& summary = profile.summary;
  std::vector<ProfileRun>& runs = profile.runs;
  std::size_t slot = 0;
  std::int32_t before = delay.front();
  std::uint64_t sentSoFar = 0;  // slots that carried a frame, before `slot`
  const auto fillUpTo = [&](std::uint64_t sent) {
    // Slots up to and including the one of the `sent`-th frame-carrying slot.
    while (slot < sentSlots.size() && sentSoFar < sent) {
      if (sentSlots[slot]) {
        ++sentSoFar;
        if (sentSoFar < sent) {
          appendRun(runs, -1, 1);
        }
      } else {
        appendRun(runs, before, 1);
        ++summary.silentSlots;
      }
      ++slot;
    }
  };
  const std::int64_t first = packets.front().sequence;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto k = static_cast<std::uint64_t>(packets[i].sequence - first);
    fillUpTo(k + 1);
    if (sentSoFar < k + 1) {
      message = "the sent stream has " + std::to_string(sentSoFar) +
                " packets, fewer than the capture holds";
      return false;
    }
    appendRun(runs, delay[i], 1);
    before = delay[i];
  }
  // The rest of the stream: losses in the slots that sent, silence elsewhere.
  for (; slot < sentSlots.size(); ++slot) {
    if (sentSlots[slot]) {
      appendRun(runs, -1, 1);
    } else {
      appendRun(runs, before, 1);
      ++summary.silentSlots;
    }
  }
  summary.entries = sentSlots.size();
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

bool buildCaptureProfile(const RtpStream& stream, const CaptureProfileSettings& settings,
                         CaptureProfile& profile, std::string& message) {
  const std::uint8_t payloadType = mainPayloadType(stream);
  const std::optional<std::uint32_t> clock =
      settings.clockRate ? settings.clockRate : standardClockRate(payloadType);
  if (!clock) {
    message = "payload type " + std::to_string(payloadType) +
              " has no standard clock rate; give it with --clock-rate";
    return false;
  }
  const StreamAnalysis analysis = analyseStream(stream);
  const std::vector<StreamPacket>& packets = analysis.packets;

  CaptureProfileSummary& summary = profile.summary;
  summary = {};
  summary.packets = analysis.received;
  summary.lost = analysis.lost;
  summary.duplicates = analysis.duplicates;
  summary.reordered = analysis.reordered;
  summary.firstSequenceNumber = static_cast<std::uint16_t>(packets.front().sequence);
  summary.lastSequenceNumber = static_cast<std::uint16_t>(packets.back().sequence);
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
  } else {
    summary.packetDuration = mostCommonStep(packets);
  }

  // Capture time less sending time, from the first packet's, in units of
  // 1 / (clock x 1e9) s: exact for nanosecond capture times and any clock.
  const __int128 rate = *clock;
  const StreamPacket& first = packets.front();
  std::vector<__int128> offset(packets.size());
  LowerHull whole;
  LowerHull halves[2];
  const double unitsPerMs = static_cast<double>(*clock) * 1e6;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const __int128 sent = packets[i].timestamp - first.timestamp;
    offset[i] = (__int128{packets[i].captureTime} - first.captureTime) * rate -
                sent * kNanosecondsPerSecond;
    const DelayPoint point{static_cast<double>(sent) / *clock,
                           static_cast<double>(offset[i]) / unitsPerMs};
    addHullPoint(whole, point);
    addHullPoint(halves[2 * i < packets.size() ? 0 : 1], point);
  }
  const DriftEstimate drift = estimateDrift(whole, halves[0], halves[1]);
  summary.driftPpm = drift.ppm;
  summary.driftUncertaintyPpm = drift.uncertaintyPpm;
  const double durationSeconds =
      static_cast<double>(analysis.lastCaptureTime - analysis.firstCaptureTime) / 1e9;
  summary.driftRemoved = settings.removeDrift && driftIsSignificant(drift, durationSeconds);
  const double slope = drift.ppm / 1000;  // ms per s
  if (summary.driftRemoved) {
    for (std::size_t i = 0; i < packets.size(); ++i) {
      // slope ms/s x (sent / clock) s x (clock x 1e6) units per ms
      const long double sent = static_cast<long double>(packets[i].timestamp - first.timestamp);
      const long double correction = std::round(static_cast<long double>(slope) * sent * 1e6L);
      // Offsets stay below 2^97 units, so with corrections below 1e30 (2^100)
      // every sum here fits; a drift that would move one further is no
      // clock's drift but timestamps that jump.
      if (!(std::fabs(correction) < 1e30L)) {
        message = "the drift of " + formatDrift(summary.driftPpm) + " ppm cannot be removed";
        return false;
      }
      offset[i] -= static_cast<__int128>(correction);
    }
  }
  const __int128 smallest = *std::min_element(offset.begin(), offset.end());
  const __int128 unitsPerMsExact = rate * 1000000;

  std::vector<std::int32_t> delay(packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const __int128 ms = (2 * (offset[i] - smallest) + unitsPerMsExact) / (2 * unitsPerMsExact);
    const __int128 entry = ms + settings.baseDelay;
    if (entry > kMaxEntry) {
      message = "the delay of the packet with sequence number " +
                std::to_string(static_cast<std::uint16_t>(packets[i].sequence)) +
                " does not fit a profile entry (more than 2147483647 ms)";
      return false;
    }
    delay[i] = static_cast<std::int32_t>(entry);
  }
  summary.minDelay = *std::min_element(delay.begin(), delay.end());
  summary.maxDelay = *std::max_element(delay.begin(), delay.end());

  profile.runs.clear();
  summary.slotsFromStream = settings.sentSlots.has_value();
  if (settings.sentSlots) {
    if (settings.sentSlots->size() > kMaxEntries) {
      message = "the stream spans more than 2147483647 packet slots";
      return false;
    }
    if (!placeBySentSlots(packets, delay, *settings.sentSlots, profile, message)) {
      return false;
    }
  } else {
    placeByTimestamps(packets, delay, profile);
  }
  if (summary.entries > kMaxEntries) {
    message = "the stream spans more than 2147483647 packet slots";
    return false;
  }
  return true;
}

}  // namespace rtpsim
