// The summary of a profile made from a capture, as rtpsim-profile prints it
// on standard error: which stream, what the capture held besides it, and
// the figures of the profile.
#pragma once

#include <string>

#include "capture/capture_profile.h"
#include "capture/rtp_streams.h"

namespace rtpsim {

// Six lines, each "LABEL: figures": stream, capture, packets, entries,
// drift, delay. `mostPackets` says that the stream was chosen for having
// the most packets, `removeDriftAsked` that --remove-drift was given (the summary
// says whether the drift was then removed).
std::string formatCaptureSummary(const CaptureContents& contents, const RtpStream& stream,
                                 const CaptureProfileSummary& summary, bool mostPackets,
                                 bool removeDriftAsked);

}  // namespace rtpsim
