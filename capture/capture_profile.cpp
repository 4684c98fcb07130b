#include "capture/capture_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "capture/stream_analysis.h"

namespace rtpsim {

namespace {

// The most entries a profile may have, as many as rtpsim-profile writes.
constexpr std::uint64_t kMaxEntries = 2147483647;
constexpr std::int64_t kMaxEntry = 2147483647;

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

struct Point {
  double x;  // sending time in s from the first packet
  double y;  // capture time less sending time in ms, from the first packet's
};

// The slope, in ms per s, of the line under every point that lies highest at
// the points' mean sending time: the edge of their lower convex hull over
// that time. Summing the distances from the points down to a line that none
// lies below, that line gives the least sum, so it follows the floor of the
// delays, the packets that queued least.
double lowerEnvelopeSlope(std::vector<Point> points) {
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  double mean = 0;
  for (const Point& p : points) {
    mean += p.x;
  }
  mean /= static_cast<double>(points.size());
  std::vector<Point> hull;
  for (const Point& p : points) {
    if (!hull.empty() && hull.back().x == p.x) {
      continue;  // a lower point at the same time came first
    }
    while (hull.size() >= 2) {
      const Point& a = hull[hull.size() - 2];
      const Point& b = hull.back();
      if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) > 0) {
        break;
      }
      hull.pop_back();
    }
    hull.push_back(p);
  }
  for (std::size_t j = 0; j + 1 < hull.size(); ++j) {
    if (hull[j + 1].x >= mean) {
      return (hull[j + 1].y - hull[j].y) / (hull[j + 1].x - hull[j].x);
    }
  }
  return 0;
}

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
  std::vector<Point> points(packets.size());
  const double unitsPerMs = static_cast<double>(*clock) * 1e6;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const __int128 sent = packets[i].timestamp - first.timestamp;
    offset[i] = (__int128{packets[i].captureTime} - first.captureTime) * rate -
                sent * kNanosecondsPerSecond;
    points[i] = {static_cast<double>(sent) / *clock, static_cast<double>(offset[i]) / unitsPerMs};
  }
  const double slope = lowerEnvelopeSlope(points);  // ms per s
  summary.driftPpm = slope * 1000;
  if (settings.removeDrift) {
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

  std::vector<ProfileRun>& runs = profile.runs;
  runs.clear();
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
    // A sender marks the first packet of a talk spurt: when the packet after
    // the gap carries the mark, the silence came just before it and the
    // losses before that; otherwise the spurt's start was lost, after the
    // silence.
    if (packets[i + 1].marker) {
      appendRun(runs, -1, missing);
      appendRun(runs, delay[i], silent);
    } else {
      appendRun(runs, delay[i], silent);
      appendRun(runs, -1, missing);
    }
    entries += missing + silent;
    summary.silentSlots += silent;
  }
  if (entries > kMaxEntries) {
    message = "the stream spans more than 2147483647 packet slots";
    return false;
  }
  summary.entries = entries;
  return true;
}

}  // namespace rtpsim
