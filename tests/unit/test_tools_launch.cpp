// Tests of the launcher's shared pieces in the tools' kit: the refusal reply (read back with
// the library's reply reader), the launch choice, the bounded request read, log-line texts
// and times, the reply tally (against the reply reader on the same streams), the server slots
// and the socket descriptions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "toolkit.h"
#include "tv/client.h"
#include "tv/transport.h"

namespace {

// Runs fn with descriptor 1 on a pipe and returns what fn wrote there.
template <class Fn> std::vector<unsigned char> CaptureOut(Fn fn) {
  int saved = ::dup(1);
  int p[2];
  if (saved < 0 || ::pipe(p) != 0)
    return {};
  ::dup2(p[1], 1);
  ::close(p[1]);
  fn();
  ::dup2(saved, 1);
  ::close(saved);
  std::vector<unsigned char> got;
  unsigned char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0)
    got.insert(got.end(), buf, buf + n);
  ::close(p[0]);
  return got;
}

void PutBig(std::vector<unsigned char> &out, int32_t v) {
  (void)T0swbyt4(&v, 1);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&v);
  out.insert(out.end(), b, b + 4);
}

// A reply stream: images with the given card counts, then (when trailer) the end marker and a
// trailer with status and message.
std::vector<unsigned char> Stream(const std::vector<int> &cards, bool trailer, int32_t status,
                                  const char *message) {
  std::vector<unsigned char> out;
  for (int k : cards) {
    PutBig(out, 260 + 80 * k);
    int32_t number = 9999;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&number);
    out.insert(out.end(), b, b + 4);
    std::vector<unsigned char> dir(256, 0);
    int32_t words = k;
    (void)T0swbyt4(&words, 1);
    std::memcpy(dir.data() + 4 * 63, &words, 4);
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), static_cast<size_t>(80 * k), 'c');
  }
  if (!trailer)
    return out;
  PutBig(out, 0);
  std::vector<unsigned char> t(92, 0);
  int32_t st = status;
  (void)T0swbyt4(&st, 1);
  std::memcpy(t.data() + 4, &st, 4);
  std::memcpy(t.data() + 8, message, std::strlen(message));
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

// The stream without its last n bytes.
std::vector<unsigned char> Cut(std::vector<unsigned char> bytes, size_t n) {
  bytes.resize(bytes.size() - n);
  return bytes;
}

TEST(ToolsLaunch, RefusalIsAWellFramedReply) {
  struct Case {
    int32_t code;
    std::string message;
    const char *read; // as the reply reader gives it back
  } cases[] = {
      {tools::kRefusedUnknownGroup, "unknown group \"GOES\"", "unknown group \"GOES\""},
      {tools::kRefusedBadRequest, "empty request", "empty request"},
      {tools::kRefusedBusy, std::string(100, 'x'), nullptr}, // cut at 72
      {tools::kRefusedNotStarted, "", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    AccountingBlock block{};
    std::memcpy(T0acctText(&block, kAcctRequest), "GOES AREA", 9);
    std::vector<unsigned char> bytes =
        CaptureOut([&] { tools::SendRefusal(&block, c.code, c.message); });
    ASSERT_EQ(4u + 92u, bytes.size()) << "row " << i;
    T0Reply reply;
    ASSERT_EQ(0, T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply))
        << "row " << i;
    EXPECT_EQ(c.code, reply.status) << "row " << i;
    EXPECT_EQ(c.read ? std::string(c.read) : std::string(72, 'x'), std::string(reply.message))
        << "row " << i;
    EXPECT_EQ(0, reply.nimages) << "row " << i;
    T0replyfree(&reply);
  }
  // Without a block too.
  std::vector<unsigned char> bytes =
      CaptureOut([] { tools::SendRefusal(nullptr, tools::kRefusedBadRequest, "malformed"); });
  EXPECT_EQ(96u, bytes.size());
}

TEST(ToolsLaunch, ChooseLaunch) {
  std::vector<tools::Route> routes = {{"MODIS", "korvanix"}, {"TMI", "pelixond"}};
  struct Case {
    const char *text;
    const char *dflt;
    const char *program;
    int32_t code;
    const char *why;
  } cases[] = {
      {"MODIS 1KM ALL", "", "korvanix", 0, ""},
      {"TMI ALL", "", "pelixond", 0, ""},
      {"GOES AREA 1", "", "", tools::kRefusedUnknownGroup, "unknown group \"GOES\""},
      {"GOES AREA 1", "other", "other", 0, ""},
      {"modis 1KM", "", "", tools::kRefusedUnknownGroup, "unknown group \"modis\""},
      {"", "", "", tools::kRefusedBadRequest, "empty request"},
      {"  \t ", "other", "", tools::kRefusedBadRequest, "empty request"},
      {"A\x01Z 1", "", "", tools::kRefusedUnknownGroup, "unknown group \"A\\x01Z\""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    tools::LaunchChoice got = tools::ChooseLaunch(routes, c.dflt, c.text);
    EXPECT_EQ(c.program, got.program) << "row " << i << " " << c.text;
    EXPECT_EQ(c.code, got.code) << "row " << i;
    EXPECT_EQ(c.why, got.why) << "row " << i;
  }
}

TEST(ToolsLaunch, BoundedRequestRead) {
  ::setenv("ORDATIMEOUT", "77", 1);
  std::vector<unsigned char> bytes = tools::BuildRequest({}, "TMI ALL 3", false);
  int saved = ::dup(0);
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(p[1], bytes.data(), bytes.size()));
  ::close(p[1]);
  ::dup2(p[0], 0);
  ::close(p[0]);
  AccountingBlock block{};
  std::string text;
  EXPECT_EQ(0, tools::ReadRequestBounded(5, true, &block, &text));
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ("TMI ALL 3", text);
  EXPECT_STREQ("77", std::getenv("ORDATIMEOUT")) << "the time-out is put back";
  ::unsetenv("ORDATIMEOUT");
}

TEST(ToolsLaunch, EscapedTexts) {
  struct Case {
    std::string in;
    size_t max;
    const char *out;
  } cases[] = {
      {"MODIS 1KM ALL", SIZE_MAX, "MODIS 1KM ALL"},
      {"a\nb\rc\td", SIZE_MAX, "a\\nb\\rc\\td"},
      {"say \"hi\" \\", SIZE_MAX, "say \\\"hi\\\" \\\\"},
      {std::string("x\0y", 3), SIZE_MAX, "x\\x00y"},
      {"\x7f\xff", SIZE_MAX, "\\x7f\\xff"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].out, tools::EscapeText(cases[i].in, cases[i].max)) << "row " << i;
}

TEST(ToolsLaunch, IsoTimes) {
  struct Case {
    int64_t millis;
    const char *text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1114992000250, "2005-05-02T00:00:00.250Z"},
      {4102444799999, "2099-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].text, tools::IsoTime(cases[i].millis)) << "row " << i;
}

// The tally agrees with the reply reader on whole streams, fed at once and in pieces of every
// size.
TEST(ToolsLaunch, ReplyTallyAgreesWithTheReader) {
  struct Case {
    std::vector<unsigned char> bytes;
    bool complete;
    int images;
    int32_t status;
    const char *message;
  } cases[] = {
      {Stream({}, true, -30, "No images satisfy the selection criteria"), true, 0, -30,
       "No images satisfy the selection criteria"},
      {Stream({2, 0, 5}, true, 0, ""), true, 3, 0, ""},
      {Stream({1}, false, 0, ""), false, 1, 0, ""},
      {Cut(Stream({3}, true, -1, "x"), 10), false, 1, 0, ""},
      {{0xff, 0xff, 0xff, 0xfe, 1, 2, 3}, false, 0, 0, ""}, // a negative byte count
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0Reply reply;
    int rc = T0replydecode(c.bytes.data(), static_cast<long>(c.bytes.size()), &reply);
    EXPECT_EQ(c.complete, rc == 0) << "row " << i;
    for (size_t piece = 1; piece <= c.bytes.size(); ++piece) {
      tools::ReplyTally tally;
      for (size_t off = 0; off < c.bytes.size(); off += piece)
        tally.Feed(c.bytes.data() + off, std::min(piece, c.bytes.size() - off));
      ASSERT_EQ(c.complete, tally.complete()) << "row " << i << " piece " << piece;
      EXPECT_EQ(c.images, tally.images()) << "row " << i << " piece " << piece;
      EXPECT_EQ(c.bytes.size(), tally.bytes()) << "row " << i;
      EXPECT_EQ(c.status, tally.status()) << "row " << i;
      EXPECT_EQ(c.message, tally.message()) << "row " << i;
      if (rc == 0) {
        EXPECT_EQ(reply.nimages, tally.images()) << "row " << i;
        EXPECT_EQ(reply.status, tally.status()) << "row " << i;
        EXPECT_STREQ(reply.message, tally.message().c_str()) << "row " << i;
      }
    }
    T0replyfree(&reply);
  }
}

TEST(ToolsLaunch, ProgramOptions) {
  tvtest::TempDir dir;
  std::string table = dir.sub("routes");
  FILE *f = std::fopen(table.c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fputs("# site\nSITE=bin/site-server\n*=other\n", f);
  std::fclose(f);
  struct Case {
    const char *name;
    std::string value;
    int taken;
  } cases[] = {
      {"--route", "MODIS=korvanix", 1}, {"--route", "broken", -1},
      {"--routes", table, 1},           {"--routes", dir.sub("missing"), -1},
      {"--bin-dir", "relative/bin", 1}, {"--workdir", "/tmp", 0},
  };
  tools::ProgramOptions o;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::string error;
    EXPECT_EQ(cases[i].taken, tools::TakeProgramOption(cases[i].name, cases[i].value, &o, &error))
        << "row " << i;
    EXPECT_EQ(cases[i].taken < 0, !error.empty()) << "row " << i << " " << error;
  }
  tools::FinishProgramOptions(&o);
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(2u, o.routes.size());
  EXPECT_EQ("korvanix", o.routes[0].program);
  EXPECT_EQ(std::string(cwd) + "/bin/site-server", o.routes[1].program);
  EXPECT_EQ("other", o.dflt);
  EXPECT_EQ(std::string(cwd) + "/relative/bin", o.binDir);

  tools::ProgramOptions none;
  tools::FinishProgramOptions(&none);
  ASSERT_EQ(2u, none.routes.size()) << "the default routes";
  EXPECT_EQ("TMI", none.routes[1].group);
  EXPECT_EQ('/', none.binDir[0]);
}

TEST(ToolsLaunch, ServerSlots) {
  tvtest::TempDir dir;
  int a = tools::TakeSlot(dir.path(), 2);
  int b = tools::TakeSlot(dir.path(), 2);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(-1, tools::TakeSlot(dir.path(), 2)) << "both slots taken";
  ::close(a);
  int c = tools::TakeSlot(dir.path(), 2);
  EXPECT_GE(c, 0) << "a closed slot is free again";
  EXPECT_EQ(-2, tools::TakeSlot(dir.path() + "/missing", 2));
  ::close(b);
  if (c >= 0)
    ::close(c);
}

TEST(ToolsLaunch, SocketDescriptions) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  EXPECT_EQ("local", tools::PeerOf(pair[0]));
  EXPECT_EQ(0, tools::LocalAddressOf(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  EXPECT_EQ("-", tools::PeerOf(p[0]));
  ::close(p[0]);
  ::close(p[1]);

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
  ASSERT_EQ(0, ::listen(listener, 1));
  ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len));
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa));
  int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);
  sockaddr_in mine{};
  len = sizeof mine;
  ASSERT_EQ(0, ::getsockname(client, reinterpret_cast<sockaddr *>(&mine), &len));
  EXPECT_EQ("127.0.0.1:" + std::to_string(ntohs(mine.sin_port)), tools::PeerOf(served));
  EXPECT_EQ(static_cast<int32_t>(inet_addr("127.0.0.1")), tools::LocalAddressOf(served));
  ::close(served);
  ::close(client);
  ::close(listener);
}

} // namespace
