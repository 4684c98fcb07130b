// The built programs that the capture's end-to-end tests run, and running
// one in a temporary folder.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace rtpsim::test {

inline const std::string kProfileExe = RTPSIM_PROFILE_EXE;
inline const std::string kRtpsimExe = RTPSIM_EXE;
inline const std::string kExportExe = RTPSIM_EXPORT_EXE;

// Runs `exe` with `args` in `dir`.
inline ProcessResult run(const TempDir& dir, const std::string& exe,
                         std::vector<std::string> args) {
  args.insert(args.begin(), exe);
  RunOptions options;
  options.workDir = dir.path.string();
  return runProcess(args, options);
}

}  // namespace rtpsim::test
