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

TV_BEGIN_DECLS

/* One request's accounting record: 64 signed 32-bit words (256 bytes) in host order.
 * Word n sits at byte offset 4 n. Text fields are reached through T0acctText. */
typedef struct AccountingBlock {
  int32_t word[64];
} AccountingBlock;

/* Word numbers of the block. */
enum {
  kAcctServerAddr = 0,  /* server IPv4 address as the client named it (network-order bytes) */
  kAcctMode = 1,        /* connection mode: port number or compression code */
  kAcctClientAddr = 2,  /* client IPv4 address (network-order bytes), set by accounting */
  kAcctUser = 3,        /* user: four characters packed into one word */
  kAcctProject = 4,     /* project number, network byte order */
  kAcctService = 8,     /* service word: four characters */
  kAcctClientBytes = 9, /* bytes of client data that follow the request */
  kAcctRequest = 10,    /* words 10-39: the first 120 characters of the request text */
  kAcctBytesSent = 40,  /* bytes sent: each image's byte count is added */
  kAcctCpuTime = 41,    /* processor time in hundredths of a second (accounting) */
  kAcctStatus = 42,     /* status code: 0 success, negative failure */
  kAcctMessage = 43,    /* words 43-60: the 72-character status message */
  kAcctDate = 61,       /* date of the request, IYD (accounting) */
  kAcctStartTime = 62,  /* start time, HMS (accounting) */
  kAcctEndTime = 63,    /* end time, HMS (accounting) */
  kAcctWords = 64,
  kAcctRequestLength = 120, /* characters of the request field */
  kAcctMessageLength = 72,  /* characters of the message field */
  kAcctTrailerFirst = 41,   /* the trailer is words 41-63 ... */
  kAcctTrailerBytes = 92    /* ... 92 bytes */
};

/* Status codes of start-up. */
enum {
  kStatusNoRequestMemory = -1000, /* "Unable to allocate memory for client request" */
  kStatusBadRequest = -1001,      /* "Unable to parse client request" */
  kStatusTransferFailed = -1010   /* accounting record only: "Transfer to the client failed" */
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
 * Returns 0; -1 with -1000 or -1001 and its message in the block; kBadParameter (-22222)
 * for a null block or request pointer. */
int T0InitLocalServer(const char *self, int argc, char *const argv[], AccountingBlock *block,
                      char **request);

/* Sends n bytes to the client (descriptor 1). Returns -1 for a negative n or null data with
 * n > 0 (nothing sent); 0 after all n bytes are written. A short write does not return: the
 * message "sxsend: t0ordawrite(...) = ..." goes to descriptor 2, the accounting record of the
 * registered request is written (see T0InitLocalServer) and the process exits 0. */
int T0sxsend(int n, const void *data);

/* Converts each of the first n four-byte words between host and big-endian order (bytes 0,3
 * and 1,2 exchanged). Returns -1 for a null array, else 0. */
int T0swbyt4(void *words, int n);

/* Completes the request: converts word 42 to big-endian, traces the message of a failure,
 * sends the end marker (four zero bytes) and the 92-byte trailer (words 41-63), then writes
 * the accounting record. Call exactly once. Returns -1 for a null block, else 0. */
int T0sxdone(AccountingBlock *block);

/* Status helpers for drivers (host order, before T0sxdone). */

/* Word 42 <- code; the message is copied into words 43-60 followed by one NUL byte when it is
 * shorter than 72 characters; the rest of the field stays as it was. Longer messages keep
 * their first 72. Returns 0; kBadParameter for a null block. */
int T0sxSetStatus(AccountingBlock *block, int code, const char *message);

/* The same, with every byte of the field after the message set to NUL. */
int T0sxSetStatusNulPadded(AccountingBlock *block, int code, const char *message);

/* Words 10-39 <- the first 120 characters of the record text of text, the rest NUL bytes (the
 * driver's second copy). The record text is text without leading blanks; when it does not
 * begin with the group and descriptor that the parse of the whole text finds (they lie beyond
 * 120 characters or behind a quote), those two words and a blank come first, so the record
 * always shows the dataset asked for. Returns 0; kBadParameter for a null block. */
int T0sxSetRequestWords(AccountingBlock *block, const char *text);

/* The first byte of a text field of the block (kAcctRequest or kAcctMessage), or null for a
 * null block or a word number outside the block. */
char *T0acctText(AccountingBlock *block, int word);

/* ---- Blank-padded twins and word-level entry points ---- */

/* The worker of T0sxsend: writes *n bytes to descriptor 1 with T0ordawrite; returns *n (on a
 * short write it reports on descriptor 2 and exits the process with status 0). */
int t0sxsend_(const int *n, const void *data);

/* Word swap entry points: swbyt4_ converts *n words; fbyte4_ converts them and returns *n
 * (0 for a null array or count). */
void swbyt4_(void *words, const int *n);
int fbyte4_(void *words, const int *n);

/* The completion itself (see T0sxdone); does nothing for a null block. */
void t0sxdone_(AccountingBlock *block);

/* The loopback address 127.0.0.1 as a word whose bytes in memory are 7F 00 00 01. */
int32_t t0lbaddrn_(void);

/* Prepares the named-file layer: loads the redirection table "LWPATH.NAM"; *flag <- 0. */
void initblok_(int16_t *flag);

#ifdef TV_TEST_HOOKS
/* Test builds: forgets the registered request block and the count of bytes sent. */
void T0serviceResetForTest(void);
#endif

TV_END_DECLS

#endif
