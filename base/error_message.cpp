/*
 * Joins message texts and prints them. The errno form looks up the system's text and passes it to
 * the form taking a ready reason, so the joining is done in one place.
 */
#include "base/error_message.h"

#include <cstdio>
#include <cstring>

namespace rtpsim {

std::string fileFault(std::string_view what, std::string_view path, int errorNumber) {
  return fileFault(what, path, std::string_view(std::strerror(errorNumber)));
}

std::string fileFault(std::string_view what, std::string_view path, std::string_view reason) {
  std::string text(what);
  text += ": ";
  text += path;
  text += ": ";
  text += reason;
  return text;
}

std::string displayPath(std::string_view path, bool input) {
  if (path == "-") {
    return input ? "standard input" : "standard output";
  }
  return std::string(path);
}

std::string usageFault(std::string_view text) {
  return std::string(text) + " (see --help)";
}

void printError(std::string_view program, std::string_view message) {
  std::string line(program);
  line += ": ";
  line += message;
  line += '\n';
  // The line is assembled first and goes out in one call, so it is not sent piece by piece to
  // stderr.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace rtpsim
