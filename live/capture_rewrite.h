// A pcap or pcapng capture written again with some of its packets moved
// later in time or removed, through libwiretap, which reads and writes
// both formats: the output has the input's file type (pcap keeps its
// timestamp resolution, pcapng its section header, interfaces with their
// link types, and each packet's interface and options), and every record
// that is not moved goes out unchanged.
//
// Records leave in the order of their new times, records whose new times
// are the same in capture order. A moved packet is held until the capture
// reaches its new time, so memory holds the packets moved past the latest
// time read so far (with a delay of at most D, those captured within D
// before it), each with its bytes and about 200 bytes more; the rest of
// the capture passes straight through. Where the capture's own times go
// back, a record is not put before those already written.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/output_file.h"

namespace rtpsim {

struct CapturedPacket {
  int linkType = -1;  // as libpcap numbers it, or -1 for one the capture reader does not read
  std::span<const std::uint8_t> frame;  // as captured
  std::uint32_t wireLength = 0;         // on the wire (more than frame.size() when cut)
  std::int64_t timeNs = 0;              // capture time, nanoseconds since the epoch
};

// What happens to a packet: moved this many nanoseconds later (0: left
// as it is), or removed when negative.
using PacketMove = std::function<std::int64_t(const CapturedPacket&)>;

struct RewriteCounts {
  std::uint64_t records = 0;  // read
  std::uint64_t removed = 0;
  std::uint64_t mostHeld = 0;  // the most packets held at once
};

// Reads the capture at `path` (a file libwiretap can open by name, which
// messages call `name`), asks `move` about every packet with a capture time
// (in capture order), and writes the result to `output`, which is open and
// is committed by the caller. On failure returns false with "cannot read
// capture: NAME: REASON" or "cannot write WHAT: PATH: REASON" (as `output`
// names itself) in `message`, REASON in libwiretap's words.
bool rewriteCapture(const std::string& path, const std::string& name, OutputFile& output,
                    const PacketMove& move, RewriteCounts& counts, std::string& message);

}  // namespace rtpsim
