// Client faults: a client that vanishes in the middle of a reply, one that never reads while a
// server writes a reply far larger than the socket buffers (ORDATIMEOUT=1), one that reads a
// little before every time-out, one that sends half a request header to the dispatcher, and
// many connections that send nothing at all. No server may outlive its time-out or its whole-
// reply time, the server ends with exit status 0 and its transport message (one line) on
// descriptor 2, and the dispatcher keeps serving the other clients.
#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "toolkit.h"
#include "tv/client.h"

namespace {

// Granules of the large dataset: one granule file under as many names, each image sent with
// its calibration cards (AUX=YES, about 14 kB per image): several megabytes in all.
constexpr int kBigImages = 400;

// The transport message of a server whose write to the client failed or timed out.
const char kSendFailed[] = "sxsend: t0ordawrite(";

// The processes whose parent is pid (zombies included), read from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> kids;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr)
    return kids;
  while (const dirent *e = ::readdir(proc)) {
    char *end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0')
      continue;
    std::string stat = e2e::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return kids;
}

// Waits (at most limitSeconds, a harness bound, not a timing assertion) until parent has no
// child process left; true when it has none.
bool NoChildrenWithin(pid_t parent, int limitSeconds) {
  for (int i = 0; i < limitSeconds * 20; ++i) {
    if (ChildrenOf(parent).empty())
      return true;
    ::poll(nullptr, 0, 50);
  }
  return ChildrenOf(parent).empty();
}

// The receive buffer of the test's clients: a client that does not read stalls the server soon.
constexpr int kSmallReceiveBuffer = 8192;

// The request header a client sends for text.
std::vector<unsigned char> Header(const std::string &text) {
  return tools::BuildRequest(e2e::ClientFields(), text, false);
}

// Waits (at most limitSeconds, a harness bound) until the dispatcher's log holds text at least
// count times; true when it does.
bool LogLinesWithin(const e2e::Dispatcher &d, const std::string &text, size_t count,
                    int limitSeconds) {
  for (int i = 0; i < limitSeconds * 20; ++i) {
    if (e2e::Occurrences(d.Log(), text) >= count)
      return true;
    ::poll(nullptr, 0, 50);
  }
  return e2e::Occurrences(d.Log(), text) >= count;
}

class ClientFaults : public e2e::SiteSuite<ClientFaults> {
public:
  // One granule, and the large dataset of links to it.
  static bool WriteSite() {
    const std::string granule = site_->Path("one/MOD021KM.A2005123.0000.005.hdf");
    bool ok = ::mkdir(site_->Path("one").c_str(), 0755) == 0 &&
              ::mkdir(site_->Path("big").c_str(), 0755) == 0 &&
              e2e::RunProgram("modis-fixture", {"1km", granule});
    for (int i = 0; ok && i < kBigImages; ++i) {
      char name[80];
      std::snprintf(name, sizeof name, "big/MOD021KM.A2005123.%02d%02d.005.hdf", i / 60, i % 60);
      ok = ::symlink(granule.c_str(), site_->Path(name).c_str()) == 0;
    }
    const std::string d = site_->path();
    site_->Write("RESOLV.SRV", "N1=MODIS,N2=ONE,MASK=" + d + "/one/*.hdf\n" +
                                   "N1=MODIS,N2=BIG,MASK=" + d + "/big/*.hdf\n");
    return ok;
  }

protected:
  void SetUp() override {
    if (!e2e::Built("korvanix"))
      GTEST_SKIP() << "korvanix not built";
    ASSERT_TRUE(ok_) << "the store could not be written";
  }
};

// The server run directly on a socket whose peer never reads or has gone: the write fails or
// times out, the transport message goes to descriptor 2, the process ends with status 0 and
// the client never gets a trailer.
TEST_F(ClientFaults, ServerEndsWhenItsClientStallsOrVanishes) {
  struct Case {
    e2e::Link link;
    e2e::Peer peer;
  } cases[] = {
      {e2e::Link::kTcp, e2e::Peer::kNoRead},
      {e2e::Link::kSocketPair, e2e::Peer::kNoRead},
      {e2e::Link::kTcp, e2e::Peer::kClosed},
      {e2e::Link::kSocketPair, e2e::Peer::kClosed},
  };
  for (size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    e2e::TempDir work;
    e2e::RunJob job;
    job.program = e2e::BinPath("korvanix");
    job.argv = e2e::ServerArgv("korvanix", "MODIS BIG ALL AUX=YES");
    job.workdir = work.path();
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + site_->path());
    job.env.push_back("ORDATIMEOUT=1");
    job.link = cases[row].link;
    job.peer = cases[row].peer;
    job.limit_seconds = 120;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.started) << r.Describe();
    EXPECT_FALSE(r.timed_out) << r.Describe();
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(0, r.exit_status) << r.Describe();
    EXPECT_NE(std::string::npos, r.err.find(kSendFailed)) << r.err;
    EXPECT_EQ(0, r.reply.has_trailer);
    EXPECT_LT(r.reply.nimages, kBigImages);
  }
}

// Through the dispatcher: a client that reads a little and then resets the connection, and one
// that never reads. Each server ends by itself (its write fails at once, or times out after one
// second of no progress) and the dispatcher serves the next client.
TEST_F(ClientFaults, DispatcherOutlivesClientsThatVanishOrStall) {
  if (!e2e::Built("orda-dispatch"))
    GTEST_SKIP() << "orda-dispatch not built";
  e2e::Dispatcher d(site_->path(), {"--header-timeout", "1"}, {"ORDATIMEOUT=1"});
  ASSERT_GT(d.port(), 0) << d.Log();
  const std::vector<unsigned char> big = Header("MODIS BIG ALL AUX=YES");
  struct Case {
    const char *label;
    bool readsSome; // reads part of the reply, then resets the connection
  } cases[] = {{"vanishes mid-reply", true}, {"never reads", false}};
  for (size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row << ": " << cases[row].label);
    int fd = e2e::Connect(d.port(), kSmallReceiveBuffer);
    ASSERT_GE(fd, 0);
    e2e::SendAll(fd, big);
    if (cases[row].readsSome) {
      EXPECT_EQ(20000u, e2e::ReadUpTo(fd, 20000).size());
      linger reset{1, 0};
      (void)::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(fd);
      fd = -1;
    }
    // The server is gone (the dispatcher logs a connection when its process has ended) while
    // the stalled client still holds its connection open.
    EXPECT_TRUE(LogLinesWithin(d, "korvanix \"MODIS BIG ALL AUX=YES\" (exit 0", row + 1, 60))
        << d.Log();
    EXPECT_TRUE(NoChildrenWithin(d.pid(), 60)) << d.Log();
    e2e::Reply next = e2e::Ask(d.port(), "MODIS ONE ALL");
    EXPECT_EQ(0, next.decode);
    EXPECT_EQ(1, next.reply.nimages);
    EXPECT_EQ(0, next.reply.status);
    if (fd >= 0) {
      // What the stalled client finds after the server ended: part of the reply, no trailer.
      e2e::Reply got(e2e::ReadUpTo(fd, size_t{64} << 20));
      EXPECT_EQ(kReplyShort, got.decode);
      EXPECT_LT(got.reply.nimages, kBigImages);
      ::close(fd);
    }
  }
  std::string log = d.Log();
  EXPECT_EQ(2u, e2e::Occurrences(log, kSendFailed)) << log;
  EXPECT_TRUE(NoChildrenWithin(d.pid(), 60)) << "no zombie left";
}

// A client that reads 64 KiB every fifth of a second never lets one wait of the server run out
// (ORDATIMEOUT=5), but the reply as a whole is bounded (ORDAREPLYTIMEOUT=2): the server ends
// with its transport message, a line of its own in the dispatcher's log, and the client is left
// without a trailer.
TEST_F(ClientFaults, SlowReaderMeetsTheWholeReplyTime) {
  if (!e2e::Built("orda-dispatch"))
    GTEST_SKIP() << "orda-dispatch not built";
  e2e::Dispatcher d(site_->path(), {}, {"ORDATIMEOUT=5", "ORDAREPLYTIMEOUT=2"});
  ASSERT_GT(d.port(), 0) << d.Log();
  int fd = e2e::Connect(d.port(), kSmallReceiveBuffer);
  ASSERT_GE(fd, 0);
  e2e::SendAll(fd, Header("MODIS BIG ALL AUX=YES"));
  const std::string ended = "korvanix \"MODIS BIG ALL AUX=YES\" (exit 0";
  std::vector<unsigned char> got;
  // At this pace the whole reply would take about half a minute; once the server has ended,
  // what it left in the socket buffers is read at once. The loop is bounded anyway.
  for (int step = 0; step < 1500; ++step) {
    std::vector<unsigned char> chunk = e2e::ReadUpTo(fd, 65536);
    got.insert(got.end(), chunk.begin(), chunk.end());
    if (chunk.size() < 65536)
      break; // the end of the stream
    if (e2e::Occurrences(d.Log(), ended) == 0)
      ::poll(nullptr, 0, 200);
  }
  ::close(fd);
  e2e::Reply reply(std::move(got));
  EXPECT_EQ(kReplyShort, reply.decode);
  EXPECT_EQ(0, reply.reply.has_trailer);
  EXPECT_GT(reply.reply.nimages, 0);
  EXPECT_LT(reply.reply.nimages, kBigImages);
  ASSERT_TRUE(LogLinesWithin(d, ended, 1, 60)) << d.Log();
  const std::string log = d.Log();
  // The server's message is one whole line: "sxsend: t0ordawrite(<n>) = <got>" and a line end.
  const size_t at = log.find(kSendFailed);
  ASSERT_NE(std::string::npos, at) << log;
  const size_t end = log.find('\n', at);
  ASSERT_NE(std::string::npos, end) << log;
  const std::string line = log.substr(at, end - at);
  EXPECT_EQ(std::string::npos, line.find("orda-dispatch")) << line;
  EXPECT_EQ(std::string::npos, line.find('\\')) << line;
  EXPECT_NE(std::string::npos, line.find(") = ")) << line;
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

// Many connections that never send a byte, from one address and from another, with one server
// slot and a header time-out far longer than the test: requests from every address are
// answered while none of the silent connections has reached its time-out. The silent ones hold
// header-reader places only (their own limits, in all and per address), and newer connections
// take the places of the oldest silent ones.
TEST_F(ClientFaults, SilentConnectionsDoNotStarveRequests) {
  if (!e2e::Built("orda-dispatch"))
    GTEST_SKIP() << "orda-dispatch not built";
  e2e::Dispatcher d(site_->path(), {"--max-children", "1", "--max-readers", "12",
                                    "--max-readers-per-peer", "8", "--header-timeout", "300"});
  ASSERT_GT(d.port(), 0) << d.Log();
  struct Silent {
    const char *source;
    int count;
  } silent[] = {{"127.0.0.2", 40}, {"127.0.0.3", 8}};
  std::vector<int> fds;
  for (const auto &s : silent)
    for (int i = 0; i < s.count; ++i) {
      int fd = e2e::Connect(d.port(), 0, s.source);
      ASSERT_GE(fd, 0) << s.source << " connection " << i;
      fds.push_back(fd);
    }
  const char *const askers[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (const char *source : askers) {
    SCOPED_TRACE(source);
    e2e::Reply got = e2e::Ask(d.port(), "MODIS ONE ALL", e2e::ClientFields(), source);
    ASSERT_EQ(0, got.decode) << d.Log();
    EXPECT_EQ(0, got.reply.status) << got.reply.message;
    EXPECT_EQ(1, got.reply.nimages);
  }
  std::string log = d.Log();
  EXPECT_EQ(std::string::npos, log.find("closed: short or incomplete request header"))
      << "a request waited for a silent connection's time-out\n"
      << log;
  // 48 silent connections for at most 12 places: at least 36 gave theirs up.
  EXPECT_LE(36u, e2e::Occurrences(log, "its place given to a newer connection")) << log;
  for (int fd : fds)
    ::close(fd);
  EXPECT_EQ(0, d.Stop(SIGTERM));
  EXPECT_EQ(4u, e2e::Occurrences(d.Log(), "korvanix \"MODIS ONE ALL\" (exit 0")) << d.Log();
}

// Half a request header: the dispatcher serves other clients meanwhile, closes the connection
// after its header time-out, and starts no server for it.
TEST_F(ClientFaults, HalfAHeaderToTheDispatcher) {
  if (!e2e::Built("orda-dispatch"))
    GTEST_SKIP() << "orda-dispatch not built";
  e2e::Dispatcher d(site_->path(), {"--header-timeout", "1"}, {"ORDATIMEOUT=1"});
  ASSERT_GT(d.port(), 0) << d.Log();
  std::vector<unsigned char> header = Header("MODIS ONE ALL");
  struct Case {
    size_t bytes;   // of the 160-byte header
    bool keepsOpen; // the client keeps the connection open after them
  } cases[] = {{80, true}, {80, false}, {1, true}, {159, true}, {0, true}};
  for (size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row << ": " << cases[row].bytes << " bytes");
    int fd = e2e::Connect(d.port(), kSmallReceiveBuffer);
    ASSERT_GE(fd, 0);
    e2e::SendAll(fd, std::vector<unsigned char>(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cases[row].bytes)));
    if (!cases[row].keepsOpen)
      ::shutdown(fd, SHUT_WR);
    e2e::Reply other = e2e::Ask(d.port(), "MODIS ONE ALL");
    EXPECT_EQ(0, other.decode);
    EXPECT_EQ(1, other.reply.nimages);
    EXPECT_TRUE(e2e::ReadUpTo(fd, 1 << 20).empty()) << "closed without a reply";
    ::close(fd);
    // The dispatcher logs a connection once it has reaped its child: wait for the line.
    EXPECT_TRUE(LogLinesWithin(d, "closed: short or incomplete request header", row + 1, 60))
        << d.Log();
    EXPECT_TRUE(NoChildrenWithin(d.pid(), 60)) << d.Log();
  }
  std::string log = d.Log();
  EXPECT_EQ(std::size(cases), e2e::Occurrences(log, "closed: short or incomplete request header"))
      << log;
  EXPECT_EQ(std::string::npos, log.find(kSendFailed)) << log;
}

} // namespace
