// The progress line of a live run on a terminal: redrawn in place (a
// carriage return, the line, then an erase of what a longer line left), a
// few times a second at the most, and cleared before the summary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace rtpsim {

struct ProgressLine {
  std::FILE* terminal = nullptr;  // where the line goes, or nullptr for none
  std::int64_t nextNs = 0;        // when it may be redrawn again
};

// A line on standard error when that is a terminal, none otherwise.
ProgressLine progressOnTerminal();

// True when the line is to be redrawn at `nowNs` (and then not again for a
// quarter of a second).
bool progressDue(ProgressLine& line, std::int64_t nowNs);

// Draws `text` in place of the line.
void showProgress(const ProgressLine& line, const std::string& text);

// Clears the line.
void clearProgress(const ProgressLine& line);

// "rtpsim-play: 2.5 of 10.0 s, 125 sent", or without " of ..." when the
// length is not known (`totalNs` below 0).
std::string playProgressText(std::int64_t elapsedNs, std::int64_t totalNs, std::uint64_t sent);

// "rtpsim-relay: 2.5 s, 125 received, 110 forwarded".
std::string relayProgressText(std::int64_t elapsedNs, std::uint64_t received,
                              std::uint64_t forwarded);

}  // namespace rtpsim
