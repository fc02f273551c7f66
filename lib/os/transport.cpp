// transport.cpp - the client stream writer and reader (see tv/transport.h).
//
// Exports T0ordawrite / T0ordaread and their helpers, the twins, and T0shortTransfer (the end
// of a process whose client stream came up short). On a socket every wait for the peer is
// bounded by the time-out of ORDATIMEOUT; each wait starts from its own copy of the time value, so
// no wait lasts longer than the configured time-out whatever the system does to the value. Waits
// use poll, which has no limit on descriptor numbers. Nothing here prints, except T0shortTransfer's
// line on descriptor 2 before it ends the process.
#include "tv/transport.h"

#include "shortxfer.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kDefaultTimeout = 120;        // seconds, when ORDATIMEOUT is unset
constexpr long kTimeoutCeiling = 100000000; // seconds; larger values are taken as this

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

} // namespace

// Writes "<who>: <what>(" n ") = " got "\n"-as-two-characters to descriptor 2 and ends the
// process with status 0 (a short transfer on the client connection).
void T0shortTransfer(const char *who, const char *what, int n, int got) {
  char line[96];
  int len = std::snprintf(line, sizeof line, "%s: %s(%12d) = %12d\\n", who, what, n, got);
  if (len > 0) {
    size_t m = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
    while (m > 0 && line[m - 1] == ' ')
      --m;
    ssize_t ignored = ::write(2, line, m);
    (void)ignored;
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

int T0writeptn(int fd, const void *data, int n, const struct timeval *t) {
  const char *p = static_cast<const char *>(data);
  int remaining = n;
  while (remaining > 0) {
    int c = T0writept(fd, p, remaining, t);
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
// descriptor made non-blocking) on a socket.
template <typename Buffer, typename Plain, typename Timed>
int ordaMove(int fd, Buffer buffer, int n, Plain plain, Timed timed) {
  if (n < 0 || (buffer == nullptr && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  int error = 0;
  bool sock = isSocket(fd, &error);
  if (error)
    return -1;
  if (!sock)
    return plain(fd, buffer, n);
  (void)T0set_nonblock(fd);
  struct timeval t {};
  (void)T0ordaset_timeout(&t);
  return timed(fd, buffer, n, &t);
}

} // namespace

int T0ordawrite(int fd, const void *data, int n) {
  return ordaMove(fd, data, n, T0writepn, T0writeptn);
}

int T0ordaread(int fd, void *buffer, int n) { return ordaMove(fd, buffer, n, T0readn, T0readtn); }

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
