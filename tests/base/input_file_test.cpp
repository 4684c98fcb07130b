/*
 * Checks opening an input by path or as "-" for standard input, and the guard that keeps an output
 * from overwriting its input. The guard compares files rather than paths, so the tests lead to one
 * file by several routes.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

TEST(InputFile, OpensFilesAndStandardInputAndRefusesFolders) {
  test::TempDir dir;
  test::writeFile(dir / "in", "abc");
  FileHandle file;
  std::string message;
  ASSERT_TRUE(openInput(dir / "in", "trace file", file, message)) << message;
  // One byte more than is read; the zero left there ends the string for the comparison below.
  char text[4] = {};
  EXPECT_EQ(std::fread(text, 1, 3, file.get()), 3u);
  EXPECT_STREQ(text, "abc");

  ASSERT_TRUE(openInput("-", "trace file", file, message)) << message;
  EXPECT_EQ(file.get(), stdin);
  file.reset();  // never closes the standard stream
  // F_GETFD gives -1 on a closed descriptor, so any other result shows that it is still open.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);

  EXPECT_FALSE(openInput(dir / "missing", "trace file", file, message));
  EXPECT_EQ(message,
            "cannot open trace file: " + (dir / "missing") + ": No such file or directory");
  // On Linux a folder can be opened for reading and only the read fails, so the refusal has to
  // come at opening.
  EXPECT_FALSE(openInput(dir.path.string(), "packet file", file, message));
  EXPECT_EQ(message, "cannot open packet file: " + dir.path.string() + ": Is a directory");
  EXPECT_FALSE(file);
}

TEST(InputFile, SameFileWhateverLinksLeadThere) {
  test::TempDir dir;
  test::writeFile(dir / "in", "abc");
  // The same content as "in", so that equal bytes alone cannot pass for the same file.
  test::writeFile(dir / "other", "abc");
  // The link target is relative to the link's folder and so leads to dir/in.
  std::filesystem::create_symlink("in", dir / "soft");
  std::filesystem::create_hard_link(dir / "in", dir / "hard");
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::string input, output;
    bool same;
  } cases[] = {
      {dir / "in", dir / "in", true},
      {dir / "in", dir / "sub/../in", true},
      {dir / "in", dir / "soft", true},
      {dir / "soft", dir / "hard", true},
      {dir / "in", dir / "other", false},
      {dir / "in", dir / "new", false},
      {dir / "missing", dir / "in", false},
      {dir / "sub", dir / "sub", false},  // not a file that could be overwritten
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameFile(c.input, c.output), c.same) << c.input << " " << c.output;
  }
  std::string message;
  // Refused through the symbolic link as well; the message names both paths as they were given.
  EXPECT_FALSE(checkNotInput(dir / "in", "packet file", dir / "soft", "output file", message));
  EXPECT_EQ(message, "cannot write output file: " + (dir / "soft") + ": it is the packet file " +
                         (dir / "in"));
  EXPECT_TRUE(checkNotInput(dir / "in", "packet file", dir / "other", "output file", message));
}

}  // namespace
}  // namespace rtpsim
