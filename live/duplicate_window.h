// Duplicated datagrams, as real networks deliver them now and then: an RTP
// datagram (version 2, not RTCP) that repeats the latest earlier one with
// its sequence number, with the same SSRC and RTP timestamp too. The
// window is one datagram per sequence number: a repeat is found as long as
// no other datagram with that sequence number (of another stream, or of
// the same one 65,536 packets on) came between. Its room, 1.5 MiB, is
// taken once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rtpsim {

struct DuplicateWindow {
  struct Entry {
    std::uint32_t ssrc = 0;
    std::uint32_t timestamp = 0;
    std::uint64_t firstMs = 0;  // when its first copy came
    bool used = false;
  };
  std::vector<Entry> bySequenceNumber = std::vector<Entry>(65536);
};

// True when `datagram` is an RTCP packet (version 2, packet type 200 to
// 204 in its second byte), as it comes on the RTP port with rtcp-mux.
bool isRtcp(std::span<const std::uint8_t> datagram);

// The receive time of the first copy of `datagram`, received at
// `receivedMs`: that time itself, noted, for a datagram that repeats none;
// the time noted of the one it repeats otherwise (`repeats` then set).
std::uint64_t firstCopyMs(DuplicateWindow& window, std::span<const std::uint8_t> datagram,
                          std::uint64_t receivedMs, bool& repeats);

}  // namespace rtpsim
