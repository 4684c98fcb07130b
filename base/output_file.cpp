#include "base/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_message.h"
#include "base/file_path.h"
#include "base/program.h"

namespace rtpsim {

namespace {

// What append collects before it writes.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// Follows a chain of symbolic links that ends in nothing, giving the path
// the last link names (where the new file goes). Returns 0 or an errno.
int followDanglingLinks(const std::string& path, std::string& result) {
  std::string at = path;
  for (int k = 0; k <= kMaxSymbolicLinks; ++k) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        return errno;
      }
      result = at;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      return EEXIST;  // appeared meanwhile; the caller's look was out of date
    }
    if (const int error = readLinkTarget(at, at); error != 0) {
      return error;
    }
  }
  return ELOOP;
}

// The temporary files that exist at this moment, where a signal handler can
// find them: a fixed table, since a handler may not allocate or lock. A
// slot's name is complete before the slot is marked used.
constexpr int kMaxPending = 8;
char pendingNames[kMaxPending][PATH_MAX];
volatile std::sig_atomic_t pendingUsed[kMaxPending];

// Blocks the signals that remove temporary files while the table and the
// file system are brought in step.
struct TerminatingSignalsBlocked {
  sigset_t old;
  TerminatingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kTerminatingSignals) {
      sigaddset(&set, sig);
    }
    ::sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~TerminatingSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old, nullptr); }
};

int notePending(const std::string& name) {
  for (int k = 0; k < kMaxPending; ++k) {
    if (pendingUsed[k] == 0 && name.size() < sizeof pendingNames[k]) {
      std::memcpy(pendingNames[k], name.c_str(), name.size() + 1);
      pendingUsed[k] = 1;
      return k;
    }
  }
  return -1;  // not removed on a signal, still removed on every failure
}

mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void removeTemporaryOutputs() {
  for (int k = 0; k < kMaxPending; ++k) {
    if (pendingUsed[k] != 0) {
      ::unlink(pendingNames[k]);
      pendingUsed[k] = 0;
    }
  }
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::open(const std::string& givenPath, std::string_view whatText,
                      std::string& message) {
  discard();
  path = givenPath;
  what = std::string(whatText);
  target.clear();
  const auto fail = [&](int error) {
    message = fileFault("cannot create " + what, displayPath(path, false), error);
    return false;
  };
  if (path == "-") {
    fd = STDOUT_FILENO;
    ownsFd = false;
    return true;
  }
  if (path.empty()) {
    return fail(ENOENT);  // as open refuses it, before a temporary file is made for it
  }

  struct stat st {};
  bool replacing = false;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      return fail(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
      fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        return fail(errno);
      }
      ownsFd = true;
      return true;
    }
    // The file the links lead to, in the folder where it really is.
    target = realPath(path);
    if (target.empty()) {
      return fail(errno);
    }
    // A file the user may not write is not replaced, as a program that
    // opens it for writing would be refused (root may write any).
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      const int error = errno;
      target.clear();
      return fail(error);
    }
    replacing = true;
  } else if (errno == ENOENT) {
    if (const int error = followDanglingLinks(path, target); error != 0) {
      return fail(error);
    }
  } else {
    return fail(errno);
  }

  std::string name = folderOf(target) + "/.rtpsim-XXXXXX";
  {
    const TerminatingSignalsBlocked blocked;
    const int made = ::mkostemp(name.data(), O_CLOEXEC);
    if (made < 0) {
      return fail(errno);
    }
    fd = made;
    ownsFd = true;
    temporary = name;
    pendingSlot = notePending(name);
  }
  // mkostemp gives mode 600; the result should look like the file it
  // replaces, or like a file made the ordinary way.
  const mode_t mode = replacing ? (st.st_mode & 07777) : (0666 & ~currentUmask());
  if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    // Only a privileged process may give a file away; otherwise the new
    // file stays the writer's, as any rewrite by another user would.
    (void)::fchown(fd, st.st_uid, st.st_gid);
  }
  if (::fchmod(fd, mode) != 0) {
    const int error = errno;
    discard();
    return fail(error);
  }
  return true;
}

int writeWhole(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes, std::string& message) {
  const int error = writeWhole(fd, bytes.data(), bytes.size());
  if (error != 0) {
    noteWriteFault(fd, error);
    discard();
    message = fileFault("cannot write " + what, displayPath(path, false), error);
    return false;
  }
  return true;
}

bool OutputFile::write(std::string_view text, std::string& message) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), message);
}

bool OutputFile::append(std::span<const std::uint8_t> bytes, std::string& message) {
  return append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                message);
}

bool OutputFile::append(std::string_view text, std::string& message) {
  buffer.append(text);
  if (buffer.size() < kBlockSize) {
    return true;
  }
  const bool ok = write(buffer, message);
  buffer.clear();
  return ok;
}

bool OutputFile::commit(std::string& message) {
  if (!buffer.empty()) {
    const bool ok = write(buffer, message);
    buffer.clear();
    if (!ok) {
      return false;
    }
  }
  const std::string shown = displayPath(path, false);
  if (ownsFd) {
    const int closed = ::close(fd);
    const int error = errno;
    fd = -1;
    ownsFd = false;
    if (closed != 0) {
      discard();
      message = fileFault("cannot write " + what, shown, error);
      return false;
    }
  }
  fd = -1;
  if (!temporary.empty()) {
    const TerminatingSignalsBlocked blocked;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      const int error = errno;
      discard();
      message = fileFault("cannot replace " + what, shown, error);
      return false;
    }
    temporary.clear();
    forgetPending();
  }
  return true;
}

void OutputFile::discard() {
  buffer.clear();
  if (ownsFd && fd >= 0) {
    ::close(fd);
  }
  fd = -1;
  ownsFd = false;
  if (!temporary.empty()) {
    const TerminatingSignalsBlocked blocked;
    ::unlink(temporary.c_str());
    temporary.clear();
    forgetPending();
  }
}

void OutputFile::forgetPending() {
  if (pendingSlot >= 0) {
    pendingUsed[pendingSlot] = 0;
    pendingSlot = -1;
  }
}

bool writeOutputFile(const std::string& path, std::string_view what, std::string_view text,
                     std::string& message) {
  OutputFile file;
  return file.open(path, what, message) && file.write(text, message) && file.commit(message);
}

}  // namespace rtpsim
