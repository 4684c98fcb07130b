// Opening the inputs of the companion programs: "-" is standard input, a
// folder is refused as the system would refuse to read it, and an output
// that would overwrite an input is caught before anything is written.
#pragma once

#include <string>
#include <string_view>

#include "base/file_handle.h"

namespace rtpsim {

// Opens `path` for reading in binary ("-": standard input). On failure
// returns false with "cannot open WHAT: PATH: REASON" in `message` (REASON
// "Is a directory" for a folder).
bool openInput(const std::string& path, std::string_view what, FileHandle& file,
               std::string& message);

// True when `output` names an existing regular file that is the file
// `input` names (the same device and inode, whatever links lead there). "-"
// stands for standard input or output as the side says.
bool sameFile(const std::string& input, const std::string& output);

// Fails with "cannot write WHAT: OUTPUT: it is the INPUTWHAT INPUT" when
// sameFile(input, output).
bool checkNotInput(const std::string& input, std::string_view inputWhat, const std::string& output,
                   std::string_view outputWhat, std::string& message);

}  // namespace rtpsim
