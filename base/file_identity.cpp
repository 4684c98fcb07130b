#include "base/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace rtpsim {

namespace {

// Where a symbolic link points, read relative to the link's folder.
bool followLink(std::string& path) {
  std::vector<char> target(4096);
  const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<std::size_t>(size) == target.size()) {
    return false;
  }
  const std::string to(target.data(), static_cast<std::size_t>(size));
  const std::size_t slash = path.rfind('/');
  path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  return true;
}

FileIdentity existing(const struct stat& info) {
  FileIdentity id;
  id.known = S_ISREG(info.st_mode);
  id.exists = true;
  id.dev = info.st_dev;
  id.ino = info.st_ino;
  return id;
}

}  // namespace

FileIdentity identifyFile(std::string path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    return existing(info);
  }
  // Not there: a dangling symbolic link creates the file it points at. The
  // hop limit is the system's own for resolving a path.
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !followLink(path)) {
      break;
    }
  }
  FileIdentity id;
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  id.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (id.name.empty() || id.name == "." || id.name == ".." || ::stat(folder.c_str(), &info) != 0) {
    return id;
  }
  id.known = true;
  id.dev = info.st_dev;
  id.ino = info.st_ino;
  return id;
}

FileIdentity identifyOpenFile(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? existing(info) : FileIdentity{};
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.exists == b.exists && a.dev == b.dev && a.ino == b.ino &&
         (a.exists || a.name == b.name);
}

}  // namespace rtpsim
