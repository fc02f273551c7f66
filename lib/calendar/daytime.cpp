// daytime.cpp - the clock and the calendar steps: day-time seconds, the current date and
// time, stepping a date or time, day-month-year and day of week.
//
// Exports Tvdaytimetosec, Tvsectodaytime, Tvgetdaytime, Tvgetday, Tvgettime, Tvinctime,
// Tvincday, Tvdmytocyd, Tvcydtodmy, Tvcydtodow, T0tmtocydhms, their by-reference twins and
// the old entries gettim_ and getday_. The clock is read with time() and broken down with
// gmtime_r (UTC); the calendar steps are plain arithmetic, so no system normalisation can
// fail. Seconds are summed in 64 bits and a moment that does not fit the signed 32-bit
// count is reported as a failure, never wrapped.
#include "tv/daytime.h"

#include <cstdint>
#include <ctime>

namespace {

#ifdef TV_TEST_HOOKS
// The pinned clock of test builds: T0daytimeSetNow fixes "now", T0daytimeClearNow frees it.
// Built on first use. Other builds always read the system clock.
struct Clock {
  bool pinned = false;
  long long now = 0;
};

Clock &clockState() {
  static Clock c;
  return c;
}
#endif

time_t readClock() {
#ifdef TV_TEST_HOOKS
  if (clockState().pinned)
    return static_cast<time_t>(clockState().now);
#endif
  return time(nullptr);
}

// Cumulative days before each month in a common year.
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// days_in_month, February as in a common year.
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Day-time seconds of a valid CYD and an HMS (already checked), in 64 bits. Leap days by
// the four-year rule, which is exact across the supported span.
int64_t secondsOf(int cyd, int hms) {
  const int64_t y = cyd / 1000 - 1970;
  const int64_t d = cyd % 1000;
  const int64_t leapDays = y <= 2 ? 0 : (y - 3) / 4 + 1;
  const int64_t days = 365 * y + (d - 1) + leapDays;
  const int64_t h = hms;
  return days * seconds_per_day + (h / 1000000) * seconds_per_day +
         ((h % 1000000) / 10000) * seconds_per_hour + ((h % 10000) / 100) * seconds_per_min +
         h % 100;
}

// The CYD of a day given as CYD or YD when it is a date Tvcydok accepts; false otherwise.
bool validDay(int day, int *cyd) { return Tvydtocyd(day, cyd) == 0 && Tvcydok(*cyd) == 0; }

// Day of week of a valid CYD (0 = Sunday); 1970-01-01 was a Thursday.
int dowOf(int cyd) {
  const int64_t days = secondsOf(cyd, 0) / seconds_per_day;
  return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

} // namespace

extern "C" {

int T0tmtocydhms(const struct tm *tm, int *cyd, int *hms) {
  if (!tm || !cyd || !hms)
    return kBadParameter;
  *cyd = tm->tm_year * 1000 + tm->tm_yday + 1900001;
  *hms = tm->tm_hour * 10000 + tm->tm_min * 100 + tm->tm_sec;
  return 0;
}

int Tvdaytimetosec(int day, int hms, int *seconds) {
  int c = 0;
  if (!validDay(day, &c))
    return -3;
  if (Tvhmsok(hms) != 0)
    return -4;
  if (!seconds)
    return kBadParameter;
  const int64_t s = secondsOf(c, hms);
  if (!fitsInt32(s))
    return -3; // from 2038-01-19 03:14:08 UTC on the count does not fit
  *seconds = static_cast<int>(s);
  return 0;
}

int Tvsectodaytime(int seconds, int *cyd, int *hms) {
  if (!cyd || !hms)
    return kBadParameter;
  const time_t t = seconds;
  struct tm tm;
  if (!gmtime_r(&t, &tm))
    return -1;
  return T0tmtocydhms(&tm, cyd, hms);
}

int Tvgetdaytime(int *cyd, int *hms) {
  if (!cyd || !hms)
    return kBadParameter;
  const time_t t = readClock();
  if (t == 0)
    return -1;
  struct tm tm;
  if (!gmtime_r(&t, &tm))
    return -2;
  return T0tmtocydhms(&tm, cyd, hms);
}

int Tvgetday(int *cyd) {
  if (!cyd)
    return kBadParameter;
  int hms = 0;
  return Tvgetdaytime(cyd, &hms);
}

int Tvgettime(int *hms) {
  if (!hms)
    return kBadParameter;
  int cyd = 0;
  return Tvgetdaytime(&cyd, hms);
}

int Tvinctime(int day, int hms, int inc, int *cyd, int *ohms) {
  int c = 0;
  if (Tvydtocyd(day, &c) != 0 || Tvcydok(c) < 0)
    return -1;
  if (Tvhmsok(hms) < 0)
    return -2;
  const int64_t a = inc < 0 ? -static_cast<int64_t>(inc) : inc;
  if (Tvhmsok(static_cast<int>(a % 10000)) < 0)
    return -5; // only minutes and seconds of the increment are limited
  if (!cyd || !ohms)
    return kBadParameter;
  int s = 0;
  if (Tvdaytimetosec(c, hms, &s) != 0)
    return -3;
  int64_t delta = (a / 10000) * seconds_per_hour + ((a / 100) % 100) * seconds_per_min + a % 100;
  if (inc < 0)
    delta = -delta;
  const int64_t t = s + delta;
  if (!fitsInt32(t) || Tvsectodaytime(static_cast<int>(t), cyd, ohms) != 0)
    return -4;
  return 0;
}

int Tvincday(int day, int n, int *cyd) {
  int c = 0;
  if (Tvydtocyd(day, &c) != 0 || Tvcydok(c) < 0)
    return -1;
  if (!cyd)
    return kBadParameter;
  int s = 0;
  if (Tvdaytimetosec(c, 0, &s) != 0)
    return -2;
  const int64_t t = s + static_cast<int64_t>(n) * seconds_per_day;
  int out = 0;
  int hms = 0;
  if (!fitsInt32(t) || Tvsectodaytime(static_cast<int>(t), &out, &hms) != 0)
    return -3;
  *cyd = out;
  return 0;
}

int Tvdmytocyd(int dd, int mm, int yyyy, int *cyd) {
  if (yyyy < 1970 || yyyy > 2100)
    return -1;
  if (mm < 1 || mm > 12)
    return -2;
  const int length = kDaysInMonth[mm - 1] + (mm == 2 && yyyy % 4 == 0 ? 1 : 0);
  if (dd < 1 || dd > length)
    return -3;
  if (!cyd)
    return kBadParameter;
  // The day of year as the system calendar counts it (2100 is a common year there).
  const bool leap = (yyyy % 4 == 0 && yyyy % 100 != 0) || yyyy % 400 == 0;
  const int doy = kDaysBefore[mm - 1] + dd + (mm > 2 && leap ? 1 : 0);
  *cyd = yyyy * 1000 + doy;
  return 0;
}

int Tvcydtodmy(int day, int *dd, int *mm, int *yyyy) {
  int c = 0;
  if (!validDay(day, &c))
    return -1;
  if (!dd || !mm || !yyyy)
    return kBadParameter;
  const int y = c / 1000;
  int d = c % 1000;
  int m = 0;
  for (; m < 11; ++m) {
    const int length = kDaysInMonth[m] + (m == 1 && y % 4 == 0 ? 1 : 0);
    if (d <= length)
      break;
    d -= length;
  }
  *dd = d;
  *mm = m + 1;
  *yyyy = y;
  return 0;
}

int Tvcydtodow(int day, int *dow) {
  int c = 0;
  if (!validDay(day, &c))
    return -1;
  if (!dow)
    return kBadParameter;
  *dow = dowOf(c);
  return 0;
}

// ---- By-reference twins ----

int tvdaytimetosec_(const int *day, const int *hms, int *seconds) {
  return day && hms ? Tvdaytimetosec(*day, *hms, seconds) : kBadParameter;
}
int tvsectodaytime_(const int *seconds, int *cyd, int *hms) {
  return seconds ? Tvsectodaytime(*seconds, cyd, hms) : kBadParameter;
}
int tvgetdaytime_(int *cyd, int *hms) { return Tvgetdaytime(cyd, hms); }
int tvgetday_(int *cyd) { return Tvgetday(cyd); }
int tvinctime_(const int *day, const int *hms, const int *inc, int *cyd, int *ohms) {
  return day && hms && inc ? Tvinctime(*day, *hms, *inc, cyd, ohms) : kBadParameter;
}
int tvincday_(const int *day, const int *n, int *cyd) {
  return day && n ? Tvincday(*day, *n, cyd) : kBadParameter;
}
int tvdmytocyd_(const int *dd, const int *mm, const int *yyyy, int *cyd) {
  return dd && mm && yyyy ? Tvdmytocyd(*dd, *mm, *yyyy, cyd) : kBadParameter;
}
int tvcydtodmy_(const int *day, int *dd, int *mm, int *yyyy) {
  return day ? Tvcydtodmy(*day, dd, mm, yyyy) : kBadParameter;
}
int tvcydtodow_(const int *day, int *dow) { return day ? Tvcydtodow(*day, dow) : kBadParameter; }

int gettim_(int *hms) { return Tvgettime(hms); }

int getday_(int *yd) {
  if (!yd)
    return kBadParameter;
  int cyd = 0;
  const int rc = Tvgetday(&cyd);
  if (rc == 0)
    *yd = cyd % 100000;
  return rc;
}

#ifdef TV_TEST_HOOKS
void T0daytimeSetNow(long long t) {
  clockState().pinned = true;
  clockState().now = t;
}
void T0daytimeClearNow(void) { clockState() = Clock{}; }
#endif

} // extern "C"
