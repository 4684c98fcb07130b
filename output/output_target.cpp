#include "output/output_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rtpsim {

namespace {

// Links followed before giving up, as the system does (ELOOP).
constexpr int kMaxLinks = 40;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The real path of `path`, or "" when it has none.
std::string realPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return {};
  }
  std::string result = real;
  std::free(real);
  return result;
}

// Whether `path` leads through a link in /proc, which names an open
// descriptor rather than a file in a folder: /dev/stdout is a link to
// /proc/self/fd/1, /dev/fd a link to /proc/self/fd.
bool namesADescriptor(const std::string& path) {
  std::string at = path;
  for (int k = 0; k <= kMaxLinks; ++k) {
    const std::string folder = realPath(folderOf(at));
    if (folder == "/proc" || folder.starts_with("/proc/")) {
      return true;
    }
    struct stat st {};
    if (folder.empty() || ::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return false;
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
    if (n < 0) {
      return false;
    }
    const std::string next(link, static_cast<std::size_t>(n));
    at = !next.empty() && next.front() == '/' ? next : folderOf(at) + "/" + next;
  }
  return false;
}

// Whether the user may rename a file over the existing `file` at `path`: a
// sticky folder (/tmp) lets only the file's owner, the folder's owner and
// root do that.
bool mayReplace(const std::string& path, const struct stat& file) {
  const uid_t user = ::geteuid();
  if (user == 0 || user == file.st_uid) {
    return true;
  }
  struct stat folder {};
  const std::string real = realPath(path);
  return !real.empty() && ::stat(folderOf(real).c_str(), &folder) == 0 &&
         ((folder.st_mode & S_ISVTX) == 0 || folder.st_uid == user);
}

// Whether the output at `path` is written through a temporary file.
bool staged(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT && !namesADescriptor(path);
  }
  // A file the user may not write is left to the opening to refuse.
  return S_ISREG(st.st_mode) && !namesADescriptor(path) &&
         ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 && mayReplace(path, st);
}

}  // namespace

std::FILE* openOutputTarget(OutputTarget& target, const std::string& path) {
  std::string message;
  // "-" is a file of that name here, not standard output.
  if (staged(path) && target.staged.open(path == "-" ? "./-" : path, "output", message)) {
    // The stream takes a descriptor of its own; the temporary file's is
    // closed when it is renamed.
    const int fd = ::dup(target.staged.fd);
    if (std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "wb"); stream != nullptr) {
      return stream;
    }
    if (fd >= 0) {
      ::close(fd);
    }
    target.staged.discard();
  }
  // Whatever cannot take a temporary file is written as it is opened.
  return std::fopen(path.c_str(), "wb");
}

bool placeOutputTarget(OutputTarget& target) {
  std::string message;
  return target.staged.commit(message);
}

}  // namespace rtpsim
