// proxyproto.cpp - the PROXY protocol header: parser, reader, and the launchers' decision about
// a connection's client (proxyproto.h). No process-wide state.
#include "proxyproto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace proxyproto {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                      0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr char kV1Signature[] = "PROXY ";
constexpr size_t kV1SignatureBytes = sizeof kV1Signature - 1;

// Bytes of the version 2 address blocks.
constexpr size_t kV2Inet = 12, kV2Inet6 = 36, kV2Unix = 216;

Parsed Bad(std::string why) {
  Parsed p;
  p.result = Parsed::Result::kBad;
  p.why = std::move(why);
  return p;
}

Parsed Incomplete(size_t need) {
  Parsed p;
  p.result = Parsed::Result::kIncomplete;
  p.need = need;
  return p;
}

// Takes the next field of a version 1 line: the text up to the next blank (one blank between
// fields, none doubled). The cursor moves past the blank. False when the field is empty.
bool Field(std::string_view &line, std::string_view *field, bool last) {
  const size_t blank = line.find(' ');
  if (last != (blank == std::string_view::npos))
    return false;
  *field = line.substr(0, blank);
  line = last ? std::string_view() : line.substr(blank + 1);
  return !field->empty();
}

// A decimal port 0-65535 without sign or leading zero.
bool Port(std::string_view text, uint16_t *port) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
    return false;
  unsigned long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  if (n > 65535)
    return false;
  *port = static_cast<uint16_t>(n);
  return true;
}

Parsed ParseV1(const uint8_t *data, size_t size) {
  const size_t limit = std::min(size, kV1MaxBytes);
  size_t end = 0; // index of the LF
  for (; end < limit; ++end)
    if (data[end] == '\n')
      break;
  if (end == limit) {
    if (size >= kV1MaxBytes)
      return Bad("version 1 header without its line end in 107 bytes");
    return Incomplete(size + 1);
  }
  if (end == 0 || data[end - 1] != '\r')
    return Bad("version 1 header line ends without CR LF");
  std::string_view line(reinterpret_cast<const char *>(data) + kV1SignatureBytes,
                        end - 1 - kV1SignatureBytes);
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
      return Bad("version 1 header holds a control or non-ASCII byte");
  Parsed p;
  p.result = Parsed::Result::kHeader;
  p.header.version = 1;
  p.header.bytes = end + 1;
  if (line == "UNKNOWN" || line.rfind("UNKNOWN ", 0) == 0)
    return p; // the proxy speaks for nobody it can name: the rest of the line is not read
  std::string_view proto, src, dst, sport, dport;
  if (!Field(line, &proto, false))
    return Bad("version 1 header without its protocol");
  const bool v4 = proto == "TCP4";
  if (!v4 && proto != "TCP6")
    return Bad("version 1 header names protocol other than TCP4, TCP6, UNKNOWN");
  if (!Field(line, &src, false) || !Field(line, &dst, false) || !Field(line, &sport, false) ||
      !Field(line, &dport, true))
    return Bad("version 1 header without five fields separated by single blanks");
  const auto s = netaddr::Parse(src);
  const auto d = netaddr::Parse(dst);
  // TCP4 names dotted quads; TCP6 IPv6 texts (an IPv4-mapped one among them).
  const bool dotted =
      src.find(':') == std::string_view::npos && dst.find(':') == std::string_view::npos;
  if (!s || !d || dotted != v4 || (v4 && (!netaddr::IsV4(*s) || !netaddr::IsV4(*d))))
    return Bad(std::string("version 1 header with an address that is not ") +
               (v4 ? "IPv4" : "IPv6"));
  if (!Port(sport, &p.header.sourcePort) || !Port(dport, &p.header.destinationPort))
    return Bad("version 1 header with a port that is not 0-65535");
  p.header.family = v4 ? Header::Family::kInet : Header::Family::kInet6;
  p.header.source = *s;
  p.header.destination = *d;
  return p;
}

Parsed ParseV2(const uint8_t *data, size_t size) {
  if (size < kV2HeadBytes)
    return Incomplete(kV2HeadBytes);
  const uint8_t verCmd = data[12];
  const uint8_t famProto = data[13];
  const size_t length = (static_cast<size_t>(data[14]) << 8) | data[15];
  if ((verCmd >> 4) != 2)
    return Bad("version 2 signature with version " + std::to_string(verCmd >> 4));
  const int command = verCmd & 0x0f;
  if (command > 1)
    return Bad("version 2 header with command " + std::to_string(command));
  const int family = famProto >> 4;
  const int transport = famProto & 0x0f;
  if (family > 3 || transport > 2)
    return Bad("version 2 header with address family " + std::to_string(family) +
               " and transport " + std::to_string(transport));
  static constexpr size_t kBlock[4] = {0, kV2Inet, kV2Inet6, kV2Unix};
  const size_t block = kBlock[family];
  // The length must hold the address block of the family (whatever the command): a header that
  // says less lies about its length.
  if (length < block)
    return Bad("version 2 header length " + std::to_string(length) + " shorter than its " +
               std::to_string(block) + "-byte address block");
  const size_t total = kV2HeadBytes + length;
  if (size < total)
    return Incomplete(total);
  // The TLVs after the addresses: each a type byte and a big-endian length, fitting in the
  // header. Their contents are not used.
  size_t at = kV2HeadBytes + block;
  while (at < total) {
    if (total - at < 3)
      return Bad("version 2 header ends inside a TLV's head");
    const size_t tlv = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
    if (tlv > total - at - 3)
      return Bad("version 2 TLV of " + std::to_string(tlv) + " bytes runs past the header");
    at += 3 + tlv;
  }
  Parsed p;
  p.result = Parsed::Result::kHeader;
  p.header.version = 2;
  p.header.bytes = total;
  if (command == 0 || family == 0)
    return p; // LOCAL (the proxy's own connection) or no address: the peer is the client
  if (transport != 1)
    return Bad("version 2 header for a transport other than a stream");
  const uint8_t *a = data + kV2HeadBytes;
  switch (family) {
  case 1:
    p.header.family = Header::Family::kInet;
    p.header.source = netaddr::FromV4(a);
    p.header.destination = netaddr::FromV4(a + 4);
    a += 8;
    break;
  case 2:
    p.header.family = Header::Family::kInet6;
    p.header.source = netaddr::FromV6(a);
    p.header.destination = netaddr::FromV6(a + 16);
    a += 32;
    break;
  default:
    p.header.family = Header::Family::kUnix;
    return p;
  }
  p.header.sourcePort = static_cast<uint16_t>((a[0] << 8) | a[1]);
  p.header.destinationPort = static_cast<uint16_t>((a[2] << 8) | a[3]);
  return p;
}

// Waits until fd is readable or the deadline passes. 1 readable (or ended), 0 timed out, -1 a
// fault. *hangup (may be null) tells that the peer has finished sending.
int WaitReadable(int fd, Clock::time_point deadline, bool *hangup) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
      return 0;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return -1;
    if (r == 0)
      continue;
    if (hangup != nullptr)
      *hangup = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    return 1;
  }
}

// Reads exactly n bytes into buf. 1 done, 0 the connection ended, -1 timed out, -2 a fault.
int ReadExact(int fd, uint8_t *buf, size_t n, Clock::time_point deadline) {
  size_t have = 0;
  while (have < n) {
    const int w = WaitReadable(fd, deadline, nullptr);
    if (w == 0)
      return -1;
    if (w < 0)
      return -2;
    const ssize_t got = ::recv(fd, buf + have, n - have, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (got < 0)
      return -2;
    if (got == 0)
      return 0;
    have += static_cast<size_t>(got);
  }
  return 1;
}

Read Ended(int rc) {
  Read r;
  if (rc == -1) {
    r.result = Read::Result::kTimedOut;
    r.why = "PROXY header not complete in time";
  } else {
    r.result = Read::Result::kClosed;
    r.why = rc == 0 ? "connection ended inside the PROXY header"
                    : std::string("cannot read the PROXY header: ") + std::strerror(errno);
  }
  return r;
}

} // namespace

Signature Detect(const uint8_t *data, size_t size) {
  if (size == 0)
    return Signature::kPartial;
  const size_t v1 = std::min(size, kV1SignatureBytes);
  const size_t v2 = std::min(size, sizeof kV2Signature);
  const bool maybeV1 = std::memcmp(data, kV1Signature, v1) == 0;
  const bool maybeV2 = std::memcmp(data, kV2Signature, v2) == 0;
  if (maybeV1 && size >= kV1SignatureBytes)
    return Signature::kV1;
  if (maybeV2 && size >= sizeof kV2Signature)
    return Signature::kV2;
  return maybeV1 || maybeV2 ? Signature::kPartial : Signature::kNone;
}

Parsed Parse(const uint8_t *data, size_t size) {
  switch (Detect(data, size)) {
  case Signature::kV1:
    return ParseV1(data, size);
  case Signature::kV2:
    return ParseV2(data, size);
  case Signature::kPartial:
    return Incomplete(size == 0 ? 1 : size + 1);
  default:
    return Bad("no PROXY signature");
  }
}

Read ReadHeader(int fd, Clock::time_point deadline) {
  // The first bytes, looked at without taking them, until they tell whether a header is there.
  uint8_t head[sizeof kV2Signature];
  Signature sig = Signature::kPartial;
  size_t seen = 0;
  for (;;) {
    bool hangup = false;
    const int w = WaitReadable(fd, deadline, &hangup);
    if (w == 0)
      return Read{}; // no header came: the request's reader meets the silence itself
    if (w < 0)
      return Ended(-2);
    const ssize_t got = ::recv(fd, head, sizeof head, MSG_PEEK);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (got <= 0)
      return Read{}; // nothing to see: the request's reader meets the end itself
    sig = Detect(head, static_cast<size_t>(got));
    if (sig != Signature::kPartial)
      break;
    if (hangup && static_cast<size_t>(got) == seen)
      return Read{}; // the peer sent all it will: a few bytes that are no header
    seen = static_cast<size_t>(got);
    // More bytes are on their way: the readiness above stays true for the bytes already here,
    // so wait a moment before looking again.
    (void)::poll(nullptr, 0, 5);
  }
  if (sig == Signature::kNone)
    return Read{};

  std::vector<uint8_t> buf;
  Parsed p;
  if (sig == Signature::kV1) {
    // Byte by byte to the line end: not a byte of the request is taken.
    buf.reserve(kV1MaxBytes);
    for (;;) {
      uint8_t c = 0;
      const int rc = ReadExact(fd, &c, 1, deadline);
      if (rc != 1)
        return Ended(rc);
      buf.push_back(c);
      p = Parse(buf.data(), buf.size());
      if (p.result != Parsed::Result::kIncomplete)
        break;
    }
  } else {
    buf.resize(kV2HeadBytes);
    int rc = ReadExact(fd, buf.data(), kV2HeadBytes, deadline);
    if (rc != 1)
      return Ended(rc);
    p = Parse(buf.data(), buf.size());
    if (p.result == Parsed::Result::kIncomplete) {
      buf.resize(p.need);
      rc = ReadExact(fd, buf.data() + kV2HeadBytes, p.need - kV2HeadBytes, deadline);
      if (rc != 1)
        return Ended(rc);
      p = Parse(buf.data(), buf.size());
    }
  }
  Read r;
  if (p.result != Parsed::Result::kHeader) {
    r.result = Read::Result::kBad;
    r.why = p.why.empty() ? "PROXY header cut short" : p.why;
    return r;
  }
  r.result = Read::Result::kHeader;
  r.header = p.header;
  return r;
}

Client ReadClient(int fd, const netaddr::CidrList &trusted, Clock::time_point deadline) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  std::optional<netaddr::Address> peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    peer = netaddr::FromSockaddr(reinterpret_cast<const sockaddr *>(&sa), len);
  const bool believed = peer && trusted.Contains(*peer);
  const std::string from = peer ? netaddr::Text(*peer) : std::string("a peer without address");

  Client c;
  const Read r = ReadHeader(fd, deadline);
  if (r.result == Read::Result::kNone)
    return c;
  if (r.result != Read::Result::kHeader) {
    c.kind = Client::Kind::kRefused;
    c.why = (r.result == Read::Result::kBad ? "malformed PROXY header: " : "") + r.why;
    return c;
  }
  if (!believed) {
    c.kind = Client::Kind::kRefused;
    c.why = "PROXY header from " + from + ", which is not a trusted proxy";
    c.requestFollows = true;
    return c;
  }
  const Header &h = r.header;
  const std::string version = "PROXY v" + std::to_string(h.version);
  switch (h.family) {
  case Header::Family::kUnknown:
    c.note = version + " from " + from + " naming no client: the proxy is the client";
    return c;
  case Header::Family::kUnix:
    c.kind = Client::Kind::kProxied;
    c.value = "unix";
    c.log = "unix";
    c.note = version + " from " + from + ": a local socket of the proxy's host, no IPv4 address";
    return c;
  default:
    break;
  }
  c.kind = Client::Kind::kProxied;
  c.value = netaddr::ClientValue(h.source);
  c.log = netaddr::TextWithPort(h.source, h.sourcePort);
  c.reached = netaddr::V4Word(h.destination);
  c.note = version + " from " + from;
  if (!netaddr::IsV4(h.source))
    c.note += ": an IPv6 client, no IPv4 address";
  return c;
}

std::string LogNote(const Client &c) {
  if (c.kind == Client::Kind::kProxied)
    return " client=" + c.log + " (" + c.note + ")";
  return c.note.empty() ? "" : " (" + c.note + ")";
}

int SecondsLeft(Clock::time_point deadline) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms <= 1000 ? 1 : static_cast<int>((ms + 999) / 1000);
}

} // namespace proxyproto
