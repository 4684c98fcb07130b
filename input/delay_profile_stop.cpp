/*
 * Turns the offset where parseDelayProfilePrefix stopped into a one-line description, and treats
 * an empty description as proof that the whole text was taken.
 */
#include "input/delay_profile_stop.h"

#include <cstdio>

#include "base/error_message.h"
#include "input/delay_profile.h"

namespace rtpsim {

std::string readDelayProfileText(std::string_view text, DelayProfile& profile) {
  const std::size_t stop = parseDelayProfilePrefix(text, profile);
  // White space is skipped before the offset is taken, so a trailing newline still counts as the
  // end.
  if (stop == text.size()) {
    return "";
  }
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < stop; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  std::string shown;
  std::size_t i = stop;
  for (; i < text.size() && i - stop < kStopTextShown && text[i] != '\n' && text[i] != '\r'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  // A line that ends exactly at the limit gets no dots.
  if (i < text.size() && i - stop == kStopTextShown && text[i] != '\n' && text[i] != '\r') {
    shown += "...";
  }
  return "stops at line " + std::to_string(line) + ", column " +
         std::to_string(stop - lineStart + 1) + ": '" + shown + "'";
}

bool readWholeDelayProfile(std::string_view text, std::string_view name, DelayProfile& profile,
                           std::string& message) {
  const std::string stop = readDelayProfileText(text, profile);
  // Entries are appended, so any already in the profile would hide a text that yields none.
  if (profile.entries.empty()) {
    message = fileFault("profile holds no entry", name,
                        stop.empty() ? std::string("nothing but white space") : stop);
    return false;
  }
  if (!stop.empty()) {
    message = fileFault("profile not read to its end", name, stop);
    return false;
  }
  return true;
}

}  // namespace rtpsim
