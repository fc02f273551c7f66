// Conversion of argument texts into dates, times, decimal hours and coordinates. "Now" is
// pinned to 2005-05-03 13:45:01 UTC (day 123) unless a test computes from the clock.
#include "tv/argconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

#include "argtesting.h"
#include "testutil.h"
#include "tv/daytime.h"
#include "tv/message.h"
#include "tv/usercommon.h"

namespace {

constexpr long long kSampleNow = 1115127901; // 2005-05-03 13:45:01 UTC

// The blanks make the length larger than the text, so a twin passes only if it ignores them.
std::string padded(const char *text) { return std::string(text) + "   "; }

// With three parts, a month name puts the day first, while a numeric month means year, month, day.
// So 05/3/2005 is day 2005 of March and fails. Two parts such as 5/3 are month and day, and 3/ is
// a day of the current month.
TEST(Argctime, DateForms) {
  tvtest::PinnedNow now(kSampleNow);
  struct Case {
    const char *text;
    // The last digit tells the kind of failure: 1 for a bad form, 3 for a value out of range, 9
    // for a blank text. The tens tell the part: 2005/x/1 fails as a month name with -331,
    // 2005/5x/1 as a month number with -341.
    int rc;
    // Year times 1000 plus day of the year, or 0 on failure. May 3, 2005 is 31 + 28 + 31 + 30 + 3
    // = 123, giving 2005123. For -700 the count starts from 2005000 and lands on 2004300. A year
    // written 0099 is taken literally, so no century is added.
    int cyd;
  } cases[] = {
      {"2005123", 300, 2005123},
      {"05123", 300, 2005123},
      {"5123", 300, 2005123},
      {"55123", 300, 1955123},
      {"54123", 300, 2054123},
      {"123", 300, 2005123},
      {"2005366", -363, 0},
      {"2004366", 300, 2004366},
      {"123456", -363, 0},
      {"12345678", -301, 0},
      {"/", 310, 2005123},
      {"-", -309, 0},
      {"", -309, 0},
      {"  ", -309, 0},
      {"2005/5/3", 300, 2005123},
      {"2005-05-03", 300, 2005123},
      {"3/may/2005", 300, 2005123},
      {"3/MAY/05", 300, 2005123},
      {"3-MAY-05", 300, 2005123},
      {"3/ma/2005", -331, 0},
      {"3/septembers/2005", -331, 0},
      {"3/mayo/2005", -331, 0},
      {"1/mar/2005", 300, 2005060},
      {"1/sept/2004", 300, 2004245},
      {"5/3", 300, 2005123},
      {"3/", 300, 2005123},
      {"3//2005", -301, 0},
      {"2005//3", -301, 0},
      {"2005/2/29", -353, 0},
      {"2004/2/29", 300, 2004060},
      {"2000/2/29", 300, 2000060},
      {"1900/2/29", -353, 0},
      {"2005/13/1", -343, 0},
      {"2005/0/1", -343, 0},
      {"2005/x/1", -331, 0},
      {"2005/5x/1", -341, 0},
      {"2005/99999999/1", -343, 0},
      {"05/3/2005", -353, 0},
      {"-2005/5/3", 300, -2005123},
      {"+2005/5/3", 300, 2005123},
      {"1.5", -301, 0},
      {"1/2/3/4", -301, 0},
      {"2x05/5/3", -321, 0},
      {"99999999/5/3", -323, 0},
      {"2005/5/x", -351, 0},
      {"2005/5/", -351, 0},
      {"2005/5/99999999999999999999", -353, 0},
      {"//", -351, 0},
      {"2005/5/3 trailing", 300, 2005123},
      {"0099/1/1", 300, 99001},
      {"2147483/12/31", 300, 2147483365},
      {"-700", 300, 2004300}, // a negative day count reaches back into the previous year
      {"-5123", -363, 0},
      {"-2005123", -363, 0},
      {"$7D5", -301, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The sentinel proves that the output is written in failing rows too, where 0 is expected.
    int v = 777;
    EXPECT_EQ(Tvstrtoiyd(c.text, &v), c.rc) << "row " << i << " «" << c.text << "»";
    EXPECT_EQ(v, c.cyd) << "row " << i << " «" << c.text << "»";
    const std::string f = padded(c.text);
    v = 777;
    EXPECT_EQ(tvstrtoiyd_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
    EXPECT_EQ(v, c.cyd) << "row " << i;
  }
}

TEST(Argctime, TwoDigitYearsFollowTheClock) {
  // Expectations computed from the real clock: yy lies within Y - 50 ... Y + 49.
  const time_t t = time(nullptr);
  struct tm tm;
  // The expected year and day are taken in UTC, as the pinned times in the other tests are.
  ASSERT_NE(gmtime_r(&t, &tm), nullptr);
  const int y = tm.tm_year + 1900;
  for (int yy = 0; yy < 100; yy += 7) {
    // Starts in the current century and moves by 100 if the year leaves the window. In 2005, 98
    // becomes 2098, which is above 2054, so 1998 is expected.
    int expect = (y / 100) * 100 + yy;
    if (expect > y + 49)
      expect -= 100;
    else if (expect < y - 50)
      expect += 100;
    char text[16];
    // Two padded digits plus 001 always give five characters, so 7 becomes 07001, the first day of
    // that year.
    std::snprintf(text, sizeof text, "%02d001", yy);
    int v = 0;
    EXPECT_EQ(Tvstrtoiyd(text, &v), 300) << text;
    EXPECT_EQ(v, expect * 1000 + 1) << text << " in year " << y;
    std::snprintf(text, sizeof text, "1/jan/%02d", yy);
    EXPECT_EQ(Tvstrtoiyd(text, &v), 300) << text;
    EXPECT_EQ(v, expect * 1000 + 1) << text << " in year " << y;
  }
  int v = 0;
  EXPECT_EQ(Tvstrtoiyd("/", &v), 310);
  // tm_yday counts from 0, while the packed date counts from 1.
  EXPECT_EQ(v, y * 1000 + tm.tm_yday + 1);
}

// In 2100 the window runs from 2050 to 2149, so 49 lies in the new century and 50 and 99 in the
// old one. The form 3/ takes January from the clock.
TEST(Argctime, WindowAtTheTurnOfACentury) {
  tvtest::PinnedNow now(4102444800LL); // 2100-01-01 00:00:00 UTC
  struct Case {
    const char *text;
    int rc;
    int cyd;
  } cases[] = {
      {"49001", 300, 2149001}, {"50001", 300, 2050001},    {"00001", 300, 2100001},
      {"3/", 300, 2100003},    {"1/jan/99", 300, 2099001},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int v = 777;
    EXPECT_EQ(Tvstrtoiyd(cases[i].text, &v), cases[i].rc) << "row " << i;
    EXPECT_EQ(v, cases[i].cyd) << "row " << i;
  }
}

TEST(Argctime, SeparatedDatesWriteTheYearOnTheDebugStream) {
  tvtest::PinnedNow now(kSampleNow);
  StreamCapture debug(true);
  int v = 0;
  EXPECT_EQ(Tvstrtoiyd("2005/5/3", &v), 300);
  // 105 is 2005 counted from 1900, as in struct tm. The search allows other debug text around it.
  EXPECT_NE(debug.text().find("tm_year3 105\n"), std::string::npos) << debug.text();
}

// The sign covers the hours, minutes and seconds alike, so -1:30 gives -1 and -30. A lone colon
// means the current time, but a colon next to a number leaves the missing part at 0. Digits
// without a colon are hours, so 1230 is 1230 hours.
TEST(Argctime, TimeParts) {
  tvtest::PinnedNow now(kSampleNow);
  struct Case {
    const char *text;
    int rc;
    // Minutes or seconds above 59 fail but are still delivered, as in 12, 75, 0. Texts that cannot
    // be read or do not fit an int leave zeros in the three parts.
    int h, m, s;
  } cases[] = {
      {"13:45:01", 400, 13, 45, 1},
      {"-1:30", 400, -1, -30, 0},
      {"1:2:3:4", -401, 0, 0, 0},
      {"12:75", -433, 12, 75, 0},
      {"12:30:75", -443, 12, 30, 75},
      {"12.5", -421, 0, 0, 0},
      {"12:3x", -431, 0, 0, 0},
      {"1:2:x", -441, 0, 0, 0},
      {":", 410, 13, 45, 1},
      {"-:", 410, -13, -45, -1},
      {"", -409, 0, 0, 0},
      {"+", -409, 0, 0, 0},
      {"1230", 400, 1230, 0, 0},
      {"2147483647", 400, 2147483647, 0, 0},
      {"2147483648", -423, 0, 0, 0},
      {"-2147483648", 400, INT32_MIN, 0, 0},
      {"-2147483649", -423, 0, 0, 0},
      {"99999999999999999999", -423, 0, 0, 0},
      {"1:99999999999", -433, 0, 0, 0},
      {"1:2:99999999999", -443, 0, 0, 0},
      {":30", 400, 0, 30, 0},
      {"5:", 400, 5, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int h = 7, m = 7, s = 7;
    EXPECT_EQ(Tvstrtohms(c.text, &h, &m, &s), c.rc) << "row " << i << " «" << c.text << "»";
    EXPECT_EQ(h, c.h) << "row " << i;
    EXPECT_EQ(m, c.m) << "row " << i;
    EXPECT_EQ(s, c.s) << "row " << i;
    const std::string f = padded(c.text);
    h = m = s = 7;
    EXPECT_EQ(tvstrtohms_(f.data(), &h, &m, &s, static_cast<long>(f.size())), c.rc) << "row " << i;
    // Long long is needed here: 2147483647 hours times 10000 does not fit an int.
    EXPECT_EQ(h * 10000LL + m * 100LL + s, c.h * 10000LL + c.m * 100LL + c.s) << "row " << i;
  }
}

// A decimal text is hours with a fraction, so 12.5 becomes 12:30:00 and is stored as 123000. It is
// rounded to the nearest second with carry: 1.999999 hours is 1:59:59.9964, which becomes 20000.
TEST(Argctime, TimeAsHms) {
  tvtest::PinnedNow now(kSampleNow);
  struct Case {
    const char *text;
    int rc;
    // The packed result must fit an int: 214748:36:47 is exactly 2147483647 and one second more
    // fails. The negative side reaches one second further. Unlike the split into parts, 12:75
    // stores 0 here.
    int hms;
  } cases[] = {
      {"13:45:01", 400, 134501},
      {"12", 400, 120000},
      {"12.5", 400, 123000},
      {"1230", 400, 12300000},
      {"12:75", -403, 0},
      {"$12", -401, 0},
      {":", 410, 134501},
      {"-:", 410, -134501},
      {"-1:30", 400, -13000},
      {"", -409, 0},
      {"abc", -401, 0},
      {"1e999", -403, 0},
      {"nan", -403, 0},
      {"1:2:3:4", -401, 0},
      {"214748:36:47", 400, 2147483647},
      {"214748:36:48", -403, 0},
      {"-214748:36:48", 400, INT32_MIN},
      {"-214748:36:49", -403, 0},
      {"214749", -403, 0},
      {"214748.61305555556", 400, 2147483647},
      {"-0.5", 400, -3000},
      {"1.999999", 400, 20000},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int v = 777;
    EXPECT_EQ(Tvstrtoihr(c.text, &v), c.rc) << "row " << i << " «" << c.text << "»";
    EXPECT_EQ(v, c.hms) << "row " << i;
    const std::string f = padded(c.text);
    v = 777;
    EXPECT_EQ(tvstrtoihr_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
    EXPECT_EQ(v, c.hms) << "row " << i;
  }
}

TEST(Argctime, DecimalHours) {
  tvtest::PinnedNow now(kSampleNow);
  struct Case {
    const char *text;
    int rc;
    // Minutes above 59 fail with -483, yet the sum is stored: 12 + 75 / 60 = 13.25. A caller that
    // ignores the code would get a plausible number.
    double hours;
  } cases[] = {
      {"1:30", 450, 1.5},
      {"-1:30", 450, -1.5},
      {"2.25", 450, 2.25},
      {"$2", -451, 0.0},
      {"x", -451, 0.0},
      {"1e999", -453, 0.0},
      {"", -459, 0.0},
      {"12:75", -483, 13.25},
      {"1:2:3:4", -451, 0.0},
      {"1.5:3", -471, 0.0},
      {":", 460, 13.0 + (45 * 60 + 1) / 3600.0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    double v = 777.0;
    EXPECT_EQ(Tvstrtodhr(c.text, &v), c.rc) << "row " << i << " «" << c.text << "»";
    // Compares within a few units in the last place, since sixtieths have no exact binary form.
    EXPECT_DOUBLE_EQ(v, c.hours) << "row " << i;
    const std::string f = padded(c.text);
    v = 777.0;
    EXPECT_EQ(tvstrtodhr_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
    EXPECT_DOUBLE_EQ(v, c.hours) << "row " << i;
  }
}

TEST(Argctime, Coordinates) {
  // A lone colon means zero in a coordinate, not the current time. If it read the clock, the
  // pinned 13:45:01 would show up in those rows.
  tvtest::PinnedNow now(kSampleNow);
  struct IntCase {
    const char *text;
    int rc;
    // Degrees, minutes and seconds packed like a time, so -45.5 becomes -453000.
    int dms;
  } ints[] = {
      {"45:30", 500, 453000}, {":", 500, 0},           {"12:75", -503, 0}, {"", -509, 0},
      {"$1", -501, 0},        {"-45.5", 500, -453000}, {"1:x", -531, 0},
  };
  for (size_t i = 0; i < sizeof ints / sizeof ints[0]; ++i) {
    const IntCase &c = ints[i];
    int v = 777;
    EXPECT_EQ(Tvstrtoill(c.text, &v), c.rc) << "row " << i << " «" << c.text << "»";
    EXPECT_EQ(v, c.dms) << "row " << i;
    const std::string f = padded(c.text);
    v = 777;
    EXPECT_EQ(tvstrtoill_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
    EXPECT_EQ(v, c.dms) << "row " << i;
  }
  struct DblCase {
    const char *text;
    // The same fault has different codes in the two conversions: bad minutes in 1:x give -531 for
    // the packed form and -581 for decimal degrees.
    int rc;
    double degrees;
  } dbls[] = {
      {"45.5", 550, 45.5}, {":", 550, 0.0},  {"45:30", 550, 45.5},
      {"", -559, 0.0},     {"x", -551, 0.0}, {"1:x", -581, 0.0},
  };
  for (size_t i = 0; i < sizeof dbls / sizeof dbls[0]; ++i) {
    const DblCase &c = dbls[i];
    double v = 777.0;
    EXPECT_EQ(Tvstrtodll(c.text, &v), c.rc) << "row " << i << " «" << c.text << "»";
    EXPECT_DOUBLE_EQ(v, c.degrees) << "row " << i;
    const std::string f = padded(c.text);
    v = 777.0;
    EXPECT_EQ(tvstrtodll_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
  }
}

// Nonzero parts must agree in sign, so -1, 30, 0 is refused and -1, -30, 0 gives -13000. Minutes
// and seconds must stay below 60 in size, and a failure stores 0.
TEST(Argctime, HoursAndPartsToHms) {
  struct Case {
    int h, m, s;
    int rc;
    int hms;
  } cases[] = {
      {-1, 30, 0, -1, 0},
      {-1, -30, 0, 0, -13000},
      {13, 45, 1, 0, 134501},
      {214748, 36, 47, 0, INT32_MAX},
      {214748, 36, 48, -1, 0},
      {-214748, -36, -48, 0, INT32_MIN},
      {-214748, -36, -49, -1, 0},
      {214749, 0, 0, -1, 0},
      {0, 60, 0, -1, 0},
      {0, 0, -60, -1, 0},
      {0, 0, 0, 0, 0},
      {1, 0, -1, -1, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int v = 777;
    EXPECT_EQ(Tvhmstoihr(c.h, c.m, c.s, &v), c.rc) << "row " << i;
    EXPECT_EQ(v, c.hms) << "row " << i;
  }
  // The limit applies before rounding. The fraction .6131 of an hour is 2207.16 seconds, which
  // would round to the valid 36:47, yet the row expects a failure. NaN and infinity fail in the
  // same way.
  struct DhrCase {
    double dhr;
    int rc;
    int h, m, s;
  } dhrs[] = {
      {1.999999, 0, 2, 0, 0},      {1.5, 0, 1, 30, 0},
      {-1.5, 0, -1, -30, 0},       {214748.61305555556, 0, 214748, 36, 47},
      {214748.6131, -1, 0, 0, 0},  {-214748.61333333334, 0, -214748, -36, -48},
      {-214748.6134, -1, 0, 0, 0}, {NAN, -1, 0, 0, 0},
      {INFINITY, -1, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof dhrs / sizeof dhrs[0]; ++i) {
    const DhrCase &c = dhrs[i];
    int h = 7, m = 7, s = 7;
    EXPECT_EQ(Tvdhrtohms(c.dhr, &h, &m, &s), c.rc) << "row " << i << " " << c.dhr;
    EXPECT_EQ(h, c.h) << "row " << i;
    EXPECT_EQ(m, c.m) << "row " << i;
    EXPECT_EQ(s, c.s) << "row " << i;
    int v = 777;
    const int rc = Tvdhrtoihr(c.dhr, &v);
    EXPECT_EQ(rc, c.rc) << "row " << i;
    // On success the packed form must equal the parts found above. For 214748, 36, 47 the sum just
    // reaches the largest int without overflow.
    EXPECT_EQ(v, rc == 0 ? (c.h * 10000 + c.m * 100 + c.s) : 0) << "row " << i;
  }
}

// Century years are leap only when divisible by 400, so 2000 and 2400 are leap while 1900 and 2100
// are not. Year 0 counts as leap by the same rule.
TEST(Argctime, LeapYears) {
  struct Case {
    int year, leap;
  } cases[] = {{2004, 1}, {2005, 0}, {2000, 1}, {1900, 0}, {2100, 0}, {2400, 1}, {0, 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(Tvisleap(cases[i].year), cases[i].leap) << "row " << i;
    EXPECT_EQ(tvisleap_(&cases[i].year), cases[i].leap) << "row " << i;
  }
}

TEST(Argctime, NullOutputIsAParameterFault) {
  struct Case {
    int (*call)();
    const char *message;
  } cases[] = {
      {[] { return Tvstrtoiyd("2005123", nullptr); },
       "missing int *iyd - can't get date for token = 2005123\n"},
      {[] {
         int h = 0, m = 0;
         // One missing output out of three is enough to refuse the call.
         return Tvstrtohms("1:2", &h, &m, nullptr);
       },
       "missing int* parm - can't get time for token = 1:2\n"},
      {[] { return Tvstrtoihr("12", nullptr); },
       "missing int *ihr - can't get time for token = 12\n"},
      {[] { return Tvstrtodhr("1.5", nullptr); },
       "missing double* parm - can't get time for token = 1.5\n"},
      {[] { return Tvstrtoill("45:30", nullptr); },
       "missing int *ihr - can't get time for token = 45:30\n"},
      {[] { return tvstrtoiyd_("5123  ", nullptr, 6); },
       "missing int *iyd - can't get date for token = 5123\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // The message goes to the debug stream, and a fresh capture ties it to this row's call.
    StreamCapture debug(true);
    EXPECT_EQ(cases[i].call(), kBadParameter) << "row " << i;
    const std::string got = debug.text();
    EXPECT_NE(got.find(cases[i].message), std::string::npos) << "row " << i << ": " << got;
    EXPECT_NE(got.find("(argctime): parameter ERROR at line "), std::string::npos)
        << "row " << i << ": " << got;
  }
}

TEST(Argctime, FixedFieldsStopAtTheirLength) {
  tvtest::PinnedNow now(kSampleNow);
  const char field[] = {'5', '1', '2', '3', '4', '5'};
  int v = 0;
  // With length 4 the text is 5123, year 5 and day 123. Reading further would give 51234 or 512345
  // and a different result.
  EXPECT_EQ(tvstrtoiyd_(field, &v, 4), 300);
  EXPECT_EQ(v, 2005123);
  const char nul[] = {'1', '2', '\0', '3', '0'};
  // The NUL ends the field after "12", so the digits behind it do not count and the result is 12
  // hours.
  EXPECT_EQ(tvstrtoihr_(nul, &v, 5), 400);
  EXPECT_EQ(v, 120000);
}

// A clock at 0 counts as unavailable, so the forms that mean "now" must fail rather than yield
// 1970. The date gives -303, the time -401, and the outputs are cleared to 0.
TEST(Argctime, StoppedClockFailsTheCurrentForms) {
  tvtest::PinnedNow now(0);
  int v = 777, h = 7, m = 7, s = 7;
  EXPECT_EQ(Tvstrtoiyd("/", &v), -303);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(Tvstrtohms(":", &h, &m, &s), -401);
  EXPECT_EQ(h * 10000 + m * 100 + s, 0);
}

} // namespace
