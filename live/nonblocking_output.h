// An output that a live loop writes without ever waiting for it: text is
// collected in a bounded buffer and written as the target takes it, so that
// a reader that stops reading (a pipe into `sleep`, a FIFO held open and
// never read) cannot hold up forwarding, nor the end of the run.
//
// A regular file (through base/output_file.h, so it appears only when
// complete) is written as usual: a disk takes what it is given. Anything
// else is written without blocking: a socket with MSG_DONTWAIT, a FIFO or
// device the program opened itself with O_NONBLOCK on its own descriptor,
// and standard output through a descriptor of its own opened anew
// (/proc/self/fd/1), so that the flag never reaches the file description
// it shares with the shell. Where that cannot be opened, a write waits for
// poll to find room and is at most PIPE_BUF bytes, which a pipe with room
// takes whole.
//
// A FIFO (or a pipe named by a path) is opened without waiting for its
// reader: where it has none yet, text is held as for a reader that does
// not read, and the open is tried again each time the output is flushed
// (every kReaderRetryNs while the loop waits), so that a FIFO nobody opens
// never holds up the start of a run, nor a signal that ends it.
//
// Text is taken in whole lines. Once a piece does not fit the buffer, the
// output is cut there: that text and all later text is refused, so that
// what is written is always a beginning of the whole, and the lines refused
// or left unwritten at the end are counted.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/output_file.h"

namespace rtpsim {

enum class OutputMode { blocking, nonBlocking, socket, pollFirst };

// How often a loop that waits tries again to open a FIFO without a reader.
inline constexpr std::int64_t kReaderRetryNs = 10'000'000;

struct NonBlockingOutput {
  OutputFile file;   // not opened for a FIFO
  std::string path;  // as given, and what the output is, for messages
  std::string what;
  int fd = -1;  // where the bytes go; -1 while a FIFO has no reader
  // A descriptor opened here besides `file` (standard output opened anew,
  // or the FIFO), or -1.
  int ownFd = -1;
  bool awaitingReader = false;  // a FIFO whose reader has not come yet
  OutputMode mode = OutputMode::blocking;
  std::string buffer;  // text taken, from `head` on not yet written
  std::size_t head = 0;
  std::size_t limit = 0;  // the most text held unwritten
  bool cut = false;       // text was refused; all later text is too
  std::uint64_t refusedLines = 0;

  NonBlockingOutput() = default;
  NonBlockingOutput(const NonBlockingOutput&) = delete;
  NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;
  ~NonBlockingOutput();
};

// Opens `path` ("-": standard output) as base/output_file.h does, holding at
// most `limit` bytes unwritten (its room is taken now, so that holding text
// later needs no memory). On failure returns false with "cannot create
// WHAT: PATH: REASON" in `message`.
bool openNonBlockingOutput(NonBlockingOutput& output, const std::string& path,
                           std::string_view what, std::size_t limit, std::string& message);

// Takes `text` (whole lines) and clears it; when it does not fit, or the
// output was cut before, counts its lines as refused instead.
void offerText(NonBlockingOutput& output, std::string& text);

// Once at least `minimum` bytes are held, writes what the target takes now
// (all of it for a regular file), first opening a FIFO whose reader has
// come. On a write failure returns false with "cannot write WHAT: PATH:
// REASON" in `message` ("cannot create ..." when the FIFO cannot be
// opened for another reason than the lack of a reader).
bool flushOutput(NonBlockingOutput& output, std::size_t minimum, std::string& message);

// The descriptor to poll for POLLOUT while `minimum` bytes or more wait for
// a target that did not take them, or -1.
int descriptorToPoll(const NonBlockingOutput& output, std::size_t minimum);

// Writes what is held, waiting for the target (or a FIFO's reader) until `deadlineNs` (monotonic
// clock) at the most, with `waitMask` as the signal mask while it waits;
// counts what is left as not written and completes the file. Returns false
// with the message as flushOutput and commit give it.
bool finishOutput(NonBlockingOutput& output, std::int64_t deadlineNs, const sigset_t& waitMask,
                  std::string& message);

// The lines refused, and after finishOutput also those left unwritten,
// counting a line written in part.
std::uint64_t linesNotWritten(const NonBlockingOutput& output);

}  // namespace rtpsim
