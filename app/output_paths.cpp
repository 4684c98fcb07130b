#include "app/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace rtpsim {

namespace {

struct FileIdentity {
  bool known = false;   // a regular file, or a name that one could be created at
  bool exists = false;  // false: `dev` and `ino` are those of the folder
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // in that folder, for a file not there yet
};

// Where a symbolic link points, read relative to the link's folder.
bool followLink(std::string& path) {
  std::vector<char> target(4096);
  const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<std::size_t>(size) == target.size()) {
    return false;
  }
  const std::string to(target.data(), static_cast<std::size_t>(size));
  const std::size_t slash = path.rfind('/');
  path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  return true;
}

FileIdentity identify(std::string path) {
  FileIdentity id;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    id.known = S_ISREG(info.st_mode);
    id.exists = true;
    id.dev = info.st_dev;
    id.ino = info.st_ino;
    return id;
  }
  // Not there: a dangling symbolic link creates the file it points at. The
  // hop limit is the system's own for resolving a path.
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !followLink(path)) {
      break;
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  id.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (id.name.empty() || id.name == "." || id.name == ".." || ::stat(folder.c_str(), &info) != 0) {
    return id;
  }
  id.known = true;
  id.dev = info.st_dev;
  id.ino = info.st_ino;
  return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.exists == b.exists && a.dev == b.dev && a.ino == b.ino &&
         (a.exists || a.name == b.name);
}

}  // namespace

bool checkOutputPaths(const SimulationSettings& settings, std::string& message) {
  const FileIdentity profile = identify(settings.profile);
  const FileIdentity input = identify(settings.input);
  const FileIdentity trace = identify(settings.trace);
  const FileIdentity output = identify(settings.output);
  if (sameFile(trace, profile) || sameFile(trace, input)) {
    message = "Trace file is an input file: " + settings.trace + "\n";
    return false;
  }
  if (sameFile(output, profile) || sameFile(output, input)) {
    message = "RTP/G.192 output bitstream is an input file: " + settings.output + "\n";
    return false;
  }
  if (sameFile(trace, output)) {
    message =
        "Trace file and RTP/G.192 output bitstream are the same file: " + settings.trace + "\n";
    return false;
  }
  return true;
}

}  // namespace rtpsim
