#include "base/program.h"

#include <csignal>
#include <new>

#include "base/error_message.h"

namespace rtpsim {

void ignoreWriteSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

int runProgram(std::string_view program, const std::function<bool(std::string& message)>& body) {
  ignoreWriteSignals();
  std::string message;
  bool ok = false;
  try {
    ok = body(message);
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  }
  if (!ok) {
    printError(program, message);
    return 1;
  }
  return 0;
}

}  // namespace rtpsim
