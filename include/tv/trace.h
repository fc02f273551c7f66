/* trace.h - the trace flag and the trace file "trce" in the working directory.
 *
 * Lines are written only while the process-wide trace flag is non-zero; each line is the text
 * (ending at a NUL byte) without trailing blanks, every control character shown escaped (\n,
 * \r, \t, else \xHH; line ends at its end too), then CR LF, all in one write(). The file is
 * opened on the first line written (append, created 0666 under the umask, close-on-exec), never
 * through a symbolic link, only when it is a regular file with one link that belongs to the
 * process's effective user, and only while it holds fewer than TVTRACETOTAL bytes (a decimal
 * number; 16777216 when unset or not a number); it stays open until the process ends. A file
 * refused for any of these is said once on descriptor 2 (unless that is the connection on 0 or
 * 1). One process writes at most TVTRACEMAX bytes (a decimal number; 1048576 when unset or not
 * a number), or what the file has left under TVTRACETOTAL when that is less, then the closing
 * line "TRACE CUT: this request's trace reached TVTRACEMAX = <n> bytes" (or "TRACE CUT: the
 * trace file reached TVTRACETOTAL bytes") and nothing more. Trace failures leave errno as the
 * caller had it. */
#ifndef TV_TRACE_H
#define TV_TRACE_H

#include <stddef.h>

#include "tv/base.h"

TV_BEGIN_DECLS

/* Parses text, fetches TRACE (value 1, default 0) and stores it in the trace flag. Returns
 * the value; 0 with the flag unchanged when the text does not parse (or is null). After
 * T0traceAdmitted found no trace file to write, the value is 0. */
int T0IsTraceSet(const char *text);

/* Stores value in the trace flag. */
void T0SetTraceFlag(int value);

/* The trace flag's value. */
int T0GetTraceFlag(void);

/* Trace flag <- 1 / <- 0. */
void T0sxSetTraceOn(void);
void T0sxSetTraceOff(void);

/* Writes text as one trace line when the flag is set. Returns -1 for a null or empty text
 * (nothing written), else the text's length. */
int T0sxtrce(const char *text);

/* Appends text (no line end; control characters escaped as in a line) to the trace file,
 * opening it on first use, whatever the flag (held and counted like the lines). Returns the
 * caller's errno, unchanged. */
int T0ordatrce(const char *text);

/* Appends n bytes of whole lines that this writer made in another process of the request (the
 * servers' scan child gathers its lines for the server to copy), counted against the budget
 * like the process's own lines. Nothing while the flag is 0. */
void T0traceAppendLines(const char *lines, size_t n);

/* Admission's hold: from T0traceHold on, lines (and raw appends) are kept in memory instead of
 * written; T0traceRelease(keep) writes them (keep != 0) or drops them (keep == 0) and ends the
 * hold. Start-up holds the lines made before the request is admitted, so a refused request
 * writes nothing of its own. */
void T0traceHold(void);
void T0traceRelease(int keep);

/* Start-up's end of the hold once the request is admitted: with the flag set, the trace file is
 * opened now; when it cannot be (refused, full: said on descriptor 2) the flag is set to 0 and
 * the held lines dropped, so the request is served as one without a trace (T0IsTraceSet then
 * stores 0 too); otherwise the held lines are written (T0traceRelease(1)). self names the
 * program in the message. */
void T0traceAdmitted(const char *self);

/* Writes text as one trace line at once when the flag is set, also while lines are held (for
 * faults of the site that admission refuses on; never for request text). */
void T0traceNote(const char *text);

/* Level-masked trace line: written when 1 <= level <= 31 and bit level-1 of the flag is set,
 * as "<name> <level%3d>:<text>". */
void Tvtrace(int level, const char *name, const char *text);

/* The descriptor of the trace file, -1 while none is open. With open non-zero and the trace
 * flag set, a file not opened yet is opened first (as the first line would). For a process that
 * hands its trace to a child of its own (the servers' scan child). */
int T0traceFd(int open);
#ifdef TV_TEST_HOOKS
/* Test builds: flag <- 0, the trace file closed and the first-use state restored. */
void T0traceResetForTest(void);
#endif

/* ---- Blank-padded twins (hidden lengths last) ---- */

/* T0IsTraceSet of a blank-padded field. */
int t0istraceset_(const char *text, long len);
void t0settraceflag_(const int *value);
void t0sxsettraceon_(void);
void t0sxsettraceoff_(void);
/* Writes the len-character text (trailing blanks removed) as one trace line when the flag is
 * set; nothing otherwise. */
void t0sxtrce_(const char *text, long len);
/* Removes trailing blanks, then T0ordatrce; returns the caller's errno. */
int t0ordatrce_(const char *text, long len);
void tvtrace_(const int *level, const char *name, const char *text, long namelen, long textlen);

TV_END_DECLS

#endif
