// The source and destination of the packets rtpsim-export writes, from the
// --src and --dst it was given:
//   - an address written as a number fixes the family of both (the two
//     must then agree); with none, the source's name decides, then the
//     destination's, and with neither option given the family is IPv4;
//   - a name is resolved to its first address of that family;
//   - an option left out is the loopback address of the family (127.0.0.1
//     or ::1), port 5004 for the source and 5006 for the destination;
//   - an rtpdump file names an IPv4 source only (its header has room for
//     no other), so there a name is resolved to IPv4 and an IPv6 source is
//     refused.
#pragma once

#include <string>

#include "export/export_settings.h"

namespace rtpsim {

// The reason the addresses given cannot go together, checked in form
// (before anything is resolved), or "".
std::string endpointsFault(const ExportSettings& settings);

// Resolves settings.source and settings.destination as above. On failure
// returns false with "cannot resolve address: HOST:PORT: REASON" in
// `message`.
bool resolveEndpoints(const ExportSettings& settings, Endpoint& source, Endpoint& destination,
                      std::string& message);

// The address's text: "127.0.0.1", "::1".
std::string endpointHost(const Endpoint& endpoint);

}  // namespace rtpsim
