// fuzz_reply.cpp - the reply reader on an arbitrary byte stream: every decoded image must be
// consistent with its byte count and card count, and its cards must lie inside the reply.
#include <cstdint>
#include <cstring>
#include <vector>

#include "tv/client.h"

namespace {
// Keeps the card scans from being optimised away.
const void *volatile g_sink;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy: a read past the stream is a heap overflow.
  std::vector<uint8_t> bytes(data, data + size);
  T0Reply reply;
  int rc = T0replydecode(bytes.empty() ? nullptr : bytes.data(), static_cast<long>(bytes.size()),
                         &reply);
  // What the reader promises of every image it hands out, checked byte by byte so the sanitizer
  // also sees any record pointing outside its storage.
  for (int i = 0; i < reply.nimages; ++i) {
    const T0ReplyImage &img = reply.images[i];
    if (img.ncards < 0 || img.byte_count != 260 + 80 * img.ncards ||
        img.directory.word[63] != img.ncards)
      __builtin_trap();
    if (img.ncards > 0)
      g_sink = std::memchr(img.cards, 0x7f, 80 * static_cast<size_t>(img.ncards));
  }
  if (std::strlen(reply.message) > 72)
    __builtin_trap();
  if (rc == 0 && reply.has_trailer != 1)
    __builtin_trap();
  T0replyfree(&reply);
  return 0;
}
