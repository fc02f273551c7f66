// modchild.h - korvanix scans its granules (ModsFile::Open, ModsFile::Scan, Close) in a child
// process (the isolation both servers share, isolate.h), so that a damaged file which makes the
// HDF4 library crash, abort, hang or eat memory costs only that file. The HDF code is linked
// in, or loaded as a module before the first child is forked (examiner.h). Names no HDF4 type.
#ifndef KORVANIX_MODCHILD_H
#define KORVANIX_MODCHILD_H

#include <deque>
#include <string>

#include "isolate.h"
#include "scanindex.h"

struct GranuleScan;

// Scans granules in a child process. The child's trace lines reach the trace in their place,
// so a good granule's trace is the same as from a scan in this process. A child serves further
// granules only while every open and scan in it succeeded (a failed open can leave the HDF4
// library broken for the next file); a file on which a reused child fails other than by the
// time bound is scanned once more in a fresh child, so no file pays for an earlier one.
class GranuleScanner {
public:
  // With an index, a granule whose record is there for the file as it is now is not scanned
  // again, and a scan's outcome is kept in the index (see scanindex.h) when it is the file's
  // own: an HDF result, or a rejection by the HDF library of a file that reads through; a
  // crash, a time or memory bound or a read error is not kept.
  explicit GranuleScanner(const char *self, int seconds = kScanSeconds, ScanIndex *index = nullptr);

  // Returns 0 with scan filled; -1 when the file did not open ("START: FAILED" traced; a file
  // that is not a regular file is not scanned and first traced as "SCAN SKIPPED, NOT A REGULAR
  // FILE"; a child that crashed, was killed or sent no sound record first traces how it ended,
  // see TraceChildEnd; when the HDF code could not be loaded, "SCAN NOT STARTED (<why>)" comes
  // first and nothing is kept in the index); -2 when its data sets could not be counted ("FILEINFO
  // FAILED" traced); kOutOfMemory when the scan ran out of memory; kBadParameter for a null path or
  // scan, or a scanner made with a null self. A result taken from the index traces nothing (lookups
  // are off while the trace is on).
  [[nodiscard]] int Scan(const char *path, GranuleScan *scan);

  // Queues the scan of path ahead: the child scans it while this process goes on with the
  // granules before it, and the Scan of path that follows the Scans of the paths queued
  // before it takes the answer. A Scan of another path than the oldest queued one drops
  // what was queued (and starts a fresh child). For a walk with the trace off: the child's
  // work then runs beside the directories and replies of the granules before. Returns 0;
  // kBadParameter for a null path or a scanner made with a null self; kOutOfMemory.
  [[nodiscard]] int Prefetch(const char *path);

  // Paths queued by Prefetch and not taken by Scan yet.
  size_t Prefetched() const { return ahead_.size(); }

  // The record of path's granule in the index agrees with a scan made now: 1 it agrees, 0 it
  // does not, -1 there is no record for the file as it is now (or no index); kOutOfMemory,
  // kBadParameter as Scan. The index is not changed.
  [[nodiscard]] int Check(const char *path);

  // Ends the child and drops what was queued ahead (also done when the scanner goes).
  void End() {
    worker_.End();
    ahead_.clear();
  }

private:
  // A granule queued ahead: its identity and kind (IdentifyFile), its record when the index
  // had it, or whether its scan was sent to the child.
  struct Ahead {
    std::string path;
    FileIdentity id;
    int kind;
    bool queued;
    std::string kept;
  };
  int Look(const char *path, FileIdentity *id, void *record, bool *found);
  int Examine(const char *path, int kind, void *record, bool queued);

  const char *self_;
  IsolatedWorker worker_;
  ScanIndex *index_;
  std::deque<Ahead> ahead_;
};

// One granule scanned by a scanner of its own (the child ends with the call): the results of
// GranuleScanner::Scan, and kBadParameter for a null self.
[[nodiscard]] int ScanGranuleIsolated(const char *self, const char *path, GranuleScan *scan,
                                      int seconds = kScanSeconds);

#endif
