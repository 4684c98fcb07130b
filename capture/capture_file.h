// Reading a pcap or pcapng capture through libpcap into its RTP streams.
#pragma once

#include <cstdio>
#include <string>

#include "capture/rtp_streams.h"

namespace rtpsim {

// Reads the whole capture from `file`, which is closed in every case. On
// failure `reason` says what is wrong with the file, in libpcap's words
// where it has them (an unknown format, a file cut short inside a header or
// a frame, a link type not read here).
bool readCapture(std::FILE* file, CaptureContents& contents, std::string& reason);

}  // namespace rtpsim
