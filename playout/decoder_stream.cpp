#include "playout/decoder_stream.h"

#include "common/types.h"

namespace rtpsim::playout {

namespace {

constexpr std::uint16_t kErasureSyncWord = 0x6B20;

void appendWord(std::uint16_t word, std::string& out) {
  out.push_back(static_cast<char>(word & 0xFF));
  out.push_back(static_cast<char>(word >> 8));
}

}  // namespace

bool DecoderStream::write(const Period& period, OutputFile& out, std::string& message) {
  if (period.kind == Period::Kind::frame) {
    lastWords_ = static_cast<std::uint16_t>(period.bytes[2] | period.bytes[3] << 8);
    return out.append(period.bytes, message);
  }
  // One frame at a time, so that a long silence or a large rise of the
  // playout delay takes no more memory than one frame.
  std::string frame;
  if (period.kind == Period::Kind::silence) {
    appendWord(kG192SyncWord, frame);
    appendWord(0, frame);
  } else {
    const std::uint16_t words = erasureWords_ == ErasureWords::same ? lastWords_ : 0;
    appendWord(kErasureSyncWord, frame);
    appendWord(words, frame);
    frame.append(2 * std::size_t{words}, '\0');
  }
  for (std::uint64_t k = 0; k < period.count; ++k) {
    if (!out.append(frame, message)) {
      return false;
    }
  }
  return true;
}

}  // namespace rtpsim::playout
