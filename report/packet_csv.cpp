#include "report/packet_csv.h"

namespace rtpsim::report {

std::string formatPacketCsv(const std::vector<TracePacket>& packets) {
  using std::to_string;
  std::string out = "seq,sendTime,arrivalTime,delay,lost,reordered\n";
  out.reserve(out.size() + 32 * packets.size());
  for (const TracePacket& p : packets) {
    out += to_string(p.seq) + "," + to_string(p.sendTime) + ",";
    if (p.lost) {
      out += ",,1,0\n";
    } else {
      out += to_string(p.sendTime + p.delay) + "," + to_string(p.delay) + ",0," +
             (p.reordered ? "1\n" : "0\n");
    }
  }
  return out;
}

}  // namespace rtpsim::report
