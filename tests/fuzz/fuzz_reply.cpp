// fuzz_reply.cpp - the reply reader on an arbitrary byte stream: every decoded image must be
// consistent with its byte count and card count, and its cards must lie inside the reply; the
// incremental reader, fed the same stream in pieces, must hand out the same images and end the
// same way.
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

  // The same stream through the incremental reader, in pieces whose size the first byte picks.
  const size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
  T0ReplyReader *rd = T0replyreadernew();
  if (rd == nullptr)
    __builtin_trap();
  int images = 0;
  int step = kReplyMore;
  for (size_t at = 0; at < bytes.size() && step >= 0; at += piece) {
    const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
    if (T0replyfeed(rd, bytes.data() + at, static_cast<long>(n)) != 0)
      __builtin_trap();
    T0ReplyImage img;
    while ((step = T0replynext(rd, &img)) == kReplyImage) {
      if (images >= reply.nimages ||
          std::memcmp(&img.directory, &reply.images[images].directory, sizeof img.directory) != 0 ||
          img.ncards != reply.images[images].ncards)
        __builtin_trap();
      ++images;
      T0replyimagefree(&img);
    }
  }
  T0Reply end;
  const int endRc = T0replyreaderend(rd, &end);
  if (endRc != rc || end.nimages != reply.nimages || end.has_trailer != reply.has_trailer ||
      end.status != reply.status || end.extra_bytes != reply.extra_bytes)
    __builtin_trap();
  T0replyreaderfree(rd);
  T0replyfree(&reply);
  return 0;
}
