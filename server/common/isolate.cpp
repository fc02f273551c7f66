// isolate.cpp - the examination of data files in a child process, shared by both servers.
//
// Exports IsolatedWorker, ScanMemoryLimit, ReadThrough, NotRegularFile, TraceNotRegular and
// TraceChildEnd. A damaged data file can make the HDF4 or netCDF library read or write out of
// bounds, free memory twice, loop, or allocate what a spoiled header claims; run in the server
// process, that ends or stalls the process and cuts the reply off without a trailer. The files are
// therefore opened and read in a child forked from the server, which itself never calls the
// data library: the child sends back a plain fixed-size record per request and ends with
// _exit, and the server only reads those records. Nothing here is process-wide; every
// descriptor is closed and every child reaped when its worker ends.
//
// The channel is a stream socket pair: the server sends a 4-byte length (host order) and the
// request; the child answers with the record and a tail (the end of its trace so far and one
// byte, 1 when it stays for another request). The server keeps a window of requests in the
// channel, so the child goes on to the next file while the server handles a record.
//
// The child's trace lines go to a memory file that takes the place of the trace descriptor in
// the child; the server copies them into its trace when it hands out the record they belong
// to (and, when a child ends without a record, before its own line telling how it ended).
//
// Memory bound: RLIMIT_AS in the child. AddressSanitizer reserves terabytes of address space
// for its shadow memory, so in a sanitizer build an address-space bound would fail every
// allocation; there the server watches the child's resident memory instead while it waits
// for a record, and kills the child once it passes the bound (kOverMemory).
#include "isolate.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tv/base.h"
#include "tv/driver.h"
#include "tv/trace.h"

#if defined(__SANITIZE_ADDRESS__)
#define TV_ISOLATE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_ISOLATE_ASAN 1
#endif
#endif
#ifndef TV_ISOLATE_ASAN
#define TV_ISOLATE_ASAN 0
#endif

namespace {

// Exit statuses of a child that could not do its part (a job never sets one).
constexpr int kChildNoDevNull = 125; // /dev/null could not be put on descriptors 0 and 1
constexpr int kChildThrew = 124;     // the job let an exception out
constexpr int kChildChannel = 123;   // the channel failed, or a request was not readable
constexpr int kChildSetUp = 122;     // descriptors or limits could not be set up

// The longest request a child accepts.
constexpr uint32_t kMaxRequest = 1u << 20;

// At most this many requests, and this many bytes of them, are in the channel at once: the
// child's records of a full window fit the socket's buffer, so neither side can block the
// other's writes.
constexpr size_t kWindow = 32;
constexpr size_t kWindowBytes = 16384;

// How often the server looks at a child's memory while it waits (sanitizer builds).
constexpr int kWatchMs = 50;

// The gathered trace is emptied once this much of it was copied and no request is out.
constexpr uint64_t kCaptureReset = 256 * 1024;

// What follows each record in the channel.
struct Tail {
  uint64_t traceEnd; // bytes in the child's trace file after the job
  uint8_t stay;      // 1 when the child serves a further request
  uint8_t pad[7];
};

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

// Resident bytes of process pid, or 0 when they cannot be read.
uint64_t ResidentBytes(pid_t pid) {
  char name[64];
  std::snprintf(name, sizeof name, "/proc/%d/statm", static_cast<int>(pid));
  FILE *f = std::fopen(name, "re");
  if (f == nullptr)
    return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (got != 2)
    return 0;
  return resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

constexpr long kFirstNapUs = 25;
constexpr long kLastNapUs = 1600;
constexpr long kDeadlinePassed = -1;
constexpr long kMemoryPassed = -2;

// Reads into buffer[*have, cap) until at least want bytes are there or the deadline passes
// (the server's side), taking whatever more the channel holds; with watch > 0, process watch
// may hold at most limit resident bytes meanwhile. For its first few milliseconds the wait is
// a series of short naps (growing from kFirstNapUs to kLastNapUs) between looks at the
// channel, not a sleep in poll: a record usually comes within a file's examination time, and
// a child whose server is not asleep on the channel does not have to wake it for every record
// (on a virtual machine that wake-up costs the child tens of microseconds per file). Longer
// waits sleep in poll. Returns 0 with *have >= want; 1 at the end
// of the channel or on an error (*have bytes there); kDeadlinePassed or kMemoryPassed.
long FillBy(int fd, char *buffer, size_t *have, size_t cap, size_t want, int64_t deadline,
            pid_t watch, uint64_t limit) {
  long napUs = kFirstNapUs;
  while (*have < want) {
    const int64_t left = deadline - NowMs();
    if (left <= 0)
      return kDeadlinePassed;
    if (napUs <= kLastNapUs) {
      pollfd now{fd, POLLIN, 0};
      if (::poll(&now, 1, 0) == 0) {
        const timespec nap{0, napUs * 1000};
        (void)::nanosleep(&nap, nullptr);
        napUs *= 2;
        continue;
      }
    }
    int wait = left > 1000000 ? 1000000 : static_cast<int>(left);
    if (watch > 0 && wait > kWatchMs)
      wait = kWatchMs;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, wait);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      if (watch > 0 && ResidentBytes(watch) > limit)
        return kMemoryPassed;
      continue;
    }
    if (ready < 0)
      return 1;
    const ssize_t r = ::read(fd, buffer + *have, cap - *have);
    if (r < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (r <= 0)
      return 1;
    *have += static_cast<size_t>(r);
  }
  return 0;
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

// Closes every descriptor but those of keep (ascending, no repeats, n of them).
void CloseAllBut(const int *keep, size_t n) {
  unsigned from = 0;
  for (size_t i = 0; i <= n; ++i) {
    const unsigned to = i < n ? static_cast<unsigned>(keep[i]) : ~0u;
    if (to > from && ::close_range(from, to - 1, 0) != 0) {
      // Without close_range: every descriptor the process lists in that range.
      const long max = ::sysconf(_SC_OPEN_MAX);
      const unsigned last = to - 1 < static_cast<unsigned>(max > 0 ? max - 1 : 65535)
                                ? to - 1
                                : static_cast<unsigned>(max > 0 ? max - 1 : 65535);
      for (unsigned fd = from; fd <= last; ++fd)
        (void)::close(static_cast<int>(fd));
    }
    from = to + 1;
  }
}

// What the child's serving thread needs. It lives on the child's first thread, so the
// buffers stay reachable from there whatever happens to the serving thread's stack.
struct ChildArgs {
  IsolatedJob job;
  void *ctx;
  size_t size;
  int channel;
  int trace;     // the trace descriptor (the gathering file), or -1
  char *answer;  // size + sizeof(Tail) bytes: the record and its tail
  char *in;      // requests as they came from the channel, grown as needed
  size_t inCap;  // bytes of in
  size_t inFrom; // the first byte not served yet
  size_t inTo;   // the end of what was read
};

// Makes n bytes from in[inFrom] available, reading whatever the channel holds. False at the
// end of the channel, on an error, or without memory.
bool Fetch(ChildArgs &a, size_t n) {
  if (a.inTo - a.inFrom >= n)
    return true;
  if (a.inFrom > 0) {
    std::memmove(a.in, a.in + a.inFrom, a.inTo - a.inFrom);
    a.inTo -= a.inFrom;
    a.inFrom = 0;
  }
  if (n > a.inCap) {
    const size_t cap = std::max({n, 2 * a.inCap, kWindowBytes + 1024});
    char *grown = static_cast<char *>(std::realloc(a.in, cap));
    if (grown == nullptr)
      return false;
    a.in = grown;
    a.inCap = cap;
  }
  while (a.inTo < n) {
    const ssize_t r = ::read(a.channel, a.in + a.inTo, a.inCap - a.inTo);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    a.inTo += static_cast<size_t>(r);
  }
  return true;
}

// Serves requests until the channel ends or a job says stop; ends the process, never returns.
void *ChildServe(void *arg) {
  ChildArgs &a = *static_cast<ChildArgs *>(arg);
  for (;;) {
    uint32_t len = 0;
    if (!Fetch(a, sizeof len))
      ::_exit(0); // the server is done with this child
    std::memcpy(&len, a.in + a.inFrom, sizeof len);
    if (len >= kMaxRequest || !Fetch(a, sizeof len + len))
      ::_exit(kChildChannel);
    if (a.inFrom + sizeof len + len >= a.inCap) {
      // No byte after the request in the buffer: room for its terminating NUL.
      char *grown = static_cast<char *>(std::realloc(a.in, a.inCap + 1));
      if (grown == nullptr)
        ::_exit(kChildChannel);
      a.in = grown;
      a.inCap += 1;
    }
    // The byte after the request (the start of the next one, if read) holds the NUL during
    // the job.
    char *request = a.in + a.inFrom + sizeof len;
    const char saved = request[len];
    request[len] = '\0';
    std::memset(a.answer, 0, a.size + sizeof(Tail));
    bool stay = false;
    try {
      stay = a.job(a.ctx, request, len, a.answer, a.size);
    } catch (...) {
      ::_exit(kChildThrew);
    }
    request[len] = saved;
    a.inFrom += sizeof len + len;
    Tail tail{};
    const off_t end = a.trace >= 0 ? ::lseek(a.trace, 0, SEEK_CUR) : 0;
    tail.traceEnd = end > 0 ? static_cast<uint64_t>(end) : 0;
    tail.stay = stay ? 1 : 0;
    std::memcpy(a.answer + a.size, &tail, sizeof tail);
    if (!SendAll(a.channel, a.answer, a.size + sizeof tail))
      ::_exit(kChildChannel);
    if (!stay)
      ::_exit(0);
  }
}

// The child's side: it dies with the server, puts /dev/null on descriptors 0 and 1 and the
// gathering file (when there is one) on the trace descriptor (-1 when the trace is off: that
// descriptor is closed too), closes every other descriptor but 2 and its channel, leaves the
// server's process name, takes its memory bound, then serves the requests on a thread of its
// own, so that a job that overruns its stack cannot overwrite the frames this process
// inherited from the server. Never returns.
[[noreturn]] void ChildRun(IsolatedJob job, void *ctx, size_t size, int channel, int trace,
                           int capture, pid_t server, uint64_t memory) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != server)
    ::_exit(kChildSetUp); // the server is already gone
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0)
    ::_exit(kChildNoDevNull);
  if (trace >= 0 && capture >= 0 && ::dup2(capture, trace) < 0)
    ::_exit(kChildSetUp);
  int keep[5] = {0, 1, 2, channel, trace};
  const size_t nkeep = trace > 2 && trace != channel ? 5 : 4;
  std::sort(keep, keep + nkeep);
  CloseAllBut(keep, nkeep);
  // Named once it holds none of the server's descriptors: a process named so is set up.
  (void)::prctl(PR_SET_NAME, kScanChildName);
#if !TV_ISOLATE_ASAN
  if (memory > 0) {
    const rlimit bound{memory, memory};
    if (::setrlimit(RLIMIT_AS, &bound) != 0)
      ::_exit(kChildSetUp);
  }
#else
  (void)memory; // watched by the server
#endif
  ChildArgs args{job,
                 ctx,
                 size,
                 channel,
                 trace > 2 ? trace : -1,
                 static_cast<char *>(std::malloc(size + sizeof(Tail))),
                 nullptr,
                 0,
                 0,
                 0};
  if (args.answer == nullptr)
    ::_exit(kChildChannel);
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, ChildServe, &args) != 0)
    (void)ChildServe(&args); // serve on this thread instead
  (void)::pthread_join(thread, nullptr);
  ::_exit(kChildChannel); // not reached: the serving thread ends the process
}

} // namespace

uint64_t ScanMemoryLimit() {
  long mib = kScanMemoryMiB;
  if (const char *text = std::getenv(kScanMemoryVariable)) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && v >= 0 && v <= (1L << 30))
      mib = v;
  }
  return static_cast<uint64_t>(mib) << 20;
}

int ReadThrough(const char *path) {
  const int fd = path != nullptr ? ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
  if (fd < 0)
    return path != nullptr ? errno : EINVAL;
  char buffer[16 * 1024];
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      continue;
    if (n < 0 && errno == EINTR)
      continue;
    error = n < 0 ? errno : 0;
    break;
  }
  ::close(fd);
  return error;
}

bool NotRegularFile(const char *path) {
  struct stat st {};
  return path != nullptr && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

void TraceNotRegular(const char *self, const char *path) {
  T0drvtrace("%s   SCAN SKIPPED, NOT A REGULAR FILE for file=%s", self, path);
}

void TraceChildEnd(const char *self, const IsolatedResult &how, const char *path) {
  switch (how.end) {
  case IsolatedEnd::kRecord:
    break;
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
  case IsolatedEnd::kOverMemory:
    T0drvtrace("%s   SCAN OVER MEMORY LIMIT (%d MiB) for file=%s", self, how.detail, path);
    break;
  case IsolatedEnd::kNotStarted:
    T0drvtrace("%s   SCAN NOT STARTED (errno %d) for file=%s", self, how.detail, path);
    break;
  }
}

IsolatedWorker::IsolatedWorker(IsolatedJob job, void *ctx, size_t size, int seconds)
    : job_(job), ctx_(ctx), size_(size), seconds_(seconds) {}

IsolatedWorker::~IsolatedWorker() { End(); }

int IsolatedWorker::Start(IsolatedResult *result) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  childActionSet_ = ::sigaction(SIGCHLD, &dfl, &previousChildAction_) == 0;
  // The child's trace lines are gathered while the trace is on; the file is opened now when
  // nothing was traced yet, so that the child never opens one of its own.
  trace_ = T0GetTraceFlag() != 0 ? T0traceFd(1) : T0traceFd(0);
  if (trace_ >= 0 && T0GetTraceFlag() != 0 && capture_ < 0)
    capture_ = ::memfd_create("tv-scan-trace", MFD_CLOEXEC);
  if (capture_ >= 0 && replayed_ > 0) {
    (void)!::ftruncate(capture_, 0);
    (void)::lseek(capture_, 0, SEEK_SET);
    replayed_ = 0;
  }
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *result = IsolatedResult{IsolatedEnd::kNotStarted, errno};
    Finish(true, nullptr);
    return -1;
  }
  const pid_t server = ::getpid();
  const uint64_t memory = ScanMemoryLimit();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *result = IsolatedResult{IsolatedEnd::kNotStarted, errno};
    ::close(ends[0]);
    ::close(ends[1]);
    Finish(true, nullptr);
    return -1;
  }
  if (pid == 0)
    // With the trace off the child keeps no trace descriptor; with it on and no gathering
    // file, it writes its lines to the trace itself.
    ChildRun(job_, ctx_, size_, ends[1], T0GetTraceFlag() != 0 ? trace_ : -1,
             T0GetTraceFlag() != 0 ? capture_ : -1, server, memory);
  ::close(ends[1]);
  pid_ = pid;
  channel_ = ends[0];
  served_ = 0;
  sent_ = 0;
  sentBytes_ = 0;
  return 0;
}

// Copies the child's trace lines up to byte end of the gathering file into the trace.
void IsolatedWorker::Replay(uint64_t end) {
  if (capture_ < 0 || trace_ < 0)
    return;
  char buffer[65536];
  while (replayed_ < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, end - replayed_));
    const ssize_t r = ::pread(capture_, buffer, want, static_cast<off_t>(replayed_));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    // Through the trace writer, so the child's lines count against the request's budget.
    T0traceAppendLines(buffer, static_cast<size_t>(r));
    replayed_ += static_cast<uint64_t>(r);
  }
  replayed_ = std::max(replayed_, end);
}

// Sends queued requests to the child while the window has room. False when the channel
// failed (the child is gone; reading tells how).
bool IsolatedWorker::Fill() {
  if (sent_ == 0 && capture_ >= 0 && replayed_ >= kCaptureReset) {
    // The child waits for a request: the gathered lines are all copied and can go.
    (void)!::ftruncate(capture_, 0);
    (void)::lseek(capture_, 0, SEEK_SET);
    replayed_ = 0;
  }
  // Topped up once half the window is answered, with one write for all it adds.
  if (sent_ > kWindow / 2 || sent_ >= queue_.size())
    return true;
  out_.clear();
  size_t add = sent_;
  while (add < queue_.size() && add < kWindow &&
         (add == 0 || sentBytes_ + queue_[add].size() <= kWindowBytes)) {
    const std::string &r = queue_[add];
    const uint32_t header = static_cast<uint32_t>(r.size());
    out_.append(reinterpret_cast<const char *>(&header), sizeof header);
    out_.append(r);
    sentBytes_ += r.size();
    ++add;
  }
  sent_ = add;
  return SendAll(channel_, out_.data(), out_.size());
}

// Closes the channel, reaps the child (at once by SIGKILL when killNow, else after the bound)
// and restores SIGCHLD; with a result, records how a child that sent no whole record ended.
// The child's trace lines not copied yet are copied first.
void IsolatedWorker::Finish(bool killNow, IsolatedResult *result) {
  if (channel_ >= 0)
    ::close(channel_);
  channel_ = -1;
  if (pid_ > 0) {
    int status = 0;
    bool killed = false;
    const bool reaped =
        Reap(pid_, killNow ? NowMs() : NowMs() + int64_t{seconds_} * 1000, &status, &killed);
    if (result != nullptr && result->end != IsolatedEnd::kOverMemory) {
      if (killed)
        *result = IsolatedResult{IsolatedEnd::kTimedOut, seconds_};
      else if (reaped && WIFSIGNALED(status))
        *result = IsolatedResult{IsolatedEnd::kSignalled, WTERMSIG(status)};
      else if (reaped && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        *result = IsolatedResult{IsolatedEnd::kExited, WEXITSTATUS(status)};
    }
    struct stat st {};
    if (capture_ >= 0 && ::fstat(capture_, &st) == 0)
      Replay(static_cast<uint64_t>(st.st_size));
  }
  pid_ = -1;
  served_ = 0;
  sent_ = 0;
  sentBytes_ = 0;
  inFrom_ = 0;
  inTo_ = 0;
  trace_ = -1;
  if (childActionSet_)
    (void)::sigaction(SIGCHLD, &previousChildAction_, nullptr);
  childActionSet_ = false;
}

void IsolatedWorker::End() {
  Finish(false, nullptr);
  queue_.clear();
  if (capture_ >= 0)
    ::close(capture_);
  capture_ = -1;
  replayed_ = 0;
}

void IsolatedWorker::Restart() {
  std::deque<std::string> rest;
  rest.swap(queue_);
  Finish(true, nullptr);
  queue_.swap(rest);
}

int IsolatedWorker::Submit(const void *request, size_t length) {
  if (request == nullptr || length >= kMaxRequest)
    return kBadParameter;
  try {
    queue_.emplace_back(static_cast<const char *>(request), length);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
  return 0;
}

int IsolatedWorker::Skip() {
  if (queue_.empty())
    return kBadParameter;
  if (pid_ > 0 && sent_ > 0)
    return -1;
  queue_.pop_front();
  return 0;
}

int IsolatedWorker::Retry() {
  if (!hasFailed_)
    return -1;
  try {
    queue_.push_front(failed_);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
  hasFailed_ = false;
  return 0;
}

int IsolatedWorker::Next(void *record, IsolatedResult *result, bool *reused) {
  if (job_ == nullptr || size_ == 0 || seconds_ < 1 || record == nullptr || result == nullptr ||
      reused == nullptr || queue_.empty())
    return kBadParameter;
  *reused = false;
  if (pid_ < 0 && Start(result) != 0) {
    failed_.swap(queue_.front());
    hasFailed_ = true;
    queue_.pop_front();
    return -1;
  }
  *reused = served_ > 0;
  const int64_t deadline = NowMs() + int64_t{seconds_} * 1000;
  const uint64_t memory = ScanMemoryLimit();
  const pid_t watch = TV_ISOLATE_ASAN && memory > 0 ? pid_ : -1;
  const size_t need = size_ + sizeof(Tail);
  if (in_.size() < kWindow * need)
    in_.resize(kWindow * need);
  if (inFrom_ > 0 && inTo_ - inFrom_ < need) {
    std::memmove(in_.data(), in_.data() + inFrom_, inTo_ - inFrom_);
    inTo_ -= inFrom_;
    inFrom_ = 0;
  }
  long got = 0;
  Tail tail{};
  if (Fill()) {
    size_t have = inTo_;
    const long rc =
        FillBy(channel_, in_.data(), &have, in_.size(), inFrom_ + need, deadline, watch, memory);
    inTo_ = have;
    got = rc < 0 ? rc : static_cast<long>(std::min(inTo_ - inFrom_, need));
    if (got == static_cast<long>(need)) {
      std::memcpy(record, in_.data() + inFrom_, size_);
      std::memcpy(&tail, in_.data() + inFrom_ + size_, sizeof tail);
      inFrom_ += need;
    }
  }
  if (got == static_cast<long>(size_ + sizeof tail)) {
    Replay(tail.traceEnd);
    ++served_;
    sentBytes_ -= queue_.front().size();
    --sent_;
    queue_.pop_front();
    *result = IsolatedResult{IsolatedEnd::kRecord, 0};
    if (tail.stay != 1) {
      // The child leaves after this record: the requests already sent to it wait for the next.
      std::deque<std::string> rest;
      rest.swap(queue_);
      Finish(false, nullptr);
      queue_.swap(rest);
    }
    return 0;
  }
  // No whole answer: the child is killed now when a bound passed, else it has ended (or
  // closed its side) and gets the bound to be reaped.
  if (got == kDeadlinePassed)
    *result = IsolatedResult{IsolatedEnd::kTimedOut, seconds_};
  else if (got == kMemoryPassed)
    *result = IsolatedResult{IsolatedEnd::kOverMemory, static_cast<int>(memory >> 20)};
  else
    *result = IsolatedResult{IsolatedEnd::kBadRecord, static_cast<int>(got)};
  failed_.swap(queue_.front());
  hasFailed_ = true;
  queue_.pop_front();
  std::deque<std::string> rest;
  rest.swap(queue_);
  Finish(got < 0, result);
  queue_.swap(rest);
  return -1;
}

int IsolatedWorker::Run(const char *request, void *record, IsolatedResult *result, bool *reused) {
  if (request == nullptr || !queue_.empty())
    return kBadParameter;
  if (job_ == nullptr || size_ == 0 || seconds_ < 1 || record == nullptr || result == nullptr ||
      reused == nullptr)
    return kBadParameter;
  const int rc = Submit(request, std::strlen(request));
  if (rc != 0)
    return rc;
  return Next(record, result, reused);
}
