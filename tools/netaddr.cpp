// netaddr.cpp - IP addresses, address blocks and the client's address handed to a server
// (netaddr.h). No process-wide state.
#include "netaddr.h"

#include "toolkit.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace netaddr {

namespace {

// The twelve bytes that make an IPv6 address an IPv4-mapped one.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Longest text of an address (an IPv6 address with an IPv4 tail).
constexpr size_t kMaxAddressText = INET6_ADDRSTRLEN - 1;

// Parses the decimal prefix length of a block: 0-max, digits only, no leading zero. -1 when not.
int PrefixLength(std::string_view text, int max) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
    return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    n = n * 10 + (c - '0');
  }
  return n <= max ? n : -1;
}

// True when the first bits of a and b agree.
bool SamePrefix(const Address &a, const Address &b, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<size_t>(whole)) != 0)
    return false;
  const int rest = bits % 8;
  if (rest == 0)
    return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a.bytes[static_cast<size_t>(whole)] & mask) ==
         (b.bytes[static_cast<size_t>(whole)] & mask);
}

} // namespace

Address FromV4(const uint8_t *four) {
  Address a;
  std::memcpy(a.bytes.data(), kMappedPrefix, sizeof kMappedPrefix);
  std::memcpy(a.bytes.data() + 12, four, 4);
  return a;
}

Address FromV6(const uint8_t *sixteen) {
  Address a;
  std::memcpy(a.bytes.data(), sixteen, 16);
  return a;
}

std::optional<Address> Parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxAddressText)
    return std::nullopt;
  char buf[kMaxAddressText + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  if (std::memchr(buf, '\0', text.size()) != nullptr)
    return std::nullopt; // a NUL inside the text would end it early
  uint8_t raw[16];
  if (::inet_pton(AF_INET, buf, raw) == 1)
    return FromV4(raw);
  if (::inet_pton(AF_INET6, buf, raw) == 1)
    return FromV6(raw);
  return std::nullopt;
}

std::optional<Address> FromSockaddr(const sockaddr *sa, socklen_t len) {
  if (sa == nullptr)
    return std::nullopt;
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(sa);
    return FromV4(reinterpret_cast<const uint8_t *>(&in->sin_addr.s_addr));
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(sa);
    return FromV6(in6->sin6_addr.s6_addr);
  }
  return std::nullopt;
}

bool IsV4(const Address &a) {
  return std::memcmp(a.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0;
}

int32_t V4Word(const Address &a) {
  int32_t word = 0;
  if (IsV4(a))
    std::memcpy(&word, a.bytes.data() + 12, 4);
  return word;
}

bool IsLoopback(const Address &a) {
  if (IsV4(a))
    return a.bytes[12] == 127;
  static constexpr uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(a.bytes.data(), kLoopback6, 16) == 0;
}

std::string Text(const Address &a) {
  char buf[INET6_ADDRSTRLEN] = "?";
  if (IsV4(a))
    (void)::inet_ntop(AF_INET, a.bytes.data() + 12, buf, sizeof buf);
  else
    (void)::inet_ntop(AF_INET6, a.bytes.data(), buf, sizeof buf);
  return buf;
}

std::string TextWithPort(const Address &a, uint16_t port) {
  return IsV4(a) ? Text(a) + ":" + std::to_string(port)
                 : "[" + Text(a) + "]:" + std::to_string(port);
}

std::string ParseCidr(std::string_view text, Cidr *out) {
  const size_t slash = text.find('/');
  const std::string_view host = text.substr(0, slash);
  std::optional<Address> a = Parse(host);
  if (!a)
    return "not an IPv4 or IPv6 address: " + std::string(host.substr(0, 64));
  // A dotted quad counts its prefix among IPv4's 32 bits; an IPv6 text among 128.
  const bool dotted = host.find(':') == std::string_view::npos;
  const int max = dotted ? 32 : 128;
  int bits = max;
  if (slash != std::string_view::npos) {
    bits = PrefixLength(text.substr(slash + 1), max);
    if (bits < 0)
      return "prefix length must be 0-" + std::to_string(max) + ": " +
             std::string(text.substr(0, 64));
  }
  Cidr block{*a, dotted ? bits + 96 : bits};
  for (int bit = block.bits; bit < 128; ++bit)
    if (block.base.bytes[static_cast<size_t>(bit / 8)] & (0x80 >> (bit % 8)))
      return "address has bits set beyond the prefix: " + std::string(text.substr(0, 64));
  *out = block;
  return "";
}

bool Contains(const Cidr &block, const Address &a) { return SamePrefix(block.base, a, block.bits); }

std::string CidrList::Add(std::string_view text) {
  Cidr block;
  std::string why = ParseCidr(text, &block);
  if (why.empty())
    blocks_.push_back(block);
  return why;
}

bool CidrList::Contains(const Address &a) const {
  for (const Cidr &b : blocks_)
    if (netaddr::Contains(b, a))
      return true;
  return false;
}

namespace {

// One hop of a forwarding chain: its address, or none when the element names no address.
using Hop = std::optional<Address>;

// The address of a node as forwarding headers write it: "ADDR", "ADDR:PORT" (IPv4),
// "[ADDR]" or "[ADDR]:PORT" (IPv6), or a bare IPv6 address (X-Forwarded-For). nullopt for
// anything else.
Hop NodeAddress(std::string_view node) {
  if (!node.empty() && node.front() == '[') {
    const size_t close = node.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    const std::string_view rest = node.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || rest.size() < 2 || rest.size() > 6 ||
                          rest.find_first_not_of("0123456789", 1) != std::string_view::npos))
      return std::nullopt;
    const std::string_view inside = node.substr(1, close - 1);
    if (inside.find(':') == std::string_view::npos)
      return std::nullopt; // brackets hold IPv6 only
    return Parse(inside);
  }
  if (Hop whole = Parse(node))
    return whole;
  const size_t colon = node.find(':');
  if (colon == std::string_view::npos || node.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view port = node.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
    return std::nullopt;
  Hop a = Parse(node.substr(0, colon));
  return a && IsV4(*a) ? a : std::nullopt;
}

// Splits one header line at the separator outside quoted strings (RFC 7230 quoted-string, with
// backslash escapes). False when a quoted string does not end.
bool SplitOutsideQuotes(std::string_view line, char sep, std::vector<std::string_view> *parts) {
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      ++i;
      continue;
    }
    if (c == '"')
      quoted = !quoted;
    else if (!quoted && c == sep) {
      parts->push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted)
    return false;
  parts->push_back(line.substr(start));
  return true;
}

// The hops of Forwarded header lines, leftmost first: the for= node of each element.
std::vector<Hop> ForwardedHops(const std::vector<std::string> &lines) {
  std::vector<Hop> hops;
  for (const std::string &line : lines) {
    std::vector<std::string_view> elements;
    if (!SplitOutsideQuotes(line, ',', &elements)) {
      hops.emplace_back(); // a line that does not parse names nobody
      continue;
    }
    for (std::string_view element : elements) {
      std::vector<std::string_view> pairs;
      Hop hop;
      int fors = 0;
      bool sound = SplitOutsideQuotes(element, ';', &pairs);
      for (std::string_view pair : pairs) {
        pair = tools::TrimBlanks(pair);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0) {
          sound = false;
          continue;
        }
        std::string_view name = pair.substr(0, eq);
        if (name.size() != 3 || (name[0] | 0x20) != 'f' || (name[1] | 0x20) != 'o' ||
            (name[2] | 0x20) != 'r')
          continue;
        ++fors;
        std::string_view value = pair.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
          value = value.substr(1, value.size() - 2); // no escapes in an address
        hop = NodeAddress(value);
      }
      hops.push_back(sound && fors == 1 ? hop : Hop());
    }
  }
  return hops;
}

// The hops of X-Forwarded-For header lines, leftmost first.
std::vector<Hop> ForwardedForHops(const std::vector<std::string> &lines) {
  std::vector<Hop> hops;
  for (const std::string &line : lines) {
    std::vector<std::string_view> elements;
    (void)SplitOutsideQuotes(line, ',', &elements); // no quotes are expected: a '"' spoils the hop
    for (std::string_view element : elements)
      hops.push_back(NodeAddress(tools::TrimBlanks(element)));
  }
  return hops;
}

// Walks hops from the right past trusted addresses, starting at the trusted peer.
Hop Walk(const Address &peer, const CidrList &trusted, const std::vector<Hop> &hops) {
  Hop client = peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (!*it)
      return std::nullopt;
    client = *it;
    if (!trusted.Contains(**it))
      break;
  }
  return client;
}

} // namespace

ForwardedClient ClientOfRequest(const Address &peer, const CidrList &trusted,
                                const std::vector<std::string> &forwarded,
                                const std::vector<std::string> &forwardedFor) {
  ForwardedClient c;
  c.address = peer;
  if (!trusted.Contains(peer) || (forwarded.empty() && forwardedFor.empty()))
    return c;
  c.forwarded = true;
  if (forwarded.empty()) {
    c.address = Walk(peer, trusted, ForwardedForHops(forwardedFor));
    return c;
  }
  c.address = Walk(peer, trusted, ForwardedHops(forwarded));
  if (!forwardedFor.empty() && c.address != Walk(peer, trusted, ForwardedForHops(forwardedFor)))
    c.address = std::nullopt; // two headers, two clients: neither is believed
  return c;
}

std::string ClientValue(const ForwardedClient &client) {
  return client.address ? ClientValue(*client.address) : "unknown";
}

std::string ClientValue(const Address &a) {
  if (IsV4(a))
    return Text(a);
  return IsLoopback(a) ? "local" : "ipv6";
}

} // namespace netaddr
