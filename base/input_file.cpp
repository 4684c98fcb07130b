/*
 * Opens inputs and compares them with outputs before writing. openInput hands the stream to the
 * caller's handle, and checkNotInput turns a match found by sameFile into a message. A path of "-"
 * is judged by the descriptor behind it, so a redirected standard stream is matched like a named
 * file.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error_message.h"
#include "base/file_identity.h"

namespace rtpsim {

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
  // fstat asks about the stream already open, so standard input redirected from a folder is caught
  // too.
  if (::fstat(::fileno(file.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    file.reset();
    message = fileFault(head, displayPath(path, true), EISDIR);
    return false;
  }
  return true;
}

bool sameFile(const std::string& input, const std::string& output) {
  const FileIdentity in = input == "-" ? identifyOpenFile(STDIN_FILENO) : identifyFile(input);
  const FileIdentity out = output == "-" ? identifyOpenFile(STDOUT_FILENO) : identifyFile(output);
  // Two missing files of one name also compare equal as identities; requiring both to exist limits
  // a match to a file that is already there.
  return in.exists && out.exists && sameFile(in, out);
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
