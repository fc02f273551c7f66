/* daytime.h - calendar and clock: the integer date and time forms and their conversions.
 *
 * Forms (all 32-bit signed ints except the millisecond count):
 *   CYD  year * 1000 + day of year            2005123
 *   IYD  CYD - 1900000                        105123
 *   YD   CYD modulo 100000 (two-digit year)   5123   (00-69 -> 20xx, 70-99 -> 19xx)
 *   HMS  hours * 10000 + minutes * 100 + seconds (an increment may be signed and have
 *        hours above 23)
 *   day-time seconds: seconds since 1970-01-01 00:00:00 UTC, signed 32-bit.
 * Wherever a "day" is taken it may be a CYD or a YD (it goes through Tvydtocyd first).
 * The clock is always read in UTC. No operation keeps state, prints or logs. */
#ifndef TV_DAYTIME_H
#define TV_DAYTIME_H

#include "tv/base.h"

struct tm;

TV_BEGIN_DECLS

/* Seconds per minute, hour and day. */
enum {
  seconds_per_min = 60,
  seconds_per_hour = 3600,
  seconds_per_day = 86400
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
#endif
};

/* ---- Validation ---- */

/* 0 valid; -3 outside 1900001..9999365; -2 bad day of year; -1 a well-formed date outside
 * the supported span (CYD <= 1970000 or > 2100001). */
int Tvcydok(int cyd);
/* Sign ignored: 0; -3 minutes field > 59; -4 seconds field > 59. Hours are not limited. */
int Tvhmsok(int hms);
/* -1 below 0 or above 235959; else the result of Tvhmsok. */
int TvIsTimeOfDay(int hms);

/* ---- Form conversions ---- */

/* -1 when day is not positive (output untouched); else 0 with the CYD (YD windowed). */
int Tvydtocyd(int day, int *cyd);
/* -1 when cyd is not positive; else 0 with cyd modulo 100000. */
int Tvcydtoyd(int cyd, int *yd);
/* Always writes iyd + 1900000; returns Tvcydok of it (0, -1, -2, -3). */
int Tviydtocyd(int iyd, int *cyd);
/* Always writes cyd - 1900000; returns Tvcydok of cyd (0, -1, -2, -3). */
int Tvcydtoiyd(int cyd, int *iyd);
/* 1 when a and b (each an IYD or a CYD) denote the same day, else 0 (not a status). */
int TvSameiydcyd(int a, int b);
/* Milliseconds of day to HMS: 0; -1 when ms is below 0 or above 86400000. */
int Tvmstohms(double ms, int *hms);

/* ---- Seconds, calendar and clock ---- */

/* 0 with the seconds; -3 the day is not a valid date (or the moment does not fit a signed
 * 32-bit count); -4 the HMS fails Tvhmsok. Millions in hms count whole days. */
int Tvdaytimetosec(int day, int hms, int *seconds);
/* 0 with CYD and HMS of a day-time seconds count; -1 it cannot be broken down. */
int Tvsectodaytime(int seconds, int *cyd, int *hms);
/* Current UTC date and time: 0; -1 the clock read gave 0; -2 it cannot be broken down. */
int Tvgetdaytime(int *cyd, int *hms);
/* Current UTC date as CYD: codes of Tvgetdaytime. */
int Tvgetday(int *cyd);
/* Current UTC time as HMS: codes of Tvgetdaytime. */
int Tvgettime(int *hms);
/* day + signed HMS increment: 0; -1 bad day; -2 bad HMS; -5 bad increment (minutes or
 * seconds above 59); -3 conversion to seconds failed; -4 conversion back failed. */
int Tvinctime(int day, int hms, int inc, int *cyd, int *ohms);
/* day + n days: 0; -1 bad day; -2 conversion to seconds failed; -3 conversion back failed. */
int Tvincday(int day, int n, int *cyd);
/* 0; -1 year outside 1970-2100; -2 month outside 1-12; -3 day outside the month;
 * -4 the calendar normalisation failed. */
int Tvdmytocyd(int dd, int mm, int yyyy, int *cyd);
/* 0 with day of month, month, year; -1 not a valid date; -2 normalisation failed. */
int Tvcydtodmy(int day, int *dd, int *mm, int *yyyy);
/* 0 with day of week (0 = Sunday); -1 not a valid date; -2 normalisation failed. */
int Tvcydtodow(int day, int *dow);

/* Internal: CYD and HMS of a broken-down UTC time. 0 (TV_BAD_PARAMETER for a null pointer). */
int T0tmtocydhms(const struct tm *tm, int *cyd, int *hms);

/* ---- By-reference twins: same results as the operations above ---- */

int tvcydok_(const int *cyd);
int tvhmsok_(const int *hms);
int tvistimeofday_(const int *hms);
int tvydtocyd_(const int *day, int *cyd);
int tvcydtoyd_(const int *cyd, int *yd);
int tviydtocyd_(const int *iyd, int *cyd);
int tvcydtoiyd_(const int *cyd, int *iyd);
int tvsameiydcyd_(const int *a, const int *b);
int tvmstohms_(const double *ms, int *hms);
int tvdaytimetosec_(const int *day, const int *hms, int *seconds);
int tvsectodaytime_(const int *seconds, int *cyd, int *hms);
int tvgetdaytime_(int *cyd, int *hms);
int tvgetday_(int *cyd);
int tvinctime_(const int *day, const int *hms, const int *inc, int *cyd, int *ohms);
int tvincday_(const int *day, const int *n, int *cyd);
int tvdmytocyd_(const int *dd, const int *mm, const int *yyyy, int *cyd);
int tvcydtodmy_(const int *day, int *dd, int *mm, int *yyyy);
int tvcydtodow_(const int *day, int *dow);

/* Old callers: current UTC time as HMS (codes of Tvgettime). */
int gettim_(int *hms);
/* Old callers: current UTC date as YD, i.e. CYD modulo 100000 (codes of Tvgetday). */
int getday_(int *yd);

#ifdef TV_TEST_HOOKS
/* Test builds only: make every clock read of the library return t (seconds since 1970,
 * UTC) instead of the system clock; T0daytimeClearNow returns to the system clock. */
void T0daytimeSetNow(long long t);
void T0daytimeClearNow(void);
#endif

TV_END_DECLS

#endif
