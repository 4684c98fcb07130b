// Socket addresses as the command lines name them: HOST:PORT, where HOST is
// a name, an IPv4 address or an IPv6 address in brackets ([::1]:5004).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtpsim {

// An IPv4 or IPv6 address with its port, as the socket calls take it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// AF_INET or AF_INET6.
int addressFamily(const SocketAddress& address);
std::uint16_t addressPort(const SocketAddress& address);

// Splits "HOST:PORT" or "[HOST]:PORT" into its host (without brackets) and
// its port, which is decimal digits from `minPort` to 65535. On failure
// returns false with the reason in `message` (no newline).
bool splitHostPort(std::string_view text, std::uint16_t minPort, std::string& host,
                   std::uint16_t& port, std::string& message);

// The reason `text` is not HOST:PORT in form (a port from `minPort`; with
// `portAlone`, a port by itself is accepted too), or "" when it is.
std::string hostPortFault(std::string_view text, std::uint16_t minPort, bool portAlone = false);

// Resolves `host` (a name or a numeric address, brackets allowed) into every
// address it names, with `port`. On failure returns false with the
// resolver's reason in `message`.
bool resolveHost(std::string_view host, std::uint16_t port, std::vector<SocketAddress>& addresses,
                 std::string& message);

// "HOST:PORT" as one address: the first one the host resolves to. Port 0
// (any port) is accepted only when `anyPort` is true, as for a source
// address to bind.
bool parseSocketAddress(std::string_view text, bool anyPort, SocketAddress& address,
                        std::string& message);

// A listening address: a port alone stands for 127.0.0.1:PORT, so that
// listening beyond this machine takes an address named on purpose.
bool parseListenAddress(std::string_view text, SocketAddress& address, std::string& message);

// The address in numeric form: "127.0.0.1:5004", "[::1]:5004".
std::string formatAddress(const SocketAddress& address);
// The host part alone, without brackets: "127.0.0.1", "::1".
std::string formatHost(const SocketAddress& address);

// True when both name the same host, whatever the ports; an IPv4 address
// and its IPv4-mapped IPv6 form (as a dual-stack socket reports an IPv4
// sender) are the same host.
bool sameHost(const SocketAddress& a, const SocketAddress& b);

}  // namespace rtpsim
