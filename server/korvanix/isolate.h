// isolate.h - korvanix runs the HDF scan of each granule in a child process of its own, so that
// a damaged file which makes the HDF4 library crash, abort or hang costs only that file.
//
// RunIsolated is the general part (a work function in a forked child, its fixed-size record
// back through a pipe, a bound on the time); ScanGranuleIsolated is the granule scan built on
// it. Neither names an HDF4 type.
#ifndef KORVANIX_ISOLATE_H
#define KORVANIX_ISOLATE_H

#include <cstddef>

struct GranuleScan;

// Seconds a granule's scan may take before its child is killed and the file counted as one
// that cannot be opened.
constexpr int kScanSeconds = 30;

// How a child run ended.
enum class IsolatedEnd {
  kRecord,     // exactly the record came, then the end of the pipe (the child's own end
               // after that does not matter: the work was done)
  kNotStarted, // no pipe or no child (detail: errno); the work did not run
  // Without the whole record:
  kExited,    // exit status other than 0 (detail: the status)
  kSignalled, // ended by a signal (detail: the signal number)
  kTimedOut,  // the pipe still open at the bound (or the child still running then after a
              // short record): killed (detail: the bound in seconds)
  kBadRecord, // exit status 0 with fewer or more bytes than the record (detail: bytes read,
              // at most size + 1)
};

struct IsolatedResult {
  IsolatedEnd end;
  int detail;
};

// Work run in the child: fills record (size bytes, zeroed before the call). Whatever it
// returns, the record is sent as it stands.
using IsolatedWork = void (*)(void *ctx, void *record, size_t size);

// Forks a child that points descriptors 0 and 1 at /dev/null, runs work(ctx, record, size),
// writes the record into a pipe and ends with _exit(0) (no exit handlers, no stdio flush).
// The parent reads the record for at most `seconds` seconds, kills the child by its pid when
// the bound passes, and always reaps it (SIGCHLD has its default action meanwhile); both pipe
// ends are closed on every path. record holds
// the child's record only when the run ends in kRecord (otherwise its bytes are unspecified).
// Returns 0 for kRecord, -1 for any other end
// (*result says which), kBadParameter for a null work, record or result, a zero size or a
// bound below 1.
[[nodiscard]] int RunIsolated(IsolatedWork work, void *ctx, void *record, size_t size, int seconds,
                              IsolatedResult *result);

// The open and scan of one granule (ModsFile::Open, ModsFile::Scan, Close) run in a child
// through RunIsolated; the child writes its trace lines itself, in order, so a good granule's
// trace is the same as from an open and scan in this process. Returns 0 with scan filled;
// -1 when the file did not open ("START: FAILED" traced; a child that crashed, was killed,
// timed out or sent no valid record first traces how it ended: "SCAN ENDED BY SIGNAL %d",
// "SCAN ENDED WITH STATUS %d", "SCAN TIMED OUT AFTER %d SECONDS", "SCAN RECORD BAD (%d
// bytes)" or "SCAN NOT STARTED (errno %d)", each followed by " for file=<path>"); -2 when
// its data sets could not be counted ("FILEINFO FAILED" traced); kOutOfMemory when the scan
// ran out of memory; kBadParameter for a null self, path or scan. seconds bounds the child.
[[nodiscard]] int ScanGranuleIsolated(const char *self, const char *path, GranuleScan *scan,
                                      int seconds = kScanSeconds);

#endif
