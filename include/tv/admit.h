/* admit.h - admission and accounting: access lists by client address, user and project, the
 * process-count throttle, and the binary accounting log "SERVER.LOG".
 *
 * Everything here is driven by two environment variables of the server process:
 * ORDA_LOGGING (present: access lists and accounting log on) and ORDA_THROTTLE (a decimal
 * limit: throttle on). With neither set every operation returns at once.
 *
 * block is always the request's AccountingBlock (service.h), host order. */
#ifndef TV_ADMIT_H
#define TV_ADMIT_H

#include <stdint.h>
#include <stdio.h>

#include "tv/base.h"
#include "tv/service.h"

TV_BEGIN_DECLS

/* Status codes and reasons of a refused request. */
enum {
  TV_ADMIT_REFUSED = -1, /* "Accounting data was not valid" */
  TV_ADMIT_BUSY = -100,  /* "Server busy, try again later" */
  TV_CRUMP_INVALID = 0,  /* crump reason: an access list refused the request */
  TV_CRUMP_BUSY = 1      /* crump reason: the throttle found the host busy */
#ifdef __cplusplus       /* the unprefixed spellings, for C++ only */
  ,
  kAdmitRefused = TV_ADMIT_REFUSED,
  kAdmitBusy = TV_ADMIT_BUSY,
  kCrumpInvalid = TV_CRUMP_INVALID,
  kCrumpBusy = TV_CRUMP_BUSY
#endif
};

/* Results of one access list (procipfile, procusrfile, procprjfile) besides 0 and 1. */
enum {
  kListAbsent = -1,    /* the list does not exist (it does not take part) */
  kListUnreadable = -2 /* it exists but cannot be opened or read, or is not a regular file */
};

/* What descriptor 0 is connected to, as the loopback exemption sees it. */
enum {
  TV_PEER_NOT_SOCKET = 0, /* not a socket (a local pipe or file): only argv[1] decides */
  TV_PEER_INET = 1,       /* a socket whose peer is the IPv4 address in addr */
  TV_PEER_LOCAL = 2,      /* a socket of this machine without an IPv4 peer (unix domain, ::1) */
  TV_PEER_OTHER = 3       /* a socket with no usable peer (unconnected, or remote IPv6) */
#ifdef __cplusplus        /* the unprefixed spellings, for C++ only */
  ,
  kPeerNotSocket = TV_PEER_NOT_SOCKET,
  kPeerInet = TV_PEER_INET,
  kPeerLocal = TV_PEER_LOCAL,
  kPeerOther = TV_PEER_OTHER
#endif
};

/* The peer of a descriptor. addr is the IPv4 address with its bytes in network order, read
 * as a host word (the form of word 2); 0 unless kind is TV_PEER_INET. */
typedef struct T0Peer {
  int kind;
  int32_t addr;
} T0Peer;

/* ---- Admission and accounting (called by start-up, the drivers and completion) ---- */

/* Admission check, run once per request by start-up after the redirection table is loaded and
 * the request made the current command: the access lists of the current command's group and
 * descriptor (the parse of the whole request text; "ERROR" when there is no current command)
 * and the throttle (one process listing). A list that exists but cannot be read refuses.
 * Returns 0 when the request is admitted; otherwise completes the request with -1 or -100
 * (trailer and accounting record) and ends the process with status 0. Returns -22222
 * (nothing done) for a null block. */
int t0vserv_(AccountingBlock *block);

/* Starts accounting: word 2 (the client's address as T0clientPeer gives it, 0 without an IPv4
 * one), word 61 (today as
 * IYD), word 62 (time HMS) and the processor-clock reading. Nothing when ORDA_LOGGING is
 * unset or the request is exempt. Returns 0, -22222 for a null block. */
int t0sxlogi_(AccountingBlock *block);

/* Finishes accounting (word 63, word 41) and appends the 256-byte record to "SERVER.LOG"
 * (opened without following a symbolic link, only as a regular file, never waiting on a FIFO)
 * with words 9, 40, 41, 61, 62, 63 converted to big-endian in place (word 42 is already
 * big-endian from completion). A failed open or short write is reported to the system log
 * by a child process. Nothing when ORDA_LOGGING is unset or the request is exempt. Returns
 * 0 (also after a failed write), -22222 for a null block. */
int t0sxlog_(AccountingBlock *block);

/* Converts a record as t0sxlog_ appends it to SERVER.LOG into host order: words 4
 * (project), 9, 40, 41, 42, 61, 62 and 63 (the log holds them big-endian); addresses, texts
 * and word 1 stay as they are. Returns 0, -22222 for a null block. */
int T0acctrecordtohost(AccountingBlock *block);

/* ---- The pieces of admission (used by the operations above and by tests) ---- */

/* The loopback exemption: 1 when word 0 is the loopback address 127.0.0.1 and the peer is
 * a loopback IPv4 address (127.0.0.0/8), a local socket, or no socket at all; else 0. A null
 * peer counts as no socket. Pure: reads nothing else. */
int T0admitExempt(int32_t word0, const T0Peer *peer);

/* Fills *peer from getpeername of fd. Returns 0, -22222 for a null peer. */
int T0peerOf(int fd, T0Peer *peer);

/* Fills *peer from a client address as a front hands it on in ORDA_CLIENT_ADDR: a dotted quad
 * ("127.0.0.2") gives TV_PEER_INET with that address, "local" TV_PEER_LOCAL (a client on this
 * machine without an IPv4 address); any other text, and a null text, TV_PEER_OTHER with address
 * 0, which no access list matches but one admitting everyone and the loopback exemption never
 * covers. Returns 0, -22222 for a null peer. */
int T0peerOfText(const char *text, T0Peer *peer);

/* The client's peer, the one answer admission (the IP lists), the loopback exemption and the
 * accounting record's client address word use: from ORDA_CLIENT_ADDR when it is set (a launcher
 * that knows the client better than descriptor 0 can: the gateway's socket pair, a client named
 * by a trusted proxy; see T0peerOfText), else T0peerOf(0). Returns 0, -22222 for a null peer. */
int T0clientPeer(T0Peer *peer);

/* The throttle: 0 not busy (or ORDA_THROTTLE unset or not a number), 1 busy (the listing of
 * "/bin/ps -e" holds at least the limit of lines naming a server), -1 the listing could not
 * be started (callers treat it as busy). */
int srvcount(void);

/* Completes the request with reason TV_CRUMP_INVALID (-1 "Accounting data was not valid") or
 * TV_CRUMP_BUSY (-100 "Server busy, try again later") and ends the process with status 0. */
void crump(AccountingBlock *block, int reason);

/* The named file resolved through the named-file layer, opened for reading as a regular file
 * (a FIFO never makes it wait); null when the name is absent, not a bare file name, or nothing
 * can be opened. Caller fcloses. */
FILE *opnit(const char *name);

/* One IP list: 0 a line matches addr (word 2 form), 1 the file exists and nothing matches,
 * -1 the file cannot be found, -2 it exists but cannot be read. */
int procipfile(const char *name, int32_t addr);

/* One USR list: 0 a line names the user (word 3: four characters), a positive number the
 * file exists and nothing matches, -1 the file cannot be found, -2 it exists but cannot be
 * read. */
int procusrfile(const char *name, int32_t user);

/* One PRJ list: 0 a line's leading number holds the project (word 4: network byte order), 1
 * no line does (a line without leading digits holds no project), -1 the file cannot be
 * found, -2 it exists but cannot be read. */
int procprjfile(const char *name, int32_t project);

/* 0 when the first word of line (cut at its first character that is not a printing,
 * non-blank character) equals the user word cut the same way; an empty name never matches.
 * Else a positive number. */
int verifyuser(const char *line, int32_t user);

/* Reports a failed accounting write to the system log from a child process; the caller goes
 * on. Nothing when ORDA_LOGGING is unset. */
void sxLoggingError(AccountingBlock *block);

/* Writes "Unable to write ORDA log record: %m" to the system log as "quellin". Nothing when
 * ORDA_LOGGING is unset. */
void logErrAction(void);

#ifdef TV_TEST_HOOKS
/* Test builds: forgets the kept processor-clock reading. */
void T0admitResetForTest(void);
#endif

TV_END_DECLS

#endif
