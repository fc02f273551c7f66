/* usercommon.h - the user common (two process-wide areas of 32-bit words), the console
 * window and colour words, and the process return code.
 *
 * Word k >= 1 lives in the positive area (16384 words, k up to 16383), word k <= 0 in the
 * negative area (200 words, k down to -199). Both are created zero-filled on the first store
 * into them. A word of an area that does not exist, or an index outside both areas, reads 0;
 * such an index is never stored. */
#ifndef TV_USERCOMMON_H
#define TV_USERCOMMON_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Words of the user common with a fixed meaning. */
enum {
  kUcRedirOffset = 145, /* byte offset of the redirection area in the positive area */
  kUcAliasWords = -30,  /* > 0: command words may be string-table aliases */
  kUcStdType = -31,     /* output type of standard messages */
  kUcErrType = -32,     /* output type of error messages */
  kUcDbgType = -33,     /* output type of debug messages */
  kUcStdFd = -35,       /* descriptor of standard messages */
  kUcErrFd = -36,       /* descriptor of error messages */
  kUcDbgFd = -37,       /* descriptor of debug messages */
  kUcWindow = -45,      /* console text window number */
  kUcColour = -46       /* console text colour (0-15) */
};

/* Sizes of the two areas in words. */
enum { kUcPosWords = 16384, kUcNegWords = 200 };

/* Word k; 0 when its area does not exist or k lies outside both areas. */
int Tvluc(int k);

/* Stores value as word k, creating its area (zero-filled) when needed. Returns 0, or -1 when
 * k lies outside both areas (nothing stored). Exhausted memory stops the process. */
int Tvpuc(int value, int k);

/* Console colour (word -46): get, and set returning the previous value. */
int T0tcolget(void);
int T0tcolset(int colour);

/* Console window (word -45): get, and set returning the previous value. */
int T0twinget(void);
int T0twinset(int window);

/* Process return code (initially 0): set returns the code stored, get returns it. */
int Tvcodeset(int code);
int Tvcodeget(void);

/* ---- By-reference twins ---- */

int luc_(const int *k);
void puc_(const int *value, const int *k);
int t0tcolget_(void);
int t0tcolset_(const int *colour);
int t0twinget_(void);
int t0twinset_(const int *window);
int tvcodeset_(const int *code);
int tvcodeget_(void);

/* Ends the process with exit status *code. */
void t0exit_(const int *code) __attribute__((noreturn));

TV_END_DECLS

#endif
