/* argconv.h - conversion of argument texts into numbers, dates, times and coordinates.
 *
 * Each conversion reads only the first blank-delimited word of its text and returns a result
 * code: the kind of value (10 hexadecimal, 100 integer, 200 decimal, 300 date, 400 time,
 * 450 decimal hours, 500/550 coordinates) plus 10 when the value was written in hexadecimal
 * or as the current date or time; a failure is the negative kind plus a fault digit whose
 * tens may name the part at fault. TV_OUT_OF_MEMORY and TV_BAD_PARAMETER pass unchanged.
 * Outputs are set to 0 first unless stated otherwise. A null out pointer reports a parameter
 * fault and gives TV_BAD_PARAMETER. */
#ifndef TV_ARGCONV_H
#define TV_ARGCONV_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Hexadecimal, optional leading "$": 10; -11 not hexadecimal; -13 beyond 32 bits;
 * -19 empty; TV_BAD_PARAMETER. */
int Tvstrtohex(const char *text, int *value);
/* Integer: 100; 110 written in hexadecimal; -101 not a number; -102 has a fraction (the
 * rounded value is stored); -103 outside 32 bits; -109 empty; -111 bad hexadecimal;
 * -113 hexadecimal too large; TV_BAD_PARAMETER. */
int Tvstrtoint(const char *text, int *value);
/* Double (D or d accepted as exponent letter): 200; 210 hexadecimal; -201 not a number;
 * -203 overflow; -209 empty; -211, -213 hexadecimal faults; TV_BAD_PARAMETER. */
int Tvstrtodbl(const char *text, double *value);
/* Date as CYD (negated for a leading minus): 300; 310 the current date; -301 invalid form;
 * -303 calendar failure; -309 empty; -321 invalid year; -323 year too large; -331 invalid
 * month name; -341 invalid month; -343 month outside 1-12 or too large; -351 day missing or
 * invalid; -353 day outside the month or too large; -363 day of year outside 1-365/366;
 * TV_BAD_PARAMETER. */
int Tvstrtoiyd(const char *text, int *cyd);
/* 1 for a leap year of the Gregorian calendar, else 0. */
int Tvisleap(int year);
/* Time "h[:m[:s]]" into its signed parts: 400; 410 the current time; -401 invalid form;
 * -409 empty; -421/-423 bad/too large hours; -431/-433 bad/too large minutes; -441/-443
 * bad/too large seconds; TV_BAD_PARAMETER. */
int Tvstrtohms(const char *text, int *hours, int *minutes, int *seconds);
/* Time as HMS: 400; 410 the current time; the codes of Tvstrtohms; -401 also for a
 * hexadecimal or non-numeric word; -403 the value does not fit an HMS; -409 empty;
 * TV_BAD_PARAMETER. */
int Tvstrtoihr(const char *text, int *hms);
/* Time in decimal hours: 450; 460 the current time; -451 invalid; -453 too large; -459 empty;
 * -471, -473, -481, -483, -491, -493 for faults of the colon forms; TV_BAD_PARAMETER. */
int Tvstrtodhr(const char *text, double *hours);
/* Latitude or longitude as degrees * 10000 + minutes * 100 + seconds: 500; the codes of
 * Tvstrtoihr minus 100 (-501, -503, -509, -521, -523, -531, -533, -541, -543);
 * TV_BAD_PARAMETER. */
int Tvstrtoill(const char *text, int *dms);
/* Latitude or longitude in decimal degrees: 550; the codes of Tvstrtodhr minus 100;
 * TV_BAD_PARAMETER. */
int Tvstrtodll(const char *text, double *degrees);
/* The leading decimal number of text (strtoll's reading: blanks and a sign allowed, digits
 * until the first other character), clamped to the 32-bit range; 0 for a null text or one
 * without a number. No result code: the argument vector's numbers are read this way. */
int32_t T0decimal32(const char *text);
/* Decimal hours into signed parts: 0, or -1 with all three 0 when out of range. */
int Tvdhrtohms(double dhr, int *hours, int *minutes, int *seconds);
/* Decimal hours into HMS: 0, or -1 with the HMS 0. */
int Tvdhrtoihr(double dhr, int *hms);
/* Parts into HMS: 0, or -1 with the HMS 0 (a part out of range, mixed signs, or a value
 * that does not fit 32 bits). */
int Tvhmstoihr(int hours, int minutes, int seconds, int *hms);

/* ---- Blank-padded twins: text as a fixed field with its length last; TV_OUT_OF_MEMORY when
 * the copy cannot be made, else the operation's result ---- */

int tvstrtoint_(const char *text, int *value, long text_len);
int tvstrtodbl_(const char *text, double *value, long text_len);
int tvstrtohex_(const char *text, int *value, long text_len);
int tvstrtoiyd_(const char *text, int *cyd, long text_len);
int tvstrtohms_(const char *text, int *hours, int *minutes, int *seconds, long text_len);
int tvstrtoihr_(const char *text, int *hms, long text_len);
int tvstrtodhr_(const char *text, double *hours, long text_len);
int tvstrtoill_(const char *text, int *dms, long text_len);
int tvstrtodll_(const char *text, double *degrees, long text_len);
int tvisleap_(const int *year);

TV_END_DECLS

#endif
