// rtpsim-profile --from-capture: the streams of a capture listed, or one of
// them turned into a delay and error profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/capture_profile.h"

namespace rtpsim {

struct CaptureToolOptions {
  std::string capturePath;  // "-": standard input
  bool listStreams = false;
  std::optional<std::uint32_t> ssrc;
  std::optional<std::uint16_t> port;
  CaptureProfileSettings profile;
  std::string streamPath;             // the G.192 stream that was sent; empty: none
  std::uint32_t framesPerPacket = 1;  // of that stream
  std::string outputPath = "-";       // the profile or the list; "-": standard output
};

// Reads the capture, then writes the stream list, or the profile of the
// chosen stream followed by its summary on standard error. On failure
// returns false with one message (no program name, no newline); an output
// file is then left as it was.
bool runFromCapture(const CaptureToolOptions& options, std::string& message);

}  // namespace rtpsim
