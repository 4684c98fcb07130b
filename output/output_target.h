// Where an output of a run is written, so that a run that fails leaves an
// older file as it was.
//
// A regular file, or a name where nothing exists yet, is written to a
// temporary file `.rtpsim-XXXXXX` beside it (base/output_file.h: a symbolic
// link is followed, a replaced file keeps its permission bits, and an
// interrupt, a hang-up or a termination request removes the temporary
// file), which is renamed over the target once the output's stage has
// succeeded. Everything else is written straight, as it is opened:
// - anything that is not a regular file (a device, a FIFO, a pipe);
// - a file named through an open descriptor (/dev/stdout, /dev/fd/N,
//   /proc/self/fd/N), which whoever holds the descriptor may read by it;
// - an existing file the user may write where the rename cannot be had: a
//   folder that cannot take a new file (its mode, a read-only or full file
//   system), or a sticky folder where the user may not replace the file;
// - an existing file the user may not write, whose opening then fails, as
//   it should: such a file is never replaced.
// A file written straight keeps what a failed run wrote into it.
#pragma once

#include <cstdio>
#include <string>

#include "base/output_file.h"

namespace rtpsim {

struct OutputTarget {
  // The temporary file and the file it replaces, while an output is
  // written through one.
  OutputFile staged;
};

// Opens the output at `path` for writing, through a temporary file where it
// can be. Returns the stream, whose closing is the caller's, or nullptr
// when the output cannot be created.
std::FILE* openOutputTarget(OutputTarget& target, const std::string& path);

// Renames the temporary file, whose stream the caller has closed, over the
// target; an output written straight is in place already. Returns false
// when the rename fails, which removes the temporary file.
bool placeOutputTarget(OutputTarget& target);

}  // namespace rtpsim
