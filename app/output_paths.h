// Outputs that would overwrite an input or each other. Two paths name the
// same file as base/file_identity.h tells it: one regular file (by device
// and inode, so hard links and symbolic links count), or, for a file not
// there yet, one name in one folder ("new" and "./new"). Anything but a
// regular file, such as a character device or a pipe, is never refused.
#pragma once

#include <string>

#include "common/types.h"

namespace rtpsim {

// Returns false with the one-line message in `message` when the trace or the
// packet file is an input file, or when they are one file.
bool checkOutputPaths(const SimulationSettings& settings, std::string& message);

}  // namespace rtpsim
