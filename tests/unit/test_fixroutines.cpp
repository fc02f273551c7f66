// The fixed-field routines: moves, integer fields, blank squeezing and cleaning, field scans,
// fractional hours, sleeping and the abort routines.
#include "tv/fixroutines.h"

#include "tv/message.h"
#include "tv/usercommon.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

TEST(FixRoutines, Moves) {
  char dst[10];
  std::memset(dst, '.', sizeof dst);
  int n = 3, off = 4;
  // The offset counts from zero: 4 puts "abc" into dst[4] to dst[6], and the dots on both sides
  // would show a stray write.
  movb_(&n, "abc", dst, &off);
  EXPECT_EQ(std::string(dst, 10), "....abc...");
  // Zero and negative counts must move nothing, so dst still holds the result of the first move.
  n = 0;
  movb_(&n, "xyz", dst, &off);
  n = -2;
  movb_(&n, "xyz", dst, &off);
  EXPECT_EQ(std::string(dst, 10), "....abc...");

  int32_t words[4] = {1, 2, 3, 4}, copy[4] = {0, 0, 0, 0};
  n = 3;
  movw_(&n, words, copy);
  EXPECT_EQ(copy[0], 1);
  EXPECT_EQ(copy[2], 3);
  EXPECT_EQ(copy[3], 0);
  n = 2;
  // Starting one word in leaves words[0] and words[3] as guards on either side of the two cleared
  // words.
  zerow_(&n, words + 1);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(words[2], 0);
  EXPECT_EQ(words[3], 4);
  n = -1;
  zerow_(&n, words);
  EXPECT_EQ(words[0], 1);

  int32_t packed[2] = {0, 0};
  movcw_("ABCDEFGH", packed, 8);
  char back[8];
  movwc_(packed, back, 8);
  EXPECT_EQ(std::string(back, 8), "ABCDEFGH");
  // The round trip alone would also pass if both routines swapped bytes the same way, so this pins
  // the first word's memory to the characters in order.
  EXPECT_EQ(std::memcmp(packed, "ABCD", 4), 0);
}

TEST(FixRoutines, IntegerFields) {
  struct Case {
    int v;
    const char *right; // cfi_
    const char *zeros; // cfj_
  } cases[] = {
      {-42, "         -42", "-00000000042"},     {42, "          42", "000000000042"},
      {0, "           0", "000000000000"},       {INT_MAX, "  2147483647", "002147483647"},
      {INT_MIN, " -2147483648", "-02147483648"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // Two bytes more than the 12 characters of a full number, so a write past them replaces a #
    // and fails the comparison.
    char field[14];
    std::memset(field, '#', sizeof field);
    cfi_(field, &c.v, 12);
    EXPECT_EQ(std::string(field, 14), std::string(c.right) + "##") << "row " << i;
    std::memset(field, '#', sizeof field);
    cfj_(field, &c.v, 14); // a longer field: the first 12 characters only
    EXPECT_EQ(std::string(field, 14), std::string(c.zeros) + "##") << "row " << i;
    std::memset(field, '#', sizeof field);
    cfi_(field, &c.v, 4); // a shorter field: its rightmost characters, never past the field
    // Skipping 8 of the 12 expected characters leaves the last 4: " -42" for -42 and "3647" for
    // INT_MAX, whose leading digits are lost without any sign of it.
    EXPECT_EQ(std::string(field, 14), std::string(c.right + 8) + std::string(10, '#'))
        << "row " << i;
  }
}

TEST(FixRoutines, SqueezeAndClean) {
  struct Case {
    std::string in, squeezed;
  } cases[] = {
      {"a   b c", "a b c  "}, {"  a", "a  "},         {"   ", "   "},
      {"ab", "ab"},           {" a  b  ", "a b    "}, {"", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    std::string f = c.in;
    // The field keeps its length: inner runs shrink to one blank, leading blanks go entirely, and
    // the room won is blank at the end. "a   b c" has 7 characters and becomes "a b c" and two
    // blanks.
    bsquez_(f.data(), static_cast<long>(f.size()));
    EXPECT_EQ(f, c.squeezed) << "row " << i << " «" << c.in << "»";
  }
  std::string dirty = std::string("a\tb\x01") + "\x7f" + "\x80\xff" + "z~";
  cleanc_(dirty.data(), static_cast<long>(dirty.size()));
  // The tab, 0x01, 0x80 and 0xff each become one blank, while 0x7f stays as it is.
  EXPECT_EQ(dirty, "a b \x7f  z~");
}

TEST(FixRoutines, FieldScans) {
  // Positions count from 1, and count is last - first + 1 with inner blanks included: " 4 2" gives
  // 2, 4 and 3. A blank or empty field gives 0 and -1, which keeps that sum at 0. The kind is 1
  // for digits only, -1 for letters only, 0 for a mix of the two and -999 for the rest.
  struct Case {
    const char *field;
    int first, last, count, kind;
  } cases[] = {
      {"     ", 0, -1, 0, -999}, {"12A", 1, 3, 3, 0},    {"123", 1, 3, 3, 1},
      {"AB", 1, 2, 2, -1},       {"1.5", 1, 3, 3, -999}, {"  42  ", 3, 4, 2, 1},
      {" 4 2", 2, 4, 3, -999},   {"", 0, -1, 0, -999},   {" x", 2, 2, 1, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    long len = static_cast<long>(std::strlen(c.field));
    // No row expects 99, so a scan that leaves either position unset fails, on blank fields too.
    int first = 99, last = 99;
    EXPECT_EQ(nchars_(c.field, &first, &last, len), c.count) << "row " << i;
    EXPECT_EQ(first, c.first) << "row " << i << " «" << c.field << "»";
    EXPECT_EQ(last, c.last) << "row " << i << " «" << c.field << "»";
    EXPECT_EQ(isdgch_(c.field, len), c.kind) << "row " << i << " «" << c.field << "»";
  }
}

TEST(FixRoutines, FractionalHours) {
  struct Case {
    // The decimal digits read as hhmmss, and the sign covers the whole value: 123036 is 12 + 30/60
    // + 36/3600 = 12.51.
    int hms;
    float hours;
  } cases[] = {
      {0, 0.0f},        {13000, 1.5f},       {-13000, -1.5f},
      {123036, 12.51f}, {235959, 23.99972f}, {1, 1.0f / 3600.0f},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_NEAR(ftime_(&c.hms), c.hours, 1e-4) << "row " << i << " hms " << c.hms;
  }
  int lowest = INT_MIN; // -214748 h 36 m 48 s, no overflow on the way
  // Floats near 214748 lie 1/64 apart, about 0.016, so the 1e-4 used above would be too strict
  // here.
  EXPECT_NEAR(ftime_(&lowest), -(214748.0 + 36.0 / 60 + 48.0 / 3600), 0.05);
}

TEST(FixRoutinesDeath, AbortWritesTheErrorLineAndExits1) {
  // In this style the child process runs the test again from its start, so the two Tvpuc calls
  // below take effect there as well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Route the error stream to descriptor 2, where the death test reads it.
  Tvpuc(2, kUcErrFd);
  Tvpuc(kOutLine, kUcErrType);
  struct Case {
    int code;
    const char *line;
  } cases[] = {{5, "Unknown command: Program called tvabort U 5\n"},
               {0, "Unknown command: Program called tvabort\n"}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EXIT(tvabort_(&c.code), ::testing::ExitedWithCode(1), c.line) << "row " << i;
  }
  short code = -3;
  // The text is a regular expression: " {27}" stands for 27 blanks, which pad OPENF to 32
  // characters. The second line has no "U" part, as with code 0 in the table above.
  EXPECT_EXIT(squak_("OPENF   ", &code, 8), ::testing::ExitedWithCode(1),
              "Unknown command: Error in OPENF {27} system return code is -3\n"
              "Unknown command: Program called tvabort\n");
  code = 0;
  squak_("OPENF", &code, 5); // a zero code returns
  // The settings were made in this process too and would outlast the death tests.
  Tvpuc(0, kUcErrType);
}
