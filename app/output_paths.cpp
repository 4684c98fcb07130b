/*
 * Identifies all four files first, then compares them pair by pair and reports the first clash,
 * those of the trace with an input before those of the packet file.
 */
#include "app/output_paths.h"

#include "base/file_identity.h"

namespace rtpsim {

bool checkOutputPaths(const SimulationSettings& settings, std::string& message) {
  const FileIdentity profile = identifyFile(settings.profile);
  const FileIdentity input = identifyFile(settings.input);
  const FileIdentity trace = identifyFile(settings.trace);
  const FileIdentity output = identifyFile(settings.output);
  // The profile and the input are not compared with each other, so one file may serve as both.
  if (sameFile(trace, profile) || sameFile(trace, input)) {
    message = "Trace file is an input file: " + settings.trace + "\n";
    return false;
  }
  if (sameFile(output, profile) || sameFile(output, input)) {
    message = "RTP/G.192 output bitstream is an input file: " + settings.output + "\n";
    return false;
  }
  if (sameFile(trace, output)) {
    message =
        "Trace file and RTP/G.192 output bitstream are the same file: " + settings.trace + "\n";
    return false;
  }
  return true;
}

}  // namespace rtpsim
