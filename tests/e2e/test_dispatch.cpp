// The whole road as a site runs it: orda-dispatch listening on 127.0.0.1, clients sending
// request headers over TCP, the real servers started per connection on a store written by
// make-sample-store, replies decoded with the library's reply reader; and orda-list on top.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "e2e_util.h"
#include "toolkit.h"
#include "tv/client.h"

namespace {

bool Built(const char *name) { return e2e::Exists(e2e::BinPath(name)); }

// The store every test reads: make-sample-store with a granule every 8 hours (00:00, 08:00,
// 16:00 of day 2005123 for both satellites and three resolutions: 18 files) and 4 TMI passes
// (00:00:00, 01:30:17, 03:00:34, 04:30:51).
constexpr int kTmiHms[] = {0, 13017, 30034, 43051};

e2e::TempDir *gStore = nullptr;

// Runs a program to its end with the given arguments; its exit status, or -1.
int RunProgram(const std::vector<std::string> &args, const std::string &out = "/dev/null",
               const std::vector<std::string> &env = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0)
      ::dup2(fd, 1);
    std::vector<char *> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (auto &s : a)
      argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : e)
      envp.push_back(s.data());
    envp.push_back(nullptr);
    if (env.empty())
      ::execv(argv[0], argv.data());
    else
      ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// A running orda-dispatch, stopped (SIGKILL) when it goes if the test did not stop it.
class Dispatcher {
public:
  Dispatcher(const std::vector<std::string> &options, const std::vector<std::string> &extraEnv)
      : dir_() {
    std::string portFile = dir_.Path("port");
    ::mkdir(dir_.Path("work").c_str(), 0755);
    std::vector<std::string> args = {e2e::BinPath("orda-dispatch"),
                                     "--port",
                                     "0",
                                     "--port-file",
                                     portFile,
                                     "--workdir",
                                     dir_.Path("work")};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> env = e2e::BaseEnv();
    bool searchPath = false; // an explicit search path replaces the store's
    for (const auto &x : extraEnv)
      searchPath = searchPath || x.rfind("TVPATH=", 0) == 0;
    if (!searchPath)
      env.push_back("TVPATH=" + gStore->path());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(dir_.Path("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int out = ::open(dir_.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      std::string p = e2e::ReadFile(portFile);
      if (!p.empty()) {
        port_ = std::atoi(p.c_str());
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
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

  int port() const { return port_; }
  std::string Log() const { return e2e::ReadFile(dir_.Path("log")); }
  std::string Out() const { return e2e::ReadFile(dir_.Path("out")); }
  std::string WorkFile(const std::string &name) const {
    return e2e::ReadFile(dir_.Path("work/" + name));
  }

  // Sends sig and waits for the end. The exit status, or -1 when it did not exit normally.
  int Stop(int sig) {
    if (pid_ <= 0)
      return -1;
    ::kill(pid_, sig);
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  e2e::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A connected loopback socket, or -1.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads to the end of the stream (each wait at most 60 s).
std::vector<unsigned char> ReadToEnd(int fd) {
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0)
      break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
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

// A decoded reply (owns its records).
struct Reply {
  std::vector<unsigned char> bytes;
  int decode = kReplyShort;
  T0Reply r{};
  Reply() = default;
  Reply(const Reply &) = delete;
  ~Reply() { T0replyfree(&r); }
};

tools::RequestFields Fields(const char *serverAddr = "127.0.0.1") {
  tools::RequestFields f;
  f.server_addr = static_cast<int32_t>(inet_addr(serverAddr));
  f.user = "JOE";
  f.project = 1234;
  f.service = "DIRS";
  return f;
}

// One request through the dispatcher.
std::unique_ptr<Reply> Ask(int port, const std::string &text,
                           const tools::RequestFields &fields = Fields()) {
  auto reply = std::make_unique<Reply>();
  int fd = Connect(port);
  if (fd < 0)
    return reply;
  SendAll(fd, tools::BuildRequest(fields, text, false));
  reply->bytes = ReadToEnd(fd);
  ::close(fd);
  reply->decode =
      T0replydecode(reply->bytes.data(), static_cast<long>(reply->bytes.size()), &reply->r);
  return reply;
}

class Dispatch : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gStore = new e2e::TempDir();
    storeOk_ = Built("make-sample-store") &&
               RunProgram({e2e::BinPath("make-sample-store"), "--step", "480", "--tmi-passes", "4",
                           "--quiet", gStore->path()}) == 0;
  }
  static void TearDownTestSuite() {
    delete gStore;
    gStore = nullptr;
  }
  void SetUp() override {
    if (!Built("orda-dispatch") || !Built("korvanix") || !Built("pelixond"))
      GTEST_SKIP() << "orda-dispatch, korvanix or pelixond not built";
    ASSERT_TRUE(storeOk_) << "make-sample-store could not write the store";
  }
  static bool storeOk_;
};
bool Dispatch::storeOk_ = false;

// Both servers answer through the dispatcher, and the reply is byte for byte the one the
// server gives when run directly with the same request.
TEST_F(Dispatch, BothServersAnswerAsWhenRunDirectly) {
  Dispatcher d({}, {});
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
      {"pelixond", "TMI ALL ALL", 4, 220, 0, 290},
      {"pelixond", "TMI ALL", 1, 220, 43051, 290},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    auto got = Ask(d.port(), c.request);
    ASSERT_EQ(0, got->decode) << "row " << i << " " << c.request << "\n" << d.Log();
    EXPECT_EQ(0, got->r.status) << "row " << i << " " << got->r.message;
    ASSERT_EQ(c.images, got->r.nimages) << "row " << i << " " << c.request;
    const ImageDirectory &dir = got->r.images[0].directory;
    EXPECT_EQ(c.satellite, dir.word[2]) << "row " << i;
    EXPECT_EQ(105123, dir.word[3]) << "row " << i;
    EXPECT_EQ(c.hms, dir.word[4]) << "row " << i;
    EXPECT_EQ(c.lines, dir.word[8]) << "row " << i;

    e2e::RunSpec spec;
    spec.program = e2e::BinPath(c.server);
    spec.argv = e2e::ServerArgv(c.server, c.request);
    spec.env = e2e::BaseEnv();
    spec.env.push_back("TVPATH=" + gStore->path());
    spec.workdir = gStore->path();
    e2e::RunResult direct = e2e::RunServer(spec);
    ASSERT_TRUE(direct.exited) << direct.Describe();
    EXPECT_EQ(direct.bytes, got->bytes) << "row " << i << " " << c.request;
  }
  // The TMI passes come in time order.
  auto all = Ask(d.port(), "TMI ALL ALL");
  ASSERT_EQ(4, all->r.nimages);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(kTmiHms[i], all->r.images[i].directory.word[4]) << "pass " << i;
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

// A request text over 120 characters travels in the long form and reaches the server whole:
// the server's trace shows it, and the words after the 120th still select.
TEST_F(Dispatch, LongRequestReachesTheServerWhole) {
  Dispatcher d({}, {});
  ASSERT_GT(d.port(), 0) << d.Log();
  std::string note(110, 'n');
  std::string text = "MODIS TERRA 1 9 'a note " + note + "' TRACE=1 TIME=16:00 16:00";
  ASSERT_GT(text.size(), 120u);
  auto got = Ask(d.port(), text);
  ASSERT_EQ(0, got->decode) << d.Log();
  EXPECT_EQ(0, got->r.status) << got->r.message;
  ASSERT_EQ(3, got->r.nimages) << "TIME after character 120 selects the 16:00 granules";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(160000, got->r.images[i].directory.word[4]) << "image " << i;
  std::string trace = d.WorkFile("trce");
  EXPECT_NE(std::string::npos, trace.find("KORVANIX: |" + text + "|\r\n")) << trace;
  EXPECT_EQ(0, d.Stop(SIGINT));
}

// With ORDA_LOGGING the servers check SERVER.IP against the real peer (127.0.0.1) of a
// request that names another server address, and log every such request in SERVER.LOG; a
// request that names the loopback address is exempt and not logged.
TEST_F(Dispatch, AdmissionByAddressListWithLogging) {
  e2e::TempDir lists;
  Dispatcher d({}, {"ORDA_LOGGING=1", "TVPATH=" + lists.path() + ":" + gStore->path()});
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
    auto got = Ask(d.port(), c.request, Fields(c.serverAddr));
    ASSERT_EQ(0, got->decode) << "row " << i << "\n" << d.Log();
    EXPECT_EQ(c.status, got->r.status) << "row " << i;
    EXPECT_STREQ(c.message, got->r.message) << "row " << i;
    EXPECT_EQ(c.images, got->r.nimages) << "row " << i;
    std::string log = e2e::ReadFile(lists.Path("SERVER.LOG"));
    ASSERT_EQ(before + (c.logged ? 256u : 0u), log.size()) << "row " << i;
    if (!c.logged)
      continue;
    std::string rec = log.substr(before);
    int32_t code = 0, peer = 0, server = 0;
    std::memcpy(&code, rec.data() + 4 * kAcctStatus, 4);
    std::memcpy(&peer, rec.data() + 4 * kAcctClientAddr, 4);
    std::memcpy(&server, rec.data() + 4 * kAcctServerAddr, 4);
    EXPECT_EQ(c.status, static_cast<int32_t>(ntohl(static_cast<uint32_t>(code)))) << "row " << i;
    EXPECT_EQ(static_cast<int32_t>(inet_addr("127.0.0.1")), peer) << "row " << i;
    EXPECT_EQ(static_cast<int32_t>(inet_addr(c.serverAddr)), server) << "row " << i;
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
  Dispatcher d({"--max-children", "3", "--header-timeout", "2"}, {});
  ASSERT_GT(d.port(), 0) << d.Log();
  int silent = Connect(d.port());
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
  std::vector<std::future<std::unique_ptr<Reply>>> futures;
  for (size_t i = 0; i < kClients; ++i)
    futures.push_back(std::async(std::launch::async,
                                 [&d, &cases, i] { return Ask(d.port(), cases[i].request); }));
  for (size_t i = 0; i < kClients; ++i) {
    auto got = futures[i].get();
    ASSERT_EQ(0, got->decode) << "row " << i << " " << cases[i].request << "\n" << d.Log();
    EXPECT_EQ(0, got->r.status) << "row " << i << " " << got->r.message;
    ASSERT_EQ(1, got->r.nimages) << "row " << i << " " << cases[i].request;
    EXPECT_EQ(cases[i].position, got->r.images[0].directory.word[0]) << "row " << i;
    EXPECT_EQ(cases[i].hms, got->r.images[0].directory.word[4]) << "row " << i;
  }
  EXPECT_TRUE(ReadToEnd(silent).empty()) << "the silent client is closed without a reply";
  ::close(silent);
  EXPECT_EQ(0, d.Stop(SIGTERM));
  std::string log = d.Log();
  size_t lines = 0;
  for (size_t p = log.find(" 127.0.0.1:"); p != std::string::npos;
       p = log.find(" 127.0.0.1:", p + 1))
    ++lines;
  EXPECT_EQ(kClients + 1, lines) << log;
  EXPECT_NE(std::string::npos, log.find("closed: short or incomplete request header")) << log;
  EXPECT_NE(std::string::npos, log.find("stopped")) << log;
}

// Headers that are short or malformed, an empty request and a group without a server get the
// connection closed and no server started; the dispatcher goes on serving.
TEST_F(Dispatch, BadHeadersAreClosedAndNothingStarts) {
  Dispatcher d({}, {});
  ASSERT_GT(d.port(), 0) << d.Log();
  std::vector<unsigned char> good = tools::BuildRequest(Fields(), "MODIS 1KM 1", false);
  std::vector<unsigned char> huge = tools::BuildRequest(Fields(), "TMI", true);
  const unsigned char tooLong[4] = {0x00, 0x20, 0x00, 0x00}; // 2 MiB announced
  std::memcpy(huge.data() + 40, tooLong, 4);
  std::vector<unsigned char> cutText = tools::BuildRequest(Fields(), std::string(200, 'T'), false);
  cutText.resize(260);
  struct Case {
    std::vector<unsigned char> bytes;
    const char *logText;
  } cases[] = {
      {std::vector<unsigned char>(good.begin(), good.begin() + 100),
       "closed: short or incomplete request header"},
      {cutText, "closed: short or incomplete request header"},
      {huge, "refused: malformed request header"},
      {tools::BuildRequest(Fields(), "     ", false), "refused: empty request"},
      {tools::BuildRequest(Fields(), "GOES AREA 1", false), "refused: no server for group"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int fd = Connect(d.port());
    ASSERT_GE(fd, 0);
    SendAll(fd, cases[i].bytes);
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(ReadToEnd(fd).empty()) << "row " << i;
    ::close(fd);
  }
  auto after = Ask(d.port(), "MODIS 1KM 1");
  EXPECT_EQ(0, after->decode);
  EXPECT_EQ(1, after->r.nimages);
  EXPECT_EQ(0, d.Stop(SIGTERM));
  std::string log = d.Log();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_NE(std::string::npos, log.find(cases[i].logText)) << "row " << i << "\n" << log;
  EXPECT_NE(std::string::npos, log.find("korvanix \"MODIS 1KM 1\" (exit 0")) << log;
}

// A route table names the program per group and the default for every other group.
TEST_F(Dispatch, RouteTableChoosesTheServer) {
  e2e::TempDir conf;
  std::string routes = conf.Write("routes", "# site routes\nSITE=korvanix\n*=pelixond\n");
  Dispatcher d({"--routes", routes}, {});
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
    auto got = Ask(d.port(), cases[i].request);
    ASSERT_EQ(0, got->decode) << "row " << i << "\n" << d.Log();
    EXPECT_EQ(cases[i].status, got->r.status) << "row " << i << " " << got->r.message;
    EXPECT_EQ(cases[i].images, got->r.nimages) << "row " << i;
  }
  EXPECT_EQ(0, d.Stop(SIGTERM));
  std::string log = d.Log();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_NE(std::string::npos,
              log.find(std::string(cases[i].program) + " \"" + cases[i].request + "\""))
        << "row " << i << "\n"
        << log;
}

// orda-list through the dispatcher: exit status 0 for status 0, 1 for a failure status, 2 when
// no reply comes; its JSON document carries the images.
TEST_F(Dispatch, ListingClientExitStatus) {
  if (!Built("orda-list"))
    GTEST_SKIP() << "orda-list not built";
  Dispatcher d({}, {});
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
      {{list, "--port", port, "GOES", "AREA"}, 2, ""},
      {{list, "--exec", e2e::BinPath("pelixond"), "TMI", "ALL", "2"}, 0, "01:30:17"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + gStore->path());
    EXPECT_EQ(cases[i].status, RunProgram(cases[i].args, out.Path("stdout"), env)) << "row " << i;
    std::string text = e2e::ReadFile(out.Path("stdout"));
    EXPECT_NE(std::string::npos, text.find(cases[i].shows)) << "row " << i << "\n" << text;
  }
  EXPECT_EQ(0, d.Stop(SIGTERM));
}

} // namespace
