// fuzz_replytally.cpp - the launcher's reply tally on an arbitrary byte stream, fed in pieces
// whose sizes the input's first byte chooses: it never reads outside what it is given, feeding
// in pieces gives what feeding at once gives, and on every stream the library's reply reader
// calls well framed it agrees with the reader on images, status and message.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "toolkit.h"
#include "tv/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const size_t piece = data[0] % 17 + 1;
  // An exact-size copy: a read past the stream is a heap overflow.
  std::vector<uint8_t> bytes(data + 1, data + size);
  tools::ReplyTally whole, pieces;
  whole.Feed(bytes.data(), bytes.size());
  for (size_t off = 0; off < bytes.size(); off += piece)
    pieces.Feed(bytes.data() + off, std::min(piece, bytes.size() - off));
  if (whole.images() != pieces.images() || whole.complete() != pieces.complete() ||
      whole.status() != pieces.status() || whole.message() != pieces.message() ||
      whole.bytes() != bytes.size() || pieces.bytes() != bytes.size())
    __builtin_trap();
  T0Reply reply;
  int rc = T0replydecode(bytes.empty() ? nullptr : bytes.data(), static_cast<long>(bytes.size()),
                         &reply);
  if (rc == 0 && (!whole.complete() || whole.images() != reply.nimages ||
                  whole.status() != reply.status || whole.message() != reply.message))
    __builtin_trap();
  if (whole.message().size() > 72)
    __builtin_trap();
  T0replyfree(&reply);
  return 0;
}
