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
  kReplyShort = -1,         /* the stream ended inside a block or before the trailer ended */
  kReplyCountMismatch = -2, /* a byte count that is not 260 + 80 x word 63 of its directory */
  kReplyExtraBytes = -3,    /* bytes after the trailer */
  kReplyReadError = -4      /* the descriptor could not be read */
};

/* Decodes n bytes of a reply stream into *reply (cleared first: it need not be initialised,
 * and a reply that still holds images must be released with T0replyfree before reuse). Returns 0
 * for a well-framed reply, else the first fault (kReplyShort, kReplyCountMismatch,
 * kReplyExtraBytes); what was decoded before the fault stays in *reply. kBadParameter for a null
 * reply or null bytes with n > 0; kOutOfMemory when memory runs out. */
int T0replydecode(const void *bytes, long n, T0Reply *reply);

/* Reads fd to the end of the stream and decodes it (T0replydecode). kReplyReadError when a
 * read fails; otherwise as T0replydecode. */
int T0replyread(int fd, T0Reply *reply);

/* Releases what a decode allocated and clears *reply; does nothing for null. */
void T0replyfree(T0Reply *reply);

/* ---- The incremental reader ----
 *
 * For replies read piece by piece: the bytes are handed to the reader as they arrive and each
 * image is taken as soon as its block is complete, so a reply of any number of images is read
 * in constant memory (the reader keeps only the bytes of the unfinished block). It checks the
 * framing exactly as T0replydecode does.
 *
 *   T0ReplyReader *rd = T0replyreadernew();
 *   while ((n = read(fd, buf, sizeof buf)) > 0) {
 *     T0replyfeed(rd, buf, n);
 *     while ((rc = T0replynext(rd, &image)) == kReplyImage) { use(&image);
 * T0replyimagefree(&image); } if (rc < 0) break;                        // a framing fault: the
 * stream is not read on
 *   }
 *   rc = T0replyreaderend(rd, &reply);          // trailer fields, 0 or the fault
 *   T0replyreaderfree(rd); */
typedef struct T0ReplyReader T0ReplyReader;

/* What T0replynext hands out besides a fault. */
enum {
  kReplyMore = 0,   /* no complete item waits: more bytes are needed */
  kReplyImage = 1,  /* *image holds the next image */
  kReplyTrailer = 2 /* the end marker and the trailer have been read (see T0replyreaderend) */
};

/* A fresh reader; null when memory runs out. Release with T0replyreaderfree. */
T0ReplyReader *T0replyreadernew(void);

/* Releases the reader; does nothing for null. Images already handed out stay the caller's. */
void T0replyreaderfree(T0ReplyReader *reader);

/* Hands the reader n more bytes of the stream (they are copied as far as they are not taken
 * at once). Returns 0; kBadParameter for a null reader, n < 0 or null bytes with n > 0;
 * kOutOfMemory (the bytes are then lost and the reader reports kOutOfMemory from then on). */
int T0replyfeed(T0ReplyReader *reader, const void *bytes, long n);

/* Takes the next item of the bytes fed so far: kReplyImage with *image filled (cards malloc'ed,
 * owned by the caller: T0replyimagefree); kReplyMore when the next block is not complete yet;
 * kReplyTrailer once the trailer has been read (on every later call too; bytes fed after it are
 * counted as extra bytes); or the first framing fault, kReplyCountMismatch (also for a byte
 * count above 260 + 80 x 300, which no server sends), or kOutOfMemory, again on every later
 * call. *image is cleared unless an image is handed out. kBadParameter for a null argument. */
int T0replynext(T0ReplyReader *reader, T0ReplyImage *image);

/* The state at the end of the stream: fills *reply's trailer fields (has_trailer, status,
 * message, trailer, extra_bytes), its nimages with the number of images handed out so far and
 * its images with null (so T0replyfree of it is harmless). Returns 0 for a well-framed reply,
 * else the fault as T0replydecode would: the framing fault met, kReplyShort when the trailer
 * has not been read (whole), kReplyExtraBytes when bytes followed it. kBadParameter for a null
 * argument. */
int T0replyreaderend(const T0ReplyReader *reader, T0Reply *reply);

/* Releases the cards of an image handed out by T0replynext and clears it; nothing for null. */
void T0replyimagefree(T0ReplyImage *image);

TV_END_DECLS

#endif
