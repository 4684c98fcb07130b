// Each kind of target an output may have, opened, written and put in
// place, or dropped before it is: what the path holds afterwards, whether
// the file was replaced (a new inode) or written straight, and that no
// temporary file is left. Targets that need another user or a full file
// system are run end to end (tests/app/fault_e2e_test.cpp).
#include "output/output_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace rtpsim {
namespace {

const std::string kOlder = "an older file";
const std::string kNew = "the new bytes";

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Row {
  const char* name;
  // Makes the target in the folder; returns the path the writer is given.
  std::function<std::string(const test::TempDir&)> make;
  std::string file;  // what is looked at afterwards, in the folder
  bool staged;       // replaced by a new file, rather than written straight
  std::set<std::string> files;
  mode_t mode;
};

TEST(OutputTarget, EachKindOfTarget) {
  const mode_t newMode = 0666 & ~test::currentUmask();
  const Row rows[] = {
      {"new file",
       [](const test::TempDir& dir) { return dir / "out"; },
       "out",
       true,
       {"out"},
       newMode},
      {"existing file of mode 0604",
       [](const test::TempDir& dir) {
         test::writeFile(dir / "out", kOlder);
         ::chmod((dir / "out").c_str(), 0604);
         return dir / "out";
       },
       "out",
       true,
       {"out"},
       0604},
      {"symbolic link: the file it leads to replaced",
       [](const test::TempDir& dir) {
         test::writeFile(dir / "real", kOlder);
         std::filesystem::create_symlink("real", dir / "out");
         return dir / "out";
       },
       "real",
       true,
       {"out", "real"},
       0666 & ~test::currentUmask()},
      {"dangling symbolic link: the file it names made",
       [](const test::TempDir& dir) {
         std::filesystem::create_symlink("real", dir / "out");
         return dir / "out";
       },
       "real",
       true,
       {"out", "real"},
       newMode},
      {"the name -, a file here",
       [](const test::TempDir& dir) {
         std::filesystem::current_path(dir.path);
         return std::string("-");
       },
       "-",
       true,
       {"-"},
       newMode},
      {"a file named through an open descriptor: written straight",
       [](const test::TempDir& dir) {
         test::writeFile(dir / "out", kOlder);
         return "/proc/self/fd/" + std::to_string(::open((dir / "out").c_str(), O_RDONLY));
       },
       "out",
       false,
       {"out"},
       0666 & ~test::currentUmask()},
  };
  const std::filesystem::path home = std::filesystem::current_path();
  for (const Row& row : rows) {
    for (const bool placed : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (placed ? ", placed" : ", dropped"));
      test::TempDir dir;
      const std::string path = row.make(dir);
      const std::string file = dir / row.file;
      const bool older = test::fileExists(file);
      const ino_t before = inodeOf(file);
      {
        OutputTarget target;
        std::FILE* stream = openOutputTarget(target, path);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(std::fwrite(kNew.data(), 1, kNew.size(), stream), kNew.size());
        ASSERT_EQ(std::fclose(stream), 0);
        if (placed) {
          EXPECT_TRUE(placeOutputTarget(target));
        }
      }
      std::filesystem::current_path(home);
      if (path.starts_with("/proc/self/fd/")) {
        ::close(std::stoi(path.substr(14)));
      }
      const bool kept = !placed && row.staged;
      if (kept && !older) {
        EXPECT_FALSE(test::fileExists(file));
      } else {
        EXPECT_EQ(test::readFile(file), kept ? kOlder : kNew);
        EXPECT_EQ(modeOf(file), row.mode);
        EXPECT_EQ(inodeOf(file) == before, !row.staged || kept);
      }
      std::set<std::string> files = row.files;
      if (kept && !older) {
        files.erase(row.file);
      }
      EXPECT_EQ(test::filesIn(dir), files);
    }
  }
}

// A FIFO is written straight, never replaced; its reader gets the bytes.
TEST(OutputTarget, FifoWrittenStraight) {
  test::TempDir dir;
  const std::string fifo = dir / "out";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = test::readFile(fifo); });
  OutputTarget target;
  std::FILE* stream = openOutputTarget(target, fifo);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fwrite(kNew.data(), 1, kNew.size(), stream), kNew.size());
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_TRUE(placeOutputTarget(target));
  reader.join();
  EXPECT_EQ(got, kNew);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(test::filesIn(dir), std::set<std::string>{"out"});
}

// What cannot be created fails at the opening and makes nothing.
TEST(OutputTarget, FailsWhereNothingCanBeCreated) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  for (const std::string& path : {dir / "sub", dir / "none/out", std::string()}) {
    SCOPED_TRACE(path);
    OutputTarget target;
    EXPECT_EQ(openOutputTarget(target, path), nullptr);
  }
  EXPECT_EQ(test::filesIn(dir), std::set<std::string>{"sub"});
  EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
}

}  // namespace
}  // namespace rtpsim
