// orda_dispatch.cpp - orda-dispatch, a small request dispatcher for trying the servers the way
// a site runs them: it listens on a TCP address, and for every connection starts one server
// process with the connection on descriptors 0 and 1 and the eight-entry argument vector.
//
// One child process per connection: the child reads the client's 160-byte request header (and
// a long request text) with the library's T0sxGetClientRequest under a time-out, chooses the
// server program by the request's group, and replaces itself with the server. The parent only
// accepts, reaps and logs, so a slow client never holds up anyone else. It logs one line per
// connection on standard error when the child ends, and stops on SIGINT or SIGTERM after the
// running servers have finished (or, after a grace time, have been told to stop).
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

#include "toolkit.h"
#include "tv/service.h"
#include "tv/transport.h"
#include "tv_version.h"

namespace {

const char kUsage[] =
    "usage: orda-dispatch [OPTIONS]\n"
    "\n"
    "Accepts ORDA requests on a TCP address and starts one server process per connection,\n"
    "with the connection on descriptors 0 and 1 and the request in the argument vector.\n"
    "\n"
    "Options:\n"
    "  --listen ADDR          IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N               TCP port (default 0: a free port is chosen); the address and\n"
    "                         port are printed on standard output as\n"
    "                         \"orda-dispatch: listening on ADDR:PORT\"\n"
    "  --port-file FILE       also write the chosen port number to FILE\n"
    "  --route GROUP=PROGRAM  start PROGRAM for requests whose first word is GROUP\n"
    "                         (repeatable; default MODIS=korvanix and TMI=pelixond)\n"
    "  --default PROGRAM      start PROGRAM for any other group (default: none, such\n"
    "                         connections are closed without a reply)\n"
    "  --routes FILE          read routes from FILE: one GROUP=PROGRAM per line, *=PROGRAM\n"
    "                         for the default, # starts a comment line\n"
    "  --bin-dir DIR          where a PROGRAM without a slash is found (default: the\n"
    "                         directory of orda-dispatch itself)\n"
    "  --workdir DIR          working directory of the servers (their trace file \"trce\"\n"
    "                         lands there; default: the current directory)\n"
    "  --max-children N       servers running at once, at most (default 16); further\n"
    "                         connections wait in the listen queue\n"
    "  --header-timeout SEC   time a client has for each wait while sending its request\n"
    "                         header and text (default 10)\n"
    "  --grace SEC            on SIGINT/SIGTERM, time the running servers get to finish\n"
    "                         before they are stopped (default 10)\n"
    "  --help                 show this text (--version: the version)\n"
    "\n"
    "The servers inherit the environment (TVPATH, ORDA_LOGGING, ORDA_THROTTLE, ORDATIMEOUT,\n"
    "...). A header that is short or malformed, an empty request and a group without a\n"
    "program get the connection closed and nothing started. Exit status 0 after a clean\n"
    "stop, 2 for a usage or start-up fault.\n";

struct Options {
  std::string listen = "127.0.0.1";
  int port = 0;
  std::string portFile;
  std::vector<tools::Route> routes;
  std::string dflt;
  std::string binDir;
  std::string workdir;
  int maxChildren = 16;
  int headerTimeout = 10;
  int grace = 10;
};

// A running child: who it serves and since when; info is the read end of the pipe on which
// the child tells what it did before becoming the server.
struct Child {
  std::string peer;
  std::chrono::steady_clock::time_point start;
  int info = -1;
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
  std::string text = "orda-dispatch: " + line + "\n";
  (void)!::write(2, text.data(), text.size());
}

int UsageError(const std::string &what) {
  std::fprintf(stderr, "orda-dispatch: %s\n(see orda-dispatch --help)\n", what.c_str());
  return 2;
}

std::string SelfDir() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string ProgramPath(const Options &o, const std::string &program) {
  if (program.find('/') != std::string::npos)
    return program;
  return o.binDir + "/" + program;
}

std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PeerText(const sockaddr_in &sa) {
  char addr[INET_ADDRSTRLEN] = "?";
  (void)::inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
  return std::string(addr) + ":" + std::to_string(ntohs(sa.sin_port));
}

// Parses the command line into o. Returns -1 to go on, else the exit status (0 after --help).
int ParseOptions(int argc, char **argv, Options &o) {
  bool routed = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("orda-dispatch %s\n", TV_VERSION);
      return 0;
    }
    if (i + 1 >= argc)
      return UsageError("unknown option or missing value: " + a);
    std::string v = argv[++i];
    if (a == "--listen") {
      in_addr probe{};
      if (::inet_pton(AF_INET, v.c_str(), &probe) != 1)
        return UsageError("--listen needs an IPv4 address: " + v);
      o.listen = v;
    } else if (a == "--port") {
      auto n = tools::ParseNumber(v, 0, 65535);
      if (!n)
        return UsageError("--port needs a number 0-65535: " + v);
      o.port = static_cast<int>(*n);
    } else if (a == "--port-file") {
      o.portFile = v;
    } else if (a == "--route") {
      tools::Route r;
      if (!tools::ParseRoute(v, &r))
        return UsageError("--route needs GROUP=PROGRAM: " + v);
      o.routes.push_back(r);
      routed = true;
    } else if (a == "--routes") {
      FILE *f = std::fopen(v.c_str(), "r");
      if (f == nullptr)
        return UsageError("cannot read the route table " + v + ": " + std::strerror(errno));
      std::string text;
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
      std::fclose(f);
      int bad = tools::ParseRouteTable(text, &o.routes, &o.dflt);
      if (bad != 0)
        return UsageError(v + ": line " + std::to_string(bad) + " is not GROUP=PROGRAM");
      routed = true;
    } else if (a == "--default") {
      o.dflt = v;
    } else if (a == "--bin-dir") {
      o.binDir = v;
    } else if (a == "--workdir") {
      o.workdir = v;
    } else if (a == "--max-children") {
      auto n = tools::ParseNumber(v, 1, 4096);
      if (!n)
        return UsageError("--max-children needs a number 1-4096: " + v);
      o.maxChildren = static_cast<int>(*n);
    } else if (a == "--header-timeout") {
      auto n = tools::ParseNumber(v, 1, 3600);
      if (!n)
        return UsageError("--header-timeout needs seconds 1-3600: " + v);
      o.headerTimeout = static_cast<int>(*n);
    } else if (a == "--grace") {
      auto n = tools::ParseNumber(v, 0, 3600);
      if (!n)
        return UsageError("--grace needs seconds 0-3600: " + v);
      o.grace = static_cast<int>(*n);
    } else {
      return UsageError("unknown option: " + a);
    }
  }
  if (!routed)
    o.routes = tools::DefaultRoutes();
  if (o.binDir.empty())
    o.binDir = SelfDir();
  // The servers start in --workdir: relative program paths are taken from here and now.
  char cwd[PATH_MAX];
  std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" : "";
  auto absolute = [&here](std::string &p) {
    if (!p.empty() && p[0] != '/')
      p = here + p;
  };
  absolute(o.binDir);
  for (auto &r : o.routes)
    if (r.program.find('/') != std::string::npos)
      absolute(r.program);
  if (o.dflt.find('/') != std::string::npos)
    absolute(o.dflt);
  return -1;
}

// Tells the parent (through the info pipe) what this child did; one short text.
void Tell(int fd, const std::string &text) {
  if (fd >= 0)
    (void)!::write(fd, text.data(), text.size() < 3000 ? text.size() : 3000);
}

// The request text as it goes into a log line: quoted, cut at 100 characters.
std::string Quoted(const std::string &text) {
  std::string t = text.size() > 100 ? text.substr(0, 100) + "..." : text;
  for (char &c : t)
    if (c < 32 || c > 126)
      c = '?';
  return "\"" + t + "\"";
}

// The child of one connection: reads the request and becomes the server. Never returns.
[[noreturn]] void RunChild(int conn, int info, const Options &o) {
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

  // The header read: every wait lasts at most the header time-out. A short read ends this
  // process inside the library (its message would go to descriptor 2, silenced here); the
  // parent then finds no text on the info pipe.
  int savedErr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0)
    (void)::dup2(devnull, 2);
  const char *oldTimeout = std::getenv("ORDATIMEOUT");
  std::string keptTimeout = oldTimeout ? oldTimeout : "";
  (void)::setenv("ORDATIMEOUT", std::to_string(o.headerTimeout).c_str(), 1);

  AccountingBlock block{};
  char *raw = nullptr;
  // The whole read is bounded too: a client trickling bytes ends here (SIGALRM).
  (void)::alarm(static_cast<unsigned>(o.headerTimeout));
  int rc = T0sxGetClientRequest(&block, &raw);
  (void)::alarm(0);

  if (oldTimeout)
    (void)::setenv("ORDATIMEOUT", keptTimeout.c_str(), 1);
  else
    (void)::unsetenv("ORDATIMEOUT");
  if (savedErr >= 0) {
    (void)::dup2(savedErr, 2);
    ::close(savedErr);
  }
  if (devnull >= 0)
    ::close(devnull);

  if (rc != 0 || raw == nullptr) {
    Tell(info, "refused: malformed request header");
    ::_exit(0);
  }
  std::string text = raw;
  std::free(raw);
  if (!tools::HasWords(text)) {
    Tell(info, "refused: empty request");
    ::_exit(0);
  }
  std::string group = tools::RequestGroup(text);
  std::string program = tools::ChooseProgram(o.routes, o.dflt, group);
  if (program.empty()) {
    Tell(info, "refused: no server for group " + Quoted(group) + " " + Quoted(text));
    ::_exit(0);
  }

  // Word 0 as the client named the server; when the client left it zero, the address the
  // connection really reached.
  int32_t local = 0;
  sockaddr_in self{};
  socklen_t len = sizeof self;
  if (::getsockname(0, reinterpret_cast<sockaddr *>(&self), &len) == 0 &&
      self.sin_family == AF_INET)
    std::memcpy(&local, &self.sin_addr.s_addr, 4);

  std::string path = ProgramPath(o, program);
  std::vector<std::string> args = tools::ServerArgv(BaseName(path), block, local, text);
  std::vector<char *> argvp;
  for (auto &s : args)
    argvp.push_back(s.data());
  argvp.push_back(nullptr);

  // The connection goes to the server in blocking mode, as a fresh accept would give it.
  int flags = ::fcntl(0, F_GETFL);
  if (flags >= 0)
    (void)::fcntl(0, F_SETFL, flags & ~O_NONBLOCK);

  Tell(info, BaseName(path) + " " + Quoted(text));
  ::execv(path.c_str(), argvp.data());
  int e = errno;
  // The pipe is still open (exec failed): replace what was told.
  Tell(info, " refused: cannot start " + path + ": " + std::strerror(e));
  ::_exit(127);
}

struct Dispatcher {
  Options o;
  int listener = -1;
  std::map<pid_t, Child> children;

  // Reads what the child told, closes the pipe and logs the connection's one line.
  void Finish(pid_t pid, int status) {
    auto it = children.find(pid);
    if (it == children.end())
      return;
    Child &c = it->second;
    std::string told;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(c.info, buf, sizeof buf);
      if (n > 0) {
        told.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR)
        continue;
      break;
    }
    ::close(c.info);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.start).count();
    std::string how;
    if (WIFEXITED(status))
      how = "exit " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      how = "signal " + std::to_string(WTERMSIG(status));
    size_t refused = told.find("refused:");
    if (told.empty())
      told = "closed: short or incomplete request header";
    else if (refused != std::string::npos)
      told = told.substr(refused);
    char tail[64];
    std::snprintf(tail, sizeof tail, " (%s, %.3f s)", how.c_str(), secs);
    Log(c.peer + " " + told + tail);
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

  void Spawn(int conn, const sockaddr_in &peer) {
    int info[2];
    if (::pipe2(info, O_CLOEXEC) != 0) {
      Log(PeerText(peer) + " closed: no pipe: " + std::strerror(errno));
      ::close(conn);
      return;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      Log(PeerText(peer) + " closed: cannot fork: " + std::strerror(errno));
      ::close(info[0]);
      ::close(info[1]);
      ::close(conn);
      return;
    }
    if (pid == 0) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      for (int s : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE})
        (void)::sigaction(s, &dfl, nullptr);
      ::close(info[0]);
      ::close(listener);
      ::close(gWake[0]);
      ::close(gWake[1]);
      RunChild(conn, info[1], o);
    }
    ::close(info[1]);
    ::close(conn);
    int fl = ::fcntl(info[0], F_GETFL);
    if (fl >= 0)
      (void)::fcntl(info[0], F_SETFL, fl | O_NONBLOCK);
    try {
      children[pid] = Child{PeerText(peer), std::chrono::steady_clock::now(), info[0]};
    } catch (const std::bad_alloc &) {
      ::close(info[0]); // the child runs on; only its log line is lost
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
    Spawn(conn, peer);
  }

  void DrainWake() {
    char buf[64];
    while (::read(gWake[0], buf, sizeof buf) > 0) {
    }
  }

  // After a stop signal: wait for the running servers, then stop the rest.
  void StopChildren() {
    if (!children.empty())
      Log("stopping: waiting for " + std::to_string(children.size()) + " running server(s)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.grace);
    bool termed = false;
    auto killAt = deadline + std::chrono::seconds(2);
    while (!children.empty()) {
      auto now = std::chrono::steady_clock::now();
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
    for (const auto &r : o.routes) {
      std::string p = ProgramPath(o, r.program);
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

    while (!gStop) {
      pollfd p[2] = {{gWake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      nfds_t n = static_cast<int>(children.size()) < o.maxChildren ? 2 : 1;
      int r = ::poll(p, n, -1);
      if (r < 0 && errno != EINTR) {
        Log(std::string("poll failed: ") + std::strerror(errno));
        break;
      }
      DrainWake();
      Reap();
      if (gStop)
        break;
      if (n == 2 && r > 0 && (p[1].revents & POLLIN))
        Accept();
    }
    ::close(listener);
    listener = -1;
    StopChildren();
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
