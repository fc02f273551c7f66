// tmichild.h - pelixond examines and reads its TMI files in a child process (the isolation
// both servers share, isolate.h), so that a file which makes the netCDF library crash, hang or
// eat memory is skipped like one that does not open. The netCDF code is linked in, or loaded as
// a module before the first child is forked (examiner.h): a file that cannot be examined for
// want of it first traces "SCAN NOT STARTED (<why>)" and is kept out of the index. Names no
// netCDF type.
//
// Requests are queued ahead (the first pass queues every file, the second every position that
// passes the filters) and travel to the child many at a time; the answers are taken in the
// order they were queued, and the child's trace lines reach the trace when its answer is taken.
#ifndef PELIXOND_TMICHILD_H
#define PELIXOND_TMICHILD_H

#include <deque>
#include <string>
#include <unordered_map>

#include "isolate.h"
#include "scanindex.h"
#include "tmidir.h"
#include "tmitable.h"

class TmiScanner {
public:
  // With an index, a file whose record of the pass is there for the file as it is now is not
  // opened again (its answer is taken from the record, tracing nothing: lookups are off while
  // the trace is on), and an outcome of the child that is the file's own (a netCDF result, or
  // a rejection of a file that reads through) is kept in the index (see scanindex.h); a crash,
  // a time or memory bound or a read error is not.
  explicit TmiScanner(int seconds = kScanSeconds, ScanIndex *index = nullptr);

  // Gives the scanner an index (or none) from now on; nothing may be queued.
  void SetIndex(ScanIndex *index) { index_ = index; }

  // For a walk that reads (nearly) every file it examines: from now on, while the trace is
  // off, a file the child examines is read for the second pass in the same open, the reading
  // held until QueueRead asks for it with the size found (and kept in the index with the
  // examination). Saves the second open of the netCDF library per file. Such a reading is
  // made after the examination's answer is sent, so a file whose reading crashes the child
  // is still listed as examined, and the second pass then opens it itself. At most 65536
  // readings are held at once; further files are read by the second pass.
  void SetReadAlong(bool on) { readAlong_ = on; }

  // First pass: queues the examination of path (TmiExamineFile). Returns 0; 1 when path names
  // something that exists but is not a regular file (nothing queued: such a file is never
  // handed to the netCDF library); kBadParameter for a null path, kOutOfMemory.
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
  size_t Queued() const { return pending_.size(); }

  // Both passes of path made now agree with the index's records of the file: 1 they agree, 0
  // they do not, -1 the index has no record of the first pass for the file as it is now (or
  // there is no index); kOutOfMemory. Nothing may be queued; the index is not changed.
  [[nodiscard]] int Check(const char *path);

  // Ends the child (also done when the scanner goes); readings held are dropped.
  void End() {
    worker_.End();
    pending_.clear();
    read_.clear();
  }

private:
  // One queued request: its answer from the index, or one the child is to send.
  struct Pending {
    char kind;    // what it asks (tmichild.cpp)
    bool indexed; // the file is a regular file with identity id: its outcome is kept
    bool noCode;  // the netCDF code could not be loaded: the file is not examined
    bool along;   // an examination the child follows with the reading of the same open
    FileIdentity id;
    TmiEntry entry;   // for a reading: the size it reads with
    std::string kept; // the answer from the index (empty: the child's answer is taken)
  };
  int Queue(char kind, const char *path, const TmiEntry *entry);
  int Take(const char *path, void *record);
  void ReadAlong(const char *path, const Pending &p, const TmiEntry *examined);
  bool Hold(const char *path, const void *stored, bool fromIndex);
  bool TakeAlong(const char *path, const TmiEntry &asked, std::string *kept);

  IsolatedWorker worker_;
  ScanIndex *index_;
  std::deque<Pending> pending_;
  bool readAlong_ = false;
  // Readings for the second pass, made along with the examination or found in the index with
  // it, by path.
  struct Held {
    std::string stored; // as the index holds it
    bool fromIndex;
  };
  std::unordered_map<std::string, Held> read_;
};

#endif
