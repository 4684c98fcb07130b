/*
 * Checks reading of G.192 bitstreams from memory and from files, into frames that each give a word
 * count and a pointer to the words. A frame is a sync word and a length, two bytes each with the
 * low byte first, then two bytes per word. Whole reads are tested for their frames and their fault
 * messages. The scan, which yields only word counts, is then held to the result of the whole read
 * on the same bytes.
 */
#include "input/g192_bitstream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

using test::g192Frame;
using test::g192FrameOfSize;

// Only a view: the string must outlive the use of the span.
std::span<const std::uint8_t> bytesOf(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

bool parse(const std::string& bytes, G192Bitstream& stream, std::string& message) {
  return parseG192Bitstream(bytesOf(bytes), stream, message);
}

struct BadCase {
  const char* name;
  std::string bytes;
  std::string message;
};

// Each fault has its own message, and which one appears depends on how far the frame got: sync
// word, length, size limit, then data.
TEST(ParseG192Bitstream, RejectsBadFrames) {
  // Strings holding a NUL are built with their length, or they would end early. Length bytes 11 27
  // read as 0x2711, which is 10001, one above the limit. An 8-word frame needs 16 data bytes, so
  // keeping 4 + 15 bytes leaves it one short.
  const BadCase cases[] = {
      {"sync word 0x6B20", g192FrameOfSize(4) + std::string("\x20\x6B\x00\x00", 4),
       "Invalid input bitstream: wrong G192 sync word\n"},
      {"garbage at the start", "abcd", "Invalid input bitstream: wrong G192 sync word\n"},
      {"lone sync word at the end", g192FrameOfSize(4) + "\x21\x6B",
       "Premature end of input file: cannot read frame size\n"},
      {"sync word and half a length", std::string("\x21\x6B\x01", 3),
       "Premature end of input file: cannot read frame size\n"},
      {"one above the limit", std::string("\x21\x6B\x11\x27", 4),
       "Frame is too large: size=10001\n"},
      {"largest length", std::string("\x21\x6B\xFF\xFF", 4), "Frame is too large: size=65535\n"},
      {"data cut short", g192FrameOfSize(8).substr(0, 4 + 15),
       "Premature end of input file: cannot read frame\n"},
      {"data missing", std::string("\x21\x6B\x02\x00", 4),
       "Premature end of input file: cannot read frame\n"},
  };
  for (const BadCase& c : cases) {
    G192Bitstream stream;
    std::string message;
    EXPECT_FALSE(parse(c.bytes, stream, message)) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST(ParseG192Bitstream, KeepsEveryFrameAsRead) {
  // Covers a frame without words, one of the largest size, and arbitrary word values such as
  // 0xBEEF. The single byte at the end is too short for a sync word and is ignored rather than
  // reported.
  const std::string bytes = g192Frame({0x007F, 0x0081, 0xBEEF}) + g192FrameOfSize(0) +
                            g192FrameOfSize(kMaxG192Words) + g192Frame({0x1234}) + "\x21";
  G192Bitstream stream;
  std::string message;
  ASSERT_TRUE(parse(bytes, stream, message)) << message;
  ASSERT_EQ(stream.frames.size(), 4u);
  const std::uint16_t counts[] = {3, 0, kMaxG192Words, 1};
  std::size_t pos = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(stream.frames[k].n, counts[k]) << "frame " << k;
    // Skips the 4 header bytes and compares the raw words. pos is where the frame starts: the
    // first has 3 words, so the second starts at 4 + 6 = 10.
    EXPECT_EQ(
        std::memcmp(stream.frames[k].words, bytes.data() + pos + 4, 2 * std::size_t{counts[k]}), 0)
        << "frame " << k;
    pos += 4 + 2 * std::size_t{counts[k]};
  }
}

// Fewer than two bytes cannot hold a sync word, so this counts as the end of the input: success
// with no frames.
TEST(ParseG192Bitstream, EmptyInputsLoad) {
  for (const std::string& bytes : {std::string(), std::string("\x21", 1)}) {
    G192Bitstream stream;
    std::string message;
    EXPECT_TRUE(parse(bytes, stream, message)) << bytes.size() << " bytes";
    EXPECT_TRUE(stream.frames.empty());
  }
}

TEST(LoadG192Bitstream, ReadsFilesAndReportsOpenFailures) {
  test::TempDir dir;
  const std::string bytes = g192FrameOfSize(264) + g192FrameOfSize(0) + g192FrameOfSize(7);
  test::writeFile(dir / "in.g192", bytes);
  {
    G192Bitstream stream;
    std::string message;
    G192Input input;
    ASSERT_TRUE(openG192Input(dir / "in.g192", input, message)) << message;
    ASSERT_TRUE(loadG192Bitstream(input, stream, message)) << message;
    ASSERT_EQ(stream.frames.size(), 3u);
    // 264 words are 528 bytes, found after the 4-byte header.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.frames[0].words), 528),
              bytes.substr(4, 528));
    EXPECT_EQ(stream.frames[1].n, 0);
    EXPECT_EQ(stream.frames[2].n, 7);
  }
  for (const std::string& path : {dir / "missing.g192", dir.path.string()}) {
    G192Bitstream stream;
    std::string message;
    G192Input input;
    // The message must be the same whether the failure shows on opening or only on loading, as it
    // may for a folder. The && keeps loading from running on an input that did not open.
    EXPECT_FALSE(openG192Input(path, input, message) && loadG192Bitstream(input, stream, message))
        << path;
    EXPECT_EQ(message, "Failed to open G.192 input bitstream: " + path + "\n");
  }
}

// The first read of a regular input takes runs of equal frames a header
// at a time: it finds the same frames and the same faults as the whole
// read, where a run crosses the end of a read, ends in a frame of another
// size or in a frame cut short, or meets a bad header.
TEST(ScanG192Bitstream, RunsOfEqualFramesAsTheWholeRead) {
  auto run = [](std::size_t frames, std::size_t words) {
    std::string bytes;
    for (std::size_t k = 0; k < frames; ++k) {
      bytes += g192FrameOfSize(words);
    }
    return bytes;
  };
  // Differs from the header of an 8-word frame in the sync word alone, so a scan that compared
  // only lengths would run past it.
  const std::string bad("\x20\x6B\x08\x00", 4);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one long run across reads", run(40'000, 8)},
      {"runs of several sizes", run(3, 8) + run(5, 0) + run(1, 8) + run(30'000, 264) + run(2, 7)},
      {"a run cut short", run(20'000, 8) + g192FrameOfSize(8).substr(0, 10)},
      {"a run cut in its header", run(20'000, 8) + "\x21\x6B\x08"},
      {"a bad sync word in a run", run(20'000, 8) + bad + run(3, 8)},
      {"a frame too large after a run", run(100, 8) + std::string("\x21\x6B\x11\x27", 4)},
  };
  // The whole read serves as the reference for both the result and the message. The table mixes
  // sizes because each frame takes 4 + 2 * words bytes: 40000 frames of 8 words make 800000 bytes.
  for (const auto& c : cases) {
    G192Bitstream stream;
    std::string loaded;
    const bool loadedOk = parse(c.bytes, stream, loaded);
    G192Bytes input(bytesOf(c.bytes), "memory");
    WordCounts counts;
    std::string scanned;
    EXPECT_EQ(scanG192Bitstream(input, counts, scanned), loadedOk) << c.name;
    EXPECT_EQ(scanned, loaded) << c.name;
    // After a fault only the result and message are compared, not the counts gathered before it.
    if (loadedOk) {
      ASSERT_EQ(counts.frames, stream.frames.size()) << c.name;
      WordCountReader it = readWordCounts(counts);
      for (std::size_t k = 0; k < stream.frames.size(); ++k) {
        // Counts come back one after another from the reader, so they must be taken in frame
        // order.
        ASSERT_EQ(nextWordCount(it), stream.frames[k].n) << c.name << ", frame " << k;
      }
    }
  }
}

// A moved stream keeps its frames pointing into its own bytes.
TEST(G192Bitstream, MovingKeepsFramesValid) {
  G192Bitstream stream;
  std::string message;
  ASSERT_TRUE(parse(g192Frame({1, 2}), stream, message));
  // Taken before the move, so that equality afterwards shows the bytes stayed at the same address.
  const std::uint8_t* words = stream.frames[0].words;
  G192Bitstream moved = std::move(stream);
  EXPECT_EQ(moved.frames[0].words, words);
  ASSERT_EQ(moved.blocks.size(), 1u);
  // Strictly greater, as the frame's header comes before its words in the block.
  EXPECT_GT(moved.frames[0].words, moved.blocks.front().get());
  // The string given to parse is gone by now, so the words must be the stream's own copy. Words 1
  // and 2 are kept in file order, low byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(words, words + 4), (std::vector<std::uint8_t>{1, 0, 2, 0}));
}

}  // namespace
}  // namespace rtpsim
