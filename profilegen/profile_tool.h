// rtpsim-profile: writes a seeded delay and error profile for rtpsim from
// network models (see profile_options.h and profile_generator.h).
#pragma once

namespace rtpsim {

// The whole program: returns the exit status (0, or 1 after printing one
// line on standard error). On any failure nothing is left behind: a bad
// command line writes nothing, and an output file that cannot be completed
// is removed.
int rtpsimProfileMain(int argc, const char* const* argv);

}  // namespace rtpsim
