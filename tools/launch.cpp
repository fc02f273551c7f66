// launch.cpp - the one launch path of every front (see launch.h): the request read with its
// over-long text thrown away, the plan (refusal or server), the refusal that reaches the
// client, the server's environment and start, the relay under the whole-reply deadline and
// the watchdog of a front that becomes its server.
//
// Exports the functions of launch.h; everything else has file scope. No process-wide state.
#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "imagenote.h"
#include "tv/transport.h"

extern char **environ;

namespace launch {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now until t (0 when past), at most a minute (poll's argument).
int MillisUntil(Clock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Reads and throws away what arrives on fd until its end, max bytes or the time t. Returns
// the bytes thrown away.
int64_t Discard(int fd, int64_t max, Clock::time_point t) {
  unsigned char buf[65536];
  int64_t gone = 0;
  while (gone < max) {
    const int wait = MillisUntil(t);
    if (wait == 0 && Clock::now() >= t)
      break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      continue; // the time is checked above
    const size_t want = static_cast<size_t>(std::min<int64_t>(max - gone, sizeof buf));
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (n <= 0)
      break;
    gone += n;
  }
  return gone;
}

// The longest text one argument of a program can hold, its terminating NUL included (the
// system's limit on one argument string: 32 pages).
size_t ArgumentCapacity() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<size_t>(page > 0 ? page : 4096) * 32;
}

// Waits for pid until t; true when it ended (*status set).
bool WaitUntil(pid_t pid, Clock::time_point t, int *status) {
  int nap = 1;
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid)
      return true;
    if (r < 0 && errno != EINTR)
      return true; // not our child (any more): nothing to wait for
    if (Clock::now() >= t)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(nap, MillisUntil(t) + 1)));
    nap = std::min(nap * 2, 50);
  }
}

// Kills pid and waits for it.
int KillAndReap(pid_t pid) {
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// argv as a NULL-terminated array of pointers into strings (which must outlive it).
std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> p;
  p.reserve(strings.size() + 1);
  for (auto &s : strings)
    p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

} // namespace

int ReadRequest(int timeoutSeconds, bool quietShortRead, Request *r) {
  const auto until = Clock::now() + std::chrono::seconds(timeoutSeconds);
  r->read = tools::ReadRequestBounded(timeoutSeconds, quietShortRead, &r->block, &r->text);
  r->claimed = -1;
  if (r->block.word[kAcctRequest + 1] == 0) {
    int32_t length = r->block.word[kAcctRequest];
    (void)T0swbyt4(&length, 1);
    r->claimed = length;
  }
  // A text refused for its size is still on its way: take it off the connection.
  if (r->read != 0 && r->claimed > kMaxLongRequest)
    (void)Discard(0, std::min<int64_t>(r->claimed, kDiscardBound), until);
  return r->read;
}

Plan DecideProgram(const std::string &path, const AccountingBlock &block, const std::string &text,
                   int32_t fallbackAddr) {
  Plan p;
  if (!tools::HasWords(text)) {
    p.code = tools::kRefusedBadRequest;
    p.why = "empty request";
    return p;
  }
  if (text.size() >= ArgumentCapacity()) {
    p.code = tools::kRefusedTooLong;
    p.why = tools::kRequestTooLongMessage;
    return p;
  }
  p.path = path;
  p.name = tools::BaseName(path);
  p.argv = tools::ServerArgv(p.name, block, fallbackAddr, text);
  return p;
}

Plan Decide(const tools::ProgramOptions &programs, const Request &r, int32_t fallbackAddr) {
  Plan p;
  if (r.read != 0) {
    p.code = tools::kRefusedBadRequest;
    p.why = r.claimed > kMaxLongRequest
                ? "request text longer than " + std::to_string(kMaxLongRequest) + " bytes"
                : "malformed request header";
    return p;
  }
  const tools::LaunchChoice choice = tools::ChooseLaunch(programs.routes, programs.dflt, r.text);
  if (choice.program.empty()) {
    p.code = choice.code;
    p.why = choice.why;
    return p;
  }
  return DecideProgram(tools::ProgramPath(programs.binDir, choice.program), r.block, r.text,
                       fallbackAddr);
}

void StartFailed(int error, Plan *plan) {
  if (error == E2BIG) {
    plan->code = tools::kRefusedTooLong;
    plan->why = tools::kRequestTooLongMessage;
  } else {
    plan->code = tools::kRefusedNotStarted;
    plan->why = "server " + plan->name + " could not be started";
  }
}

void Refuse(AccountingBlock *block, int32_t code, const std::string &why, int timeoutSeconds) {
  tools::SendRefusal(block, code, why);
  // The client reads the refusal and the end; what it still sends is taken off the connection
  // so that the close does not reset it.
  (void)::shutdown(1, SHUT_WR);
  (void)Discard(0, kDiscardBound, Clock::now() + std::chrono::seconds(timeoutSeconds));
}

std::vector<std::string> ServerEnvironment(const std::string &clientAddr, bool notes) {
  std::vector<std::string> env;
  const std::string prefix = std::string(kClientAddrVariable) + "=";
  const std::string notesPrefix = std::string(notes::kNotesVariable) + "=";
  for (char **e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0 &&
        std::strncmp(*e, notesPrefix.c_str(), notesPrefix.size()) != 0)
      env.emplace_back(*e);
  if (!clientAddr.empty())
    env.push_back(prefix + clientAddr);
  if (notes)
    env.push_back(notesPrefix + std::to_string(notes::kNotesFd));
  return env;
}

pid_t Spawn(const Plan &plan, const Start &start, int *error) {
  std::vector<std::string> args = plan.argv;
  std::vector<std::string> env = ServerEnvironment(start.clientAddr, start.notes >= 0);
  std::vector<char *> argv = Pointers(args);
  std::vector<char *> envp = Pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  (void)posix_spawn_file_actions_init(&actions);
  (void)posix_spawnattr_init(&attr);
  (void)posix_spawn_file_actions_adddup2(&actions, start.in, 0);
  (void)posix_spawn_file_actions_adddup2(&actions, start.out, 1);
  if (start.notes >= 0)
    (void)posix_spawn_file_actions_adddup2(&actions, start.notes, notes::kNotesFd);
  if (!start.workdir.empty())
    (void)posix_spawn_file_actions_addchdir_np(&actions, start.workdir.c_str());
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  (void)posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  (void)posix_spawnattr_setsigmask(&attr, &none);
  (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc =
      start.searchPath
          ? posix_spawnp(&pid, plan.path.c_str(), &actions, &attr, argv.data(), envp.data())
          : posix_spawn(&pid, plan.path.c_str(), &actions, &attr, argv.data(), envp.data());
  (void)posix_spawn_file_actions_destroy(&actions);
  (void)posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  return pid;
}

int Exec(const Plan &plan, const std::string &clientAddr, int notes) {
  // What stood in the notes channel's place (a server slot the server inherits, a pipe of the
  // front's): kept under another number with its close-on-exec flag, and put back when the
  // server cannot be started, so the front's own descriptors are as they were.
  int saved = -1, savedFlags = -1;
  if (notes >= 0 && notes != notes::kNotesFd) {
    savedFlags = ::fcntl(notes::kNotesFd, F_GETFD);
    if (savedFlags >= 0) {
      saved = ::fcntl(notes::kNotesFd, (savedFlags & FD_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD,
                      notes::kNotesFd + 1);
      if (saved < 0)
        return errno;
    }
    if (::dup2(notes, notes::kNotesFd) < 0) {
      const int e = errno;
      if (saved >= 0)
        ::close(saved);
      return e;
    }
  } else if (notes >= 0 && ::fcntl(notes, F_SETFD, 0) < 0) {
    return errno;
  }
  if (notes >= 0)
    (void)::setenv(notes::kNotesVariable, std::to_string(notes::kNotesFd).c_str(), 1);
  else
    (void)::unsetenv(notes::kNotesVariable);
  if (clientAddr.empty())
    (void)::unsetenv(kClientAddrVariable);
  else
    (void)::setenv(kClientAddrVariable, clientAddr.c_str(), 1);
  std::vector<std::string> args = plan.argv;
  std::vector<char *> argv = Pointers(args);
  ::execv(plan.path.c_str(), argv.data());
  const int e = errno;
  if (notes >= 0 && notes != notes::kNotesFd) {
    if (saved >= 0) {
      (void)::dup2(saved, notes::kNotesFd);
      (void)::fcntl(notes::kNotesFd, F_SETFD, savedFlags);
      ::close(saved);
    } else {
      ::close(notes::kNotesFd);
    }
  }
  (void)::unsetenv(notes::kNotesVariable);
  return e;
}

std::string RelayEnd::Exit() const {
  if (WIFEXITED(waitStatus))
    return "exit=" + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus))
    return "signal=" + std::to_string(WTERMSIG(waitStatus));
  return "";
}

RelayEnd Relay(pid_t pid, int fd, Clock::time_point deadline, AfterStop after,
               const ReplySink &sink) {
  return Relay(pid, fd, -1, deadline, after, sink, nullptr);
}

void ReadNotes(int *fd, notes::LineCutter *cutter) {
  char buf[16384];
  while (*fd >= 0) {
    const ssize_t n = ::recv(*fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return;
    if (n <= 0) {
      ::close(*fd);
      *fd = -1;
      return;
    }
    cutter->Feed(buf, static_cast<size_t>(n));
  }
}

Causes::Causes(int fd)
    : fd_(fd), cutter_([this](std::string_view line) { (void)notes::KeepDiag(line, &list_); }) {}

Causes::~Causes() {
  if (fd_ >= 0)
    ::close(fd_);
}

void Causes::Read() { ReadNotes(&fd_, &cutter_); }

std::string CauseFields(const std::vector<notes::DiagNote> &causes) {
  std::string fields;
  for (const notes::DiagNote &d : causes)
    fields += " cause=\"" + tools::EscapeText(notes::DiagText(d)) + "\"";
  return fields;
}

RelayEnd Relay(pid_t pid, int fd, int notesFd, Clock::time_point deadline, AfterStop after,
               const ReplySink &sink, const NoteSink &noteSink) {
  RelayEnd end;
  const auto start = Clock::now();
  std::exception_ptr thrown;
  std::vector<unsigned char> buf(65536);
  bool forwarding = true;
  notes::LineCutter cutter([&](std::string_view line) {
    (void)notes::KeepDiag(line, &end.diags);
    if (noteSink)
      noteSink(line);
  });
  for (;;) {
    if (Clock::now() >= deadline) {
      end.timedOut = true;
      break;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {notesFd, POLLIN, 0}};
    const int r = ::poll(p, notesFd >= 0 ? 2 : 1, MillisUntil(deadline));
    if (r < 0 && errno == EINTR)
      continue;
    if (r == 0)
      continue; // the deadline is checked above
    // What waits on the notes channel is taken whenever it wakes the relay (a server whose
    // notes channel is full waits), and again once reply bytes were read: the server wrote
    // the note of each of their images before them, so it is there.
    bool noted = true;
    auto takeNotes = [&] {
      try {
        ReadNotes(&notesFd, &cutter);
      } catch (...) {
        thrown = std::current_exception();
        noted = false;
      }
    };
    if (r > 0 && p[0].revents == 0) {
      takeNotes();
      if (!noted)
        break;
      continue; // only notes were waiting
    }
    const ssize_t n = r < 0 ? -1 : ::read(fd, buf.data(), buf.size());
    if (n > 0)
      takeNotes();
    if (!noted)
      break;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n < 0) {
      end.fault = std::string("read: ") + std::strerror(errno);
      break;
    }
    if (n == 0)
      break;
    end.tally.Feed(buf.data(), static_cast<size_t>(n));
    if (!forwarding)
      continue; // drained
    bool more = false;
    try {
      more = sink(buf.data(), static_cast<size_t>(n));
    } catch (...) {
      thrown = std::current_exception();
    }
    if (!more) {
      forwarding = false;
      end.stopped = true;
      if (after == AfterStop::kClose || thrown)
        break;
    }
  }
  ::close(fd);
  if (notesFd >= 0) {
    if (!thrown && forwarding) {
      try {
        ReadNotes(&notesFd, &cutter); // the last notes, when the reply ended at once
      } catch (...) {
        thrown = std::current_exception();
      }
    }
    if (notesFd >= 0)
      ::close(notesFd);
  }
  // The server ends by itself (its reply is over, or it meets the closed channel on its next
  // write); at the deadline it is killed.
  if (end.timedOut || !WaitUntil(pid, deadline, &end.waitStatus)) {
    end.timedOut = true;
    end.waitStatus = KillAndReap(pid);
  }
  end.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (thrown)
    std::rethrow_exception(thrown);
  return end;
}

int StartWatchdog(int seconds, const std::function<void()> &onKill, int notes,
                  const CausesSink &onCauses) {
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
  if (self < 0)
    return errno;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int e = errno;
    ::close(self);
    return e;
  }
  if (middle == 0) {
    // The watchdog is the middle process's child, so it is nobody's child in the server:
    // the server's own waits never meet it.
    if (::fork() != 0)
      ::_exit(0);
    (void)::prctl(PR_SET_NAME, "orda-watchdog", 0, 0, 0);
    // None of the server's descriptors stay open here but 2 (the log), the server's pid
    // descriptor (moved to 3) and the notes channel's end (moved to 4).
    constexpr int kSelf = 3, kNotes = 4;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      (void)::dup2(null, 0);
      (void)::dup2(null, 1);
    }
    // Out of the way of the places they go to first.
    const int movedSelf = ::fcntl(self, F_DUPFD_CLOEXEC, kNotes + 1);
    const int movedNotes = notes >= 0 ? ::fcntl(notes, F_DUPFD_CLOEXEC, kNotes + 1) : -1;
    if (movedSelf < 0 || ::dup2(movedSelf, kSelf) < 0)
      ::_exit(1);
    Causes causes(movedNotes >= 0 && ::dup2(movedNotes, kNotes) == kNotes ? kNotes : -1);
    (void)::syscall(SYS_close_range, static_cast<unsigned>(kNotes + (causes.fd() >= 0 ? 1 : 0)),
                    ~0U, 0U);
    bool ended = false;
    for (;;) {
      pollfd p[2] = {{kSelf, POLLIN, 0}, {causes.fd(), POLLIN, 0}};
      const int r = ::poll(p, causes.fd() >= 0 ? 2 : 1, MillisUntil(deadline));
      if (r < 0 && errno == EINTR)
        continue;
      if (r > 0 && causes.fd() >= 0 && p[1].revents != 0)
        causes.Read();
      if (r > 0 && p[0].revents != 0) {
        ended = true; // the server ended
        break;
      }
      if (Clock::now() >= deadline)
        break;
    }
    if (!ended) {
      if (onKill)
        onKill();
      (void)::syscall(SYS_pidfd_send_signal, kSelf, SIGKILL, nullptr, 0U);
    }
    causes.Read(); // what the server wrote last
    if (onCauses && !causes.list().empty())
      onCauses(causes.list());
    ::_exit(0);
  }
  ::close(self);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

int DefaultReplySeconds() {
  timeval whole{};
  (void)T0ordaset_replytimeout(&whole);
  return static_cast<int>(whole.tv_sec);
}

} // namespace launch
