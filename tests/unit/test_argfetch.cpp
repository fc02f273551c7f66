// Keyword lookup with abbreviation patterns, the argument fetches with their defaults,
// result codes and ranges, the string-table fallback, and the blank-padded twins.
#include "tv/argfetch.h"

#include "argtesting.h"
#include "tv/argparse.h"
#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/usercommon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using ArgFetch = ArgTest;

// Makes text the current command.
int current(const char *text) {
  // Both checks are non-fatal, so a failed parse is reported with its text and the handle still
  // comes back.
  int h = T0cmdparse(text, nullptr);
  EXPECT_GT(h, 0) << text;
  EXPECT_EQ(T0cmdput(h), 0) << text;
  return h;
}

// The dot ends the part that must be present: BAN.D takes BAN and BAND but refuses BA and BANDS. A
// star accepts whatever follows, so FILE* takes FILE and FILENAME. Case and trailing blanks do not
// count. The result is 0 for a match, -2 for a mismatch and -1 for a null or blank pattern.
TEST_F(ArgFetch, KeywordPatterns) {
  struct Case {
    const char *pattern;
    const char *stored;
    int result;
  } cases[] = {
      {"BAN.D", "BAN", 0},    {"BAN.D", "BAND", 0},     {"BAN.D", "BA", -2},
      {"BAN.D", "BANDS", -2}, {"ban.d", "Band", 0},     {"BAN.D  ", "BAN   ", 0},
      {"DAY", "DAY", 0},      {"DAY", "DA", -2},        {"DAY", "DAYS", -2},
      {"FILE*", "FILE", 0},   {"FILE*", "FILENAME", 0}, {"FILE*", "FIL", -2},
      {"FILE*", "FOLE", -2},  {"TIM.E", "TIME", 0},     {"TIM.E", "TIMER", -2},
      {"", "X", -1},          {"   ", "X", -1},         {nullptr, "X", -1},
      {"X", "", -2},          {"X", nullptr, -2},       {".BAND", "BAND", -2},
      {"*", "ANY", 0},        {"A.", "A", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(T0keycmp(c.pattern, c.stored), c.result)
        << "row " << i << ": " << (c.pattern ? c.pattern : "(null)") << " vs "
        << (c.stored ? c.stored : "(null)");
  }
}

// When a keyword occurs twice the first group answers: BAND=1 BAND=2 gives the count 1 and the
// value 1. Without a dot the whole pattern is needed, so band does not find BAN.
TEST_F(ArgFetch, CountsAndTexts) {
  struct Case {
    const char *text;
    const char *pattern;
    // The keyword itself is not counted. -1 marks a command group without even a command word, as
    // in KEY=1; a keyword that is absent or has no values counts 0.
    int count;
    // Position 0 is the keyword or command word itself and the values start at 1.
    int position;
    // 1000 says that the text came from the parse, 0 that it did not. An unquoted X holds a
    // position but gives 0: BAND=X 7 counts two values, yet position 1 yields the default.
    int code;
    const char *value; // null: the default
  } cases[] = {
      {"CMD BAND=3 7", "BAN.D", 2, 1, 1000, "3"},
      {"CMD BAND=3 7", "BAN.D", 2, 2, 1000, "7"},
      {"CMD BAND=3 7", "BAN.D", 2, 3, 0, nullptr},
      {"CMD BA=3", "BAN.D", 0, 1, 0, nullptr},
      {"CMD BANDS=3", "BAN.D", 0, 1, 0, nullptr},
      {"CMD KEY=", "KEY", 0, 0, 1000, "KEY"},
      {"CMD KEY=", "KEY", 0, 1, 0, nullptr},
      {"CMD", "KEY", 0, 0, 0, nullptr},
      {"CMD A B", "", 2, 0, 1000, "CMD"},
      {"CMD A B", "", 2, 2, 1000, "B"},
      {"CMD A B", nullptr, 2, 1, 1000, "A"},
      {"KEY=1", "", -1, 0, 0, nullptr},
      {"", "", -1, 0, 0, nullptr},
      {"CMD BAND=1 BAND=2", "BAN.D", 1, 1, 1000, "1"},
      {"CMD BAND=X 7", "BAN.D", 2, 1, 0, nullptr},
      {"CMD BAN=4", "band", 0, 1, 0, nullptr},
      {"CMD FILENAME=a.hdf", "FILE*", 1, 1, 1000, "a.hdf"},
      {"CMD \"free text", "\"", 1, 1, 1000, "free text"},
  };
  const char *dflt = "DEF";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    int h = T0cmdparse(c.text, nullptr);
    ASSERT_GT(h, 0) << "row " << i;
    EXPECT_EQ(Tvargnum(h, c.pattern), c.count) << "row " << i << ": " << c.text;
    const char *value = nullptr;
    EXPECT_EQ(Tvargstr(h, c.pattern, c.position, dflt, &value), c.code) << "row " << i;
    EXPECT_STREQ(value, c.value ? c.value : dflt) << "row " << i << ": " << c.text;
    // The raw fetch knows no default: a miss must replace junk with null, and EXPECT_STREQ takes
    // two null pointers as equal.
    const char *raw = "junk";
    EXPECT_EQ(T0argget(h, c.pattern, c.position, &raw), c.code) << "row " << i;
    EXPECT_STREQ(raw, c.value) << "row " << i;
    EXPECT_EQ(Tvargfree(h), 0);
  }

  int h = T0cmdparse("CMD K=1", nullptr);
  const char *value = "junk";
  // A missing output pointer or a negative position is the caller's error and gives kBadParameter,
  // not the 0 of an argument that was not found.
  EXPECT_EQ(Tvargstr(h, "K", 1, dflt, nullptr), kBadParameter);
  EXPECT_EQ(Tvargstr(h, "K", -1, dflt, &value), kBadParameter);
  EXPECT_EQ(T0argget(h, "K", 0, nullptr), kBadParameter);
  EXPECT_EQ(T0arggetkw(h, "K", nullptr), kBadParameter);
  TvKwArg *g = nullptr;
  EXPECT_EQ(T0arggetkw(h, "K", &g), kArgFromParse);
  ASSERT_NE(g, nullptr);
  // The group's own count includes the keyword in its first place, so K=1 holds 2.
  EXPECT_EQ(g->count, 2);
  // A miss clears the pointer, so the group found just before cannot be taken for this result.
  EXPECT_EQ(T0arggetkw(h, "Z", &g), 0);
  EXPECT_EQ(g, nullptr);
  // A handle that names no parse finds nothing.
  EXPECT_EQ(Tvargnum(77, "K"), 0);
  EXPECT_EQ(Tvargstr(77, "K", 1, dflt, &value), 0);
  EXPECT_STREQ(value, dflt);
}

// The quote in the first row is not closed, so its text runs to the end and the semicolon and
// equals sign stay plain characters. Two braced texts share one group, of which the first is
// returned. 1010 is 1000 for the parse plus 10 for this fetch.
TEST_F(ArgFetch, QuoteField) {
  struct Case {
    const char *text;
    int code;
    const char *value;
  } cases[] = {
      {"CMD \"free text ; a=b", 1010, "free text ; a=b"},
      {"CMD {a} {b}", 1010, "a"},
      {"CMD", 10, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    int h = T0cmdparse(cases[i].text, nullptr);
    const char *value = nullptr;
    EXPECT_EQ(Tvargquo(h, &value), cases[i].code) << "row " << i;
    EXPECT_STREQ(value, cases[i].value) << "row " << i;
    EXPECT_EQ(Tvargfree(h), 0);
  }
  EXPECT_EQ(Tvargquo(0, nullptr), kBadParameter);
}

enum Kind { kInt, kDbl, kIyd, kIhr, kDhr, kIll, kDll };

// Integer and floating results share one double, which holds a 32-bit integer exactly, so a single
// table can serve the seven fetches. The text is a copy and stays valid after the parse is freed.
struct Fetched {
  int code;
  double value;
  std::string text;
};

Fetched fetch(Kind kind, int h, const char *pattern, int position, double dflt, double minimum,
              double maximum) {
  Fetched f{};
  const char *text = nullptr;
  // Starting at -1 shows whether the fetch wrote its output: failed conversions must give 0, which
  // an untouched variable would not.
  int iv = -1;
  double dv = -1;
  auto i = [](double v) { return static_cast<int>(v); };
  switch (kind) {
  case kInt:
    f.code = Tvargint(h, pattern, position, i(dflt), i(minimum), i(maximum), &iv, &text);
    break;
  case kIyd:
    f.code = Tvargiyd(h, pattern, position, i(dflt), i(minimum), i(maximum), &iv, &text);
    break;
  case kIhr:
    f.code = Tvargihr(h, pattern, position, i(dflt), i(minimum), i(maximum), &iv, &text);
    break;
  case kIll:
    f.code = Tvargill(h, pattern, position, i(dflt), i(minimum), i(maximum), &iv, &text);
    break;
  case kDbl:
    f.code = Tvargdbl(h, pattern, position, dflt, minimum, maximum, &dv, &text);
    break;
  case kDhr:
    f.code = Tvargdhr(h, pattern, position, dflt, minimum, maximum, &dv, &text);
    break;
  case kDll:
    f.code = Tvargdll(h, pattern, position, dflt, minimum, maximum, &dv, &text);
    break;
  }
  bool isInt = kind == kInt || kind == kIyd || kind == kIhr || kind == kIll;
  f.value = isInt ? iv : dv;
  // Building a std::string from a null pointer is undefined, so a null text becomes a marker that
  // no row expects.
  f.text = text != nullptr ? text : "<null>";
  return f;
}

// A code is a sum: 1000 if the text came from the command, the base of the fetch, such as 100 for
// Tvargint or 450 for Tvargdhr, and a last digit for the finding. Trouble makes it negative.
// BAND=40 with the limits 1 to 38 gives -(1000 + 100 + 5) = -1105, and a default of 50 gives -105,
// as defaults are range-checked too.
TEST_F(ArgFetch, TypedFetchesCombineSourceConversionAndRange) {
  struct Case {
    const char *command;
    Kind kind;
    const char *pattern;
    int position;
    // A minimum above the maximum turns the range check off: both 1 to 0 and 999 to -999 let any
    // value through.
    double dflt, minimum, maximum;
    int code;
    // A value out of range is still delivered, while a text that does not convert gives 0. As an
    // integer 1.5 is rounded to 2 and flagged with -1102. The date 3/may/2005 becomes 2005123,
    // since 31 + 28 + 31 + 30 + 3 = 123.
    double value;
    // For a default the text is made from the number: 453000 reads 45:30:0, the time -1 reads
    // -0:0:1, and 0.1 appears with 20 significant digits.
    const char *text;
  } cases[] = {
      {"CMD BAND=X 7", kInt, "BAN.D", 1, 5, 1, 38, 100, 5, "5"},
      {"CMD BAND=X 7", kInt, "BAN.D", 2, 5, 1, 38, 1100, 7, "7"},
      {"CMD BAND=40", kInt, "BAN.D", 1, 1, 1, 38, -1105, 40, "40"},
      {"CMD BAND=40", kInt, "BAN.D", 1, 1, 999, -999, 1100, 40, "40"},
      {"CMD BAND=0", kInt, "BAN.D", 1, 1, 1, 38, -1104, 0, "0"},
      {"CMD", kInt, "BAN.D", 1, 0, 1, 38, -104, 0, "0"},
      {"CMD", kInt, "BAN.D", 1, 50, 1, 38, -105, 50, "50"},
      {"CMD 1.5", kInt, "", 1, 0, 1, 0, -1102, 2, "1.5"},
      {"CMD 2147483648", kInt, "", 1, 0, 1, 0, -1103, 0, "2147483648"},
      {"CMD $FF", kInt, "", 1, 0, 1, 0, 1110, 255, "$FF"},
      {"CMD abc", kInt, "", 1, 0, 1, 0, -1101, 0, "abc"},
      {"CMD '' 1", kInt, "", 1, 7, 1, 0, -1109, 0, ""},
      {"CMD DAY=3/may/2005", kIyd, "DAY", 1, 0, 1, 0, 1300, 2005123, "3/may/2005"},
      {"CMD DAY=2005123", kIyd, "DAY", 1, 0, 2005200, 2005300, -1304, 2005123, "2005123"},
      {"CMD DAY=2005/2/29", kIyd, "DAY", 1, 0, 1, 0, -1353, 0, "2005/2/29"},
      {"CMD", kIyd, "DAY", 1, 2004060, 1, 0, 300, 2004060, "2004060"},
      {"CMD TIME=12:75", kIhr, "TIM.E", 1, 0, 1, 0, -1403, 0, "12:75"},
      {"CMD TIME=13:45:01", kIhr, "TIM.E", 1, 0, 0, 235959, 1400, 134501, "13:45:01"},
      {"CMD", kIhr, "TIM.E", 1, -1, 1, 0, 400, -1, "-0:0:1"},
      {"CMD", kIhr, "TIM.E", 1, 123456, 1, 0, 400, 123456, "12:34:56"},
      {"CMD X=1.5d2", kDbl, "X", 1, 0, 1, 0, 1200, 150, "1.5d2"},
      {"CMD X=1e999", kDbl, "X", 1, 0, 1, 0, -1203, 0, "1e999"},
      {"CMD", kDbl, "X", 1, 2.5, 0, 2, -205, 2.5, "2.5"},
      {"CMD", kDbl, "X", 1, 0.1, 1, 0, 200, 0.1, "0.10000000000000000555"},
      {"CMD T=1:30", kDhr, "T", 1, 0, 1, 0, 1450, 1.5, "1:30"},
      {"CMD T=$1", kDhr, "T", 1, 0, 1, 0, -1451, 0, "$1"},
      {"CMD", kDhr, "T", 1, 2.25, 1, 0, 450, 2.25, "2.25"},
      {"CMD L=45:30", kIll, "L", 1, 0, 1, 0, 1500, 453000, "45:30"},
      {"CMD", kIll, "L", 1, 453000, 1, 0, 500, 453000, "45:30:0"},
      {"CMD L=45.5", kDll, "L", 1, 0, -90, 90, 1550, 45.5, "45.5"},
      {"CMD L=95.5", kDll, "L", 1, 0, -90, 90, -1555, 95.5, "95.5"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    int h = T0cmdparse(c.command, nullptr);
    ASSERT_GT(h, 0) << "row " << i;
    Fetched f = fetch(c.kind, h, c.pattern, c.position, c.dflt, c.minimum, c.maximum);
    EXPECT_EQ(f.code, c.code) << "row " << i << ": " << c.command;
    EXPECT_DOUBLE_EQ(f.value, c.value) << "row " << i << ": " << c.command;
    EXPECT_EQ(f.text, c.text) << "row " << i << ": " << c.command;
    EXPECT_EQ(Tvargfree(h), 0);
  }
}

TEST_F(ArgFetch, TypedFetchFaults) {
  int h = T0cmdparse("CMD K=1", nullptr);
  const char *text = "junk";
  // The value pointer is required by the integer and the floating fetch alike.
  EXPECT_EQ(Tvargint(h, "K", 1, 0, 1, 0, nullptr, &text), kBadParameter);
  EXPECT_EQ(Tvargdbl(h, "K", 1, 0, 1, 0, nullptr, &text), kBadParameter);
  int v = 9;
  EXPECT_EQ(Tvargint(h, "K", -1, 0, 1, 0, &v, &text), kBadParameter);
  // A null text pointer is allowed.
  EXPECT_EQ(Tvargint(h, "K", 1, 0, 1, 0, &v, nullptr), 1100);
  EXPECT_EQ(v, 1);
  // A default's text stays until the same fetch makes another default.
  const char *first = nullptr;
  EXPECT_EQ(Tvargint(h, "Z", 1, 42, 1, 0, &v, &first), 100);
  EXPECT_STREQ(first, "42");
  const char *other = nullptr;
  double d = 0;
  EXPECT_EQ(Tvargdbl(h, "Z", 1, 7.5, 1, 0, &d, &other), 200);
  // If the two fetches shared one buffer for default texts, first would now read 7.5.
  EXPECT_STREQ(first, "42");
  EXPECT_STREQ(other, "7.5");
}

// The string table holds the built-in entry Y (the current date as a seven-digit CYD); the
// fallback is taken only when switched on and user-common word -30 is positive.
TEST_F(ArgFetch, StringTableFallback) {
  // Named files resolve in a scratch directory of this test only.
  namespace fs = std::filesystem;
  // The working directory and TVPATH belong to the whole process, so both are saved here and put
  // back at the end for later tests.
  const fs::path home = fs::current_path();
  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/argfetch-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::current_path(tmpl);
  const char *oldPath = std::getenv("TVPATH");
  // The copy is needed because setenv may overwrite the storage that getenv pointed to; afterwards
  // oldPath just tells whether the variable was set.
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  setenv("TVPATH", tmpl, 1);
  T0pathnameResetForTest();
  // The fixed clock gives the built-in date a known value: 3 May is day 123 of 2005, so Y must
  // yield 2005123.
  T0daytimeSetNow(1115127901LL); // 2005-05-03 13:45:01 UTC
  // The command has no keywords, so a value found for Y below comes from the string table.
  current("CMD");
  const char *value = nullptr;
  int v = 0;
  EXPECT_EQ(Tvargstr(0, "Y", 1, "none", &value), 0);
  EXPECT_EQ(T0argstrtabset(1), 0);
  EXPECT_EQ(Tvargstr(0, "Y", 1, "none", &value), 0); // word -30 not set
  Tvpuc(1, kUcAliasWords);
  struct Case {
    int handle;
    const char *pattern;
    // 2300 is 2000 for the string table plus the 300 of Tvargiyd. Y.EAR finds Y by its required
    // part; NOSUCH ends with the default 7 and the plain 300.
    int code;
    int value;
  } cases[] = {
      {0, "Y", 2300, 2005123},
      {0, "y", 2300, 2005123},
      {0, "Y.EAR", 2300, 2005123},
      {0, "NOSUCH", 300, 7},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Tvargiyd(cases[i].handle, cases[i].pattern, 1, 7, 1, 0, &v, nullptr), cases[i].code)
        << "row " << i;
    EXPECT_EQ(v, cases[i].value) << "row " << i;
  }
  TvKwArg *g = T0argstrtab("Y");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->values[0], "Y");
  EXPECT_EQ(T0argstrtab("Y"), g); // kept in the cache
  EXPECT_EQ(T0argstrtab(""), nullptr);
  // Counting uses the fallback too: the command lacks Y, yet one value is reported.
  EXPECT_EQ(Tvargnum(0, "Y"), 1);
  // Another parse than the current command never falls back.
  int other = T0cmdparse("OTHER", nullptr);
  // Both switches are on at this point, so the miss is due to the handle alone.
  EXPECT_EQ(Tvargstr(other, "Y", 1, "none", &value), 0);
  EXPECT_STREQ(value, "none");
  // Negative values switch it off.
  EXPECT_EQ(T0argstrtabset(-5), 0);
  EXPECT_EQ(Tvargstr(0, "Y", 1, "none", &value), 0);
  Tvpuc(0, kUcAliasWords);
  T0daytimeClearNow();
  T0pathnameResetForTest();
  if (oldPath != nullptr)
    setenv("TVPATH", savedPath.c_str(), 1);
  else
    unsetenv("TVPATH");
  // The process leaves the scratch directory before it is removed, as relative paths would
  // otherwise start from a deleted directory.
  fs::current_path(home);
  fs::remove_all(tmpl);
}

// The twins take their arguments by pointer, and the lengths of the text arguments follow at the
// end as plain values, in the order of the texts. Output fields are filled up with blanks and hold
// no closing NUL, so they are compared through strings of explicit length.
TEST_F(ArgFetch, Twins) {
  int h = T0cmdparse("CMD BAND=40 NAME=abcdefghij \"free text", nullptr);
  char field[6];
  int pos = 1;
  // The last row reads the parse through handle 0, so it must be current before the table runs.
  ASSERT_EQ(T0cmdput(h), 0);
  struct Case {
    int handle;
    const char *pattern;
    // A text too long for the field adds 5 and turns the code negative: the ten letters of NAME
    // are cut to six, which gives -1005.
    int code;
    const char *field;
  } strCases[] = {
      {h, "BAN.D   ", 1000, "40    "},
      {h, "NAME", -1005, "abcdef"},
      {h, "ZZ  ", 0, "def   "},
      {0, "BAND", 1000, "40    "},
  };
  for (size_t i = 0; i < std::size(strCases); ++i) {
    const Case &c = strCases[i];
    EXPECT_EQ(tvargstr_(&c.handle, c.pattern, &pos, "def  ", field,
                        static_cast<long>(std::strlen(c.pattern)), 5, sizeof field),
              c.code)
        << "row " << i;
    EXPECT_EQ(std::string(field, sizeof field), c.field) << "row " << i;
  }
  // Nine characters do not fit into six, so 1010 becomes -1015; the field of twelve below holds
  // them and adds three blanks.
  EXPECT_EQ(tvargquo_(&h, field, sizeof field), -1015);
  EXPECT_EQ(std::string(field, sizeof field), "free t");
  char wide[12];
  EXPECT_EQ(tvargquo_(&h, wide, sizeof wide), 1010);
  EXPECT_EQ(std::string(wide, sizeof wide), "free text   ");

  int dflt = 1, lo = 1, hi = 38, value = 0;
  EXPECT_EQ(tvargint_(&h, "BAN.D  ", &pos, &dflt, &lo, &hi, &value, field, 7, sizeof field), -1105);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(std::string(field, sizeof field), "40    ");
  // The limits 1 and 0 switch the range check off, so the default 0.5 passes although it is below
  // 1.
  double dd = 0.5, dlo = 1, dhi = 0, dv = 0;
  EXPECT_EQ(tvargdbl_(&h, "X", &pos, &dd, &dlo, &dhi, &dv, field, 1, sizeof field), 200);
  EXPECT_EQ(dv, 0.5);
  EXPECT_EQ(std::string(field, sizeof field), "0.5   ");
  // A null text field of length 0 is accepted and the text is left out.
  EXPECT_EQ(tvargiyd_(&h, "X", &pos, &dflt, &lo, &hi, &value, nullptr, 1, 0), 300);
  // Taken as a time, the default 1 is one second, hence 0:0:1.
  EXPECT_EQ(tvargihr_(&h, "X", &pos, &dflt, &lo, &hi, &value, field, 1, sizeof field), 400);
  EXPECT_EQ(std::string(field, sizeof field), "0:0:1 ");
  EXPECT_EQ(tvargill_(&h, "X", &pos, &dflt, &lo, &hi, &value, nullptr, 1, 0), 500);
  EXPECT_EQ(tvargdhr_(&h, "X", &pos, &dd, &dlo, &dhi, &dv, nullptr, 1, 0), 450);
  EXPECT_EQ(tvargdll_(&h, "X", &pos, &dd, &dlo, &dhi, &dv, nullptr, 1, 0), 550);
  EXPECT_EQ(tvargint_(&h, "BAN.D", nullptr, &dflt, &lo, &hi, &value, field, 5, 6), kBadParameter);

  EXPECT_EQ(tvargnum_(&h, "BAN.D     ", 10), 1);
  // A blank pattern means the command words; nothing follows CMD there, so the count is 0.
  EXPECT_EQ(tvargnum_(&h, "          ", 10), 0);
  EXPECT_EQ(t0keycmp_("BAN.D ", "BAND    ", 6, 8), 0);
  EXPECT_EQ(t0keycmp_("BAN.D ", "BA      ", 6, 8), -2);
  EXPECT_EQ(t0keycmp_("      ", "BA      ", 6, 8), -1);
  int on = 1;
  EXPECT_EQ(t0argstrtabset_(&on), 0);
  on = 0;
  EXPECT_EQ(t0argstrtabset_(&on), 0);
}

} // namespace
