// The decoder stream's frames, byte for byte.
#include "playout/decoder_stream.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace rtpsim::playout {
namespace {

// The periods span 1, 1, 2, 2 and 1, so a stream with one frame a period holds seven. The bytes
// are read back by path, which is why the commit comes first.
std::string streamOf(ErasureWords words) {
  rtpsim::test::TempDir dir;
  OutputFile out;
  std::string message;
  EXPECT_TRUE(out.open(dir / "s.g192", "decoder stream", message)) << message;
  DecoderStream stream(words);
  const std::string good = rtpsim::test::g192Frame({0x0081, 0x007F});
  // The frame period points into the bytes of good, so good must live until the last write.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(good.data());
  const Period periods[] = {
      {Period::Kind::erasure, 1, {}},  // before any good frame
      {Period::Kind::frame, 1, {bytes, good.size()}},
      {Period::Kind::concealment, 2, {}},
      {Period::Kind::silence, 2, {}},
      {Period::Kind::erasure, 1, {}},
  };
  for (const Period& p : periods) {
    EXPECT_TRUE(stream.write(p, out, message)) << message;
  }
  EXPECT_TRUE(out.commit(message)) << message;
  return rtpsim::test::readFile(dir / "s.g192");
}

TEST(DecoderStream, WritesOneFrameAPeriod) {
  // The lengths are given because the literals hold zero bytes; built from a plain C string, each
  // would stop at the first one.
  const std::string good("\x21\x6B\x02\x00\x81\x00\x7F\x00", 8);
  const std::string erasure("\x20\x6B\x00\x00", 4);
  const std::string silence("\x21\x6B\x00\x00", 4);
  EXPECT_EQ(streamOf(ErasureWords::none),
            erasure + good + erasure + erasure + silence + silence + erasure);
  // With the size of the last good frame: two words of zero.
  const std::string sized("\x20\x6B\x02\x00\x00\x00\x00\x00", 8);
  // The first erasure stays without words even here, since no good frame has set a size yet.
  EXPECT_EQ(streamOf(ErasureWords::same),
            erasure + good + sized + sized + silence + silence + sized);
}

}  // namespace
}  // namespace rtpsim::playout
