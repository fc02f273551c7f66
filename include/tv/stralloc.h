/* stralloc.h - small string helpers: concatenation into a new string, case-insensitive
 * comparison, case conversion in place, the first blank-delimited word, the bare-name test
 * and the console text-mode switch. Blanks are the space character only; case applies to
 * characters below 128. Nothing here prints. */
#ifndef TV_STRALLOC_H
#define TV_STRALLOC_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* New malloc'ed concatenation of the strings up to the first null pointer (the empty string
 * when the first is null); the caller frees it. Null when memory runs out. */
char *stralloc(const char *s1, ...);

/* 0 when a and b are equal ignoring case, else the difference of the first differing pair of
 * lower-cased characters. */
int Tvstricmp(const char *a, const char *b);

/* As Tvstricmp over at most n characters; 0 when n is 0 or less. */
int Tvstrnicmp(const char *a, const char *b, int n);

/* Lower-cases (upper-cases) s in place; returns the terminating character (0). */
int Tvlocase(char *s);
int Tvupcase(char *s);

/* First word of s (null counts as empty): *start (may be null) gets its first character,
 * *end (may be null) the first blank or the terminator after it. Returns its length, 0 when
 * s holds no word (then both point at the terminator). */
int T0strtoken(const char *s, const char **start, const char **end);

/* 1 when s is null, empty or holds no "/", else 0. */
int T0isbasename(const char *s);

/* 1 when TVENV_TEXT is set and not empty, else 0; decided on the first call. */
int T0tvtext(void);

/* ---- Blank-padded twins (hidden lengths last) ---- */

/* Lower-cases (upper-cases) exactly lfield characters in place; returns lfield. */
int tvlocase_(char *field, long lfield);
int tvupcase_(char *field, long lfield);

/* T0tvtext. */
int t0tvtext_(void);

#ifdef TV_TEST_HOOKS
/* Test builds only: forgets the text-mode answer so the next call reads TVENV_TEXT again. */
void T0tvtextResetForTest(void);
#endif

TV_END_DECLS

#endif
