// Reading a pcap or pcapng capture into its RTP streams: a classic pcap
// through libpcap, a pcapng through libwiretap, which reads each packet
// with its own interface's link type (libpcap refuses a pcapng whose
// interfaces differ, as a merge of an Ethernet and a Linux cooked capture
// has them).
#pragma once

#include <cstdio>
#include <string>

#include "capture/rtp_streams.h"

namespace rtpsim {

// Reads the whole capture from `file`, just opened from `path` ("-":
// standard input), which is closed in every case; the streams that `kept`
// names keep their packets. On failure `reason` says
// what is wrong with the file, in the library's words where it has them (an
// unknown format, a file cut short inside a header or a frame, a link type
// not read here).
bool readCapture(std::FILE* file, const std::string& path, const PacketsKept& kept,
                 CaptureContents& contents, std::string& reason);

// The link type, as libpcap numbers it (pcap_datalink), of a packet that
// libwiretap reads with encapsulation `encapsulation` (WTAP_ENCAP_...), or
// -1 for one not read here, as readCapture takes them. The first call sets
// libwiretap up, which every other use of it needs first.
int wiretapLinkType(int encapsulation);

// libwiretap's words for its error `error`, with the detail `info` it gave
// (freed here; may be null).
std::string wiretapReason(int error, char* info);

}  // namespace rtpsim
