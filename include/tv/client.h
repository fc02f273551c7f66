/* client.h - the reply reader: the client side of a server's reply stream.
 *
 * A reply is zero or more image blocks (byte count C big-endian, image number, 256-byte
 * directory, (C - 260) / 80 cards), the end marker (a count of 0) and the 92-byte trailer
 * (words 41-63 of the accounting block; the status code big-endian). The reader turns it back
 * into host-order records and reports framing faults. */
#ifndef TV_CLIENT_H
#define TV_CLIENT_H

#include <stdint.h>

#include "tv/base.h"
#include "tv/reply.h"

TV_BEGIN_DECLS

/* One image of a reply. */
typedef struct T0ReplyImage {
  int32_t byte_count;       /* C as sent */
  int32_t image_number;     /* as sent (host order): 9999 */
  ImageDirectory directory; /* back in host order (character words as sent) */
  int ncards;               /* (C - 260) / 80 */
  char *cards;              /* ncards x 80 characters, not terminated; owned by the reply */
} T0ReplyImage;

/* A decoded reply. Release with T0replyfree. */
typedef struct T0Reply {
  int nimages;
  T0ReplyImage *images;      /* nimages entries (null when 0) */
  int has_trailer;           /* 1 when the end marker and the whole trailer arrived */
  int32_t status;            /* trailer bytes 4-7, big-endian, in host order */
  char message[73];          /* the 72-character message, cut at a NUL, trailing
                                blanks removed, terminated */
  unsigned char trailer[92]; /* the trailer bytes as received */
  long extra_bytes;          /* bytes after the trailer */
} T0Reply;

/* Framing faults. */
enum {
  TV_REPLY_SHORT = -1,          /* the stream ended inside a block or before the trailer ended */
  TV_REPLY_COUNT_MISMATCH = -2, /* a byte count that is not 260 + 80 x word 63 of its directory */
  TV_REPLY_EXTRA_BYTES = -3,    /* bytes after the trailer */
  TV_REPLY_READ_ERROR = -4      /* the descriptor could not be read */
#ifdef __cplusplus              /* the unprefixed spellings, for C++ only */
  ,
  kReplyShort = TV_REPLY_SHORT,
  kReplyCountMismatch = TV_REPLY_COUNT_MISMATCH,
  kReplyExtraBytes = TV_REPLY_EXTRA_BYTES,
  kReplyReadError = TV_REPLY_READ_ERROR
#endif
};

/* Decodes n bytes of a reply stream into *reply (cleared first: it need not be initialised,
 * and a reply that still holds images must be released with T0replyfree before reuse). Returns 0
 * for a well-framed reply, else the first fault (TV_REPLY_SHORT, TV_REPLY_COUNT_MISMATCH,
 * TV_REPLY_EXTRA_BYTES); what was decoded before the fault stays in *reply. TV_BAD_PARAMETER for a
 * null reply or null bytes with n > 0; TV_OUT_OF_MEMORY when memory runs out. */
int T0replydecode(const void *bytes, long n, T0Reply *reply);

/* Reads fd to the end of the stream and decodes it (T0replydecode). TV_REPLY_READ_ERROR when a
 * read fails; otherwise as T0replydecode. */
int T0replyread(int fd, T0Reply *reply);

/* Releases what a decode allocated and clears *reply; does nothing for null. */
void T0replyfree(T0Reply *reply);

TV_END_DECLS

#endif
