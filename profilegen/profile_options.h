// The command line of rtpsim-profile: which models shape the generated delay
// and error profile, with what parameters, and where it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "capture/capture_tool.h"
#include "profilegen/gilbert_elliott.h"

namespace rtpsim {

// The shape of the jitter term added to the base delay.
enum class JitterDistribution {
  uniform,       // uniform on [-J, +J]
  normal,        // standard deviation J
  pareto,        // Pareto of shape 3, shifted and scaled to mean 0 and standard deviation J
  paretoNormal,  // a quarter of a normal term plus three quarters of a Pareto term
};

struct ProfileOptions {
  std::uint32_t count = 0;  // entries to write, at least 1
  std::uint64_t seed = 1;
  double lossRate = 0;                           // long-run share of lost packets
  std::optional<double> burstLength;             // mean loss burst; set: two-state loss model
  std::optional<GilbertElliott> gilbertElliott;  // set: the four-parameter loss model
  double delay = 0;                              // base delay in time units
  double jitter = 0;                             // spread of the jitter term
  JitterDistribution distribution = JitterDistribution::uniform;
  double correlation = 0;  // of successive jitter terms
  double spikeRate = 0;    // chance per packet that a spike starts
  double spikeHeight = 0;  // delay a spike adds to its first packet
  bool noReorder = false;
  std::uint32_t framesPerPacket = 1;  // packets are sent 20 x this apart
  std::string outputPath;             // empty: standard output
  bool stats = false;                 // a summary on standard error
  // With capture.capturePath set, the profile (or the stream list) comes
  // from a capture instead of the models above.
  CaptureToolOptions capture;
  // Set: the profile at this path is read as rtpsim reads it, instead.
  std::string checkPath;
};

// Fills `options` (passed default-constructed) from argv by the shared
// convention (base/command_line.h). run: generate; done: the help or
// version was printed; error: one line in `message` (no newline, no program
// name) that names the option at fault.
CommandLineOutcome parseProfileOptions(int argc, const char* const* argv, ProfileOptions& options,
                                       std::string& message);

}  // namespace rtpsim
