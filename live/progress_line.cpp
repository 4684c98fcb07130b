/*
 * Keeps a one-line status on standard error and words it for the play and relay programs. The
 * terminal pointer is also the on/off switch: when it is null, progressDue returns false and
 * clearProgress does nothing, but showProgress uses it unchecked, so call that only after
 * progressDue has returned true.
 */
#include "live/progress_line.h"

#include <unistd.h>

namespace rtpsim {

namespace {

constexpr std::int64_t kProgressIntervalNs = 250000000;

std::string seconds(std::int64_t ns) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e9);
  return text;
}

}  // namespace

ProgressLine progressOnTerminal() {
  ProgressLine line;
  line.terminal = ::isatty(STDERR_FILENO) == 1 ? stderr : nullptr;
  return line;
}

bool progressDue(ProgressLine& line, std::int64_t nowNs) {
  if (line.terminal == nullptr || nowNs < line.nextNs) {
    return false;
  }
  // Counted from now, not from the previous deadline, so a late call is not followed by a burst of
  // redraws.
  line.nextNs = nowNs + kProgressIntervalNs;
  return true;
}

void showProgress(const ProgressLine& line, const std::string& text) {
  std::fprintf(line.terminal, "\r%s\033[K", text.c_str());
  std::fflush(line.terminal);
}

void clearProgress(const ProgressLine& line) {
  if (line.terminal != nullptr) {
    std::fputs("\r\033[K", line.terminal);
    std::fflush(line.terminal);
  }
}

std::string playProgressText(std::int64_t elapsedNs, std::int64_t totalNs, std::uint64_t sent) {
  // A total of 0 still prints " of 0.0"; only a negative one drops that part.
  return "rtpsim-play: " + seconds(elapsedNs) +
         (totalNs >= 0 ? " of " + seconds(totalNs) : std::string()) + " s, " +
         std::to_string(sent) + " sent";
}

std::string relayProgressText(std::int64_t elapsedNs, std::uint64_t received,
                              std::uint64_t forwarded) {
  return "rtpsim-relay: " + seconds(elapsedNs) + " s, " + std::to_string(received) + " received, " +
         std::to_string(forwarded) + " forwarded";
}

}  // namespace rtpsim
