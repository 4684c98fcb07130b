/*
 * Works out paths as text, asking the system only for real paths and link targets. readLinkTarget
 * builds on folderOf to place a relative target.
 */
#include "base/file_path.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace rtpsim {

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return {};
  }
  std::string result = real;
  std::free(real);
  return result;
}

int readLinkTarget(const std::string& path, std::string& next) {
  char link[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
  if (n < 0) {
    return errno;
  }
  // readlink cuts a long target without an error, so a full buffer counts as too long.
  if (n == 0 || static_cast<std::size_t>(n) == sizeof link) {
    return n == 0 ? EINVAL : ENAMETOOLONG;
  }
  const std::string to(link, static_cast<std::size_t>(n));
  if (to.front() == '/') {
    next = to;
  } else {
    // A link /a/b holding "c" leads to /a/c. The folder is taken before `next` is set, so both
    // arguments may be one string.
    const std::string folder = folderOf(path);
    next = folder == "/" ? "/" + to : folder + "/" + to;
  }
  return 0;
}

}  // namespace rtpsim
