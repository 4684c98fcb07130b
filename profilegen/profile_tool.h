// rtpsim-profile: writes a seeded delay and error profile for rtpsim from
// network models (see profile_options.h and profile_generator.h).
#pragma once

namespace rtpsim {

// The whole program: returns the exit status (0, or 1 after printing one
// line on standard error). A bad command line writes nothing; the profile
// is written by the shared output rule (base/output_file.h), so a file that
// cannot be completed leaves an older file as it was.
int rtpsimProfileMain(int argc, const char* const* argv);

}  // namespace rtpsim
