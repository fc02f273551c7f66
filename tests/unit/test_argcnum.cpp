// Numeric conversion of argument texts: hexadecimal, integer, double, and their twins.
#include "tv/argconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "argtesting.h"
#include "tv/message.h"
#include "tv/usercommon.h"

namespace {

// The same text as a blank-padded field of its length plus four blanks.
std::string padded(const char *text) { return std::string(text) + "    "; }

// Conversion skips leading blanks and stops at the next blank, so "  42 junk" is 42 while "12abc"
// is refused. A D works as an exponent letter, making 1D3 equal to 1000, and $FFFFFFFF fills the
// 32 bits and reads as -1.
TEST(Argcnum, Integer) {
  struct Case {
    const char *text;
    int rc;
    // A fraction is an error that still delivers a value, rounded half away from zero: 1.5 gives 2
    // and -2.5 gives -3. The other failures store 0. The limits apply before rounding, so
    // 2147483647.4 is refused although it would round to a valid int.
    int value;
  } cases[] = {
      {"42", 100, 42},
      {"  42 junk", 100, 42},
      {"-7", 100, -7},
      {"1.5", -102, 2},
      {"-2.5", -102, -3},
      {"3.0", 100, 3},
      {"1D3", 100, 1000},
      {"1d3", 100, 1000},
      {"$1F", 110, 31},
      {"$FFFFFFFF", 110, -1},
      {"2147483648", -103, 0},
      {"-2147483648", 100, INT32_MIN},
      {"2147483647", 100, INT32_MAX},
      {"99999999999999999999999999", -103, 0},
      {"2147483647.4", -103, 0},
      {"2147483647.0", 100, INT32_MAX},
      {"2147483647.6", -103, 0},
      {"-2147483648.4", -103, 0},
      {"-2147483647.5", -102, INT32_MIN},
      {"-2147483648.6", -103, 0},
      {"abc", -101, 0},
      {"12abc", -101, 0},
      {"", -109, 0},
      {"     ", -109, 0},
      {nullptr, -109, 0},
      {"$", -111, 0},
      {"$G", -111, 0},
      {"$100000000", -113, 0},
      {"1e999", -103, 0},
      {"nan", -101, 0},
      {"-", -101, 0},
      {"0.49", -102, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // No row expects 777, so an output left untouched shows up, also where a failure must store 0.
    int v = 777;
    // A null char pointer must not be streamed, so the message shows an empty text instead.
    EXPECT_EQ(Tvstrtoint(c.text, &v), c.rc) << "row " << i << " «" << (c.text ? c.text : "") << "»";
    EXPECT_EQ(v, c.value) << "row " << i;
    // The row has no padded form, since building a std::string from null is undefined.
    if (!c.text)
      continue;
    const std::string f = padded(c.text);
    v = 777;
    EXPECT_EQ(tvstrtoint_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
    EXPECT_EQ(v, c.value) << "row " << i;
  }
}

// Overflow is a failure that stores 0, while 1e-999 underflows to 0 and succeeds. Hexadecimal
// texts keep the 32-bit signed reading: $FFFFFFFF is -1.0 and $1FFFFFFFF is refused.
TEST(Argcnum, Double) {
  struct Case {
    const char *text;
    int rc;
    double value;
  } cases[] = {
      {"1.5d2", 200, 150.0},     {"1.5D2", 200, 150.0},    {"$10", 210, 16.0},
      {"1e999", -203, 0.0},      {"-1e999", -203, 0.0},    {"1.2.3", -201, 0.0},
      {"", -209, 0.0},           {"  2.25  x", 200, 2.25}, {"$", -211, 0.0},
      {"$1FFFFFFFF", -213, 0.0}, {"1e-999", 200, 0.0},     {"-0.5", 200, -0.5},
      {"x", -201, 0.0},          {"$FFFFFFFF", 210, -1.0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    double v = 777.0;
    EXPECT_EQ(Tvstrtodbl(c.text, &v), c.rc) << "row " << i << " «" << c.text << "»";
    EXPECT_DOUBLE_EQ(v, c.value) << "row " << i;
    const std::string f = padded(c.text);
    v = 777.0;
    EXPECT_EQ(tvstrtodbl_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
    EXPECT_DOUBLE_EQ(v, c.value) << "row " << i;
  }
}

// The dollar sign is optional here. The value and not the digit count sets the limit: 25 digits
// that are zeros up to a final 1 pass, while $100000000 needs a 33rd bit and gives -13. The
// integer and double conversions return these codes moved by 100 and 200, as in -111 and -211 for
// a lone dollar sign.
TEST(Argcnum, Hexadecimal) {
  struct Case {
    const char *text;
    int rc;
    int value;
  } cases[] = {
      {"$FFFFFFFF", 10, -1},
      {"FF", 10, 255},
      {"$7fffffff", 10, INT32_MAX},
      {"$", -11, 0},
      {"$1G", -11, 0},
      {"$100000000", -13, 0},
      {"", -19, 0},
      {"   ", -19, 0},
      {"$0000000000000000000000001", 10, 1},
      {"$FFFFFFFFFFFFFFFFFFFFFFFFFF", -13, 0},
      {"  $1F rest", 10, 31},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int v = 777;
    EXPECT_EQ(Tvstrtohex(c.text, &v), c.rc) << "row " << i << " «" << c.text << "»";
    EXPECT_EQ(v, c.value) << "row " << i;
    const std::string f = padded(c.text);
    v = 777;
    EXPECT_EQ(tvstrtohex_(f.data(), &v, static_cast<long>(f.size())), c.rc) << "row " << i;
    EXPECT_EQ(v, c.value) << "row " << i;
  }
}

TEST(Argcnum, FixedFieldsEndAtTheirLengthOrAtANul) {
  // The field is read only up to its length: the digits after it are not part of the value.
  const char field[] = {'1', '2', ' ', ' ', '9', '9'};
  int v = 777;
  EXPECT_EQ(tvstrtoint_(field, &v, 4), 100);
  EXPECT_EQ(v, 12);
  const char nul[] = {'3', '4', '\0', '5', '6'};
  // The length covers five characters, but the NUL after "34" ends the text first.
  EXPECT_EQ(tvstrtoint_(nul, &v, 5), 100);
  EXPECT_EQ(v, 34);
  // A zero length counts as a blank text, and so does a null field on the next line.
  EXPECT_EQ(tvstrtoint_(field, &v, 0), -109);
  EXPECT_EQ(tvstrtoint_(nullptr, &v, 5), -109);
  const char dollar[] = {'$'};
  // The array ends right after the dollar sign, so the twin may not rely on a terminator behind
  // the length.
  EXPECT_EQ(tvstrtohex_(dollar, &v, 1), -11);
}

TEST(Argcnum, NullOutputIsAParameterFault) {
  struct Case {
    // Lambdas without captures convert to plain function pointers, so calls with different
    // signatures fit in one table.
    int (*call)();
    const char *message;
  } cases[] = {
      {[] { return Tvstrtoint("12", nullptr); },
       "missing int *value - can't get value for token = 12\n"},
      {[] { return Tvstrtodbl("1.5", nullptr); },
       "missing double *value - can't get value for token = 1.5\n"},
      {[] { return Tvstrtohex("$1F", nullptr); },
       "missing int *value - can't get hex value for token = $1F\n"},
      {[] { return tvstrtoint_("7   ", nullptr, 4); },
       "missing int *value - can't get value for token = 7\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // A new capture for each row keeps an earlier row's message from satisfying this one.
    StreamCapture debug(true);
    EXPECT_EQ(cases[i].call(), kBadParameter) << "row " << i;
    const std::string got = debug.text();
    // Searching for parts of the text leaves the source line number in the message free to change.
    EXPECT_NE(got.find(cases[i].message), std::string::npos) << "row " << i << ": " << got;
    EXPECT_NE(got.find("(argcnum): parameter ERROR at line "), std::string::npos)
        << "row " << i << ": " << got;
  }
}

} // namespace
