#include "capture/capture_file.h"

#include <pcap/pcap.h>

#include <cstdint>

namespace rtpsim {

bool readCapture(std::FILE* file, CaptureContents& contents, std::string& reason) {
  char error[PCAP_ERRBUF_SIZE] = {};
  // Nanoseconds whatever the file holds, so that every capture's times
  // come in one unit.
  pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, error);
  if (pcap == nullptr) {
    std::fclose(file);
    reason = error;
    return false;
  }
  const int linkType = pcap_datalink(pcap);
  if (!isSupportedLinkType(linkType)) {
    const char* name = pcap_datalink_val_to_name(linkType);
    reason = "link type " + std::to_string(linkType) +
             (name != nullptr ? " (" + std::string(name) + ")" : "") +
             " is not read (Ethernet, Linux cooked capture, raw IP and BSD loopback are)";
    pcap_close(pcap);
    return false;
  }
  StreamCollector collector;
  pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  int status = 0;
  while ((status = pcap_next_ex(pcap, &header, &data)) == 1) {
    // Nanoseconds since the epoch reach from 1678 to 2262; a pcapng time
    // beyond that is no time a capture was taken.
    constexpr std::int64_t kMaxSeconds = INT64_MAX / 1000000000 - 1;
    if (header->ts.tv_sec > kMaxSeconds || header->ts.tv_sec < -kMaxSeconds) {
      ++collector.contents.counts.frames;
      ++collector.contents.counts.damaged;
      continue;
    }
    const std::int64_t time = std::int64_t{header->ts.tv_sec} * 1000000000 + header->ts.tv_usec;
    addFrame(collector, linkType, {data, header->caplen}, header->caplen < header->len, time);
  }
  if (status != PCAP_ERROR_BREAK) {
    reason = pcap_geterr(pcap);
    pcap_close(pcap);
    return false;
  }
  pcap_close(pcap);
  contents = finishStreams(std::move(collector));
  return true;
}

}  // namespace rtpsim
