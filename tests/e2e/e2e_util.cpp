// e2e_util.cpp - the child-process harness of the end-to-end tests (see e2e_util.h).
#include "e2e_util.h"

#include <gtest/gtest.h>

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
#include <random>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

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
  // Closes what was held before taking fd, so a plain Reset() closes now and leaves -1, which the
  // destructor skips. fd must not be the descriptor already held: it would be closed and then
  // kept.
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
  // Close-on-exec keeps these ends out of the child, apart from the copies dup2 makes there. A
  // child that still held the write end of its own input pipe would never read an end of file on
  // descriptor 0.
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
  // Port 0 lets the kernel choose a free port; getsockname below writes the chosen one back into
  // addr, which connect then uses.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return false;
  // One thread can play both sides because the kernel completes the handshake from the listen
  // queue: connect returns before accept4 is called. The listener closes when the function
  // returns.
  mine.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (mine.get() < 0 ||
      ::connect(mine.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    return false;
  theirs.Reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return theirs.get() >= 0;
}

// Does a single read of at most 64 KiB and appends it to out. EINTR and EAGAIN leave eof false, so
// the caller tries again later; another error, such as a reset connection, counts as the end of
// the stream, since polling it further would bring nothing.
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
    // An ignored signal stays ignored across exec, so this setting would reach the program under
    // test; RunOnce's child puts SIGPIPE back to its default before execve for that reason.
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

// The flag belongs to the open file, not to the descriptor number, so myIn and myOut of a socket
// link share it. The child's end is a separate open file and stays blocking, as a server expects.
void SetNonBlocking(int fd) {
  if (fd >= 0)
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there now, without waiting.
void DrainNow(int fd, std::vector<unsigned char> &out) {
  if (fd < 0)
    return;
  bool eof = false;
  // Ends at the end of the stream or at the first read that adds nothing. fd has to be
  // non-blocking: with nothing left to read, EAGAIN then stops the loop where a blocking read
  // would wait.
  while (!eof) {
    size_t before = out.size();
    Drain(fd, out, eof);
    if (out.size() == before)
      break;
  }
}

// Callback for nftw in TempDir's destructor. Returning 0 whatever remove says keeps the walk
// going, so one entry that cannot be removed does not leave all the others behind.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  ::remove(path);
  return 0;
}

} // namespace

Reply::Reply(std::vector<unsigned char> got) : bytes(std::move(got)) { Decode(); }

// The member initialisers have run by the time the body starts, so the assignment frees a zeroed
// reply here and not an indeterminate one.
Reply::Reply(Reply &&other) noexcept { *this = std::move(other); }

Reply &Reply::operator=(Reply &&other) noexcept {
  if (this != &other) {
    // Frees this object's own decoded records before the struct copy below overwrites the pointers
    // to them.
    T0replyfree(&reply);
    bytes = std::move(other.bytes);
    decode = other.decode;
    reply = other.reply;
    // The struct copy leaves both objects pointing at the same records. Zeroing the source makes
    // this object their one owner; without it both destructors would free them.
    std::memset(&other.reply, 0, sizeof other.reply);
  }
  return *this;
}

Reply::~Reply() { T0replyfree(&reply); }

// Frees and zeroes first, so it can be called repeatedly: the constructor uses it, and RunOnce
// calls it once all bytes are collected. After changing bytes by hand, call it again, or reply and
// decode still describe the old ones.
void Reply::Decode() {
  T0replyfree(&reply);
  std::memset(&reply, 0, sizeof reply);
  decode = T0replydecode(bytes.data(), static_cast<long>(bytes.size()), &reply);
}

std::string RunResult::Describe() const {
  std::ostringstream s;
  s << "started=" << started << " exited=" << exited << " status=" << exit_status
    << " signal=" << signal << " timed_out=" << timed_out << " bytes=" << bytes.size()
    << " decode=" << decode << " images=" << reply.nimages << " code=" << reply.status
    << " message=\"" << reply.message << "\" stderr=\"" << err << "\"";
  return s.str();
}

namespace {
// Declared ahead because RunServer stands before the definition. Both unnamed namespace blocks of
// this source are the same namespace, so this names the function defined further down.
RunResult RunOnce(const RunJob &run);
} // namespace

RunResult RunServer(const RunJob &given) {
  const ScanIndexMode mode = ScanIndexModeOfTest();
  for (const std::string &e : given.env)
    if (e.rfind("TVSCANINDEX=", 0) == 0)
      return RunOnce(given); // the test chose the index itself
  RunJob run = given;
  if (mode == ScanIndexMode::kOff) {
    run.env.push_back("TVSCANINDEX=off");
    return RunOnce(run);
  }
  // Lives until RunServer returns, so in warm mode both runs see the same index path; it is
  // removed before the caller gets the result.
  TempDir index;
  run.env.push_back("TVSCANINDEX=" + index.Path("SCANIDX.DB"));
  if (mode == ScanIndexMode::kWarm) {
    // The same run once before, in a working directory of its own, fills the index.
    TempDir work;
    // Copied after TVSCANINDEX was added, so both runs name the same index. The separate working
    // directory keeps the first run's files, such as its trace, out of the caller's. Its result is
    // dropped, and it has a time limit of its own, so a warm call can take up to twice
    // limit_seconds.
    RunJob first = run;
    first.workdir = work.path();
    (void)RunOnce(first);
  }
  return RunOnce(run);
}

ScanIndexMode ScanIndexModeOfTest() {
  const char *mode = std::getenv("TV_E2E_SCANINDEX");
  if (mode != nullptr && std::strcmp(mode, "off") == 0)
    return ScanIndexMode::kOff;
  if (mode != nullptr && std::strcmp(mode, "warm") == 0)
    return ScanIndexMode::kWarm;
  return ScanIndexMode::kCold;
}

namespace {
// Makes the links, forks, lets the child put its ends on descriptors 0, 1 and 2, then runs one
// poll loop that feeds input and collects the three outputs until all have ended and the child is
// reaped. Feeding and reading in the same loop avoids the deadlock where each side waits on a full
// buffer of the other.
RunResult RunOnce(const RunJob &run) {
  RunResult result;
  IgnorePipeSignal noPipeSignal;
  Fd errRead, errWrite; // the child's descriptor 2
  Fd childIn, childOut; // what the child gets as 0 and 1
  Fd myIn, myOut;       // the test's ends: it writes input to myIn and reads myOut
  bool ok = MakePipe(errRead, errWrite);
  if (ok && run.link == Link::kPipes) {
    // The two pipes run in opposite directions: the child holds the read end of the first and the
    // write end of the second.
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
      // A socket carries both directions, but each Fd closes what it holds, so each direction gets
      // a duplicate of its own; the originals close at the end of this block. The lower bound of 3
      // keeps the duplicates off 0, 1 and 2, where the child's first dup2 could overwrite a source
      // the next one needs.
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
  // Both have to go: with a socket link they are duplicates of one socket, and the peer sees it
  // closed only when the last one is. With myIn at -1 no input is sent, and outEof starts out
  // true.
  if (run.peer == Peer::kClosed) {
    myOut.Reset();
    myIn.Reset();
  }
  Fd notesMine, notesTheirs; // the notes channel: the test reads notesMine
  if (run.notes) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      result.err = std::string("harness: cannot make the notes channel: ") + std::strerror(errno);
      return result;
    }
    notesMine.Reset(sv[0]);
    notesTheirs.Reset(sv[1]);
  }

  // Everything the child needs is built before fork.
  std::vector<char *> argv;
  for (const std::string &a : run.argv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = run.env;
  if (run.notes)
    env.push_back("ORDA_NOTES_FD=" + std::to_string(kRunNotesFd));
  // The pointers are taken only after the last push_back on env. A later one could move the
  // strings and leave envp pointing at freed or moved text.
  std::vector<char *> envp;
  for (const std::string &e : env)
    envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) {
    result.err = std::string("harness: fork failed: ") + std::strerror(errno);
    return result;
  }
  // The child leaves through _exit on failure, so it neither flushes the test's buffered output a
  // second time nor runs its exit handlers.
  if (pid == 0) {
    // The child: descriptors 0, 1, 2 as the dispatcher would leave them, then the program.
    if (::dup2(childIn.get(), 0) < 0 || ::dup2(childOut.get(), 1) < 0 ||
        ::dup2(errWrite.get(), 2) < 0)
      ::_exit(127);
    // Comes after the three dup2 calls because kRunNotesFd may be the number of one of their
    // sources, which this step overwrites.
    if (run.notes) { // dup2 onto itself would keep close-on-exec
      if (notesTheirs.get() == kRunNotesFd ? ::fcntl(kRunNotesFd, F_SETFD, 0) < 0
                                           : ::dup2(notesTheirs.get(), kRunNotesFd) < 0)
        ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // Status 126 tells a bad working directory apart from 127, which stands for a failed
    // descriptor setup or execve.
    if (!run.workdir.empty() && ::chdir(run.workdir.c_str()) != 0)
      ::_exit(126);
    ::execve(run.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Says only that fork succeeded. A program that cannot be executed still gives started, with
  // exited set and exit status 127.
  result.started = true;
  // The parent's copies must go now. While it held the child's write ends itself, reading its own
  // ends would never reach the end of the stream and the loop below would not finish.
  childIn.Reset();
  childOut.Reset();
  errWrite.Reset();
  notesTheirs.Reset();

  // The test's side: feed the input, collect fd 1 and fd 2, watch the clock.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(run.limit_seconds);
  size_t inputSent = 0;
  SetNonBlocking(myIn.get());
  SetNonBlocking(myOut.get());
  SetNonBlocking(errRead.get());
  // With no input to send, closing the pipe gives the child an immediate end of file. On a socket
  // link this would do nothing, as myOut keeps the same socket open; there the child sees no end
  // of input.
  if (run.input.empty() && run.link == Link::kPipes)
    myIn.Reset();
  bool outEof = myOut.get() < 0, errEof = false, reaped = false;
  bool notesEof = notesMine.get() < 0;
  if (!notesEof)
    SetNonBlocking(notesMine.get());
  std::vector<unsigned char> errBytes, notesBytes;
  int status = 0;
  // Both conditions are needed: a child can exit with output still unread in the link, and it can
  // close its outputs well before it exits.
  while (!(outEof && errEof && notesEof && reaped)) {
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
      if (!notesEof)
        DrainNow(notesMine.get(), notesBytes);
      break;
    }
    struct pollfd p[4];
    // An index of -1 means the descriptor is not polled in this round, so the checks after poll
    // skip it.
    int np = 0, outIx = -1, errIx = -1, inIx = -1, notesIx = -1;
    // With kNoRead the reply stays in the link until the child is reaped and is read only then.
    // With kClosed, outEof is already true and this has no effect.
    bool readOut = run.peer == Peer::kRead || reaped;
    if (!outEof && readOut) {
      outIx = np;
      p[np++] = {myOut.get(), POLLIN, 0};
    }
    if (!errEof) {
      errIx = np;
      p[np++] = {errRead.get(), POLLIN, 0};
    }
    if (!notesEof) {
      notesIx = np;
      p[np++] = {notesMine.get(), POLLIN, 0};
    }
    if (myIn.get() >= 0 && inputSent < run.input.size()) {
      inIx = np;
      p[np++] = {myIn.get(), POLLOUT, 0};
    }
    // Happens for instance with kNoRead when the child has closed descriptor 2 but still runs. The
    // short sleep keeps the loop from spinning until waitpid or the deadline changes something.
    if (np == 0) {
      if (!reaped)
        ::usleep(10000);
      continue;
    }
    // The 20 ms bound brings the loop back to waitpid and the deadline even when the child writes
    // nothing.
    int r = ::poll(p, static_cast<nfds_t>(np), 20);
    if (r < 0 && errno != EINTR)
      break;
    if (r <= 0)
      continue;
    // Any event counts, not just POLLIN: a closed peer may report POLLHUP alone, and Drain has to
    // run for its read to return 0 and set the end flag.
    if (outIx >= 0 && p[outIx].revents)
      Drain(myOut.get(), result.bytes, outEof);
    if (errIx >= 0 && p[errIx].revents)
      Drain(errRead.get(), errBytes, errEof);
    if (notesIx >= 0 && p[notesIx].revents)
      Drain(notesMine.get(), notesBytes, notesEof);
    if (inIx >= 0 && p[inIx].revents) {
      ssize_t w = ::send(myIn.get(), run.input.data() + inputSent, run.input.size() - inputSent,
                         MSG_NOSIGNAL);
      if (w < 0 && errno == ENOTSOCK) {
        // A pipe: SIGPIPE is avoided by the pipe staying readable while the child lives.
        w = ::write(myIn.get(), run.input.data() + inputSent, run.input.size() - inputSent);
      }
      // A write may take only part of the input, so inputSent moves on by what was accepted and
      // the rest waits for the next round. A lasting error, such as a child that closed its input,
      // marks everything as sent so that the descriptor is no longer polled.
      if (w > 0)
        inputSent += static_cast<size_t>(w);
      else if (errno != EAGAIN && errno != EINTR)
        inputSent = run.input.size();
      // Closing the pipe after the last byte is what lets a child that reads its input to the end
      // go on.
      if (inputSent == run.input.size() && run.link == Link::kPipes)
        myIn.Reset();
    }
  }
  result.err.assign(errBytes.begin(), errBytes.end());
  result.notes.assign(notesBytes.begin(), notesBytes.end());
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child killed at the deadline ends up here with SIGKILL; timed_out tells that apart from a
    // SIGKILL from elsewhere.
    result.signal = WTERMSIG(status);
  }
  // Runs after a timeout too, so a partial reply shows as a framing fault in decode together with
  // the part that could be read.
  result.Decode();
  return result;
}
} // namespace

// Text beyond four characters is cut, and shorter text keeps the blanks, so "JOE" is read as "JOE
// ". On a little-endian host "TEST" has the bytes 54 45 53 54, which read as 0x54534554 and give
// "1414743380".
std::string WordText(const std::string &s) {
  char bytes[4] = {' ', ' ', ' ', ' '};
  std::memcpy(bytes, s.data(), s.size() < 4 ? s.size() : 4);
  int32_t word;
  std::memcpy(&word, bytes, 4);
  return std::to_string(word);
}

std::vector<std::string> ServerArgv(const std::string &name, const std::string &request) {
  const unsigned char loopback[4] = {0x7F, 0, 0, 1};
  // The project travels in network order and is printed as the host's signed reading of those
  // bytes. 1234 is 00 00 04 D2 in memory, which a little-endian host reads as 0xD2040000, so the
  // argument is "-771489792".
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

// The child gets this list in place of the test's environment, so sanitizer options have to be
// carried over by name or they would not reach it.
std::vector<std::string> BaseEnv() {
  std::vector<std::string> env{"PATH=/usr/bin:/bin"};
  for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *v = std::getenv(name))
      env.push_back(std::string(name) + "=" + v);
  return env;
}

RunResult RunRequest(const std::string &name, const std::string &request, const std::string &tvpath,
                     std::string *trace) {
  return RunArgv(name, ServerArgv(name, request), tvpath, trace);
}

RunResult RunArgv(const std::string &name, const std::vector<std::string> &argv,
                  const std::string &tvpath, std::string *trace) {
  // Has to outlive the trace read below, as its destructor removes the directory. In warm mode the
  // trace is that of the second run, since the first one works elsewhere.
  TempDir work;
  RunJob run;
  run.program = BinPath(name);
  run.argv = argv;
  run.workdir = work.path();
  run.env = BaseEnv();
  run.env.push_back("TVPATH=" + tvpath);
  RunResult r = RunServer(run);
  if (trace != nullptr)
    *trace = ReadFile(work.Path("trce"));
  return r;
}

bool RunProgram(const std::string &name, const std::vector<std::string> &args) {
  std::vector<std::string> all{BinPath(name)};
  all.insert(all.end(), args.begin(), args.end());
  return RunToEnd(all) == 0;
}

int RunToEnd(const std::vector<std::string> &args, const std::string &stdoutPath,
             const std::vector<std::string> &env) {
  if (args.empty())
    return -1;
  // Everything the child needs is built before fork.
  std::vector<std::string> a = args, e = env;
  std::vector<char *> argv, envp;
  for (std::string &x : a)
    argv.push_back(x.data());
  argv.push_back(nullptr);
  for (std::string &x : e)
    envp.push_back(x.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!stdoutPath.empty()) {
      const int fd = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0)
        ::dup2(fd, 1);
    }
    // An empty list means inheriting the test's environment, so an empty environment cannot be
    // asked for. Neither call searches PATH: args[0] must be a path.
    if (env.empty())
      ::execv(argv[0], argv.data());
    else
      ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  // A failed fork, a failed wait and death by a signal all give -1, while a program that could not
  // be executed gives 127.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

size_t Occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  // The search resumes one character after each hit, so "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

std::string ReplaceAll(std::string text, const std::string &mark, const std::string &with) {
  if (mark.empty())
    return text;
  // Resumes behind the inserted text. If with contains mark, as in replacing "$T" by "$T/x",
  // searching from the same place would find it again and never end.
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
    text.replace(at, mark.size(), with);
  return text;
}

std::string CardText(const T0ReplyImage &image, int i) {
  // Cards lie back to back without terminators, so card 2 starts at byte 160. The index is not
  // checked; the caller keeps i below the image's number of cards.
  return std::string(image.cards + 80 * i, 80);
}

std::string PaddedCard(const std::string &text) {
  std::string card = text;
  card.resize(80, ' ');
  return card;
}

void ExpectCompleted(const RunResult &r) {
  ASSERT_TRUE(r.exited) << r.Describe();
  // Not fatal, so after a nonzero exit status the framing of the reply is still checked and
  // reported.
  EXPECT_EQ(0, r.exit_status) << r.Describe();
  ASSERT_EQ(0, r.decode) << r.Describe();
}

std::string BinPath(const std::string &name) { return std::string(TV_BIN_DIR) + "/" + name; }

bool Built(const std::string &name) { return Exists(BinPath(name)); }

std::string SourcePath(const std::string &relative) {
  return std::string(TV_SOURCE_DIR) + "/" + relative;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string &path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
  // does not.
  return ::lstat(path.c_str(), &st) == 0;
}

// The directory's random part is lower-case letters only: korvanix reads satellite and
// resolution marks ("HKM", "1KM", "a1", "500m", ...) anywhere in a granule's whole path, so
// the mixed-case letters and digits of mkdtemp would now and then change what a test's
// granules are.
TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  const std::string prefix = std::string(base && *base ? base : "/tmp") + "/tv-e2e-";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> letter('a', 'z');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix;
    for (int i = 0; i < 10; ++i)
      path += static_cast<char>(letter(random));
    // mkdir fails if the name exists, so two tests running at once cannot end up with the same
    // directory. EEXIST leads to another random name; other errors end the attempts and leave
    // path_ empty.
    if (::mkdir(path.c_str(), 0700) == 0) {
      path_ = path;
      return;
    }
    if (errno != EEXIST)
      return;
  }
}

TempDir::~TempDir() {
  // The walk visits contents before their directory, as remove needs an empty one, and does not
  // follow symbolic links, so what they point to outside the directory stays. An empty path_ means
  // nothing was created.
  if (!path_.empty())
    ::nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Path(const std::string &name) const { return path_ + "/" + name; }

std::string TempDir::Write(const std::string &name, const std::string &content) const {
  std::string full = Path(name);
  // Starts behind the directory's own path, so only parents inside it are made:
  // "diag-gone/RESOLV.SRV" creates diag-gone. mkdir's result is ignored because the parent often
  // exists already.
  for (size_t slash = full.find('/', path_.size() + 1); slash != std::string::npos;
       slash = full.find('/', slash + 1))
    ::mkdir(full.substr(0, slash).c_str(), 0777);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  return full;
}

// ---- orda-dispatch and its clients ----

Dispatcher::Dispatcher(const std::string &tvpath, const std::vector<std::string> &options,
                       const std::vector<std::string> &extraEnv) {
  const std::string portFile = dir_.Path("port");
  ::mkdir(dir_.Path("work").c_str(), 0755);
  std::vector<std::string> args = {
      BinPath("orda-dispatch"), "--port", "0", "--port-file", portFile, "--workdir",
      dir_.Path("work")};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<std::string> env = BaseEnv();
  env.push_back("TVPATH=" + tvpath);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  // Everything the child needs is built before fork.
  const std::string logPath = dir_.Path("log"), outPath = dir_.Path("out");
  std::vector<char *> argv, envp;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int err = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Wait for the port (a harness bound of 30 s) unless the dispatcher ends first.
  for (int i = 0; i < 600 && pid_ > 0; ++i) {
    const std::string p = ReadFile(portFile);
    if (!p.empty()) {
      port_ = std::atoi(p.c_str());
      break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped here, so its number may be given to another one; -1 keeps the
      // destructor and Stop from signalling that.
      pid_ = -1;
      break;
    }
    ::poll(nullptr, 0, 50);
  }
}

Dispatcher::~Dispatcher() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Dispatcher::Log() const { return ReadFile(dir_.Path("log")); }

std::string Dispatcher::Out() const { return ReadFile(dir_.Path("out")); }

std::string Dispatcher::WorkFile(const std::string &name) const {
  return ReadFile(dir_.Path("work/" + name));
}

int Dispatcher::Stop(int sig) {
  if (pid_ <= 0)
    return -1;
  ::kill(pid_, sig);
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Connect(int port, int receiveBuffer, const char *source, const char *to) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // Set before connect because the handshake already announces a receive window based on the
  // buffer.
  if (receiveBuffer > 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (source != nullptr) {
    sockaddr_in from{};
    // The port stays 0, so only the source address is fixed and the kernel picks the port.
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, to, &sa.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reports nothing when it stops early; a caller notices from the reply it reads afterwards.
void SendAll(int fd, const std::vector<unsigned char> &data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    done += static_cast<size_t>(n);
  }
}

std::vector<unsigned char> ReadUpTo(int fd, size_t max) {
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  while (bytes.size() < max) {
    pollfd p{fd, POLLIN, 0};
    // The 60 s start anew with each chunk, so a slow but steady sender is not cut off. A timeout,
    // an error and the end of the stream all just return what has come so far.
    if (::poll(&p, 1, 60000) <= 0)
      break;
    // Asks for no more than is missing to max, so later bytes stay in the socket for the next
    // call.
    const size_t want = max - bytes.size() < sizeof buf ? max - bytes.size() : sizeof buf;
    const ssize_t n = ::read(fd, buf, want);
    if (n <= 0)
      break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return bytes;
}

tools::RequestFields ClientFields(const char *serverAddr) {
  tools::RequestFields f;
  // inet_addr gives the address with its bytes in network order, the same form ServerArgv builds
  // by hand.
  f.server_addr = static_cast<int32_t>(inet_addr(serverAddr));
  f.user = "JOE";
  f.project = 1234;
  f.service = "DIRS";
  return f;
}

Reply Ask(int port, const std::string &text, const tools::RequestFields &fields,
          const char *source) {
  const int fd = Connect(port, 0, source);
  if (fd < 0)
    return Reply();
  SendAll(fd, tools::BuildRequest(fields, text, false));
  // Has no byte limit, so it returns when the server closes the connection or stays silent for 60
  // s.
  std::vector<unsigned char> bytes = ReadUpTo(fd);
  ::close(fd);
  return Reply(std::move(bytes));
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  ::close(fd);
  return port;
}

Background::Background(const std::vector<std::string> &args, const std::vector<std::string> &env,
                       const std::string &logPath)
    : log_(logPath) {
  std::vector<std::string> a = args, e = env;
  std::vector<char *> argv, envp;
  for (auto &s : a)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto &s : e)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Opened for appending, so a program restarted with the same logPath adds to the earlier text.
    // The constructor does not wait for the program: if it cannot be executed, that shows later
    // when Running turns false.
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int null = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0)
      ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

// Also reaps the child once it has ended and forgets its number, after which Stop returns false
// without sending anything.
bool Background::Running() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

bool Background::Stop(int sig) {
  if (pid_ <= 0)
    return false;
  (void)::kill(pid_, sig);
  int status = 0;
  // 400 rounds of 50 ms make the 20 s. Polling with WNOHANG leaves room for the SIGKILL below when
  // the program ignores sig.
  for (int i = 0; i < 400; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    ::poll(nullptr, 0, 50);
  }
  (void)::kill(pid_, SIGKILL);
  (void)::waitpid(pid_, &status, 0);
  pid_ = -1;
  return true;
}

} // namespace e2e
