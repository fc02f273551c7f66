// test_netaddr.cpp - addresses, address blocks and trusted-proxy lists (tools/netaddr.h): the
// texts an operator writes on --trusted-proxy and the addresses a proxy or a socket gives,
// IPv4 and IPv6 alike, and the value a front hands a server in ORDA_CLIENT_ADDR.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "netaddr.h"

namespace {

// Each row goes through Parse, and accepted rows are then read back through Text, IsV4, IsLoopback
// and V4Word. An IPv4-mapped IPv6 text must come out as plain IPv4 in all four, so the two
// spellings of one address cannot be told apart afterwards.
TEST(NetAddr, ParseAndText) {
  struct Case {
    const char *text;
    bool ok;
    // For IPv4 rows this text is also fed to inet_addr below, so it has to be a plain dotted quad.
    const char *back; // Text of the parsed address
    bool v4;
    bool loopback;
  } cases[] = {
      {"127.0.0.2", true, "127.0.0.2", true, true},
      {"10.1.2.3", true, "10.1.2.3", true, false},
      {"255.255.255.255", true, "255.255.255.255", true, false},
      {"::1", true, "::1", false, true},
      {"2001:db8::7", true, "2001:db8::7", false, false},
      {"::ffff:192.0.2.9", true, "192.0.2.9", true, false}, // IPv4-mapped: its IPv4 address
      {"::ffff:127.0.0.1", true, "127.0.0.1", true, true},
      {"", false, "", false, false},
      {"127.0.0", false, "", false, false},
      {"127.0.0.1.5", false, "", false, false},
      {"256.0.0.1", false, "", false, false},
      {"010.0.0.1", false, "", false, false}, // no octal-looking parts
      {" 10.0.0.1", false, "", false, false},
      {"10.0.0.1 ", false, "", false, false},
      {"10.0.0.1:80", false, "", false, false},
      {"[::1]", false, "", false, false},
      {"fe80::1%eth0", false, "", false, false},
      {"unknown", false, "", false, false},
      {"0x7f.0.0.1", false, "", false, false},
      {"1234567890123456789012345678901234567890123456789", false, "", false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    auto a = netaddr::Parse(c.text);
    // Fatal on a mismatch, because an accepted row dereferences the optional below; a refused row
    // stops at the next check and its remaining columns are not compared.
    ASSERT_EQ(a.has_value(), c.ok) << "row " << i << " \"" << c.text << "\"";
    if (!a)
      continue;
    EXPECT_EQ(netaddr::Text(*a), c.back) << "row " << i;
    EXPECT_EQ(netaddr::IsV4(*a), c.v4) << "row " << i;
    EXPECT_EQ(netaddr::IsLoopback(*a), c.loopback) << "row " << i;
    if (c.v4) {
      EXPECT_EQ(netaddr::V4Word(*a), static_cast<int32_t>(inet_addr(c.back))) << "row " << i;
    } else {
      // An IPv6 address has no IPv4 word and gives 0; ::1 must not yield its last four bytes.
      EXPECT_EQ(netaddr::V4Word(*a), 0) << "row " << i;
    }
  }
  // A NUL inside the text ends nothing early: the text is refused.
  EXPECT_FALSE(netaddr::Parse(std::string("10.0.0.1\0x", 10)).has_value());
}

TEST(NetAddr, CidrBlocks) {
  struct Case {
    const char *block;
    bool ok;
    const char *inside;  // an address in the block ("" for none)
    const char *outside; // one not in it ("" for none)
  } cases[] = {
      {"127.0.0.0/8", true, "127.255.0.1", "128.0.0.1"},
      {"10.0.0.5", true, "10.0.0.5", "10.0.0.6"},
      {"10.0.0.5/32", true, "10.0.0.5", "10.0.0.4"},
      {"10.1.0.0/16", true, "::ffff:10.1.200.3", "10.2.0.0"},
      {"192.0.2.128/25", true, "192.0.2.255", "192.0.2.127"},
      {"0.0.0.0/0", true, "203.0.113.1", "2001:db8::1"}, // every IPv4 address, no IPv6 one
      {"::/0", true, "2001:db8::1", ""},
      {"2001:db8::/32", true, "2001:db8:ffff::1", "2001:db9::1"},
      {"::1", true, "::1", "::2"},
      {"::ffff:10.0.0.0/104", true, "10.9.9.9", "11.0.0.0"},
      {"10.0.0.5/8", false, "", ""}, // host bits set
      {"2001:db8::1/32", false, "", ""},
      {"10.0.0.0/33", false, "", ""},
      {"10.0.0.0/", false, "", ""},
      {"10.0.0.0/08", false, "", ""},
      {"10.0.0.0/-1", false, "", ""},
      {"2001:db8::/129", false, "", ""},
      {"10.0.0.0/8/8", false, "", ""},
      {"host.example/8", false, "", ""},
      {"", false, "", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    // Declared inside the loop so that a row cannot pass on what an earlier row left in the block.
    netaddr::Cidr block;
    const std::string why = netaddr::ParseCidr(c.block, &block);
    // ParseCidr returns the reason for a refusal and an empty string on success, so the text
    // doubles as the verdict and as the failure message.
    ASSERT_EQ(why.empty(), c.ok) << "row " << i << " \"" << c.block << "\": " << why;
    if (!c.ok)
      continue;
    if (*c.inside) {
      // Parse is dereferenced unchecked here and for the outside address, so a non-empty address
      // in the table must be one that Parse accepts.
      EXPECT_TRUE(netaddr::Contains(block, *netaddr::Parse(c.inside))) << "row " << i;
    }
    if (*c.outside) {
      EXPECT_FALSE(netaddr::Contains(block, *netaddr::Parse(c.outside))) << "row " << i;
    }
  }
}

// Checks that a list matches when one of its blocks holds the address, and that a refused entry
// leaves nothing behind.
TEST(NetAddr, TrustedList) {
  netaddr::CidrList list;
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.Contains(*netaddr::Parse("127.0.0.1"))); // an empty list trusts nobody
  EXPECT_EQ(list.Add("127.0.0.5"), "");
  // The first four groups decide membership in a /64: 2001:db8::9 matches, while 2001:db8:0:1::9
  // differs in the fourth group and does not.
  EXPECT_EQ(list.Add("2001:db8::/64"), "");
  EXPECT_NE(list.Add("10.0.0.1/8"), ""); // refused, and not added
  EXPECT_FALSE(list.empty());
  struct Case {
    const char *addr;
    bool trusted;
  } cases[] = {{"127.0.0.5", true},       {"::ffff:127.0.0.5", true}, {"127.0.0.1", false},
               {"10.0.0.1", false},       {"2001:db8::9", true},      {"2001:db8:0:1::9", false},
               {"::ffff:10.0.0.1", false}};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(list.Contains(*netaddr::Parse(cases[i].addr)), cases[i].trusted)
        << "row " << i << " " << cases[i].addr;
}

// Builds socket addresses by hand, as accept or getpeername would fill them, and checks that the
// family and the given length both decide whether an address comes out.
TEST(NetAddr, SocketAddresses) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = inet_addr("127.0.0.3");
  auto a = netaddr::FromSockaddr(reinterpret_cast<sockaddr *>(&in), sizeof in);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(netaddr::Text(*a), "127.0.0.3");
  // The port comes from the argument; the one in the socket address is still zero from its
  // initialisation.
  EXPECT_EQ(netaddr::TextWithPort(*a, 4711), "127.0.0.3:4711");
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::2", &in6.sin6_addr), 1);
  a = netaddr::FromSockaddr(reinterpret_cast<sockaddr *>(&in6), sizeof in6);
  ASSERT_TRUE(a.has_value());
  // An IPv6 address is bracketed before the port, since its own colons would otherwise run into
  // the port's.
  EXPECT_EQ(netaddr::TextWithPort(*a, 80), "[2001:db8::2]:80");
  // Too short for its family, another family, or none at all: no address.
  EXPECT_FALSE(netaddr::FromSockaddr(reinterpret_cast<sockaddr *>(&in6), sizeof in).has_value());
  // The length is that of a whole generic sockaddr, which leaves the family as the reason for the
  // refusal.
  sockaddr un{};
  un.sa_family = AF_UNIX;
  EXPECT_FALSE(netaddr::FromSockaddr(&un, sizeof un).has_value());
  EXPECT_FALSE(netaddr::FromSockaddr(nullptr, 0).has_value());
}

// Only IPv4 addresses keep their text, including loopback ones such as 127.0.0.2. ::1 becomes
// "local" and the other IPv6 row "ipv6", so the value does not identify an individual IPv6 client.
TEST(NetAddr, ClientValue) {
  struct Case {
    const char *addr;
    const char *value;
  } cases[] = {{"127.0.0.2", "127.0.0.2"},
               {"::ffff:198.51.100.4", "198.51.100.4"},
               {"::1", "local"},
               {"2001:db8::5", "ipv6"}};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(netaddr::ClientValue(*netaddr::Parse(cases[i].addr)), cases[i].value) << "row " << i;
}

} // namespace

namespace {

// The client of an HTTP request: the forwarding headers count from a trusted peer only, walked
// from the right; what cannot be read leaves the client unknown, never the address it claims.
TEST(NetAddr, ClientOfRequest) {
  netaddr::CidrList trusted;
  ASSERT_EQ(trusted.Add("127.0.0.5"), "");
  ASSERT_EQ(trusted.Add("10.0.0.0/8"), "");
  ASSERT_EQ(trusted.Add("2001:db8:1::/48"), "");
  using Lines = std::vector<std::string>;
  struct Case {
    const char *id;
    const char *peer;
    Lines forwarded;
    Lines forwardedFor;
    const char *client; // "" unknown
    // True once a trusted peer sent either header, even if nothing readable came of it. It is
    // false for an untrusted peer and for a trusted one without headers, where the client is the
    // peer itself.
    bool fromHeaders;
  } cases[] = {
      {"direct", "127.0.0.3", {}, {}, "127.0.0.3", false},
      {"untrusted-xff-ignored", "127.0.0.3", {}, {"127.0.0.2"}, "127.0.0.3", false},
      {"untrusted-fwd-ignored", "127.0.0.3", {"for=127.0.0.2"}, {}, "127.0.0.3", false},
      {"trusted-no-header", "127.0.0.5", {}, {}, "127.0.0.5", false},
      {"trusted-xff", "127.0.0.5", {}, {"127.0.0.2"}, "127.0.0.2", true},
      {"xff-chain-right-to-left",
       "127.0.0.5",
       {},
       {"198.51.100.1, 127.0.0.2, 10.1.1.1"},
       "127.0.0.2",
       true},
      {"xff-forged-left-part", "127.0.0.5", {}, {"127.0.0.9, 203.0.113.5"}, "203.0.113.5", true},
      {"xff-two-lines",
       "127.0.0.5",
       {},
       {"127.0.0.9", "10.2.2.2, 203.0.113.6"},
       "203.0.113.6",
       true},
      {"xff-all-trusted", "127.0.0.5", {}, {"10.0.0.1, 10.0.0.2"}, "10.0.0.1", true},
      {"xff-with-port", "127.0.0.5", {}, {"192.0.2.1:5555"}, "192.0.2.1", true},
      {"xff-ipv6", "127.0.0.5", {}, {"2001:db8::7"}, "2001:db8::7", true},
      {"xff-ipv6-bracket-port", "127.0.0.5", {}, {"[2001:db8::7]:443"}, "2001:db8::7", true},
      {"xff-trusted-v6-hop", "127.0.0.5", {}, {"192.0.2.8, 2001:db8:1::1"}, "192.0.2.8", true},
      {"xff-malformed", "127.0.0.5", {}, {"not-an-address"}, "", true},
      {"xff-malformed-behind-trusted", "127.0.0.5", {}, {"junk, 10.0.0.1"}, "", true},
      {"xff-malformed-left-of-client", "127.0.0.5", {}, {"junk, 192.0.2.3"}, "192.0.2.3", true},
      {"xff-empty", "127.0.0.5", {}, {""}, "", true},
      {"xff-empty-element", "127.0.0.5", {}, {"192.0.2.3,"}, "", true},
      {"xff-blanks", "127.0.0.5", {}, {"  192.0.2.3  ,\t127.0.0.2 "}, "127.0.0.2", true},
      {"xff-unknown", "127.0.0.5", {}, {"unknown"}, "", true},
      {"xff-octal", "127.0.0.5", {}, {"0177.0.0.1"}, "", true},
      {"xff-v6-port-no-bracket", "127.0.0.5", {}, {"2001:db8::7:80:1"}, "2001:db8::7:80:1", true},
      {"xff-v4-two-colons", "127.0.0.5", {}, {"192.0.2.1:80:80"}, "", true},
      {"fwd", "127.0.0.5", {"for=192.0.2.60;proto=http;by=203.0.113.43"}, {}, "192.0.2.60", true},
      {"fwd-quoted-v6",
       "127.0.0.5",
       {"For=\"[2001:db8:cafe::17]:4711\""},
       {},
       "2001:db8:cafe::17",
       true},
      {"fwd-chain",
       "127.0.0.5",
       {"for=192.0.2.43, for=127.0.0.2, for=10.3.3.3"},
       {},
       "127.0.0.2",
       true},
      {"fwd-two-lines", "127.0.0.5", {"for=127.0.0.9", "for=203.0.113.7"}, {}, "203.0.113.7", true},
      {"fwd-unknown", "127.0.0.5", {"for=unknown"}, {}, "", true},
      {"fwd-obfuscated", "127.0.0.5", {"for=_hidden"}, {}, "", true},
      {"fwd-no-for", "127.0.0.5", {"proto=https;by=10.0.0.1"}, {}, "", true},
      {"fwd-two-for", "127.0.0.5", {"for=192.0.2.1;for=127.0.0.2"}, {}, "", true},
      {"fwd-unterminated-quote", "127.0.0.5", {"for=\"127.0.0.2, for=192.0.2.9"}, {}, "", true},
      {"fwd-unterminated-other-line",
       "127.0.0.5",
       {"for=\"127.0.0.2", "for=192.0.2.9"},
       {},
       "192.0.2.9",
       true},
      {"fwd-quoted-separators",
       "127.0.0.5",
       {"for=192.0.2.9;ext=\"a,b;c\""},
       {},
       "192.0.2.9",
       true},
      {"fwd-no-equals", "127.0.0.5", {"for"}, {}, "", true},
      {"fwd-escaped", "127.0.0.5", {"for=\"127.0.0.\\2\""}, {}, "", true},
      {"both-agree", "127.0.0.5", {"for=192.0.2.5"}, {"192.0.2.5"}, "192.0.2.5", true},
      {"both-disagree", "127.0.0.5", {"for=127.0.0.2"}, {"203.0.113.9"}, "", true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    // Both headers are handed over together: when they name different clients the result is
    // unknown, with neither preferred, and when they agree that address stands.
    const netaddr::ForwardedClient got =
        netaddr::ClientOfRequest(*netaddr::Parse(c.peer), trusted, c.forwarded, c.forwardedFor);
    EXPECT_EQ(got.forwarded, c.fromHeaders) << "row " << i << " " << c.id;
    if (*c.client == '\0') {
      // The streamed message is evaluated only when the expectation fails, that is when an address
      // is present, so the dereference in it never meets an empty optional.
      EXPECT_FALSE(got.address.has_value())
          << "row " << i << " " << c.id << ": " << netaddr::Text(*got.address);
      // This overload takes the whole result, so a missing address becomes the word "unknown" and
      // the peer's address is not put in its place.
      EXPECT_EQ(netaddr::ClientValue(got), "unknown") << "row " << i << " " << c.id;
    } else {
      // Fatal, since the next line dereferences the address.
      ASSERT_TRUE(got.address.has_value()) << "row " << i << " " << c.id;
      EXPECT_EQ(netaddr::Text(*got.address), c.client) << "row " << i << " " << c.id;
    }
  }
}

} // namespace
