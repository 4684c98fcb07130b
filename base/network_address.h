// Addresses as every program's command line writes them:
//   - HOST:PORT, HOST being a host name, an IPv4 address in dotted-decimal
//     form (four numbers 0 to 255, without leading zeros) or an IPv6
//     address in brackets ([::1]:5004); where an option says so, a port
//     alone stands for 127.0.0.1:PORT;
//   - a host alone, where the brackets of an IPv6 address may be left out.
// Every other spelling of an IPv4 address that the system's resolver would
// take (0127.0.0.1 read as octal, 127.000.0.1, 127.1, 2130706433,
// 0x7f.0.0.1, four numbers and more dots) is refused and never looked up,
// so that an address that looks like loopback is loopback.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rtpsim {

// An IPv4 or IPv6 address with its port, as the socket calls take it.
struct NetworkAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// HOST:PORT read in form, not yet resolved.
struct HostPort {
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

// What a HOST:PORT option accepts beyond the rule above.
struct HostPortForm {
  std::uint16_t minPort = 1;  // 0 where any port will do (a source to bind)
  bool portAlone = false;     // a port by itself is 127.0.0.1:PORT
};

// Reads `text` as HOST:PORT. Returns "" with `result` set, or the reason it
// is refused ("the port must be a number from 1 to 65535", ...); `result`
// then stays as it was.
std::string readHostPort(std::string_view text, const HostPortForm& form, HostPort& result);

// Reads `text` as a host alone. Returns "" with `host` set (without
// brackets), or the reason it is refused.
std::string readHost(std::string_view text, std::string& host);

// AF_INET for a dotted-decimal IPv4 address, AF_INET6 for an IPv6 address
// (without brackets), AF_UNSPEC for anything else (a host name).
int literalFamily(std::string_view host);

// Every address of `family` (AF_INET, AF_INET6, or AF_UNSPEC for both) that
// `host` names, with `port`, in the resolver's order and without repeats.
// `host` is read as readHost reads it (brackets allowed); a numeric address
// is taken as it stands, never looked up. On failure returns false with the
// reason in `reason` (the resolver's, or the rule's).
bool resolveHost(std::string_view host, std::uint16_t port, std::vector<NetworkAddress>& addresses,
                 std::string& reason, int family = AF_UNSPEC);

}  // namespace rtpsim
