// The whole road as a site runs it: orda-dispatch listening on 127.0.0.1, clients sending
// request headers over TCP, the real servers started per connection on a store written by
// make-sample-store, replies decoded with the library's reply reader; and orda-list on top.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "e2e_util.h"
#include "testutil.h"
#include "toolkit.h"
#include "tv/client.h"

namespace {

// The store every test reads: make-sample-store with a granule every 8 hours (00:00, 08:00,
// 16:00 of day 2005123 for both satellites and three resolutions: 18 files) and 4 TMI passes
// (00:00:00, 01:30:17, 03:00:34, 04:30:51).
constexpr int kTmiHms[] = {0, 13017, 30034, 43051};

class Dispatch : public e2e::SiteSuite<Dispatch> {
public:
  // The store make-sample-store writes.
  static bool WriteSite() {
    return e2e::Built("make-sample-store") &&
           e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--step", "480", "--tmi-passes", "4",
                          "--quiet", site_->path()},
                         "/dev/null") == 0;
  }

protected:
  void SetUp() override {
    if (!e2e::Built("orda-dispatch") || !e2e::Built("korvanix") || !e2e::Built("pelixond"))
      GTEST_SKIP() << "orda-dispatch, korvanix or pelixond not built";
    ASSERT_TRUE(ok_) << "make-sample-store could not write the store";
  }
};

// Both servers answer through the dispatcher, and the reply is byte for byte the one the
// server gives when run directly with the same request.
TEST_F(Dispatch, BothServersAnswerAsWhenRunDirectly) {
  e2e::Dispatcher d(site_->path());
  ASSERT_GT(d.port(), 0) << d.Log();
  struct Case {
    const char *server;
    const char *request;
    int images;
    int satellite; // of the first image
    int hms;       // of the first image
    int lines;     // of the first image
  } cases[] = {
      {"korvanix", "MODIS 1KM ALL", 6, 101, 0, 2030},
      {"korvanix", "MODIS AQUA 2 3", 2, 111, 80000, 2030},
      {"korvanix", "MODIS QKM ALL TIME=08:00 08:00", 2, 101, 80000, 8120},
      // Both satellites in one dataset, satellite 101 first in name order: the filter skips
      // the granules of the other one, whichever way the walk runs.
      {"korvanix", "MODIS L1B ALL SS=111", 9, 111, 0, 2030},
      {"korvanix", "MODIS L1B -18 SS=101", 9, 101, 160000, 8120},
      {"pelixond", "TMI ALL ALL", 4, 220, 0, 290},
      {"pelixond", "TMI ALL", 1, 220, 43051, 290},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    auto got = e2e::Ask(d.port(), c.request);
    ASSERT_EQ(0, got.decode) << "row " << i << " " << c.request << "\n" << d.Log();
    EXPECT_EQ(0, got.reply.status) << "row " << i << " " << got.reply.message;
    ASSERT_EQ(c.images, got.reply.nimages) << "row " << i << " " << c.request;
    const ImageDirectory &dir = got.reply.images[0].directory;
    EXPECT_EQ(c.satellite, dir.word[2]) << "row " << i;
    EXPECT_EQ(105123, dir.word[3]) << "row " << i;
    EXPECT_EQ(c.hms, dir.word[4]) << "row " << i;
    EXPECT_EQ(c.lines, dir.word[8]) << "row " << i;

    e2e::RunJob job;
    job.program = e2e::BinPath(c.server);
    job.argv = e2e::ServerArgv(c.server, c.request);
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + site_->path());
    job.workdir = site_->path();
    e2e::RunResult direct = e2e::RunServer(job);
    ASSERT_TRUE(direct.exited) << direct.Describe();
    EXPECT_EQ(direct.bytes, got.bytes) << "row " << i << " " << c.request;
  }
  // The TMI passes come in time order.
  auto all = e2e::Ask(d.port(), "TMI ALL ALL");
  ASSERT_EQ(4, all.reply.nimages);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(kTmiHms[i], all.reply.images[i].directory.word[4]) << "pass " << i;
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

// A request text over 120 characters travels in the long form and reaches the server whole:
// the server's trace shows it, and the words after the 120th still select.
TEST_F(Dispatch, LongRequestReachesTheServerWhole) {
  e2e::Dispatcher d(site_->path());
  ASSERT_GT(d.port(), 0) << d.Log();
  std::string note(110, 'n');
  std::string text = "MODIS TERRA 1 9 'a note " + note + "' TRACE=1 TIME=16:00 16:00";
  ASSERT_GT(text.size(), 120u);
  auto got = e2e::Ask(d.port(), text);
  ASSERT_EQ(0, got.decode) << d.Log();
  EXPECT_EQ(0, got.reply.status) << got.reply.message;
  ASSERT_EQ(3, got.reply.nimages) << "TIME after character 120 selects the 16:00 granules";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(160000, got.reply.images[i].directory.word[4]) << "image " << i;
  std::string trace = d.WorkFile("trce");
  EXPECT_NE(std::string::npos, trace.find("KORVANIX: |" + text + "|\r\n")) << trace;
  EXPECT_EQ(0, d.Stop(SIGINT));
}

// A request text that one argument of a program cannot hold (the system's 128 KiB for an
// argument string, its NUL included) is answered by the dispatcher with a well-framed reply and
// status -1002, and no server starts; one byte less still reaches the server.
TEST_F(Dispatch, RequestTooLongForAnArgumentGetsAStatus) {
  e2e::Dispatcher d(site_->path());
  ASSERT_GT(d.port(), 0) << d.Log();
  const std::string head = "MODIS 1KM 1 1 '";
  struct Case {
    size_t length; // of the whole request text
    int status;
    const char *message;
    int images;
  } cases[] = {
      {131071, 0, "", 1},
      {131072, tools::kRefusedTooLong, tools::kRequestTooLongMessage, 0},
      {600000, tools::kRefusedTooLong, tools::kRequestTooLongMessage, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    const std::string text = head + std::string(c.length - head.size() - 1, 'n') + "'";
    ASSERT_EQ(c.length, text.size());
    auto got = e2e::Ask(d.port(), text);
    ASSERT_EQ(0, got.decode) << "row " << i << "\n" << d.Log();
    EXPECT_EQ(c.status, got.reply.status) << "row " << i << " " << got.reply.message;
    EXPECT_STREQ(c.message, got.reply.message) << "row " << i;
    EXPECT_EQ(c.images, got.reply.nimages) << "row " << i;
  }
  // The dispatcher still serves.
  auto after = e2e::Ask(d.port(), "MODIS 1KM 1");
  EXPECT_EQ(0, after.decode);
  EXPECT_EQ(1, after.reply.nimages);
  EXPECT_EQ(0, d.Stop(SIGTERM));
  std::string log = d.Log();
  EXPECT_EQ(1u, e2e::Occurrences(log, "korvanix \"MODIS 1KM 1 1 'nnn")) << log;
  EXPECT_EQ(2u, e2e::Occurrences(log, std::string("refused: ") + tools::kRequestTooLongMessage +
                                          " \"MODIS 1KM 1 1 'nnn"))
      << log;
}

// With ORDA_LOGGING the servers check SERVER.IP against the real peer (127.0.0.1) of a
// request that names another server address, and log every such request in SERVER.LOG; a
// request that names the loopback address is exempt and not logged.
TEST_F(Dispatch, AdmissionByAddressListWithLogging) {
  e2e::TempDir lists;
  e2e::Dispatcher d(lists.path() + ":" + site_->path(), {}, {"ORDA_LOGGING=1"});
  ASSERT_GT(d.port(), 0) << d.Log();
  struct Case {
    const char *list;       // SERVER.IP content
    const char *serverAddr; // word 0 of the header
    const char *request;
    int status;
    const char *message;
    int images;
    bool logged;
  } cases[] = {
      {"10.1.0.0 255.255.0.0\n", "10.0.0.5", "MODIS 1KM 1", -1, "Accounting data was not valid", 0,
       true},
      {"10.1.0.0 255.255.0.0\n127.0.0.1\n", "10.0.0.5", "MODIS 1KM 1", 0, "", 1, true},
      {"10.1.0.0 255.255.0.0\n", "10.0.0.5", "TMI ALL", -1, "Accounting data was not valid", 0,
       true},
      {"# only comments\n", "10.0.0.5", "TMI ALL", -1, "Accounting data was not valid", 0, true},
      {"10.1.0.0 255.255.0.0\n", "127.0.0.1", "TMI ALL", 0, "", 1, false},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    lists.Write("SERVER.IP", c.list);
    size_t before = e2e::ReadFile(lists.Path("SERVER.LOG")).size();
    auto got = e2e::Ask(d.port(), c.request, e2e::ClientFields(c.serverAddr));
    ASSERT_EQ(0, got.decode) << "row " << i << "\n" << d.Log();
    EXPECT_EQ(c.status, got.reply.status) << "row " << i;
    EXPECT_STREQ(c.message, got.reply.message) << "row " << i;
    EXPECT_EQ(c.images, got.reply.nimages) << "row " << i;
    std::string log = e2e::ReadFile(lists.Path("SERVER.LOG"));
    ASSERT_EQ(before + (c.logged ? 256u : 0u), log.size()) << "row " << i;
    if (!c.logged)
      continue;
    std::string rec = log.substr(before);
    EXPECT_EQ(c.status, tvtest::beWord(rec, kAcctStatus)) << "row " << i;
    EXPECT_EQ(static_cast<int32_t>(inet_addr("127.0.0.1")), tvtest::hostWord(rec, kAcctClientAddr))
        << "row " << i;
    EXPECT_EQ(static_cast<int32_t>(inet_addr(c.serverAddr)), tvtest::hostWord(rec, kAcctServerAddr))
        << "row " << i;
    EXPECT_EQ(0, std::memcmp(rec.data() + 4 * kAcctRequest, c.request, std::strlen(c.request)))
        << "row " << i;
    // User, project and service of the header reach the server's record unchanged.
    const unsigned char project[4] = {0, 0, 0x04, 0xD2};
    EXPECT_EQ(0, std::memcmp(rec.data() + 4 * kAcctUser, "JOE ", 4)) << "row " << i;
    EXPECT_EQ(0, std::memcmp(rec.data() + 4 * kAcctProject, project, 4)) << "row " << i;
    EXPECT_EQ(0, std::memcmp(rec.data() + 4 * kAcctService, "DIRS", 4)) << "row " << i;
  }
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

// Several clients at once, with fewer server slots than clients and one client that never
// sends its header: every other client gets its whole reply, the silent one is closed after
// the header time-out, and every connection has its log line.
TEST_F(Dispatch, SeveralClientsAtOnce) {
  e2e::Dispatcher d(site_->path(), {"--max-children", "3", "--header-timeout", "2"});
  ASSERT_GT(d.port(), 0) << d.Log();
  int silent = e2e::Connect(d.port());
  ASSERT_GE(silent, 0);
  struct Case {
    std::string request;
    int position; // of the single image
    int hms;
  } cases[] = {
      {"MODIS L1B 1", 1, 0},       {"MODIS L1B 2", 2, 80000}, {"MODIS L1B 3", 3, 160000},
      {"MODIS TERRA 5", 5, 80000}, {"TMI ALL 1", 1, 0},       {"TMI ALL 2", 2, 13017},
      {"TMI ALL 3", 3, 30034},     {"TMI ALL 4", 4, 43051},   {"MODIS AQUA 9", 9, 160000},
      {"TMI ALL 0", 4, 43051},
  };
  constexpr size_t kClients = sizeof cases / sizeof cases[0];
  std::vector<std::future<e2e::Reply>> futures;
  for (size_t i = 0; i < kClients; ++i)
    futures.push_back(std::async(std::launch::async,
                                 [&d, &cases, i] { return e2e::Ask(d.port(), cases[i].request); }));
  for (size_t i = 0; i < kClients; ++i) {
    auto got = futures[i].get();
    ASSERT_EQ(0, got.decode) << "row " << i << " " << cases[i].request << "\n" << d.Log();
    EXPECT_EQ(0, got.reply.status) << "row " << i << " " << got.reply.message;
    ASSERT_EQ(1, got.reply.nimages) << "row " << i << " " << cases[i].request;
    EXPECT_EQ(cases[i].position, got.reply.images[0].directory.word[0]) << "row " << i;
    EXPECT_EQ(cases[i].hms, got.reply.images[0].directory.word[4]) << "row " << i;
  }
  EXPECT_TRUE(e2e::ReadUpTo(silent).empty()) << "the silent client is closed without a reply";
  ::close(silent);
  EXPECT_EQ(0, d.Stop(SIGTERM));
  std::string log = d.Log();
  EXPECT_EQ(kClients + 1, e2e::Occurrences(log, " 127.0.0.1:")) << log;
  EXPECT_NE(std::string::npos, log.find("closed: short or incomplete request header")) << log;
  EXPECT_NE(std::string::npos, log.find("stopped")) << log;
}

// A short header gets the connection closed; a malformed header, an empty request and a group
// without a server are answered with a refusal (negative status, the reason) and no server is
// started; the dispatcher goes on serving.
TEST_F(Dispatch, BadHeadersAreRefusedAndNothingStarts) {
  e2e::Dispatcher d(site_->path());
  ASSERT_GT(d.port(), 0) << d.Log();
  std::vector<unsigned char> good = tools::BuildRequest(e2e::ClientFields(), "MODIS 1KM 1", false);
  std::vector<unsigned char> huge = tools::BuildRequest(e2e::ClientFields(), "TMI", true);
  const unsigned char tooLong[4] = {0x00, 0x20, 0x00, 0x00}; // 2 MiB announced
  std::memcpy(huge.data() + 40, tooLong, 4);
  std::vector<unsigned char> cutText =
      tools::BuildRequest(e2e::ClientFields(), std::string(200, 'T'), false);
  cutText.resize(260);
  struct Case {
    std::vector<unsigned char> bytes;
    const char *logText;
    int status;          // of the refusal; 0: no reply at all
    const char *message; // of the refusal
  } cases[] = {
      {std::vector<unsigned char>(good.begin(), good.begin() + 100),
       "closed: short or incomplete request header", 0, ""},
      {cutText, "closed: short or incomplete request header", 0, ""},
      {huge, "refused: request text longer than 1048576 bytes (answered -1001)", -1001,
       "request text longer than 1048576 bytes"},
      {tools::BuildRequest(e2e::ClientFields(), "     ", false), "refused: empty request", -1001,
       "empty request"},
      {tools::BuildRequest(e2e::ClientFields(), "GOES AREA 1", false),
       "refused: unknown group \"GOES\" \"GOES AREA 1\" (answered -1002)", -1002,
       "unknown group \"GOES\""},
      // A group holding a line end is escaped like the request text: it cannot start a line
      // of its own in the log; nor can a quote in the text end its field early.
      {tools::BuildRequest(e2e::ClientFields(), "FAKE\nforged AREA 1", false),
       "refused: unknown group \"FAKE\\nforged\" \"FAKE\\nforged AREA 1\"", -1002,
       "unknown group \"FAKE\\nforged\""},
      {tools::BuildRequest(e2e::ClientFields(), "GOES \"x\" 1", false),
       "refused: unknown group \"GOES\" \"GOES \\\"x\\\" 1\"", -1002, "unknown group \"GOES\""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int fd = e2e::Connect(d.port());
    ASSERT_GE(fd, 0);
    e2e::SendAll(fd, cases[i].bytes);
    ::shutdown(fd, SHUT_WR);
    e2e::Reply got(e2e::ReadUpTo(fd));
    ::close(fd);
    if (cases[i].status == 0) {
      EXPECT_TRUE(got.bytes.empty()) << "row " << i;
      continue;
    }
    ASSERT_EQ(0, got.decode) << "row " << i;
    EXPECT_EQ(cases[i].status, got.reply.status) << "row " << i;
    EXPECT_STREQ(cases[i].message, got.reply.message) << "row " << i;
    EXPECT_EQ(0, got.reply.nimages) << "row " << i;
  }
  auto after = e2e::Ask(d.port(), "MODIS 1KM 1");
  EXPECT_EQ(0, after.decode);
  EXPECT_EQ(1, after.reply.nimages);
  EXPECT_EQ(0, d.Stop(SIGTERM));
  std::string log = d.Log();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_NE(std::string::npos, log.find(cases[i].logText)) << "row " << i << "\n" << log;
  EXPECT_NE(std::string::npos, log.find("korvanix \"MODIS 1KM 1\" (exit 0")) << log;
  EXPECT_EQ(std::string::npos, log.find("\nforged")) << log;
}

// The children of pid that run the program called comm (as /proc tells them).
int ChildrenRunning(pid_t pid, const std::string &comm) {
  int n = 0;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr)
    return -1;
  while (const dirent *e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
      continue;
    const long ppid = std::atol(line.c_str() + close + 4); // after ") S "
    n += ppid == pid && line.substr(open + 1, close - open - 1) == comm ? 1 : 0;
  }
  ::closedir(proc);
  return n;
}

// Reads until the stream ends, at most seconds long; what came.
std::vector<unsigned char> ReadWithin(int fd, int seconds) {
  std::vector<unsigned char> got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  unsigned char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
      break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Server slots per client address: four connections of one client that never read their
// replies hold at most --max-servers-per-peer servers (the other two wait), so another client's
// request is answered at once (the client waits 5 s at most) while they stall. Behind a trusted
// proxy the client is the one its PROXY header names, not the proxy: both clients come from
// the proxy's address there.
TEST_F(Dispatch, OneClientCannotHoldEveryServerSlot) {
  const struct Case {
    const char *name;
    const char *stalledFrom, *otherFrom;   // the connections' source addresses
    const char *stalledProxy, *otherProxy; // PROXY headers sent first ("" for none)
    const char *stalledShown, *otherShown; // how the log names each client
    size_t stalledLines, otherLines;
  } cases[] = {
      {"direct", "127.0.0.2", "127.0.0.3", "", "", " 127.0.0.2:", " 127.0.0.3:", 4, 1},
      {"behind a trusted proxy", "127.0.0.2", "127.0.0.2",
       "PROXY TCP4 10.0.0.5 127.0.0.1 5000 4711\r\n", "PROXY TCP4 10.0.0.6 127.0.0.1 5001 4711\r\n",
       "client=10.0.0.5:5000", "client=10.0.0.6:5001", 4, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Dispatcher d(site_->path(),
                      {"--max-children", "4", "--max-servers-per-peer", "2", "--trusted-proxy",
                       "127.0.0.2/32", "--route", "TEST=" + e2e::BinPath("tv-test-server")});
    ASSERT_GT(d.port(), 0) << d.Log();
    auto send = [](int fd, const std::string &proxy, const std::string &text) {
      std::vector<unsigned char> bytes(proxy.begin(), proxy.end());
      const std::vector<unsigned char> request =
          tools::BuildRequest(e2e::ClientFields(), text, false);
      bytes.insert(bytes.end(), request.begin(), request.end());
      e2e::SendAll(fd, bytes);
    };
    std::vector<int> stalled;
    for (int i = 0; i < 4; ++i) {
      const int fd = e2e::Connect(d.port(), 4096, c.stalledFrom);
      ASSERT_GE(fd, 0);
      send(fd, c.stalledProxy, "TEST IMAGES=100000 CARDS=300");
      stalled.push_back(fd);
    }
    // Two of them are served (and stall), two wait.
    bool two = false;
    for (int i = 0; i < 400 && !two; ++i) {
      two = ChildrenRunning(d.pid(), "tv-test-server") == 2;
      ::poll(nullptr, 0, 50);
    }
    ASSERT_TRUE(two) << d.Log();
    const int other = e2e::Connect(d.port(), 0, c.otherFrom);
    ASSERT_GE(other, 0);
    send(other, c.otherProxy, "TEST IMAGES=1");
    ::shutdown(other, SHUT_WR);
    e2e::Reply got(ReadWithin(other, 5));
    ::close(other);
    ASSERT_EQ(0, got.decode) << "the other client was not answered within 5 s\n" << d.Log();
    EXPECT_EQ(1, got.reply.nimages);
    // The other client's server may still be ending after its reply went out.
    int running = ChildrenRunning(d.pid(), "tv-test-server");
    for (int i = 0; i < 100 && running > 2; ++i) {
      ::poll(nullptr, 0, 50);
      running = ChildrenRunning(d.pid(), "tv-test-server");
    }
    EXPECT_EQ(2, running) << "the stalled client's two wait";
    for (int fd : stalled)
      ::close(fd);
    EXPECT_EQ(0, d.Stop(SIGTERM));
    const std::string log = d.Log();
    EXPECT_EQ(c.otherLines, e2e::Occurrences(log, c.otherShown)) << log;
    EXPECT_EQ(c.stalledLines, e2e::Occurrences(log, c.stalledShown)) << log;
    EXPECT_EQ(0u, e2e::Occurrences(log, "client:")) << "the client line is not logged\n" << log;
    // Each line starts with its ISO 8601 time.
    EXPECT_NE(std::string::npos, log.find("orda-dispatch: 20")) << log;
    EXPECT_NE(std::string::npos, log.find("Z 127.0.0.")) << log;
  }
}

// A client that claims a text of 2 GiB and sends without end is refused and then cut off: the
// front reads and throws away a bounded amount (4 MiB before the refusal, 4 MiB after it, each
// within the header time-out), never the whole claim, and goes on serving.
TEST_F(Dispatch, EndlessSenderIsCutOff) {
  e2e::Dispatcher d(site_->path(), {"--header-timeout", "2"});
  ASSERT_GT(d.port(), 0) << d.Log();
  const int fd = e2e::Connect(d.port());
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> header = tools::BuildRequest(e2e::ClientFields(), "TMI", true);
  const unsigned char claim[4] = {0x7F, 0xFF, 0xFF, 0xFF};
  std::memcpy(header.data() + 40, claim, 4);
  header.resize(160);
  e2e::SendAll(fd, header);
  const std::vector<unsigned char> chunk(65536, 'x');
  size_t sent = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 1000) <= 0)
      continue;
    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
      sent += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      cut = true;
  }
  ::close(fd);
  EXPECT_TRUE(cut) << "the connection was still taking bytes after 60 s: " << sent;
  EXPECT_LT(sent, size_t{64} << 20) << "far more than the bounds were read";
  auto after = e2e::Ask(d.port(), "MODIS 1KM 1");
  EXPECT_EQ(0, after.decode);
  EXPECT_EQ(1, after.reply.nimages);
  EXPECT_EQ(0, d.Stop(SIGTERM));
  EXPECT_NE(std::string::npos, d.Log().find("refused: request text longer than 1048576 bytes"))
      << d.Log();
}

// A route table names the program per group and the default for every other group.
TEST_F(Dispatch, RouteTableChoosesTheServer) {
  e2e::TempDir conf;
  std::string routes = conf.Write("routes", "# site routes\nSITE=korvanix\n*=pelixond\n");
  e2e::Dispatcher d(site_->path(), {"--routes", routes});
  ASSERT_GT(d.port(), 0) << d.Log();
  struct Case {
    const char *request;
    const char *program;
    int status;
    int images;
  } cases[] = {
      {"TMI ALL", "pelixond", 0, 1},
      {"SITE L1B ALL", "korvanix", -30, 0},
      {"MODIS 1KM 1", "pelixond", -30, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    auto got = e2e::Ask(d.port(), cases[i].request);
    ASSERT_EQ(0, got.decode) << "row " << i << "\n" << d.Log();
    EXPECT_EQ(cases[i].status, got.reply.status) << "row " << i << " " << got.reply.message;
    EXPECT_EQ(cases[i].images, got.reply.nimages) << "row " << i;
  }
  EXPECT_EQ(0, d.Stop(SIGTERM));
  std::string log = d.Log();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_NE(std::string::npos,
              log.find(std::string(cases[i].program) + " \"" + cases[i].request + "\""))
        << "row " << i << "\n"
        << log;
}

// orda-list through the dispatcher: exit status 0 for status 0, 1 for a failure status (also a
// refusal of the dispatcher), 2 when no reply comes (nothing listens on port 1); its JSON
// document carries the images.
TEST_F(Dispatch, ListingClientExitStatus) {
  if (!e2e::Built("orda-list"))
    GTEST_SKIP() << "orda-list not built";
  e2e::Dispatcher d(site_->path());
  ASSERT_GT(d.port(), 0) << d.Log();
  e2e::TempDir out;
  std::string port = std::to_string(d.port());
  std::string list = e2e::BinPath("orda-list");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *shows;
  } cases[] = {
      {{list, "--port", port, "MODIS", "1KM", "ALL"}, 0, "status 0  (6 images)"},
      {{list, "--port", port, "--json", "TMI", "ALL", "ALL"}, 0, "\"time\": \"04:30:51\""},
      {{list, "--port", port, "MODIS", "TERRA", "99"}, 1, "status -30: Invalid Beginning Position"},
      {{list, "--port", port, "--long", "--cards", "MODIS", "QKM", "1"}, 0, "| Center latitude = "},
      {{list, "--port", port, "GOES", "AREA"}, 1, "status -1002: unknown group \"GOES\""},
      {{list, "--port", "1", "TMI", "ALL"}, 2, ""},
      {{list, "--exec", e2e::BinPath("pelixond"), "TMI", "ALL", "2"}, 0, "01:30:17"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + site_->path());
    EXPECT_EQ(cases[i].status, e2e::RunToEnd(cases[i].args, out.Path("stdout"), env))
        << "row " << i;
    std::string text = e2e::ReadFile(out.Path("stdout"));
    EXPECT_NE(std::string::npos, text.find(cases[i].shows)) << "row " << i << "\n" << text;
  }
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

// make-sample-store refuses a store path that would change what korvanix reads from the
// granule paths below it (a period, a resolution mark) and writes nothing there.
TEST_F(Dispatch, SampleStoreRefusesMisleadingPaths) {
  const char *names[] = {"with.period", "dir_HKM", "x1KMy", "at500m", "QKM", "c1000m"};
  for (const char *name : names) {
    SCOPED_TRACE(name);
    const std::string dir = site_->Path(name);
    EXPECT_EQ(2, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--quiet", dir}, "/dev/null"));
    EXPECT_FALSE(e2e::Exists(dir + "/RESOLV.SRV"));
  }
  const std::string fine = site_->Path("plain_store");
  EXPECT_EQ(0, e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--step", "1440", "--tmi-passes",
                              "1", "--quiet", fine},
                             "/dev/null"));
  EXPECT_TRUE(e2e::Exists(fine + "/RESOLV.SRV"));
}

} // namespace
