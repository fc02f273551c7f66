// The notes channel and the causes said on it (tv/diag.h): the text encoder, the kind check,
// the channel's check of ORDA_NOTES_FD, the line cap, the nearest names (nearest.h) and the
// one check of a request's keywords and values (T0drvcheck).
#include "tv/diag.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag.h"
#include "nearest.h"
#include "tv/argparse.h"
#include "tv/driver.h"

namespace {

// A local stream socket pair whose one end is named in ORDA_NOTES_FD (as a launcher does) and
// whose other end the test reads; the channel state is fresh for each test.
class Channel : public ::testing::Test {
protected:
  void SetUp() override {
    T0diagResetForTest();
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_));
    ASSERT_GT(pair_[1], 2);
    ::setenv(TV_NOTES_VARIABLE, std::to_string(pair_[1]).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(TV_NOTES_VARIABLE);
    T0diagResetForTest();
    ::close(pair_[0]);
    ::close(pair_[1]);
  }
  // Everything written to the channel so far.
  std::string Drain() {
    std::string text;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(pair_[0], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0)
        break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
  int pair_[2] = {-1, -1};
};

TEST(DiagEncode, Table) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"", ""},
      {"plain text, with blanks", "plain text, with blanks"},
      {"100%", "100%25"},
      {"a\nb", "a%0Ab"},
      {"\x1b[31mred", "%1B[31mred"},
      {"\x01\x7f~ ", "%01%7F~ "},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"\xc3\xa9", "%C3%A9"},
      {"%25", "%2525"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(c.encoded, T0diagEncode(c.text)) << "row " << i;
    for (const char ch : T0diagEncode(c.text))
      EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << "row " << i;
  }
}

TEST(DiagKind, Table) {
  struct Case {
    const char *kind;
    int ok;
  } cases[] = {
      {"table", 1},
      {"dataset", 1},
      {"accounting", 1},
      {"a-b", 1},
      {nullptr, 0},
      {"", 0},
      {"Table", 0},
      {"ta ble", 0},
      {"mask\n", 0},
      {"x1", 0},
      {"abcdefghijklmnopqrstuvwxyzabcdef", 1},
      {"abcdefghijklmnopqrstuvwxyzabcdefg", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.ok, T0diagKindOk(c.kind)) << (c.kind ? c.kind : "(null)");
}

TEST(EditDistance, Table) {
  struct Case {
    const char *a, *b;
    size_t distance;
  } cases[] = {
      {"", "", 0},          {"DAY", "DAY", 0}, {"DATE", "DAY", 2}, {"day", "DAY", 0},
      {"TIMES", "TIME", 1}, {"", "BAND", 4},   {"SS", "S", 1},     {"kitten", "sitting", 3},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.distance, T0editDistance(c.a, c.b)) << c.a << " / " << c.b;
    EXPECT_EQ(c.distance, T0editDistance(c.b, c.a)) << c.b << " / " << c.a;
  }
}

bool SameFirstWord(std::string_view name, std::string_view wanted) {
  return name.substr(0, name.find(' ')) == wanted.substr(0, wanted.find(' '));
}

TEST(NearestNames, Table) {
  const std::vector<std::string> table = {"MODIS L1B", "MODIS 1KM", "MODIS HKM", "MODIS QKM",
                                          "TMI ALL",   "MODIS 1KM", "MODIX 1KM"};
  struct Case {
    const char *wanted;
    size_t most;
    bool grouped;
    size_t count;                   // names handed back
    std::vector<std::string> first; // the first of them
  } cases[] = {
      {"MODIS 1KMX", 3, true, 3, {"MODIS 1KM", "MODIS HKM", "MODIS QKM"}},
      {"MODIX 1KMX", 2, false, 2, {"MODIX 1KM", "MODIS 1KM"}},
      // The same group first, however far: "MODIX 1KM" is the only one of group MODIX.
      {"MODIX QKM", 2, true, 2, {"MODIX 1KM", "MODIS QKM"}},
      {"TMI AL", 3, true, 3, {"TMI ALL"}},
      {"XYZ", 0, true, 0, {}},
      // Duplicates once: six different names.
      {"TMI ALL", 10, false, 6, {"TMI ALL"}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    const auto got = T0nearestNames(c.wanted, table, c.most, c.grouped ? SameFirstWord : nullptr);
    ASSERT_EQ(c.count, got.size()) << "row " << i << ": " << c.wanted;
    for (size_t k = 0; k < c.first.size(); ++k)
      EXPECT_EQ(c.first[k], got[k]) << "row " << i << " name " << k;
  }
}

TEST_F(Channel, LineFormatAndCap) {
  EXPECT_EQ(1, T0diagOn());
  EXPECT_EQ(1, T0diag("dataset", "dataset \"%s\" is not in %s",
                      "A\x1b"
                      "B",
                      "/t/RESOLV.SRV"));
  EXPECT_EQ("diag dataset dataset \"A%1BB\" is not in /t/RESOLV.SRV\n", Drain());
  EXPECT_EQ(0, T0diag("Bad Kind", "x"));
  EXPECT_EQ(0, T0diag(nullptr, "x"));
  EXPECT_EQ("", Drain());
  // The text is cut at 2048 bytes before it is encoded.
  const std::string longText(5000, '%');
  EXPECT_EQ(1, T0diag("other", "%s", longText.c_str()));
  std::string line = Drain();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ('\n', line.back());
  EXPECT_EQ(std::string("diag other ").size() + 3 * kDiagTextMax + 1, line.size());
  // At most 16 lines a process: the two above and 14 more.
  int written = 0;
  for (int i = 0; i < 1000; ++i)
    written += T0diag("keyword", "keyword %d", i);
  EXPECT_EQ(kDiagLinesMax - 2, written);
  EXPECT_EQ(0, T0diagOn());
  const std::string rest = Drain();
  size_t lines = 0;
  for (const char ch : rest)
    lines += ch == '\n' ? 1 : 0;
  EXPECT_EQ(static_cast<size_t>(kDiagLinesMax - 2), lines);
  // The image notes share the channel and are not counted.
  EXPECT_EQ(0, T0notesWrite("image 1 /a 0\n", 13));
  EXPECT_EQ("image 1 /a 0\n", Drain());
}

TEST_F(Channel, ErrnoIsKept) {
  errno = EDOM;
  EXPECT_EQ(1, T0diag("other", "text"));
  EXPECT_EQ(EDOM, errno);
}

TEST_F(Channel, ClosedPeerIsGivenUp) {
  ::close(pair_[0]);
  pair_[0] = -1;
  EXPECT_EQ(0, T0diag("other", "nobody reads this")); // no SIGPIPE either
  EXPECT_EQ(-1, T0notesFd());
  EXPECT_EQ(-1, T0notesWrite("x\n", 2));
}

// Values of ORDA_NOTES_FD that name no usable channel: nothing is written anywhere.
TEST(DiagChannel, RefusedValues) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC));
  const int inet = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(inet, 0);
  const int dgram = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(dgram, 0);
  // A duplicate of descriptor 2's file on a higher number counts as that file.
  const int errCopy = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(errCopy, 3);
  const std::string values[] = {"",
                                "0",
                                "1",
                                "2",
                                "-1",
                                "3x",
                                " 5",
                                "99999999999",
                                "4294967297",
                                "999",
                                std::to_string(pipeFds[1]),
                                std::to_string(inet),
                                std::to_string(dgram),
                                std::to_string(errCopy)};
  for (const std::string &v : values) {
    T0diagResetForTest();
    ::setenv(TV_NOTES_VARIABLE, v.c_str(), 1);
    EXPECT_EQ(-1, T0notesFd()) << "ORDA_NOTES_FD=" << v;
    EXPECT_EQ(0, T0diagOn()) << v;
    EXPECT_EQ(0, T0diag("other", "text")) << v;
  }
  T0diagResetForTest();
  ::unsetenv(TV_NOTES_VARIABLE);
  EXPECT_EQ(-1, T0notesFd());
  EXPECT_EQ(0, T0diag("other", "text"));
  char buf[16];
  EXPECT_EQ(-1, ::recv(pair[0], buf, sizeof buf, MSG_DONTWAIT));
  ASSERT_EQ(0, ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK));
  EXPECT_EQ(-1, ::read(pipeFds[0], buf, sizeof buf)); // nothing went down the pipe
  for (int fd : {pair[0], pair[1], pipeFds[0], pipeFds[1], inet, dgram, errCopy})
    ::close(fd);
  T0diagResetForTest();
}

// The hook hears every cause, with or without a channel; the count covers both.
std::vector<std::string> gHeard;
void Hear(const char *kind, const char *text) { gHeard.push_back(std::string(kind) + ":" + text); }

TEST(DiagHook, HearsWithoutChannel) {
  T0diagResetForTest();
  ::unsetenv(TV_NOTES_VARIABLE);
  gHeard.clear();
  EXPECT_EQ(0, T0diagOn());
  (void)T0setDiagHook(Hear);
  EXPECT_EQ(1, T0diagOn());
  EXPECT_EQ(0, T0diag("mask", "the mask %s reaches no file", "/s/*.hdf")); // not on a channel
  ASSERT_EQ(1u, gHeard.size());
  EXPECT_EQ("mask:the mask /s/*.hdf reaches no file", gHeard[0]);
  EXPECT_EQ(Hear, T0setDiagHook(nullptr));
  T0diagResetForTest();
}

// The one check of a request: findings in the order of the request, none for what the servers
// read and convert.
struct Finding {
  std::string kind;
  std::string text;
};

int Collect(void *ctx, const char *kind, const char *text) {
  static_cast<std::vector<Finding> *>(ctx)->push_back({kind, text});
  return 0;
}

TEST(DrvCheck, Table) {
  struct Case {
    const char *request;
    std::vector<std::string> kinds;
    std::vector<std::string> named; // a text each finding must hold, in order
  } cases[] = {
      {"MODIS 1KM ALL", {}, {}},
      {"MODIS 1KM ALL DAY=2005123 TIME=10:00 SS=101 BAND=1 2 AUX=YES TRACE=1", {}, {}},
      {"MODIS 1KM ALL BAND=ALL TIM=1:00 BAN=3 DAY=2005/5/3", {}, {}},
      {"MODIS 1KM ALL DAY=X TIME=x", {}, {}}, // placeholders: not given
      {"MODIS 1KM ALL DATE=2005124", {"keyword"}, {"\"DATE\""}},
      {"MODIS 1KM ALL DATE=2005124", {"keyword"}, {"did you mean DAY?"}},
      {"MODIS 1KM ALL TIMES=1", {"keyword"}, {"did you mean TIME?"}},
      {"MODIS 1KM ALL DAY=banana", {"value"}, {"DAY value \"banana\""}},
      {"MODIS 1KM ALL DAY=2005999", {"value"}, {"\"2005999\""}},
      {"MODIS 1KM ALL TIME=25:00", {"value"}, {"TIME value \"25:00\""}},
      {"MODIS 1KM ALL TIME=10:99", {"value"}, {"\"10:99\""}},
      {"MODIS 1KM ALL SS=abc BAND=two", {"value", "value"}, {"SS value", "BAND value \"two\""}},
      {"MODIS 1KM ALL DAY=2005123 2005999", {"value"}, {"\"2005999\""}},
      {"MODIS 1KM ALL XYZ=1 DAY=no", {"keyword", "value"}, {"\"XYZ\"", "\"no\""}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    const int handle = T0cmdparse(c.request, nullptr);
    ASSERT_GT(handle, 0) << c.request;
    std::vector<Finding> found;
    const int n = T0drvcheck(handle, Collect, &found);
    (void)Tvargfree(handle);
    ASSERT_EQ(static_cast<int>(c.kinds.size()), n) << "row " << i << ": " << c.request;
    ASSERT_EQ(c.kinds.size(), found.size()) << "row " << i;
    for (size_t f = 0; f < found.size(); ++f) {
      EXPECT_EQ(c.kinds[f], found[f].kind) << "row " << i << " finding " << f;
      EXPECT_NE(std::string::npos, found[f].text.find(c.named[f]))
          << "row " << i << " finding " << f << ": " << found[f].text;
    }
  }
  // A keyword far from every known one gets no guess.
  const int handle = T0cmdparse("MODIS 1KM ALL QQQQQQ=1", nullptr);
  std::vector<Finding> found;
  EXPECT_EQ(1, T0drvcheck(handle, Collect, &found));
  (void)Tvargfree(handle);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(std::string::npos, found[0].text.find("did you mean"));
  EXPECT_EQ(kBadParameter, T0drvcheck(999, Collect, &found));
  EXPECT_EQ(kBadParameter, T0drvcheck(0, nullptr, nullptr));
}

// A finding handler that says stop ends the check.
TEST(DrvCheck, StopsWhenAsked) {
  std::string request = "MODIS 1KM ALL";
  for (int i = 0; i < 2000; ++i)
    request += " K" + std::to_string(i) + "=1";
  const int handle = T0cmdparse(request.c_str(), nullptr);
  ASSERT_GT(handle, 0);
  int calls = 0;
  auto stopAtThree = [](void *ctx, const char *, const char *) {
    return ++*static_cast<int *>(ctx) >= 3 ? 1 : 0;
  };
  EXPECT_EQ(3, T0drvcheck(handle, stopAtThree, &calls));
  EXPECT_EQ(3, calls);
  std::vector<Finding> all;
  EXPECT_EQ(2000, T0drvcheck(handle, Collect, &all));
  (void)Tvargfree(handle);
}

} // namespace
