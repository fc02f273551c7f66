/* service.h - the service spine every server runs around its own work: start-up from the
 * dispatcher's argument vector, the per-request AccountingBlock, sending to the client
 * (descriptor 1), the word swap for big-endian words, and completion (end marker, 92-byte
 * trailer, accounting record).
 *
 * Calling order in a server: clear the block -> T0InitLocalServer -> images (SendImageReply,
 * reply.h) -> T0sxdone exactly once -> return 0 from main. */
#ifndef TV_SERVICE_H
#define TV_SERVICE_H

#include <stdint.h>

#include "tv/base.h"
#include "tv/byteorder.h" /* the word swap (T0swbyt4) */

TV_BEGIN_DECLS

/* One request's accounting record: 64 signed 32-bit words (256 bytes) in host order.
 * Word n sits at byte offset 4 n. Text fields are reached through T0acctText. */
typedef struct AccountingBlock {
  int32_t word[64];
} AccountingBlock;

/* Word numbers of the block. */
enum {
  TV_ACCT_SERVER_ADDR = 0,  /* server IPv4 address as the client named it (network-order bytes) */
  TV_ACCT_MODE = 1,         /* connection mode: port number or compression code */
  TV_ACCT_CLIENT_ADDR = 2,  /* client IPv4 address (network-order bytes), set by accounting */
  TV_ACCT_USER = 3,         /* user: four characters packed into one word */
  TV_ACCT_PROJECT = 4,      /* project number, network byte order */
  TV_ACCT_SERVICE = 8,      /* service word: four characters */
  TV_ACCT_CLIENT_BYTES = 9, /* bytes of client data that follow the request */
  TV_ACCT_REQUEST = 10,     /* words 10-39: the first 120 characters of the request text */
  TV_ACCT_BYTES_SENT = 40,  /* bytes sent: each image's byte count is added */
  TV_ACCT_CPU_TIME = 41,    /* processor time in hundredths of a second (accounting) */
  TV_ACCT_STATUS = 42,      /* status code: 0 success, negative failure */
  TV_ACCT_MESSAGE = 43,     /* words 43-60: the 72-character status message */
  TV_ACCT_DATE = 61,        /* date of the request, IYD (accounting) */
  TV_ACCT_START_TIME = 62,  /* start time, HMS (accounting) */
  TV_ACCT_END_TIME = 63,    /* end time, HMS (accounting) */
  TV_ACCT_WORDS = 64,
  TV_ACCT_REQUEST_LENGTH = 120, /* characters of the request field */
  TV_ACCT_MESSAGE_LENGTH = 72,  /* characters of the message field */
  TV_ACCT_TRAILER_FIRST = 41,   /* the trailer is words 41-63 ... */
  TV_ACCT_TRAILER_BYTES = 92    /* ... 92 bytes */
#ifdef __cplusplus              /* the unprefixed spellings, for C++ only */
  ,
  kAcctServerAddr = TV_ACCT_SERVER_ADDR,
  kAcctMode = TV_ACCT_MODE,
  kAcctClientAddr = TV_ACCT_CLIENT_ADDR,
  kAcctUser = TV_ACCT_USER,
  kAcctProject = TV_ACCT_PROJECT,
  kAcctService = TV_ACCT_SERVICE,
  kAcctClientBytes = TV_ACCT_CLIENT_BYTES,
  kAcctRequest = TV_ACCT_REQUEST,
  kAcctBytesSent = TV_ACCT_BYTES_SENT,
  kAcctCpuTime = TV_ACCT_CPU_TIME,
  kAcctStatus = TV_ACCT_STATUS,
  kAcctMessage = TV_ACCT_MESSAGE,
  kAcctDate = TV_ACCT_DATE,
  kAcctStartTime = TV_ACCT_START_TIME,
  kAcctEndTime = TV_ACCT_END_TIME,
  kAcctWords = TV_ACCT_WORDS,
  kAcctRequestLength = TV_ACCT_REQUEST_LENGTH,
  kAcctMessageLength = TV_ACCT_MESSAGE_LENGTH,
  kAcctTrailerFirst = TV_ACCT_TRAILER_FIRST,
  kAcctTrailerBytes = TV_ACCT_TRAILER_BYTES
#endif
};

/* Status codes of start-up. */
enum {
  TV_STATUS_NO_REQUEST_MEMORY = -1000, /* "Unable to allocate memory for client request" */
  TV_STATUS_BAD_REQUEST = -1001,       /* "Unable to parse client request" */
  TV_STATUS_TRANSFER_FAILED = -1010    /* accounting record only: "Transfer to the client failed" */
#ifdef __cplusplus                     /* the unprefixed spellings, for C++ only */
  ,
  kStatusNoRequestMemory = TV_STATUS_NO_REQUEST_MEMORY,
  kStatusBadRequest = TV_STATUS_BAD_REQUEST,
  kStatusTransferFailed = TV_STATUS_TRANSFER_FAILED
#endif
};


/* Start-up. Registers block as the request's (from now on a failed transfer to or from the
 * client still writes its accounting record, with -1010 "Transfer to the client failed" and
 * the bytes really sent in word 40), fills words 0, 1, 3, 4, 8, 9 from argv[1]-argv[6],
 * copies argv[7] into a new request text (*request, the caller's to free; null on failure),
 * blank-pads words 10-39 with the first 120 characters of its record text (see
 * T0sxSetRequestWords), blanks the message field, sets the trace flag from TRACE, traces
 * "<self>: |<request>|" (held until admission accepts the request), loads the redirection
 * table, makes the parsed request the current command and runs admission once (t0vserv_,
 * which may end the process). argv must hold 8 entries (argc is not consulted; a null entry
 * counts as an empty text).
 * Returns 0; -1 with -1000 or -1001 and its message in the block; TV_BAD_PARAMETER (-22222)
 * for a null block or request pointer. */
int T0InitLocalServer(const char *self, int argc, char *const argv[], AccountingBlock *block,
                      char **request);

/* Sends n bytes to the client (descriptor 1). Returns -1 for a negative n or null data with
 * n > 0 (nothing sent); 0 after all n bytes are written. A short write does not return: the
 * message "sxsend: t0ordawrite(...) = ..." goes to descriptor 2, the accounting record of the
 * registered request is written (see T0InitLocalServer) and the process exits 0. */
int T0sxsend(int n, const void *data);

/* Holding (on != 0): from now on T0sxsend keeps the bytes of each send of at most 64 KiB in
 * the order they came and writes them together: when the next send would not fit beside them,
 * when the first of them has waited 20 ms and another send comes, when holding is turned off
 * (on == 0), and before T0sxdone's end marker (completion turns holding off). A larger send
 * first writes what is held. A short write of held bytes ends the process as T0sxsend's own
 * does, its message naming the bytes of that write. For a walk that sends many images in a
 * short time (one write instead of one per image); the deadline's backstop writes what is
 * held before its trailer. */
void T0sxhold(int on);

/* Completes the request: converts word 42 to big-endian, traces the message of a failure,
 * sends the end marker (four zero bytes) and the 92-byte trailer (words 41-63), then writes
 * the accounting record. Call exactly once. Returns -1 for a null block, else 0. */
int T0sxdone(AccountingBlock *block);

/* Status helpers for drivers (host order, before T0sxdone). */

/* Word 42 <- code; the message is copied into words 43-60 followed by one NUL byte when it is
 * shorter than 72 characters; the rest of the field stays as it was. Longer messages keep
 * their first 72. Returns 0; TV_BAD_PARAMETER for a null block. */
int T0sxSetStatus(AccountingBlock *block, int code, const char *message);

/* The same, with every byte of the field after the message set to NUL. */
int T0sxSetStatusNulPadded(AccountingBlock *block, int code, const char *message);

/* Words 10-39 <- the first 120 characters of the record text of text, the rest NUL bytes (the
 * driver's second copy). The record text is text without leading blanks; when it does not
 * begin with the group and descriptor that the parse of the whole text finds (they lie beyond
 * 120 characters or behind a quote), those two words and a blank come first, so the record
 * always shows the dataset asked for. Returns 0; TV_BAD_PARAMETER for a null block. */
int T0sxSetRequestWords(AccountingBlock *block, const char *text);

/* The first byte of a text field of the block (TV_ACCT_REQUEST or TV_ACCT_MESSAGE), or null for a
 * null block or a word number outside the block. */
char *T0acctText(AccountingBlock *block, int word);

/* ---- Request read side (descriptor 0) ---- */

/* Reads exactly n bytes from descriptor 0: -1 for a negative n or null buffer with n > 0,
 * else 0. A short read does not return: "t0sxread: t0ordaread(...) = ..." goes to descriptor
 * 2 and the process exits 0. */
int T0sxread(int n, void *buffer);

/* Reads the 160-byte request header into words 0-39 of block (word 9 converted from
 * big-endian) and the request text into *text (new, terminated, the caller's to free): from
 * words 10-39 when word 11 is non-zero, else a long text of the length in word 10
 * (big-endian), which is subtracted from word 9 and whose first 120 characters (NUL-padded)
 * replace words 10-39. Returns 0; -1 when the text cannot be allocated or a long length is
 * negative or above 1 MiB; TV_BAD_PARAMETER for a null block or text pointer. */
int T0sxGetClientRequest(AccountingBlock *block, char **text);

enum {
  TV_MAX_LONG_REQUEST = 1048576 /* bytes of a long request text at most */
#ifdef __cplusplus              /* the unprefixed spellings, for C++ only */
  ,
  kMaxLongRequest = TV_MAX_LONG_REQUEST
#endif
};

/* ---- Blank-padded twins and word-level entry points ---- */

/* The worker of T0sxsend: writes *n bytes to descriptor 1 with T0ordawrite; returns *n (on a
 * short write it reports on descriptor 2 and exits the process with status 0). */
int t0sxsend_(const int *n, const void *data);

/* The completion itself (see T0sxdone); does nothing for a null block. */
void t0sxdone_(AccountingBlock *block);

/* The worker of T0sxread: reads *n bytes from descriptor 0 or exits; returns *n. */
int t0sxread_(const int *n, void *buffer);

/* The loopback address 127.0.0.1 as a word whose bytes in memory are 7F 00 00 01. */
int32_t t0lbaddrn_(void);

/* Prepares the named-file layer: loads the redirection table "LWPATH.NAM"; *flag <- 0. */
void initblok_(int16_t *flag);

#ifdef TV_TEST_HOOKS
/* Test builds: forgets the registered request block and the count of bytes sent. */
void T0serviceResetForTest(void);
/* Test builds: how long the first held byte may wait (T0sxhold) before the next send writes
 * what is held, in milliseconds; 0 or less: the default (20) again. */
void T0sxSetHoldMillisForTest(int millis);
#endif

TV_END_DECLS

#endif
