// e2e_util.cpp - the child-process harness of the end-to-end tests (see e2e_util.h).
#include "e2e_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

// Owns one descriptor.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

bool MakePipe(Fd &readEnd, Fd &writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0)
    return false;
  readEnd.Reset(p[0]);
  writeEnd.Reset(p[1]);
  return true;
}

// A connected pair of TCP sockets on 127.0.0.1: the test's end and the server's end.
bool MakeTcpPair(Fd &mine, Fd &theirs) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0)
    return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return false;
  mine.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (mine.get() < 0 ||
      ::connect(mine.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    return false;
  theirs.Reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return theirs.get() >= 0;
}

void Drain(int fd, std::vector<unsigned char> &out, bool &eof) {
  unsigned char chunk[65536];
  ssize_t r = ::read(fd, chunk, sizeof chunk);
  if (r > 0)
    out.insert(out.end(), chunk, chunk + r);
  else if (r == 0 || (errno != EINTR && errno != EAGAIN))
    eof = true;
}

// Ignores SIGPIPE in the test process while it talks to a child (restored at scope end).
class IgnorePipeSignal {
public:
  IgnorePipeSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnorePipeSignal() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  IgnorePipeSignal(const IgnorePipeSignal &) = delete;
  IgnorePipeSignal &operator=(const IgnorePipeSignal &) = delete;

private:
  struct sigaction previous_ {};
};

void SetNonBlocking(int fd) {
  if (fd >= 0)
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there now, without waiting.
void DrainNow(int fd, std::vector<unsigned char> &out) {
  if (fd < 0)
    return;
  bool eof = false;
  while (!eof) {
    size_t before = out.size();
    Drain(fd, out, eof);
    if (out.size() == before)
      break;
  }
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  ::remove(path);
  return 0;
}

} // namespace

RunResult::RunResult(RunResult &&other) noexcept { *this = std::move(other); }

RunResult &RunResult::operator=(RunResult &&other) noexcept {
  if (this != &other) {
    T0replyfree(&reply);
    bytes = std::move(other.bytes);
    err = std::move(other.err);
    started = other.started;
    exited = other.exited;
    exit_status = other.exit_status;
    signal = other.signal;
    timed_out = other.timed_out;
    decode = other.decode;
    reply = other.reply;
    std::memset(&other.reply, 0, sizeof other.reply);
  }
  return *this;
}

RunResult::~RunResult() { T0replyfree(&reply); }

std::string RunResult::Describe() const {
  std::ostringstream s;
  s << "started=" << started << " exited=" << exited << " status=" << exit_status
    << " signal=" << signal << " timed_out=" << timed_out << " bytes=" << bytes.size()
    << " decode=" << decode << " images=" << reply.nimages << " code=" << reply.status
    << " message=\"" << reply.message << "\" stderr=\"" << err << "\"";
  return s.str();
}

RunResult RunServer(const RunSpec &run) {
  RunResult result;
  IgnorePipeSignal noPipeSignal;
  Fd errRead, errWrite; // the child's descriptor 2
  Fd childIn, childOut; // what the child gets as 0 and 1
  Fd myIn, myOut;       // the test's ends: it writes input to myIn and reads myOut
  bool ok = MakePipe(errRead, errWrite);
  if (ok && run.link == Link::kPipes) {
    ok = MakePipe(childIn, myIn) && MakePipe(myOut, childOut);
  } else if (ok) {
    Fd mine, theirs;
    if (run.link == Link::kSocketPair) {
      int sv[2];
      ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0;
      if (ok) {
        mine.Reset(sv[0]);
        theirs.Reset(sv[1]);
      }
    } else {
      ok = MakeTcpPair(mine, theirs);
    }
    if (ok) {
      childIn.Reset(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 3));
      childOut.Reset(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, 3));
      myIn.Reset(::fcntl(mine.get(), F_DUPFD_CLOEXEC, 3));
      myOut.Reset(::fcntl(mine.get(), F_DUPFD_CLOEXEC, 3));
      ok = childIn.get() >= 0 && childOut.get() >= 0 && myIn.get() >= 0 && myOut.get() >= 0;
    }
  }
  if (!ok) {
    result.err = std::string("harness: cannot make the links: ") + std::strerror(errno);
    return result;
  }
  if (run.peer == Peer::kClosed) {
    myOut.Reset();
    myIn.Reset();
  }

  // Everything the child needs is built before fork.
  std::vector<char *> argv;
  for (const std::string &a : run.argv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (const std::string &e : run.env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    result.err = std::string("harness: fork failed: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    // The child: descriptors 0, 1, 2 as the dispatcher would leave them, then the program.
    if (::dup2(childIn.get(), 0) < 0 || ::dup2(childOut.get(), 1) < 0 ||
        ::dup2(errWrite.get(), 2) < 0)
      ::_exit(127);
    ::signal(SIGPIPE, SIG_DFL);
    if (!run.workdir.empty() && ::chdir(run.workdir.c_str()) != 0)
      ::_exit(126);
    ::execve(run.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  result.started = true;
  childIn.Reset();
  childOut.Reset();
  errWrite.Reset();

  // The test's side: feed the input, collect fd 1 and fd 2, watch the clock.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(run.limit_seconds);
  size_t inputSent = 0;
  SetNonBlocking(myIn.get());
  SetNonBlocking(myOut.get());
  SetNonBlocking(errRead.get());
  if (run.input.empty() && run.link == Link::kPipes)
    myIn.Reset();
  bool outEof = myOut.get() < 0, errEof = false, reaped = false;
  std::vector<unsigned char> errBytes;
  int status = 0;
  while (!(outEof && errEof && reaped)) {
    if (!reaped) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid)
        reaped = true;
    }
    if (!reaped && Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      (void)::waitpid(pid, &status, 0);
      reaped = true;
    }
    if (result.timed_out) {
      // Collect what is there without waiting for descendants that may hold the links.
      if (!outEof)
        DrainNow(myOut.get(), result.bytes);
      if (!errEof)
        DrainNow(errRead.get(), errBytes);
      break;
    }
    struct pollfd p[3];
    int np = 0, outIx = -1, errIx = -1, inIx = -1;
    bool readOut = run.peer == Peer::kRead || reaped;
    if (!outEof && readOut) {
      outIx = np;
      p[np++] = {myOut.get(), POLLIN, 0};
    }
    if (!errEof) {
      errIx = np;
      p[np++] = {errRead.get(), POLLIN, 0};
    }
    if (myIn.get() >= 0 && inputSent < run.input.size()) {
      inIx = np;
      p[np++] = {myIn.get(), POLLOUT, 0};
    }
    if (np == 0) {
      if (!reaped)
        ::usleep(10000);
      continue;
    }
    int r = ::poll(p, static_cast<nfds_t>(np), 20);
    if (r < 0 && errno != EINTR)
      break;
    if (r <= 0)
      continue;
    if (outIx >= 0 && p[outIx].revents)
      Drain(myOut.get(), result.bytes, outEof);
    if (errIx >= 0 && p[errIx].revents)
      Drain(errRead.get(), errBytes, errEof);
    if (inIx >= 0 && p[inIx].revents) {
      ssize_t w = ::send(myIn.get(), run.input.data() + inputSent, run.input.size() - inputSent,
                         MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) {
        // A pipe: SIGPIPE is avoided by the pipe staying readable while the child lives.
        w = ::write(myIn.get(), run.input.data() + inputSent, run.input.size() - inputSent);
      }
      if (w > 0)
        inputSent += static_cast<size_t>(w);
      else if (errno != EAGAIN && errno != EINTR)
        inputSent = run.input.size();
      if (inputSent == run.input.size() && run.link == Link::kPipes)
        myIn.Reset();
    }
  }
  result.err.assign(errBytes.begin(), errBytes.end());
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.decode =
      T0replydecode(result.bytes.data(), static_cast<long>(result.bytes.size()), &result.reply);
  return result;
}

std::string WordText(const std::string &s) {
  char bytes[4] = {' ', ' ', ' ', ' '};
  std::memcpy(bytes, s.data(), s.size() < 4 ? s.size() : 4);
  int32_t word;
  std::memcpy(&word, bytes, 4);
  return std::to_string(word);
}

std::vector<std::string> ServerArgv(const std::string &name, const std::string &request) {
  const unsigned char loopback[4] = {0x7F, 0, 0, 1};
  const uint32_t project = htonl(1234);
  int32_t addr, proj;
  std::memcpy(&addr, loopback, 4);
  std::memcpy(&proj, &project, 4);
  return {name,
          std::to_string(addr),
          "0",
          WordText("TEST"),
          std::to_string(proj),
          WordText("DIRS"),
          "0",
          request};
}

std::vector<std::string> BaseEnv() {
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *v = std::getenv(name))
      env.push_back(std::string(name) + "=" + v);
  return env;
}

RunResult RunRequest(const std::string &name, const std::string &request, const std::string &tvpath,
                     std::string *trace) {
  TempDir work;
  RunSpec run;
  run.program = BinPath(name);
  run.argv = ServerArgv(name, request);
  run.workdir = work.path();
  run.env = BaseEnv();
  run.env.push_back("TVPATH=" + tvpath);
  RunResult r = RunServer(run);
  if (trace != nullptr)
    *trace = ReadFile(work.Path("trce"));
  return r;
}

bool RunProgram(const std::string &name, const std::vector<std::string> &args) {
  std::string prog = BinPath(name);
  std::vector<std::string> copy = args;
  std::vector<char *> argv;
  argv.push_back(prog.data());
  for (std::string &a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string CardText(const T0ReplyImage &image, int i) {
  return std::string(image.cards + 80 * i, 80);
}

std::string BinPath(const std::string &name) { return std::string(TV_BIN_DIR) + "/" + name; }

std::string SourcePath(const std::string &relative) {
  return std::string(TV_SOURCE_DIR) + "/" + relative;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tv-e2e-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) != nullptr)
    path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty())
    ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Path(const std::string &name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string &name, const std::string &content) const {
  std::string full = Path(name);
  for (size_t slash = full.find('/', path_.size() + 1); slash != std::string::npos;
       slash = full.find('/', slash + 1))
    ::mkdir(full.substr(0, slash).c_str(), 0777);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return full;
}

} // namespace e2e
