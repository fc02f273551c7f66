// client.cpp - the reply reader (see tv/client.h).
//
// Exports T0replydecode, T0replyread and T0replyfree. Decoded images and cards are malloc'ed
// and belong to the T0Reply until T0replyfree. No process-wide state.
#include "tv/client.h"

#include "fixedfield.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// Builds the value byte by byte, so p needs no alignment and host byte order plays no part. Bytes
// 00 00 01 2C give 256 + 44 = 300.
int32_t bigEndianAt(const unsigned char *p) {
  uint32_t v =
      (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return static_cast<int32_t>(v);
}

// Appends one image to the reply; false when memory ran out (nothing appended).
bool appendImage(T0Reply *reply, const T0ReplyImage &image) {
  size_t n = static_cast<size_t>(reply->nimages) + 1;
  // Growing through a separate pointer keeps the old array owned by the reply when realloc fails,
  // so T0replyfree can still release it.
  void *grown = std::realloc(reply->images, n * sizeof(T0ReplyImage));
  if (grown == nullptr)
    return false;
  reply->images = static_cast<T0ReplyImage *>(grown);
  reply->images[reply->nimages] = image;
  reply->nimages += 1;
  return true;
}

// Decodes the trailer at p (92 bytes).
void takeTrailer(T0Reply *reply, const unsigned char *p) {
  std::memcpy(reply->trailer, p, kAcctTrailerBytes);
  reply->status = bigEndianAt(p + 4);
  const std::string_view message =
      T0fsview(reinterpret_cast<const char *>(p + 8), kAcctMessageLength);
  std::memcpy(reply->message, message.data(), message.size());
  // The view carries no terminator, so message needs room for kAcctMessageLength characters plus
  // this null.
  reply->message[message.size()] = '\0';
  reply->has_trailer = 1;
}

} // namespace

// Walks count-prefixed images until a zero count introduces the trailer. Images decoded before an
// error stay in the reply, so the caller runs T0replyfree after failures too.
int T0replydecode(const void *bytes, long n, T0Reply *reply) {
  if (reply == nullptr || n < 0 || (bytes == nullptr && n > 0))
    return kBadParameter;
  // Clears without freeing: a reply that still owns images must go through T0replyfree first.
  std::memset(reply, 0, sizeof *reply);
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  long pos = 0;
  for (;;) {
    if (n - pos < 4)
      return kReplyShort;
    int32_t count = bigEndianAt(p + pos);
    pos += 4;
    if (count == 0) {
      if (n - pos < kAcctTrailerBytes)
        return kReplyShort;
      takeTrailer(reply, p + pos);
      pos += kAcctTrailerBytes;
      reply->extra_bytes = n - pos;
      return reply->extra_bytes > 0 ? kReplyExtraBytes : 0;
    }
    // Checked before the division below: a count of kImageFixedBytes + 2 * kCardLength yields 2
    // cards, one byte more is a mismatch.
    if (count < kImageFixedBytes || (count - kImageFixedBytes) % kCardLength != 0)
      return kReplyCountMismatch;
    if (n - pos < count)
      return kReplyShort;
    T0ReplyImage image{};
    image.byte_count = count;
    std::memcpy(&image.image_number, p + pos, 4);
    std::memcpy(image.directory.word, p + pos + 4, sizeof image.directory);
    (void)T0dirswap(&image.directory);
    image.ncards = (count - kImageFixedBytes) / kCardLength;
    if (image.directory.word[kDirCardCount] != image.ncards)
      return kReplyCountMismatch;
    if (image.ncards > 0) {
      size_t size = static_cast<size_t>(image.ncards) * kCardLength;
      image.cards = static_cast<char *>(std::malloc(size));
      if (image.cards == nullptr)
        return kOutOfMemory;
      std::memcpy(image.cards, p + pos + kImageFixedBytes, size);
    }
    // Until the append succeeds the cards belong only to this local image, hence the free on
    // failure.
    if (!appendImage(reply, image)) {
      std::free(image.cards);
      return kOutOfMemory;
    }
    pos += count;
  }
}

int T0replyread(int fd, T0Reply *reply) {
  if (reply == nullptr)
    return kBadParameter;
  std::memset(reply, 0, sizeof *reply);
  try {
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    for (;;) {
      // Reads until end of file, not until the trailer, so it returns only once the writer closes
      // its end; fd stays open.
      ssize_t r = ::read(fd, chunk, sizeof chunk);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0)
        return kReplyReadError;
      if (r == 0)
        break;
      bytes.insert(bytes.end(), chunk, chunk + r);
    }
    // Empty input arrives as n == 0, where a null pointer is accepted, and yields kReplyShort.
    return T0replydecode(bytes.data(), static_cast<long>(bytes.size()), reply);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

void T0replyfree(T0Reply *reply) {
  if (reply == nullptr)
    return;
  for (int i = 0; i < reply->nimages; ++i)
    std::free(reply->images[i].cards);
  std::free(reply->images);
  // Zeroed pointers and count make a repeated call harmless.
  std::memset(reply, 0, sizeof *reply);
}
