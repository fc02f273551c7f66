// The argument error reports, ordinal texts and the fetches of the current command.
#include "tv/argcmd.h"

#include "argtesting.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using ArgCmd = ArgTest;

// ASSERT_GT and ASSERT_EQ return only from this helper, so a test goes on after a failed parse,
// with the failure recorded. T0cmdparse must give a handle above zero. T0cmdput then makes that
// handle the current command, which is what the Tvcmd fetches in the tests read.
void makeCurrent(const std::string &text) {
  int h = T0cmdparse(text.c_str(), nullptr);
  ASSERT_GT(h, 0) << text;
  ASSERT_EQ(T0cmdput(h), 0) << text;
}

// Prefixes every report line with the command word as the error stream does.
std::string lines(const std::string &word, std::initializer_list<const char *> body) {
  std::string out;
  // An empty entry becomes the word and a colon with no blank after it: lines("CMD", {"", "Invalid
  // scale."}) gives "CMD:", a newline, "CMD: Invalid scale." and a newline.
  for (const char *l : body)
    out += *l ? word + ": " + l + "\n" : word + ":\n";
  return out;
}

// Only 1 and -1 are spelled out; other numbers keep their digits and sign and take a suffix. The
// last digit picks the suffix except for endings 11 to 13, so 101 gives "101st" but 111 gives
// "111th". The smallest int is in the table because its magnitude does not fit an int, so code
// that simply negated it would overflow.
TEST_F(ArgCmd, Ordinals) {
  struct Case {
    int n;
    const char *text;
  } cases[] = {{1, "first"},   {-1, "-first"}, {2, "2nd"},
               {3, "3rd"},     {4, "4th"},     {11, "11th"},
               {12, "12th"},   {13, "13th"},   {21, "21st"},
               {22, "22nd"},   {0, "0th"},     {101, "101st"},
               {111, "111th"}, {-2, "-2nd"},   {-2147483647 - 1, "-2147483648th"}};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_STREQ(Tvitonth(cases[i].n), cases[i].text) << "row " << i;
}

// One value per typed fetch. The first four deliver an int, the last three a double.
enum Kind { kInt, kIyd, kIhr, kIll, kDbl, kDhr, kDll };

// Lets one table drive fetches with different signatures. The fetched value is dropped and only
// the return code goes back, since the table checks codes and report text.
int fetch(Kind kind, const char *pattern, int position, const char *desc, double dflt, double lo,
          double hi) {
  int iv = 0;
  double dv = 0;
  // A double holds any 32-bit int exactly, so limits such as 235959 survive the trip through the
  // table unchanged.
  auto i = [](double v) { return static_cast<int>(v); };
  switch (kind) {
  case kInt:
    return Tvcmdint(pattern, position, desc, i(dflt), i(lo), i(hi), &iv);
  case kIyd:
    return Tvcmdiyd(pattern, position, desc, i(dflt), i(lo), i(hi), &iv);
  case kIhr:
    return Tvcmdihr(pattern, position, desc, i(dflt), i(lo), i(hi), &iv);
  case kIll:
    return Tvcmdill(pattern, position, desc, i(dflt), i(lo), i(hi), &iv);
  case kDbl:
    return Tvcmddbl(pattern, position, desc, dflt, lo, hi, &dv);
  case kDhr:
    return Tvcmddhr(pattern, position, desc, dflt, lo, hi, &dv);
  case kDll:
    return Tvcmddll(pattern, position, desc, dflt, lo, hi, &dv);
  }
  // Reached only for a value outside the enum. No row expects code 0, so such a row would fail.
  return 0;
}

// The expected reports share one frame: an empty line, "Invalid ..." if there is a description,
// the offending argument, a hint, and an empty line. The hint is a range when the value is out of
// bounds and an ARGHELP line when its form is wrong.
TEST_F(ArgCmd, FailedFetchesAreExplained) {
  // Fifty characters of command word use up most of the line width. The report then cuts the
  // description after "of the ", shortens "argument" to "arg", and drops both the keyword name and
  // the quoted description.
  const std::string longWord(50, 'L');
  struct Case {
    std::string command;
    Kind kind;
    // BAN.D matches both BAN= and BAND=. The report shows the keyword as it was typed, so the
    // BAN=0 row expects "BAN=".
    const char *pattern;
    int position;
    // A null description removes the "Invalid ..." line and the quoted words in the hint.
    const char *desc;
    // A lower limit above the upper one, as in 1 and 0, means no range: the hint then shows the
    // limits of the type itself. Limits of equal size and opposite sign are printed as "+/- 2.5".
    double dflt, lo, hi;
    // An argument that is present adds 1000 to the size of the conversion code: too big is -105 in
    // itself and -1105 here. The row with no argument checks the default 0 against 1 thru 38 and
    // so gives the bare -104.
    int code;
    std::string report;
  } cases[] = {
      {"CMD BAND=40", kInt, "BAN.D", 1, "band number", 1, 1, 38, -1105,
       lines("CMD", {"", "Invalid band number.", "first BAND= argument is too big --> 40",
                     "Must be valid 'band number' integer value within range 1 thru 38.", ""})},
      {"CMD BAND=abc", kInt, "BAN.D", 1, "band number", 1, 1, 38, -1101,
       lines("CMD",
             {"", "Invalid band number.", "first BAND= argument has invalid integer form --> abc",
              "For more help, keyin:  ARGHELP INTEGER", ""})},
      {"CMD 1.5", kInt, "", 1, nullptr, 0, 1, 0, -1102,
       lines("CMD", {"", "first positional argument can't have a fraction --> 1.5",
                     "For more help, keyin:  ARGHELP INTEGER", ""})},
      {"CMD BAN=0", kInt, "BAN.D", 1, nullptr, 1, 1, 38, -1104,
       lines("CMD", {"", "first BAN= argument is too small --> 0",
                     "Must be valid integer value within range 1 thru 38.", ""})},
      // The default takes part; the keyword is named from the pattern.
      {"CMD", kInt, "BAN.D", 1, nullptr, 0, 1, 38, -104,
       lines("CMD", {"", "first BAND= argument is too small --> 0",
                     "Must be valid integer value within range 1 thru 38.", ""})},
      {"CMD 1 2147483648", kInt, "", 2, nullptr, 0, 1, 0, -1103,
       lines("CMD", {"", "2nd positional argument exceeds system limits --> 2147483648",
                     "Must be valid integer value within range -2147483648 thru 2147483647.", ""})},
      {"CMD X=1e999", kDbl, "X", 1, nullptr, 0, 0, 10, -1203,
       lines("CMD",
             {"", "first X= argument exceeds system limits --> 1e999",
              "Must be valid decimal value within range +/- 1.7976931348623157081e+308.", ""})},
      {"CMD X=-5", kDbl, "X", 1, "scale", 0, -2.5, 2.5, -1204,
       lines("CMD", {"", "Invalid scale.", "first X= argument is too small --> -5",
                     "Must be valid 'scale' decimal value within range +/- 2.5.", ""})},
      {"CMD DAY=2005/2/30", kIyd, "DAY", 1, nullptr, 0, 1, 0, -1353,
       lines("CMD", {"", "first DAY= argument exceeds system limits --> 2005/2/30",
                     "Must be valid day for given month.", ""})},
      {"CMD DAY=2005/xx/3", kIyd, "DAY", 1, nullptr, 0, 1, 0, -1331,
       lines("CMD", {"", "first DAY= argument has invalid month --> 2005/xx/3",
                     "For more help, keyin:  ARGHELP DATE", ""})},
      {"CMD TIME=12:75", kIhr, "TIM.E", 1, "start time", 0, 0, 235959, -1403,
       lines("CMD",
             {"", "Invalid start time.", "first TIME= argument exceeds system limits --> 12:75",
              "Must be valid 'start time' time within range 0 thru 23:59:59.", ""})},
      {"CMD TIME=25", kIhr, "TIM.E", 1, nullptr, 0, 0, 235959, -1405,
       lines("CMD", {"", "first TIME= argument is too big --> 25",
                     "Must be valid time within range 0 thru 23:59:59.", ""})},
      {"CMD T=1:75", kDhr, "T", 1, nullptr, 0, 1, 0, -1483,
       lines("CMD", {"", "first T= argument exceeds system limits --> 1:75",
                     "Must be valid minutes within range 0 thru 59.", ""})},
      {"CMD LAT=abc", kDll, "LAT", 1, nullptr, 0, -90, 90, -1551,
       lines("CMD", {"", "first LAT= argument has invalid latlon form --> abc",
                     "For more help, keyin:  ARGHELP LATLON", ""})},
      {"CMD LAT=1:2:3:4", kIll, "LAT", 1, nullptr, 0, 1, 0, -1501,
       lines("CMD", {"", "first LAT= argument has invalid latlon form --> 1:2:3:4",
                     "For more help, keyin:  ARGHELP LATLON", ""})},
      // A long command word narrows the lines.
      {longWord + " BAND=40", kInt, "BAN.D", 1, "band number of the wanted image", 1, 1, 38, -1105,
       lines(longWord, {"", "Invalid band number of the .", "first = arg is too big --> 40",
                        "Must be valid integer value within range 1 thru 38.", ""})},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    makeCurrent(c.command);
    // The capture starts after the parse, so the comparison covers just what the fetch writes.
    StreamCapture err;
    EXPECT_EQ(fetch(c.kind, c.pattern, c.position, c.desc, c.dflt, c.lo, c.hi), c.code)
        << "row " << i << ": " << c.command;
    EXPECT_EQ(err.text(), c.report) << "row " << i << ": " << c.command;
    // Handle 0 stands for the current command. Releasing it here keeps one row's command from
    // staying behind for the next.
    EXPECT_EQ(Tvargfree(0), 0);
  }
}

TEST_F(ArgCmd, SuccessAndLibraryFaultsWriteNothing) {
  makeCurrent("CMD BAND=4 T=12:00 \"free");
  StreamCapture err;
  int v = 0;
  double d = 0;
  const char *text = nullptr;
  // 1100 is the plain integer success 100 plus 1000 for an argument found in the command.
  EXPECT_EQ(Tvcmdint("BAN.D", 1, "band", 1, 1, 38, &v), 1100);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(Tvcmdihr("T", 1, "time", 0, 0, 235959, &v), 1400);
  EXPECT_EQ(v, 120000);
  // The same text T=12:00 is read twice, above as packed hhmmss 120000 and here as 12.0 hours.
  EXPECT_EQ(Tvcmddhr("T", 1, "time", 0, 0, 24, &d), 1450);
  EXPECT_EQ(d, 12.0);
  // A null output is a caller's mistake, not the user's, so it is reported by code and the error
  // stream stays empty.
  EXPECT_EQ(Tvcmdint("BAN.D", 1, "band", 1, 1, 38, nullptr), kBadParameter);
  EXPECT_EQ(Tvcmdstr("BAN.D", 1, "x", &text), 1000);
  EXPECT_STREQ(text, "4");
  EXPECT_EQ(Tvcmdstr("BAN.D", -1, "x", &text), kBadParameter);
  EXPECT_EQ(Tvcmdquo(&text), 1010);
  EXPECT_STREQ(text, "free");
  int lo = 1, hi = 2;
  // Neither an unknown code nor the success code 1100 may produce a report, even when the reporter
  // is called directly.
  T0argerr(-22222, 0, "K", 1, "d", &v, &lo, &hi, "v");
  T0argerr(1100, 0, "K", 1, "d", &v, &lo, &hi, "v");
  EXPECT_EQ(err.text(), "");
}

TEST_F(ArgCmd, CurrentCommandFetches) {
  // Must run before makeCurrent: with no current command the text is null and the count is zero,
  // not an error code.
  EXPECT_EQ(Tvcmd(), nullptr);
  EXPECT_EQ(Tvcmdnum(""), 0);
  makeCurrent("LIST A B KEY=1 2 OTHER=3");
  char *cmd = Tvcmd();
  ASSERT_NE(cmd, nullptr);
  // The text comes back with one blank at its end, and the caller owns it and releases it with
  // free.
  EXPECT_STREQ(cmd, "LIST A B KEY=1 2 OTHER=3 ");
  std::free(cmd);
  // The empty pattern counts positional arguments without the command word, so LIST A B gives 2.
  EXPECT_EQ(Tvcmdnum(""), 2);
  EXPECT_EQ(Tvcmdnum("KEY"), 2);
  EXPECT_EQ(Tvcmdnum("OTH.ER"), 1);
  char *names[2] = {};
  EXPECT_EQ(Tvcmdnam(2, names), 2);
  EXPECT_STREQ(names[0], "KEY");
  EXPECT_STREQ(names[1], "OTHER");
  const char *text = nullptr;
  // Position 0 of the empty pattern is the command word itself.
  EXPECT_EQ(Tvcmdstr("", 0, "", &text), 1000);
  EXPECT_STREQ(text, "LIST");
  // Without a quote field the code is 10 instead of 1010, and the text is empty rather than null.
  EXPECT_EQ(Tvcmdquo(&text), 10);
  EXPECT_STREQ(text, "");
}

// The twins take blank-padded fields without a terminator; the field lengths follow the other
// arguments, in the order of the fields.
TEST_F(ArgCmd, Twins) {
  makeCurrent("CMD BAND=40 NAME=abcdefghij \"free text");
  char field[4];
  {
    StreamCapture err;
    int pos = 1;
    // Ten characters do not fit four. The call fails with -1005 but still fills the field with the
    // first four, with no terminator, hence the explicit length in the next check.
    EXPECT_EQ(tvcmdstr_("NAME  ", &pos, "def", field, 6, 3, sizeof field), -1005);
    EXPECT_EQ(std::string(field, sizeof field), "abcd");
    EXPECT_EQ(err.text(), lines("CMD", {"", "first NAME= argument is too big --> abcdefghij",
                                        "Must be character string of no more than 4 chars.", ""}));
  }
  {
    StreamCapture err;
    EXPECT_EQ(tvcmdquo_(field, sizeof field), -1015);
    EXPECT_EQ(std::string(field, sizeof field), "free");
    EXPECT_EQ(err.text(), lines("CMD", {"", "Quote field is too big --> free text",
                                        "Must be quote field of no more than 4 chars.", ""}));
  }
  {
    StreamCapture err;
    int pos = 1, dflt = 1, lo = 1, hi = 38, v = 0;
    EXPECT_EQ(tvcmdint_("BAN.D ", &pos, "band number   ", &dflt, &lo, &hi, &v, 6, 14), -1105);
    // The value is stored even though it breaks the upper limit, so callers must look at the code.
    EXPECT_EQ(v, 40);
    EXPECT_EQ(
        err.text(),
        lines("CMD", {"", "Invalid band number.", "first BAND= argument is too big --> 40",
                      "Must be valid 'band number' integer value within range 1 thru 38.", ""}));
  }
  {
    StreamCapture err;
    // X is not in the command, so the defaults come back with codes lacking the extra 1000. Limits
    // 1 and 0 switch the range check off; otherwise the default 0 would be refused.
    int pos = 1, dflt = 0, lo = 1, hi = 0, v = 0;
    double dd = 0, dlo = 1, dhi = 0, dv = 0;
    int day = 2005123;
    EXPECT_EQ(tvcmdiyd_("X", &pos, " ", &day, &lo, &hi, &v, 1, 1), 300);
    EXPECT_EQ(v, 2005123);
    EXPECT_EQ(tvcmdihr_("X", &pos, " ", &dflt, &lo, &hi, &v, 1, 1), 400);
    EXPECT_EQ(tvcmdill_("X", &pos, " ", &dflt, &lo, &hi, &v, 1, 1), 500);
    EXPECT_EQ(tvcmddbl_("X", &pos, " ", &dd, &dlo, &dhi, &dv, 1, 1), 200);
    EXPECT_EQ(tvcmddhr_("X", &pos, " ", &dd, &dlo, &dhi, &dv, 1, 1), 450);
    EXPECT_EQ(tvcmddll_("X", &pos, " ", &dd, &dlo, &dhi, &dv, 1, 1), 550);
    EXPECT_EQ(err.text(), "");
  }
  char text[12];
  // Twelve characters hold just "CMD BAND=40 ", so the cut is signalled by -1.
  EXPECT_EQ(tvcmd_(text, sizeof text), -1);
  EXPECT_EQ(std::string(text, sizeof text), "CMD BAND=40 ");
  EXPECT_EQ(tvcmdnum_("BAN.D", 5), 1);
  char names[2][5];
  int two = 2;
  EXPECT_EQ(tvcmdnam_(&two, &names[0][0], 5), 2);
  // The names lie back to back in five-character slots, each padded with a blank.
  EXPECT_EQ(std::string(&names[0][0], 10), "BAND NAME ");
  {
    StreamCapture err;
    int code = -1105, h = 0, pos = 1, dflt = 1, lo = 1, hi = 38;
    t0argerr_(&code, &h, "BAN.D", &pos, "band number ", &dflt, &lo, &hi, "40  ", 5, 12, 4);
    EXPECT_EQ(
        err.text(),
        lines("CMD", {"", "Invalid band number.", "first BAND= argument is too big --> 40",
                      "Must be valid 'band number' integer value within range 1 thru 38.", ""}));
  }
  // The release comes last because the blocks above still read this command; afterwards the twin
  // reports that nothing is parsed.
  EXPECT_EQ(Tvargfree(0), 0);
  EXPECT_EQ(tvcmd_(text, sizeof text), kArgNoParse);
}

} // namespace
