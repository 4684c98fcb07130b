// Files that no name leads to, for data a program keeps only while it runs
// (a spilled table, a copy of a pipe that must be read twice): whatever
// ends the process, the system takes them back.
#pragma once

#include <string>

namespace rtpsim {

// Returns the folder such files go in: $TMPDIR when set and not empty,
// else "/tmp".
std::string temporaryFolder();

// Opens a new, empty file in folder `dir` for reading and writing (closed
// on exec) that no name leads to. Returns its descriptor, or -1 with errno
// set.
int openUnnamedFile(const std::string& dir);

}  // namespace rtpsim
