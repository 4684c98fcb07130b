// An open stdio stream that closes itself. The standard streams are never
// closed by it, so "-" can stand for standard input or output wherever a
// file is expected.
#pragma once

#include <cstdio>
#include <memory>

namespace rtpsim {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != stdin && file != stdout && file != stderr) {
      std::fclose(file);
    }
  }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace rtpsim
