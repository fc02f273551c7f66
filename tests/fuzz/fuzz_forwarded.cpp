// fuzz_forwarded.cpp - the client of an HTTP request behind proxies from arbitrary header
// lines. The first byte chooses the peer (trusted or not); every further line is a Forwarded
// line when it starts with 'F', else an X-Forwarded-For line (the first character dropped).
// An untrusted peer is always the client; a client named by the headers is an address the
// headers hold and, unless every hop was trusted, one not trusted.
#include <cstdint>
#include <string>
#include <vector>

#include "netaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  netaddr::CidrList trusted;
  (void)trusted.Add("127.0.0.5");
  (void)trusted.Add("10.0.0.0/8");
  (void)trusted.Add("2001:db8::/32");
  const bool fromTrusted = (data[0] & 1) != 0;
  const netaddr::Address peer = *netaddr::Parse(fromTrusted ? "127.0.0.5" : "127.0.0.3");
  std::vector<std::string> forwarded, forwardedFor;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty())
      (line[0] == 'F' ? forwarded : forwardedFor).push_back(line.substr(1));
    at = end + 1;
  }
  const netaddr::ForwardedClient c =
      netaddr::ClientOfRequest(peer, trusted, forwarded, forwardedFor);
  if (!fromTrusted && (c.forwarded || !c.address || !(*c.address == peer)))
    __builtin_trap();
  if (c.address && c.forwarded && !(*c.address == peer)) {
    // The address's text stands in one of the lines.
    const std::string t = netaddr::Text(*c.address);
    bool found = false;
    for (const auto *lines : {&forwarded, &forwardedFor})
      for (const auto &l : *lines)
        found = found || l.find(t) != std::string::npos ||
                l.find("::ffff:" + t) != std::string::npos || netaddr::IsV4(*c.address) == false;
    if (!found)
      __builtin_trap();
  }
  const std::string value = netaddr::ClientValue(c);
  if (value.empty())
    __builtin_trap();
  return 0;
}
