// fuzz_proxyproto.cpp - the PROXY protocol header from arbitrary bytes: the parser on the bytes
// in memory, and the reader on the same bytes sent down a real connection (a socket pair whose
// sending end is then shut). The parser never reads past its input and is consistent about
// what it needs; the reader takes exactly the header the parser finds and leaves every byte
// after it.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "proxyproto.h"

namespace {

void Check(bool ok) {
  if (!ok)
    __builtin_trap();
}

void CheckParser(const uint8_t *data, size_t size, const proxyproto::Parsed &p) {
  using R = proxyproto::Parsed::Result;
  switch (p.result) {
  case R::kHeader:
    Check(p.header.bytes > 0 && p.header.bytes <= size);
    Check(p.header.bytes <=
          (p.header.version == 1 ? proxyproto::kV1MaxBytes : proxyproto::kV2MaxBytes));
    // The header alone parses to the same header.
    {
      const proxyproto::Parsed again = proxyproto::Parse(data, p.header.bytes);
      Check(again.result == R::kHeader && again.header.bytes == p.header.bytes &&
            again.header.family == p.header.family && again.header.source == p.header.source);
    }
    break;
  case R::kIncomplete:
    Check(p.need > size && p.need <= proxyproto::kV2MaxBytes);
    break;
  case R::kBad:
    Check(!p.why.empty());
    break;
  }
}

// Sends the bytes down a socket pair and reads the header back; what is left must be what the
// parser left.
void CheckReader(const uint8_t *data, size_t size, const proxyproto::Parsed &p) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return;
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(sv[1], SHUT_WR);
  const proxyproto::Read r =
      proxyproto::ReadHeader(sv[0], std::chrono::steady_clock::now() + std::chrono::seconds(2));
  std::vector<uint8_t> rest;
  uint8_t buf[4096];
  ssize_t n;
  while ((n = ::recv(sv[0], buf, sizeof buf, MSG_DONTWAIT)) > 0)
    rest.insert(rest.end(), buf, buf + n);
  ::close(sv[0]);
  ::close(sv[1]);
  if (sent != size)
    return;
  using R = proxyproto::Parsed::Result;
  if (p.result == R::kHeader) {
    Check(r.result == proxyproto::Read::Result::kHeader);
    Check(r.header.bytes == p.header.bytes && r.header.source == p.header.source &&
          r.header.sourcePort == p.header.sourcePort);
    Check(rest.size() == size - p.header.bytes);
    Check(rest.empty() || std::memcmp(rest.data(), data + p.header.bytes, rest.size()) == 0);
  } else if (r.result == proxyproto::Read::Result::kNone) {
    Check(rest.size() == size); // nothing was taken
  } else {
    Check(r.result != proxyproto::Read::Result::kHeader);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const proxyproto::Parsed p = proxyproto::Parse(data, size);
  CheckParser(data, size, p);
  // The signature verdict agrees with the parse.
  const proxyproto::Signature sig = proxyproto::Detect(data, size);
  if (sig == proxyproto::Signature::kNone)
    Check(p.result == proxyproto::Parsed::Result::kBad);
  if (size <= 65536)
    CheckReader(data, size, p);
  return 0;
}
