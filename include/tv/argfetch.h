/* argfetch.h - keyword lookup with abbreviation patterns and the typed argument fetch.
 *
 * Every operation takes a parse handle first (0 = the current command, see argparse.h).
 * Keyword patterns: empty, null or blank-led = the positional group; "BAN.D" = at least
 * BAN, at most BAND; "FILE*" = any keyword beginning with FILE; any other word = exactly
 * that keyword (case ignored, trailing blanks ignored).
 *
 * Result codes of the fetches = source part (0 default used, 1000 from the parse, 2000
 * from the string table) + the conversion code (argconv.h); a failed conversion gives its
 * code minus the source part; a range fault gives -result-4 (below the minimum) or
 * -result-5 (above the maximum); codes below -9999 pass unchanged. */
#ifndef TV_ARGFETCH_H
#define TV_ARGFETCH_H

#include "tv/argparse.h"
#include "tv/base.h"

TV_BEGIN_DECLS

/* Source parts of a fetch result. */
enum {
  TV_ARG_DEFAULT = 0,       /* not given: the default is used */
  TV_ARG_FROM_PARSE = 1000, /* taken from the parse */
  TV_ARG_FROM_TABLE = 2000  /* taken from the string table */
#ifdef __cplusplus          /* the unprefixed spellings, for C++ only */
  ,
  kArgDefault = TV_ARG_DEFAULT,
  kArgFromParse = TV_ARG_FROM_PARSE,
  kArgFromTable = TV_ARG_FROM_TABLE
#endif
};

/* Compares a keyword pattern with a stored keyword. Returns 0 match, -2 no match, -1 empty
 * pattern, -11111. */
int T0keycmp(const char *pattern, const char *stored);

/* *group gets the first group matching pattern (empty pattern: group 0), borrowed. Returns
 * 1000 found, 2000 found in the string table, 0 not found (*group null), -22222 null group. */
int T0arggetkw(int handle, const char *pattern, TvKwArg **group);

/* *value gets entry position of the keyword (borrowed; null when not given or "x"). Returns
 * the source part (0, 1000, 2000), -22222 null value or negative position. */
int T0argget(int handle, const char *pattern, int position, const char **value);

/* Number of values of the keyword (0 when absent); for the positional group the number of
 * positional arguments, -1 when the command has no command word. */
int Tvargnum(int handle, const char *pattern);

/* *value gets the stored text or dflt (may be null). Returns 0, 1000, 2000, -22222. */
int Tvargstr(int handle, const char *pattern, int position, const char *dflt, const char **value);

/* *value gets the quote field (value 1 of the quote-field group), "" when absent. Returns
 * 10 absent, 1010 present, 2010 from the string table, -22222 null value. */
int Tvargquo(int handle, const char **value);

/* Typed fetches: *value gets the converted value of entry position (or dflt when not given);
 * *text (may be null) the text converted, borrowed (a default's text lives in a buffer of
 * the fetch until its next call). minimum > maximum switches the range test off. Returns
 * the combined code (e.g. 1100, 100, -1101, -1105, -104), -22222 null value, -11111. */
int Tvargint(int handle, const char *pattern, int position, int dflt, int minimum, int maximum,
             int *value, const char **text);
int Tvargdbl(int handle, const char *pattern, int position, double dflt, double minimum,
             double maximum, double *value, const char **text);
/* The value is a date as year * 1000 + day of year. */
int Tvargiyd(int handle, const char *pattern, int position, int dflt, int minimum, int maximum,
             int *value, const char **text);
/* The value is a time as hhmmss. */
int Tvargihr(int handle, const char *pattern, int position, int dflt, int minimum, int maximum,
             int *value, const char **text);
/* The value is a time in decimal hours. */
int Tvargdhr(int handle, const char *pattern, int position, double dflt, double minimum,
             double maximum, double *value, const char **text);
/* The value is a latitude or longitude as degrees * 10000 + minutes * 100 + seconds. */
int Tvargill(int handle, const char *pattern, int position, int dflt, int minimum, int maximum,
             int *value, const char **text);
/* The value is a latitude or longitude in decimal degrees. */
int Tvargdll(int handle, const char *pattern, int position, double dflt, double minimum,
             double maximum, double *value, const char **text);

/* The group the string table supplies for pattern (borrowed), or null; only when switched
 * on with T0argstrtabset and user-common word -30 is positive. */
TvKwArg *T0argstrtab(const char *pattern);

/* Switches the string-table fallback on (value > 0) or off. Returns 0. */
int T0argstrtabset(int value);

/* ---- Blank-padded twins: numbers by reference, fixed fields with their lengths last; each
 * returns -11111 when a copy cannot be made and copies value texts back blank-padded. ---- */

/* A text longer than value turns a code c >= 0 into -c-5 (the text is cut). */
int tvargstr_(const int *handle, const char *pattern, const int *position, const char *dflt,
              char *value, long lpattern, long ldflt, long lvalue);
/* tvargstr_ of the quote field, adjusted as Tvargquo (a cut quote field gives -1015). */
int tvargquo_(const int *handle, char *value, long lvalue);
int tvargint_(const int *handle, const char *pattern, const int *position, const int *dflt,
              const int *minimum, const int *maximum, int *value, char *text, long lpattern,
              long ltext);
int tvargdbl_(const int *handle, const char *pattern, const int *position, const double *dflt,
              const double *minimum, const double *maximum, double *value, char *text,
              long lpattern, long ltext);
int tvargiyd_(const int *handle, const char *pattern, const int *position, const int *dflt,
              const int *minimum, const int *maximum, int *value, char *text, long lpattern,
              long ltext);
int tvargihr_(const int *handle, const char *pattern, const int *position, const int *dflt,
              const int *minimum, const int *maximum, int *value, char *text, long lpattern,
              long ltext);
int tvargdhr_(const int *handle, const char *pattern, const int *position, const double *dflt,
              const double *minimum, const double *maximum, double *value, char *text,
              long lpattern, long ltext);
int tvargill_(const int *handle, const char *pattern, const int *position, const int *dflt,
              const int *minimum, const int *maximum, int *value, char *text, long lpattern,
              long ltext);
int tvargdll_(const int *handle, const char *pattern, const int *position, const double *dflt,
              const double *minimum, const double *maximum, double *value, char *text,
              long lpattern, long ltext);
int tvargnum_(const int *handle, const char *pattern, long lpattern);
int t0keycmp_(const char *pattern, const char *stored, long lpattern, long lstored);
int t0argstrtabset_(const int *value);

#ifdef TV_TEST_HOOKS
/* Test builds: drops the string-table cache and switches the fallback off. */
void T0argfetchResetForTest(void);
#endif

TV_END_DECLS

#endif
