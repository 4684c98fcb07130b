/*
 * Gives a repeated RTP datagram the receive time of its first copy, from a table indexed directly
 * by the 16-bit sequence number; repeats leave the noted time alone, so a third copy gets it too.
 */
#include "live/duplicate_window.h"

#include "base/byte_order.h"
#include "export/rtp_packet.h"

namespace rtpsim {

bool isRtcp(std::span<const std::uint8_t> datagram) {
  return datagram.size() >= 4 && (datagram[0] >> 6) == 2 && datagram[1] >= 200 &&
         datagram[1] <= 204;
}

std::uint64_t firstCopyMs(DuplicateWindow& window, std::span<const std::uint8_t> datagram,
                          std::uint64_t receivedMs, bool& repeats) {
  repeats = false;
  if (datagram.size() < kRtpHeaderSize || (datagram[0] >> 6) != 2 || isRtcp(datagram)) {
    return receivedMs;
  }
  const std::uint16_t seq = loadBe16(datagram.data() + 2);
  const std::uint32_t timestamp = loadBe32(datagram.data() + 4);
  const std::uint32_t ssrc = loadBe32(datagram.data() + 8);
  DuplicateWindow::Entry& entry = window.bySequenceNumber[seq];
  if (entry.used && entry.ssrc == ssrc && entry.timestamp == timestamp) {
    repeats = true;
    return entry.firstMs;
  }
  // Replaces whatever held the slot: after sequence number 7 of one SSRC, then 7 of another, a
  // further copy of the first counts as new.
  entry = DuplicateWindow::Entry{ssrc, timestamp, receivedMs, true};
  return receivedMs;
}

}  // namespace rtpsim
