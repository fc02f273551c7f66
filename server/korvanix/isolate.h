// isolate.h - korvanix runs the HDF scans of its granules in a child process, so that a
// damaged file which makes the HDF4 library crash, abort or hang costs only that file.
//
// IsolatedWorker is the general part (a job run in a forked child per request, its
// fixed-size record sent back, a bound on the time of each request); GranuleScanner is the
// granule scan built on it. Neither names an HDF4 type.
#ifndef KORVANIX_ISOLATE_H
#define KORVANIX_ISOLATE_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>

struct GranuleScan;

// Seconds a granule's scan may take before its child is killed and the file counted as one
// that cannot be opened.
constexpr int kScanSeconds = 30;

// How a request to the child ended.
enum class IsolatedEnd {
  kRecord,     // the whole record came back
  kNotStarted, // no channel or no child (detail: errno); the job did not run
  // Without the whole record (the child is gone afterwards):
  kExited,    // exit status other than 0 (detail: the status)
  kSignalled, // ended by a signal (detail: the signal number)
  kTimedOut,  // no whole record within the bound: killed (detail: the bound in seconds)
  kBadRecord, // exit status 0 (or unknown) before the whole record (detail: bytes read)
};

struct IsolatedResult {
  IsolatedEnd end;
  int detail;
};

// Job run in the child for one request (a terminated text): fills record (size bytes, zeroed
// before the call). Returns true when the same child may serve a further request; false ends
// the child once the record is sent.
using IsolatedJob = bool (*)(void *ctx, const char *request, void *record, size_t size);

// A child process that runs job(ctx, request, record, size) for one request after another.
// The child is forked on the first request (and again after it ended), points descriptors 0
// and 1 at /dev/null, ends with _exit (no exit handlers, no stdio flush) and never outlives
// End(). While a child runs, SIGCHLD has its default action, so that it can always be reaped.
class IsolatedWorker {
public:
  // ctx is used by the child's copy of this process only.
  IsolatedWorker(IsolatedJob job, void *ctx, size_t size, int seconds);
  ~IsolatedWorker();
  IsolatedWorker(const IsolatedWorker &) = delete;
  IsolatedWorker &operator=(const IsolatedWorker &) = delete;

  // Sends request to the child (starting one when none runs) and reads its record for at most
  // `seconds` seconds. Returns 0 with record filled (the child is ended when the job said so);
  // -1 when the child ended (or was killed) without the whole record, or could not be started:
  // *result tells how, and the child is reaped; kBadParameter for a null request, record,
  // result or reused, or a worker made with a null job, a zero size or a bound below 1.
  // *reused tells whether the child had served an earlier request.
  [[nodiscard]] int Run(const char *request, void *record, IsolatedResult *result, bool *reused);

  // Ends the child, if one runs: closes its channel, so that it leaves, and reaps it (killing
  // it after the bound). Every descriptor of the worker is closed.
  void End();

private:
  int Start(IsolatedResult *result);
  void Finish(bool killNow, IsolatedResult *result);

  IsolatedJob job_;
  void *ctx_;
  size_t size_;
  int seconds_;
  pid_t pid_ = -1;
  int channel_ = -1;
  int served_ = 0;
  struct sigaction previousChildAction_ {};
  bool childActionSet_ = false;
};

// Scans granules (ModsFile::Open, ModsFile::Scan, Close) in a child process. The child writes
// its trace lines itself, in order, so a good granule's trace is the same as from a scan in
// this process. A child serves further granules only while every open and scan in it
// succeeded (a failed open can leave the HDF4 library broken for the next file); a file on
// which a reused child fails is scanned once more in a fresh child, so no file pays for an
// earlier one.
class GranuleScanner {
public:
  explicit GranuleScanner(const char *self, int seconds = kScanSeconds);

  // Returns 0 with scan filled; -1 when the file did not open ("START: FAILED" traced; a child
  // that crashed, was killed, timed out or sent no sound record first traces how it ended:
  // "SCAN ENDED BY SIGNAL %d", "SCAN ENDED WITH STATUS %d", "SCAN TIMED OUT AFTER %d SECONDS",
  // "SCAN RECORD BAD (%d bytes)" or "SCAN NOT STARTED (errno %d)", each followed by
  // " for file=<path>"); -2 when its data sets could not be counted ("FILEINFO FAILED"
  // traced); kOutOfMemory when the scan ran out of memory; kBadParameter for a null path or
  // scan, or a scanner made with a null self.
  [[nodiscard]] int Scan(const char *path, GranuleScan *scan);

  // Ends the child (also done when the scanner goes).
  void End() { worker_.End(); }

private:
  const char *self_;
  IsolatedWorker worker_;
};

// One granule scanned by a scanner of its own (the child ends with the call): the results of
// GranuleScanner::Scan, and kBadParameter for a null self.
[[nodiscard]] int ScanGranuleIsolated(const char *self, const char *path, GranuleScan *scan,
                                      int seconds = kScanSeconds);

#endif
