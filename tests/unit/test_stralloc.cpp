// String helpers: concatenation, case-insensitive comparison, case conversion, the first
// word, the bare-name test and the console text-mode switch.
#include "tv/stralloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// The argument list ends at its first null pointer, so a null first argument still yields an
// allocated empty string. The caller owns the result and releases it with std::free.
TEST(StrAlloc, Concatenates) {
  char *s = stralloc("ab", "cd", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abcd");
  std::free(s);
  s = stralloc(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  std::free(s);
  s = stralloc("/usr", "/", "", "data", "/", "x.hdf", nullptr, "ignored", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "/usr/data/x.hdf");
  std::free(s);
}

TEST(StrAlloc, CompareIgnoringCase) {
  // Marks the rows meant for Tvstricmp. It must differ from the counts in the table, where -5 is a
  // real argument for Tvstrnicmp.
  const int kWhole = -1000;
  struct Case {
    const char *a, *b;
    int n; // kWhole: Tvstricmp, else Tvstrnicmp with n
    // The exact difference of the first unequal characters after folding to lower case, not just a
    // sign: "ab" against "abc" sets the closing NUL against 'c', 0 - 99 = -99. '[' and '{' lie 32
    // apart like the two cases of a letter, yet must stay different.
    int result;
  } cases[] = {
      {"Abc", "aBC", kWhole, 0},
      {"abc", "abd", kWhole, -1},
      {"abd", "ABC", kWhole, 1},
      {"ab", "abc", kWhole, -'c'},
      {"", "", kWhole, 0},
      {"KEY", "key", kWhole, 0},
      {"ABCx", "abcy", 3, 0},
      {"ABCx", "abcy", 4, -1},
      {"abc", "xyz", 0, 0},
      {"abc", "xyz", -5, 0},
      {"ab", "AB", 10, 0},
      {"a[", "A{", kWhole, '[' - '{'},
      {"\xC4", "\xE4", kWhole, 0xC4 - 0xE4}, // only characters below 128 change case
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // A count of 0 or below compares nothing and gives 0; a count of 10 on "ab" stops at the NUL.
    int got = c.n == kWhole ? Tvstricmp(c.a, c.b) : Tvstrnicmp(c.a, c.b, c.n);
    EXPECT_EQ(got, c.result) << "row " << i << " «" << c.a << "» «" << c.b << "» n " << c.n;
  }
}

TEST(StrAlloc, CaseConversion) {
  struct Case {
    const char *in, *lower, *upper;
  } cases[] = {
      {"Hello World 42", "hello world 42", "HELLO WORLD 42"},
      {"", "", ""},
      {"a\xC4z", "a\xC4z", "A\xC4Z"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The conversion works in place, so it needs writable copies of the literals.
    std::string lo(c.in), up(c.in);
    EXPECT_EQ(Tvlocase(lo.data()), 0) << "row " << i;
    EXPECT_EQ(Tvupcase(up.data()), 0) << "row " << i;
    EXPECT_EQ(lo, c.lower) << "row " << i;
    EXPECT_EQ(up, c.upper) << "row " << i;
    // The twins convert exactly n characters, blanks and NULs included.
    std::string field = std::string(c.in) + "  Q";
    field.push_back('\0');
    field += "x";
    std::string lf = field, uf = field;
    EXPECT_EQ(tvlocase_(lf.data(), static_cast<long>(lf.size())), static_cast<int>(lf.size()));
    // The count stops one short of the field, so the final x must stay lower case although the
    // characters before it are converted.
    EXPECT_EQ(tvupcase_(uf.data(), static_cast<long>(uf.size()) - 1),
              static_cast<int>(uf.size()) - 1);
    EXPECT_EQ(lf, std::string(c.lower) + "  q" + std::string(1, '\0') + "x") << "row " << i;
    EXPECT_EQ(uf, std::string(c.upper) + "  Q" + std::string(1, '\0') + "x") << "row " << i;
  }
}

TEST(StrAlloc, FirstWord) {
  struct Case {
    const char *s;
    // Blanks alone separate words: "a\tb c" gives 3 because the tab belongs to the word. In a
    // string of five blanks the length is 0 and both offsets are 5, the end of the string.
    int len;
    int start; // offset of the word
    int end;   // offset just after it
  } cases[] = {
      {"  AB CD", 2, 2, 4}, {"     ", 0, 5, 5}, {"", 0, 0, 0},     {"word", 4, 0, 4},
      {"a\tb c", 3, 0, 3},  {" x ", 1, 1, 2},   {"ab  ", 2, 0, 2},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    const char *start = nullptr, *end = nullptr;
    EXPECT_EQ(T0strtoken(c.s, &start, &end), c.len) << "row " << i << " «" << c.s << "»";
    EXPECT_EQ(start - c.s, c.start) << "row " << i;
    EXPECT_EQ(end - c.s, c.end) << "row " << i;
    EXPECT_EQ(T0strtoken(c.s, nullptr, nullptr), c.len) << "row " << i;
  }
  const char *start = nullptr, *end = nullptr;
  // A null string still sets both pointers, to one empty string, so they can be read without a
  // null test.
  EXPECT_EQ(T0strtoken(nullptr, &start, &end), 0);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(*start, '\0');
  EXPECT_EQ(start, end);
}

TEST(StrAlloc, BareName) {
  struct Case {
    const char *s;
    int result;
  } cases[] = {{"a.txt", 1}, {"/tmp/a", 0}, {"", 1}, {nullptr, 1}, {"dir/", 0}, {"a b", 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(T0isbasename(cases[i].s), cases[i].result) << "row " << i;
}

TEST(StrAlloc, TextModeIsDecidedOnce) {
  struct Case {
    const char *value; // null: unset
    // A set, non-empty value turns the mode on, even "no"; an empty value counts as unset.
    int mode;
  } cases[] = {{nullptr, 0}, {"", 0}, {"1", 1}, {"no", 1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    if (c.value)
      setenv("TVENV_TEXT", c.value, 1);
    else
      unsetenv("TVENV_TEXT");
    // The reset must follow the change of the environment and precede the first call, which fixes
    // the answer until the next reset.
    T0tvtextResetForTest();
    EXPECT_EQ(T0tvtext(), c.mode) << "row " << i;
    EXPECT_EQ(t0tvtext_(), c.mode) << "row " << i;
    // A later change of the environment does not change the answer.
    setenv("TVENV_TEXT", c.mode ? "" : "1", 1);
    EXPECT_EQ(T0tvtext(), c.mode) << "row " << i;
  }
  unsetenv("TVENV_TEXT");
  T0tvtextResetForTest();
}
