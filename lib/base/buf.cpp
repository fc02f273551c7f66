// buf.cpp - the byte buffer T0buf (see tv/buf.h).
//
// Exports the T0buf family. A buffer's block is always a multiple of 128 bytes and holds a
// NUL after the last byte; the buffer and its block are malloc'ed and freed by T0buffree.
#include "tv/buf.h"

#include "fatal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Does [p, p + n) overlap the block of buf?
bool insideBlock(const T0buf *buf, const void *p, size_t n) {
  if (p == nullptr || buf->data == nullptr || n == 0)
    return false;
  auto a = reinterpret_cast<uintptr_t>(p);
  auto lo = reinterpret_cast<uintptr_t>(buf->data);
  return a < lo + buf->alloc && lo < a + n;
}

// The splice proper; src does not point into the buffer's block.
int splice(T0buf *dst, size_t dstoff, size_t dstlen, const void *src, size_t srclen) {
  size_t tail = dst->count - dstoff - dstlen; // bytes after the replaced range
  if (srclen > dstlen) {
    size_t grow = srclen - dstlen;
    if (dst->count > SIZE_MAX - 1 - grow || T0bufrealloc(dst, dst->count + grow) != 0)
      return -1;
    std::memmove(dst->data + dstoff + srclen, dst->data + dstoff + dstlen, tail);
  } else if (srclen < dstlen) {
    std::memmove(dst->data + dstoff + srclen, dst->data + dstoff + dstlen, tail);
    if (T0bufrealloc(dst, dst->count - (dstlen - srclen)) != 0)
      return -1;
  }
  if (srclen > 0) {
    if (src != nullptr)
      std::memcpy(dst->data + dstoff, src, srclen);
    else
      std::memset(dst->data + dstoff, 0, srclen);
  }
  return 0;
}

} // namespace

T0buf *T0bufalloc(void) {
  auto *buf = static_cast<T0buf *>(std::malloc(sizeof(T0buf)));
  if (buf == nullptr)
    return nullptr;
  buf->data = static_cast<char *>(std::malloc(kBufStep));
  if (buf->data == nullptr) {
    std::free(buf);
    return nullptr;
  }
  buf->data[0] = '\0';
  buf->alloc = kBufStep;
  buf->count = 0;
  return buf;
}

void T0buffree(T0buf *buf) {
  if (buf == nullptr)
    return;
  std::free(buf->data);
  std::free(buf);
}

int T0bufrealloc(T0buf *buf, size_t nbytes) {
  if (buf == nullptr)
    return -1;
  if (nbytes >= buf->alloc || buf->data == nullptr) {
    if (nbytes > SIZE_MAX - 2 * kBufStep)
      return -1;
    size_t size = (nbytes + 1 + kBufStep - 1) / kBufStep * kBufStep;
    auto *data = static_cast<char *>(std::realloc(buf->data, size));
    if (data == nullptr)
      return -1;
    buf->data = data;
    buf->alloc = size;
  }
  T0_ASSERT(buf->alloc >= nbytes + 1, "t0buf");
  T0_ASSERT(buf->alloc % kBufStep == 0, "t0buf");
  if (nbytes > buf->count)
    std::memset(buf->data + buf->count, 0, nbytes - buf->count);
  buf->count = nbytes;
  buf->data[nbytes] = '\0';
  return 0;
}

int T0bufsplice(T0buf *dst, size_t dstoff, size_t dstlen, const void *src, size_t srclen) {
  if (dst == nullptr)
    return -1;
  T0_ASSERT(dstoff <= dst->count && dstlen <= dst->count - dstoff, "t0buf");
  T0_ASSERT(dst->count >= (dstoff + dstlen), "t0buf");
  if (!insideBlock(dst, src, srclen))
    return splice(dst, dstoff, dstlen, src, srclen);
  // The source lies in the buffer itself, which the splice may move: take a copy first.
  void *copy = std::malloc(srclen);
  if (copy == nullptr)
    return -1;
  std::memcpy(copy, src, srclen);
  int rc = splice(dst, dstoff, dstlen, copy, srclen);
  std::free(copy);
  return rc;
}

int T0bufcpy(T0buf *buf, const void *src, size_t len) {
  if (buf == nullptr)
    return -1;
  return T0bufsplice(buf, 0, buf->count, src, len);
}

int T0bufcat(T0buf *buf, const void *src, size_t len) {
  if (buf == nullptr)
    return -1;
  return T0bufsplice(buf, buf->count, 0, src, len);
}

size_t T0buflen(const T0buf *buf) { return buf ? buf->count : 0; }

char *T0bufptr(const T0buf *buf) { return buf ? buf->data : nullptr; }
