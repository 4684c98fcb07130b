/*
 * Judges from its first bytes and announced lengths whether a UDP payload can be RTP, and fills
 * the header only once every check has passed, so a refused payload leaves it untouched.
 */
#include "capture/rtp_header.h"

#include "base/byte_order.h"

namespace rtpsim {

bool parseRtpHeader(std::span<const std::uint8_t> payload, bool cut, RtpHeader& header) {
  constexpr std::size_t kFixedSize = kRtpFixedHeaderSize;
  if (payload.size() < kFixedSize || (payload[0] >> 6) != 2 ||
      (payload[1] >= 192 && payload[1] <= 223)) {
    return false;
  }
  // In a cut payload the last byte present need not be the padding count, so the announced lengths
  // are not checked.
  if (!cut) {
    // Two CSRCs, a one-word extension and 4 bytes of padding need 12 + 8 = 20, then 28, then 32
    // bytes.
    std::size_t size = kFixedSize + std::size_t{payload[0] & 0x0Fu} * 4;
    if ((payload[0] & 0x10) != 0) {
      // The extension: a profile word, a length in words, the words.
      if (payload.size() < size + 4) {
        return false;
      }
      size += 4 + std::size_t{loadBe16(payload.data() + size + 2)} * 4;
    }
    if ((payload[0] & 0x20) != 0) {
      // The last byte counts the padding, itself included.
      const std::size_t padding = payload.back();
      if (padding == 0) {
        return false;
      }
      size += padding;
    }
    if (size > payload.size()) {
      return false;
    }
  }
  header.marker = (payload[1] & 0x80) != 0;
  header.payloadType = static_cast<std::uint8_t>(payload[1] & 0x7F);
  header.sequenceNumber = loadBe16(payload.data() + 2);
  header.timestamp = loadBe32(payload.data() + 4);
  header.ssrc = loadBe32(payload.data() + 8);
  return true;
}

}  // namespace rtpsim
