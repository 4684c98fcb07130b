// Turning one captured RTP stream into a delay and error profile: one entry
// per packet slot from the first sequence number to the last, in sending
// order. A packet that arrived gets its delay in ms (its capture time less
// its sending time, the extended RTP timestamp over the clock rate, less
// the smallest such difference of the stream, plus a base delay); a
// missing sequence number is a lost packet (-1); a slot in which the
// sender sent nothing (the timestamp advancing by more than one packet
// duration) gets the delay of the packet before it, and the losses of such
// a gap are placed by the marker bit after it. Given the stream that was
// sent, its slots place every packet instead, over the whole stream. The
// drift between the clocks is estimated (clock_drift.h) and removed on
// request where it is significant.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/rtp_streams.h"

namespace rtpsim {

struct CaptureProfileSettings {
  std::optional<std::uint32_t> clockRate;  // unset: the payload type's standard rate
  std::int32_t baseDelay = 0;              // ms, added to every delay
  std::optional<double> packetDurationMs;  // unset: the most common timestamp step
  bool removeDrift = false;
  // Set from the stream that was sent: per packet slot, whether any of its
  // frames was sent. Then the k-th packet in sending order is the k-th slot
  // that sent, and the entries cover every slot of the stream.
  std::optional<std::vector<bool>> sentSlots;
};

// `count` equal entries in a row (a run of losses or of silent slots is one
// run, however long).
struct ProfileRun {
  std::int32_t entry = 0;
  std::uint64_t count = 1;

  friend bool operator==(const ProfileRun&, const ProfileRun&) = default;
};

struct CaptureProfileSummary {
  std::uint64_t packets = 0;  // captured, duplicates included
  std::uint64_t lost = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t reordered = 0;
  std::uint16_t firstSequenceNumber = 0;
  std::uint16_t lastSequenceNumber = 0;
  std::uint64_t entries = 0;
  std::uint64_t silentSlots = 0;
  std::uint64_t lossesInSilence = 0;  // losses whose slot among silent ones was inferred
  bool slotsFromStream = false;       // the slots came from the sent stream
  std::uint32_t clockRate = 0;
  std::uint64_t packetDuration = 0;           // in timestamp units; 0 when no step shows it
  double driftPpm = 0;                        // how much faster the capture clock ran
  std::optional<double> driftUncertaintyPpm;  // unset: the halves cannot tell
  bool driftRemoved = false;                  // asked for, and significant
  std::int32_t minDelay = 0;
  std::int32_t maxDelay = 0;
};

struct CaptureProfile {
  std::vector<ProfileRun> runs;
  CaptureProfileSummary summary;
};

// The clock rate RFC 3551 gives a static payload type, if any.
std::optional<std::uint32_t> standardClockRate(std::uint8_t payloadType);

// Where the entries of a profile go, run by run in order, a block of runs
// at a time; false: stop (the sink has said why).
using ProfileEntries = std::function<bool(std::span<const ProfileRun>)>;

// Makes the profile of `stream` (its packets kept, at least one; they are
// reordered, stream_analysis.h): hands its runs to `entries` and fills
// `summary`. Fails with a message (no program name, no newline), before any
// entry is handed out, when the clock rate is unknown, the packet duration
// is under one timestamp unit, a delay does not fit an entry, the sent
// stream has fewer packets than the capture, or the profile would have more
// entries than rtpsim reads; or when `entries` stops.
bool makeCaptureProfile(RtpStream& stream, const CaptureProfileSettings& settings,
                        CaptureProfileSummary& summary, const ProfileEntries& entries,
                        std::string& message);

// The same, the runs gathered in `profile`.
bool buildCaptureProfile(RtpStream& stream, const CaptureProfileSettings& settings,
                         CaptureProfile& profile, std::string& message);

// Drift in ppm as the summary prints it: two decimals, never "-0.00".
std::string formatDrift(double ppm);

}  // namespace rtpsim
