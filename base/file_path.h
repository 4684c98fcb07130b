// Paths of files: the folder a path is in, the real path of a file, and one
// step along a chain of symbolic links, as the programs need them to find
// where an output really goes and which file a name stands for.
#pragma once

#include <string>

namespace rtpsim {

// The links followed in one chain before giving up, as the system follows
// them before it fails with ELOOP.
inline constexpr int kMaxSymbolicLinks = 40;

// Returns the folder of `path`: "." for a bare name, "/" for a name in the
// root.
std::string folderOf(const std::string& path);

// Returns the real path of the existing file at `path` (links resolved,
// absolute), or "" when it has none.
std::string realPath(const std::string& path);

// Reads the symbolic link at `path`. Returns 0 with `next` set to the path
// it leads to (a relative one taken from the link's folder), or an errno.
int readLinkTarget(const std::string& path, std::string& next);

}  // namespace rtpsim
