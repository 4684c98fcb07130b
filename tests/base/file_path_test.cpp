#include "base/file_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

TEST(FolderOf, NamesTheFolder) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"x", "."}, {"/x", "/"}, {"a/x", "a"}, {"/a/b/x", "/a/b"}, {"a/", "a"}};
  for (const auto& c : cases) {
    EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
  }
}

// A link's target is taken from the link's own folder, as the system takes
// it; an absolute one stands as it is.
TEST(ReadLinkTarget, FollowsOneStep) {
  test::TempDir dir;
  const std::string d = dir.path.string();
  ASSERT_EQ(::symlink("file", (d + "/relative").c_str()), 0);
  ASSERT_EQ(::symlink("/absolute/file", (d + "/absolute").c_str()), 0);
  std::string next;
  ASSERT_EQ(readLinkTarget(d + "/relative", next), 0);
  EXPECT_EQ(next, d + "/file");
  ASSERT_EQ(readLinkTarget(d + "/absolute", next), 0);
  EXPECT_EQ(next, "/absolute/file");
  test::writeFile(dir / "plain", "x");
  EXPECT_EQ(readLinkTarget(d + "/plain", next), EINVAL);
  EXPECT_EQ(readLinkTarget(d + "/missing", next), ENOENT);
  EXPECT_EQ(realPath(d + "/missing"), "");
  EXPECT_EQ(realPath(d + "/plain"), realPath(d) + "/plain");
}

}  // namespace
}  // namespace rtpsim
