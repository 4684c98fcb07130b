// Socket addresses as the command lines name them: HOST:PORT, where HOST is
// a name, an IPv4 address or an IPv6 address in brackets ([::1]:5004), by
// the rule of base/network_address.h.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/network_address.h"

namespace rtpsim {

using SocketAddress = NetworkAddress;

// AF_INET or AF_INET6.
int addressFamily(const SocketAddress& address);
std::uint16_t addressPort(const SocketAddress& address);

// "HOST:PORT" as one address: the first one the host resolves to. Port 0
// (any port) is accepted only when `anyPort` is true, as for a source
// address to bind.
bool parseSocketAddress(std::string_view text, bool anyPort, SocketAddress& address,
                        std::string& message);

// A listening address, or where a relay forwards to: a port alone stands
// for 127.0.0.1:PORT, so that reaching beyond this machine takes an address
// named on purpose.
bool parseListenAddress(std::string_view text, SocketAddress& address, std::string& message);

// The address in numeric form: "127.0.0.1:5004", "[::1]:5004".
std::string formatAddress(const SocketAddress& address);
// The host part alone, without brackets: "127.0.0.1", "::1".
std::string formatHost(const SocketAddress& address);

// True when both name the same host, whatever the ports; an IPv4 address
// and its IPv4-mapped IPv6 form (as a dual-stack socket reports an IPv4
// sender) are the same host.
bool sameHost(const SocketAddress& a, const SocketAddress& b);

// True when datagrams sent to `to` reach a socket bound to `bound`: the
// same host and port, or, for a socket bound to the wildcard address, the
// same port at the wildcard, loopback or interface addresses of this
// machine (an IPv4 socket gets IPv4 datagrams only).
bool reachesSocket(const SocketAddress& to, const SocketAddress& bound);

}  // namespace rtpsim
