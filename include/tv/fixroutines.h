/* fixroutines.h - small fixed-field routines of the older parts of the library: byte and
 * word moves, integer fields, blank squeezing and cleaning, field scans, fractional hours,
 * sleeping and the abort routines. Every argument is by reference; character fields are
 * blank-padded with their lengths passed last. */
#ifndef TV_FIXROUTINES_H
#define TV_FIXROUTINES_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Width of the integer fields of cfi_ and cfj_. */
enum {
  TV_INT_FIELD_WIDTH = 12
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kIntFieldWidth = TV_INT_FIELD_WIDTH
#endif
};

/* Copies *n bytes from src to dst + *off (nothing for *n <= 0). */
void movb_(const int *n, const void *src, void *dst, const int *off);

/* Copies *n 4-byte words from src to dst (nothing for *n <= 0). */
void movw_(const int *n, const void *src, void *dst);

/* Copies lsrc bytes of the character field src to the word array dst. */
void movcw_(const char *src, void *dst, long lsrc);

/* Copies ldst bytes of the word array src to the character field dst. */
void movwc_(const void *src, char *dst, long ldst);

/* Zeroes *n 4-byte words at dst (nothing for *n <= 0). */
void zerow_(const int *n, void *dst);

/* *v right-justified in a 12-character field: blanks, "-" when negative, the digits. */
void cfi_(char *field, const int *v, long lfield);

/* *v zero-filled in a 12-character field; a negative value gets "-" in the first character. */
void cfj_(char *field, const int *v, long lfield);

/* Removes leading blanks and squeezes every other run of blanks to one, blank-filling the
 * freed end. */
void bsquez_(char *field, long lfield);

/* Replaces every byte below 32 or from 128 up by a blank. */
void cleanc_(char *field, long lfield);

/* *first and *last get the 1-based positions of the first and last non-blank characters (0
 * and -1 when there are none). Returns *last - *first + 1. */
int nchars_(const char *field, int *first, int *last, long lfield);

/* Over the non-blank span: 1 all digits, -1 all letters, 0 both, -999 empty span or any
 * other character (an embedded blank included). */
int isdgch_(const char *field, long lfield);

/* The HMS time *hms as fractional hours hh + mm/60 + ss/3600 with the sign of *hms. */
float ftime_(const int *hms);

/* Waits ms milliseconds (nothing for ms <= 0). */
void Tvsleep(int ms);
void tvsleep_(const int *ms);

/* Writes "Program called tvabort U <code>" (or "Program called tvabort" for code 0) on the
 * error stream and ends the process with exit status 1. */
void tvabort_(const int *code) __attribute__((noreturn));

/* When *code is not 0: writes "Error in <name cut/padded to 32> system return code is
 * <code>" on the error stream and calls tvabort_ with 0. */
void squak_(const char *name, const short *code, long lname);

TV_END_DECLS

#endif
