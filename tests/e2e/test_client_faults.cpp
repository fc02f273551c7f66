// Client faults: a client that vanishes in the middle of a reply, one that never reads while a
// server writes a reply far larger than the socket buffers (ORDATIMEOUT=1), and one that sends
// half a request header to the dispatcher. No server may outlive its time-out, the server ends
// with exit status 0 and its transport message on descriptor 2, and the dispatcher keeps
// serving the other clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tv/client.h"

namespace {

// Granules of the large dataset: one granule file under as many names, each image sent with
// its calibration cards (AUX=YES, about 14 kB per image): several megabytes in all.
constexpr int kBigImages = 400;

// The transport message of a server whose write to the client failed or timed out.
const char kSendFailed[] = "sxsend: t0ordawrite(";

e2e::TempDir *gSite = nullptr;

bool RunFixture(const std::vector<std::string> &args) {
  std::string prog = e2e::BinPath("modis-fixture");
  std::vector<std::string> copy = args;
  std::vector<char *> argv{prog.data()};
  for (auto &a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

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

size_t Occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// A running orda-dispatch on a free loopback port; killed when it goes.
class Dispatcher {
public:
  explicit Dispatcher(const std::vector<std::string> &extraEnv) {
    std::string portFile = dir_.Path("port");
    ::mkdir(dir_.Path("work").c_str(), 0755);
    std::vector<std::string> args = {e2e::BinPath("orda-dispatch"),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     portFile,
                                     "--workdir",
                                     dir_.Path("work"),
                                     "--header-timeout",
                                     "1"};
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + gSite->path());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(dir_.Path("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int out = ::open("/dev/null", O_WRONLY);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char *> argv, envp;
      for (auto &s : args)
        argv.push_back(s.data());
      argv.push_back(nullptr);
      for (auto &s : env)
        envp.push_back(s.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    for (int i = 0; i < 600 && pid_ > 0 && port_ == 0; ++i) {
      std::string p = e2e::ReadFile(portFile);
      if (!p.empty())
        port_ = std::atoi(p.c_str());
      if (port_ == 0)
        ::poll(nullptr, 0, 50);
    }
  }
  ~Dispatcher() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  Dispatcher(const Dispatcher &) = delete;
  Dispatcher &operator=(const Dispatcher &) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string Log() const { return e2e::ReadFile(dir_.Path("log")); }

private:
  e2e::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A loopback connection with a small receive buffer (so a client that does not read stalls
// the server soon), or -1.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  int small = 8192;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::vector<unsigned char> &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

// Reads up to max bytes (each wait at most 60 s); stops at the end of the stream.
std::vector<unsigned char> Read(int fd, size_t max) {
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  while (bytes.size() < max) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0)
      break;
    size_t want = max - bytes.size() < sizeof buf ? max - bytes.size() : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n <= 0)
      break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

// The 160-byte request header of a short request text (5 to 120 characters): words 0-39 of an
// accounting block with the server address, user, project (big-endian) and service, and the
// text NUL-padded in words 10-39 (word 11 non-zero marks the short form).
std::vector<unsigned char> Header(const std::string &text) {
  std::vector<unsigned char> h(160, 0);
  const uint32_t addr = inet_addr("127.0.0.1");
  std::memcpy(&h[0], &addr, 4);
  std::memcpy(&h[12], "JOE ", 4);
  const uint32_t project = htonl(1234);
  std::memcpy(&h[16], &project, 4);
  std::memcpy(&h[32], "DIRS", 4);
  std::memcpy(&h[40], text.data(), text.size() < 120 ? text.size() : 120);
  return h;
}

// Waits (at most limitSeconds, a harness bound) until the dispatcher's log holds text at least
// count times; true when it does.
bool LogLinesWithin(const Dispatcher &d, const std::string &text, size_t count, int limitSeconds) {
  for (int i = 0; i < limitSeconds * 20; ++i) {
    if (Occurrences(d.Log(), text) >= count)
      return true;
    ::poll(nullptr, 0, 50);
  }
  return Occurrences(d.Log(), text) >= count;
}

// One whole request through the dispatcher: the decode result and the number of images.
struct Answer {
  int decode = kReplyShort;
  int images = -1;
  int status = 1;
};

Answer Ask(int port, const std::string &text) {
  Answer a;
  int fd = Connect(port);
  if (fd < 0)
    return a;
  SendAll(fd, Header(text));
  std::vector<unsigned char> bytes = Read(fd, size_t{64} << 20);
  ::close(fd);
  T0Reply r;
  a.decode = T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &r);
  a.images = r.nimages;
  a.status = r.status;
  T0replyfree(&r);
  return a;
}

class ClientFaults : public testing::Test {
protected:
  static void SetUpTestSuite() {
    gSite = new e2e::TempDir();
    const std::string granule = gSite->Path("one/MOD021KM.A2005123.0000.005.hdf");
    ok_ = ::mkdir(gSite->Path("one").c_str(), 0755) == 0 &&
          ::mkdir(gSite->Path("big").c_str(), 0755) == 0 && RunFixture({"1km", granule});
    for (int i = 0; ok_ && i < kBigImages; ++i) {
      char name[80];
      std::snprintf(name, sizeof name, "big/MOD021KM.A2005123.%02d%02d.005.hdf", i / 60, i % 60);
      ok_ = ::symlink(granule.c_str(), gSite->Path(name).c_str()) == 0;
    }
    const std::string d = gSite->path();
    gSite->Write("RESOLV.SRV", "N1=MODIS,N2=ONE,MASK=" + d + "/one/*.hdf\n" +
                                   "N1=MODIS,N2=BIG,MASK=" + d + "/big/*.hdf\n");
  }
  static void TearDownTestSuite() {
    delete gSite;
    gSite = nullptr;
  }
  void SetUp() override {
    if (!e2e::Exists(e2e::BinPath("korvanix")))
      GTEST_SKIP() << "korvanix not built";
    ASSERT_TRUE(ok_) << "the store could not be written";
  }
  static bool ok_;
};
bool ClientFaults::ok_ = false;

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
    e2e::RunSpec spec;
    spec.program = e2e::BinPath("korvanix");
    spec.argv = e2e::ServerArgv("korvanix", "MODIS BIG ALL AUX=YES");
    spec.workdir = work.path();
    spec.env = e2e::BaseEnv();
    spec.env.push_back("TVPATH=" + gSite->path());
    spec.env.push_back("ORDATIMEOUT=1");
    spec.link = cases[row].link;
    spec.peer = cases[row].peer;
    spec.limit_seconds = 120;
    e2e::RunResult r = e2e::RunServer(spec);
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
  if (!e2e::Exists(e2e::BinPath("orda-dispatch")))
    GTEST_SKIP() << "orda-dispatch not built";
  Dispatcher d({"ORDATIMEOUT=1"});
  ASSERT_GT(d.port(), 0) << d.Log();
  const std::vector<unsigned char> big = Header("MODIS BIG ALL AUX=YES");
  struct Case {
    const char *label;
    bool readsSome; // reads part of the reply, then resets the connection
  } cases[] = {{"vanishes mid-reply", true}, {"never reads", false}};
  for (size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row << ": " << cases[row].label);
    int fd = Connect(d.port());
    ASSERT_GE(fd, 0);
    SendAll(fd, big);
    if (cases[row].readsSome) {
      EXPECT_EQ(20000u, Read(fd, 20000).size());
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
    Answer next = Ask(d.port(), "MODIS ONE ALL");
    EXPECT_EQ(0, next.decode);
    EXPECT_EQ(1, next.images);
    EXPECT_EQ(0, next.status);
    if (fd >= 0) {
      // What the stalled client finds after the server ended: part of the reply, no trailer.
      std::vector<unsigned char> got = Read(fd, size_t{64} << 20);
      T0Reply r;
      EXPECT_EQ(kReplyShort, T0replydecode(got.data(), static_cast<long>(got.size()), &r));
      EXPECT_LT(r.nimages, kBigImages);
      T0replyfree(&r);
      ::close(fd);
    }
  }
  std::string log = d.Log();
  EXPECT_EQ(2u, Occurrences(log, kSendFailed)) << log;
  EXPECT_TRUE(NoChildrenWithin(d.pid(), 60)) << "no zombie left";
}

// Half a request header: the dispatcher serves other clients meanwhile, closes the connection
// after its header time-out, and starts no server for it.
TEST_F(ClientFaults, HalfAHeaderToTheDispatcher) {
  if (!e2e::Exists(e2e::BinPath("orda-dispatch")))
    GTEST_SKIP() << "orda-dispatch not built";
  Dispatcher d({"ORDATIMEOUT=1"});
  ASSERT_GT(d.port(), 0) << d.Log();
  std::vector<unsigned char> header = Header("MODIS ONE ALL");
  struct Case {
    size_t bytes;   // of the 160-byte header
    bool keepsOpen; // the client keeps the connection open after them
  } cases[] = {{80, true}, {80, false}, {1, true}, {159, true}, {0, true}};
  for (size_t row = 0; row < std::size(cases); ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row << ": " << cases[row].bytes << " bytes");
    int fd = Connect(d.port());
    ASSERT_GE(fd, 0);
    SendAll(fd, std::vector<unsigned char>(header.begin(), header.begin() + cases[row].bytes));
    if (!cases[row].keepsOpen)
      ::shutdown(fd, SHUT_WR);
    Answer other = Ask(d.port(), "MODIS ONE ALL");
    EXPECT_EQ(0, other.decode);
    EXPECT_EQ(1, other.images);
    EXPECT_TRUE(Read(fd, 1 << 20).empty()) << "closed without a reply";
    ::close(fd);
    EXPECT_TRUE(NoChildrenWithin(d.pid(), 60)) << d.Log();
  }
  std::string log = d.Log();
  size_t closed = 0;
  for (size_t at = log.find("closed: short or incomplete request header"); at != std::string::npos;
       at = log.find("closed: short or incomplete request header", at + 1))
    ++closed;
  EXPECT_EQ(std::size(cases), closed) << log;
  EXPECT_EQ(std::string::npos, log.find(kSendFailed)) << log;
}

} // namespace
