// The library's failure report: the specific message and the "ERROR at line" line on the
// debug stream, "OUT OF MEMORY" on the error stream, and the stop on impossible states.
#include "report.h"

#include "testutil.h"
#include "tv/message.h"
#include "tv/usercommon.h"
#include "usercommon.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Runs the failure reports with the error and debug streams led into two pipes, then compares the
// text that arrives in each. SetUp clears the message state and connects the pipes, a test calls a
// report function, and take() fetches what it wrote. The fatal stop ends the process, so it is
// tested without this fixture, in death tests.
class Report : public ::testing::Test {
protected:
  void SetUp() override {
    T0usercommonResetForTest();
    T0messageResetForTest();
    Tvpuc(err.fd(), kUcErrFd);
    Tvpuc(kOutLine, kUcErrType);
    Tvpuc(dbg.fd(), kUcDbgFd);
    Tvpuc(kOutLine, kUcDbgType);
  }
  void TearDown() override {
    T0usercommonResetForTest();
    T0messageResetForTest();
  }
  // As members, the pipes exist before SetUp hands out their descriptors and until after TearDown
  // has reset the state that refers to them.
  tvtest::PipeCapture err, dbg;
};

} // namespace

TEST_F(Report, MessageThenErrorLine) {
  std::string unit60(60, 'u');
  std::string category45(45, 'c');
  struct Case {
    std::string unit;
    std::string category;
    int line;
    const char *message; // passed as the single %s argument of a format
    // Either way the message must end in exactly one line end. The last row also shows the cuts:
    // 50 characters of the unit and 40 of the category.
    bool newline;        // the format ends in a newline
    std::string debug;
  } cases[] = {
      {"fs", "parameter", 40, "invalid size, siz_mem=-1", false,
       "Unknown command* invalid size, siz_mem=-1\n"
       "Unknown command* (fs): parameter ERROR at line 40\n"},
      {"argparse", "parameter", 7, "null text", true,
       "Unknown command* null text\nUnknown command* (argparse): parameter ERROR at line 7\n"},
      {unit60, category45, 1, "m", false,
       "Unknown command* m\nUnknown command* (" + unit60.substr(0, 50) +
           "): " + category45.substr(0, 40) + " ERROR at line 1\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    if (c.newline)
      T0report(c.unit.c_str(), c.category.c_str(), c.line, "%s\n", c.message);
    else
      T0report(c.unit.c_str(), c.category.c_str(), c.line, "%s", c.message);
    EXPECT_EQ(dbg.take(), c.debug) << "row " << i;
    EXPECT_EQ(err.take(), "") << "row " << i;
  }
}

TEST_F(Report, ParameterMacroNamesTheCallingLine) {
  // The macro call must stay on the very next line, since it reports its own line number; anything
  // put between them fails the test.
  int line = __LINE__ + 1;
  T0_REPORT_PARAM("handle", "no parse %d", 3);
  EXPECT_EQ(dbg.take(), "Unknown command* no parse 3\nUnknown command* (handle): parameter ERROR "
                        "at line " +
                            std::to_string(line) + "\n");
}

TEST_F(Report, OutOfMemory) {
  T0reportNoMem("argutil", "realloc", 88, 4096);
  EXPECT_EQ(err.take(), "Unknown command: OUT OF MEMORY\n");
  EXPECT_EQ(dbg.take(), "Unknown command* Failed realloc for size 4096\n"
                        "Unknown command* (argutil): realloc ERROR at line 88\n");
  // This variant quotes the text that could not be stored where the other gives a size. In both,
  // the name of the failed call becomes the category.
  T0reportNoMemText("argparse", "fsalloc", 12, "KEY=1");
  EXPECT_EQ(err.take(), "Unknown command: OUT OF MEMORY\n");
  EXPECT_EQ(dbg.take(), "Unknown command* Failed fsalloc for \"KEY=1\"\n"
                        "Unknown command* (argparse): fsalloc ERROR at line 12\n");
}

TEST_F(Report, SwitchedOffStreamsStaySilent) {
  Tvpuc(0, kUcErrType);
  Tvpuc(0, kUcDbgType);
  // The descriptors still lead to the pipes, so the silence comes from the type 0 alone.
  T0reportNoMem("fs", "malloc", 1, 10);
  T0report("fs", "parameter", 2, "x");
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(dbg.take(), "");
}

TEST(ReportDeath, FatalNamesExpressionAndUnit) {
  // In this style the child runs the test binary afresh instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is a regular expression matched against the child's error output, so the plus sign
  // is escaped.
  EXPECT_DEATH(T0fatal("buf->alloc >= nbytes+1", "t0buf", 61),
               "buf->alloc >= nbytes\\+1.*t0buf.*61");
  int x = 0;
  EXPECT_DEATH(T0_ASSERT(x == 1, "tvprintf"), "x == 1.*tvprintf");
}
