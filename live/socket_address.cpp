#include "live/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/number_text.h"

namespace rtpsim {

namespace {

struct AddrInfoFreer {
  void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
};

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parsePort(std::string_view text, std::uint16_t minPort, std::uint16_t& port,
               std::string& message) {
  std::uint64_t value = 0;
  if (!parseWholeNumber(text, value) || value < minPort || value > 65535) {
    message = "the port must be a number from " + std::to_string(minPort) + " to 65535";
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

// The IPv4 address an IPv4-mapped IPv6 address stands for; any other
// address as it is.
SocketAddress unmapped(const SocketAddress& address) {
  if (addressFamily(address) != AF_INET6) {
    return address;
  }
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
  if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
    return address;
  }
  SocketAddress v4;
  auto& in = reinterpret_cast<sockaddr_in&>(v4.storage);
  in.sin_family = AF_INET;
  in.sin_port = in6.sin6_port;
  std::memcpy(&in.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
  v4.length = sizeof(sockaddr_in);
  return v4;
}

}  // namespace

int addressFamily(const SocketAddress& address) {
  return address.storage.ss_family;
}

std::uint16_t addressPort(const SocketAddress& address) {
  if (addressFamily(address) == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(address.storage).sin_port);
}

bool splitHostPort(std::string_view text, std::uint16_t minPort, std::string& host,
                   std::uint16_t& port, std::string& message) {
  std::string_view hostPart;
  std::string_view portPart;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      message = "expected [ADDRESS]:PORT";
      return false;
    }
    hostPart = text.substr(1, close - 1);
    portPart = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      message = "expected HOST:PORT";
      return false;
    }
    hostPart = text.substr(0, colon);
    portPart = text.substr(colon + 1);
    if (hostPart.find(':') != std::string_view::npos) {
      message = "an IPv6 address takes brackets: [ADDRESS]:PORT";
      return false;
    }
  }
  if (hostPart.empty()) {
    message = "the host is missing";
    return false;
  }
  host = hostPart;
  return parsePort(portPart, minPort, port, message);
}

std::string hostPortFault(std::string_view text, std::uint16_t minPort, bool portAlone) {
  std::string host;
  std::uint16_t port = 0;
  std::string reason;
  const std::string full =
      portAlone && allDigits(text) ? "127.0.0.1:" + std::string(text) : std::string(text);
  return splitHostPort(full, minPort, host, port, reason) ? "" : reason;
}

bool resolveHost(std::string_view host, std::uint16_t port, std::vector<SocketAddress>& addresses,
                 std::string& message) {
  addresses.clear();
  std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
  }
  addrinfo* found = nullptr;
  const int status =
      name.empty() ? EAI_NONAME : ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  const std::unique_ptr<addrinfo, AddrInfoFreer> owner(found);
  if (status != 0) {
    message = ::gai_strerror(status);
    return false;
  }
  for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
    if ((info->ai_family != AF_INET && info->ai_family != AF_INET6) ||
        info->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    SocketAddress address;
    std::memcpy(&address.storage, info->ai_addr, info->ai_addrlen);
    address.length = static_cast<socklen_t>(info->ai_addrlen);
    if (info->ai_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6&>(address.storage).sin6_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in&>(address.storage).sin_port = htons(port);
    }
    // A name listed once per socket type or protocol comes back repeated.
    const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const SocketAddress& a) {
      return a.length == address.length && std::memcmp(&a.storage, &address.storage, a.length) == 0;
    });
    if (!seen) {
      addresses.push_back(address);
    }
  }
  if (addresses.empty()) {
    message = "no IPv4 or IPv6 address";
    return false;
  }
  return true;
}

bool parseSocketAddress(std::string_view text, bool anyPort, SocketAddress& address,
                        std::string& message) {
  std::string host;
  std::uint16_t port = 0;
  if (!splitHostPort(text, anyPort ? 0 : 1, host, port, message)) {
    return false;
  }
  const bool bracketed = !text.empty() && text.front() == '[';
  std::vector<SocketAddress> addresses;
  if (!resolveHost(bracketed ? "[" + host + "]" : host, port, addresses, message)) {
    return false;
  }
  address = addresses.front();
  return true;
}

bool parseListenAddress(std::string_view text, SocketAddress& address, std::string& message) {
  if (allDigits(text)) {
    return parseSocketAddress("127.0.0.1:" + std::string(text), false, address, message);
  }
  return parseSocketAddress(text, false, address, message);
}

std::string formatHost(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addressFamily(address) == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr, text,
                sizeof text);
  } else {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr, text,
                sizeof text);
  }
  return text;
}

std::string formatAddress(const SocketAddress& address) {
  const std::string host = formatHost(address);
  const std::string port = std::to_string(addressPort(address));
  return addressFamily(address) == AF_INET6 ? "[" + host + "]:" + port : host + ":" + port;
}

bool sameHost(const SocketAddress& a, const SocketAddress& b) {
  const SocketAddress x = unmapped(a);
  const SocketAddress y = unmapped(b);
  if (addressFamily(x) != addressFamily(y)) {
    return false;
  }
  if (addressFamily(x) == AF_INET6) {
    const auto& p = reinterpret_cast<const sockaddr_in6&>(x.storage);
    const auto& q = reinterpret_cast<const sockaddr_in6&>(y.storage);
    return std::memcmp(&p.sin6_addr, &q.sin6_addr, sizeof p.sin6_addr) == 0;
  }
  const auto& p = reinterpret_cast<const sockaddr_in&>(x.storage);
  const auto& q = reinterpret_cast<const sockaddr_in&>(y.storage);
  return p.sin_addr.s_addr == q.sin_addr.s_addr;
}

}  // namespace rtpsim
