/* buf.h - the byte buffer: a growable heap block, always NUL-terminated at count, whose
 * size moves in steps of 128 bytes. A buffer is made by T0bufalloc and freed only by
 * T0buffree; a buffer whose growth fails keeps its content and returns -1. */
#ifndef TV_BUF_H
#define TV_BUF_H

#include <stddef.h>

#include "tv/base.h"

TV_BEGIN_DECLS

/* Step of the block size in bytes. */
enum {
  TV_BUF_STEP = 128
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kBufStep = TV_BUF_STEP
#endif
};

typedef struct T0buf {
  char *data;   /* the bytes, followed by a NUL at data[count] */
  size_t alloc; /* size of the block: a multiple of 128, at least count + 1 */
  size_t count; /* number of bytes held */
} T0buf;

/* New empty buffer (128-byte block, count 0); null when memory runs out. */
T0buf *T0bufalloc(void);

/* Frees the block and the buffer (null is ignored). */
void T0buffree(T0buf *buf);

/* Sets count to n: grows the block when needed, zero-fills bytes gained, NUL at n.
 * Returns 0, or -1 when memory runs out (buffer unchanged). */
int T0bufrealloc(T0buf *buf, size_t n);

/* Replaces the dstlen bytes at dstoff by srclen bytes of src (zeros when src is null).
 * dstoff + dstlen must not exceed count (the process stops otherwise). Returns 0 or -1. */
int T0bufsplice(T0buf *buf, size_t dstoff, size_t dstlen, const void *src, size_t srclen);

/* Replaces the whole content by len bytes of src. Returns 0 or -1. */
int T0bufcpy(T0buf *buf, const void *src, size_t len);

/* Appends len bytes of src. Returns 0 or -1. */
int T0bufcat(T0buf *buf, const void *src, size_t len);

/* Number of bytes held. */
size_t T0buflen(const T0buf *buf);

/* The data pointer, valid until the next change of the buffer. */
char *T0bufptr(const T0buf *buf);

TV_END_DECLS

#endif
