// isolate.cpp - the HDF scan of a granule in a child process of its own.
//
// Exports RunIsolated and ScanGranuleIsolated. A damaged granule can make the HDF4 library
// read or write out of bounds, free memory twice or leave its own state broken for the next
// open; run in the server process, that ends the process and cuts the reply off without a
// trailer. Each granule is therefore opened and scanned in a fresh child forked from a
// process that has never called the library: the child sends back a plain fixed-size
// record and ends with _exit, and the server only reads that record. Nothing here keeps
// state between calls; every pipe end is closed and every child reaped before a call returns.
#include "isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "modscan.h"
#include "tv/base.h"
#include "tv/driver.h"

namespace {

// Exit statuses of a child that could not do its part (the work itself never sets one).
constexpr int kChildNoDevNull = 125; // /dev/null could not be put on descriptors 0 and 1
constexpr int kChildThrew = 124;     // the work let an exception out
constexpr int kChildWriteFailed = 123;

// Owns one descriptor; Close() gives it up early.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// Puts the default action on SIGCHLD while it lives, so that waitpid can report the child even
// when the server was started with SIGCHLD ignored; the previous action comes back after.
class DefaultChildSignal {
public:
  DefaultChildSignal() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    saved_ = ::sigaction(SIGCHLD, &dfl, &previous_) == 0;
  }
  ~DefaultChildSignal() {
    if (saved_)
      (void)::sigaction(SIGCHLD, &previous_, nullptr);
  }
  DefaultChildSignal(const DefaultChildSignal &) = delete;
  DefaultChildSignal &operator=(const DefaultChildSignal &) = delete;

private:
  struct sigaction previous_ {};
  bool saved_ = false;
};

// Milliseconds of the monotonic clock.
int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// The child's side: never returns.
[[noreturn]] void ChildRun(IsolatedWork work, void *ctx, void *record, size_t size, int out) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0)
    ::_exit(kChildNoDevNull);
  if (null > 1)
    ::close(null);
  std::memset(record, 0, size);
  try {
    work(ctx, record, size);
  } catch (...) {
    ::_exit(kChildThrew);
  }
  const char *p = static_cast<const char *>(record);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(out, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ::_exit(kChildWriteFailed);
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::_exit(0);
}

// Reads from in into record until size + 1 bytes came (one too many), the pipe ends or the
// deadline passes. Returns the bytes read, or -1 when the deadline passed first.
long ReadRecord(int in, void *record, size_t size, int64_t deadline) {
  char *dst = static_cast<char *>(record);
  size_t got = 0;
  char extra = 0;
  while (got <= size) {
    const int64_t left = deadline - NowMs();
    if (left <= 0)
      return -1;
    pollfd pfd{in, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, left > 1000000 ? 1000000 : static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
      return -1;
    if (ready < 0)
      break;
    char *to = got < size ? dst + got : &extra;
    const size_t want = got < size ? size - got : 1;
    const ssize_t n = ::read(in, to, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      break; // the end of the pipe (or a read error: the same for the record)
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

// Waits for pid until the deadline, killing it (SIGKILL) when the deadline passes, and always
// reaps it. Returns true with *status set once the child was reaped, false when waitpid
// cannot report it (SIGCHLD ignored: the system reaped it). *killed tells whether it was.
bool Reap(pid_t pid, int64_t deadline, int *status, bool *killed) {
  long pauseUs = 20;
  for (;;) {
    const pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid)
      return true;
    if (r < 0 && errno == EINTR)
      continue;
    if (r < 0)
      return false;
    if (NowMs() >= deadline) {
      (void)::kill(pid, SIGKILL);
      *killed = true;
      for (;;) {
        const pid_t w = ::waitpid(pid, status, 0);
        if (w == pid)
          return true;
        if (w < 0 && errno != EINTR)
          return false;
      }
    }
    timespec nap{0, pauseUs * 1000};
    ::nanosleep(&nap, nullptr);
    if (pauseUs < 10000)
      pauseUs *= 2;
  }
}

// What the granule's child sends back.
constexpr uint32_t kScanRecordMagic = 0x4d534352u; // "MSCR"

struct ScanRecord {
  uint32_t magic; // kScanRecordMagic once the child got to the end of its work
  int32_t open;   // ModsFile::Open: 0, -1 or -2
  int32_t scan;   // ModsFile::Scan when the open succeeded: 0 or kOutOfMemory
  GranuleScan values;
};

struct ScanJob {
  const char *self;
  const char *path;
};

// The child's work: open, scan and close the granule, tracing as the scan does.
void ScanInChild(void *ctx, void *record, size_t) {
  const ScanJob *job = static_cast<const ScanJob *>(ctx);
  ScanRecord *rec = static_cast<ScanRecord *>(record);
  ModsFile file;
  rec->open = file.Open(job->self, job->path);
  if (rec->open == 0)
    rec->scan = file.Scan(job->self, job->path, &rec->values);
  file.Close();
  rec->magic = kScanRecordMagic;
}

// True when the record is one a child that finished its work can send.
bool RecordIsSound(const ScanRecord &rec) {
  if (rec.magic != kScanRecordMagic)
    return false;
  if (rec.open != 0)
    return rec.open == -1 || rec.open == -2;
  if (rec.scan != 0 && rec.scan != kOutOfMemory)
    return false;
  const GranuleScan &v = rec.values;
  return v.nbands >= 0 && v.nbands <= kModsMaxBands;
}

} // namespace

int RunIsolated(IsolatedWork work, void *ctx, void *record, size_t size, int seconds,
                IsolatedResult *result) {
  if (work == nullptr || record == nullptr || size == 0 || seconds < 1 || result == nullptr)
    return kBadParameter;
  *result = IsolatedResult{IsolatedEnd::kNotStarted, 0};
  DefaultChildSignal childSignal;
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result->detail = errno;
    return -1;
  }
  Fd in(ends[0]);
  Fd out(ends[1]);
  const int64_t deadline = NowMs() + int64_t{seconds} * 1000;
  const pid_t pid = ::fork();
  if (pid < 0) {
    result->detail = errno;
    return -1;
  }
  if (pid == 0) {
    in.Close();
    ChildRun(work, ctx, record, size, out.get());
  }
  out.Close();

  const long got = ReadRecord(in.get(), record, size, deadline);
  in.Close();
  int status = 0;
  bool killed = false;
  // A child that has not ended the pipe by the deadline is killed at once.
  const bool reaped = Reap(pid, got < 0 ? NowMs() : deadline, &status, &killed);
  if (got >= 0 && static_cast<size_t>(got) == size) {
    // The whole record and then the end of the pipe: the work was done, however the child
    // ended afterwards (a memory checker may change its exit status).
    *result = IsolatedResult{IsolatedEnd::kRecord, 0};
    return 0;
  }
  if (got < 0 || killed)
    *result = IsolatedResult{IsolatedEnd::kTimedOut, seconds};
  else if (reaped && WIFSIGNALED(status))
    *result = IsolatedResult{IsolatedEnd::kSignalled, WTERMSIG(status)};
  else if (reaped && WIFEXITED(status) && WEXITSTATUS(status) != 0)
    *result = IsolatedResult{IsolatedEnd::kExited, WEXITSTATUS(status)};
  else
    *result = IsolatedResult{IsolatedEnd::kBadRecord, static_cast<int>(got)};
  return -1;
}

int ScanGranuleIsolated(const char *self, const char *path, GranuleScan *scan, int seconds) {
  if (self == nullptr || path == nullptr || scan == nullptr)
    return kBadParameter;
  GranuleScanReset(scan);
  ScanJob job{self, path};
  ScanRecord rec{};
  IsolatedResult how{};
  const int rc = RunIsolated(ScanInChild, &job, &rec, sizeof rec, seconds, &how);
  if (rc == kBadParameter)
    return kBadParameter;
  if (rc == 0 && !RecordIsSound(rec))
    how = IsolatedResult{IsolatedEnd::kBadRecord, static_cast<int>(sizeof rec)};
  if (how.end != IsolatedEnd::kRecord) {
    switch (how.end) {
    case IsolatedEnd::kSignalled:
      T0drvtrace("%s   SCAN ENDED BY SIGNAL %d for file=%s", self, how.detail, path);
      break;
    case IsolatedEnd::kExited:
      T0drvtrace("%s   SCAN ENDED WITH STATUS %d for file=%s", self, how.detail, path);
      break;
    case IsolatedEnd::kTimedOut:
      T0drvtrace("%s   SCAN TIMED OUT AFTER %d SECONDS for file=%s", self, how.detail, path);
      break;
    case IsolatedEnd::kBadRecord:
      T0drvtrace("%s   SCAN RECORD BAD (%d bytes) for file=%s", self, how.detail, path);
      break;
    default:
      T0drvtrace("%s   SCAN NOT STARTED (errno %d) for file=%s", self, how.detail, path);
      break;
    }
    T0drvtrace("%s   START: FAILED for %s", self, path);
    return -1;
  }
  if (rec.open != 0)
    return rec.open; // the child traced the failed open itself
  if (rec.scan == kOutOfMemory)
    return kOutOfMemory;
  *scan = rec.values;
  return 0;
}
