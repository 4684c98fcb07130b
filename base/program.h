// What every companion program does around its work: write faults become
// ordinary errors, and every error ends in one message and exit status 1,
// except a closed standard output, which ends the program quietly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rtpsim {

// Ignores SIGPIPE and SIGXFSZ, so that writing into a closed pipe or past
// the file-size limit fails with EPIPE or EFBIG instead of ending the
// process, and the program can report it and clean up.
void ignoreWriteSignals();

// Makes an interrupt, a hang-up or a termination request remove the
// temporary files of unfinished outputs before the signal ends the process.
void removeTemporaryFilesOnSignals();

// Notes a write to `fd` that failed with `error`: when it is EPIPE and
// `fd` is standard output, or the pipe or socket standard output leads to,
// the reader is gone, as when a pipeline's `head -1` has what it wanted.
void noteWriteFault(int fd, int error);

// Whether a write found standard output closed, as noteWriteFault says.
bool standardOutputClosed();

// Runs a program's body: ignores the write signals, sets up the removal of
// temporary files on the terminating signals, then calls `body`. When
// it returns false (or memory runs out), prints "PROGRAM: MESSAGE" on
// standard error and returns 1; otherwise returns 0. A body that failed
// after standard output was found closed prints nothing and ends the
// process as SIGPIPE ends a filter that writes into a closed pipe (status
// 141 in the shell), once its temporary files are removed.
int runProgram(std::string_view program, const std::function<bool(std::string& message)>& body);

}  // namespace rtpsim
