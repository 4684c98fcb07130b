#include "base/temporary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

// Restores $TMPDIR as the test found it.
struct TmpdirGuard {
  TmpdirGuard() {
    const char* v = std::getenv("TMPDIR");
    had = v != nullptr;
    if (had) {
      old = v;
    }
  }
  ~TmpdirGuard() {
    if (had) {
      ::setenv("TMPDIR", old.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  bool had = false;
  std::string old;
};

TEST(TemporaryFolder, IsTmpdirWhenSetAndNotEmpty) {
  TmpdirGuard guard;
  ::setenv("TMPDIR", "/some/folder", 1);
  EXPECT_EQ(temporaryFolder(), "/some/folder");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temporaryFolder(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporaryFolder(), "/tmp");
}

// The file is there to write and read back, leaves no name in its folder,
// and is not handed to programs the process starts.
TEST(OpenUnnamedFile, GivesAFileWithoutAName) {
  test::TempDir dir;
  const int fd = openUnnamedFile(dir.path.string());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 0U);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(::pwrite(fd, "abc", 3, 0), 3);
  char back[3] = {};
  ASSERT_EQ(::pread(fd, back, 3, 0), 3);
  EXPECT_EQ(std::string(back, 3), "abc");
  ::close(fd);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(OpenUnnamedFile, FailsWithTheFoldersFault) {
  test::TempDir dir;
  errno = 0;
  EXPECT_EQ(openUnnamedFile(dir / "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace rtpsim
