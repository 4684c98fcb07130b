#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error_message.h"

namespace rtpsim {

namespace {

bool statPath(const std::string& path, int standardFd, struct stat& st) {
  return path == "-" ? ::fstat(standardFd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool openInput(const std::string& path, std::string_view what, FileHandle& file,
               std::string& message) {
  const std::string head = "cannot open " + std::string(what);
  if (path == "-") {
    file.reset(stdin);
  } else {
    errno = 0;
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) {
      message = fileFault(head, path, errno);
      return false;
    }
  }
  // A folder opens, and fails only on the first read.
  struct stat st {};
  if (::fstat(::fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    file.reset();
    message = fileFault(head, displayPath(path, true), EISDIR);
    return false;
  }
  return true;
}

bool sameFile(const std::string& input, const std::string& output) {
  struct stat in {};
  struct stat out {};
  return statPath(input, STDIN_FILENO, in) && statPath(output, STDOUT_FILENO, out) &&
         S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

bool checkNotInput(const std::string& input, std::string_view inputWhat, const std::string& output,
                   std::string_view outputWhat, std::string& message) {
  if (!sameFile(input, output)) {
    return true;
  }
  message = fileFault("cannot write " + std::string(outputWhat), displayPath(output, false),
                      "it is the " + std::string(inputWhat) + " " + displayPath(input, true));
  return false;
}

}  // namespace rtpsim
