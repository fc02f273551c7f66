// argtesting.h - helpers shared by the tests of the command-text parser: a clean process
// state per test, a compact rendering of a parse, and capture of the error and debug streams.
#ifndef TV_TESTS_ARGTESTING_H
#define TV_TESTS_ARGTESTING_H

#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/message.h"
#include "tv/usercommon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Every parse, the tokenizer, the current command, the string-table cache and the partial
// message lines are forgotten before and after each test.
class ArgTest : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    T0argfetchResetForTest();
    T0argparseResetForTest();
    T0messageResetForTest();
  }
};

// "{CMD,A}{KEY,1,2}": every group in braces, its entries separated by commas.
inline std::string render(int handle) {
  const TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return "<none>";
  std::string out;
  for (int i = 0; i < list->ngroups; ++i) {
    out += '{';
    for (int k = 0; k < list->groups[i].count; ++k) {
      if (k > 0)
        out += ',';
      const char *v = list->groups[i].values[k];
      out += v != nullptr ? v : "<null>";
    }
    out += '}';
  }
  return out;
}

// Routes the error stream (or the debug stream) to a scratch file while it lives; text()
// returns what was written, line prefixes included.
class StreamCapture {
public:
  explicit StreamCapture(bool debug = false)
      : fdWord_(debug ? kUcDbgFd : kUcErrFd), typeWord_(debug ? kUcDbgType : kUcErrType),
        file_(std::tmpfile()) {
    Tvpuc(fileno(file_), fdWord_);
    Tvpuc(kOutLine, typeWord_);
  }
  ~StreamCapture() {
    Tvpuc(0, typeWord_);
    Tvpuc(0, fdWord_);
    std::fclose(file_);
  }
  StreamCapture(const StreamCapture &) = delete;
  StreamCapture &operator=(const StreamCapture &) = delete;
  std::string text() {
    std::fflush(file_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
      out.append(buf, n);
    return out;
  }

private:
  int fdWord_;
  int typeWord_;
  FILE *file_;
};

#endif
