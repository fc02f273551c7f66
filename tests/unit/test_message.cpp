// Message output routing: the three streams, their line buffering, the sinks, the output
// types and the blank-padded twins. Output goes through real pipes named by the user-common
// descriptor words.
#include "tv/message.h"

#include "testutil.h"
#include "tv/argparse.h"
#include "tv/stralloc.h"
#include "tv/usercommon.h"
#include "usercommon.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Routing words, pending partial lines and the text-mode setting outlive a single test, so the
// fixture resets them on both sides: before, so leftovers of earlier code do not count, and after,
// so routing to a closed pipe does not leak into later tests.
class Message : public ::testing::Test {
protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    T0usercommonResetForTest();
    T0messageResetForTest();
    unsetenv("TVENV_TEXT");
    T0tvtextResetForTest();
  }
  // The environment is changed first and the reset follows, so the next console line is judged by
  // the new setting.
  static void textMode(bool on) {
    if (on)
      setenv("TVENV_TEXT", "1", 1);
    else
      unsetenv("TVENV_TEXT");
    T0tvtextResetForTest();
  }
};

// The bytes of a console text packet.
std::string packet(int window, int colour, const std::string &line) {
  // The braced list builds the string from counted characters, so a zero window or colour would
  // stay in it rather than end it. packet(5, 11, "abc") is the bytes 2, 5, 3, 11, then abc and a
  // newline.
  return std::string{'\2', static_cast<char>(window), '\3', static_cast<char>(colour)} + line +
         "\n";
}

} // namespace

TEST_F(Message, StreamsOffWriteNothing) {
  tvtest::PipeCapture cap;
  // Descriptor words set, type words left 0 (as in the servers), or out of range.
  Tvpuc(cap.fd(), kUcStdFd);
  Tvpuc(cap.fd(), kUcErrFd);
  Tvpuc(cap.fd(), kUcDbgFd);
  // The descriptors stay valid throughout, so silence can only come from the type words. All three
  // streams share one pipe, so output from any of them would show.
  for (int type : {0, -1, 6, 100}) {
    Tvpuc(type, kUcStdType);
    Tvpuc(type, kUcErrType);
    Tvpuc(type, kUcDbgType);
    Tvprintf("standard\n");
    Tveprintf("bad value\n");
    Tvdprintf("debug\n");
    EXPECT_EQ(cap.take(), "") << "type " << type;
  }
}

TEST_F(Message, ErrorLineReachesDescriptor2WithPrefix) {
  tvtest::PipeCapture cap;
  // The error word holds the literal number 2, so the pipe is put in place of descriptor 2. The
  // real one comes back before the check, which keeps later stderr output out of the pipe.
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(cap.fd(), 2), 2);
  Tvpuc(2, kUcErrFd);
  Tvpuc(kOutLine, kUcErrType);
  Tveprintf("bad value\n");
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(cap.take(), "Unknown command: bad value\n");
}

// Both streams write to the same pipe, so a shared line buffer would show up as mixed text: after
// "d" and "e1" are both pending, a newline on the standard stream must release "d" alone.
TEST_F(Message, PartialLinesWaitInTheirStream) {
  tvtest::PipeCapture cap;
  Tvpuc(cap.fd(), kUcStdFd);
  Tvpuc(kOutLine, kUcStdType);
  Tvpuc(cap.fd(), kUcErrFd);
  Tvpuc(kOutLine, kUcErrType);
  struct Case {
    bool error; // error stream, else standard
    const char *text;
    const char *written;
  } cases[] = {
      {false, "ab", ""},
      {false, "c\nd", "abc\n"},
      {true, "e1", ""}, // the error stream keeps its own partial line
      {false, "\n", "d\n"},
      {true, "\n", "Unknown command: e1\n"},
      {false, "x\n\ny\n", "x\n\ny\n"}, // an empty line still writes its newline
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    if (c.error)
      Tveprintf("%s", c.text);
    else
      Tvprintf("%s", c.text);
    EXPECT_EQ(cap.take(), c.written) << "row " << i << " text «" << c.text << "»";
  }
}

TEST_F(Message, FormatsLikePrintf) {
  tvtest::PipeCapture cap;
  Tvpuc(cap.fd(), kUcStdFd);
  Tvpuc(kOutLine, kUcStdType);
  // The line comes to 5015 bytes with its newline: 14 from the short fields, where %5.2f pads 3.14
  // to five columns, and 5000 from the string. It must arrive uncut.
  std::string longText(5000, 'q');
  Tvprintf("%d %s %5.2f|%s\n", -42, "abc", 3.14159, longText.c_str());
  EXPECT_EQ(cap.take(), "-42 abc  3.14|" + longText + "\n");
}

TEST_F(Message, OutputTypes) {
  std::string hundred(100, 'x');
  struct Case {
    int type;
    bool text;
    std::string line;
    std::string written;
  } cases[] = {
      {kOutLine, false, "abc", "abc\n"},
      {kOutLine3, false, "abc", "abc\n"},
      {kOutLine, false, "abc   ", "abc\n"},
      {kOutLine, false, "", "\n"},
      {kOutLine, false, "   ", "\n"},
      {kOutCrLf, false, "abc  ", "abc\r\n"},
      {kOutCard, false, hundred, hundred.substr(0, 80)},
      {kOutCard, false, "abc", "abc" + std::string(77, ' ')},
      {kOutCard, false, "", std::string(80, ' ')},
      {kOutConsole, false, "abc ", "abc\n"},
      {kOutConsole, true, "abc ", packet(5, 11, "abc")},
      {kOutConsole, true, "", packet(5, 11, "")},
      {kOutLine, true, "abc", "abc\n"},
      {kOutNone, false, "abc", ""},
      {-3, false, "abc", ""},
      {6, false, "abc", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The mode matters to the console type alone: with it on, kOutConsole wraps the line in a
    // packet, while kOutLine still writes plain text.
    textMode(c.text);
    tvtest::PipeCapture cap;
    // T0spout is called directly, with window 5 and colour 11, so no stream buffer or prefix takes
    // part. Trailing blanks are cut for line and console types, whereas a card is exactly 80 bytes
    // without a newline: 100 characters lose 20 and "abc" gains 77 blanks.
    T0spout(cap.fd(), c.line.data(), static_cast<int>(c.line.size()), c.type, 5, 11);
    EXPECT_EQ(cap.take(), c.written) << "row " << i << " type " << c.type;
  }
}

TEST_F(Message, SinksReadRoutingWordsWhenTheLineIsWritten) {
  tvtest::PipeCapture first, second;
  Tvpuc(kOutLine, kUcStdType);
  Tvpuc(first.fd(), kUcStdFd);
  // With no newline yet, "one" stays in the buffer and no descriptor is bound to it. The whole
  // line therefore follows the word as it stands when the newline arrives.
  Tvprintf("one");
  Tvpuc(second.fd(), kUcStdFd);
  Tvprintf("\n");
  EXPECT_EQ(first.take(), "");
  EXPECT_EQ(second.take(), "one\n");
}

TEST_F(Message, BoldAndColours) {
  tvtest::PipeCapture cap;
  textMode(true);
  Tvpuc(cap.fd(), kUcStdFd);
  Tvpuc(kOutConsole, kUcStdType);
  Tvpuc(cap.fd(), kUcErrFd);
  Tvpuc(kOutConsole, kUcErrType);
  Tvpuc(cap.fd(), kUcDbgFd);
  Tvpuc(kOutConsole, kUcDbgType);
  Tvpuc(9, kUcWindow);
  struct Case {
    int colourWord;
    int bold; // 1 Tvprintfb, 0 Tvprintf
    int written;
  } cases[] = {{3, 1, 11}, {0, 1, 8}, {7, 1, 15}, {12, 1, 12}, {-1, 1, -1}, {3, 0, 3}};
  // Bold raises colours 0 to 7 by 8, so 3 is written as 11; 12 and -1 go out unchanged, as does 3
  // without bold.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    Tvpuc(c.colourWord, kUcColour);
    if (c.bold)
      Tvprintfb("hi\n");
    else
      Tvprintf("hi\n");
    EXPECT_EQ(cap.take(), packet(9, c.written, "hi")) << "row " << i;
    // Bold affects the written packet only; the colour word must read back as it was set.
    EXPECT_EQ(T0tcolget(), c.colourWord) << "row " << i;
  }
  struct Line {
    bool error;
    const char *text;
    int colour;
  } lines[] = {
      {true, "all Done", 7}, {true, "DONE", 7},       {true, "undone", 7},
      {true, "dOnE", 14},    {true, "bad value", 14}, {false, "debug Done", 14},
  };
  // The colour word is still 3 here, yet error and debug lines use colours of their own. An error
  // line containing "Done", "DONE" or "done", even inside "undone", gets 7; the mixed "dOnE" gets
  // 14, and a debug line gets 14 even with "Done" in it.
  for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
    const Line &l = lines[i];
    if (l.error) {
      Tveprintf("%s\n", l.text);
      EXPECT_EQ(cap.take(), packet(9, l.colour, std::string("Unknown command: ") + l.text))
          << "line " << i;
    } else {
      Tvdprintf("%s\n", l.text);
      EXPECT_EQ(cap.take(), packet(9, l.colour, std::string("Unknown command* ") + l.text))
          << "line " << i;
    }
  }
  // The prefix alone can make an error line "done": the search covers the whole line.
  T0espout0("Done", 4);
  EXPECT_EQ(cap.take(), packet(9, 7, "Done"));
}

TEST_F(Message, PrefixesAndTrailingBlanks) {
  tvtest::PipeCapture err, dbg;
  Tvpuc(err.fd(), kUcErrFd);
  Tvpuc(kOutLine, kUcErrType);
  Tvpuc(dbg.fd(), kUcDbgFd);
  Tvpuc(kOutLine, kUcDbgType);
  Tvdprintf("step 1   \n");
  EXPECT_EQ(dbg.take(), "Unknown command* step 1\n");
  T0dspout0("raw  ", 5);
  EXPECT_EQ(dbg.take(), "raw\n");
  // The length bounds the text, not its terminator: 3 takes "abc" from "abcdef".
  T0espout("abcdef", 3);
  EXPECT_EQ(err.take(), "Unknown command: abc\n");
  T0espout0("plain", 5);
  EXPECT_EQ(err.take(), "plain\n");
  // Null text counts as empty whatever the length says. Only the prefix is left, and its own final
  // blank is trimmed.
  T0espout(nullptr, 4);
  EXPECT_EQ(err.take(), "Unknown command:\n");
}

TEST_F(Message, BlankPaddedTwins) {
  tvtest::PipeCapture out, err, dbg;
  Tvpuc(out.fd(), kUcStdFd);
  Tvpuc(kOutLine, kUcStdType);
  Tvpuc(err.fd(), kUcErrFd);
  Tvpuc(kOutLine, kUcErrType);
  Tvpuc(dbg.fd(), kUcDbgFd);
  Tvpuc(kOutLine, kUcDbgType);
  enum { kStd, kErr, kDbg, kSpout };
  // The number is passed by pointer and the field length comes last. Zero means no number; any
  // other value follows the trimmed field after one blank, so an all-blank field with 3 gives "
  // 3".
  struct Case {
    int sink;
    const char *field;
    long len;
    int n;
    const char *written;
  } cases[] = {
      {kErr, "count   ", 8, 5, "Unknown command: count 5\n"},
      {kErr, "count   ", 8, 0, "Unknown command: count\n"},
      {kStd, "total ", 6, -12, "total -12\n"},
      {kStd, "abcdef", 3, 0, "abc\n"},
      {kDbg, "x   ", 4, 2147483647, "Unknown command* x 2147483647\n"},
      {kStd, "      ", 6, 3, " 3\n"},
      {kSpout, "line  ", 6, 0, "line\n"},
      {kSpout, "", 0, 0, "\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    tvtest::PipeCapture *cap = &out;
    switch (c.sink) {
    case kStd:
      sdest_(c.field, &c.n, c.len);
      break;
    case kErr:
      edest_(c.field, &c.n, c.len);
      cap = &err;
      break;
    case kDbg:
      ddest_(c.field, &c.n, c.len);
      cap = &dbg;
      break;
    default:
      // This twin takes no number and writes to the standard stream, which is why cap keeps its
      // initial value.
      spout_(c.field, c.len);
    }
    EXPECT_EQ(cap->take(), c.written) << "row " << i << " field «" << c.field << "»";
  }
}

TEST_F(Message, PrefixIsTheCurrentCommandWord) {
  tvtest::PipeCapture err, dbg;
  Tvpuc(err.fd(), kUcErrFd);
  Tvpuc(kOutLine, kUcErrType);
  Tvpuc(dbg.fd(), kUcDbgFd);
  Tvpuc(kOutLine, kUcDbgType);
  int handle = T0cmdparse("LIST A B", nullptr);
  ASSERT_GT(handle, 0);
  // Parsing alone does not select the prefix; T0cmdput makes the parsed command current, and only
  // its first word, LIST, is used.
  ASSERT_EQ(T0cmdput(handle), 0);
  Tveprintf("bad value\n");
  EXPECT_EQ(err.take(), "LIST: bad value\n");
  Tvdprintf("trace  \n");
  EXPECT_EQ(dbg.take(), "LIST* trace\n");
  ASSERT_EQ(Tvargfree(handle), 0); // freeing the current command leaves none
  Tveprintf("bad value\n");
  EXPECT_EQ(err.take(), "Unknown command: bad value\n");
}

TEST_F(Message, ReportWhileLookingUpThePrefixDoesNotRecurse) {
  tvtest::PipeCapture err, dbg;
  Tvpuc(err.fd(), kUcErrFd);
  Tvpuc(kOutLine, kUcErrType);
  Tvpuc(dbg.fd(), kUcDbgFd);
  Tvpuc(kOutLine, kUcDbgType);
  // Leave the current command naming a slot the handle table no longer holds (the table
  // shrinks behind the freed slot of the last parse), so that the prefix lookup itself
  // reports a bad parameter on the debug stream.
  int keep = T0cmdparse("KEEP", nullptr);
  ASSERT_GT(keep, 0);
  int handle = T0cmdparse("LIST", nullptr);
  // The handle must sit directly above keep, so that it is the last slot and the table can shrink
  // when it goes.
  ASSERT_EQ(handle, keep + 1);
  ASSERT_EQ(T0cmdput(handle), 0);
  // The pointer is fetched while the slot still exists, since the memory has to be released by
  // hand later.
  TvArgList *list = T0argptr(handle);
  ASSERT_NE(list, nullptr);
  // T0handfree takes the index counted from 0, one less than the handle. Unlike Tvargfree, it
  // leaves the argument list allocated and the current command still set.
  ASSERT_EQ(T0handfree(handle - 1), 0);
  // Release runs from the inside out: the strings, each group's array, the groups, then the list,
  // because each level is reached through the next.
  for (int g = 0; g < list->ngroups; ++g) {
    for (int k = 0; k < list->groups[g].count; ++k)
      free(list->groups[g].values[k]);
    free(list->groups[g].values);
  }
  free(list->groups);
  free(list);

  // The report made inside the debug sink is dropped; the line itself still goes out.
  Tvdprintf("x\n");
  EXPECT_EQ(dbg.take(), "Unknown command* x\n");
  // The report made inside the error sink reaches the debug stream once.
  Tveprintf("y\n");
  EXPECT_EQ(err.take(), "Unknown command: y\n");
  std::string debug = dbg.take();
  // Only the fixed part of the report is matched, so the test does not depend on the line number
  // in it.
  EXPECT_NE(debug.find("(handle): parameter ERROR at line"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("Unknown command*"), 0u) << debug;

  // Put things right: a fresh parse takes the slot again and is freed as the current command.
  int again = T0cmdparse("LIST", nullptr);
  // Getting the same handle back makes the current command name a live slot again, so the normal
  // free can clear it.
  ASSERT_EQ(again, handle);
  ASSERT_EQ(T0cmdput(again), 0);
  ASSERT_EQ(Tvargfree(again), 0);
  ASSERT_EQ(Tvargfree(keep), 0);
}
