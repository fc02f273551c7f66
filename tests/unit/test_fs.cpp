// Fixed-length string conversions, single and in arrays, with their reports on the debug
// stream (captured through a pipe named by the user-common debug words).
#include "tv/fs.h"

#include "testutil.h"
#include "tv/message.h"
#include "tv/usercommon.h"
#include "usercommon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Each test starts from reset user-common and message state with debug output routed to its own
// pipe, so dbg.take() can be compared with the complete text a call should have written.
class Fs : public ::testing::Test {
protected:
  void SetUp() override {
    T0usercommonResetForTest();
    T0messageResetForTest();
    // The debug words are set after the resets so that a reset cannot undo them.
    Tvpuc(dbg.fd(), kUcDbgFd);
    Tvpuc(kOutLine, kUcDbgType);
  }
  void TearDown() override {
    T0usercommonResetForTest();
    T0messageResetForTest();
  }
  tvtest::PipeCapture dbg;
};

// The two report lines of a bad parameter in unit "fs" (the line number is the unit's own).
::testing::AssertionResult isParamReport(const std::string &out, const std::string &message) {
  // The expected text stops just before the line number, so edits that move code in the unit do
  // not break the tests.
  std::string head = "Unknown command* " + message +
                     "\nUnknown command* (fs): parameter ERROR "
                     "at line ";
  // An empty report already differs from head, so the short circuit keeps back() from being called
  // on an empty string.
  if (out.compare(0, head.size(), head) != 0 || out.back() != '\n')
    return ::testing::AssertionFailure() << "report was «" << out << "»";
  return ::testing::AssertionSuccess();
}

} // namespace

// Trailing blanks are dropped while leading and inner ones stay, and a NUL inside the field ends
// it early: "AB\0CD" with length 5 gives "AB". A zero or negative length gives an empty string,
// not null.
TEST_F(Fs, AllocAndLength) {
  struct Case {
    const char *field;
    long len;
    const char *value;
  } cases[] = {
      {"AB    ", 6, "AB"}, {"      ", 6, ""}, {"  AB  ", 6, "  AB"}, {"A B  ", 5, "A B"},
      {"AB\0CD", 5, "AB"}, {"ABCDEF", 0, ""}, {"ABCDEF", -3, ""},    {"ABCDEF", 4, "ABCD"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    char *s = fsalloc(c.field, c.len);
    ASSERT_NE(s, nullptr) << "row " << i;
    EXPECT_STREQ(s, c.value) << "row " << i;
    // The caller owns the string from fsalloc and releases it with free.
    std::free(s);
    EXPECT_EQ(fslen(c.field, c.len), static_cast<int>(std::string(c.value).size())) << "row " << i;
  }
  // Not even the row with length -3 writes a report, unlike a negative size in Tvstrtofs.
  EXPECT_EQ(dbg.take(), "");
}

TEST_F(Fs, StringToField) {
  struct Case {
    const char *str;
    int len;
    int result;
    std::string field; // the len characters written
    std::string debug;
  } cases[] = {
      {"HELLO", 8, 0, "HELLO   ", ""},
      {"HELLO", 5, 0, "HELLO", ""},
      {"HELLO", 3, -1, "HEL",
       "Unknown command* (fs): String of length 5 truncated to character*3:\n"
       "Unknown command* \"HELLO\"\n"},
      {nullptr, 4, 0, "    ", ""},
      {"", 0, 0, "", ""},
      {"x", 0, -1, "",
       "Unknown command* (fs): String of length 1 truncated to character*0:\n"
       "Unknown command* \"x\"\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The buffer is longer than any field in the table, so the '#' characters left over show where
    // writing stopped. "HELLO" with length 8 must leave "HELLO   ##": three blanks of padding and
    // no terminating NUL.
    std::string dst(10, '#');
    EXPECT_EQ(Tvstrtofs(dst.data(), c.str, c.len), c.result) << "row " << i;
    EXPECT_EQ(dst, c.field + std::string(static_cast<size_t>(10 - c.len), '#')) << "row " << i;
    EXPECT_EQ(dbg.take(), c.debug) << "row " << i;
    // strtofs must write the same bytes as Tvstrtofs, also when it cuts the string, but without a
    // report.
    std::string quiet(10, '#');
    strtofs(quiet.data(), c.str, c.len);
    EXPECT_EQ(quiet, dst) << "row " << i;
    EXPECT_EQ(dbg.take(), "") << "row " << i;
  }
}

// The first report line gives the full length of 200, while the quoted text on the second is cut
// to 157 characters.
TEST_F(Fs, LongCutStringShowsAtMost157Characters) {
  std::string s(200, 'z');
  char dst[10];
  EXPECT_EQ(Tvstrtofs(dst, s.c_str(), 10), -1);
  EXPECT_EQ(dbg.take(), "Unknown command* (fs): String of length 200 truncated to character*10:\n"
                        "Unknown command* \"" +
                            std::string(157, 'z') + "\"\n");
}

TEST_F(Fs, StringToFieldBadParameters) {
  char dst[4];
  EXPECT_EQ(Tvstrtofs(dst, "abc", -1), kBadParameter);
  EXPECT_TRUE(isParamReport(dbg.take(), "invalid size for destination char array, siz_mem=-1"));
  EXPECT_EQ(Tvstrtofs(nullptr, "abc", 4), kBadParameter);
  EXPECT_TRUE(isParamReport(dbg.take(), "missing char *value - can't copy str = abc"));
  strtofs(nullptr, "abc", 4); // no check, no report, no write
  EXPECT_EQ(dbg.take(), "");
}

// The result is minus the number of strings that did not arrive whole. With n=3, m=2 and len=3,
// ALPHA and BETA are cut and GAMMA has no field, which makes -3.
TEST_F(Fs, ArrayToFields) {
  char *three[] = {const_cast<char *>("ALPHA"), const_cast<char *>("BETA"),
                   const_cast<char *>("GAMMA")};
  struct Case {
    int n, m, len;
    int result;
    std::string dst; // m * len characters
  } cases[] = {
      {3, 2, 3, -3, "ALPBET"},         // one string did not fit, both copies cut
      {3, 2, 5, -1, "ALPHABETA "},     // only the missing string counts
      {2, 3, 5, 0, "ALPHABETA      "}, // the third field is blanked
      {3, 3, 4, -2, "ALPHBETAGAMM"},
      {0, 2, 2, 0, "    "},
      {2, -1, 3, -2, ""}, // a negative m counts as 0
      {0, 0, 3, 0, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The largest row writes 3 * 5 = 15 characters, so at least five '#' remain to reveal a write
    // past the last field.
    std::string dst(20, '#');
    EXPECT_EQ(Tvarrtofs(three, c.n, c.m, c.len, dst.data()), c.result) << "row " << i;
    EXPECT_EQ(dst, c.dst + std::string(20 - c.dst.size(), '#')) << "row " << i;
    // Rows that cut strings also write reports. They are drained here because isParamReport
    // compares from the start of the captured text.
    dbg.take();
  }
  EXPECT_EQ(Tvarrtofs(nullptr, 2, 2, 3, nullptr), kBadParameter);
  EXPECT_TRUE(isParamReport(dbg.take(), "missing char **str - can't convert array of nstr=2"));
  char dst[6];
  // A null string array is accepted when the count is 0, and both fields of three characters are
  // still blanked.
  EXPECT_EQ(Tvarrtofs(nullptr, 0, 2, 3, dst), 0);
  EXPECT_EQ(std::string(dst, 6), "      ");
  EXPECT_EQ(Tvarrtofs(three, 1, 1, 4, nullptr), kBadParameter);
  EXPECT_TRUE(isParamReport(dbg.take(), "missing char *value - can't copy str = ALPHA"));
  EXPECT_EQ(Tvarrtofs(three, 1, 1, -2, dst), kBadParameter);
  EXPECT_TRUE(isParamReport(dbg.take(), "invalid size for destination char array, siz_mem=-2"));
}

TEST_F(Fs, FieldsToArray) {
  const char src[] = "AB  C     D E ";
  // Three fields of four characters cover the first 12 characters of src, so the trailing "E " is
  // not read. The array has one more entry, a null that ends it.
  char **arr = Tvfstoarr(src, 3, 4);
  ASSERT_NE(arr, nullptr);
  EXPECT_STREQ(arr[0], "AB");
  EXPECT_STREQ(arr[1], "C");
  EXPECT_STREQ(arr[2], "  D");
  EXPECT_EQ(arr[3], nullptr);
  // Tvfreestrs nulls the entries it is given but leaves the array itself usable, so Tvfreearr
  // below also has to cope with null entries.
  Tvfreestrs(arr, 2);
  EXPECT_EQ(arr[0], nullptr);
  EXPECT_EQ(arr[1], nullptr);
  EXPECT_STREQ(arr[2], "  D");
  Tvfreearr(arr, 3);

  arr = Tvfstoarr(src, 2, 0);
  ASSERT_NE(arr, nullptr);
  EXPECT_STREQ(arr[0], "");
  EXPECT_STREQ(arr[1], "");
  Tvfreearr(arr, 2);

  // A null source or a count of 0 or less returns null silently, whereas a negative element size
  // is reported as a bad parameter.
  EXPECT_EQ(Tvfstoarr(nullptr, 2, 4), nullptr);
  EXPECT_EQ(Tvfstoarr(src, 0, 4), nullptr);
  EXPECT_EQ(Tvfstoarr(src, -1, 4), nullptr);
  EXPECT_EQ(dbg.take(), "");
  EXPECT_EQ(Tvfstoarr(src, 2, -4), nullptr);
  EXPECT_TRUE(isParamReport(dbg.take(), "invalid size for char*(*) array, el_size=-4"));
  Tvfreearr(nullptr, 3);
  Tvfreestrs(nullptr, 3);
}
