// orda_dispatch.cpp - orda-dispatch, a small request dispatcher for trying the servers the way
// a site runs them: it listens on a TCP address, and for every connection starts one server
// process with the connection on descriptors 0 and 1 and the eight-entry argument vector.
//
// One child process per connection: the child reads the client's request through the launch
// path (launch.h: header and text under a time-out, the refusals, the argument vector), tells
// the parent, waits for a server slot and replaces itself with the server. The parent only
// accepts, hands out server slots in the order the requests became complete (at most
// --max-servers-per-peer to one client address, so a client whose connections never read
// their replies cannot hold every slot), ends a server whose whole run outlasts
// --reply-timeout, reaps and logs, so a slow client never holds up anyone else: connections
// still sending their header have places of their own (in all and per client address),
// separate from the server slots, and a newer connection takes the place of the oldest one
// still silent. It logs one line per connection on standard error when the child ends (ISO
// 8601 time first), and stops on SIGINT or SIGTERM after the running servers have finished
// (or, after a grace time, have been told to stop).
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "launch.h"
#include "manuals.h"
#include "netaddr.h"
#include "proxyproto.h"
#include "toolkit.h"
#include "tv/service.h"
#include "tv/transport.h"

namespace {

struct Options {
  std::string listen = "127.0.0.1";
  int port = 0;
  std::string portFile;
  tools::ProgramOptions programs; // routes, default, bin directory
  std::string workdir;
  int maxChildren = 16;
  int maxReaders = 64;
  int maxReadersPerPeer = 16;
  int maxServersPerPeer = 4;
  int headerTimeout = 10;
  int replyTimeout = 0; // seconds a server may run; ORDAREPLYTIMEOUT unless given
  int grace = 10;
  netaddr::CidrList trusted; // --trusted-proxy: whose PROXY header is believed
};

using Clock = std::chrono::steady_clock;

// Where a child stands: sending its header, waiting for a server slot, served, refused (and
// ending by itself), or closed by the dispatcher to make room.
enum class Phase { kReading, kQueued, kServing, kRefused, kEvicted };

// A child of one connection: who it serves and since when; info is the read end of the pipe on
// which the child tells what it did before becoming the server, go the write end of the pipe
// on which the parent gives it its server slot.
struct Child {
  std::string peer;
  uint32_t addr = 0; // the client's IPv4 address, network order (behind a trusted proxy, the one
                     // it named)
  Clock::time_point start;
  Clock::time_point deadline; // serving: when its server's time is up
  int info = -1;
  int go = -1;
  Phase phase = Phase::kReading;
  bool stopped = false; // its server was killed at its deadline
  bool cut = false;     // refused, and closed while it waited for the client to go
  bool check = false;   // a trusted proxy's own check
  std::string told;     // what the child has told so far
};

// Signal state, set by the handlers and read by the main loop (built before any handler is
// installed, lives until exit).
volatile sig_atomic_t gStop = 0;
int gWake[2] = {-1, -1}; // self-pipe: a byte per signal wakes the poll

void OnSignal(int sig) {
  int saved = errno;
  if (sig == SIGINT || sig == SIGTERM)
    gStop = 1;
  char c = 0;
  (void)!::write(gWake[1], &c, 1);
  errno = saved;
}

void Log(const std::string &line) {
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::string text = "orda-dispatch: " + tools::IsoTime(now) + " " + line + "\n";
  (void)!::write(2, text.data(), text.size());
}

int UsageError(const std::string &what) { return tools::UsageError("orda-dispatch", what); }

std::string PeerText(const sockaddr_in &sa) {
  char addr[INET_ADDRSTRLEN] = "?";
  (void)::inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
  return std::string(addr) + ":" + std::to_string(ntohs(sa.sin_port));
}

// The options that take a whole number: name, range, what the number counts, where it goes.
struct NumberOption {
  const char *name;
  long lo, hi;
  const char *unit;
  int Options::*field;
};

constexpr NumberOption kNumberOptions[] = {
    {"--port", 0, 65535, "a number", &Options::port},
    {"--max-children", 1, 4096, "a number", &Options::maxChildren},
    {"--max-readers", 1, 4096, "a number", &Options::maxReaders},
    {"--max-readers-per-peer", 1, 4096, "a number", &Options::maxReadersPerPeer},
    {"--max-servers-per-peer", 1, 4096, "a number", &Options::maxServersPerPeer},
    {"--header-timeout", 1, 3600, "seconds", &Options::headerTimeout},
    {"--reply-timeout", 1, 86400, "seconds", &Options::replyTimeout},
    {"--grace", 0, 3600, "seconds", &Options::grace},
};

// Parses the command line into o. Returns -1 to go on, else the exit status (0 after --help).
int ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, manuals::kOrdaDispatch); rc >= 0)
      return rc;
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaDispatch, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string name = opt->name;
    std::string error;
    int taken = tools::TakeProgramOption(name, v, &o.programs, &error);
    if (taken < 0)
      return UsageError(error);
    if (taken > 0)
      continue;
    const NumberOption *number = nullptr;
    for (const auto &n : kNumberOptions)
      if (name == n.name)
        number = &n;
    if (number != nullptr) {
      auto n = tools::ParseNumber(v, number->lo, number->hi);
      if (!n)
        return UsageError(a + " needs " + number->unit + " " + std::to_string(number->lo) + "-" +
                          std::to_string(number->hi) + ": " + v);
      o.*(number->field) = static_cast<int>(*n);
    } else if (name == "--listen") {
      in_addr probe{};
      if (::inet_pton(AF_INET, v.c_str(), &probe) != 1)
        return UsageError("--listen needs an IPv4 address: " + v);
      o.listen = v;
    } else if (name == "--port-file") {
      o.portFile = v;
    } else if (name == "--trusted-proxy") {
      if (const std::string why = o.trusted.Add(v); !why.empty())
        return UsageError("--trusted-proxy needs an address block: " + why);
    } else if (name == "--workdir") {
      o.workdir = v;
    } else {
      return UsageError("unknown option: " + a); // in the table, not handled here
    }
  }
  // The servers start in --workdir: relative program paths are taken from here and now.
  tools::FinishProgramOptions(&o.programs);
  // A backstop behind the servers' own bound on their replies, so that a server meeting that
  // bound ends by itself (and writes its accounting record) before it is killed.
  if (o.replyTimeout == 0)
    o.replyTimeout = launch::DefaultReplySeconds() + 60;
  return -1;
}

// What a child tells first when a trusted proxy named its client: this, the client's dotted
// quad and a line end. The parent then counts the request's server slot for that client.
constexpr char kClientLine[] = "client:";
// What a child tells first when its connection is a trusted proxy's own check (a PROXY header
// naming no client): a check that ends without a server is counted, not logged line by line.
constexpr char kCheckLine[] = "check\n";
// Seconds between the summary lines of the balancers' checks (and one at the stop).
constexpr int kCheckSummarySeconds = 600;

// Tells the parent (through the info pipe) what this child did; one short text.
void Tell(int fd, const std::string &text) {
  if (fd >= 0)
    (void)!::write(fd, text.data(), text.size() < 3000 ? text.size() : 3000);
}

// The request text as it goes into a log line: quoted, escaped, cut at 100 characters.
std::string Quoted(const std::string &text) { return "\"" + tools::EscapeText(text, 100) + "\""; }

// The log text of a refusal: the reason, the request when it was read, the code answered.
std::string RefusedText(const launch::Plan &plan, const launch::Request &req) {
  std::string text = "refused: " + plan.why;
  if (req.read == 0)
    text += " " + Quoted(req.text);
  return text + " (answered " + std::to_string(plan.code) + ")";
}

// The child of one connection: reads the request, waits for its server slot on go and becomes
// the server. Never returns. What it tells on info: a text starting "refused:" when it ends
// without a server; otherwise first the server and request (the request is complete), then,
// after a line end, "refused: ..." when it ends without a server after all.
[[noreturn]] void RunChild(int conn, int info, int go, const Options &o) {
  if (!o.workdir.empty() && ::chdir(o.workdir.c_str()) != 0) {
    Tell(info, "refused: cannot enter the working directory " + o.workdir);
    ::_exit(1);
  }
  if (::dup2(conn, 0) < 0 || ::dup2(conn, 1) < 0) {
    Tell(info, "refused: cannot place the connection on descriptors 0 and 1");
    ::_exit(1);
  }
  if (conn > 1)
    ::close(conn);

  // A PROXY header first, believed from a trusted proxy only; it and the request header share
  // the header time-out.
  const auto deadline = Clock::now() + std::chrono::seconds(o.headerTimeout);
  const proxyproto::Client client = proxyproto::ReadClient(0, o.trusted, deadline);
  const std::string clientNote = proxyproto::LogNote(client);
  // The client a trusted proxy named is the one whose server slots count (the parent knows only
  // the proxy's address): told first, on a line of its own.
  if (client.kind == proxyproto::Client::Kind::kProxied)
    if (const auto a = netaddr::Parse(client.value); a && netaddr::IsV4(*a))
      Tell(info, std::string(kClientLine) + client.value + "\n");
  if (client.kind == proxyproto::Client::Kind::kPeer && !client.note.empty())
    Tell(info, kCheckLine);
  if (client.kind == proxyproto::Client::Kind::kRefused && !client.requestFollows) {
    Tell(info, "refused: " + client.why);
    AccountingBlock none{};
    launch::Refuse(&none, tools::kRefusedBadRequest, client.why, o.headerTimeout);
    ::_exit(0);
  }

  // The header read: every wait, and the whole read, lasts at most the header time-out. A
  // short read ends this process inside the library (its message silenced); the parent then
  // finds no text on the info pipe.
  launch::Request req;
  (void)launch::ReadRequest(proxyproto::SecondsLeft(deadline), true, &req);
  if (client.kind == proxyproto::Client::Kind::kRefused) {
    Tell(info, "refused: " + client.why + (req.read == 0 ? " " + Quoted(req.text) : ""));
    launch::Refuse(&req.block, tools::kRefusedBadRequest, client.why, o.headerTimeout);
    ::_exit(0);
  }
  // The server's client: the one a trusted proxy named, else its own descriptor 0. Word 0, when
  // the client left it zero, is the address the connection really reached (behind a proxy,
  // the one its PROXY header names).
  req.clientAddr = client.value;
  const int32_t reached =
      client.kind == proxyproto::Client::Kind::kProxied ? client.reached : tools::LocalAddressOf(0);
  launch::Plan plan = launch::Decide(o.programs, req, reached);
  if (plan.code != 0) {
    Tell(info, RefusedText(plan, req) + clientNote);
    launch::Refuse(&req.block, plan.code, plan.why, o.headerTimeout);
    ::_exit(0);
  }

  // The connection goes to the server in blocking mode, as a fresh accept would give it.
  int flags = ::fcntl(0, F_GETFL);
  if (flags >= 0)
    (void)::fcntl(0, F_SETFL, flags & ~O_NONBLOCK);

  // The request is complete: the parent queues it and gives the slot with one byte; the end
  // of the pipe instead means the dispatcher is stopping.
  Tell(info, plan.name + " " + Quoted(req.text) + clientNote);
  char slot = 0;
  ssize_t got;
  do
    got = ::read(go, &slot, 1);
  while (got < 0 && errno == EINTR);
  if (got != 1) {
    Tell(info, "\nrefused: the dispatcher stopped before a server was free" + clientNote);
    ::_exit(0);
  }
  const int e = launch::Exec(plan, req.clientAddr);
  // The pipe is still open (exec failed): say why after what was told.
  const std::string why = std::string(": ") + std::strerror(e);
  launch::StartFailed(e, &plan);
  Tell(info, "\nrefused: cannot start " + plan.path + why + " " + Quoted(req.text) + " (answered " +
                 std::to_string(plan.code) + ")" + clientNote);
  launch::Refuse(&req.block, plan.code, plan.why, o.headerTimeout);
  ::_exit(plan.code == tools::kRefusedNotStarted ? 127 : 0);
}

struct Dispatcher {
  Options o;
  int listener = -1;
  std::map<pid_t, Child> children;
  std::deque<pid_t> queue; // complete requests waiting for a server slot, oldest first

  // Reads what the child has told so far into its record (the pipe is non-blocking).
  // A complete client line at its start is taken off and sets the child's client address.
  static void Listen(Child &c) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(c.info, buf, sizeof buf);
      if (n > 0) {
        c.told.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      break;
    }
    for (;;) {
      if (c.told.compare(0, std::strlen(kCheckLine), kCheckLine) == 0) {
        c.check = true;
        c.told.erase(0, std::strlen(kCheckLine));
        continue;
      }
      const size_t at = std::strlen(kClientLine);
      const size_t end = c.told.find('\n');
      if (c.told.compare(0, at, kClientLine) != 0 || end == std::string::npos)
        return;
      if (const auto a = netaddr::Parse(c.told.substr(at, end - at)); a && netaddr::IsV4(*a))
        c.addr = static_cast<uint32_t>(netaddr::V4Word(*a));
      c.told.erase(0, end + 1);
    }
  }

  // The balancers' checks since the last summary line.
  long checks = 0;
  Clock::time_point checksSince = Clock::now();

  // Writes the summary line of the checks counted since the last one (none when there were
  // none), when the time for one has come or force.
  void SummariseChecks(bool force) {
    const auto now = Clock::now();
    if (checks == 0 || (!force && now - checksSince < std::chrono::seconds(kCheckSummarySeconds)))
      return;
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(now - checksSince).count());
    Log("balancer checks: " + std::to_string(checks) + " in the last " + std::to_string(seconds) +
        " s, each answered without a server");
    checks = 0;
    checksSince = now;
  }

  // Reads what the child told, closes its pipes and logs the connection's one line.
  void Finish(pid_t pid, int status) {
    auto it = children.find(pid);
    if (it == children.end())
      return;
    Child &c = it->second;
    Listen(c);
    ::close(c.info);
    if (c.go >= 0)
      ::close(c.go);
    double secs = std::chrono::duration<double>(Clock::now() - c.start).count();
    std::string how;
    if (WIFEXITED(status))
      how = "exit " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      how = "signal " + std::to_string(WTERMSIG(status));
    std::string told = c.told;
    size_t late = told.find('\n'); // a refusal after the request was complete
    if (c.phase == Phase::kEvicted)
      told = "closed: request header still incomplete, its place given to a newer connection";
    else if (told.empty())
      told = "closed: short or incomplete request header";
    else if (late != std::string::npos)
      told = told.substr(late + 1);
    else if (c.stopped)
      told += " stopped: reply not complete within " + std::to_string(o.replyTimeout) + " s";
    char tail[64];
    std::snprintf(tail, sizeof tail, " (%s, %.3f s)", how.c_str(), secs);
    // A proxy's own check that ended without a server is counted, not logged.
    if (c.check && c.phase != Phase::kServing && c.phase != Phase::kEvicted) {
      ++checks;
      SummariseChecks(false);
    } else {
      Log(c.peer + " " + told + tail);
    }
    if (c.phase == Phase::kQueued)
      for (auto q = queue.begin(); q != queue.end(); ++q)
        if (*q == pid) {
          queue.erase(q);
          break;
        }
    children.erase(it);
  }

  void Reap() {
    for (;;) {
      int status = 0;
      pid_t pid = ::waitpid(-1, &status, WNOHANG);
      if (pid <= 0)
        return;
      Finish(pid, status);
    }
  }

  // Learns from the header readers which requests became complete (queued for a slot) or were
  // refused.
  void Hear() {
    for (auto &[pid, c] : children) {
      if (c.phase != Phase::kReading)
        continue;
      Listen(c);
      if (c.told.compare(0, std::strlen(kClientLine), kClientLine) == 0)
        continue; // its client line is not complete yet
      if (c.told.empty())
        continue;
      if (c.told.compare(0, 8, "refused:") == 0) {
        c.phase = Phase::kRefused;
      } else {
        c.phase = Phase::kQueued;
        queue.push_back(pid);
      }
    }
  }

  int Count(Phase phase) const {
    int n = 0;
    for (const auto &kv : children)
      n += kv.second.phase == phase ? 1 : 0;
    return n;
  }

  // Servers running for the client address addr.
  int Serving(uint32_t addr) const {
    int n = 0;
    for (const auto &kv : children)
      n += kv.second.phase == Phase::kServing && kv.second.addr == addr ? 1 : 0;
    return n;
  }

  // Gives free server slots to the queued requests, oldest first, passing over those whose
  // client address already has its --max-servers-per-peer servers running.
  void GiveSlots() {
    int serving = Count(Phase::kServing);
    for (auto q = queue.begin(); serving < o.maxChildren && q != queue.end();) {
      auto it = children.find(*q);
      if (it == children.end()) {
        q = queue.erase(q);
        continue;
      }
      if (Serving(it->second.addr) >= o.maxServersPerPeer) {
        ++q;
        continue;
      }
      q = queue.erase(q);
      const char slot = 1;
      (void)!::write(it->second.go, &slot, 1);
      ::close(it->second.go);
      it->second.go = -1;
      it->second.phase = Phase::kServing;
      it->second.deadline = Clock::now() + std::chrono::seconds(o.replyTimeout);
      ++serving;
    }
  }

  // Kills the servers whose time is up (the only kill of a server). Returns the milliseconds
  // until the next deadline, -1 when no server runs.
  int StopLateServers() {
    const auto now = Clock::now();
    long long next = -1;
    for (auto &[pid, c] : children) {
      if (c.phase != Phase::kServing || c.stopped)
        continue;
      if (now >= c.deadline) {
        (void)::kill(pid, SIGKILL);
        c.stopped = true;
        continue;
      }
      const long long left =
          std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
      next = next < 0 ? left : std::min(next, left);
    }
    return next < 0 ? -1 : static_cast<int>(std::min<long long>(next, 60000));
  }

  // A connection that only reads from its client: one still sending its header, or one
  // refused that waits for its client to read the refusal and go.
  static bool Reader(const Child &c) {
    return c.phase == Phase::kReading || (c.phase == Phase::kRefused && !c.cut);
  }

  // Makes room for one more header reader from addr: when its address, or all connections,
  // already have as many readers as allowed, the oldest reader in the way (of this address when
  // its own limit is reached) is closed. A client that sends its request at once has it read
  // long before newer connections could push it out; one that stays silent loses its place.
  void MakeRoom(uint32_t addr) {
    Hear(); // a reader whose request has just become complete is in nobody's way
    int all = 0, same = 0;
    for (const auto &kv : children)
      if (Reader(kv.second)) {
        ++all;
        same += kv.second.addr == addr ? 1 : 0;
      }
    bool perPeer = same >= o.maxReadersPerPeer;
    if (!perPeer && all < o.maxReaders)
      return;
    auto victim = children.end();
    for (auto it = children.begin(); it != children.end(); ++it)
      if (Reader(it->second) && (!perPeer || it->second.addr == addr) &&
          (victim == children.end() || it->second.start < victim->second.start))
        victim = it;
    if (victim == children.end())
      return;
    (void)::kill(victim->first, SIGKILL);
    if (victim->second.phase == Phase::kReading)
      victim->second.phase = Phase::kEvicted;
    else
      victim->second.cut = true; // its refusal was sent: the log line stays the refusal
  }

  void Spawn(int conn, const sockaddr_in &peer) {
    int info[2];
    if (::pipe2(info, O_CLOEXEC) != 0) {
      Log(PeerText(peer) + " closed: no pipe: " + std::strerror(errno));
      ::close(conn);
      return;
    }
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) {
      Log(PeerText(peer) + " closed: no pipe: " + std::strerror(errno));
      ::close(info[0]);
      ::close(info[1]);
      ::close(conn);
      return;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      Log(PeerText(peer) + " closed: cannot fork: " + std::strerror(errno));
      for (int fd : {info[0], info[1], go[0], go[1], conn})
        ::close(fd);
      return;
    }
    if (pid == 0) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      for (int s : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE})
        (void)::sigaction(s, &dfl, nullptr);
      ::close(info[0]);
      ::close(go[1]);
      ::close(listener);
      ::close(gWake[0]);
      ::close(gWake[1]);
      // The other children's pipe ends stay with the parent only.
      for (auto &kv : children) {
        ::close(kv.second.info);
        if (kv.second.go >= 0)
          ::close(kv.second.go);
      }
      RunChild(conn, info[1], go[0], o);
    }
    ::close(info[1]);
    ::close(go[0]);
    ::close(conn);
    for (int fd : {info[0], go[1]}) {
      int fl = ::fcntl(fd, F_GETFL);
      if (fl >= 0)
        (void)::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    }
    try {
      Child c;
      c.peer = PeerText(peer);
      c.addr = peer.sin_addr.s_addr;
      c.start = Clock::now();
      c.info = info[0];
      c.go = go[1];
      children[pid] = std::move(c);
    } catch (const std::bad_alloc &) {
      // Without its record the child would never get a slot: it ends with its connection.
      (void)::kill(pid, SIGKILL);
      ::close(info[0]);
      ::close(go[1]);
    }
  }

  void Accept() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int conn = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        Log(std::string("accept failed: ") + std::strerror(errno));
        (void)::poll(nullptr, 0, 100); // a full descriptor table: try again shortly
      }
      return;
    }
    MakeRoom(peer.sin_addr.s_addr);
    Spawn(conn, peer);
  }

  void DrainWake() {
    char buf[64];
    while (::read(gWake[0], buf, sizeof buf) > 0) {
    }
  }

  // After a stop signal: connections still sending their header are closed, queued requests
  // are told no server will come, the running servers get the grace time, then are stopped.
  void StopChildren() {
    for (auto &[pid, c] : children) {
      if (c.phase == Phase::kReading)
        (void)::kill(pid, SIGKILL);
      if (c.go >= 0) {
        ::close(c.go);
        c.go = -1;
      }
    }
    queue.clear();
    if (!children.empty())
      Log("stopping: waiting for " + std::to_string(children.size()) + " running server(s)");
    auto deadline = Clock::now() + std::chrono::seconds(o.grace);
    bool termed = false;
    auto killAt = deadline + std::chrono::seconds(2);
    while (!children.empty()) {
      auto now = Clock::now();
      if (!termed && now >= deadline) {
        for (auto &kv : children)
          (void)::kill(kv.first, SIGTERM);
        termed = true;
      } else if (termed && now >= killAt) {
        for (auto &kv : children)
          (void)::kill(kv.first, SIGKILL);
        killAt = now + std::chrono::hours(1);
      }
      pollfd p{gWake[0], POLLIN, 0};
      (void)::poll(&p, 1, 100);
      DrainWake();
      Reap();
    }
  }

  int Run() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
      return UsageError(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(o.port));
    (void)::inet_pton(AF_INET, o.listen.c_str(), &sa.sin_addr);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::listen(listener, 64) != 0) {
      int e = errno;
      ::close(listener);
      return UsageError("cannot listen on " + o.listen + ":" + std::to_string(o.port) + ": " +
                        std::strerror(e));
    }
    socklen_t len = sizeof sa;
    (void)::getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
    int port = ntohs(sa.sin_port);
    for (const auto &r : o.programs.routes) {
      std::string p = tools::ProgramPath(o.programs.binDir, r.program);
      if (::access(p.c_str(), X_OK) != 0)
        Log("warning: " + r.group + " -> " + p + " is not an executable program");
    }
    std::printf("orda-dispatch: listening on %s:%d\n", o.listen.c_str(), port);
    std::fflush(stdout);
    if (!o.portFile.empty()) {
      std::string tmp = o.portFile + ".tmp";
      FILE *f = std::fopen(tmp.c_str(), "w");
      bool ok = f != nullptr && std::fprintf(f, "%d\n", port) > 0;
      if (f != nullptr && std::fclose(f) != 0)
        ok = false;
      if (!ok || std::rename(tmp.c_str(), o.portFile.c_str()) != 0)
        Log("warning: cannot write the port file " + o.portFile);
    }

    std::vector<pollfd> p;
    while (!gStop) {
      // The wake pipe; the listener unless too many complete requests already wait for a
      // slot; the info pipes of the header readers.
      p.assign(1, pollfd{gWake[0], POLLIN, 0});
      bool accepting = static_cast<int>(queue.size()) < o.maxReaders;
      if (accepting)
        p.push_back(pollfd{listener, POLLIN, 0});
      for (const auto &kv : children)
        if (kv.second.phase == Phase::kReading)
          p.push_back(pollfd{kv.second.info, POLLIN, 0});
      int r = ::poll(p.data(), p.size(), StopLateServers());
      if (r < 0 && errno != EINTR) {
        Log(std::string("poll failed: ") + std::strerror(errno));
        break;
      }
      DrainWake();
      Hear();
      Reap();
      GiveSlots();
      (void)StopLateServers();
      if (gStop)
        break;
      if (accepting && r > 0 && (p[1].revents & POLLIN))
        Accept();
    }
    ::close(listener);
    listener = -1;
    StopChildren();
    SummariseChecks(true);
    Log("stopped");
    return 0;
  }
};

int Main(int argc, char **argv) {
  Dispatcher d;
  int rc = ParseOptions(argc, argv, d.o);
  if (rc >= 0)
    return rc;
  // Descriptors 0-2 are kept open (on /dev/null when missing), so an accepted connection
  // never lands on one of them.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) < 0)
      return 2;
  if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0)
    return UsageError(std::string("pipe: ") + std::strerror(errno));
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int s : {SIGINT, SIGTERM, SIGCHLD})
    (void)::sigaction(s, &sa, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  (void)::sigaction(SIGPIPE, &ign, nullptr);
  rc = d.Run();
  ::close(gWake[0]);
  ::close(gWake[1]);
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("orda-dispatch: out of memory\n", stderr);
    return 2;
  }
}
