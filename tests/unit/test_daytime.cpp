// The clock and the calendar steps: day-time seconds, stepping dates and times, day-month-
// year, day of week, and the current date and time (with "now" pinned by the test hook).
#include "testutil.h"
#include "tv/daytime.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>

namespace {

// Runs the calendar and clock functions over tables of inputs and compares return code and outputs
// with fixed answers. Most rows go through two entries, one taking its inputs by value and one
// with a trailing underscore taking pointers, and the two must agree. Packed days and times are
// turned into seconds and back, stepped, split into day, month and year, and given a weekday. The
// system's timegm and gmtime_r act as an independent reference over the months from 1970 to 2099.
// The closing tests read the current time, first from a pinned clock and then from the real one.
TEST(Daytime, DaytimeToSeconds) {
  struct Case {
    // A day is year * 1000 + day of year, and 5123 is read as 2005123. hms holds the digits
    // HHMMSS, so 126000 is 12:60:00 and gives -4, while a bad or unsupported day gives -3. A time
    // of 1000000 moves one day on here (86400 seconds), whereas IncrementTime takes the same
    // number as 100 hours.
    int day, hms, rc, seconds;
  } cases[] = {
      {1970001, 0, 0, 0},
      {2000001, 0, 0, 946684800},
      {2005123, 134501, 0, 1115127901},
      {5123, 134501, 0, 1115127901},
      {1972060, 0, 0, 68169600},
      {1970001, 1000000, 0, 86400},
      {2005123, 126000, -4, 777},
      {2001366, 0, -3, 777},
      {0, 0, -3, 777},
      {-5123, 0, -3, 777},
      {1969365, 0, -3, 777},
      {1970002, -10000, 0, 86400 - 3600},
      {2038019, 31407, 0, INT_MAX},
      {2038019, 31408, -3, 777}, // the count would leave 32 bits
      {2100001, 0, -3, 777},
      {2038018, 1000000, 0, INT_MAX - (3 * 3600 + 14 * 60 + 7)}, // 2038-01-19 00:00:00
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // 777 is the mark for an untouched output: rows with a negative code expect it back, so a
    // refused call must not write its result.
    int s = 777;
    EXPECT_EQ(Tvdaytimetosec(c.day, c.hms, &s), c.rc) << "row " << i;
    EXPECT_EQ(s, c.seconds) << "row " << i;
    s = 777;
    EXPECT_EQ(tvdaytimetosec_(&c.day, &c.hms, &s), c.rc) << "row " << i;
    EXPECT_EQ(s, c.seconds) << "row " << i;
  }
}

TEST(Daytime, SecondsToDaytimeMatchesTheSystemCalendar) {
  struct Case {
    // The way back accepts more than the way there: -1 becomes 1969365 235959, a day that
    // Tvdaytimetosec refuses.
    int seconds, cyd, hms;
  } cases[] = {
      {0, 1970001, 0},           {1115127901, 2005123, 134501}, {68169600, 1972060, 0},
      {INT_MAX, 2038019, 31407}, {-1, 1969365, 235959},         {951782400, 2000060, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int cyd = 0, hms = 0;
    EXPECT_EQ(Tvsectodaytime(c.seconds, &cyd, &hms), 0) << "row " << i;
    EXPECT_EQ(cyd, c.cyd) << "row " << i;
    EXPECT_EQ(hms, c.hms) << "row " << i;
    EXPECT_EQ(tvsectodaytime_(&c.seconds, &cyd, &hms), 0) << "row " << i;
  }
  // Round trip over every day of the supported span that fits the count.
  for (int y = 1970; y <= 2037; ++y)
    for (int d = 1; d <= (y % 4 == 0 ? 366 : 365); ++d) {
      // The plain y % 4 test is enough because 2000, the one century year in this span, is a leap
      // year. The span stops at 2037 since the count ends during 2038019.
      const int day = y * 1000 + d;
      int s = 0, cyd = 0, hms = 0;
      // The last second of the day is used because an error of one second upwards would show up as
      // the next day.
      ASSERT_EQ(Tvdaytimetosec(day, 235959, &s), 0) << day;
      ASSERT_EQ(Tvsectodaytime(s, &cyd, &hms), 0) << day;
      ASSERT_EQ(cyd, day);
      ASSERT_EQ(hms, 235959) << day;
    }
}

TEST(Daytime, IncrementTime) {
  struct Case {
    // The step is packed as HHMMSS with a sign, so 7000 is 70 minutes and gives -5, and 1000000 is
    // 100 hours, or 4 days and 4 hours. INT_MIN has no positive counterpart in an int, yet its
    // digits must still be read: 214748:36:48 is 773095008 seconds.
    int day, hms, inc, rc, cyd, ohms;
  } cases[] = {
      {2005365, 230000, 20000, 0, 2006001, 10000},
      {2006001, 10000, -20000, 0, 2005365, 230000},
      {2005123, 0, 7000, -5, 777, 777},
      {2005123, 0, -7000, -5, 777, 777},
      {2005123, 0, 6000, -5, 777, 777},
      {2005123, 0, 1000000, 0, 2005127, 40000}, // 100 hours
      {2005000, 0, 1, -1, 777, 777},
      {0, 0, 1, -1, 777, 777},
      {2005123, 6000, 1, -2, 777, 777},
      {2040001, 0, 1, -3, 777, 777},                // beyond the 32-bit count
      {2038019, 31407, 1, -4, 777, 777},            // the step leaves the count
      {2038019, 31407, INT_MIN, 0, 2013202, 63719}, // 214748:36:48 back: 1374388639
      {5123, 134501, 5959, 0, 2005123, 144500},
      {1970001, 0, -1, 0, 1969365, 235959},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int cyd = 777, hms = 777;
    EXPECT_EQ(Tvinctime(c.day, c.hms, c.inc, &cyd, &hms), c.rc) << "row " << i;
    EXPECT_EQ(cyd, c.cyd) << "row " << i;
    EXPECT_EQ(hms, c.ohms) << "row " << i;
    // Both outputs go back to the mark, or the results of the first call could pass for those of
    // the second.
    cyd = hms = 777;
    EXPECT_EQ(tvinctime_(&c.day, &c.hms, &c.inc, &cyd, &hms), c.rc) << "row " << i;
    EXPECT_EQ(cyd, c.cyd) << "row " << i;
  }
}

TEST(Daytime, IncrementDay) {
  struct Case {
    // A step of 0 still writes the day in its long form, 5123 to 2005123. From 2038019 one more
    // day passes the 32-bit count (-3), and the two extreme steps must be refused in the same way
    // instead of wrapping round.
    int day, n, rc, cyd;
  } cases[] = {
      {2004060, -1, 0, 2004059},
      {2004366, 1, 0, 2005001},
      {5123, 0, 0, 2005123},
      {2005123, 365, 0, 2006123},
      {1970001, -1, 0, 1969365},
      {2001366, 1, -1, 777},
      {-1, 1, -1, 777},
      {2040001, 1, -2, 777},
      {2038019, 1, -3, 777},
      {2005123, INT_MAX, -3, 777},
      {2005123, INT_MIN, -3, 777},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int cyd = 777;
    EXPECT_EQ(Tvincday(c.day, c.n, &cyd), c.rc) << "row " << i;
    EXPECT_EQ(cyd, c.cyd) << "row " << i;
    cyd = 777;
    EXPECT_EQ(tvincday_(&c.day, &c.n, &cyd), c.rc) << "row " << i;
    EXPECT_EQ(cyd, c.cyd) << "row " << i;
  }
}

TEST(Daytime, DayMonthYear) {
  struct Case {
    // The codes tell which part was refused: -1 the year (1970 to 2100 pass), -2 the month, -3 the
    // day within that month. 2100 is no leap year, so its last day is 365.
    int dd, mm, yyyy, rc, cyd;
  } cases[] = {
      {29, 2, 2004, 0, 2004060},  {29, 2, 2005, -3, 777},   {1, 13, 2005, -2, 777},
      {1, 1, 1969, -1, 777},      {3, 5, 2005, 0, 2005123}, {31, 12, 2004, 0, 2004366},
      {1, 1, 1970, 0, 1970001},   {0, 1, 2005, -3, 777},    {32, 1, 2005, -3, 777},
      {31, 4, 2005, -3, 777},     {1, 0, 2005, -2, 777},    {1, 1, 2101, -1, 777},
      {31, 12, 2100, 0, 2100365},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int cyd = 777;
    EXPECT_EQ(Tvdmytocyd(c.dd, c.mm, c.yyyy, &cyd), c.rc) << "row " << i;
    EXPECT_EQ(cyd, c.cyd) << "row " << i;
    cyd = 777;
    EXPECT_EQ(tvdmytocyd_(&c.dd, &c.mm, &c.yyyy, &cyd), c.rc) << "row " << i;
    EXPECT_EQ(cyd, c.cyd) << "row " << i;
    // The limit leaves out one good row, 2100365, from the way back.
    if (c.rc == 0 && c.cyd <= 2100001) { // and back
      int dd = 0, mm = 0, yyyy = 0;
      EXPECT_EQ(Tvcydtodmy(c.cyd, &dd, &mm, &yyyy), 0) << "row " << i;
      // The three parts are packed into one number so that one comparison covers them: 3 May 2005
      // becomes 3052005.
      EXPECT_EQ(dd * 1000000 + mm * 10000 + yyyy, c.dd * 1000000 + c.mm * 10000 + c.yyyy)
          << "row " << i;
    }
  }
  int dd = 0, mm = 0, yyyy = 0;
  EXPECT_EQ(Tvcydtodmy(2004060, &dd, &mm, &yyyy), 0);
  EXPECT_EQ(dd, 29);
  EXPECT_EQ(mm, 2);
  EXPECT_EQ(yyyy, 2004);
  const int yd = 5123;
  EXPECT_EQ(tvcydtodmy_(&yd, &dd, &mm, &yyyy), 0);
  EXPECT_EQ(dd * 1000000 + mm * 10000 + yyyy, 3052005);
  EXPECT_EQ(Tvcydtodmy(2001366, &dd, &mm, &yyyy), -1);
  EXPECT_EQ(Tvcydtodmy(1969001, &dd, &mm, &yyyy), -1);
}

TEST(Daytime, DayOfWeekMatchesTheSystemCalendar) {
  struct Case {
    // Weekdays count from Sunday as 0, as in tm_wday: 1970001 was a Thursday, 4.
    int day, rc, dow;
  } cases[] = {
      {2005123, 0, 2}, {1970001, 0, 4},    {5123, 0, 2},
      {2000060, 0, 2}, {2001366, -1, 777}, {0, -1, 777},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int dow = 777;
    EXPECT_EQ(Tvcydtodow(c.day, &dow), c.rc) << "row " << i;
    EXPECT_EQ(dow, c.dow) << "row " << i;
    dow = 777;
    EXPECT_EQ(tvcydtodow_(&c.day, &dow), c.rc) << "row " << i;
    EXPECT_EQ(dow, c.dow) << "row " << i;
  }
  // Every first of month of the span, against the system's own breakdown.
  for (int y = 1970; y < 2100; ++y)
    for (int m = 1; m <= 12; ++m) {
      int cyd = 0, dow = 0, dd = 0, mm = 0, yyyy = 0;
      ASSERT_EQ(Tvdmytocyd(1, m, y, &cyd), 0);
      ASSERT_EQ(Tvcydtodow(cyd, &dow), 0) << cyd;
      ASSERT_EQ(Tvcydtodmy(cyd, &dd, &mm, &yyyy), 0) << cyd;
      struct tm tm = {};
      tm.tm_mday = 1;
      tm.tm_mon = m - 1;
      tm.tm_year = y - 1900;
      const time_t t = timegm(&tm);
      struct tm back;
      ASSERT_NE(gmtime_r(&t, &back), nullptr);
      EXPECT_EQ(dow, back.tm_wday) << cyd;
      // tm_yday starts at 0 and the packed day at 1, hence the added 1.
      EXPECT_EQ(cyd, y * 1000 + back.tm_yday + 1);
      EXPECT_EQ(dd * 100 + mm, 100 + m) << cyd;
      EXPECT_EQ(yyyy, y) << cyd;
    }
}

TEST(Daytime, CurrentDateAndTimeFromThePinnedClock) {
  tvtest::PinnedNow now(1115127901); // 2005-05-03 13:45:01 UTC
  int cyd = 0, hms = 0;
  EXPECT_EQ(Tvgetdaytime(&cyd, &hms), 0);
  EXPECT_EQ(cyd, 2005123);
  EXPECT_EQ(hms, 134501);
  cyd = hms = 0;
  EXPECT_EQ(tvgetdaytime_(&cyd, &hms), 0);
  // The factor is a long long because 2005123 * 1000000 does not fit an int.
  EXPECT_EQ(cyd * 1000000LL + hms, 2005123134501LL);
  cyd = 0;
  EXPECT_EQ(Tvgetday(&cyd), 0);
  EXPECT_EQ(cyd, 2005123);
  cyd = 0;
  EXPECT_EQ(tvgetday_(&cyd), 0);
  EXPECT_EQ(cyd, 2005123);
  hms = 0;
  EXPECT_EQ(Tvgettime(&hms), 0);
  EXPECT_EQ(hms, 134501);
  hms = 0;
  EXPECT_EQ(gettim_(&hms), 0);
  EXPECT_EQ(hms, 134501);
  int yd = 0;
  // This entry gives the short form of the day, 5123, where the others above give 2005123.
  EXPECT_EQ(getday_(&yd), 0);
  EXPECT_EQ(yd, 5123);
}

TEST(Daytime, ClockReadingZeroIsAFailure) {
  // A pinned 0 stands for a failed clock, although 0 is a good count for Tvsectodaytime.
  tvtest::PinnedNow now(0);
  int cyd = 777, hms = 777, yd = 777;
  EXPECT_EQ(Tvgetdaytime(&cyd, &hms), -1);
  EXPECT_EQ(Tvgetday(&cyd), -1);
  EXPECT_EQ(Tvgettime(&hms), -1);
  EXPECT_EQ(getday_(&yd), -1);
  EXPECT_EQ(cyd, 777);
  EXPECT_EQ(hms, 777);
  EXPECT_EQ(yd, 777);
}

TEST(Daytime, SystemClockAgreesWithTheSystemBreakdown) {
  int cyd = 0, hms = 0;
  // Reading the clock on both sides keeps the test steady when a second ticks over during the
  // call.
  const time_t before = time(nullptr);
  ASSERT_EQ(Tvgetdaytime(&cyd, &hms), 0);
  const time_t after = time(nullptr);
  int s = 0;
  ASSERT_EQ(Tvdaytimetosec(cyd, hms, &s), 0);
  EXPECT_GE(s, before);
  EXPECT_LE(s, after);
}

} // namespace
