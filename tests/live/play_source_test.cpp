/*
 * Checks that a play source yields, byte for byte, the datagrams built from the whole packet file,
 * although it reads only some way ahead. The tests open a source and then repeat one cycle: read
 * ahead, settle the marker of a datagram, take its bytes, and drop what was taken. This runs over
 * simulated regular files and over a pipe filled by a second thread. A file altered after opening
 * must make reading ahead fail.
 */
#include "live/play_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "tests/export/export_test_data.h"
#include "tests/live/play_test_files.h"

namespace rtpsim {
namespace {

// Every datagram of `source`, read ahead as far as it goes, in order.
std::vector<std::vector<std::uint8_t>> playedDatagrams(PlaySource& source) {
  std::vector<std::vector<std::uint8_t>> got;
  std::string message;
  // The ended flag alone is not enough, since datagrams read before the end may still be waiting
  // to be taken.
  while (!(source.ended && source.count == 0)) {
    EXPECT_TRUE(readAhead(source, message)) << message;
    // Nothing ahead and not ended means that a pipe has no complete packet yet; the short sleep
    // keeps this from spinning until the writer adds more.
    if (source.count == 0) {
      ::usleep(1000);
    }
    for (std::size_t i = 0; i < source.count; ++i) {
      // The marker is settled just before the bytes are copied, because a copy taken earlier could
      // miss a change to the marker bit.
      settleMarker(source, aheadDatagram(source, i));
      got.push_back(aheadDatagram(source, i).bytes);
    }
    // Dropping makes room for the next read ahead, and without it the count would never fall to 0
    // and end the loop.
    dropSent(source, source.count);
  }
  return got;
}

RtpSettings someRtpSettings() {
  RtpSettings rtp;
  rtp.payloadType = 0;
  rtp.ssrc = 0x01020304;
  rtp.timestampScale = 16;
  rtp.seqStart = 65535;
  rtp.tsStart = 7;
  return rtp;
}

TEST(PlaySource, ARegularFileGivesTheDatagramsOfTheWholeFile) {
  // The marker bits are settled a block of 4,096 packets at a time, so
  // most files span several blocks, with delays within one and across them.
  struct Case {
    const char* name;
    test::RunShape shape;
  };
  // The fields are seed, slots, frames per packet, largest delay in ms, loss and silence. With one
  // 20 ms frame a packet, 4,096 slots span about 82 s, so delays up to 200 s cross blocks while
  // 200 ms moves a packet by some ten slots.
  const Case cases[] = {
      {"little reordering", {1, 20000, 1, 200, 0, 0}},
      {"delays across blocks", {1, 20000, 1, 200000, 0, 0}},
      {"two frames a packet, losses and silences", {2, 20000, 2, 5000, 0.1, 0.1}},
      {"heavy losses and silences", {3, 20000, 1, 60000, 0.3, 0.3}},
      {"arrival order unrelated to sending order", {4, 40000, 2, 10000000, 0.05, 0.05}},
      {"in order, many talk spurts, one block", {5, 300, 1, 0, 0, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string file = test::simulatedPacketFile(c.shape);
    test::writeFile(dir / "f.rtpg192", file);
    PlaySource source;
    std::string message;
    ASSERT_TRUE(openPlaySource(dir / "f.rtpg192", someRtpSettings(), source, message)) << message;
    EXPECT_TRUE(source.known);
    const auto expected = test::wholeFileDatagrams(file, someRtpSettings());
    // For a regular file the packet total is there right after opening, before any datagram is
    // taken.
    EXPECT_EQ(source.packets, expected.size());
    const auto got = playedDatagrams(source);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(test::hex(got[i]), test::hex(expected[i])) << "datagram " << i;
    }
  }
}

TEST(PlaySource, APipeIsPlayedAsItIsRead) {
  // Written by another thread in pieces, while the datagrams are taken:
  // the bits of the whole file, as each packet sent before is read in time.
  test::RunShape shape;
  shape.slots = 3000;
  // Delays stay below 40 ms and slots are 20 ms apart, so a packet can be overtaken only by the
  // one from the next slot.
  shape.largestDelay = 40;
  const std::string file = test::simulatedPacketFile(shape);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // Writing from the reading thread could block forever on a full pipe. The thread closes the
  // write end itself, as the source can reach its end only after that.
  std::thread writer([&] {
    for (std::size_t at = 0; at < file.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, file.size() - at);
      EXPECT_EQ(::write(fds[1], file.data() + at, n), static_cast<ssize_t>(n));
    }
    ::close(fds[1]);
  });
  PlaySource source;
  std::string message;
  ASSERT_TRUE(openPlaySource("/dev/fd/" + std::to_string(fds[0]), RtpSettings(), source, message))
      << message;
  EXPECT_FALSE(source.known);
  const auto got = playedDatagrams(source);
  // Joined before the read end is closed, since a write to a pipe without a reader raises SIGPIPE.
  writer.join();
  ::close(fds[0]);
  const auto expected = test::wholeFileDatagrams(file);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(test::hex(got[i]), test::hex(expected[i])) << "datagram " << i;
  }
  EXPECT_EQ(source.packets, expected.size());
}

TEST(PlaySource, ARegularFileThatChangesDuringThePlayIsRefused) {
  test::TempDir dir;
  const std::string file = test::simulatedPacketFile(test::RunShape());
  test::writeFile(dir / "f.rtpg192", file);
  PlaySource source;
  std::string message;
  ASSERT_TRUE(openPlaySource(dir / "f.rtpg192", RtpSettings(), source, message)) << message;
  {
    // In place, the same size: only the times tell.
    const int fd = ::open((dir / "f.rtpg192").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::pwrite(fd, "\x01", 1, 4), 1);
    ::close(fd);
  }
  bool failed = false;
  // The change may be noticed on any of these calls, not just the first; the bound turns a change
  // that goes unnoticed into a failed test instead of an endless loop.
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = !readAhead(source, message);
    dropSent(source, source.count);
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(message, "packet file changed during the run: " + (dir / "f.rtpg192"));
}

}  // namespace
}  // namespace rtpsim
