// orda_launch.cpp - orda-launch, the front of one connection already accepted by the service
// manager (a systemd socket unit with Accept=yes, inetd, xinetd): the connection is on
// descriptors 0 and 1. It reads the client's request header (and a long request text) with
// the library, chooses the server program by the request's group from the route table, and
// starts the server with the eight-entry argument vector, the connection on descriptor 0.
//
// Two ways to start the server:
//   relay (the default)  a child reads the request and becomes the server with descriptor 1 on
//                        a socket pair; the launcher passes every byte on to the client as it
//                        comes and counts the reply's images and reads its trailer, so its log
//                        line tells how the request ended (exit status, status code, images,
//                        bytes, duration). Refusals travel the same road. The server's whole
//                        run is bounded (--reply-timeout): one still running then is killed
//                        and the client's connection closed.
//   --exec               the launcher itself becomes the server (exec in place); its log line
//                        is written when the server starts. A watchdog process (launch.h)
//                        keeps the same bound and ends with the server.
// Reading, refusals, argument vector and start are the launch path every front shares
// (launch.h). A refused request (unknown group, malformed, over-long or empty request, all
// server slots taken, a server that cannot be started) is answered with a well-framed reply:
// end marker and trailer with a negative status and a message saying why. One log line per
// connection on descriptor 2 (the journal under systemd): ISO 8601 time, peer, program, request
// (escaped), outcome; with
// --log-json one JSON object per line instead.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "launch.h"
#include "manuals.h"
#include "netaddr.h"
#include "proxyproto.h"
#include "toolkit.h"
#include "tv/pathvec.h"
#include "tv/service.h"
#include "tv/transport.h"
#include "tv/vec.h"

namespace {

struct Options {
  tools::ProgramOptions programs; // routes, default, bin directory
  std::string workdir;
  int headerTimeout = 10;
  netaddr::CidrList trusted; // --trusted-proxy: whose PROXY header is believed
  int replyTimeout = 0;      // seconds a relayed server may run; ORDAREPLYTIMEOUT unless given
  int maxServers = 0;
  std::string slotDir;
  bool exec = false;
  bool logJson = false;
  bool syslog = false;
  bool checkOnly = false;
};

// What one connection came to; one log line is made of it.
struct Outcome {
  std::string event = "closed"; // served, started, refused, failed, closed
  std::string peer = "-";
  std::string client; // the client a trusted proxy named ("ADDR:PORT"), else empty
  std::string proxy;  // what the proxy's header said, when there was one
  std::string program;
  std::string request;
  bool haveRequest = false;
  std::string exit; // "exit N" / "signal N", empty when unknown
  bool haveStatus = false;
  int32_t status = 0;
  std::string message;
  int images = -1; // -1: not counted
  long long bytes = -1;
  double seconds = 0;
  std::string note; // why, for closed and failed
};

std::chrono::steady_clock::time_point gStart;
bool gJson = false;
bool gSyslog = false;

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Writes the connection's log line on descriptor 2 in one write.
void Log(const Outcome &o) {
  std::string line;
  if (gJson) {
    nlohmann::json j;
    j["time"] = tools::IsoTime(NowMillis());
    j["event"] = o.event;
    j["peer"] = o.peer;
    if (!o.client.empty())
      j["client"] = o.client;
    if (!o.proxy.empty())
      j["proxy"] = o.proxy;
    if (!o.program.empty())
      j["program"] = o.program;
    if (o.haveRequest)
      j["request"] = o.request.substr(0, 400); // JSON escapes what needs it
    if (!o.exit.empty())
      j["exit"] = o.exit;
    if (o.haveStatus) {
      j["status"] = o.status;
      j["message"] = o.message;
    }
    if (o.images >= 0)
      j["images"] = o.images;
    if (o.bytes >= 0)
      j["bytes"] = o.bytes;
    j["seconds"] = static_cast<double>(static_cast<long long>(o.seconds * 1000 + 0.5)) / 1000;
    if (!o.note.empty())
      j["note"] = o.note;
    line = j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  } else {
    line = tools::IsoTime(NowMillis()) + " " + o.event + " peer=" + o.peer;
    if (!o.client.empty())
      line += " client=" + o.client;
    if (!o.proxy.empty())
      line += " proxy=\"" + tools::EscapeText(o.proxy) + "\"";
    if (!o.program.empty())
      line += " program=" + o.program;
    if (o.haveRequest)
      line += " request=\"" + tools::EscapeText(o.request, 400) + "\"";
    if (!o.exit.empty())
      line += " " + o.exit;
    if (o.haveStatus)
      line += " status=" + std::to_string(o.status) + " message=\"" + tools::EscapeText(o.message) +
              "\"";
    if (o.images >= 0)
      line += " images=" + std::to_string(o.images);
    if (o.bytes >= 0)
      line += " bytes=" + std::to_string(o.bytes);
    char secs[32];
    std::snprintf(secs, sizeof secs, " seconds=%.3f", o.seconds);
    line += secs;
    if (!o.note.empty())
      line += " note=\"" + tools::EscapeText(o.note) + "\"";
    if (!gSyslog)
      line = "orda-launch: " + line;
  }
  if (gSyslog) {
    ::syslog(LOG_INFO, "%s", line.c_str());
    return;
  }
  line += '\n';
  (void)!::write(2, line.data(), line.size());
}

double Elapsed() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
}

int UsageError(const std::string &what) { return tools::UsageError("orda-launch", what); }

// Parses the command line into o. Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, manuals::kOrdaLaunch); rc >= 0)
      return rc;
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaLaunch, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string name = opt->name;
    if (name == "--exec" || name == "--log-json" || name == "--syslog" || name == "--check") {
      (name == "--exec"       ? o.exec
       : name == "--log-json" ? o.logJson
       : name == "--syslog"   ? o.syslog
                              : o.checkOnly) = true;
      continue;
    }
    std::string error;
    int taken = tools::TakeProgramOption(name, v, &o.programs, &error);
    if (taken < 0)
      return UsageError(error);
    if (taken > 0)
      continue;
    if (name == "--workdir") {
      o.workdir = v;
    } else if (name == "--header-timeout") {
      auto n = tools::ParseNumber(v, 1, 3600);
      if (!n)
        return UsageError("--header-timeout needs seconds 1-3600: " + v);
      o.headerTimeout = static_cast<int>(*n);
    } else if (name == "--trusted-proxy") {
      if (const std::string why = o.trusted.Add(v); !why.empty())
        return UsageError("--trusted-proxy needs an address block: " + why);
    } else if (name == "--reply-timeout") {
      auto n = tools::ParseNumber(v, 1, 86400);
      if (!n)
        return UsageError("--reply-timeout needs seconds 1-86400: " + v);
      o.replyTimeout = static_cast<int>(*n);
    } else if (name == "--max-servers") {
      auto n = tools::ParseNumber(v, 1, 100000);
      if (!n)
        return UsageError("--max-servers needs a number 1-100000: " + v);
      o.maxServers = static_cast<int>(*n);
    } else if (name == "--slot-dir") {
      o.slotDir = v;
    } else {
      return UsageError("unknown option: " + a); // in the table, not handled here
    }
  }
  tools::FinishProgramOptions(&o.programs);
  if (o.replyTimeout == 0)
    o.replyTimeout = launch::DefaultReplySeconds(); // the servers' own bound on their replies
  if (o.slotDir.empty() && std::getenv("RUNTIME_DIRECTORY") != nullptr) {
    // systemd may list several directories separated by colons: the first is ours.
    std::string r = std::getenv("RUNTIME_DIRECTORY");
    o.slotDir = r.substr(0, r.find(':'));
  }
  if (o.maxServers > 0 && o.slotDir.empty())
    return UsageError("--max-servers needs --slot-dir (or RUNTIME_DIRECTORY)");
  return -1;
}

// The start-up checks. Returns the faults found, one text each; empty when all pass.
std::vector<std::string> StartupFaults(const Options &o) {
  std::vector<std::string> faults;
  std::string wd = o.workdir;
  if (wd.empty()) {
    char cwd[PATH_MAX];
    wd = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  }
  struct stat st {};
  if (::stat(wd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    faults.push_back("working directory " + wd + " does not exist");
  else if (::access(wd.c_str(), W_OK | X_OK) != 0)
    faults.push_back("working directory " + wd + " is not writable");

  std::vector<std::string> programs;
  for (const auto &r : o.programs.routes)
    programs.push_back(r.program);
  if (!o.programs.dflt.empty())
    programs.push_back(o.programs.dflt);
  for (const auto &p : programs) {
    std::string path = tools::ProgramPath(o.programs.binDir, p);
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      faults.push_back("server program " + path + " does not exist");
    else if (::access(path.c_str(), X_OK) != 0)
      faults.push_back("server program " + path + " is not executable");
  }

  char **dirs = envdirpathvec("TVPATH");
  if (dirs == nullptr) {
    faults.push_back("TVPATH cannot be read (out of memory)");
  } else {
    for (int i = 0; i < VecLen(dirs); ++i)
      if (::stat(dirs[i], &st) != 0 || !S_ISDIR(st.st_mode))
        faults.push_back(std::string("TVPATH directory ") + dirs[i] + " does not exist");
    (void)VecOld(dirs);
  }
  if (o.maxServers > 0 && (::stat(o.slotDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                           ::access(o.slotDir.c_str(), W_OK | X_OK) != 0))
    faults.push_back("slot directory " + o.slotDir + " is not a writable directory");
  return faults;
}

// What the request-reading child tells the launcher before it becomes the server: fields
// separated by NUL bytes, the pipe closing on exec.
//   "client" NUL client NUL proxy            a PROXY header named the client (first, if any)
//   "start" NUL program NUL request         the server is being started
//   "refused" NUL request-or-empty NUL why   a refusal was sent
//   "failed" NUL program NUL request NUL why the server could not be started (-1003 sent)
void Tell(int fd, const std::vector<std::string> &fields) {
  std::string text;
  for (const auto &f : fields) {
    text += f;
    text += '\0';
  }
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    off += static_cast<size_t>(n);
  }
}

std::vector<std::string> Fields(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nul = text.find('\0', start);
    if (nul == std::string::npos)
      nul = text.size();
    out.push_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

// Reads the request, chooses the server and becomes it; refusals are answered on descriptor 1.
// info (-1 in --exec mode) receives what happened; slot tells whether a server slot was
// free. Returns only in --exec mode after a refusal or failure, with the outcome to log.
Outcome ServeRequest(const Options &o, int info, bool slotFree, const std::string &faultWhy) {
  Outcome out;
  out.peer = tools::PeerOf(0);
  // A PROXY header first, believed from a trusted proxy only; it and the request header share
  // the header time-out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.headerTimeout);
  const proxyproto::Client client = proxyproto::ReadClient(0, o.trusted, deadline);
  out.client = client.log;
  out.proxy = client.note;
  if (info >= 0 && !out.proxy.empty())
    Tell(info, {"client", out.client, out.proxy});
  launch::Request req;
  if (client.kind == proxyproto::Client::Kind::kRefused && !client.requestFollows)
    req.read = -1;
  else
    (void)launch::ReadRequest(proxyproto::SecondsLeft(deadline), info >= 0, &req);
  // The server's client: the one a trusted proxy named, else its own descriptor 0.
  req.clientAddr = client.value;
  // Tells the launcher (relay) or logs (--exec) what happened; always before the reply goes
  // out, since a client that is gone ends the process inside the library's send.
  auto report = [&](const std::vector<std::string> &fields, int32_t code, const std::string &msg) {
    if (info >= 0) {
      Tell(info, fields);
      return;
    }
    Outcome l = out;
    if (code != 0) {
      l.haveStatus = true;
      l.status = code;
      l.message = msg;
    }
    l.seconds = Elapsed();
    Log(l);
  };
  // All is told: the relay goes on to pass the refusal while this process waits for the
  // client to read it.
  auto told = [&info] {
    if (info >= 0)
      ::close(info);
    info = -1;
  };
  auto refuse = [&](int32_t code, const std::string &why, bool withText) {
    out.event = "refused";
    out.haveRequest = withText;
    out.request = withText ? req.text : "";
    out.note = why;
    report({"refused", out.request.substr(0, 4000), why}, code, why);
    told();
    launch::Refuse(&req.block, code, why, o.headerTimeout);
  };
  auto fail = [&](const std::string &why, const launch::Plan &plan) {
    out.event = "failed";
    out.note = why;
    report({"failed", out.program, req.text.substr(0, 4000), why}, plan.code, plan.why);
    told();
    launch::Refuse(&req.block, plan.code, plan.why, o.headerTimeout);
  };
  if (client.kind == proxyproto::Client::Kind::kRefused) {
    refuse(tools::kRefusedBadRequest, client.why, req.read == 0);
    return out;
  }
  if (req.read == 0 && !faultWhy.empty()) {
    refuse(tools::kRefusedNotStarted, "server site not ready: " + faultWhy, true);
    return out;
  }
  // Word 0, when the client left it zero: the address it reached (behind a proxy, the one its
  // PROXY header names).
  const int32_t reached =
      client.kind == proxyproto::Client::Kind::kProxied ? client.reached : tools::LocalAddressOf(0);
  launch::Plan plan = launch::Decide(o.programs, req, reached);
  if (plan.code != 0) {
    refuse(plan.code, plan.why, req.read == 0);
    return out;
  }
  if (!slotFree) {
    refuse(tools::kRefusedBusy,
           "Server busy: " + std::to_string(o.maxServers) + " servers running, try again later",
           true);
    return out;
  }

  out.program = plan.name;
  out.haveRequest = true;
  out.request = req.text;
  if (!o.workdir.empty() && ::chdir(o.workdir.c_str()) != 0) {
    const std::string why =
        "cannot enter the working directory " + o.workdir + ": " + std::strerror(errno);
    launch::StartFailed(ENOENT, &plan);
    fail(why, plan);
    return out;
  }
  // The connection goes to the server in blocking mode, as a fresh accept gives it.
  int flags = ::fcntl(0, F_GETFL);
  if (flags >= 0)
    (void)::fcntl(0, F_SETFL, flags & ~O_NONBLOCK);
  out.event = "started";
  // In place of the server (--exec) there is no relay to bound its run: a watchdog does.
  if (info < 0) {
    const Outcome started = out;
    const int replySeconds = o.replyTimeout;
    const int e = launch::StartWatchdog(replySeconds, [started, replySeconds] {
      Outcome l = started;
      l.event = "failed";
      l.note = "reply not complete within " + std::to_string(replySeconds) +
               " s: server stopped, connection closed";
      l.seconds = Elapsed();
      Log(l);
    });
    if (e != 0)
      out.note = std::string("no watchdog for the reply time: ") + std::strerror(e);
  }
  report({"start", plan.name, req.text.substr(0, 4000)}, 0, "");
  const int e = launch::Exec(plan, req.clientAddr);
  const std::string why = "cannot start " + plan.path + ": " + std::strerror(e);
  launch::StartFailed(e, &plan);
  fail(why, plan);
  return out;
}

// The relay: a child reads the request and becomes the server with descriptor 1 on a socket
// pair; this process passes the reply on to the client and logs how the request ended.
int Relay(const Options &o, bool slotFree, const std::string &faultWhy) {
  Outcome out;
  out.peer = tools::PeerOf(0);
  int pair[2] = {-1, -1}, info[2] = {-1, -1};
  pid_t pid = -1;
  std::string why;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    why = std::string("no socket pair: ") + std::strerror(errno);
  else if (::pipe2(info, O_CLOEXEC) != 0)
    why = std::string("no pipe: ") + std::strerror(errno);
  else if ((pid = ::fork()) < 0)
    why = std::string("cannot fork: ") + std::strerror(errno);
  if (!why.empty()) {
    // No relay to be had: the request is still served, by this process becoming the server.
    for (int fd : {pair[0], pair[1], info[0], info[1]})
      if (fd >= 0)
        ::close(fd);
    out.event = "failed";
    out.note = why + "; serving without relay";
    out.seconds = Elapsed();
    Log(out);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(SIGPIPE, &dfl, nullptr);
    (void)ServeRequest(o, -1, slotFree, faultWhy);
    return 1;
  }
  if (pid == 0) {
    ::close(pair[0]);
    ::close(info[0]);
    if (::dup2(pair[1], 1) < 0)
      ::_exit(1);
    ::close(pair[1]);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(SIGPIPE, &dfl, nullptr);
    (void)ServeRequest(o, info[1], slotFree, faultWhy);
    ::_exit(0);
  }
  ::close(pair[1]);
  ::close(info[1]);

  // What the child did before it became the server (the pipe closes on exec or exit).
  std::string told;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(info[0], buf, sizeof buf);
    if (n > 0) {
      told.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  ::close(info[0]);

  // The reply, passed on as it comes and counted on the way, until the server's time is up.
  // A client that stops reading meets the server as a client that went away.
  bool clientGone = false;
  const launch::RelayEnd end = launch::Relay(
      pid, pair[0], std::chrono::steady_clock::now() + std::chrono::seconds(o.replyTimeout),
      launch::AfterStop::kClose, [&clientGone](const unsigned char *data, size_t n) {
        clientGone = T0ordawrite(1, data, static_cast<int>(n)) != static_cast<int>(n);
        return !clientGone;
      });
  // The client sees the end of the reply now, whatever the server still holds.
  (void)::shutdown(1, SHUT_WR);
  out.seconds = Elapsed();
  out.exit = end.Exit();
  const tools::ReplyTally &tally = end.tally;

  // The records in order ("start" 3 fields, "refused" 3, "failed" 4): the last one counts,
  // so a failed exec after "start" is told as failed.
  std::vector<std::string> f = Fields(told);
  bool told_any = false;
  for (size_t i = 0; i < f.size();) {
    if (f[i] == "client" && i + 2 < f.size()) {
      out.client = f[i + 1]; // who the client is; what became of the request follows
      out.proxy = f[i + 2];
      i += 3;
      continue;
    }
    if (f[i] == "start" && i + 2 < f.size()) {
      out.event = "served";
      out.program = f[i + 1];
      out.request = f[i + 2];
      out.haveRequest = true;
      i += 3;
    } else if (f[i] == "refused" && i + 2 < f.size()) {
      out.event = "refused";
      out.request = f[i + 1];
      out.haveRequest = !f[i + 1].empty();
      out.note = f[i + 2];
      i += 3;
    } else if (f[i] == "failed" && i + 3 < f.size()) {
      out.event = "failed";
      out.program = f[i + 1];
      out.request = f[i + 2];
      out.haveRequest = true;
      out.note = f[i + 3];
      i += 4;
    } else {
      break;
    }
    told_any = true;
  }
  if (!told_any) {
    if (WIFSIGNALED(end.waitStatus) && WTERMSIG(end.waitStatus) == SIGALRM)
      out.note = "request header not complete within " + std::to_string(o.headerTimeout) + " s";
    else
      out.note = "short or incomplete request header";
  }
  out.images = tally.images();
  out.bytes = static_cast<long long>(tally.bytes());
  if (tally.complete()) {
    out.haveStatus = true;
    out.status = tally.status();
    out.message = tally.message();
  } else if (out.event == "served") {
    out.note = clientGone ? "client stopped reading" : "reply ended without its trailer";
  }
  if (!end.fault.empty() && out.note.empty())
    out.note = end.fault;
  if (end.timedOut) {
    const std::string bound = std::to_string(o.replyTimeout) + " s";
    if (tally.complete()) {
      out.note = "server still running " + bound + " after its start, stopped after its reply";
    } else {
      out.event = "failed";
      out.note = "reply not complete within " + bound + ": server stopped, connection closed";
    }
  }
  if (clientGone && out.note.empty())
    out.note = "client stopped reading";
  if (out.haveStatus && out.note == out.message)
    out.note.clear(); // a refusal's reason is its message
  Log(out);
  return out.event == "failed" ? 1 : 0;
}

int Main(int argc, char **argv) {
  gStart = std::chrono::steady_clock::now();
  Options o;
  int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;
  gJson = o.logJson;
  std::vector<std::string> faults = StartupFaults(o);
  if (o.checkOnly) {
    for (const auto &f : faults)
      std::fprintf(stderr, "orda-launch: %s\n", f.c_str());
    if (faults.empty())
      std::puts("orda-launch: start-up checks passed");
    return faults.empty() ? 0 : 2;
  }
  // Descriptor 2 must exist, and must not be the connection (inetd and xinetd put it there):
  // nothing but reply bytes may reach the client, from us or from the server.
  struct stat s0 {
  }, s2{};
  if (::fcntl(2, F_GETFD) < 0) {
    if (::open("/dev/null", O_WRONLY) != 2)
      return 2;
  } else if (::fstat(0, &s0) == 0 && ::fstat(2, &s2) == 0 && S_ISSOCK(s2.st_mode) &&
             s0.st_dev == s2.st_dev && s0.st_ino == s2.st_ino) {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 2) < 0)
      return 2;
    ::close(null);
  }
  gSyslog = o.syslog;
  if (gSyslog)
    ::openlog("orda-launch", LOG_PID, LOG_DAEMON);
  std::string faultWhy;
  if (!faults.empty()) {
    Outcome f;
    f.event = "failed";
    f.peer = tools::PeerOf(0);
    for (const auto &t : faults)
      f.note += (f.note.empty() ? "" : "; ") + t;
    Log(f);
    faultWhy = faults.front();
  }
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  (void)::sigaction(SIGPIPE, &ign, nullptr);

  // A server slot, held for as long as the server runs: by this process in relay mode, by
  // the server itself (an inherited descriptor) in --exec mode.
  bool slotFree = true;
  if (o.maxServers > 0 && faultWhy.empty()) {
    int slot = tools::TakeSlot(o.slotDir, o.maxServers);
    if (slot == -2) {
      faultWhy = "cannot use the slot directory " + o.slotDir + ": " + std::strerror(errno);
      Outcome f;
      f.event = "failed";
      f.peer = tools::PeerOf(0);
      f.note = faultWhy;
      Log(f);
    }
    slotFree = slot >= 0;
    if (slot >= 0 && o.exec)
      (void)::fcntl(slot, F_SETFD, 0);
  }

  if (o.exec) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(SIGPIPE, &dfl, nullptr);
    Outcome out = ServeRequest(o, -1, slotFree, faultWhy);
    return faultWhy.empty() && out.event != "failed" ? 0 : 2;
  }
  rc = Relay(o, slotFree, faultWhy);
  return faultWhy.empty() ? rc : 2;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("orda-launch: out of memory\n", stderr);
    return 2;
  }
}
