// proxyproto.h - the PROXY protocol header a proxy (HAProxy's send-proxy / send-proxy-v2) puts
// before the bytes of the connection it passes on, telling whom it speaks for: its parser (both
// versions, from bytes in memory), its reader (from a connection, under a deadline, never a
// byte past the header) and the launchers' decision about a connection's client (only a
// trusted proxy is believed).
//
// Version 1 is one text line "PROXY TCP4|TCP6|UNKNOWN ...\r\n" of at most 107 bytes. Version 2
// is a 16-byte binary head (12-byte signature, version and command, family and transport, a
// big-endian length) and that many bytes of addresses and TLVs (read past, never used).
//
// Plain C++ for the tools, not part of the library's C API. No process-wide state.
#ifndef TV_TOOLS_PROXYPROTO_H
#define TV_TOOLS_PROXYPROTO_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "netaddr.h"

namespace proxyproto {

// The most bytes a version 1 header may take, its CR LF included.
inline constexpr size_t kV1MaxBytes = 107;
// The fixed head of a version 2 header; its length field counts the bytes after it.
inline constexpr size_t kV2HeadBytes = 16;
inline constexpr size_t kV2MaxBytes = kV2HeadBytes + 65535;

// Whether bytes begin a PROXY header: no (the connection's own bytes), not yet known (a prefix
// of a signature), or the signature of version 1 ("PROXY ") or version 2 (12 bytes).
enum class Signature { kNone, kPartial, kV1, kV2 };
Signature Detect(const uint8_t *data, size_t size);

// What a header says.
struct Header {
  int version = 0;  // 1 or 2
  size_t bytes = 0; // the header's length
  // Whom the proxy speaks for. kUnknown: nobody in particular (version 1 UNKNOWN; version 2
  // LOCAL, the proxy's own health check; version 2 PROXY with no address family): the
  // connection's own peer is the client.
  enum class Family { kUnknown, kInet, kInet6, kUnix } family = Family::kUnknown;
  netaddr::Address source, destination; // kInet, kInet6 (IPv4 in the mapped form)
  uint16_t sourcePort = 0, destinationPort = 0;
};

// The result of parsing the bytes at the start of a connection.
struct Parsed {
  enum class Result {
    kIncomplete, // the bytes so far are the start of a header: need says how many are needed
    kHeader,     // a whole header: header.bytes of the input (the rest is not the header's)
    kBad         // no header, or a malformed one: why says what is wrong
  } result = Result::kBad;
  Header header;
  size_t need = 0;
  std::string why;
};

// Parses the header at the start of data. Reads only data[0..size); a kHeader result uses
// exactly header.bytes of it.
Parsed Parse(const uint8_t *data, size_t size);

// The header at the start of a connection as it was read from the descriptor.
struct Read {
  enum class Result {
    kNone,     // the connection does not start with a header (nothing was read)
    kHeader,   // a whole header was read, and not a byte more
    kBad,      // a malformed header (why); part of it may have been read
    kTimedOut, // the deadline passed before the header was complete
    kClosed    // the connection ended inside the header
  } result = Result::kNone;
  Header header;
  std::string why;
};

// Reads a PROXY header from the connection fd (a blocking or non-blocking socket) if one is
// there: the first bytes are looked at without taking them, then a header found is read
// exactly (version 1 byte by byte up to its line end, version 2 its head and then its length),
// so the bytes after it stay for the next reader. Every wait ends at the deadline. A peer that
// sends nothing (or a few bytes that may begin a signature and no more) until the deadline has
// sent no header: kNone, and the request's reader deals with the silence as without a proxy.
Read ReadHeader(int fd, std::chrono::steady_clock::time_point deadline);

// A launcher's answer to "who is the client of this connection".
struct Client {
  enum class Kind {
    kPeer,    // the connection's peer itself (no header, or a trusted proxy's own check)
    kProxied, // a trusted proxy named the client
    kRefused  // a header from a peer not trusted, or a malformed or unfinished one
  } kind = Kind::kPeer;
  std::string value;   // ORDA_CLIENT_ADDR for the server ("" with kPeer: it reads descriptor 0)
  std::string log;     // the client as the log names it (kProxied), e.g. "192.0.2.7:40522"
  std::string note;    // what the log says about the proxy (kProxied, kPeer after a check)
  int32_t reached = 0; // kProxied: the IPv4 address the client reached, or 0 (IPv6)
  std::string why;     // kRefused: the reason, for the log and the refusal's message
  bool requestFollows = false; // kRefused: the header was read whole, the request comes next
};

// What a launcher's log line adds about the client: " client=ADDR:PORT (how)" for a client a
// proxy named, " (how)" for a proxy's own check, "" otherwise.
std::string LogNote(const Client &c);

// Whole seconds left until deadline, at least 1: the rest of a header time-out for the reader
// of the request that follows the PROXY header.
int SecondsLeft(std::chrono::steady_clock::time_point deadline);

// Reads the start of the connection fd (see ReadHeader) and decides: a header is believed only
// from a peer in trusted; a header from anyone else is refused (read whole when it is sound,
// so the request after it can be read and answered). A trusted peer that sends no header is
// itself the client.
Client ReadClient(int fd, const netaddr::CidrList &trusted,
                  std::chrono::steady_clock::time_point deadline);

} // namespace proxyproto

#endif
