#include "output/file_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

std::uint64_t bytesOnDisk(std::FILE* file) {
  struct stat status {};
  EXPECT_EQ(::fstat(::fileno(file), &status), 0);
  return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// Room is set aside a window ahead of the writes, never the whole expected
// size at once, within the expected size, and given back past the end.
TEST(FileRoom, SetAsideAWindowAheadWithinTheMostAndGivenBack) {
  test::TempDir dir;
  std::FILE* file = std::fopen((dir / "out").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::setvbuf(file, nullptr, _IONBF, 0);
  constexpr std::uint64_t kMost = std::uint64_t{200} << 20;
  FileRoom room = startFileRoom(file, kMost);
  if (room.fd < 0) {
    std::fclose(file);
    GTEST_SKIP() << "no room can be set aside on this file system";
  }
  const std::vector<char> block(std::size_t{1} << 20, 'x');
  makeFileRoom(room, block.size());
  ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), file), block.size());
  if (room.fd < 0) {
    std::fclose(file);
    GTEST_SKIP() << "the file system declined to set room aside";
  }
  EXPECT_EQ(room.end, block.size() + kFileRoomWindow);
  EXPECT_GE(bytesOnDisk(file), room.end);
  EXPECT_LT(bytesOnDisk(file), kMost / 4);
  // Never past the most the file takes.
  makeFileRoom(room, kMost - 1 - block.size());
  EXPECT_EQ(room.end, kMost);
  releaseFileRoom(room);
  EXPECT_LT(bytesOnDisk(file), 2 * block.size());
  EXPECT_EQ(room.fd, -1);
  std::fclose(file);
  EXPECT_EQ(test::readFile(dir / "out"), std::string(block.begin(), block.end()));
}

// Anything but a regular file gets no room, and nothing is asked of it.
TEST(FileRoom, NoneForWhatIsNotARegularFile) {
  char text[16] = {};
  std::FILE* stream = ::fmemopen(text, sizeof text, "w");
  ASSERT_NE(stream, nullptr);
  FileRoom room = startFileRoom(stream, 1000);
  EXPECT_EQ(room.fd, -1);
  makeFileRoom(room, 500);
  releaseFileRoom(room);
  std::fclose(stream);
  EXPECT_EQ(startFileRoom(stdout, 0).fd, -1) << "nothing expected, nothing set aside";
}

}  // namespace
}  // namespace rtpsim
