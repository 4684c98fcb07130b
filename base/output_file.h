// The one way the companion programs write a file.
//
// A regular file, or a path where nothing exists yet, is written to a
// temporary file in the same folder under a short name (so that a target
// name of any length the system allows still works), which is renamed over
// the target once everything has been written and closed. A symbolic link is
// followed: the link stays and the file it leads to is replaced. A file that
// is replaced keeps its permission bits (and, where the process may set it,
// its owner); a new file gets the mode the umask allows. A file the user may
// not write (mode 0444, say) is refused with "Permission denied", never
// replaced. On any failure the temporary file is removed and an older file
// stays as it was.
//
// Anything else (a character device, a FIFO, a socket, the pipe that
// /dev/stdout leads to) is opened and written straight, never replaced; a
// failed write is still reported. "-" is standard output, written straight.
//
// A program ended by one of kTerminatingSignals (an interrupt, a hang-up, a
// termination request) removes its temporary files first, when it has set
// that up (base/program.h).
#pragma once

#include <csignal>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rtpsim {

inline constexpr int kTerminatingSignals[] = {SIGHUP, SIGINT, SIGTERM};

struct OutputFile {
  std::string path;       // as given; "-" for standard output
  std::string what;       // what the file is, for messages: "output file", "plot"
  std::string target;     // the file the rename replaces; empty when written straight
  std::string temporary;  // the temporary file while it exists
  int fd = -1;
  bool ownsFd = false;   // false for standard output
  int pendingSlot = -1;  // where a signal handler finds the temporary file
  std::string buffer;    // appended bytes not yet written

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Uncommitted, the temporary file goes.
  ~OutputFile();

  // Prepares writing to `path`. On failure returns false with "cannot
  // create WHAT: PATH: REASON" in `message`.
  bool open(const std::string& path, std::string_view what, std::string& message);

  // Writes all of `bytes`. On failure returns false with "cannot write
  // WHAT: PATH: REASON" and discards the temporary file.
  bool write(std::span<const std::uint8_t> bytes, std::string& message);
  bool write(std::string_view text, std::string& message);

  // Collects `bytes`, written in blocks of about 1 MiB as they fill up and
  // the rest by commit; fails as write does.
  bool append(std::span<const std::uint8_t> bytes, std::string& message);
  bool append(std::string_view text, std::string& message);

  // Writes what append collected, closes the file and, for a replaced
  // file, renames the temporary file over the target. On failure returns
  // false with the message set and discards the temporary file.
  bool commit(std::string& message);

  // Closes the file and removes the temporary file, if any.
  void discard();

  // The temporary file is gone; a signal handler need not remove it.
  void forgetPending();
};

// Removes every temporary file that exists at this moment. Safe to call
// from a signal handler.
void removeTemporaryOutputs();

// Writes all `size` bytes at `data` to `fd`, again where a signal cut a
// write short. Returns 0, or the errno of the write that failed (EIO for
// one that wrote nothing).
int writeWhole(int fd, const void* data, std::size_t size);

// Opens, writes `text` and commits, as above.
bool writeOutputFile(const std::string& path, std::string_view what, std::string_view text,
                     std::string& message);

}  // namespace rtpsim
