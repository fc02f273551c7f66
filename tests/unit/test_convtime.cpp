// Validation of the date and time forms and the conversions between them.
#include "tv/daytime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// The rows fix which code wins when several apply. A value outside 1900001 to 9999365 gives -3, a
// year outside the accepted span gives -1, and a day the year does not have gives -2. So 1900000
// is -3 rather than -1, and 1969365, a real day, is -1. The upper end is a single day: 2100001
// passes and 2100002 does not.
TEST(Convtime, CydokOrderOfTests) {
  struct Case {
    int cyd;
    int rc;
  } cases[] = {
      {2000366, 0},  {2004366, 0},   {2001366, -2}, {1970000, -2}, {1969365, -1},
      {1900001, -1}, {2100001, 0},   {2100002, -1}, {1900000, -3}, {9999366, -3},
      {1970001, 0},  {2005123, 0},   {2005000, -2}, {2005367, -2}, {9999365, -1},
      {0, -3},       {-2005123, -3}, {INT_MAX, -3}, {INT_MIN, -3}, {2038019, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(Tvcydok(cases[i].cyd), cases[i].rc) << "row " << i << " cyd " << cases[i].cyd;
    // The names with a trailing underscore are the Fortran entry points, which take their
    // arguments by address and must give the same answers.
    EXPECT_EQ(tvcydok_(&cases[i].cyd), cases[i].rc) << "row " << i;
  }
}

// Tvhmsok looks only at the digit pairs, minutes before seconds, so 6060 gives -3 and 990000
// passes. TvIsTimeOfDay first requires 0 to 235959, so -5960 is -1 there although its seconds
// alone would give -4.
TEST(Convtime, HmsokAndTimeOfDay) {
  struct Case {
    int hms;
    int ok;  // Tvhmsok
    int tod; // TvIsTimeOfDay
  } cases[] = {
      {126000, -3, -3}, {125960, -4, -4}, {990000, 0, -1},  {-5960, -4, -1},
      {240000, 0, -1},  {235959, 0, 0},   {0, 0, 0},        {-6000, -3, -1},
      {6060, -3, -3},   {INT_MIN, 0, -1}, {INT_MAX, 0, -1}, {-134501, 0, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(Tvhmsok(c.hms), c.ok) << "row " << i << " hms " << c.hms;
    EXPECT_EQ(TvIsTimeOfDay(c.hms), c.tod) << "row " << i << " hms " << c.hms;
    EXPECT_EQ(tvhmsok_(&c.hms), c.ok) << "row " << i;
    EXPECT_EQ(tvistimeofday_(&c.hms), c.tod) << "row " << i;
  }
}

// Two-digit years 70 to 99 fall in the 1900s and 00 to 69 in the 2000s: 70001 becomes 1970001 and
// 69365 becomes 2069365. From 100000 up the value is passed through unchecked, even INT_MAX.
TEST(Convtime, YdWindowAndBack) {
  struct Case {
    int in;
    int rc;
    int cyd; // unchanged sentinel when rc != 0
  } cases[] = {
      {69365, 0, 2069365},   {70001, 0, 1970001},   {99999, 0, 1999999}, {100000, 0, 100000},
      {2005123, 0, 2005123}, {5123, 0, 2005123},    {1, 0, 2000001},     {0, -1, 777},
      {-5, -1, 777},         {INT_MAX, 0, INT_MAX},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The value 777 is no result of any row, so finding it afterwards proves that a refused input
    // left the output alone.
    int out = 777;
    EXPECT_EQ(Tvydtocyd(c.in, &out), c.rc) << "row " << i << " in " << c.in;
    EXPECT_EQ(out, c.cyd) << "row " << i;
    out = 777;
    EXPECT_EQ(tvydtocyd_(&c.in, &out), c.rc) << "row " << i;
    EXPECT_EQ(out, c.cyd) << "row " << i;
  }
  int yd = 777;
  // The way back drops the century, 2005123 leaving 5123.
  EXPECT_EQ(Tvcydtoyd(2005123, &yd), 0);
  EXPECT_EQ(yd, 5123);
  EXPECT_EQ(Tvcydtoyd(1999365, &yd), 0);
  EXPECT_EQ(yd, 99365);
  yd = 777;
  EXPECT_EQ(Tvcydtoyd(0, &yd), -1);
  EXPECT_EQ(yd, 777);
  const int cyd = 2069001;
  EXPECT_EQ(tvcydtoyd_(&cyd, &yd), 0);
  EXPECT_EQ(yd, 69001);
}

// The two forms differ by 1900000, so 2005123 pairs with 105123. Unlike the two-digit conversions,
// these write their output even when the date is refused, and the code returned in both directions
// is the verdict on the seven-digit date.
TEST(Convtime, IydAlwaysWritten) {
  struct Case {
    int cyd;
    int iyd;
    int rc;
  } cases[] = {
      {2005123, 105123, 0},  {1969001, 69001, -1}, {1999365, 99365, 0},
      {2001366, 101366, -2}, {1900000, 0, -3},     {2100002, 200002, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int out = 777;
    EXPECT_EQ(Tvcydtoiyd(c.cyd, &out), c.rc) << "row " << i << " cyd " << c.cyd;
    EXPECT_EQ(out, c.iyd) << "row " << i;
    out = 777;
    EXPECT_EQ(Tviydtocyd(c.iyd, &out), c.rc) << "row " << i << " iyd " << c.iyd;
    EXPECT_EQ(out, c.cyd) << "row " << i;
    EXPECT_EQ(tvcydtoiyd_(&c.cyd, &out), c.rc) << "row " << i;
    EXPECT_EQ(tviydtocyd_(&c.iyd, &out), c.rc) << "row " << i;
  }
  // Values whose sum leaves 32 bits: written as the 32-bit word, reported as no date.
  int out = 0;
  EXPECT_EQ(Tviydtocyd(INT_MAX, &out), -3);
  EXPECT_EQ(Tvcydtoiyd(INT_MIN, &out), -3);
}

// Equal arguments match without being valid dates, as -1 and -1 do. Across the forms the
// difference of 1900000 is not enough: 69001 and 1969001 have it but do not match, 1969001 being a
// date Tvcydok refuses.
TEST(Convtime, SameDayInEitherForm) {
  struct Case {
    int a, b, same;
  } cases[] = {
      {105123, 2005123, 1}, {2005123, 105123, 1}, {99365, 1999365, 1}, {2005123, 2005124, 0},
      {105123, 105123, 1},  {105123, 105124, 0},  {69001, 1969001, 0}, {INT_MAX, 0, 0},
      {0, INT_MAX, 0},      {-1, -1, 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(TvSameiydcyd(c.a, c.b), c.same) << "row " << i << " " << c.a << " " << c.b;
    EXPECT_EQ(tvsameiydcyd_(&c.a, &c.b), c.same) << "row " << i;
  }
}

// Fractions of a second are cut, not rounded: 3723999.9 ms is 3723 whole seconds, or 1:02:03. The
// end of the day is included and gives 240000, which TvIsTimeOfDay would refuse. A NaN fails every
// comparison, so the range test must be one that it cannot slip through.
TEST(Convtime, MillisecondsToHms) {
  struct Case {
    double ms;
    int rc;
    int hms;
  } cases[] = {
      {3723999.9, 0, 10203},   {86400000.0, 0, 240000}, {-0.5, -1, 777}, {0.0, 0, 0},
      {49501000.0, 0, 134501}, {86400000.5, -1, 777},   {NAN, -1, 777},  {INFINITY, -1, 777},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int out = 777;
    EXPECT_EQ(Tvmstohms(c.ms, &out), c.rc) << "row " << i << " ms " << c.ms;
    EXPECT_EQ(out, c.hms) << "row " << i;
    out = 777;
    EXPECT_EQ(tvmstohms_(&c.ms, &out), c.rc) << "row " << i;
    EXPECT_EQ(out, c.hms) << "row " << i;
  }
}

TEST(Convtime, NullPointersAreRefused) {
  EXPECT_EQ(Tvydtocyd(5123, nullptr), kBadParameter);
  EXPECT_EQ(Tvcydtoiyd(2005123, nullptr), kBadParameter);
  EXPECT_EQ(Tviydtocyd(105123, nullptr), kBadParameter);
  EXPECT_EQ(Tvmstohms(1.0, nullptr), kBadParameter);
  EXPECT_EQ(tvcydok_(nullptr), kBadParameter);
  // This function answers yes or no, so null arguments give 0, not the same day, instead of an
  // error code.
  EXPECT_EQ(tvsameiydcyd_(nullptr, nullptr), 0);
}

} // namespace
