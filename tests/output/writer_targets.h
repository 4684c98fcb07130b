// The three ways a writer's file ends, for the tests of both writers: put in
// place, dropped unclosed before it is in place, and dropped unclosed where
// it was written straight into the file (named through an open descriptor,
// /proc/self/fd/N). Each target holds an older file before the writer
// opens it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace rtpsim::test {

enum class WriterEnd { placed, dropped, droppedStraight };

inline constexpr WriterEnd kWriterEnds[] = {WriterEnd::placed, WriterEnd::dropped,
                                            WriterEnd::droppedStraight};

inline std::string writerEndName(WriterEnd end) {
  return end == WriterEnd::placed ? "placed" : end == WriterEnd::dropped ? "dropped" : "straight";
}

// The files a folder holds once a writer has ended each way in it.
inline std::set<std::string> writerEndFiles() {
  return {"dropped", "placed", "straight"};
}

struct WriterTarget {
  std::string file;  // the file, in the folder
  std::string path;  // what the writer is given
  int held = -1;     // the descriptor that `path` names, for a straight write

  WriterTarget(const TempDir& dir, WriterEnd end, const std::string& older)
      : file(dir / writerEndName(end)), path(file) {
    writeFile(file, older);
    if (end == WriterEnd::droppedStraight) {
      held = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      path = "/proc/self/fd/" + std::to_string(held);
    }
  }
  WriterTarget(const WriterTarget&) = delete;
  WriterTarget& operator=(const WriterTarget&) = delete;
  ~WriterTarget() {
    if (held >= 0) {
      ::close(held);
    }
  }

  // The file holds `expected` and no room set aside past it.
  void check(const std::string& expected) const {
    SCOPED_TRACE(file);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_LT(static_cast<std::uint64_t>(status.st_blocks) * 512, std::uint64_t{1} << 20);
    const std::string written = readFile(file);
    EXPECT_TRUE(written == expected)
        << written.size() << " bytes, " << expected.size() << " expected";
  }
};

}  // namespace rtpsim::test
