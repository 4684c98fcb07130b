// What every companion program does around its work: write faults become
// ordinary errors, and every error ends in one message and exit status 1.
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

// Runs a program's body: ignores the write signals, sets up the removal of
// temporary files on the terminating signals, then calls `body`. When
// it returns false (or memory runs out), prints "PROGRAM: MESSAGE" on
// standard error and returns 1; otherwise returns 0.
int runProgram(std::string_view program, const std::function<bool(std::string& message)>& body);

}  // namespace rtpsim
