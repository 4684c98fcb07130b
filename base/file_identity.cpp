/*
 * Reduces a path or descriptor to a device, an inode and sometimes a name, which sameFile then
 * compares without touching the file system again. A path that stat cannot reach is followed
 * through its links to the name a new file would take, and that name's folder supplies the
 * numbers.
 */
#include "base/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/file_path.h"

namespace rtpsim {

namespace {

FileIdentity existing(const struct stat& info) {
  FileIdentity id;
  // A device, pipe or folder stays unknown, so sameFile never matches it, even with itself.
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
  // Not there: a dangling symbolic link creates the file it points at.
  for (int hops = 0; hops < kMaxSymbolicLinks; ++hops) {
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) ||
        readLinkTarget(path, path) != 0) {
      break;
    }
  }
  FileIdentity id;
  const std::size_t slash = path.rfind('/');
  const std::string folder = folderOf(path);
  id.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path such as "new/" leaves an empty name, where no regular file could be made.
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

bool sameFileState(const struct stat& then, const struct stat& now) {
  return then.st_size == now.st_size && then.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         then.st_mtim.tv_nsec == now.st_mtim.tv_nsec && then.st_ctim.tv_sec == now.st_ctim.tv_sec &&
         then.st_ctim.tv_nsec == now.st_ctim.tv_nsec;
}

}  // namespace rtpsim
