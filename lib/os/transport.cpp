// transport.cpp - the client stream writer and reader (see tv/transport.h).
//
// Exports T0ordawrite / T0ordaread and their helpers, the twins, and T0shortTransfer (the end
// of a process whose client stream came up short). On a socket every wait for the peer is
// bounded by the time-out of ORDATIMEOUT; each wait starts from its own copy of the time value,
// so no wait lasts longer than the configured time-out whatever the system does to the value.
// The writes of T0ordawrite on sockets are bounded as a whole too (ORDAREPLYTIMEOUT, counted
// from the first of them: a server process sends one reply), so a client that keeps reading a
// little before each time-out cannot hold a server for ever. Waits use poll, which has no limit
// on descriptor numbers. Nothing here prints, except T0shortTransfer's line on descriptor 2
// before it ends the process.
#include "tv/transport.h"

#include "ordawrite.h"
#include "shortxfer.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDefaultTimeout = 120;        // seconds, when ORDATIMEOUT is unset
constexpr long kTimeoutCeiling = 100000000; // seconds; larger values are taken as this
constexpr long kDefaultReplyTimeout = 600;  // seconds, when ORDAREPLYTIMEOUT is no positive number

using Clock = std::chrono::steady_clock;

// The whole-reply bound of the process: the end of the time the writes of T0ordawrite on
// sockets may take, fixed by the first of them. Built on first use; a test build can forget it.
struct ReplyClock {
  bool started = false;
  Clock::time_point deadline{};
};

ReplyClock &replyClock() {
  static ReplyClock clock;
  return clock;
}

// The process's reply deadline, started now when it has not been yet.
Clock::time_point replyDeadline() {
  ReplyClock &c = replyClock();
  if (!c.started) {
    struct timeval whole {};
    (void)T0ordaset_replytimeout(&whole);
    c.deadline = Clock::now() + std::chrono::seconds(whole.tv_sec);
    c.started = true;
  }
  return c.deadline;
}

// The wait of one step before deadline: *t, or the time left when that is shorter. Returns
// false (nothing written to *step) when the deadline has passed.
bool stepBefore(Clock::time_point deadline, const struct timeval *t, struct timeval *step) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0)
    return false;
  const long long leftUs = left.count();
  const long long askedUs =
      t == nullptr ? LLONG_MAX : static_cast<long long>(t->tv_sec) * 1000000 + t->tv_usec;
  const long long us = askedUs < leftUs ? askedUs : leftUs;
  step->tv_sec = static_cast<time_t>(us / 1000000);
  step->tv_usec = static_cast<suseconds_t>(us % 1000000);
  return true;
}

// The wait of one timed step, in milliseconds for poll (-1: no limit).
int waitMillis(const struct timeval *t) {
  if (t == nullptr)
    return -1;
  struct timeval copy = *t; // each wait starts from its own copy of the time value
  if (copy.tv_sec < 0 || copy.tv_usec < 0)
    return 0;
  long long ms = static_cast<long long>(copy.tv_sec) * 1000 + copy.tv_usec / 1000;
  if (copy.tv_usec % 1000 != 0)
    ++ms; // never shorter than asked
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until fd is ready for events, at most *t. Returns 1 ready, -1 with ETIMEDOUT when
// nothing became ready, -1 with poll's errno when the wait failed.
int waitReady(int fd, short events, const struct timeval *t) {
  struct pollfd p {};
  p.fd = fd;
  p.events = events;
  int r = ::poll(&p, 1, waitMillis(t));
  if (r < 0)
    return -1;
  if (r == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  return 1;
}

// One plain write for T0writen.
int plainWrite(int fd, const void *data, int n) {
  return static_cast<int>(::write(fd, data, static_cast<size_t>(n)));
}

bool isSocket(int fd, int *error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = 1;
    return false;
  }
  *error = 0;
  return S_ISSOCK(st.st_mode);
}

// The hook T0shortTransfer runs last (set by the service spine at start-up; null: none).
T0ShortTransferHook &shortTransferHook() {
  static T0ShortTransferHook hook = nullptr;
  return hook;
}

} // namespace

void T0setShortTransferHook(T0ShortTransferHook hook) { shortTransferHook() = hook; }

// Writes "<who>: <what>(" n ") = " got and a line end to descriptor 2, runs the hook (taken
// away first, so a transfer that fails inside it cannot come back to it) and ends the process
// with status 0 (a short transfer on the client connection).
void T0shortTransfer(const char *who, const char *what, int n, int got) {
  char line[96];
  int len = std::snprintf(line, sizeof line, "%s: %s(%12d) = %12d", who, what, n, got);
  if (len > 0) {
    size_t m =
        static_cast<size_t>(len) < sizeof line - 1 ? static_cast<size_t>(len) : sizeof line - 2;
    while (m > 0 && line[m - 1] == ' ')
      --m;
    line[m++] = '\n';
    ssize_t ignored = ::write(2, line, m);
    (void)ignored;
  }
  if (T0ShortTransferHook hook = shortTransferHook()) {
    shortTransferHook() = nullptr;
    hook();
  }
  ::_exit(0); // at once: no completion, no exit handlers
}

int T0ordaset_timeout(struct timeval *t) {
  if (t == nullptr)
    return -1;
  long seconds = kDefaultTimeout;
  if (const char *env = std::getenv("ORDATIMEOUT")) {
    // A text that is not a number gives 0; negative values are taken as 0 (no wait).
    seconds = std::strtol(env, nullptr, 10);
    if (seconds < 0)
      seconds = 0;
    if (seconds > kTimeoutCeiling)
      seconds = kTimeoutCeiling;
  }
  t->tv_sec = static_cast<time_t>(seconds);
  t->tv_usec = 0;
  return 0;
}

int T0ordaset_replytimeout(struct timeval *t) {
  if (t == nullptr)
    return -1;
  long seconds = kDefaultReplyTimeout;
  if (const char *env = std::getenv("ORDAREPLYTIMEOUT")) {
    // A positive whole number; anything else gives the default, values above the ceiling
    // are taken as the ceiling.
    const int saved = errno;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && value > 0)
      seconds = errno == ERANGE || value > kTimeoutCeiling ? kTimeoutCeiling : value;
    errno = saved;
  }
  t->tv_sec = static_cast<time_t>(seconds);
  t->tv_usec = 0;
  return 0;
}

int T0set_nonblock(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0)
    return -1;
  if (flags & O_NONBLOCK)
    return 0;
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

int T0writep(int fd, const void *data, int n) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, &previous) != 0)
    return -1;
  ssize_t r = ::write(fd, data, n > 0 ? static_cast<size_t>(n) : 0);
  int saved = errno;
  if (::sigaction(SIGPIPE, &previous, nullptr) != 0)
    return -1;
  errno = saved;
  return static_cast<int>(r);
}

int T0writept(int fd, const void *data, int n, const struct timeval *t) {
  if (waitReady(fd, POLLOUT, t) < 0)
    return -1;
  return T0writep(fd, data, n);
}

namespace {

// One timed write on a socket: as T0writept, but sent with MSG_NOSIGNAL, so a peer that went
// away gives EPIPE without SIGPIPE and the signal's action is never touched (no sigaction
// pair per write).
int socketWritept(int fd, const void *data, int n, const struct timeval *t) {
  if (waitReady(fd, POLLOUT, t) < 0)
    return -1;
  return static_cast<int>(
      ::send(fd, data, n > 0 ? static_cast<size_t>(n) : 0, MSG_NOSIGNAL));
}

using TimedWrite = int (*)(int fd, const void *data, int n, const struct timeval *t);

// The timed write loop of T0writeptn. With a deadline no wait lasts past it and no write
// starts after it: the bytes written so far are returned with errno ETIMEDOUT.
int writeLoop(int fd, const void *data, int n, const struct timeval *t,
              const Clock::time_point *deadline, TimedWrite writept = T0writept) {
  const char *p = static_cast<const char *>(data);
  int remaining = n;
  while (remaining > 0) {
    struct timeval step {};
    const struct timeval *wait = t;
    if (deadline != nullptr) {
      if (!stepBefore(*deadline, t, &step)) {
        errno = ETIMEDOUT;
        return n - remaining;
      }
      wait = &step;
    }
    int c = writept(fd, p, remaining, wait);
    if (c == 0 || (c == -1 && errno == ETIMEDOUT)) {
      errno = ETIMEDOUT;
      return n - remaining;
    }
    if (c < 0)
      return -1;
    remaining -= c;
    p += c;
  }
  errno = 0;
  return n;
}

// The timed loop of T0ordawrite: each wait bounded by *t and all of them by the reply deadline.
int replyWrite(int fd, const void *data, int n, const struct timeval *t) {
  const Clock::time_point deadline = replyDeadline();
  return writeLoop(fd, data, n, t, &deadline, socketWritept);
}

} // namespace

int T0writeptn(int fd, const void *data, int n, const struct timeval *t) {
  return writeLoop(fd, data, n, t, nullptr);
}

int T0writen0(T0writefn fn, int fd, const void *data, int n) {
  if (fn == nullptr)
    return -1;
  const char *p = static_cast<const char *>(data);
  int remaining = n;
  while (remaining > 0) {
    int r = fn(fd, p, remaining);
    if (r <= 0)
      return r;
    remaining -= r;
    p += r;
  }
  return n;
}

int T0writepn(int fd, const void *data, int n) { return T0writen0(T0writep, fd, data, n); }

int T0writen(int fd, const void *data, int n) { return T0writen0(plainWrite, fd, data, n); }

int T0readt(int fd, void *buffer, int n, const struct timeval *t) {
  if (waitReady(fd, POLLIN, t) < 0)
    return -1;
  return static_cast<int>(::read(fd, buffer, n > 0 ? static_cast<size_t>(n) : 0));
}

int T0readtn(int fd, void *buffer, int n, const struct timeval *t) {
  char *p = static_cast<char *>(buffer);
  int remaining = n;
  while (remaining > 0) {
    int r = T0readt(fd, p, remaining, t);
    if (r == -1 && errno == ETIMEDOUT)
      return n - remaining;
    if (r < 0)
      return -1;
    if (r == 0)
      break;
    remaining -= r;
    p += r;
  }
  errno = 0;
  return n - remaining;
}

int T0readn(int fd, void *buffer, int n) {
  char *p = static_cast<char *>(buffer);
  int remaining = n;
  while (remaining > 0) {
    ssize_t r = ::read(fd, p, static_cast<size_t>(remaining));
    if (r < 0)
      return static_cast<int>(r);
    if (r == 0)
      break;
    remaining -= static_cast<int>(r);
    p += r;
  }
  return n - remaining;
}

namespace {

// The shape of T0ordawrite and T0ordaread: checks the arguments, then moves all n bytes with
// the plain call on a pipe or file, or with the timed call (ORDATIMEOUT per step, the
// descriptor made non-blocking) on a socket; quiet is the plain call for a pipe or file whose
// SIGPIPE the caller keeps ignored. *kind is what is known of fd already (see ordawrite.h); a
// descriptor that cannot be looked at leaves it unknown.
template <typename Buffer, typename Plain, typename Timed>
int ordaMove(int fd, Buffer buffer, int n, Plain plain, Timed timed, T0OrdaKind *kind,
             Plain quiet) {
  if (n < 0 || (buffer == nullptr && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  if (*kind == kOrdaUnknown) {
    int error = 0;
    const bool sock = isSocket(fd, &error);
    if (error)
      return -1;
    if (!sock)
      *kind = kOrdaPlain;
    else if (T0set_nonblock(fd) == 0)
      *kind = kOrdaSocket;
    // else: a socket whose flags did not change; asked again next time
  }
  if (*kind == kOrdaPlain)
    return plain(fd, buffer, n);
  if (*kind == kOrdaPlainQuiet)
    return quiet(fd, buffer, n);
  struct timeval t {};
  (void)T0ordaset_timeout(&t);
  return timed(fd, buffer, n, &t);
}

} // namespace

int T0ordawriteKnown(int fd, const void *data, int n, T0OrdaKind *kind) {
  T0OrdaKind unknown = kOrdaUnknown;
  return ordaMove(fd, data, n, T0writepn, replyWrite, kind != nullptr ? kind : &unknown,
                  T0writen);
}

int T0ordawrite(int fd, const void *data, int n) {
  return T0ordawriteKnown(fd, data, n, nullptr);
}

#ifdef TV_TEST_HOOKS
void T0ordaResetForTest(void) { replyClock() = ReplyClock{}; }
#endif

int T0ordaread(int fd, void *buffer, int n) {
  T0OrdaKind unknown = kOrdaUnknown;
  return ordaMove(fd, buffer, n, T0readn, T0readtn, &unknown, T0readn);
}

// ---- Twins ----

int t0ordawrite_(const int *fd, const void *data, const int *n) {
  if (fd == nullptr || n == nullptr)
    return -1;
  return T0ordawrite(*fd, data, *n);
}

int t0ordaread_(const int *fd, void *buffer, const int *n) {
  if (fd == nullptr || n == nullptr)
    return -1;
  return T0ordaread(*fd, buffer, *n);
}

int t0ordaclose_(const int *fd) {
  if (fd == nullptr)
    return -1;
  return ::close(*fd);
}

int t0syswrite_(const int *fd, const char *text, const int *len) {
  if (fd == nullptr || text == nullptr || len == nullptr || *len < 0)
    return -1;
  return static_cast<int>(::write(*fd, text, static_cast<size_t>(*len)));
}
