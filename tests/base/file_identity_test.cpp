#include "base/file_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace rtpsim {
namespace {

// Any one of the size, the modification time and the change time, down to
// the nanosecond, tells a written file; the access time and the rest do not.
TEST(SameFileState, SeesSizeAndBothTimes) {
  struct stat then {};
  then.st_size = 1000;
  then.st_mtim = {1700000000, 5};
  then.st_ctim = {1700000001, 7};
  then.st_atim = {1700000002, 9};
  const struct {
    const char* name;
    void (*change)(struct stat&);
    bool same;
  } cases[] = {
      {"nothing", [](struct stat&) {}, true},
      {"access time", [](struct stat& s) { s.st_atim.tv_sec += 60; }, true},
      {"size", [](struct stat& s) { s.st_size += 1; }, false},
      {"modification second", [](struct stat& s) { s.st_mtim.tv_sec += 1; }, false},
      {"modification nanosecond", [](struct stat& s) { s.st_mtim.tv_nsec += 1; }, false},
      {"change second", [](struct stat& s) { s.st_ctim.tv_sec += 1; }, false},
      {"change nanosecond", [](struct stat& s) { s.st_ctim.tv_nsec += 1; }, false},
  };
  for (const auto& c : cases) {
    struct stat now = then;
    c.change(now);
    EXPECT_EQ(sameFileState(then, now), c.same) << c.name;
  }
}

}  // namespace
}  // namespace rtpsim
