// tmichild.h - pelixond examines and reads its TMI files in a child process (the isolation
// both servers share, isolate.h), so that a file which makes the netCDF library crash, hang or
// eat memory is skipped like one that does not open. Names no netCDF type.
//
// Requests are queued ahead (the first pass queues every file, the second every position that
// passes the filters) and travel to the child many at a time; the answers are taken in the
// order they were queued, and the child's trace lines reach the trace when its answer is taken.
#ifndef PELIXOND_TMICHILD_H
#define PELIXOND_TMICHILD_H

#include "isolate.h"
#include "tmidir.h"
#include "tmitable.h"

class TmiScanner {
public:
  explicit TmiScanner(int seconds = kScanSeconds);

  // First pass: queues the examination of path (TmiExamineFile). Returns 0, kBadParameter for
  // a null path, kOutOfMemory.
  [[nodiscard]] int QueueExamine(const char *path);

  // The answer to the oldest queued request, which must be QueueExamine(path): 0 with date,
  // time, lines and elements of *entry set (traced by the child as TmiExamineFile does); -1
  // when the file did not open ("START: FAILED for <path>" traced; a file that is not a regular
  // file, or whose child ended without an answer, first gets the line that tells so).
  [[nodiscard]] int TakeExamine(const char *path, TmiEntry *entry);

  // Second pass: queues the reading of path (TmiFile::Read with the size of entry). Returns
  // 0, kBadParameter for a null path, kOutOfMemory.
  [[nodiscard]] int QueueRead(const char *path, const TmiEntry &entry);

  // The answer to the oldest queued request, which must be QueueRead(path, ...): 0 with
  // *image filled ("OPEN: SUCCESS for <path>" and the reading's lines traced); -1 when the file
  // did not open ("OPEN: FAILED for <path>" traced, after the line telling why when it was not
  // a regular file or its child ended without an answer).
  [[nodiscard]] int TakeRead(const char *path, TmiImage *image);

  // Requests queued and not yet taken.
  size_t Queued() const { return worker_.Queued(); }

  // Ends the child (also done when the scanner goes).
  void End() { worker_.End(); }

private:
  int Take(const char *path, void *record);

  IsolatedWorker worker_;
};

#endif
