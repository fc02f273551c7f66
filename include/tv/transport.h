/* transport.h - the client stream: a writer that cannot hang for ever on a slow or vanished
 * client nor die of a broken pipe, and its matching reader.
 *
 * On a socket every wait for the peer lasts at most the time-out (ORDATIMEOUT seconds, 120
 * when unset, read afresh per T0ordawrite / T0ordaread call; a text that is not a number gives
 * 0); a wait that ends with nothing ready sets errno to ETIMEDOUT. The writes of T0ordawrite
 * on sockets are also bounded as a whole: together they last at most ORDAREPLYTIMEOUT seconds
 * (a positive whole number; 600 when unset or anything else), counted from the first of them in
 * the process, since a server process sends one reply. Other descriptors (pipes, files,
 * terminals) are served by plain loops. Nothing is printed here. The request read side built
 * on the reader (T0sxread, T0sxGetClientRequest) is in tv/service.h. */
#ifndef TV_TRANSPORT_H
#define TV_TRANSPORT_H

#include <sys/time.h>

#include "tv/base.h"

TV_BEGIN_DECLS

/* Writes n bytes. Returns n; fewer when a wait timed out, the whole-reply time ran out or the
 * peer stopped accepting (errno ETIMEDOUT); -1 on an error (errno EPIPE for a closed peer), when
 * the descriptor cannot be examined, or for a negative n or null data with n > 0. */
int T0ordawrite(int fd, const void *data, int n);

/* Reads n bytes. Returns n; fewer at end of stream or on a time-out (errno ETIMEDOUT); -1 on
 * an error, when the descriptor cannot be examined, or for a negative n or null buffer. */
int T0ordaread(int fd, void *buffer, int n);

/* Fills *t with the time-out: ORDATIMEOUT seconds (120 when unset), 0 microseconds. Returns
 * 0; -1 for a null t. */
int T0ordaset_timeout(struct timeval *t);

/* Fills *t with the whole-reply time: ORDAREPLYTIMEOUT seconds when it is a positive whole
 * number (above 100000000 taken as 100000000), else 600; 0 microseconds. Returns 0; -1 for a
 * null t. */
int T0ordaset_replytimeout(struct timeval *t);

/* Returns 0 when fd is (or has been made) non-blocking; -1 when its flags cannot be read or
 * set. */
int T0set_nonblock(int fd);

/* Timed write loop: n on success (errno 0); the bytes written so far when a wait timed out or
 * a write accepted nothing (errno ETIMEDOUT); -1 on another error. Each wait lasts at most *t
 * (a null t waits without limit). */
int T0writeptn(int fd, const void *data, int n, const struct timeval *t);

/* One timed write: waits until fd is writable (at most *t), then T0writep. -1 with errno
 * ETIMEDOUT when nothing became ready, -1 with select's errno when the wait failed; otherwise
 * the write's result. */
int T0writept(int fd, const void *data, int n, const struct timeval *t);

/* One write with the broken-pipe signal ignored for its duration: the write's result (-1 with
 * errno EPIPE for a closed peer); -1 when the signal action cannot be changed or restored. */
int T0writep(int fd, const void *data, int n);

/* Untimed write loops of T0writep / plain write calls: n, or the first result <= 0. */
int T0writepn(int fd, const void *data, int n);
int T0writen(int fd, const void *data, int n);

/* One write step for T0writen0: writes up to n bytes, returns the count or -1. */
typedef int (*T0writefn)(int fd, const void *data, int n);

/* The loop shared by T0writepn and T0writen: n, or the first result <= 0 of fn. */
int T0writen0(T0writefn fn, int fd, const void *data, int n);

/* Timed read loop: the bytes read (n, or fewer at end of stream; errno 0), the bytes read so
 * far on a time-out (errno ETIMEDOUT), -1 on another error. Each wait lasts at most *t. */
int T0readtn(int fd, void *buffer, int n, const struct timeval *t);

/* One timed read: -1 with ETIMEDOUT when nothing became ready, -1 on an error, else the
 * read's result (0 at end of stream). */
int T0readt(int fd, void *buffer, int n, const struct timeval *t);

/* Untimed read loop: the bytes read (fewer than n at end of stream); a negative read result
 * is returned at once. */
int T0readn(int fd, void *buffer, int n);

#ifdef TV_TEST_HOOKS
/* Test builds: forgets the whole-reply clock, so the next T0ordawrite on a socket starts it
 * again with the ORDAREPLYTIMEOUT of that moment. */
void T0ordaResetForTest(void);
#endif

/* ---- Blank-padded twins ---- */

int t0ordawrite_(const int *fd, const void *data, const int *n);
int t0ordaread_(const int *fd, void *buffer, const int *n);
/* Closes *fd; the result of close (-1 for a null pointer). */
int t0ordaclose_(const int *fd);
/* One write of *len bytes of text to *fd; the write's result (-1 for null pointers). */
int t0syswrite_(const int *fd, const char *text, const int *len);

TV_END_DECLS

#endif
