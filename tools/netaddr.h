// netaddr.h - IP addresses and address blocks for the fronts: a client's address read from a
// socket, a PROXY header or a forwarding header; the trusted-proxy lists (--trusted-proxy
// CIDR) that decide whose word about a client is taken; and the value a front hands a server in
// ORDA_CLIENT_ADDR.
//
// Plain C++ for the tools, not part of the library's C API. No process-wide state; nothing
// returned points into the caller's text.
#ifndef TV_TOOLS_NETADDR_H
#define TV_TOOLS_NETADDR_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace netaddr {

// An IPv4 or IPv6 address. IPv4 is held in its IPv4-mapped IPv6 form (::ffff:a.b.c.d), so an
// IPv4 client reached over an IPv6 socket and one reached over an IPv4 socket are the same
// address and one list serves both.
struct Address {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const Address &) const = default;
};

// The address of four bytes in network order (a.b.c.d = bytes[0..3]).
Address FromV4(const uint8_t *four);

// The address of sixteen bytes in network order.
Address FromV6(const uint8_t *sixteen);

// An address written as a dotted quad ("127.0.0.2", four decimal parts 0-255 without leading
// zeros) or as an IPv6 address in the text forms of RFC 4291 ("2001:db8::1", "::ffff:10.0.0.1").
// nullopt for anything else (blanks, a port, brackets, a zone).
std::optional<Address> Parse(std::string_view text);

// The peer or local address of a socket address (AF_INET, AF_INET6); nullopt for other families.
std::optional<Address> FromSockaddr(const sockaddr *sa, socklen_t len);

// True for an IPv4 address (or an IPv4-mapped IPv6 one).
bool IsV4(const Address &a);

// The IPv4 address as a word with its bytes in network order (the form of the accounting
// record's address words); 0 when a is no IPv4 address.
int32_t V4Word(const Address &a);

// True for a loopback address: 127.0.0.0/8 or ::1.
bool IsLoopback(const Address &a);

// The address as text: a dotted quad for IPv4, the RFC 5952 form for IPv6.
std::string Text(const Address &a);

// The address and port as a log shows them: "ADDR:PORT", "[ADDR]:PORT" for IPv6.
std::string TextWithPort(const Address &a, uint16_t port);

// ---- Address blocks ----

// An address block: the addresses whose first bits (of the 128-bit form) equal those of base.
struct Cidr {
  Address base;
  int bits = 128;
};

// Parses "ADDR/N" (IPv4: N 0-32; IPv6: N 0-128) or a bare address (the one address). A block
// whose address has bits set beyond the prefix ("10.0.0.5/8") is refused, so a typing error
// never widens or narrows a list silently. Returns "" and fills *out, or why the text is none.
std::string ParseCidr(std::string_view text, Cidr *out);

// True when a lies in the block.
bool Contains(const Cidr &block, const Address &a);

// A list of blocks (the --trusted-proxy options of a front).
class CidrList {
public:
  // Adds the block text; returns "" or why it is not one (nothing added then).
  std::string Add(std::string_view text);
  bool Contains(const Address &a) const;
  bool empty() const { return blocks_.empty(); }

private:
  std::vector<Cidr> blocks_;
};

// ---- The client of an HTTP request behind proxies ----

// Who the client of an HTTP request is, from the peer of its connection and the forwarding
// headers, each given as its values in the order the header lines came: Forwarded (RFC 7239,
// its for= parameters) and X-Forwarded-For (comma-separated addresses). The headers count only
// when the peer is in trusted; the chain they give is walked from the right (the hop nearest
// to us), past addresses in trusted, and the first address not in trusted is the client. When
// every address is trusted the leftmost is the client. An element that is no address (a
// malformed value, "unknown", an obfuscated name, an element without for=) where the walk
// reaches it leaves the client unknown, as do both headers naming different clients: the
// caller hands such a client on as one without an address. Addresses may carry a port
// ("192.0.2.1:80", "[2001:db8::1]:80"); it is not used.
struct ForwardedClient {
  std::optional<Address> address; // nullopt: unknown
  bool forwarded = false;         // the headers named it (the peer is a trusted proxy)
};
ForwardedClient ClientOfRequest(const Address &peer, const CidrList &trusted,
                                const std::vector<std::string> &forwarded,
                                const std::vector<std::string> &forwardedFor);

// The value of a client for ORDA_CLIENT_ADDR as ClientValue gives it, "unknown" for one whose
// address is not known.
std::string ClientValue(const ForwardedClient &client);

// ---- The client's address handed to a server ----

// The value for a client in ORDA_CLIENT_ADDR (launch::kClientAddrVariable): the dotted quad of an
// IPv4 address, "local" for ::1, and for any other IPv6 address "ipv6" (a client without an IPv4
// address: the library gives it address 0 and never the loopback exemption).
std::string ClientValue(const Address &a);

} // namespace netaddr

#endif
