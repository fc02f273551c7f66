/* argcmd.h - argument error reports and the fetches of the current command.
 *
 * The Tvcmd... fetches read handle 0 (the current command, argparse.h), return the code of
 * the matching fetch of argfetch.h and, when it failed, explain the failure on the error
 * stream with T0argerr. */
#ifndef TV_ARGCMD_H
#define TV_ARGCMD_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Writes the report of a failed fetch on the error stream; nothing for code >= 0 or below
 * -9999. dflt, minimum and maximum point to values of the fetch's type: double for decimal
 * kinds, int for whole-number kinds; for string codes (hundreds digit 0) dflt is a text and
 * maximum an int length. Any of them and value (the text that failed) may be null. */
void T0argerr(int code, int handle, const char *keyword, int position, const char *description,
              const void *dflt, const void *minimum, const void *maximum, const char *value);

/* "first", "2nd", "3rd", "4th", "11th", "21st", ... ("-first" for -1): a process-wide
 * buffer, overwritten by the next call. */
const char *Tvitonth(int n);

/* The current command rebuilt as text: malloc'ed, caller frees; null when there is none. */
char *Tvcmd(void);
/* Tvargnam of the current command: count, -905, -909, -22222. */
int Tvcmdnam(int n, char **names);
/* Tvargnum of the current command. */
int Tvcmdnum(const char *pattern);
/* Tvargquo of the current command, then the report: 10, 1010, or a negative code. */
int Tvcmdquo(const char **value);
/* Tvargstr of the current command, then the report: 0, 1000, 2000, -22222. */
int Tvcmdstr(const char *pattern, int position, const char *dflt, const char **value);
/* Typed fetches of the current command (codes as Tvargint ... Tvargdll), then the report
 * naming description (may be null), dflt and the range. */
int Tvcmdint(const char *pattern, int position, const char *description, int dflt, int minimum,
             int maximum, int *value);
int Tvcmddbl(const char *pattern, int position, const char *description, double dflt,
             double minimum, double maximum, double *value);
int Tvcmdiyd(const char *pattern, int position, const char *description, int dflt, int minimum,
             int maximum, int *value);
int Tvcmdihr(const char *pattern, int position, const char *description, int dflt, int minimum,
             int maximum, int *value);
int Tvcmddhr(const char *pattern, int position, const char *description, double dflt,
             double minimum, double maximum, double *value);
int Tvcmdill(const char *pattern, int position, const char *description, int dflt, int minimum,
             int maximum, int *value);
int Tvcmddll(const char *pattern, int position, const char *description, double dflt,
             double minimum, double maximum, double *value);

/* ---- Blank-padded twins: numbers by reference, fixed fields with their lengths last; each
 * returns -11111 when a copy cannot be made. ---- */

/* Returns 0, -1 cut to fit, -909 no current command (text blank), -11111. */
int tvcmd_(char *text, long ltext);
int tvcmdnam_(const int *n, char *names, long lname);
int tvcmdnum_(const char *pattern, long lpattern);
/* A negative code, or a text longer than value, is reported with -c-5 (text cut). */
int tvcmdquo_(char *value, long lvalue);
/* A text longer than value turns code c >= 0 into -c-5 and reports it (maximum = lvalue). */
int tvcmdstr_(const char *pattern, const int *position, const char *dflt, char *value,
              long lpattern, long ldflt, long lvalue);
int tvcmdint_(const char *pattern, const int *position, const char *description, const int *dflt,
              const int *minimum, const int *maximum, int *value, long lpattern, long ldescription);
int tvcmddbl_(const char *pattern, const int *position, const char *description, const double *dflt,
              const double *minimum, const double *maximum, double *value, long lpattern,
              long ldescription);
int tvcmdiyd_(const char *pattern, const int *position, const char *description, const int *dflt,
              const int *minimum, const int *maximum, int *value, long lpattern, long ldescription);
int tvcmdihr_(const char *pattern, const int *position, const char *description, const int *dflt,
              const int *minimum, const int *maximum, int *value, long lpattern, long ldescription);
int tvcmddhr_(const char *pattern, const int *position, const char *description, const double *dflt,
              const double *minimum, const double *maximum, double *value, long lpattern,
              long ldescription);
int tvcmdill_(const char *pattern, const int *position, const char *description, const int *dflt,
              const int *minimum, const int *maximum, int *value, long lpattern, long ldescription);
int tvcmddll_(const char *pattern, const int *position, const char *description, const double *dflt,
              const double *minimum, const double *maximum, double *value, long lpattern,
              long ldescription);
/* dflt, minimum, maximum by reference in the code's type (string codes: no default text,
 * maximum an int length). */
void t0argerr_(const int *code, const int *handle, const char *keyword, const int *position,
               const char *description, const void *dflt, const void *minimum, const void *maximum,
               const char *value, long lkeyword, long ldescription, long lvalue);

TV_END_DECLS

#endif
