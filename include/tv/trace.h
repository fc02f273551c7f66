/* trace.h - the trace flag and the trace file "trce" in the working directory.
 *
 * Lines are written only while the process-wide trace flag is non-zero; each line is the text
 * (ending at a NUL byte) without trailing blanks, every control character shown escaped (\n,
 * \r, \t, else \xHH) except the CR and LF it ends with, then CR LF, all in one write(). The file is
 * opened on the first line written (append, created 0666 under the umask, close-on-exec), never
 * through a symbolic link and only when it is a regular file, and stays open until the process
 * ends. One process writes at most TVTRACEMAX bytes (a decimal number; 1048576 when unset or
 * not a number), then the closing line "TRACE CUT: this request's trace reached TVTRACEMAX =
 * <n> bytes" and nothing more. Trace failures are silent and leave errno as the caller had
 * it. */
#ifndef TV_TRACE_H
#define TV_TRACE_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Parses text, fetches TRACE (value 1, default 0) and stores it in the trace flag. Returns
 * the value; 0 with the flag unchanged when the text does not parse (or is null). */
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

/* Appends text (as is, no line end) to the trace file, opening it on first use, whatever the
 * flag (held and counted like the lines). Returns the caller's errno, unchanged. */
int T0ordatrce(const char *text);

/* Admission's hold: from T0traceHold on, lines (and raw appends) are kept in memory instead of
 * written; T0traceRelease(keep) writes them (keep != 0) or drops them (keep == 0) and ends the
 * hold. Start-up holds the lines made before the request is admitted, so a refused request
 * writes nothing of its own. */
void T0traceHold(void);
void T0traceRelease(int keep);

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
