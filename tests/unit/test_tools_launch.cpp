// Tests of the launcher's shared pieces in the tools' kit: the refusal reply (read back with
// the library's reply reader), the launch choice, the bounded request read, log-line texts
// and times, the reply tally (against the reply reader on the same streams), the server slots
// and the socket descriptions; and the launch path every front shares (launch.h): its plan of
// a request, the request read that takes an over-long text off the connection, the server's
// environment, and real processes started, relayed, drained, closed on, killed at their
// deadline and watched in place.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "launch.h"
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

// ---- The launch path ----

// A request read with the header's text, as launch::ReadRequest leaves a good one.
launch::Request ReadOk(const std::string &text) {
  launch::Request r;
  r.text = text;
  r.block.word[kAcctRequest + 1] = 1; // short form
  return r;
}

// Every refusal a front can give before a server starts, in one table, and the plan of a
// request that starts one.
TEST(LaunchPath, PlanOfARequest) {
  tools::ProgramOptions programs;
  programs.routes = {{"MODIS", "korvanix"}, {"TMI", "/opt/tv/pelixond"}};
  programs.binDir = "/srv/bin";
  launch::Request malformed = ReadOk("");
  malformed.read = -1;
  launch::Request overLimit = malformed;
  overLimit.claimed = 2 << 20;
  const std::string tooLong = "MODIS L1B '" + std::string(131072, 'n') + "'";
  const std::string longest = "MODIS L1B '" + std::string(131071 - 12, 'n') + "'";
  struct Case {
    launch::Request req;
    int32_t code;
    const char *why;
    const char *path;
  } cases[] = {
      {malformed, tools::kRefusedBadRequest, "malformed request header", ""},
      {overLimit, tools::kRefusedBadRequest, "request text longer than 1048576 bytes", ""},
      {ReadOk("    "), tools::kRefusedBadRequest, "empty request", ""},
      {ReadOk("GOES AREA 1"), tools::kRefusedUnknownGroup, "unknown group \"GOES\"", ""},
      {ReadOk("'unclosed"), tools::kRefusedBadRequest, "Unable to parse client request", ""},
      {ReadOk(tooLong), tools::kRefusedTooLong, tools::kRequestTooLongMessage, ""},
      {ReadOk(longest), 0, "", "/srv/bin/korvanix"},
      {ReadOk("TMI ALL 3"), 0, "", "/opt/tv/pelixond"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    launch::Plan p = launch::Decide(programs, c.req, 0x0100007f);
    EXPECT_EQ(c.code, p.code) << "row " << i;
    EXPECT_EQ(c.why, p.why) << "row " << i;
    EXPECT_EQ(c.path, p.path) << "row " << i;
    if (c.code != 0)
      continue;
    ASSERT_EQ(8u, p.argv.size()) << "row " << i;
    EXPECT_EQ(tools::BaseName(c.path), p.argv[0]) << "row " << i;
    EXPECT_EQ(std::to_string(0x0100007f), p.argv[1]) << "row " << i << ": the fallback address";
    EXPECT_EQ(c.req.text, p.argv[7]) << "row " << i;
  }
  // A start that fails: -1004 for arguments too long after all, -1003 otherwise.
  launch::Plan p = launch::Decide(programs, ReadOk("MODIS L1B"), 0);
  launch::StartFailed(E2BIG, &p);
  EXPECT_EQ(tools::kRefusedTooLong, p.code);
  launch::StartFailed(ENOENT, &p);
  EXPECT_EQ(tools::kRefusedNotStarted, p.code);
  EXPECT_EQ("server korvanix could not be started", p.why);
}

// A long text over the library's 1 MiB is taken off the connection (up to the bound) before
// the refusal, so a client still sending meets no reset; a short header ends nothing here.
TEST(LaunchPath, OverLongTextIsTakenOffTheConnection) {
  int sv[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
  std::vector<unsigned char> bytes = tools::BuildRequest({}, "TMI", true);
  const size_t text = (1 << 20) + 4096;
  const unsigned char claim[4] = {0x00, 0x10, 0x10, 0x00}; // 1 MiB + 4 KiB, big-endian
  std::memcpy(bytes.data() + 40, claim, 4);
  bytes.resize(160);
  bytes.insert(bytes.end(), text, 'x');
  bytes.push_back('!'); // one byte beyond the claim stays
  std::thread client([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(sv[1], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
  });
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::dup2(sv[0], 0);
  launch::Request r;
  EXPECT_EQ(-1, launch::ReadRequest(10, true, &r));
  client.join();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(static_cast<int64_t>(text), r.claimed);
  char rest[8];
  EXPECT_EQ(1, ::recv(sv[0], rest, sizeof rest, MSG_DONTWAIT)) << "the claim was taken whole";
  EXPECT_EQ('!', rest[0]);
  EXPECT_EQ(tools::kRefusedBadRequest, launch::Decide({}, r, 0).code);
  ::close(sv[0]);
  ::close(sv[1]);
}

// Lines of env(1) run as a server with the launch path's environment.
std::vector<std::string> EnvLines(const std::string &clientAddr) {
  launch::Plan plan;
  plan.path = "/usr/bin/env";
  plan.name = "env";
  plan.argv = {"env"};
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    return {};
  launch::Start start;
  start.in = in[0];
  start.out = out[1];
  start.clientAddr = clientAddr;
  int error = 0;
  const pid_t pid = launch::Spawn(plan, start, &error);
  for (int fd : {in[0], in[1], out[1]})
    ::close(fd);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0)
    (void)::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  for (size_t start0 = 0, nl; (nl = text.find('\n', start0)) != std::string::npos; start0 = nl + 1)
    if (text.compare(start0, 17, "ORDA_CLIENT_ADDR=") == 0)
      lines.push_back(text.substr(start0, nl - start0));
  return lines;
}

// An inherited ORDA_CLIENT_ADDR never reaches a server; the launcher's own does, once.
TEST(LaunchPath, ClientAddressInTheServersEnvironment) {
  ::setenv("ORDA_CLIENT_ADDR", "10.9.9.9", 1);
  EXPECT_EQ(std::vector<std::string>{}, EnvLines(""));
  EXPECT_EQ(std::vector<std::string>{"ORDA_CLIENT_ADDR=127.0.0.2"}, EnvLines("127.0.0.2"));
  EXPECT_EQ(std::vector<std::string>{"ORDA_CLIENT_ADDR=local"}, EnvLines("local"));
  ::unsetenv("ORDA_CLIENT_ADDR");
  EXPECT_EQ(std::vector<std::string>{}, EnvLines(""));
}

// Starts /bin/sh -c script with its descriptor 1 on a socket pair; *fd gets our end.
pid_t StartShell(const std::string &script, int *fd) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return -1;
  launch::Plan plan;
  plan.path = "/bin/sh";
  plan.name = "sh";
  plan.argv = {"sh", "-c", script};
  launch::Start start;
  start.in = sv[1];
  start.out = sv[1];
  int error = 0;
  const pid_t pid = launch::Spawn(plan, start, &error);
  ::close(sv[1]);
  *fd = sv[0];
  return pid;
}

// How a relay ends, with real processes: a reply that ends, a sink that has enough (the rest
// drained and the program ending by itself, or the channel closed so the program meets a
// client that went away), and a program that never ends (killed at the deadline, the only
// kill). The program is always waited for.
TEST(LaunchPath, RelayEnds) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char *script;
    int seconds;
    launch::AfterStop after;
    size_t stopAfter; // bytes the sink takes before it has enough; 0: all
    bool stopped, timedOut;
    const char *exit;         // how it ends; alternatives separated by "|"
    long long drainedAtLeast; // bytes read in all
  } cases[] = {
      {"head -c 300000 /dev/zero", 30, launch::AfterStop::kDrain, 0, false, false, "exit=0",
       300000},
      {"head -c 3000000 /dev/zero", 30, launch::AfterStop::kDrain, 1, true, false, "exit=0",
       3000000},
      // yes(1) never ends by itself: once the channel is closed it meets SIGPIPE (the
      // launch path gives servers the signal's default action), or ECONNRESET when the
      // close left bytes it had sent unread (a local socket tells the writer so), and ends.
      {"exec yes", 30, launch::AfterStop::kClose, 1, true, false, "signal=13|exit=1", 1},
      {"exec sleep 60", 1, launch::AfterStop::kDrain, 0, false, true, "signal=9", 0},
      {"echo x; exec sleep 60", 1, launch::AfterStop::kDrain, 1, true, true, "signal=9", 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    int fd = -1;
    const pid_t pid = StartShell(c.script, &fd);
    ASSERT_GT(pid, 0) << "row " << i;
    size_t taken = 0;
    const launch::RelayEnd end =
        launch::Relay(pid, fd, Clock::now() + std::chrono::seconds(c.seconds), c.after,
                      [&](const unsigned char *, size_t n) {
                        taken += n;
                        return c.stopAfter == 0 || taken < c.stopAfter;
                      });
    EXPECT_EQ(c.stopped, end.stopped) << "row " << i;
    EXPECT_EQ(c.timedOut, end.timedOut) << "row " << i;
    const std::string exits = std::string("|") + c.exit + "|";
    EXPECT_NE(std::string::npos, exits.find("|" + end.Exit() + "|"))
        << "row " << i << ": " << end.Exit();
    EXPECT_GE(static_cast<long long>(end.tally.bytes()), c.drainedAtLeast) << "row " << i;
    EXPECT_EQ(-1, ::waitpid(pid, nullptr, WNOHANG)) << "row " << i << ": already reaped";
  }
}

// A sink that throws: the channel is closed, the program waited for, the exception passed on.
TEST(LaunchPath, RelaySinkThatThrows) {
  int fd = -1;
  const pid_t pid = StartShell("exec yes", &fd);
  ASSERT_GT(pid, 0);
  EXPECT_THROW(launch::Relay(pid, fd, std::chrono::steady_clock::now() + std::chrono::seconds(30),
                             launch::AfterStop::kDrain,
                             [](const unsigned char *, size_t) -> bool { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(-1, ::waitpid(pid, nullptr, WNOHANG)) << "already reaped";
}

// A front that becomes its program: the watchdog ends it when its time is up (after telling),
// and ends quietly with a program that ends first.
TEST(LaunchPath, WatchdogOfAProgramInPlace) {
  tvtest::TempDir dir;
  const std::string told = dir.path() + "/told";
  struct Case {
    const char *seconds; // the program's run
    bool killed;
  } cases[] = {{"60", true}, {"0", false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    ::unlink(told.c_str());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int e = launch::StartWatchdog(1, [&told] {
        const int fd = ::open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
          ::close(fd);
      });
      if (e != 0)
        ::_exit(3);
      ::execl("/bin/sleep", "sleep", cases[i].seconds, static_cast<char *>(nullptr));
      ::_exit(4);
    }
    int status = 0;
    pid_t got = 0;
    for (int waited = 0; waited < 200 && (got = ::waitpid(pid, &status, WNOHANG)) == 0; ++waited)
      ::poll(nullptr, 0, 50);
    if (got == 0) {
      ::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      FAIL() << "row " << i << ": the program still ran after 10 s";
    }
    if (cases[i].killed) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "row " << i;
      EXPECT_EQ(0, ::access(told.c_str(), F_OK)) << "row " << i << ": the kill was told";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "row " << i;
      ::poll(nullptr, 0, 1500); // past the watchdog's time
      EXPECT_NE(0, ::access(told.c_str(), F_OK)) << "row " << i << ": nothing to tell";
    }
  }
}

} // namespace
