// orda-launch as a site runs it: started per connection by systemd-socket-activate (--inetd,
// one process per accepted connection, as a socket unit with Accept=yes does) on a loopback
// port, the real servers behind it on a store written by make-sample-store, replies decoded
// with the library's reply reader; refusals answered with a well-framed reply; and two such
// launch points behind HAProxy (the shipped deploy/haproxy/haproxy.cfg), one of them stopped
// while requests go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "diag_cases.h"
#include "e2e_util.h"
#include "launch_cases.h"
#include "toolkit.h"
#include "tv/client.h"

namespace {

constexpr const char *kActivator = "/usr/bin/systemd-socket-activate";
constexpr const char *kHaproxy = "/usr/sbin/haproxy";

using e2e::Background;
using e2e::FreePort;
using e2e::WaitFor;

// One launch point: systemd-socket-activate on a free loopback port starting orda-launch per
// connection, in a directory of its own (log file "log", working directory "work").
class LaunchPoint {
public:
  LaunchPoint(const std::string &tvpath, const std::vector<std::string> &options = {},
              const std::vector<std::string> &extraEnv = {}) {
    ::mkdir(dir_.Path("work").c_str(), 0755);
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      int port = FreePort();
      if (port == 0)
        continue;
      std::vector<std::string> args = {kActivator, "--inetd", "-a", "-l",
                                       "127.0.0.1:" + std::to_string(port)};
      std::vector<std::string> env = e2e::BaseEnv();
      env.push_back("TVPATH=" + tvpath);
      env.insert(env.end(), extraEnv.begin(), extraEnv.end());
      for (const auto &e : env)
        args.push_back("--setenv=" + e);
      args.push_back(e2e::BinPath("orda-launch"));
      args.push_back("--workdir");
      args.push_back(dir_.Path("work"));
      args.insert(args.end(), options.begin(), options.end());
      proc_ = std::make_unique<Background>(args, e2e::BaseEnv(), dir_.Path("log"));
      // Up when it says so; gone when the port was taken meanwhile (then another port).
      bool up = WaitFor(
          [&] {
            return !proc_->Running() || proc_->Log().find("Listening on") != std::string::npos;
          },
          30);
      if (up && proc_->Running())
        port_ = port;
    }
  }
  int port() const { return port_; }
  std::string Log() const { return proc_ ? proc_->Log() : ""; }
  std::string WorkFile(const std::string &name) const {
    return e2e::ReadFile(dir_.Path("work/" + name));
  }
  void Stop() {
    if (proc_)
      (void)proc_->Stop(SIGTERM);
  }
  // The launcher's log lines (those starting "orda-launch: " or "{").
  std::vector<std::string> LaunchLines() const {
    std::vector<std::string> lines;
    std::string log = Log();
    size_t start = 0;
    while (start < log.size()) {
      size_t nl = log.find('\n', start);
      std::string line =
          log.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (line.rfind("orda-launch: ", 0) == 0 || line.rfind("{", 0) == 0)
        lines.push_back(line);
      if (nl == std::string::npos)
        break;
      start = nl + 1;
    }
    return lines;
  }
  // Waits until the launcher wrote n log lines (the relay writes its line after the reply).
  bool WaitLines(size_t n) const {
    return WaitFor([&] { return LaunchLines().size() >= n; }, 20);
  }

private:
  e2e::TempDir dir_;
  std::unique_ptr<Background> proc_;
  int port_ = 0;
};

// The three fronts that read a request header from a client, started with the same options and
// environment: orda-dispatch, orda-launch relaying and orda-launch in place of its server.
class ThreeFronts {
public:
  struct Front {
    const char *name;
    int port;
    std::function<std::string()> log;                     // the front's log so far
    std::function<std::string(const std::string &)> work; // a file of the servers' directory
  };
  ThreeFronts(const std::string &tvpath, const std::vector<std::string> &options,
              const std::vector<std::string> &env = {})
      : dispatch_(tvpath, options, env), relay_(tvpath, options, env),
        exec_(tvpath, InPlace(options), env) {}
  std::vector<Front> All() {
    return {{"orda-dispatch", dispatch_.port(), [this] { return dispatch_.Log(); },
             [this](const std::string &f) { return dispatch_.WorkFile(f); }},
            {"orda-launch", relay_.port(), [this] { return relay_.Log(); },
             [this](const std::string &f) { return relay_.WorkFile(f); }},
            {"orda-launch --exec", exec_.port(), [this] { return exec_.Log(); },
             [this](const std::string &f) { return exec_.WorkFile(f); }}};
  }

  e2e::Dispatcher &dispatch() { return dispatch_; }
  LaunchPoint &relay() { return relay_; }
  LaunchPoint &exec() { return exec_; }

private:
  static std::vector<std::string> InPlace(std::vector<std::string> options) {
    options.push_back("--exec");
    return options;
  }
  e2e::Dispatcher dispatch_;
  LaunchPoint relay_;
  LaunchPoint exec_;
};

// Sends raw request bytes, half-closes, reads the whole reply.
e2e::Reply AskBytes(int port, const std::vector<unsigned char> &bytes) {
  int fd = e2e::Connect(port);
  if (fd < 0)
    return e2e::Reply();
  e2e::SendAll(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::vector<unsigned char> got = e2e::ReadUpTo(fd);
  ::close(fd);
  return e2e::Reply(std::move(got));
}

class Launch : public e2e::SiteSuite<Launch> {
public:
  static bool WriteSite() {
    return e2e::Built("make-sample-store") &&
           e2e::RunToEnd({e2e::BinPath("make-sample-store"), "--step", "480", "--tmi-passes", "4",
                          "--quiet", site_->path()},
                         "/dev/null") == 0 &&
           launchcases::WriteSite(*site_, "") &&
           !(settings_ = diagcases::WriteSettings(*site_, "")).store.empty();
  }

protected:
  void SetUp() override {
    if (!e2e::Built("orda-launch") || !e2e::Built("korvanix") || !e2e::Built("pelixond"))
      GTEST_SKIP() << "orda-launch, korvanix or pelixond not built";
    if (!e2e::Exists(kActivator))
      FAIL() << "systemd-socket-activate is not installed (scripts/bootstrap --test installs it)";
    ASSERT_TRUE(ok_) << "make-sample-store could not write the store";
  }
  static inline diagcases::Settings settings_;
};

// The log lines of log that hold every one of texts.
std::vector<std::string> LinesWith(const std::string &log, const std::vector<std::string> &texts) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < log.size()) {
    size_t nl = log.find('\n', start);
    if (nl == std::string::npos)
      nl = log.size();
    const std::string line = log.substr(start, nl - start);
    bool all = true;
    for (const std::string &t : texts)
      all = all && line.find(t) != std::string::npos;
    if (all)
      found.push_back(line);
    start = nl + 1;
  }
  return found;
}

// True when text holds a byte below ' ' (but the line feeds between lines) or DEL.
bool HasControlByte(const std::string &text) {
  for (char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
      return true;
  return false;
}

// Both servers answer through the launcher in both of its ways (relay and exec in place), byte
// for byte as when run directly; the relay's log line tells program, request, exit, status,
// images and bytes, the exec form's line tells the start.
TEST_F(Launch, ServersAnswerUnderSocketActivation) {
  struct Case {
    const char *server;
    std::string request;
    int images;
  } cases[] = {
      {"korvanix", "MODIS 1KM ALL", 6},
      {"korvanix", "MODIS QKM ALL TIME=08:00 08:00", 2},
      {"pelixond", "TMI ALL ALL", 4},
      {"korvanix", "MODIS TERRA 1 9 'a note " + std::string(110, 'n') + "' TIME=16:00 16:00", 3},
  };
  for (bool exec : {false, true}) {
    SCOPED_TRACE(exec ? "--exec" : "relay");
    LaunchPoint lp(site_->path(),
                   exec ? std::vector<std::string>{"--exec"} : std::vector<std::string>{});
    ASSERT_GT(lp.port(), 0) << lp.Log();
    size_t i = 0;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.request);
      e2e::Reply got = e2e::Ask(lp.port(), c.request);
      ASSERT_EQ(0, got.decode) << lp.Log();
      EXPECT_EQ(0, got.reply.status) << got.reply.message;
      EXPECT_EQ(c.images, got.reply.nimages);

      e2e::RunJob job;
      job.program = e2e::BinPath(c.server);
      job.argv = e2e::ServerArgv(c.server, c.request);
      job.env = e2e::BaseEnv();
      job.env.push_back("TVPATH=" + site_->path());
      job.workdir = site_->path();
      e2e::RunResult direct = e2e::RunServer(job);
      ASSERT_TRUE(direct.exited) << direct.Describe();
      EXPECT_EQ(direct.bytes, got.bytes);

      ASSERT_TRUE(lp.WaitLines(++i)) << lp.Log();
      std::string line = lp.LaunchLines()[i - 1];
      EXPECT_NE(std::string::npos, line.find("peer=127.0.0.1:")) << line;
      EXPECT_NE(std::string::npos, line.find(std::string("program=") + c.server)) << line;
      EXPECT_NE(std::string::npos, line.find("request=\"" + c.request + "\"")) << line;
      if (exec) {
        EXPECT_NE(std::string::npos, line.find(" started ")) << line;
      } else {
        EXPECT_NE(std::string::npos, line.find(" served ")) << line;
        EXPECT_NE(std::string::npos,
                  line.find("exit=0 status=0 message=\"\" images=" + std::to_string(c.images) +
                            " bytes=" + std::to_string(got.bytes.size())))
            << line;
      }
      // ISO 8601 time in UTC at the start of the line.
      EXPECT_EQ('T', line[23]) << line;
      EXPECT_EQ('Z', line[36]) << line;
    }
  }
}

// Every refusal reaches the client as a well-framed reply with a negative status and the
// reason, in both ways of starting; the log line tells the same, with control characters
// escaped so a request cannot forge a line of its own.
TEST_F(Launch, RefusalsAreAnsweredAndLogged) {
  std::vector<unsigned char> huge = tools::BuildRequest(e2e::ClientFields(), "TMI", true);
  const unsigned char tooLong[4] = {0x00, 0x20, 0x00, 0x00}; // 2 MiB announced
  std::memcpy(huge.data() + 40, tooLong, 4);
  struct Case {
    std::vector<unsigned char> bytes;
    int status;
    const char *message;
    const char *logText;
  } cases[] = {
      {tools::BuildRequest(e2e::ClientFields(), "GOES AREA 1", false), -1002,
       "unknown group \"GOES\"", "request=\"GOES AREA 1\""},
      {tools::BuildRequest(e2e::ClientFields(), "     ", false), -1001, "empty request",
       "message=\"empty request\""},
      {huge, -1001, "request text longer than 1048576 bytes",
       "message=\"request text longer than 1048576 bytes\""},
      {tools::BuildRequest(e2e::ClientFields(), "FAKE\nforged AREA 1", false), -1002,
       "unknown group \"FAKE\\nforged\"", "request=\"FAKE\\nforged AREA 1\""},
      {tools::BuildRequest(e2e::ClientFields(), "modis 1KM 1", false), -1002,
       "unknown group \"modis\"", "status=-1002"},
  };
  for (bool exec : {false, true}) {
    SCOPED_TRACE(exec ? "--exec" : "relay");
    LaunchPoint lp(site_->path(),
                   exec ? std::vector<std::string>{"--exec"} : std::vector<std::string>{});
    ASSERT_GT(lp.port(), 0) << lp.Log();
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
      const Case &c = cases[i];
      e2e::Reply got = AskBytes(lp.port(), c.bytes);
      ASSERT_EQ(0, got.decode) << "row " << i << "\n" << lp.Log();
      EXPECT_EQ(c.status, got.reply.status) << "row " << i;
      EXPECT_STREQ(c.message, got.reply.message) << "row " << i;
      EXPECT_EQ(0, got.reply.nimages) << "row " << i;
      ASSERT_TRUE(lp.WaitLines(i + 1)) << lp.Log();
      std::string line = lp.LaunchLines()[i];
      EXPECT_NE(std::string::npos, line.find(" refused ")) << "row " << i << ": " << line;
      EXPECT_NE(std::string::npos, line.find("status=" + std::to_string(c.status)))
          << "row " << i << ": " << line;
      EXPECT_NE(std::string::npos, line.find(c.logText)) << "row " << i << ": " << line;
    }
    // After all that the launch point still serves.
    e2e::Reply after = e2e::Ask(lp.port(), "TMI ALL 2");
    EXPECT_EQ(0, after.decode);
    EXPECT_EQ(1, after.reply.nimages);
    EXPECT_EQ(std::string::npos, lp.Log().find("\nforged")) << lp.Log();
  }
}

// orda-list prints the refusal's status and reason and exits with 1 (a failure status), not 2
// (no reply).
TEST_F(Launch, ListingClientPrintsTheRefusal) {
  if (!e2e::Built("orda-list"))
    GTEST_SKIP() << "orda-list not built";
  LaunchPoint lp(site_->path());
  ASSERT_GT(lp.port(), 0) << lp.Log();
  e2e::TempDir out;
  EXPECT_EQ(1, e2e::RunToEnd({e2e::BinPath("orda-list"), "--port", std::to_string(lp.port()),
                              "GOES", "AREA", "1"},
                             out.Path("stdout")));
  std::string text = e2e::ReadFile(out.Path("stdout"));
  EXPECT_NE(std::string::npos, text.find("status -1002: unknown group \"GOES\"")) << text;
}

// With every server slot taken the request is answered -100 "Server busy"; once a slot is free
// the next one is served. The test holds the only slot itself.
TEST_F(Launch, BusyWhenEverySlotIsTaken) {
  e2e::TempDir slots;
  for (bool exec : {false, true}) {
    SCOPED_TRACE(exec ? "--exec" : "relay");
    std::vector<std::string> options = {"--max-servers", "1", "--slot-dir", slots.path()};
    if (exec)
      options.push_back("--exec");
    LaunchPoint lp(site_->path(), options);
    ASSERT_GT(lp.port(), 0) << lp.Log();
    int held = tools::TakeSlot(slots.path(), 1);
    ASSERT_GE(held, 0);
    e2e::Reply busy = e2e::Ask(lp.port(), "TMI ALL 1");
    ASSERT_EQ(0, busy.decode) << lp.Log();
    EXPECT_EQ(-100, busy.reply.status);
    EXPECT_STREQ("Server busy: 1 servers running, try again later", busy.reply.message);
    ::close(held);
    e2e::Reply served = e2e::Ask(lp.port(), "TMI ALL 1");
    ASSERT_EQ(0, served.decode) << lp.Log();
    EXPECT_EQ(0, served.reply.status) << served.reply.message;
    EXPECT_EQ(1, served.reply.nimages);
    // The slot is free again once the request's processes have ended.
    int again = -1;
    EXPECT_TRUE(WaitFor([&] { return (again = tools::TakeSlot(slots.path(), 1)) >= 0; }, 20));
    if (again >= 0)
      ::close(again);
  }
}

// Start-up checks: with --check the faults are listed and the exit status is 2 (1 for a
// problem the site checks find, such as this suite's datasets whose masks reach nothing); under
// the service manager a request that meets a failed check is answered -1003 with the first
// fault, the fault is logged and the launcher ends with status 2.
TEST_F(Launch, StartupChecks) {
  e2e::TempDir dir, clean;
  std::string notExec = dir.Write("not-exec", "#!/bin/sh\n");
  clean.Write("RESOLV.SRV", "N1=TMI,N2=ALL,MASK=" + clean.path() + "/*.SRV\n");
  struct Case {
    std::vector<std::string> options;
    std::string tvpath;
    int status;
    std::string says;
  } cases[] = {
      {{}, clean.path(), 0, "start-up checks passed"},
      {{}, site_->path(), 1, "RESOLV.SRV line 9: GOES AREA: the mask matches no file"},
      {{},
       site_->path() + ":" + dir.Path("missing"),
       2,
       "TVPATH directory " + dir.Path("missing") + " does not exist"},
      {{"--workdir", dir.Path("nowhere")},
       site_->path(),
       2,
       "working directory " + dir.Path("nowhere") + " does not exist"},
      {{"--route", "MODIS=" + notExec},
       site_->path(),
       2,
       "server program " + notExec + " is not executable"},
      {{"--route", "TMI=no-such-server"},
       site_->path(),
       2,
       "server program " + e2e::BinPath("no-such-server") + " does not exist"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    std::vector<std::string> args = {e2e::BinPath("orda-launch"), "--check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + c.tvpath);
    // --check reports on descriptor 2 (faults) or 1 (all passed): both into one file.
    std::vector<std::string> sh = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    sh.insert(sh.end(), args.begin(), args.end());
    EXPECT_EQ(c.status, e2e::RunToEnd(sh, dir.Path("out"), env)) << "row " << i;
    std::string out = e2e::ReadFile(dir.Path("out"));
    EXPECT_NE(std::string::npos, out.find(c.says)) << "row " << i << "\n" << out;
  }

  LaunchPoint lp(site_->path() + ":" + dir.Path("missing"));
  ASSERT_GT(lp.port(), 0) << lp.Log();
  e2e::Reply got = e2e::Ask(lp.port(), "TMI ALL 1");
  ASSERT_EQ(0, got.decode) << lp.Log();
  EXPECT_EQ(-1003, got.reply.status);
  // The client is told the site is not ready, never the site's paths; the log says which.
  EXPECT_STREQ("server site not ready", got.reply.message);
  ASSERT_TRUE(WaitFor([&] { return lp.Log().find("died with code 2") != std::string::npos; }, 20))
      << lp.Log();
  EXPECT_NE(std::string::npos, lp.Log().find(" failed peer=127.0.0.1:")) << lp.Log();
  EXPECT_NE(std::string::npos, lp.Log().find("server site not ready: TVPATH directory " +
                                             dir.Path("missing") + " does not exist"))
      << lp.Log();
}

// A routed program that passes the checks but cannot be executed: the client gets -1003, the
// log line says why.
TEST_F(Launch, ServerThatCannotStart) {
  e2e::TempDir dir;
  std::string bad = dir.Write("bad-server", "no interpreter line, not a program\n");
  ASSERT_EQ(0, ::chmod(bad.c_str(), 0755));
  for (bool exec : {false, true}) {
    SCOPED_TRACE(exec ? "--exec" : "relay");
    std::vector<std::string> options = {"--route", "TMI=" + bad};
    if (exec)
      options.push_back("--exec");
    LaunchPoint lp(site_->path(), options);
    ASSERT_GT(lp.port(), 0) << lp.Log();
    e2e::Reply got = e2e::Ask(lp.port(), "TMI ALL 1");
    ASSERT_EQ(0, got.decode) << lp.Log();
    EXPECT_EQ(-1003, got.reply.status);
    EXPECT_STREQ("server bad-server could not be started", got.reply.message);
    ASSERT_TRUE(lp.WaitLines(1)) << lp.Log();
    std::string line = lp.LaunchLines().back();
    EXPECT_NE(std::string::npos, line.find(" failed ")) << line;
    EXPECT_NE(std::string::npos, line.find("cannot start " + bad + ": Exec format error")) << line;
  }
}

// --log-json: every log line is one JSON object with the outcome's fields.
TEST_F(Launch, JsonLogLines) {
  LaunchPoint lp(site_->path(), {"--log-json"});
  ASSERT_GT(lp.port(), 0) << lp.Log();
  struct Case {
    const char *request;
    const char *event;
    int status;
    int images;
  } cases[] = {
      {"MODIS AQUA 2 3", "served", 0, 2},
      {"TMI ALL 9", "served", -30, 0},
      {"GOES\t\"x\" 1", "refused", -1002, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    e2e::Reply got = e2e::Ask(lp.port(), cases[i].request);
    ASSERT_EQ(0, got.decode) << "row " << i;
    ASSERT_TRUE(lp.WaitLines(i + 1)) << lp.Log();
    nlohmann::json j = nlohmann::json::parse(lp.LaunchLines()[i], nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << lp.LaunchLines()[i];
    EXPECT_EQ(cases[i].event, j.value("event", "")) << "row " << i;
    EXPECT_EQ(cases[i].status, j.value("status", 1)) << "row " << i;
    EXPECT_EQ(cases[i].images, j.value("images", -1)) << "row " << i;
    EXPECT_EQ(cases[i].request, j.value("request", "")) << "row " << i;
    EXPECT_EQ("127.0.0.1:", j.value("peer", "").substr(0, 10)) << "row " << i;
    EXPECT_EQ(24u, j.value("time", "").size()) << "row " << i;
    EXPECT_TRUE(j.contains("seconds")) << "row " << i;
  }
}

// Under inetd and xinetd descriptor 2 is the connection too: the launcher's log line and any
// message of the server must not reach the client, whose reply stays well framed, for a served
// and for a refused request.
TEST_F(Launch, ConnectionOnDescriptorTwoCarriesOnlyTheReply) {
  e2e::TempDir work;
  struct Case {
    const char *request;
    int status;
    int images;
  } cases[] = {{"TMI ALL ALL", 0, 4}, {"GOES AREA 1", -1002, 0}};
  for (int i = 0; i < 4; ++i) {
    const Case &c = cases[i % 2];
    const bool exec = i >= 2;
    SCOPED_TRACE(std::string(exec ? "--exec " : "relay ") + c.request);
    std::vector<unsigned char> header = tools::BuildRequest(e2e::ClientFields(), c.request, false);
    e2e::RunJob job;
    job.program = "/bin/sh";
    job.argv = {"/bin/sh",   "-c",       "exec \"$0\" \"$@\" 2>&1", e2e::BinPath("orda-launch"),
                "--workdir", work.path()};
    if (exec)
      job.argv.push_back("--exec");
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + site_->path());
    job.link = e2e::Link::kSocketPair;
    job.input.assign(header.begin(), header.end());
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << r.Describe();
    EXPECT_EQ(0, r.exit_status) << r.Describe();
    ASSERT_EQ(0, r.decode) << r.Describe();
    EXPECT_EQ(c.status, r.reply.status) << r.reply.message;
    EXPECT_EQ(c.images, r.reply.nimages);
    EXPECT_EQ("", r.err);
  }
}

// A server that stalls in the middle of its reply is killed once its whole-reply time is up
// (--reply-timeout, else ORDAREPLYTIMEOUT as the servers read it): the client gets what was
// sent so far and then the end of the connection, and the launcher logs the request as failed
// with the reason, long before the server's own stall (120 s) or the harness's bound would end.
TEST_F(Launch, StalledServerIsStoppedWhenItsReplyTimeIsUp) {
  e2e::TempDir work;
  struct Case {
    std::vector<std::string> options;
    const char *env;
    int seconds;
  } cases[] = {{{"--reply-timeout", "3"}, nullptr, 3}, {{}, "ORDAREPLYTIMEOUT=4", 4}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    std::vector<unsigned char> header =
        tools::BuildRequest(e2e::ClientFields(), "TEST IMAGES=1 SLEEP=120", false);
    e2e::RunJob job;
    job.program = e2e::BinPath("orda-launch");
    job.argv = {job.program, "--workdir", work.path(), "--route",
                "TEST=" + e2e::BinPath("tv-test-server")};
    job.argv.insert(job.argv.end(), c.options.begin(), c.options.end());
    job.env = e2e::BaseEnv();
    job.env.push_back("TVPATH=" + site_->path());
    if (c.env != nullptr)
      job.env.push_back(c.env);
    job.link = e2e::Link::kSocketPair;
    job.input.assign(header.begin(), header.end());
    job.limit_seconds = 60;
    e2e::RunResult r = e2e::RunServer(job);
    ASSERT_TRUE(r.exited) << "row " << i << ": " << r.Describe();
    EXPECT_EQ(1, r.exit_status) << "row " << i << ": " << r.Describe();
    EXPECT_NE(0, r.decode) << "row " << i << ": the reply has no trailer";
    EXPECT_EQ(1, r.reply.nimages) << "row " << i << ": the image sent before the stall";
    const std::string note = "note=\"reply not complete within " + std::to_string(c.seconds) +
                             " s: server stopped, connection closed\"";
    EXPECT_NE(std::string::npos, r.err.find(" failed peer=")) << "row " << i << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find("program=tv-test-server")) << "row " << i;
    EXPECT_NE(std::string::npos, r.err.find(" signal=9 ")) << "row " << i << ": " << r.err;
    EXPECT_NE(std::string::npos, r.err.find(note)) << "row " << i << ": " << r.err;
  }
  // A bad value is a usage fault.
  e2e::TempDir out;
  EXPECT_EQ(2, e2e::RunToEnd({e2e::BinPath("orda-launch"), "--reply-timeout", "0", "--check"},
                             out.Path("err")));
}

// The one table of refusal and fault cases (launch_cases.h) through the three fronts that
// read a request header from a client: orda-dispatch, orda-launch relaying and orda-launch in
// place of its server. Each answers each case alike and the client reads the refusal whole
// (an over-long text is taken off the connection first, so the client meets no reset); a
// server that never ends is ended at the whole-run bound (with --exec by the watchdog) and
// the connection closes without a reply.
TEST_F(Launch, EveryFrontAnswersTheCasesAlike) {
  const std::string seconds = std::to_string(launchcases::kReplySeconds);
  std::vector<std::string> options = launchcases::Routes(site_->path());
  options.insert(options.end(), {"--reply-timeout", seconds});
  ThreeFronts three(site_->path(), options);
  const std::vector<ThreeFronts::Front> fronts = three.All();
  for (const ThreeFronts::Front &f : fronts) {
    ASSERT_NE(0, f.port) << f.name << ": " << f.log();
    for (const launchcases::Case &c : launchcases::Cases()) {
      const int fd = e2e::Connect(f.port);
      ASSERT_GE(fd, 0) << f.name << ", " << c.name;
      e2e::SendAll(fd, c.bytes);
      ::shutdown(fd, SHUT_WR);
      e2e::Reply got(e2e::ReadUpTo(fd));
      ::close(fd);
      if (c.code == 0) {
        EXPECT_TRUE(got.bytes.empty()) << f.name << ", " << c.name << ": " << got.bytes.size();
        continue;
      }
      ASSERT_EQ(0, got.decode) << f.name << ", " << c.name << ": " << got.bytes.size() << " bytes\n"
                               << f.log();
      EXPECT_EQ(c.code, got.reply.status) << f.name << ", " << c.name;
      EXPECT_EQ(c.message, got.reply.message) << f.name << ", " << c.name;
      EXPECT_EQ(0, got.reply.nimages) << f.name << ", " << c.name;
    }
  }
  // The server that never ended is told of by each front.
  const std::string stopped = "reply not complete within " + seconds + " s";
  EXPECT_NE(std::string::npos, three.dispatch().Log().find("stopped: " + stopped))
      << three.dispatch().Log();
  EXPECT_TRUE(three.relay().WaitLines(launchcases::Cases().size()));
  EXPECT_NE(std::string::npos, three.relay().Log().find(stopped)) << three.relay().Log();
  EXPECT_TRUE(WaitFor([&] { return three.exec().Log().find(stopped) != std::string::npos; }, 10))
      << three.exec().Log();
}

// A server never inherits the launcher's ORDA_CLIENT_ADDR: the fronts that leave the client's
// address to the server's descriptor 0 remove it, whatever the launcher's environment holds.
TEST_F(Launch, ServersNeverInheritTheClientAddress) {
  const std::vector<std::string> options = launchcases::Routes(site_->path());
  const std::vector<std::string> planted = {"ORDA_CLIENT_ADDR=10.9.9.9"};
  ThreeFronts three(site_->path(), options, planted);
  const std::vector<ThreeFronts::Front> fronts = three.All();
  for (const ThreeFronts::Front &f : fronts) {
    ASSERT_NE(0, f.port) << f.name;
    const e2e::Reply got = AskBytes(f.port, launchcases::Header("ENVIRON ALL"));
    EXPECT_NE(0, got.decode) << f.name << ": the script sends no reply";
    ASSERT_TRUE(WaitFor([&] { return f.work("env.txt").find("--\n") != std::string::npos; }, 20))
        << f.name;
    const std::string env = f.work("env.txt");
    EXPECT_NE(std::string::npos, env.find("TVPATH=")) << f.name << ": " << env;
    EXPECT_EQ(std::string::npos, env.find("ORDA_CLIENT_ADDR")) << f.name << ": " << env;
  }
}

// --version and --help of orda-launch.
TEST_F(Launch, VersionAndHelp) {
  e2e::TempDir out;
  EXPECT_EQ(0, e2e::RunToEnd({e2e::BinPath("orda-launch"), "--version"}, out.Path("v")));
  EXPECT_EQ(0u, e2e::ReadFile(out.Path("v")).rfind("orda-launch ", 0));
  EXPECT_NE(std::string::npos, e2e::ReadFile(out.Path("v")).find('.'));
  EXPECT_EQ(0, e2e::RunToEnd({e2e::BinPath("orda-launch"), "--help"}, out.Path("h")));
  EXPECT_NE(std::string::npos, e2e::ReadFile(out.Path("h")).find("--max-servers"));
  EXPECT_EQ(2, e2e::RunToEnd({e2e::BinPath("orda-launch"), "--bogus"}, out.Path("b")));
}

// Started by hand in a terminal, orda-launch says at once what it is for and ends, instead of
// waiting for a request header no one can type.
TEST_F(Launch, TerminalOnDescriptorZeroIsExplained) {
  int pty = -1;
  const std::string program = e2e::BinPath("orda-launch");
  const pid_t pid = ::forkpty(&pty, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), "--header-timeout", "60", nullptr);
    ::_exit(127);
  }
  std::string said;
  auto readSome = [&](int ms) {
    pollfd p{pty, POLLIN, 0};
    char buf[512];
    if (::poll(&p, 1, ms) != 1)
      return false;
    const ssize_t n = ::read(pty, buf, sizeof buf);
    if (n > 0)
      said.append(buf, static_cast<size_t>(n));
    return n > 0;
  };
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 60000 && !ended; waited += 20) {
    (void)readSome(20);
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
  }
  while (readSome(200)) {
  }
  ::close(pty);
  ASSERT_TRUE(ended && WIFEXITED(status)) << "orda-launch waited on the terminal: " << said;
  EXPECT_EQ(2, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, said.find("descriptor 0 is a terminal")) << said;
  EXPECT_NE(std::string::npos, said.find("orda-launch --check")) << said;
}

// Two launch points behind HAProxy with the shipped example configuration: requests through the
// balancer are answered by both; one launch point stops, the balancer's checks take it out and
// every request is still answered.
TEST_F(Launch, ScaleOutBehindHaproxy) {
  if (!e2e::Exists(kHaproxy))
    FAIL() << "haproxy is not installed (scripts/bootstrap --test installs it)";
  // The balancer sends a PROXY header (send-proxy-v2): the launch points trust its address.
  const std::vector<std::string> trust = {"--trusted-proxy", "127.0.0.1/32"};
  LaunchPoint a(site_->path(), trust), b(site_->path(), trust);
  ASSERT_GT(a.port(), 0) << a.Log();
  ASSERT_GT(b.port(), 0) << b.Log();
  e2e::TempDir dir;
  int front = 0;
  std::unique_ptr<Background> hap;
  for (int attempt = 0; attempt < 5 && front == 0; ++attempt) {
    int port = FreePort();
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("ORDA_FRONTEND=127.0.0.1:" + std::to_string(port));
    env.push_back("ORDA_HOST1=127.0.0.1:" + std::to_string(a.port()));
    env.push_back("ORDA_HOST2=127.0.0.1:" + std::to_string(b.port()));
    env.push_back("ORDA_CHECK=200ms");
    hap = std::make_unique<Background>(
        std::vector<std::string>{kHaproxy, "-db", "-f",
                                 e2e::SourcePath("deploy/haproxy/haproxy.cfg")},
        env, dir.Path("haproxy.log"));
    // Up once both hosts passed their checks (each check is a refused HEALTHCHECK request).
    bool up = WaitFor(
        [&] {
          return !hap->Running() || (a.Log().find("HEALTHCHECK") != std::string::npos &&
                                     b.Log().find("HEALTHCHECK") != std::string::npos &&
                                     e2e::Ask(port, "TMI ALL 1").decode == 0);
        },
        30);
    if (up && hap->Running())
      front = port;
  }
  ASSERT_GT(front, 0) << e2e::ReadFile(dir.Path("haproxy.log"));

  auto askMany = [&](int n) {
    for (int i = 0; i < n; ++i) {
      e2e::Reply got = e2e::Ask(front, "MODIS 1KM ALL");
      ASSERT_EQ(0, got.decode) << "request " << i << "\n" << e2e::ReadFile(dir.Path("haproxy.log"));
      EXPECT_EQ(0, got.reply.status) << got.reply.message;
      EXPECT_EQ(6, got.reply.nimages);
    }
  };
  ASSERT_NO_FATAL_FAILURE(askMany(6));
  EXPECT_NE(std::string::npos, a.Log().find("request=\"MODIS 1KM ALL\"")) << a.Log();
  EXPECT_NE(std::string::npos, b.Log().find("request=\"MODIS 1KM ALL\"")) << b.Log();
  // The balancer's PROXY header named the client (the test, on 127.0.0.1); its checks came
  // with the LOCAL command, the balancer speaking for itself.
  EXPECT_NE(std::string::npos, a.Log().find(" client=127.0.0.1:")) << a.Log();
  EXPECT_NE(std::string::npos, a.Log().find("proxy=\"PROXY v2 from 127.0.0.1\"")) << a.Log();
  EXPECT_NE(std::string::npos, a.Log().find("naming no client: the proxy is the client"))
      << a.Log();

  a.Stop();
  size_t before = e2e::Occurrences(b.Log(), "request=\"MODIS 1KM ALL\"");
  ASSERT_NO_FATAL_FAILURE(askMany(6));
  EXPECT_TRUE(WaitFor(
      [&] { return e2e::Occurrences(b.Log(), "request=\"MODIS 1KM ALL\"") >= before + 6; }, 20))
      << b.Log();
  EXPECT_TRUE(WaitFor(
      [&] {
        return e2e::ReadFile(dir.Path("haproxy.log")).find("host1 is DOWN") != std::string::npos;
      },
      20))
      << e2e::ReadFile(dir.Path("haproxy.log"));
  EXPECT_TRUE(hap->Stop(SIGTERM));
}

// The one table of causes (diag_cases.h) through the three fronts that read a request from a
// client: orda-dispatch, orda-launch relaying and orda-launch in place of its server. Each
// reply is byte for byte that of the same request run without a notes channel; each front's
// log line of the request names the cause (in place of its server, a line of its own once the
// server ended); orda-list --exec prints it.
TEST_F(Launch, EveryFrontLogsTheCauses) {
  using diagcases::Setting;
  for (Setting setting : {Setting::kStore, Setting::kNoTable, Setting::kLostLog}) {
    std::vector<diagcases::Case> cases;
    for (const diagcases::Case &c : diagcases::Cases())
      if (c.setting == setting)
        cases.push_back(c);
    const std::string tvpath = settings_.TvPath(setting);
    const std::vector<std::string> env = diagcases::Settings::Env(setting);
    ThreeFronts three(tvpath, {}, env);
    const std::vector<ThreeFronts::Front> fronts = three.All();
    for (const diagcases::Case &c : cases) {
      SCOPED_TRACE(c.name);
      // The same request without a notes channel, on a TCP connection as the fronts have it.
      e2e::RunJob job;
      job.program = e2e::BinPath("korvanix");
      job.argv = e2e::ServerArgv("korvanix", c.request);
      in_addr named{};
      ASSERT_EQ(1, ::inet_pton(AF_INET, c.serverAddr, &named));
      int32_t word = 0;
      std::memcpy(&word, &named, 4);
      job.argv[1] = std::to_string(word);
      job.env = e2e::BaseEnv();
      job.env.push_back("TVPATH=" + tvpath);
      job.env.insert(job.env.end(), env.begin(), env.end());
      e2e::TempDir work;
      job.workdir = work.path();
      job.link = e2e::Link::kTcp;
      const e2e::RunResult direct = e2e::RunServer(job);
      ASSERT_TRUE(direct.exited) << direct.Describe();
      ASSERT_EQ(0, direct.decode) << direct.Describe();

      const std::string cause = std::string("cause=\"") + c.kind + ": ";
      for (const ThreeFronts::Front &f : fronts) {
        ASSERT_NE(0, f.port) << f.name << ": " << f.log();
        const e2e::Reply got = e2e::Ask(f.port, c.request, e2e::ClientFields(c.serverAddr));
        if (std::string(c.serverAddr) == diagcases::kOutside) {
          // Accounted: the trailer's times differ.
          ASSERT_EQ(0, got.decode) << f.name;
          ASSERT_EQ(direct.bytes.size(), got.bytes.size()) << f.name;
          EXPECT_TRUE(std::equal(direct.bytes.begin(), direct.bytes.end() - diagcases::kTimedTail,
                                 got.bytes.begin()))
              << f.name;
          EXPECT_EQ(direct.reply.status, got.reply.status) << f.name;
          EXPECT_STREQ(direct.reply.message, got.reply.message) << f.name;
        } else {
          EXPECT_EQ(direct.bytes, got.bytes) << f.name;
        }
        const std::vector<std::string> texts = {"\"" + std::string(c.request) + "\"", cause};
        EXPECT_TRUE(WaitFor([&] { return !LinesWith(f.log(), texts).empty(); }, 10))
            << f.name << ": " << f.log();
        const std::vector<std::string> lines = LinesWith(f.log(), texts);
        for (const std::string &line : lines)
          EXPECT_NE(std::string::npos, line.find(c.names)) << f.name << ": " << line;
      }

      // orda-list running the server itself says the cause on its standard error.
      e2e::RunJob list;
      list.program = e2e::BinPath("orda-list");
      list.argv = {"orda-list", "--server-addr", c.serverAddr, "--exec", e2e::BinPath("korvanix")};
      for (size_t at = 0, next; at < std::string(c.request).size(); at = next + 1) {
        const std::string r = c.request;
        next = r.find(' ', at);
        if (next == std::string::npos)
          next = r.size();
        list.argv.push_back(r.substr(at, next - at));
      }
      list.env = job.env;
      list.workdir = work.path();
      const e2e::RunResult listed = e2e::RunServer(list);
      EXPECT_NE(std::string::npos,
                listed.err.find(std::string("orda-list: server: ") + c.kind + ": "))
          << listed.err;
      EXPECT_NE(std::string::npos, listed.err.find(c.names)) << listed.err;
    }
  }
}

// A server that floods its notes channel (thousands of causes, long ones, control bytes,
// raw lines, a channel kept open after the server ended, or closed early) meets every front
// alike: the reply is passed on whole, at most 16 causes are logged, no control byte reaches
// the log, and each request ends well within the whole-run bound.
TEST_F(Launch, FloodedNotesChannelsLeaveTheReplyAndTheLogIntact) {
  if (!e2e::Built("tv-test-server"))
    GTEST_SKIP() << "tv-test-server not built";
  const std::vector<std::string> options = {"--route", "TEST=" + e2e::BinPath("tv-test-server"),
                                            "--reply-timeout", "20"};
  ThreeFronts three(site_->path(), options);
  const std::vector<ThreeFronts::Front> fronts = three.All();
  struct Row {
    const char *request;
    size_t causes; // the causes a front logs of it
  } rows[] = {
      {"TEST IMAGES=40 DIAGS=5000", 16},
      {"TEST IMAGES=3 DIAGS=300 DIAGLEN=2000 DIAGCTRL=1", 16},
      {"TEST IMAGES=3 DIAGS=50 DIAGLEN=20000", 0}, // every line over the bound: dropped
      {"TEST IMAGES=3 DIAGS=4 DIAGLEN=3000", 0},   // causes over 2048 bytes: refused
      {"TEST IMAGES=5 DIAGS=3 DIAGCTRL=1 DIAGHOLD=30", 3},
      {"TEST IMAGES=5 DIAGS=2 DIAGCLOSE=1", 2},
      {"TEST IMAGES=2 STATUS=-30 MESSAGE=none DIAGS=20 DIAGCTRL=1 DIAGHOLD=30 DIAGKIND=mask", 16},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.request);
    e2e::RunJob job;
    job.program = e2e::BinPath("tv-test-server");
    job.argv = e2e::ServerArgv("tv-test-server", r.request);
    job.env = e2e::BaseEnv();
    job.link = e2e::Link::kTcp;
    e2e::TempDir work;
    job.workdir = work.path();
    const e2e::RunResult direct = e2e::RunServer(job);
    ASSERT_EQ(0, direct.decode) << direct.Describe();
    for (const ThreeFronts::Front &f : fronts) {
      ASSERT_NE(0, f.port) << f.name << ": " << f.log();
      const auto start = std::chrono::steady_clock::now();
      const e2e::Reply got = e2e::Ask(f.port, r.request);
      // The hold of the channel (30 s) and the whole-run bound (20 s) are not waited for.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << f.name;
      EXPECT_EQ(direct.bytes, got.bytes) << f.name;
      const std::vector<std::string> texts = {"\"" + std::string(r.request) + "\""};
      if (r.causes > 0) {
        EXPECT_TRUE(WaitFor(
            [&] {
              for (const std::string &l : LinesWith(f.log(), texts))
                if (l.find(" cause=\"") != std::string::npos)
                  return true;
              return false;
            },
            15))
            << f.name << ": " << f.log();
      }
      // The front's lines of the request (relay and dispatcher: one; --exec: the start and the
      // causes) hold r.causes causes in all, none of them a raw line.
      EXPECT_TRUE(WaitFor([&] { return !LinesWith(f.log(), texts).empty(); }, 15)) << f.name;
      size_t logged = 0;
      for (const std::string &l : LinesWith(f.log(), texts)) {
        logged += e2e::Occurrences(l, " cause=\"");
        EXPECT_EQ(std::string::npos, l.find("raw")) << f.name << ": " << l.substr(0, 300);
        EXPECT_EQ(std::string::npos, l.find("cause 17 ")) << f.name;
      }
      EXPECT_EQ(r.causes, logged) << f.name << ": " << f.log().substr(0, 2000);
      EXPECT_FALSE(HasControlByte(f.log())) << f.name;
    }
  }
  // Every front still serves.
  for (const ThreeFronts::Front &f : fronts) {
    const e2e::Reply after = e2e::Ask(f.port, "TEST IMAGES=1");
    EXPECT_EQ(0, after.decode) << f.name;
    EXPECT_EQ(1, after.reply.nimages) << f.name;
  }
}

} // namespace
