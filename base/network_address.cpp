/*
 * Checks the spelling of hosts and ports, then turns a host into socket addresses. The readers
 * return a reason as text, with an empty string for success, and leave their output alone until
 * the checks have passed. resolveHost runs readHost first, so a refused spelling never reaches
 * getaddrinfo, and uses literalFamily to tell numeric addresses from names that need a lookup.
 */
#include "base/network_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/number_text.h"

namespace rtpsim {

namespace {

constexpr char kIpv4Rule[] =
    "an IPv4 address is four decimal numbers 0 to 255 without leading zeros";

// Lets a unique_ptr own the list from getaddrinfo; the pointer calls this only when it is not
// null.
struct AddrInfoFreer {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four numbers 0 to 255 without leading zeros, joined by dots.
bool dottedDecimal(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    // The fourth part takes the whole remainder. In "1.2.3.4.5" that is "4.5", which fails as a
    // number, so extra parts need no check of their own.
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) {
      return false;
    }
    const std::string_view number = text.substr(0, dot);
    std::uint64_t value = 0;
    // A lone "0" passes, while "00" and "01" are refused by the size test.
    if (!parseWholeNumber(number, value) || value > 255 ||
        (number.size() > 1 && number.front() == '0')) {
      return false;
    }
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return true;
}

bool ipv6Address(std::string_view text) {
  // A zone ("%eth0") is the resolver's to read; the address before it is checked here.
  const std::string address(text.substr(0, text.find('%')));
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// The reason a host without brackets is refused, or "".
std::string hostFault(std::string_view host) {
  if (host.empty()) {
    return "the host is missing";
  }
  if (dottedDecimal(host) || ipv6Address(host)) {
    return "";
  }
  // What the resolver would read as an IPv4 address in another form: digits
  // and dots alone (no name ends in a number), or any form inet_aton takes.
  const std::string text(host);
  // Reached only when the strict forms have failed. "127.1" is caught by the digits-and-dots test
  // and "0x7f.0.0.1" by inet_aton, while a name such as "localhost" passes both.
  in_addr legacy{};
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return c == '.' || (c >= '0' && c <= '9'); }) ||
      ::inet_aton(text.c_str(), &legacy) != 0) {
    return kIpv4Rule;
  }
  return "";
}

// Splits off the brackets of "[ADDRESS]", checking what they hold.
std::string unbracket(std::string_view text, std::string& host) {
  // Both callers pass text that starts with '[' and ends with ']', at least two characters long,
  // so the subtraction cannot wrap.
  const std::string_view inside = text.substr(1, text.size() - 2);
  if (inside.empty()) {
    return "the host is missing";
  }
  if (!ipv6Address(inside)) {
    return "the address in brackets is not an IPv6 address";
  }
  host = inside;
  return "";
}

}  // namespace

int literalFamily(std::string_view host) {
  if (dottedDecimal(host)) {
    return AF_INET;
  }
  return ipv6Address(host) ? AF_INET6 : AF_UNSPEC;
}

std::string readHostPort(std::string_view text, const HostPortForm& form, HostPort& result) {
  // This default survives only when the text is a port by itself; the other branches replace it or
  // return a fault.
  std::string host = "127.0.0.1";
  std::string_view portPart = text;
  if (!(form.portAlone && allDigits(text))) {
    if (!text.empty() && text.front() == '[') {
      const std::size_t close = text.find(']');
      // Refuses "[::1]" and "[::1]5004" alike, since a colon must follow the bracket directly. An
      // empty port, as in "[::1]:", passes here and fails when the number is read.
      if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
        return "expected [ADDRESS]:PORT";
      }
      if (std::string fault = unbracket(text.substr(0, close + 1), host); !fault.empty()) {
        return fault;
      }
      portPart = text.substr(close + 2);
    } else {
      const std::size_t colon = text.rfind(':');
      if (colon == std::string_view::npos) {
        return "expected HOST:PORT";
      }
      const std::string_view hostPart = text.substr(0, colon);
      // The split is at the last colon, so "::1:5004" leaves "::1" as the host. It is refused
      // because the port could equally be the last group of the address.
      if (hostPart.find(':') != std::string_view::npos) {
        return "an IPv6 address takes brackets: [ADDRESS]:PORT";
      }
      if (std::string fault = hostFault(hostPart); !fault.empty()) {
        return fault;
      }
      host = hostPart;
      portPart = text.substr(colon + 1);
    }
  }
  // Read into 64 bits so that 70000 is compared with the limit as it is, not after wrapping to 16
  // bits; the cast below then loses nothing.
  std::uint64_t port = 0;
  if (!parseWholeNumber(portPart, port) || port < form.minPort || port > 65535) {
    return "the port must be a number from " + std::to_string(form.minPort) + " to 65535";
  }
  result.host = host;
  result.port = static_cast<std::uint16_t>(port);
  return "";
}

std::string readHost(std::string_view text, std::string& host) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    return unbracket(text, host);
  }
  if (std::string fault = hostFault(text); !fault.empty()) {
    return fault;
  }
  host = text;
  return "";
}

bool resolveHost(std::string_view text, std::uint16_t port, std::vector<NetworkAddress>& addresses,
                 std::string& reason, int family) {
  addresses.clear();
  std::string host;
  if (std::string fault = readHost(text, host); !fault.empty()) {
    reason = fault;
    return false;
  }
  const int literal = literalFamily(host);
  // A numeric address of the wrong family is turned down here, with a plainer reason than the
  // resolver would give. A host name has no family yet and goes on to the lookup.
  if (literal != AF_UNSPEC && family != AF_UNSPEC && literal != family) {
    reason = family == AF_INET ? "not an IPv4 address" : "not an IPv6 address";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = literal != AF_UNSPEC ? literal : family;
  hints.ai_socktype = SOCK_DGRAM;
  // AI_NUMERICHOST makes getaddrinfo convert the address without any name lookup.
  hints.ai_flags = literal != AF_UNSPEC ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // Frees the list on every return below; the loop only walks it through the raw pointer.
  const std::unique_ptr<addrinfo, AddrInfoFreer> owner(found);
  if (status != 0) {
    reason = ::gai_strerror(status);
    return false;
  }
  for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
    // Also keeps the copy below within the bounds of `storage`.
    if ((info->ai_family != AF_INET && info->ai_family != AF_INET6) ||
        info->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    NetworkAddress address;
    std::memcpy(&address.storage, info->ai_addr, info->ai_addrlen);
    address.length = static_cast<socklen_t>(info->ai_addrlen);
    if (info->ai_family == AF_INET6) {
      // getaddrinfo was given no service, so the port is filled in here, in network byte order.
      // This must come before the comparison below, as the addresses already kept contain their
      // port.
      reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in&>(address.storage).sin_port = htons(port);
    }
    // A name listed once per socket type or protocol comes back repeated.
    const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const NetworkAddress& a) {
      return a.length == address.length && std::memcmp(&a.storage, &address.storage, a.length) == 0;
    });
    if (!seen) {
      addresses.push_back(address);
    }
  }
  // The list can be empty even after a successful lookup, when each entry was skipped.
  if (addresses.empty()) {
    reason = family == AF_INET    ? "no IPv4 address"
             : family == AF_INET6 ? "no IPv6 address"
                                  : "no IPv4 or IPv6 address";
    return false;
  }
  return true;
}

}  // namespace rtpsim
