// Tests of the drivers' shared pieces: the argument decimal, DAY reduction, the range filter,
// the option fetches (BAND, TIME, DAY, SS, AUX) and the position walk on parsed requests, the
// formatted trace line, and the request frame run in-process with descriptor 1 captured and
// the reply decoded by the reply reader.
#include "tv/driver.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"
#include "tv/admit.h"
#include "tv/argparse.h"
#include "tv/client.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/reply.h"
#include "tv/shared.h"
#include "tv/trace.h"

namespace {

// Makes the parse of text the current command for the life of the object.
using Current = tvtest::CurrentCommand;

// The message field of a block up to its first NUL byte.
std::string Message(AccountingBlock *block) {
  // The field may be filled with blanks and hold no NUL at all, so the length is looked for within
  // kAcctMessageLength bytes only.
  const char *m = T0acctText(block, kAcctMessage);
  return std::string(m, strnlen(m, kAcctMessageLength));
}

// The number is read from the front: leading blanks are skipped, reading stops at the first
// character that is no digit ("  17abc" gives 17), and a text without digits or a null pointer
// gives 0. Values too large for 32 bits stop at the nearest limit instead of wrapping.
TEST(Driver, DecimalOfArgumentTexts) {
  const struct Case {
    const char *text;
    // The smallest value is written as -2147483647 - 1 in the table because 2147483648 alone does
    // not fit an int.
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"16777343", 16777343},
      {"-42", -42},
      {"  17abc", 17},
      {"abc", 0},
      {"", 0},
      {nullptr, 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483649", -2147483647 - 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].value, T0drvdecimal(cases[i].text))
        << "row " << i << " text " << (cases[i].text ? cases[i].text : "(null)");
}

// A card is 80 bytes, padded with blanks and without a closing NUL. A good call writes at index
// count and then raises count by one; a refused one returns -1 and leaves both the count and the
// area alone.
TEST(Driver, CardsAreFormattedPaddedAndBounded) {
  const std::string longText(100, 'y');
  const struct Case {
    // The last row passes an area larger than kMaxCards, to show that kMaxCards is a limit of its
    // own whatever size the caller names.
    int maxCards;
    int count; // cards already in the area
    const char *fmt;
    const char *arg;
    int rc;
    int countAfter;
    std::string card; // what card `count` holds afterwards ("" = untouched blanks)
  } cases[] = {
      {3, 0, "Center latitude = %s", "12.5", 0, 1, "Center latitude = 12.5"},
      {3, 2, "band %s", "7", 0, 3, "band 7"},
      {3, 0, "%s", longText.c_str(), 0, 1, longText.substr(0, 80)},
      {3, 0, "%s", "", 0, 1, ""},
      {3, 3, "full %s", "x", -1, 3, ""},
      {3, -1, "bad %s", "x", -1, -1, ""},
      {kMaxCards + 5, kMaxCards, "over %s", "x", -1, kMaxCards, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const int slots = c.maxCards + 1; // one spare card shows that nothing lands past the area
    std::vector<char> area(static_cast<size_t>(slots) * 80, ' ');
    int count = c.count;
    EXPECT_EQ(c.rc, T0drvcard(area.data(), c.maxCards, &count, c.fmt, c.arg)) << "row " << i;
    EXPECT_EQ(c.countAfter, count) << "row " << i;
    // The row with count -1 is left out since its card would lie before the buffer. With count 3
    // of 3 the card looked at is the spare one, which must still be blank.
    if (c.count >= 0 && c.count < slots) {
      // For the text of 100 characters the card holds the first 80 and no padding is left; an
      // empty text gives 80 blanks but still counts as a card.
      const std::string want = c.card + std::string(80 - c.card.size(), ' ');
      EXPECT_EQ(want, std::string(area.data() + 80 * c.count, 80)) << "row " << i;
    }
    EXPECT_EQ(std::string(80, ' '), std::string(area.data() + 80 * c.maxCards, 80))
        << "row " << i << ": the card after the area";
  }
  int count = 0;
  char area[80];
  // A missing area, count or format is told apart from a full area by its own code, kBadParameter
  // instead of -1.
  EXPECT_EQ(kBadParameter, T0drvcard(nullptr, 1, &count, "x"));
  EXPECT_EQ(kBadParameter, T0drvcard(area, 1, nullptr, "x"));
  EXPECT_EQ(kBadParameter, T0drvcard(area, 1, &count, nullptr));
}

// The reduction must be applied once only. 2005123 becomes 105123, with the year counted from
// 1900, but 105123 given again becomes 5123, which no longer matches a day reduced once.
TEST(Driver, ReduceDayToIyd) {
  const struct Case {
    int value;
    int reduced;
  } cases[] = {
      {2005123, 105123}, {2005130, 105130}, {2000001, 100001}, {1999999, 99999},  {1999365, 99365},
      {105123, 5123},    {99365, 99365},    {-1, -1},          {3900001, 100001}, {0, 0},
      {-105123, -5123},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].reduced, T0drvreduceday(cases[i].value))
        << "row " << i << " value " << cases[i].value;
}

// The filter answers 1 for a value to be dropped. The count decides first: with 0 or less the
// bounds are not looked at, so the -1 placeholders of an absent option cannot reject anything.
TEST(Driver, RangeFilterIsInclusiveAndOffWithoutValues) {
  const struct Case {
    // The members are count, first and last. The bounds are used as given and not put in order, so
    // {2, 20, 10} rejects 15.
    T0DrvRange range;
    int value;
    int rejects;
  } cases[] = {
      {{0, -1, -1}, 5, 0},
      {{-1, 10, 20}, 5, 0}, // a negative count is no value given
      {{1, 220, 220}, 220, 0},
      {{2, 100, 200}, 220, 1},
      {{1, 123456, 123456}, 123457, 1},
      {{2, 105123, 105130}, 105122, 1},
      {{2, 105123, 105130}, 105123, 0},
      {{2, 105123, 105130}, 105130, 0},
      {{2, 105123, 105130}, 105131, 1},
      {{2, 111, 111}, 101, 1},
      {{2, 20, 10}, 15, 1}, // an empty range rejects everything
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].rejects, T0drvrejects(&cases[i].range, cases[i].value))
        << "row " << i << " value " << cases[i].value;
  // A null range acts like an option that was not given.
  EXPECT_EQ(0, T0drvrejects(nullptr, 5));
}

// Each fetch returns the number of values and fills first and last. One value goes into both
// bounds, so the filter then asks for equality; an absent option gives 0 and -1, -1. DAY comes
// back already reduced (2005123 as 105123), and bare numbers for TIME are hours (1 2 as 10000 and
// 20000).
TEST(Driver, RangeOptions) {
  const struct Case {
    const char *text;
    T0DrvRange time, day, ss;
  } cases[] = {
      {"MODIS L1B", {0, -1, -1}, {0, -1, -1}, {0, -1, -1}},
      {"MODIS L1B DAY=2005123", {0, -1, -1}, {1, 105123, 105123}, {0, -1, -1}},
      {"MODIS L1B DAY=2005123 2005130", {0, -1, -1}, {2, 105123, 105130}, {0, -1, -1}},
      {"MODIS L1B TIME=12:34:56", {1, 123456, 123456}, {0, -1, -1}, {0, -1, -1}},
      {"MODIS L1B TIM=1 2", {2, 10000, 20000}, {0, -1, -1}, {0, -1, -1}},
      {"MODIS L1B SS=111 111", {0, -1, -1}, {0, -1, -1}, {2, 111, 111}},
      {"TMI STORE SS=100 200", {0, -1, -1}, {0, -1, -1}, {2, 100, 200}},
      {"TMI STORE SS=220", {0, -1, -1}, {0, -1, -1}, {1, 220, 220}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    // The fetches take no request argument and read the current command, so this object has to
    // outlive the three calls below.
    Current cmd(c.text);
    T0DrvRange time{}, day{}, ss{};
    EXPECT_EQ(c.time.count, T0drvtimeopt(&time)) << "row " << i << " " << c.text;
    EXPECT_EQ(c.day.count, T0drvdayopt(&day)) << "row " << i << " " << c.text;
    EXPECT_EQ(c.ss.count, T0drvssopt(&ss)) << "row " << i << " " << c.text;
    // The order of the two arrays gives the option number in a failure message: 0 is TIME, 1 is
    // DAY, 2 is SS.
    const T0DrvRange *got[] = {&time, &day, &ss};
    const T0DrvRange *want[] = {&c.time, &c.day, &c.ss};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(want[k]->first, got[k]->first) << "row " << i << " option " << k << " " << c.text;
      EXPECT_EQ(want[k]->last, got[k]->last) << "row " << i << " option " << k << " " << c.text;
    }
  }
  EXPECT_EQ(kBadParameter, T0drvtimeopt(nullptr));
  EXPECT_EQ(kBadParameter, T0drvdayopt(nullptr));
  EXPECT_EQ(kBadParameter, T0drvssopt(nullptr));
}

// Three leading characters decide: YESS counts as YES, while Y is too short.
TEST(Driver, AuxOption) {
  const struct Case {
    const char *text;
    int flag;
  } cases[] = {
      {"MODIS L1B", 0},        {"MODIS L1B AUX=YES", 1}, {"MODIS L1B AUX=YESS", 1},
      {"MODIS L1B AUX=Y", 0}, // "Y" does not hold the three characters "YES"
      {"MODIS L1B AUX=NO", 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Current cmd(cases[i].text);
    EXPECT_EQ(cases[i].flag, T0drvauxopt()) << "row " << i << " " << cases[i].text;
  }
}

// The return code tells how the bands were chosen: absent, ALL, or given. The first two both yield
// the whole range from 1 to maxBand, so a caller that needs to tell them apart has to look at the
// code.
TEST(Driver, BandOption) {
  const struct Case {
    const char *text;
    int maxBand;
    // When set, a last band below the first is refused, so "5 3" fails for TMI. When clear, the
    // same pair is handed back as 5 and 3, and the caller has to cope with a range that runs
    // backwards.
    int lastFromFirst;
    int rc;
    int first, last;
  } cases[] = {
      // MODIS: 1 .. 38, the last band checked against 1 only.
      {"MODIS L1B", 38, 0, kDrvBandsAbsent, 1, 38},
      {"MODIS L1B BAND=ALL", 38, 0, kDrvBandsAll, 1, 38},
      {"MODIS L1B BAN=3 5", 38, 0, kDrvBandsGiven, 3, 5},
      {"MODIS L1B BAND=7", 38, 0, kDrvBandsGiven, 7, 7},
      {"MODIS L1B BAND=5 3", 38, 0, kDrvBandsGiven, 5, 3},
      {"MODIS L1B BAND=0", 38, 0, kDrvStatusBadBand, 1, 38},
      {"MODIS L1B BAND=39", 38, 0, kDrvStatusBadBand, 1, 38},
      {"MODIS L1B BAND=3 39", 38, 0, kDrvStatusBadBand, 1, 38},
      {"MODIS L1B BAND=ABC", 38, 0, kDrvStatusBadBand, 1, 38},
      // TMI: 1 .. 9, the last band not below the first.
      {"TMI STORE", 9, 1, kDrvBandsAbsent, 1, 9},
      {"TMI STORE BAND=ALL", 9, 1, kDrvBandsAll, 1, 9},
      {"TMI STORE BAND=1 9", 9, 1, kDrvBandsGiven, 1, 9},
      {"TMI STORE BAND=0", 9, 1, kDrvStatusBadBand, 1, 9},
      {"TMI STORE BAND=10", 9, 1, kDrvStatusBadBand, 1, 9},
      {"TMI STORE BAND=5 3", 9, 1, kDrvStatusBadBand, 1, 9},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    Current cmd(c.text);
    // -7 is neither a band number nor a default, so an output left unwritten on a good row is
    // noticed.
    int first = -7, last = -7;
    EXPECT_EQ(c.rc, T0drvbands(c.maxBand, c.lastFromFirst, &first, &last))
        << "row " << i << " " << c.text;
    // For a negative code the two outputs are not compared, and the band numbers in such a row
    // carry no promise.
    if (c.rc >= 0) {
      EXPECT_EQ(c.first, first) << "row " << i << " " << c.text;
      EXPECT_EQ(c.last, last) << "row " << i << " " << c.text;
    }
  }
  int b = 0;
  EXPECT_EQ(kBadParameter, T0drvbands(38, 0, &b, nullptr));
  EXPECT_EQ(kBadParameter, T0drvbands(38, 0, nullptr, &b));
}

// Without a position, or with 0, the walk runs from the last file down and sets once. A negative
// number -k starts at the last file and goes k further back, so -3 of 10 gives 10, 9, 8, 7. One
// positive number is a single position, two are a rising range cut off at n, and ALL runs upward
// from 1.
TEST(Driver, PositionsAndWalk) {
  const struct Case {
    const char *text;
    // The number of files in the list. With 0 files an absent position gives an empty walk and
    // status 0, but an explicit 1 is refused, since it lies past the end.
    int n;
    int rc;
    // Which message appears depends on the number at fault. Magnitudes up to 99999 are accepted
    // and cut to the list; 100000 is refused, as is text other than the upper-case ALL.
    const char *message;
    int once;
    std::vector<int> positions;
  } cases[] = {
      {"MODIS L1B", 10, 0, "", 1, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"MODIS L1B 0", 10, 0, "", 1, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"MODIS L1B -3", 10, 0, "", 0, {10, 9, 8, 7}},
      {"TMI STORE -2", 10, 0, "", 0, {10, 9, 8}},
      {"MODIS L1B -20", 10, 0, "", 0, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"MODIS L1B -99999", 10, 0, "", 0, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"MODIS L1B 3", 10, 0, "", 0, {3}},
      {"MODIS L1B 3 50", 10, 0, "", 0, {3, 4, 5, 6, 7, 8, 9, 10}},
      {"TMI STORE 3 20", 10, 0, "", 0, {3, 4, 5, 6, 7, 8, 9, 10}},
      {"MODIS L1B 10 99999", 10, 0, "", 0, {10}},
      {"MODIS L1B ALL", 10, 0, "", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"MODIS L1B ALL", 0, 0, "", 0, {}},
      {"MODIS L1B", 0, 0, "", 1, {}},
      {"MODIS L1B -5", 0, 0, "", 0, {}},
      {"MODIS L1B 11", 10, kDrvStatusNoImages, "Invalid Beginning Position", 0, {}},
      {"MODIS L1B 1", 0, kDrvStatusNoImages, "Invalid Beginning Position", 0, {}},
      {"MODIS L1B -100000", 10, kDrvStatusNoImages, "Invalid Beginning Position", 0, {}},
      {"MODIS L1B ABC", 10, kDrvStatusNoImages, "Invalid Beginning Position", 0, {}},
      {"MODIS L1B all", 10, kDrvStatusNoImages, "Invalid Beginning Position", 0, {}},
      {"MODIS L1B 5 4", 10, kDrvStatusNoImages, "Invalid Ending Position", 0, {}},
      {"MODIS L1B 5 100000", 10, kDrvStatusNoImages, "Invalid Ending Position", 0, {}},
      {"MODIS L1B 5 ABC", 10, kDrvStatusNoImages, "Invalid Ending Position", 0, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    Current cmd(c.text);
    AccountingBlock block{};
    // The blanks show how far the call writes: the text, one NUL, and nothing after that.
    std::memset(T0acctText(&block, kAcctMessage), ' ', kAcctMessageLength);
    T0DrvWalk walk{};
    EXPECT_EQ(c.rc, T0drvpositions(c.n, &block, &walk)) << "row " << i << " " << c.text;
    EXPECT_EQ(c.rc, block.word[kAcctStatus]) << "row " << i << " " << c.text;
    EXPECT_EQ(std::string(c.message), c.rc == 0 ? std::string() : Message(&block))
        << "row " << i << " " << c.text;
    if (c.rc != 0) {
      // The message is followed by one NUL byte; the rest of the field keeps its blanks.
      const char *m = T0acctText(&block, kAcctMessage);
      EXPECT_EQ(' ', m[std::strlen(c.message) + 1]) << "row " << i;
      continue;
    }
    EXPECT_EQ(c.once, walk.once) << "row " << i << " " << c.text;
    std::vector<int> got;
    int p = 0;
    // The limit of 100 turns a walk that never ends into a failed comparison instead of a test
    // that hangs.
    while (T0drvnext(&walk, &p) != 0 && got.size() < 100)
      got.push_back(p);
    EXPECT_EQ(c.positions, got) << "row " << i << " " << c.text;
    EXPECT_EQ(0, T0drvnext(&walk, &p)) << "row " << i << ": the walk stays over";
  }
  T0DrvWalk walk{};
  AccountingBlock block{};
  int p = 0;
  // Setting up a walk reports a missing pointer with kBadParameter, while T0drvnext below answers
  // 0, which its loop reads as the end of the walk.
  EXPECT_EQ(kBadParameter, T0drvpositions(1, nullptr, &walk));
  EXPECT_EQ(kBadParameter, T0drvpositions(1, &block, nullptr));
  EXPECT_EQ(0, T0drvnext(nullptr, &p));
  EXPECT_EQ(0, T0drvnext(&walk, nullptr));
  EXPECT_EQ(0, T0drvnext(&walk, &p)); // step 0: no walk
}

// The library's process-wide state that a request touches, emptied again.
void ResetLibrary() { tvtest::resetLibrary(); }

// A search directory (working directory and only TVPATH entry) with the library's state
// emptied when it comes and when it goes.
class Site {
public:
  // dir_ is built before this body runs and destroyed after the destructor's body, so both resets
  // happen while the directory object is alive.
  Site() { ResetLibrary(); }
  ~Site() { ResetLibrary(); }
  const std::string &path() const { return dir_.path(); }
  void Write(const std::string &rel, const std::string &text) const { dir_.write(rel, text); }
  std::string Read(const std::string &rel) const { return dir_.read(rel); }

private:
  tvtest::SearchDir dir_{"tv_driver_"};
};

// What the test walk does and what it saw.
struct WalkPlan {
  // Each action stands for one way a walk can end: nothing sent, two images sent, a failure whose
  // status the walk has set itself, and a bare error code that the frame has to turn into a
  // message.
  enum Action { kSendNone, kSendTwo, kFailBand, kNoMemory } action = kSendNone;
  int calls = 0;
  std::vector<std::string> kept;
  std::string group, descriptor, mask, request;
};

// The request is only at hand during the call, so the walk copies the names and texts into its
// plan, where the test can compare them after the frame has returned.
int TestWalk(void *ctx, T0DrvRequest *req) {
  WalkPlan *plan = static_cast<WalkPlan *>(ctx);
  ++plan->calls;
  for (int i = 0; i < req->nkept; ++i)
    plan->kept.push_back(req->kept[i]);
  plan->group = req->group;
  plan->descriptor = req->descriptor;
  plan->mask = req->mask;
  plan->request = req->request;
  switch (plan->action) {
  case WalkPlan::kSendNone:
    return 0;
  case WalkPlan::kSendTwo: {
    ImageDirectory dir{};
    for (int k = 1; k <= 2; ++k) {
      // Word 0 carries the number of the image, so the decoded reply can show that both arrived
      // and in which order.
      dir.word[0] = k;
      SendImageReply(nullptr, &dir, "", req->block);
    }
    // A result of 0 or more is the number of images sent. The frame answers 0 with the status for
    // no images.
    return 2;
  }
  case WalkPlan::kFailBand:
    // Status and message go into the block before kDrvFailed is returned; the reply is expected to
    // carry this text and not a general one.
    T0sxSetStatus(req->block, kDrvStatusBadBand, "Invalid band number specified");
    return kDrvFailed;
  case WalkPlan::kNoMemory:
    // Nothing is set in the block here, so the status and the text "Out of memory" in the reply
    // come from the frame.
    return kOutOfMemory;
  }
  return 0;
}

// Keeps the names without "skip".
int KeepNoSkip(const char *name) { return std::strstr(name, "skip") == nullptr ? 1 : 0; }

// Runs a whole request for each way it can end and decodes the bytes as a client would. Whatever
// happens in between, T0drvserve returns 0 and the reply ends in a trailer with the status;
// failures are told to the client there and not through the return value.
TEST(Driver, FrameCompletesEveryPathOnce) {
  const struct Case {
    const char *request;
    // Tells whether RESOLV.SRV is written. Without it the lookup fails, but the frame goes on with
    // an empty mask and still calls the walk.
    bool table;
    WalkPlan::Action action;
    // 0 only for the mask that matches no file. That case ends before the walk and has a message
    // of its own, without the word "the" found in the one for a walk that sent nothing.
    int calls;
    int status;
    const char *message;
    int images;
    bool nulPadded; // every byte after the message is NUL (else one NUL, then blanks)
    // One text the trace must hold and one it must not. The line with "exit" is expected only
    // where images were sent.
    const char *traced;
    const char *notTraced;
  } cases[] = {
      {"G D TRACE=1", true, WalkPlan::kSendTwo, 1, 0, "", 2, false, "DRIVTEST   exit\r\n",
       "LOOKUP FAILED"},
      {"G D TRACE=1", true, WalkPlan::kSendNone, 1, kDrvStatusNoImages,
       "No images satisfy the selection criteria", 0, true, "DRIVTEST   Number of file found = 2",
       "exit"},
      {"G D TRACE=1", true, WalkPlan::kFailBand, 1, kDrvStatusBadBand,
       "Invalid band number specified", 0, false, "DRIVTEST   File Mask = ", "exit"},
      {"G D TRACE=1", true, WalkPlan::kNoMemory, 1, kOutOfMemory, "Out of memory", 0, false,
       "DRIVTEST   TEST BANNER Trace Level = 1", "exit"},
      // No table line: an empty mask lists no file, and the walk has nothing to walk.
      {"G OTHER TRACE=1", true, WalkPlan::kSendNone, 1, kDrvStatusNoImages,
       "No images satisfy the selection criteria", 0, true,
       "DRIVTEST   mask =\r\nDRIVTEST   info =", "exit"},
      // No table: the lookup's texts stay empty, and so does the list.
      {"G D TRACE=1", false, WalkPlan::kSendNone, 1, kDrvStatusNoImages,
       "No images satisfy the selection criteria", 0, true,
       "DRIVTEST   DATASET LOOKUP FAILED: status = -18", "exit"},
      // A mask that matches nothing gives no list: the walk is not called.
      {"G NONE TRACE=1", true, WalkPlan::kSendTwo, 0, kDrvStatusNoImages,
       "No images satisfy selection criteria", 0, false, "/none/*.dat\r\n", "Number of file found"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    Site site;
    ASSERT_EQ(0, ::mkdir((site.path() + "/store").c_str(), 0755));
    // b-skip.dat matches the mask but is dropped by KeepNoSkip, which is why the trace reports 2
    // files and not 3.
    for (const char *f : {"a.dat", "b-skip.dat", "c.dat"})
      site.Write(std::string("store/") + f, "x");
    const std::string mask = site.path() + "/store/*.dat";
    if (c.table)
      site.Write("RESOLV.SRV", "N1=G,N2=D,TYPE=IMAGE,K=X,MASK=" + mask +
                                   ",Q=q,C=c\nN1=G,N2=NONE,TYPE=IMAGE,K=X,MASK=" + site.path() +
                                   "/none/*.dat,Q=q,C=c\n");
    std::vector<std::string> args = {"drivtest", "16777343", "0", "0", "0", "0", "0", c.request};
    std::vector<char *> argv;
    // The pointers are taken once args is complete, because they point into its strings; adding to
    // args afterwards could move them.
    for (std::string &a : args)
      argv.push_back(a.data());
    WalkPlan plan;
    plan.action = c.action;
    std::string bytes;
    {
      // The inner block ends the capture before the checks below, so their failure messages cannot
      // mix with the reply on descriptor 1.
      tvtest::Fd1Capture out;
      EXPECT_EQ(0,
                T0drvserve("DRIVTEST", "TEST BANNER", 8, argv.data(), KeepNoSkip, TestWalk, &plan))
          << "row " << i;
      bytes = out.take();
    }
    ResetLibrary(); // closes the trace file
    EXPECT_EQ(c.calls, plan.calls) << "row " << i;
    // True only when the table exists and the request names D, the one case in which the lookup
    // yields a mask with files behind it.
    const bool found = c.table && std::strncmp(c.request, "G D ", 4) == 0;
    // If the walk was not called, the plan is still empty and there is nothing to compare.
    if (c.calls > 0) {
      const std::vector<std::string> listed = {site.path() + "/store/a.dat",
                                               site.path() + "/store/c.dat"};
      // The kept names are full paths, in the order a then c.
      EXPECT_EQ(found ? listed : std::vector<std::string>{}, plan.kept) << "row " << i;
      EXPECT_EQ("G", plan.group) << "row " << i;
      EXPECT_EQ(c.request[2] == 'D' ? "D" : "OTHER", plan.descriptor) << "row " << i;
      EXPECT_EQ(found ? mask : "", plan.mask) << "row " << i;
      EXPECT_EQ(c.request, plan.request) << "row " << i;
    }
    T0Reply reply{};
    EXPECT_EQ(0, T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply))
        << "row " << i;
    EXPECT_EQ(1, reply.has_trailer) << "row " << i;
    EXPECT_EQ(c.status, reply.status) << "row " << i;
    EXPECT_STREQ(c.message, reply.message) << "row " << i;
    EXPECT_EQ(c.images, reply.nimages) << "row " << i;
    for (int k = 0; k < reply.nimages; ++k)
      EXPECT_EQ(k + 1, reply.images[k].directory.word[0]) << "row " << i << " image " << k;
    // Trailer bytes 8-79 are the message field (words 43-60).
    if (c.message[0] != '\0') {
      const size_t len = std::strlen(c.message);
      // The block's words are only reachable here as raw trailer bytes, so the padding after the
      // message is checked by offset.
      const unsigned char *field = reply.trailer + 8;
      EXPECT_EQ(0, field[len]) << "row " << i;
      // The last byte of the field tells the two fillings apart: NUL throughout, or one NUL and
      // then the blanks that were there before.
      EXPECT_EQ(c.nulPadded ? 0 : ' ', field[kAcctMessageLength - 1]) << "row " << i;
    }
    // The message and the images are read before this point, since the call releases the decoded
    // reply.
    T0replyfree(&reply);
    const std::string trace = site.Read("trce");
    EXPECT_NE(std::string::npos, trace.find(c.traced)) << "row " << i << "\n" << trace;
    EXPECT_EQ(std::string::npos, trace.find(c.notTraced)) << "row " << i << "\n" << trace;
  }
}

// The service name, the banner and the walk are required, and each is left out in turn. The filter
// is null in all three calls and is not the cause of the refusal, as other tests run the frame
// without one.
TEST(Driver, FrameRefusesMissingArguments) {
  char *argv[] = {nullptr};
  WalkPlan plan;
  EXPECT_EQ(kBadParameter, T0drvserve(nullptr, "B", 0, argv, nullptr, TestWalk, &plan));
  EXPECT_EQ(kBadParameter, T0drvserve("S", nullptr, 0, argv, nullptr, TestWalk, &plan));
  EXPECT_EQ(kBadParameter, T0drvserve("S", "B", 0, argv, nullptr, nullptr, &plan));
  EXPECT_EQ(0, plan.calls);
}

TEST(Driver, TraceLinesAreFormattedWhole) {
  Site site;
  // This line must leave nothing behind: the file compared below starts with the text of the
  // second call.
  T0drvtrace("%s   not written %d", "DRIVTEST", 1); // trace flag off
  T0SetTraceFlag(1);
  // Far longer than a usual line, to show that a trace line is neither cut nor split.
  const std::string longText(2000, 'x');
  T0drvtrace("%s   value = %d", "DRIVTEST", 42);
  T0drvtrace("%s   long = %s", "DRIVTEST", longText.c_str());
  // The reset closes the trace file, so it comes before the file is read back.
  ResetLibrary();
  EXPECT_EQ("DRIVTEST   value = 42\r\nDRIVTEST   long = " + longText + "\r\n", site.Read("trce"));
}

// Runs the frame on a site whose store holds three files, with argv[7] = request, and
// returns the reply bytes written to descriptor 1.
std::string ServeSite(Site &site, const char *request, T0DrvWalkFn walk, void *ctx) {
  EXPECT_EQ(0, ::mkdir((site.path() + "/store").c_str(), 0755));
  for (const char *f : {"a.dat", "b.dat", "c.dat"})
    site.Write(std::string("store/") + f, "x");
  site.Write("RESOLV.SRV", "N1=G,N2=D,TYPE=IMAGE,K=X,MASK=" + site.path() + "/store/*.dat\n");
  std::vector<std::string> args = {"drivtest", "16777343", "0", "0", "0", "0", "0", request};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  tvtest::Fd1Capture out;
  // No filter is passed, so all three files reach the walk, as positions 1 to 3.
  EXPECT_EQ(0, T0drvserve("DRIVTEST", "TEST BANNER", 8, argv.data(), nullptr, walk, ctx));
  return out.take();
}

// A walk over the positions that sends the first two files at once and blocks on the third
// (a read of a pipe nobody writes), as a step stuck in the system would.
struct StuckWalk {
  int blockedAt = 0;        // the position whose step blocks (0: none)
  bool ignoreAlarm = false; // the step goes back to waiting when interrupted
  int stuckFd = -1;         // the read end of the pipe the step waits on
  int readErrno = 0;        // errno of the interrupted read
  int expiredAfter = -1;    // T0drvexpired after the walk
  bool hold = false;        // the images are held back (T0sxhold)
};

// Walks the positions the way a server does, sending one image per file, except at blockedAt. It
// returns the number sent even when the deadline has passed; turning that into the status for a
// request that took too long is left to the frame.
int StuckWalkFn(void *ctx, T0DrvRequest *req) {
  StuckWalk *plan = static_cast<StuckWalk *>(ctx);
  T0DrvWalk walk{};
  if (T0drvpositions(req->nkept, req->block, &walk) != 0)
    return kDrvFailed;
  int p = 0, sent = 0;
  if (plan->hold)
    T0sxhold(1);
  while (T0drvnext(&walk, &p) != 0) {
    if (p == plan->blockedAt) {
      char c;
      ssize_t r;
      // Nobody writes to the pipe, so the read can only end by a signal. Normally it runs once and
      // fails with EINTR; with ignoreAlarm the loop starts it again each time and never ends.
      do {
        r = ::read(plan->stuckFd, &c, 1);
      } while (plan->ignoreAlarm);
      // errno is saved at once, before another call can change it.
      plan->readErrno = r < 0 ? errno : 0;
      continue; // the file counts as one that did not open
    }
    ImageDirectory dir{};
    dir.word[0] = p;
    SendImageReply(nullptr, &dir, "", req->block);
    ++sent;
  }
  // This has to be asked inside the walk, because the deadline is over when the request ends and
  // the answer is then 0 again.
  plan->expiredAfter = T0drvexpired();
  return sent;
}

TEST(Driver, DeadlineInterruptsABlockedStepAndEndsTheWalk) {
  Site site;
  tvtest::EnvGuard deadline("TVDEADLINE", "1");
  int fds[2];
  // Both ends stay open until the frame has returned. With the write end closed the read would
  // return 0 at once instead of blocking.
  ASSERT_EQ(0, ::pipe(fds));
  StuckWalk plan;
  // ALL walks upward, so positions 1 and 2 are sent before the third one blocks.
  plan.blockedAt = 3;
  plan.stuckFd = fds[0];
  EXPECT_EQ(0, T0drvexpired()) << "no request is running";
  const std::string bytes = ServeSite(site, "G D ALL TRACE=1", StuckWalkFn, &plan);
  ::close(fds[0]);
  ::close(fds[1]);
  // Closes the trace file so that the whole trace can be read further down.
  ResetLibrary();
  // EINTR shows that the signal cut the read short. A handler that restarts system calls would
  // leave the walk blocked here.
  EXPECT_EQ(EINTR, plan.readErrno) << "the alarm interrupts the blocked read";
  EXPECT_EQ(1, plan.expiredAfter);
  EXPECT_EQ(0, T0drvexpired()) << "the deadline ends with its request";
  T0Reply reply{};
  ASSERT_EQ(0, T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply));
  EXPECT_EQ(1, reply.has_trailer);
  EXPECT_EQ(kDrvStatusTooLong, reply.status);
  EXPECT_STREQ("Request took too long", reply.message);
  ASSERT_EQ(2, reply.nimages) << "the images sent before the deadline stay sent";
  EXPECT_EQ(1, reply.images[0].directory.word[0]);
  EXPECT_EQ(2, reply.images[1].directory.word[0]);
  T0replyfree(&reply);
  const std::string trace = site.Read("trce");
  EXPECT_NE(std::string::npos, trace.find("DRIVTEST   DEADLINE OF 1 SECONDS PASSED\r\n")) << trace;
  EXPECT_NE(std::string::npos, trace.find("Request took too long")) << trace;
  EXPECT_EQ(std::string::npos, trace.find("exit")) << trace;
  struct sigaction now {};
  // A null new action only asks for the current one and changes nothing.
  ASSERT_EQ(0, ::sigaction(SIGALRM, nullptr, &now));
  EXPECT_EQ(SIG_DFL, now.sa_handler) << "the previous SIGALRM action comes back";
}

// The image sent before the step that hangs reaches the client before the backstop's trailer,
// also when the walk held it back (T0sxhold).
TEST(Driver, BackstopCompletesAStepThatIgnoresTheAlarm) {
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "images held" : "images sent at once");
    Site site;
    int out[2], stuck[2];
    ASSERT_EQ(0, ::pipe(out));
    ASSERT_EQ(0, ::pipe(stuck));
    // The backstop ends the whole process, so the request runs in a child while the parent
    // collects the bytes and the exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("TVDEADLINE", "1", 1);
      // Set in the child only, so the test process keeps its own grace and environment.
      T0drvSetGraceForTest(1);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      StuckWalk plan;
      // Position 1 is sent, or held back, before the step at 2 blocks, so exactly one image is
      // expected in the reply.
      plan.blockedAt = 2;
      plan.ignoreAlarm = true;
      plan.stuckFd = stuck[0];
      plan.hold = hold;
      std::vector<std::string> args = {"drivtest", "16777343", "0", "0", "0", "0", "0", "G D ALL"};
      std::vector<char *> argv;
      for (std::string &a : args)
        argv.push_back(a.data());
      ::mkdir((site.path() + "/store").c_str(), 0755);
      for (const char *f : {"a.dat", "b.dat", "c.dat"})
        site.Write(std::string("store/") + f, "x");
      site.Write("RESOLV.SRV", "N1=G,N2=D,TYPE=IMAGE,K=X,MASK=" + site.path() + "/store/*.dat\n");
      (void)T0drvserve("DRIVTEST", "TEST BANNER", 8, argv.data(), nullptr, StuckWalkFn, &plan);
      ::_exit(3); // the walk never returns: reaching this is a failure
    }
    ::close(out[1]);
    std::string bytes;
    char buf[4096];
    // Reads until the child's end of the pipe is closed. That needs the parent's copy of the write
    // end closed first, otherwise the read would never report the end.
    for (;;) {
      struct pollfd p = {out[0], POLLIN, 0};
      // Waits at most 30000 milliseconds for each piece, so a backstop that never fires leads to a
      // failed test and not to one that hangs.
      if (::poll(&p, 1, 30000) <= 0)
        break; // bounded: the child is killed below
      const ssize_t r = ::read(out[0], buf, sizeof buf);
      if (r <= 0)
        break;
      bytes.append(buf, static_cast<size_t>(r));
    }
    ::close(out[0]);
    ::kill(child, SIGKILL); // nothing when it has ended already
    int status = 0;
    // Waiting also collects the child's status, which separates the three outcomes: exit 0 from
    // the backstop, exit 3 if the frame returned, and a signal if the parent had to kill it.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ::close(stuck[0]);
    ::close(stuck[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    T0Reply reply{};
    // The bytes must form a complete reply although the walk never returned, so image and trailer
    // must not be mixed or cut.
    ASSERT_EQ(0, T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply));
    EXPECT_EQ(1, reply.has_trailer);
    EXPECT_EQ(kDrvStatusTooLong, reply.status);
    EXPECT_STREQ("Request took too long", reply.message);
    ASSERT_EQ(1, reply.nimages);
    EXPECT_EQ(1, reply.images[0].directory.word[0]);
    T0replyfree(&reply);
  }
}

TEST(Driver, RefusedNamedFilesAreTracedAndCountAsUnreadable) {
  Site site;
  (void)::alarm(20); // a start-up or lookup that blocks ends the test
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Both
  // named files are therefore traps for code that opens before it looks at the file type.
  ASSERT_EQ(0, ::mkfifo((site.path() + "/LWPATH.NAM").c_str(), 0644));
  ASSERT_EQ(0, ::mkfifo((site.path() + "/RESOLV.SRV").c_str(), 0644));
  std::vector<std::string> args = {"drivtest", "16777343", "0", "0", "0", "0", "0", "G D TRACE=1"};
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  WalkPlan plan;
  std::string bytes;
  {
    tvtest::Fd1Capture out;
    // The request still completes normally: an unreadable table is reported in the trailer and the
    // trace, and the return value stays 0.
    EXPECT_EQ(0, T0drvserve("DRIVTEST", "TEST BANNER", 8, argv.data(), nullptr, TestWalk, &plan));
    bytes = out.take();
  }
  (void)::alarm(0);
  ResetLibrary();
  T0Reply reply{};
  ASSERT_EQ(0, T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply));
  EXPECT_EQ(kDrvStatusNoImages, reply.status); // no table: an empty list, nothing walked
  EXPECT_STREQ("No images satisfy the selection criteria", reply.message);
  T0replyfree(&reply);
  const std::string trace = site.Read("trce");
  // Both paths must be named in the trace, and the lookup ends with -18, the same status as for an
  // absent table in FrameCompletesEveryPathOnce.
  for (const std::string &want :
       {"DRIVTEST   NOT A REGULAR FILE, NOT OPENED: " + site.path() + "/LWPATH.NAM\r\n",
        "DRIVTEST   NOT A REGULAR FILE, NOT OPENED: " + site.path() + "/RESOLV.SRV\r\n",
        std::string("DRIVTEST   DATASET LOOKUP FAILED: status = -18\r\n")})
    EXPECT_NE(std::string::npos, trace.find(want)) << want << "\n" << trace;
}

} // namespace
