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
  TV_UC_REDIR_OFFSET = 145, /* byte offset of the redirection area in the positive area */
  TV_UC_ALIAS_WORDS = -30,  /* > 0: command words may be string-table aliases */
  TV_UC_STD_TYPE = -31,     /* output type of standard messages */
  TV_UC_ERR_TYPE = -32,     /* output type of error messages */
  TV_UC_DBG_TYPE = -33,     /* output type of debug messages */
  TV_UC_STD_FD = -35,       /* descriptor of standard messages */
  TV_UC_ERR_FD = -36,       /* descriptor of error messages */
  TV_UC_DBG_FD = -37,       /* descriptor of debug messages */
  TV_UC_WINDOW = -45,       /* console text window number */
  TV_UC_COLOUR = -46        /* console text colour (0-15) */
#ifdef __cplusplus          /* the unprefixed spellings, for C++ only */
  ,
  kUcRedirOffset = TV_UC_REDIR_OFFSET,
  kUcAliasWords = TV_UC_ALIAS_WORDS,
  kUcStdType = TV_UC_STD_TYPE,
  kUcErrType = TV_UC_ERR_TYPE,
  kUcDbgType = TV_UC_DBG_TYPE,
  kUcStdFd = TV_UC_STD_FD,
  kUcErrFd = TV_UC_ERR_FD,
  kUcDbgFd = TV_UC_DBG_FD,
  kUcWindow = TV_UC_WINDOW,
  kUcColour = TV_UC_COLOUR
#endif
};

/* Sizes of the two areas in words. */
enum {
  TV_UC_POS_WORDS = 16384,
  TV_UC_NEG_WORDS = 200
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kUcPosWords = TV_UC_POS_WORDS,
  kUcNegWords = TV_UC_NEG_WORDS
#endif
};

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
