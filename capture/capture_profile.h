// Turning one captured RTP stream into a delay and error profile: one entry
// per packet slot from the first sequence number to the last, in sending
// order. A packet that arrived gets its delay in ms (its capture time less
// its sending time, the extended RTP timestamp over the clock rate, less
// the smallest such difference of the stream, plus a base delay); a
// missing sequence number is a lost packet (-1); a slot in which the
// sender sent nothing (the timestamp advancing by more than one packet
// duration) gets the delay of the packet before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/rtp_streams.h"

namespace rtpsim {

struct CaptureProfileSettings {
  std::optional<std::uint32_t> clockRate;  // unset: the payload type's standard rate
  std::int32_t baseDelay = 0;              // ms, added to every delay
  std::optional<double> packetDurationMs;  // unset: the most common timestamp step
  bool removeDrift = false;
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
  std::uint32_t clockRate = 0;
  std::uint64_t packetDuration = 0;  // in timestamp units; 0 when no step shows it
  double driftPpm = 0;               // how much faster the capture clock ran
  std::int32_t minDelay = 0;
  std::int32_t maxDelay = 0;
};

struct CaptureProfile {
  std::vector<ProfileRun> runs;
  CaptureProfileSummary summary;
};

// The clock rate RFC 3551 gives a static payload type, if any.
std::optional<std::uint32_t> standardClockRate(std::uint8_t payloadType);

// Builds the profile of `stream` (at least one packet). Fails with a message
// (no program name, no newline) when the clock rate is unknown, the packet
// duration is under one timestamp unit, a delay does not fit an entry, or
// the profile would have more entries than rtpsim reads.
bool buildCaptureProfile(const RtpStream& stream, const CaptureProfileSettings& settings,
                         CaptureProfile& profile, std::string& message);

// Drift in ppm as the summary prints it: two decimals, never "-0.00".
std::string formatDrift(double ppm);

}  // namespace rtpsim
