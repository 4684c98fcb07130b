// rtpsim-profile --check: a profile read exactly as rtpsim reads it, and
// what rtpsim takes from it.
#pragma once

#include <string>

namespace rtpsim {

// Reads the profile at `path` ("-": standard input) and prints on standard
// output the entries rtpsim takes from it, the range of their delays and
// their losses. Returns false with one message (no program name, no
// newline) when rtpsim would take nothing from it, or stops reading before
// its end ("profile not read to its end: PATH: stops at line 1, column 3:
// '.0'"; the figures are printed first), or the file cannot be read.
bool runProfileCheck(const std::string& path, std::string& message);

}  // namespace rtpsim
