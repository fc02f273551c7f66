// isolate.h - both servers examine their data files in a child process, so that a damaged file
// which makes the HDF4 or netCDF library crash, abort, hang or eat memory costs only that file.
//
// IsolatedWorker runs a job on one request after another in a forked child and hands back the
// fixed-size record of each; requests can be queued, so that many of them travel to the child
// in one exchange and the records stream back. The child has a bound on its memory and on the
// time of each request, dies with the server, holds no descriptor of the server but its channel
// and the trace, and does not carry the server's process name. Nothing here names an HDF4 or
// netCDF type.
#ifndef SERVER_COMMON_ISOLATE_H
#define SERVER_COMMON_ISOLATE_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Seconds one request may take in the child before the child is killed and the file counted
// as one that cannot be opened.
constexpr int kScanSeconds = 30;

// The memory a scan child may use, in MiB, unless the environment variable
// kScanMemoryVariable gives another positive number (0 there: no bound).
constexpr long kScanMemoryMiB = 1024;
constexpr const char *kScanMemoryVariable = "TV_SCAN_MEMORY_MB";

// The process name of a scan child: none of the texts by which the throttle counts servers.
constexpr const char *kScanChildName = "tv-scan";

// How a request to the child ended.
enum class IsolatedEnd {
  kRecord,     // the whole record came back
  kNotStarted, // no channel or no child (detail: errno); the job did not run
  // Without the whole record (the child is gone afterwards):
  kExited,     // exit status other than 0 (detail: the status)
  kSignalled,  // ended by a signal (detail: the signal number)
  kTimedOut,   // no whole record within the bound: killed (detail: the bound in seconds)
  kBadRecord,  // exit status 0 (or unknown) before the whole record (detail: bytes read)
  kOverMemory, // used more memory than its bound: killed (detail: the bound in MiB); only
               // where the bound is watched from the server (sanitizer builds, see isolate.cpp)
};

struct IsolatedResult {
  IsolatedEnd end;
  int detail;
};

// Job run in the child for one request (length bytes, followed by a NUL that is not counted):
// fills record (size bytes, zeroed before the call). Returns true when the same child may
// serve a further request; false ends the child once the record is sent.
using IsolatedJob = bool (*)(void *ctx, const char *request, size_t length, void *record,
                             size_t size);

// The memory bound of a scan child in bytes (kScanMemoryVariable or kScanMemoryMiB); 0 for
// none.
[[nodiscard]] uint64_t ScanMemoryLimit();

// True when path names something that exists but is not a regular file (a FIFO, a device, a
// socket, a directory): such a file is never handed to a data library, whose open could block
// on it. A path that cannot be examined gives false: the library's open reports it.
[[nodiscard]] bool NotRegularFile(const char *path);

// Whether the file at path reads through to its end with plain reads: 0 when it does, else the
// errno of the open or read that failed. Asked after a data library rejected a file: a file
// that cannot be read through may have been rejected for a passing fault of its storage.
[[nodiscard]] int ReadThrough(const char *path);

// Trace lines of the isolation, each "<self>   <text> for file=<path>": "SCAN SKIPPED, NOT A
// REGULAR FILE", or how a child that sent no record ended ("SCAN ENDED BY SIGNAL %d", "SCAN
// ENDED WITH STATUS %d", "SCAN TIMED OUT AFTER %d SECONDS", "SCAN RECORD BAD (%d bytes)",
// "SCAN OVER MEMORY LIMIT (%d MiB)", "SCAN NOT STARTED (errno %d)").
void TraceNotRegular(const char *self, const char *path);
void TraceChildEnd(const char *self, const IsolatedResult &how, const char *path);

// A child process that runs job(ctx, request, length, record, size) for one request after
// another. The child is forked when a request is to be sent and none runs, points descriptors
// 0 and 1 at /dev/null, keeps descriptor 2, its channel and (when the trace is on) the trace
// descriptor, closes every other, ends with _exit (no exit handlers, no stdio flush) and never
// outlives End() nor the server. Its trace lines are gathered and written into the server's
// trace when its record is handed out, so they keep their place among the server's own lines
// however far the child has run ahead. While a child runs, SIGCHLD has its default action, so
// that it can always be reaped.
class IsolatedWorker {
public:
  // ctx is used by the child's copy of this process only.
  IsolatedWorker(IsolatedJob job, void *ctx, size_t size, int seconds);
  ~IsolatedWorker();
  IsolatedWorker(const IsolatedWorker &) = delete;
  IsolatedWorker &operator=(const IsolatedWorker &) = delete;

  // Queues a request behind those not answered yet (copied; it goes to the child with the
  // next Next). Returns 0; kBadParameter for a null request or one of 1 MiB or more;
  // kOutOfMemory.
  [[nodiscard]] int Submit(const void *request, size_t length);

  // The answer to the oldest queued request: sends queued requests to the child (starting one
  // when none runs; up to a window of them at a time) and reads the record for at most
  // `seconds` seconds. Returns 0 with record filled; -1 when the child ended (or was killed)
  // without the whole record, or could not be started: *result tells how, the child is reaped
  // and the requests after this one wait for a fresh child; kBadParameter for a null record,
  // result or reused, nothing queued, or a worker made with a null job, a zero size or a bound
  // below 1. Either way the request leaves the queue. *reused tells whether the child had
  // served an earlier request.
  [[nodiscard]] int Next(void *record, IsolatedResult *result, bool *reused);

  // Puts the request that failed last back at the head of the queue, for a fresh child.
  // Returns 0; -1 when no request failed since the last call; kOutOfMemory.
  [[nodiscard]] int Retry();

  // Takes the oldest queued request out of the queue unanswered: one that no running child
  // was sent. Returns 0; -1 when a running child was sent it (its answer comes with Next);
  // kBadParameter when nothing is queued.
  [[nodiscard]] int Skip();

  // Whether a child runs (it may serve the next request it is sent).
  bool Running() const { return pid_ > 0; }

  // Submit (of a terminated text) and Next, on a worker with nothing queued (else
  // kBadParameter).
  [[nodiscard]] int Run(const char *request, void *record, IsolatedResult *result, bool *reused);

  // Requests queued and not yet answered.
  size_t Queued() const { return queue_.size(); }

  // Ends the child, if one runs: closes its channel, so that it leaves, and reaps it (killing
  // it after the bound). The queue is emptied and every descriptor of the worker closed.
  void End();

  // Kills the running child, if any, and reaps it; the queue stays, so that the requests it
  // was sent go to a fresh child. For an answer the caller does not trust.
  void Restart();

private:
  int Start(IsolatedResult *result);
  bool Fill();
  void Replay(uint64_t end);
  void Finish(bool killNow, IsolatedResult *result);

  IsolatedJob job_;
  void *ctx_;
  size_t size_;
  int seconds_;
  pid_t pid_ = -1;
  int channel_ = -1;
  int served_ = 0;
  std::deque<std::string> queue_; // requests not answered yet, oldest first
  size_t sent_ = 0;               // of them, sent to the running child (from the head)
  size_t sentBytes_ = 0;
  std::string out_;      // the requests of one top-up of the channel
  std::vector<char> in_; // answers as they came from the channel
  size_t inFrom_ = 0;    // the first byte of in_ not handed out
  size_t inTo_ = 0;      // the end of what was read
  std::string failed_;   // the request that failed last (for Retry)
  bool hasFailed_ = false;
  int trace_ = -1;        // the server's trace descriptor while a child runs, or -1
  int capture_ = -1;      // where the child's trace lines are gathered, or -1
  uint64_t replayed_ = 0; // bytes of capture_ already written into the trace
  struct sigaction previousChildAction_ {};
  bool childActionSet_ = false;
};

#endif
