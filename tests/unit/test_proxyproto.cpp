// test_proxyproto.cpp - the PROXY protocol header (tools/proxyproto.h): the parser as a table of
// version 1 and version 2 headers, sound and hostile (cut short, too long, bad signature, bad
// family, lengths that lie); the reader on real loopback connections (exactly the header is
// taken, the request after it stays; a header sent in pieces; a silent or vanished proxy); and
// the launchers' decision (a header is believed from a trusted peer only).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proxyproto.h"

namespace {

using Bytes = std::vector<uint8_t>;
using proxyproto::Header;
using proxyproto::Parsed;

// Takes the string by its length and not up to the first zero byte, so the v1-nul row can carry a
// NUL. That row has to build its std::string with the explicit length 33, since a plain literal
// would end at the NUL.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The twelve bytes that open a version 2 header. There is a zero byte among them, so they are kept
// as an array and cut by pointer ranges, never handled as a C string.
const uint8_t kSig[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

// A version 2 header: version/command byte, family/transport byte, the length field as given
// (it may lie), then body.
Bytes V2(uint8_t verCmd, uint8_t famProto, size_t lengthField, const Bytes &body) {
  // The fixed head comes to 16 bytes: 12 of signature, two single bytes and a two-byte length. The
  // header sizes the tables expect for version 2 are therefore 16 plus the length field, for
  // example 16 + 12 = 28 for TCP over IPv4.
  Bytes b(kSig, kSig + 12);
  b.push_back(verCmd);
  b.push_back(famProto);
  // Big-endian, high byte first: 216 becomes 0x00 0xD8. Two bytes are kept, so 65535 is the
  // largest length that can be expressed here.
  b.push_back(static_cast<uint8_t>(lengthField >> 8));
  b.push_back(static_cast<uint8_t>(lengthField & 0xff));
  // The body goes in whole and is not compared with lengthField. The truncated and lying rows
  // depend on this: a field of 12 with three bytes of body makes a header that is still waiting
  // for nine.
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The address block of TCP over IPv4: source, destination, source port, destination port.
Bytes Inet(const char *src, const char *dst, uint16_t sp, uint16_t dp) {
  // Zero-filled to 4 + 4 + 2 + 2 bytes. inet_pton writes in network byte order, and its result is
  // dropped, so a mistyped address in a row would leave zeros here instead of failing.
  Bytes b(12);
  (void)inet_pton(AF_INET, src, b.data());
  (void)inet_pton(AF_INET, dst, b.data() + 4);
  // Ports go high byte first, independent of the host's byte order: 40522 is 0x9E4A and is stored
  // as 0x9E, 0x4A.
  b[8] = static_cast<uint8_t>(sp >> 8);
  b[9] = static_cast<uint8_t>(sp);
  b[10] = static_cast<uint8_t>(dp >> 8);
  b[11] = static_cast<uint8_t>(dp);
  return b;
}

Bytes Inet6(const char *src, const char *dst, uint16_t sp, uint16_t dp) {
  Bytes b(36);
  (void)inet_pton(AF_INET6, src, b.data());
  (void)inet_pton(AF_INET6, dst, b.data() + 16);
  // The ports start behind the two 16-byte addresses, at offset 32, in the same big-endian order
  // as in Inet.
  b[32] = static_cast<uint8_t>(sp >> 8);
  b[33] = static_cast<uint8_t>(sp);
  b[34] = static_cast<uint8_t>(dp >> 8);
  b[35] = static_cast<uint8_t>(dp);
  return b;
}

// The first argument is a copy, so appending to it leaves the caller's bytes alone. The tests rely
// on that when they compare with the same request again later.
Bytes Cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A TLV: type, big-endian length as given, value.
Bytes Tlv(uint8_t type, size_t lengthField, const Bytes &value) {
  // The three-byte head is written from lengthField, not from the value's size, so a TLV can claim
  // more than it holds: v2-tlv-past-end claims 200 bytes and supplies one.
  Bytes b{type, static_cast<uint8_t>(lengthField >> 8), static_cast<uint8_t>(lengthField)};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Gives the enum as a word, so that rows and failure messages can be read without knowing its
// numbers. A value outside the three named cases also ends up as "unknown".
std::string Family(Header::Family f) {
  switch (f) {
  case Header::Family::kInet:
    return "inet";
  case Header::Family::kInet6:
    return "inet6";
  case Header::Family::kUnix:
    return "unix";
  default:
    return "unknown";
  }
}

// Parses each row from memory and then checks just the fields its result gives a meaning to: a
// reason for kBad, the bytes needed for kIncomplete, and length, family and addresses for kHeader.
// Sound rows are parsed again at each shorter length.
TEST(ProxyProto, ParserTable) {
  // The first byte is neither 'P' nor 0x0D, so these bytes cannot be taken for the start of either
  // signature.
  const Bytes request = {0x7f, 0, 0, 1, 0, 0, 0, 0}; // bytes of a request header after it
  // 11 + 90 + 10 = 111 bytes, more than the 107 the protocol allows a version 1 line. It does end
  // in CR LF, unlike v1-oversized-no-end; the run of 90 digits is no IPv6 address either.
  const std::string longV1 = "PROXY TCP6 " + std::string(90, 'f') + " ::1 1 2\r\n";
  struct Case {
    const char *id;
    Bytes input;
    Parsed::Result result;
    // Counts the header alone, even where a request follows: v1-tcp4-then-request expects 36. For
    // an incomplete version 1 line the total is unknown, so one byte more than given is expected
    // (26 given, 27 needed). Version 2 states its length, so v2-truncated-body expects 16 + 12 =
    // 28 at once.
    size_t bytes;       // kHeader: header length; kIncomplete: bytes needed
    const char *family; // kHeader
    // Left empty for a header that carries no address to report (unknown, local, unix); the loop
    // then skips both addresses and both ports.
    const char *source; // kHeader with an address: its text
    const char *dest;
    // Plain numbers in host order. The v1-tcp6 row uses both ends of the range, 65535 and 0, while
    // 65536 has to be refused.
    uint16_t sport, dport;
  } cases[] = {
      {"v1-tcp4", Text("PROXY TCP4 192.0.2.7 127.0.0.9 40522 4711\r\n"), Parsed::Result::kHeader,
       43, "inet", "192.0.2.7", "127.0.0.9", 40522, 4711},
      {"v1-tcp4-then-request", Cat(Text("PROXY TCP4 127.0.0.2 127.0.0.1 1 2\r\n"), request),
       Parsed::Result::kHeader, 36, "inet", "127.0.0.2", "127.0.0.1", 1, 2},
      {"v1-tcp6", Text("PROXY TCP6 2001:db8::1 2001:db8::2 65535 0\r\n"), Parsed::Result::kHeader,
       44, "inet6", "2001:db8::1", "2001:db8::2", 65535, 0},
      {"v1-tcp6-mapped", Text("PROXY TCP6 ::ffff:10.0.0.1 ::ffff:10.0.0.2 5 6\r\n"),
       Parsed::Result::kHeader, 48, "inet6", "10.0.0.1", "10.0.0.2", 5, 6},
      {"v1-unknown", Text("PROXY UNKNOWN\r\n"), Parsed::Result::kHeader, 15, "unknown", "", "", 0,
       0},
      {"v1-unknown-with-rest", Text("PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n"),
       Parsed::Result::kHeader, 35, "unknown", "", "", 0, 0},
      {"v1-longest", Text("PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
                          "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n"),
       Parsed::Result::kHeader, 104, "inet6", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, 65535},
      {"v1-truncated", Text("PROXY TCP4 192.0.2.7 127.0"), Parsed::Result::kIncomplete, 27, "", "",
       "", 0, 0},
      {"v1-signature-only", Text("PROXY "), Parsed::Result::kIncomplete, 7, "", "", "", 0, 0},
      {"v1-partial-signature", Text("PRO"), Parsed::Result::kIncomplete, 4, "", "", "", 0, 0},
      {"v1-oversized", Text(longV1), Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v1-oversized-no-end", Text("PROXY " + std::string(200, 'A')), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-lf-only", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n"), Parsed::Result::kBad, 0, "", "",
       "", 0, 0},
      {"v1-bad-protocol", Text("PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-tcp4-with-v6", Text("PROXY TCP4 ::1 ::1 1 2\r\n"), Parsed::Result::kBad, 0, "", "", "",
       0, 0},
      {"v1-tcp6-with-v4", Text("PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n"), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-double-blank", Text("PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n"), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-missing-port", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-extra-field", Text("PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n"), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-port-too-big", Text("PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"), Parsed::Result::kBad, 0,
       "", "", "", 0, 0},
      {"v1-port-sign", Text("PROXY TCP4 1.2.3.4 5.6.7.8 -1 2\r\n"), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-bad-address", Text("PROXY TCP4 1.2.3.400 5.6.7.8 1 2\r\n"), Parsed::Result::kBad, 0, "",
       "", "", 0, 0},
      {"v1-control-byte", Text(std::string("PROXY TCP4 1.2.3.4\t5.6.7.8 1 2\r\n")),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v1-nul", Text(std::string("PROXY TCP4 1.2.3.4\0 5.6.7.8 1 2\r\n", 33)),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-tcp4", V2(0x21, 0x11, 12, Inet("192.0.2.7", "127.0.0.9", 40522, 4711)),
       Parsed::Result::kHeader, 28, "inet", "192.0.2.7", "127.0.0.9", 40522, 4711},
      {"v2-tcp4-then-request", Cat(V2(0x21, 0x11, 12, Inet("127.0.0.2", "127.0.0.1", 7, 8)),
                                   request),
       Parsed::Result::kHeader, 28, "inet", "127.0.0.2", "127.0.0.1", 7, 8},
      {"v2-tcp6", V2(0x21, 0x21, 36, Inet6("2001:db8::1", "2001:db8::2", 1, 2)),
       Parsed::Result::kHeader, 52, "inet6", "2001:db8::1", "2001:db8::2", 1, 2},
      {"v2-tcp6-mapped", V2(0x21, 0x21, 36, Inet6("::ffff:127.0.0.2", "::ffff:127.0.0.9", 3, 4)),
       Parsed::Result::kHeader, 52, "inet6", "127.0.0.2", "127.0.0.9", 3, 4},
      {"v2-tlvs-skipped",
       V2(0x21, 0x11, 12 + 3 + 4 + 3 + 0 + 3 + 2,
          Cat(Cat(Cat(Inet("10.0.0.1", "10.0.0.2", 1, 2), Tlv(0x05, 4, {1, 2, 3, 4})),
                  Tlv(0x04, 0, {})),
              Tlv(0xEE, 2, {9, 9}))),
       Parsed::Result::kHeader, 43, "inet", "10.0.0.1", "10.0.0.2", 1, 2},
      {"v2-local", V2(0x20, 0x00, 0, {}), Parsed::Result::kHeader, 16, "unknown", "", "", 0, 0},
      {"v2-local-with-addresses", V2(0x20, 0x11, 12, Inet("10.0.0.1", "10.0.0.2", 1, 2)),
       Parsed::Result::kHeader, 28, "unknown", "", "", 0, 0},
      {"v2-proxy-unspec", V2(0x21, 0x00, 0, {}), Parsed::Result::kHeader, 16, "unknown", "", "", 0,
       0},
      {"v2-unix", V2(0x21, 0x31, 216, Bytes(216, 'u')), Parsed::Result::kHeader, 232, "unix", "",
       "", 0, 0},
      {"v2-truncated-head", Bytes(kSig, kSig + 12), Parsed::Result::kIncomplete, 16, "", "", "", 0,
       0},
      {"v2-truncated-body", V2(0x21, 0x11, 12, {1, 2, 3}), Parsed::Result::kIncomplete, 28, "",
       "", "", 0, 0},
      {"v2-partial-signature", Bytes(kSig, kSig + 5), Parsed::Result::kIncomplete, 6, "", "", "",
       0, 0},
      {"v2-longest-length", V2(0x20, 0x00, 65535, {}), Parsed::Result::kIncomplete, 65551, "", "",
       "", 0, 0},
      {"v2-bad-signature", [] {
         // Starts from a sound header and changes the last signature byte alone, so the row fails
         // unless the comparison covers all twelve bytes. The lambda lets the edit stand inside
         // the table's initializer.
         Bytes b = V2(0x21, 0x11, 12, Inet("10.0.0.1", "10.0.0.2", 1, 2));
         b[11] = 0x0B;
         return b;
       }(),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-version-1-byte", V2(0x11, 0x11, 12, Inet("10.0.0.1", "10.0.0.2", 1, 2)),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-bad-command", V2(0x22, 0x11, 12, Inet("10.0.0.1", "10.0.0.2", 1, 2)),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-bad-family", V2(0x21, 0x41, 12, Inet("10.0.0.1", "10.0.0.2", 1, 2)),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-bad-transport", V2(0x21, 0x13, 12, Inet("10.0.0.1", "10.0.0.2", 1, 2)),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-datagram", V2(0x21, 0x12, 12, Inet("10.0.0.1", "10.0.0.2", 1, 2)), Parsed::Result::kBad,
       0, "", "", "", 0, 0},
      {"v2-length-short-of-inet", V2(0x21, 0x11, 11, Inet("10.0.0.1", "10.0.0.2", 1, 2)),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-length-short-of-inet6", V2(0x21, 0x21, 12, Inet6("::1", "::1", 1, 2)),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-tlv-past-end", V2(0x21, 0x11, 12 + 3 + 1,
                             Cat(Inet("10.0.0.1", "10.0.0.2", 1, 2), Tlv(0x05, 200, {1}))),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"v2-tlv-head-cut", V2(0x21, 0x11, 14, Cat(Inet("10.0.0.1", "10.0.0.2", 1, 2), {0x05, 0})),
       Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"request-header", request, Parsed::Result::kBad, 0, "", "", "", 0, 0},
      {"empty", {}, Parsed::Result::kIncomplete, 1, "", "", "", 0, 0},
      {"get", Text("GET / HTTP/1.1\r\n"), Parsed::Result::kBad, 0, "", "", "", 0, 0},
  };
  // An empty vector's data() may be null, so the "empty" row may hand Parse a null pointer
  // together with size 0.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const Parsed p = proxyproto::Parse(c.input.data(), c.input.size());
    // Fatal on purpose: the checks below read fields chosen by the expected result, so they would
    // mean nothing after a mismatch. The first wrong row thus ends the whole table.
    ASSERT_EQ(static_cast<int>(p.result), static_cast<int>(c.result))
        << "row " << i << " " << c.id << ": " << p.why;
    // A refusal must give a reason, but its wording is left open, so messages can be changed
    // without touching the table.
    if (c.result == Parsed::Result::kBad) {
      EXPECT_FALSE(p.why.empty()) << "row " << i << " " << c.id;
      continue;
    }
    // Besides the exact number, need must be greater than what was given. Otherwise a caller that
    // reads until it has need bytes would make no progress; even empty input has to ask for 1.
    if (c.result == Parsed::Result::kIncomplete) {
      EXPECT_EQ(p.need, c.bytes) << "row " << i << " " << c.id;
      EXPECT_GT(p.need, c.input.size()) << "row " << i << " " << c.id;
      continue;
    }
    // This length is where the following request begins, so being off by one would cut into the
    // request or leave header bytes in front of it.
    EXPECT_EQ(p.header.bytes, c.bytes) << "row " << i << " " << c.id;
    EXPECT_EQ(Family(p.header.family), c.family) << "row " << i << " " << c.id;
    if (*c.source) {
      EXPECT_EQ(netaddr::Text(p.header.source), c.source) << "row " << i << " " << c.id;
      EXPECT_EQ(netaddr::Text(p.header.destination), c.dest) << "row " << i << " " << c.id;
      EXPECT_EQ(p.header.sourcePort, c.sport) << "row " << i << " " << c.id;
      EXPECT_EQ(p.header.destinationPort, c.dport) << "row " << i << " " << c.id;
    }
    // Every prefix of a sound header is incomplete, never sound nor malformed.
    for (size_t n = 0; n < p.header.bytes; ++n)
      EXPECT_EQ(static_cast<int>(proxyproto::Parse(c.input.data(), n).result),
                static_cast<int>(Parsed::Result::kIncomplete))
          << "row " << i << " " << c.id << " prefix " << n;
  }
}

// Covers the decision taken from the first bytes alone. kPartial means that the input so far could
// still grow into a signature, which is true of no input at all. The sixth byte settles version 1:
// "PROXY" is partial, "PROXY " is kV1 and "PROXY!" is kNone.
TEST(ProxyProto, Detect) {
  struct Case {
    Bytes input;
    proxyproto::Signature sig;
  } cases[] = {
      {{}, proxyproto::Signature::kPartial},
      {Text("P"), proxyproto::Signature::kPartial},
      {Text("PROXY"), proxyproto::Signature::kPartial},
      {Text("PROXY "), proxyproto::Signature::kV1},
      {Text("PROXY!"), proxyproto::Signature::kNone},
      {Bytes(kSig, kSig + 1), proxyproto::Signature::kPartial},
      {Bytes(kSig, kSig + 11), proxyproto::Signature::kPartial},
      {Bytes(kSig, kSig + 12), proxyproto::Signature::kV2},
      {{0x7f, 0, 0, 1}, proxyproto::Signature::kNone},
      {{0, 0, 0, 0}, proxyproto::Signature::kNone},
      {{0x0D, 0x0A, 0x0D, 0x0B}, proxyproto::Signature::kNone},
  };
  // The checks are not fatal, so one run reports every wrong row.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(static_cast<int>(proxyproto::Detect(cases[i].input.data(), cases[i].input.size())),
              static_cast<int>(cases[i].sig))
        << "row " << i;
}

// ---- The reader on real connections ----

// A loopback TCP connection: the accepted end (read by the code under test) and the client's
// end, connected from the given loopback address.
struct Connection {
  // -1 means not opened. A constructor has no result to return, so each test checks server >= 0
  // before it uses the connection.
  int server = -1, client = -1;
  // The port in sa stays 0, so the kernel picks a free one and getsockname writes it back into sa,
  // which the connect below then uses. With no fixed port, tests running side by side do not
  // collide.
  explicit Connection(const char *from = "127.0.0.1") {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
      // Reached when any step of the chain above failed, possibly before there was a socket. Both
      // ends stay at -1 and the test's check on server reports it.
      if (listener >= 0)
        ::close(listener);
      return;
    }
    // Binding the client before it connects sets the peer address that the accepted end sees,
    // which is how the trust test plays different proxies. Its port is left to the kernel as well.
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    // inet_addr already returns network byte order, so there is no htonl here as there is for
    // INADDR_LOOPBACK.
    src.sin_addr.s_addr = inet_addr(from);
    // One thread can do both sides because the kernel completes the connect through the listen
    // queue, before accept4 is called. If a step fails, server stays -1 and the destructor still
    // closes the client. Closing the listener afterwards does not affect the accepted connection.
    if (::bind(client, reinterpret_cast<sockaddr *>(&src), sizeof src) == 0 &&
        ::connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
      server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
  }
  // The object owns both descriptors and must not be copied, or each would be closed twice.
  ~Connection() {
    if (server >= 0)
      ::close(server);
    if (client >= 0)
      ::close(client);
  }
  // Must return void, because a failing ASSERT returns from the function it stands in. That ends
  // Send but not the test, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Send(const Bytes &b) const {
    ASSERT_EQ(::send(client, b.data(), b.size(), 0), ssize_t(b.size()));
  }
  // What is left to read on the server's end (waits for the client's end to close).
  Bytes Rest() {
    ::shutdown(client, SHUT_WR);
    // The shutdown above ends the client's sending direction, and that is what lets the loop below
    // finish: without it recv would wait for more. Nothing can be sent on this connection
    // afterwards, so this comes last in a test.
    Bytes out;
    uint8_t buf[4096];
    ssize_t n;
    // Reads until recv returns 0 at the end of the stream; an error ends the loop too and returns
    // what was collected until then.
    while ((n = ::recv(server, buf, sizeof buf, 0)) > 0)
      out.insert(out.end(), buf, buf + n);
    return out;
  }
};

// An absolute point on the steady clock, so a change of the wall clock cannot stretch or shorten
// the wait. The time runs from this call, not from the first byte read.
auto Soon(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

// Header and request leave in one send, so the request is usually waiting right behind the header
// when the reader starts. Whatever the reader takes too much is then missing from Rest(), and
// whatever it takes too little stands in front of the request.
TEST(ProxyProto, ReaderTakesExactlyTheHeader) {
  const Bytes request = {0x7f, 0, 0, 1, 0, 0, 0, 0, 'T', 'M', 'I'};
  struct Case {
    const char *id;
    Bytes header; // empty: no header
    proxyproto::Read::Result result;
    // Empty where there is no address to compare: without a header, and for the local command.
    const char *source;
  } cases[] = {
      {"none", {}, proxyproto::Read::Result::kNone, ""},
      {"v1", Text("PROXY TCP4 127.0.0.2 127.0.0.9 1000 4711\r\n"),
       proxyproto::Read::Result::kHeader, "127.0.0.2"},
      {"v2", V2(0x21, 0x11, 12, Inet("127.0.0.3", "127.0.0.9", 1, 2)),
       proxyproto::Read::Result::kHeader, "127.0.0.3"},
      {"v2-tlv",
       V2(0x21, 0x11, 17, Cat(Inet("127.0.0.4", "127.0.0.9", 1, 2), Tlv(1, 2, {'h', '2'}))),
       proxyproto::Read::Result::kHeader, "127.0.0.4"},
      {"v2-local", V2(0x20, 0x00, 0, {}), proxyproto::Read::Result::kHeader, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    // A new connection for each row, since Rest() ends the client's sending side.
    Connection conn;
    ASSERT_GE(conn.server, 0);
    ASSERT_NO_FATAL_FAILURE(conn.Send(Cat(c.header, request)));
    // Five seconds is only an upper bound: everything was sent before, so no row has to wait for
    // its deadline.
    const proxyproto::Read r = proxyproto::ReadHeader(conn.server, Soon(5000));
    ASSERT_EQ(static_cast<int>(r.result), static_cast<int>(c.result))
        << "row " << i << " " << c.id << ": " << r.why;
    if (*c.source) {
      EXPECT_EQ(netaddr::Text(r.header.source), c.source) << "row " << i << " " << c.id;
    }
    // Without a header the request must be there from its first byte, although the reader had to
    // look at it to decide. For v2-tlv the length is 12 + 3 + 2 = 17, so exactly 33 bytes have to
    // be gone.
    EXPECT_EQ(conn.Rest(), request) << "row " << i << " " << c.id;
  }
}

// Checks that the reader puts a header together from many small arrivals, in both versions. At 2
// ms a byte, the 28 and 42 bytes take roughly a tenth of a second or less, far inside the
// ten-second deadline.
TEST(ProxyProto, ReaderWaitsForPiecesWithinTheDeadline) {
  const Bytes header = V2(0x21, 0x11, 12, Inet("127.0.0.2", "127.0.0.9", 1, 2));
  const Bytes v1 = Text("PROXY TCP4 127.0.0.2 127.0.0.9 1000 4711\r\n");
  for (const Bytes &h : {header, v1}) {
    Connection conn;
    ASSERT_GE(conn.server, 0);
    // The thread uses conn and h by reference, so it has to be joined before either goes out of
    // scope at the end of the loop body.
    std::thread sender([&] {
      // One byte at a time, the signature split too.
      for (uint8_t b : h) {
        (void)::send(conn.client, &b, 1, 0);
        ::poll(nullptr, 0, 2);
      }
      // One byte behind the header, to show that a reader collecting pieces also stops at the
      // header's end.
      const uint8_t after = 0x7f;
      (void)::send(conn.client, &after, 1, 0);
    });
    const proxyproto::Read r = proxyproto::ReadHeader(conn.server, Soon(10000));
    // The join comes before the assertions, because a fatal one returns from the test, and
    // destroying a thread that is still joinable terminates the program. It also comes before
    // Rest(), whose shutdown could otherwise cut off the last byte.
    sender.join();
    ASSERT_EQ(static_cast<int>(r.result), static_cast<int>(proxyproto::Read::Result::kHeader))
        << r.why;
    EXPECT_EQ(netaddr::Text(r.header.source), "127.0.0.2");
    EXPECT_EQ(conn.Rest(), Bytes{0x7f});
  }
}

// The signature decides how an early end is reported. While it is incomplete, as with 6 of its 12
// bytes, the result is kNone both on silence and on a close. Once it is complete a header has
// begun, and the same endings become kTimedOut and kClosed.
TEST(ProxyProto, ReaderEndsOnSilenceAndOnAnEndInsideTheHeader) {
  struct Case {
    const char *id;
    Bytes sent;
    // Ends the client's sending side after the bytes, so the reader meets the end of the stream.
    // When false the connection stays open and silent, and the deadline has to end the read.
    bool close;
    proxyproto::Read::Result result;
  } cases[] = {
      {"silent", {}, false, proxyproto::Read::Result::kNone},
      {"half-signature-then-silent", Bytes(kSig, kSig + 6), false, proxyproto::Read::Result::kNone},
      {"half-v1-then-silent", Text("PROXY TCP4 1.2"), false, proxyproto::Read::Result::kTimedOut},
      {"half-v2-then-silent", V2(0x21, 0x11, 12, {1, 2}), false,
       proxyproto::Read::Result::kTimedOut},
      {"half-v1-then-closed", Text("PROXY TCP4 1.2"), true, proxyproto::Read::Result::kClosed},
      {"half-v2-then-closed", V2(0x21, 0x11, 12, {1, 2}), true, proxyproto::Read::Result::kClosed},
      {"half-signature-then-closed", Bytes(kSig, kSig + 6), true, proxyproto::Read::Result::kNone},
      {"nothing-then-closed", {}, true, proxyproto::Read::Result::kNone},
      {"oversized-v1", Text("PROXY " + std::string(300, 'A')), false,
       proxyproto::Read::Result::kBad},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    Connection conn;
    ASSERT_GE(conn.server, 0);
    if (!c.sent.empty()) {
      ASSERT_NO_FATAL_FAILURE(conn.Send(c.sent));
    }
    if (c.close)
      ::shutdown(conn.client, SHUT_WR);
    // Taken before the deadline is computed, so the measured time covers the whole 300 ms wait.
    // The five-second limit leaves room for a slow machine and still catches a read that hangs.
    const auto start = std::chrono::steady_clock::now();
    const proxyproto::Read r = proxyproto::ReadHeader(conn.server, Soon(300));
    EXPECT_EQ(static_cast<int>(r.result), static_cast<int>(c.result))
        << "row " << i << " " << c.id << ": " << r.why;
    // It ends by itself, at the deadline at the latest (generously bounded).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.id;
    // The row sends 6 + 300 = 306 bytes without a line end. The comparison is exact: the reader
    // must have taken kV1MaxBytes, no fewer, and left the remainder.
    if (c.result == proxyproto::Read::Result::kBad) {
      // Never more than the protocol's bound was taken from the connection.
      EXPECT_EQ(conn.Rest().size(), c.sent.size() - proxyproto::kV1MaxBytes) << c.id;
    }
  }
}

// Each row connects from a chosen address and sends a header and a request. A trusted peer's
// header with an address gives kProxied; no header, or a trusted one naming no client, gives
// kPeer. Any header from another peer is refused, and so is a malformed one from the trusted peer.
TEST(ProxyProto, OnlyATrustedPeerIsBelieved) {
  netaddr::CidrList trusted;
  ASSERT_EQ(trusted.Add("127.0.0.5/32"), "");
  // Starts with 0x0a, which begins neither signature, so the rows without a header are decided by
  // the request's own bytes.
  const Bytes request = {0x0a, 0, 0, 9};
  struct Case {
    const char *id;
    const char *from;
    Bytes header;
    proxyproto::Client::Kind kind;
    // The address itself for an IPv4 client, mapped ones included; otherwise a word: "ipv6",
    // "local" for ::1, or "unix". It stays empty when the connection's own peer counts.
    const char *value;
    // The client with its port, for which an IPv6 address is put in brackets, as in
    // [2001:db8::1]:9.
    const char *log;
    // The header's destination as an IPv4 address in network byte order, the form inet_addr
    // returns, or 0 if there is none. It does not depend on the source: trusted-v6-loopback has
    // the source ::1 and still reports 10.0.0.1.
    int32_t reached;
    // Compared for refused rows alone; the false in the others is a filler. It is true where a
    // sound header was taken off before the refusal, and false for the malformed one, after which
    // no request is expected.
    bool requestFollows;
  } cases[] = {
      {"trusted-v2", "127.0.0.5", V2(0x21, 0x11, 12, Inet("127.0.0.2", "127.0.0.9", 5000, 4711)),
       proxyproto::Client::Kind::kProxied, "127.0.0.2", "127.0.0.2:5000",
       static_cast<int32_t>(inet_addr("127.0.0.9")), false},
      {"trusted-v1", "127.0.0.5", Text("PROXY TCP4 192.0.2.1 127.0.0.9 7 8\r\n"),
       proxyproto::Client::Kind::kProxied, "192.0.2.1", "192.0.2.1:7",
       static_cast<int32_t>(inet_addr("127.0.0.9")), false},
      {"trusted-v6", "127.0.0.5", V2(0x21, 0x21, 36, Inet6("2001:db8::1", "2001:db8::2", 9, 10)),
       proxyproto::Client::Kind::kProxied, "ipv6", "[2001:db8::1]:9", 0, false},
      {"trusted-v6-loopback", "127.0.0.5",
       V2(0x21, 0x21, 36, Inet6("::1", "::ffff:10.0.0.1", 9, 10)),
       proxyproto::Client::Kind::kProxied, "local", "[::1]:9",
       static_cast<int32_t>(inet_addr("10.0.0.1")), false},
      {"trusted-mapped", "127.0.0.5",
       V2(0x21, 0x21, 36, Inet6("::ffff:127.0.0.3", "::ffff:127.0.0.9", 9, 10)),
       proxyproto::Client::Kind::kProxied, "127.0.0.3", "127.0.0.3:9",
       static_cast<int32_t>(inet_addr("127.0.0.9")), false},
      {"trusted-unix", "127.0.0.5", V2(0x21, 0x31, 216, Bytes(216, 0)),
       proxyproto::Client::Kind::kProxied, "unix", "unix", 0, false},
      {"trusted-local-check", "127.0.0.5", V2(0x20, 0x00, 0, {}), proxyproto::Client::Kind::kPeer,
       "", "", 0, false},
      {"trusted-v1-unknown", "127.0.0.5", Text("PROXY UNKNOWN\r\n"),
       proxyproto::Client::Kind::kPeer, "", "", 0, false},
      {"trusted-no-header", "127.0.0.5", {}, proxyproto::Client::Kind::kPeer, "", "", 0, false},
      {"untrusted-no-header", "127.0.0.6", {}, proxyproto::Client::Kind::kPeer, "", "", 0, false},
      {"untrusted-v2", "127.0.0.6", V2(0x21, 0x11, 12, Inet("127.0.0.2", "127.0.0.1", 1, 2)),
       proxyproto::Client::Kind::kRefused, "", "", 0, true},
      {"untrusted-local", "127.0.0.6", V2(0x20, 0x00, 0, {}), proxyproto::Client::Kind::kRefused,
       "", "", 0, true},
      {"untrusted-v1", "127.0.0.6", Text("PROXY TCP4 127.0.0.2 127.0.0.1 1 2\r\n"),
       proxyproto::Client::Kind::kRefused, "", "", 0, true},
      {"trusted-malformed", "127.0.0.5", V2(0x21, 0x41, 12, Inet("127.0.0.2", "127.0.0.1", 1, 2)),
       proxyproto::Client::Kind::kRefused, "", "", 0, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    // The address bound here is what ReadClient is to look up in the trusted list.
    Connection conn(c.from);
    ASSERT_GE(conn.server, 0) << "row " << i;
    ASSERT_NO_FATAL_FAILURE(conn.Send(Cat(c.header, request)));
    const proxyproto::Client got = proxyproto::ReadClient(conn.server, trusted, Soon(3000));
    ASSERT_EQ(static_cast<int>(got.kind), static_cast<int>(c.kind))
        << "row " << i << " " << c.id << ": " << got.why;
    EXPECT_EQ(got.value, c.value) << "row " << i << " " << c.id;
    EXPECT_EQ(got.log, c.log) << "row " << i << " " << c.id;
    EXPECT_EQ(got.reached, c.reached) << "row " << i << " " << c.id;
    if (c.kind == proxyproto::Client::Kind::kRefused) {
      EXPECT_FALSE(got.why.empty()) << "row " << i << " " << c.id;
      EXPECT_EQ(got.requestFollows, c.requestFollows) << "row " << i << " " << c.id;
    }
    // The request must be untouched in every row but the malformed one. For untrusted-v2 this
    // means that the 28 header bytes are gone and the four request bytes remain, even though the
    // client is refused.
    if (c.kind != proxyproto::Client::Kind::kRefused || c.requestFollows) {
      EXPECT_EQ(conn.Rest(), request) << "row " << i << " " << c.id;
    }
  }
}

} // namespace
