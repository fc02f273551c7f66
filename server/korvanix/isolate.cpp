// isolate.cpp - the HDF scans of korvanix's granules in a child process.
//
// Exports IsolatedWorker, GranuleScanner and ScanGranuleIsolated. A damaged granule can make
// the HDF4 library read or write out of bounds, free memory twice or leave its own state
// broken for the next open; run in the server process, that ends the process and cuts the
// reply off without a trailer. The granules are therefore opened and scanned in a child
// forked from the server, which itself never calls the library: the child sends back a
// plain fixed-size record per granule and ends with _exit, and the server only reads those
// records. A child is kept for the next granule only while its scans succeed. Nothing here
// is process-wide; every descriptor is closed and every child reaped when its worker ends.
//
// The channel is a stream socket pair: the server sends a 4-byte length (host order) and the
// request text; the child answers with the record and one byte, 1 when it stays for another
// request.
#include "isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modscan.h"
#include "tv/base.h"
#include "tv/driver.h"

namespace {

// Exit statuses of a child that could not do its part (a job never sets one).
constexpr int kChildNoDevNull = 125; // /dev/null could not be put on descriptors 0 and 1
constexpr int kChildThrew = 124;     // the job let an exception out
constexpr int kChildChannel = 123;   // the channel failed, or a request was not readable

// The longest request a child accepts (a path name).
constexpr uint32_t kMaxRequest = 1u << 20;

// Milliseconds of the monotonic clock.
int64_t NowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Writes all n bytes; false when the channel failed (never raises SIGPIPE).
bool SendAll(int fd, const void *data, size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads n bytes, waiting without a bound (the child's side). False at the end of the channel
// or on an error.
bool ReceiveAll(int fd, void *data, size_t n) {
  char *p = static_cast<char *>(data);
  while (n > 0) {
    const ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Reads up to n bytes until the deadline (the server's side). Returns the bytes read (fewer
// than n at the end of the channel or on an error), or -1 when the deadline passed first.
long ReceiveBy(int fd, void *data, size_t n, int64_t deadline) {
  char *p = static_cast<char *>(data);
  size_t got = 0;
  while (got < n) {
    const int64_t left = deadline - NowMs();
    if (left <= 0)
      return -1;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, left > 1000000 ? 1000000 : static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0)
      return -1;
    if (ready < 0)
      break;
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (r <= 0)
      break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

// Waits for pid until the deadline, then kills it (SIGKILL) and waits on; always reaps it.
// Returns true with *status set once reaped, false when waitpid cannot report it.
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

// What the child's serving thread needs. It lives on the child's first thread, so the
// buffers stay reachable from there whatever happens to the serving thread's stack.
struct ChildArgs {
  IsolatedJob job;
  void *ctx;
  size_t size;
  int channel;
  char *answer;  // size + 1 bytes: the record and the stay byte
  char *request; // the current request, grown as needed
};

// Serves requests until the channel ends or a job says stop; ends the process, never returns.
void *ChildServe(void *arg) {
  ChildArgs &a = *static_cast<ChildArgs *>(arg);
  for (;;) {
    uint32_t len = 0;
    if (!ReceiveAll(a.channel, &len, sizeof len))
      ::_exit(0); // the server is done with this child
    char *grown =
        len < kMaxRequest ? static_cast<char *>(std::realloc(a.request, len + 1)) : nullptr;
    if (grown == nullptr)
      ::_exit(kChildChannel);
    a.request = grown;
    if (!ReceiveAll(a.channel, a.request, len))
      ::_exit(kChildChannel);
    a.request[len] = '\0';
    std::memset(a.answer, 0, a.size + 1);
    bool stay = false;
    try {
      stay = a.job(a.ctx, a.request, a.answer, a.size);
    } catch (...) {
      ::_exit(kChildThrew);
    }
    a.answer[a.size] = stay ? 1 : 0;
    if (!SendAll(a.channel, a.answer, a.size + 1))
      ::_exit(kChildChannel);
    if (!stay)
      ::_exit(0);
  }
}

// The child's side: descriptors 0 and 1 on /dev/null, then the requests are served on a
// thread of its own, so that a job that overruns its stack cannot overwrite the frames this
// process inherited from the server. Never returns.
[[noreturn]] void ChildRun(IsolatedJob job, void *ctx, size_t size, int channel) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0)
    ::_exit(kChildNoDevNull);
  if (null > 1)
    ::close(null);
  ChildArgs args{job, ctx, size, channel, static_cast<char *>(std::malloc(size + 1)), nullptr};
  if (args.answer == nullptr)
    ::_exit(kChildChannel);
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, ChildServe, &args) != 0)
    (void)ChildServe(&args); // serve on this thread instead
  (void)::pthread_join(thread, nullptr);
  ::_exit(kChildChannel); // not reached: the serving thread ends the process
}

// What a granule's child sends back.
constexpr uint32_t kScanRecordMagic = 0x4d534352u; // "MSCR"

struct ScanRecord {
  uint32_t magic; // kScanRecordMagic once the child got to the end of its work
  int32_t open;   // ModsFile::Open: 0, -1 or -2
  int32_t scan;   // ModsFile::Scan when the open succeeded: 0 or kOutOfMemory
  GranuleScan values;
};

// The child's job: open, scan and close the granule named by the request, tracing as the
// scan does. The child stays only when the open and the scan succeeded.
bool ScanInChild(void *ctx, const char *path, void *record, size_t) {
  const char *self = static_cast<const char *>(ctx);
  ScanRecord *rec = static_cast<ScanRecord *>(record);
  ModsFile file;
  rec->open = file.Open(self, path);
  if (rec->open == 0)
    rec->scan = file.Scan(self, path, &rec->values);
  file.Close();
  rec->magic = kScanRecordMagic;
  return rec->open == 0 && rec->scan == 0;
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

IsolatedWorker::IsolatedWorker(IsolatedJob job, void *ctx, size_t size, int seconds)
    : job_(job), ctx_(ctx), size_(size), seconds_(seconds) {}

IsolatedWorker::~IsolatedWorker() { End(); }

int IsolatedWorker::Start(IsolatedResult *result) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  childActionSet_ = ::sigaction(SIGCHLD, &dfl, &previousChildAction_) == 0;
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *result = IsolatedResult{IsolatedEnd::kNotStarted, errno};
    Finish(true, nullptr);
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    *result = IsolatedResult{IsolatedEnd::kNotStarted, errno};
    ::close(ends[0]);
    ::close(ends[1]);
    Finish(true, nullptr);
    return -1;
  }
  if (pid == 0) {
    ::close(ends[0]);
    ChildRun(job_, ctx_, size_, ends[1]);
  }
  ::close(ends[1]);
  pid_ = pid;
  channel_ = ends[0];
  served_ = 0;
  return 0;
}

// Closes the channel, reaps the child (at once by SIGKILL when killNow, else after the bound)
// and restores SIGCHLD; with a result, records how a child that sent no whole record ended.
void IsolatedWorker::Finish(bool killNow, IsolatedResult *result) {
  if (channel_ >= 0)
    ::close(channel_);
  channel_ = -1;
  if (pid_ > 0) {
    int status = 0;
    bool killed = false;
    const bool reaped =
        Reap(pid_, killNow ? NowMs() : NowMs() + int64_t{seconds_} * 1000, &status, &killed);
    if (result != nullptr) {
      if (killed)
        *result = IsolatedResult{IsolatedEnd::kTimedOut, seconds_};
      else if (reaped && WIFSIGNALED(status))
        *result = IsolatedResult{IsolatedEnd::kSignalled, WTERMSIG(status)};
      else if (reaped && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        *result = IsolatedResult{IsolatedEnd::kExited, WEXITSTATUS(status)};
    }
  }
  pid_ = -1;
  served_ = 0;
  if (childActionSet_)
    (void)::sigaction(SIGCHLD, &previousChildAction_, nullptr);
  childActionSet_ = false;
}

void IsolatedWorker::End() { Finish(false, nullptr); }

int IsolatedWorker::Run(const char *request, void *record, IsolatedResult *result, bool *reused) {
  if (job_ == nullptr || size_ == 0 || seconds_ < 1 || request == nullptr || record == nullptr ||
      result == nullptr || reused == nullptr)
    return kBadParameter;
  *reused = false;
  const size_t len = std::strlen(request);
  if (len >= kMaxRequest)
    return kBadParameter;
  if (pid_ < 0 && Start(result) != 0)
    return -1;
  *reused = served_ > 0;
  const int64_t deadline = NowMs() + int64_t{seconds_} * 1000;
  const uint32_t header = static_cast<uint32_t>(len);
  long got = 0;
  char stay = 0;
  if (SendAll(channel_, &header, sizeof header) && SendAll(channel_, request, len)) {
    got = ReceiveBy(channel_, record, size_, deadline);
    if (got == static_cast<long>(size_))
      got += ReceiveBy(channel_, &stay, 1, deadline) == 1 ? 1 : 0;
  }
  if (got == static_cast<long>(size_) + 1) {
    ++served_;
    *result = IsolatedResult{IsolatedEnd::kRecord, 0};
    if (stay != 1)
      End();
    return 0;
  }
  // No whole answer: the child is killed now when the bound passed, else it has ended (or
  // closed its side) and gets the bound to be reaped.
  *result = IsolatedResult{IsolatedEnd::kBadRecord, got < 0 ? 0 : static_cast<int>(got)};
  if (got < 0)
    *result = IsolatedResult{IsolatedEnd::kTimedOut, seconds_};
  Finish(got < 0, result);
  return -1;
}

GranuleScanner::GranuleScanner(const char *self, int seconds)
    : self_(self), worker_(ScanInChild, const_cast<char *>(self), sizeof(ScanRecord), seconds) {}

int GranuleScanner::Scan(const char *path, GranuleScan *scan) {
  if (self_ == nullptr || path == nullptr || scan == nullptr)
    return kBadParameter;
  GranuleScanReset(scan);
  ScanRecord rec{};
  IsolatedResult how{};
  for (;;) {
    bool reused = false;
    int rc = worker_.Run(path, &rec, &how, &reused);
    if (rc == kBadParameter)
      return kBadParameter;
    if (rc == 0 && !RecordIsSound(rec)) {
      worker_.End();
      how = IsolatedResult{IsolatedEnd::kBadRecord, static_cast<int>(sizeof rec)};
      rc = -1;
    }
    if (rc == 0 || !reused)
      break;
    // A child that had served earlier granules failed: the file gets a fresh child, since the
    // failure may come from what an earlier granule left in the library.
  }
  if (how.end != IsolatedEnd::kRecord) {
    switch (how.end) {
    case IsolatedEnd::kSignalled:
      T0drvtrace("%s   SCAN ENDED BY SIGNAL %d for file=%s", self_, how.detail, path);
      break;
    case IsolatedEnd::kExited:
      T0drvtrace("%s   SCAN ENDED WITH STATUS %d for file=%s", self_, how.detail, path);
      break;
    case IsolatedEnd::kTimedOut:
      T0drvtrace("%s   SCAN TIMED OUT AFTER %d SECONDS for file=%s", self_, how.detail, path);
      break;
    case IsolatedEnd::kBadRecord:
      T0drvtrace("%s   SCAN RECORD BAD (%d bytes) for file=%s", self_, how.detail, path);
      break;
    default:
      T0drvtrace("%s   SCAN NOT STARTED (errno %d) for file=%s", self_, how.detail, path);
      break;
    }
    T0drvtrace("%s   START: FAILED for %s", self_, path);
    return -1;
  }
  if (rec.open != 0)
    return rec.open; // the child traced the failed open itself
  if (rec.scan == kOutOfMemory)
    return kOutOfMemory;
  *scan = rec.values;
  return 0;
}

int ScanGranuleIsolated(const char *self, const char *path, GranuleScan *scan, int seconds) {
  if (self == nullptr)
    return kBadParameter;
  GranuleScanner scanner(self, seconds);
  return scanner.Scan(path, scan);
}
