#include "app/run.h"

#include <cstdio>
#include <new>
#include <vector>

#include "app/command_line.h"
#include "input/delay_profile.h"
#include "input/g192_bitstream.h"
#include "netsim/channel_model.h"
#include "netsim/receive_order.h"
#include "netsim/trace_writer.h"
#include "output/rtp_g192_writer.h"

namespace rtpsim {

bool runSimulation(const SimulationSettings& settings, std::string& message) {
  DelayProfile profile;
  if (!loadDelayProfile(settings.profile, profile, message)) {
    return false;
  }
  G192Bitstream stream;
  if (!loadG192Bitstream(settings.input, stream, message)) {
    return false;
  }
  TraceWriter trace;
  if (!openTrace(trace, settings.trace, message)) {
    return false;
  }
  std::vector<RtpFrameRecord> records;
  simulateNetwork(stream.frames, profile, settings, trace, records);
  if (!closeTrace(trace, message)) {
    return false;
  }
  sortByReceiveTime(records);
  return writeRtpG192Bitstream(records, settings.output, message);
}

int rtpsimMain(int argc, const char* const* argv) {
  SimulationSettings settings;
  std::string message;
  bool ok = false;
  try {
    ok = parseCommandLine(argc, argv, settings, message) && runSimulation(settings, message);
  } catch (const std::bad_alloc&) {
    // The loaders report their own shortage; this covers the later stages.
    message = "Out of memory\n";
  }
  if (!ok) {
    std::fputs(message.c_str(), stderr);
    return -1;
  }
  return 0;
}

}  // namespace rtpsim
