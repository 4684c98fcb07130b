// Which file a path names, to tell whether two paths name one file: an
// existing file by its device and inode, so that hard links and symbolic
// links count; a file not there yet by its folder and its name in it, so
// that "new" and "./new" are one file (a dangling symbolic link names the
// file it would create). Only regular files, and names where one could be
// created, are ever one file with another.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace rtpsim {

struct FileIdentity {
  bool known = false;   // a regular file, or a name that one could be created at
  bool exists = false;  // false: `dev` and `ino` are those of the folder
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // in that folder, for a file not there yet
};

// Returns the identity of the file at `path`.
FileIdentity identifyFile(std::string path);

// Returns the identity of the open file `fd` (known when it is a regular
// file).
FileIdentity identifyOpenFile(int fd);

// Returns true when `a` and `b` are known and name one file.
bool sameFile(const FileIdentity& a, const FileIdentity& b);

// Returns true when `now`, a later fstat of a regular file, shows it as
// `then` did: the same size, modification time and change time. A program
// can set the modification time back, but not the change time, so a file
// that passes has not been written in between.
bool sameFileState(const struct stat& then, const struct stat& now);

}  // namespace rtpsim
