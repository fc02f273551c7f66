// modchild.cpp - the HDF scans of korvanix's granules in a child process.
//
// Exports GranuleScanner and ScanGranuleIsolated; the child's job and the record it sends back
// are file-local. The child, its channel, its bounds and its trace are the shared isolation's
// (isolate.cpp); this unit only says what the child does with one granule.
#include "modchild.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "examiner.h"
#include "modexam.h"
#include "tv/base.h"
#include "tv/driver.h"

// Defined only where the HDF code is linked into the program; elsewhere the module is loaded.
extern "C" const void *korvanix_granule_examiner() __attribute__((weak));

namespace {

// The HDF code: linked in, or loaded from its module when the first granule is scanned.
ExaminerModule &HdfCode() {
  static ExaminerModule module("korvanix-hdf.so", "korvanix_granule_examiner",
                               korvanix_granule_examiner);
  return module;
}

// What a granule's child sends back.
constexpr uint32_t kScanRecordMagic = 0x4d534352u; // "MSCR"

// ScanRecord::open of a file that turned out not to be a regular file in the child.
constexpr int32_t kOpenNotRegular = -3;

struct ScanRecord {
  uint32_t magic; // kScanRecordMagic once the child got to the end of its work
  int32_t open;   // the open (GranuleExaminer): 0, -1 or -2; kOpenNotRegular
  int32_t scan;   // the scan when the open succeeded: 0 or kOutOfMemory
  GranuleScan values;
  int32_t unread; // after a failed open: ReadThrough's answer (0: the file reads through)
};

// The child's job: open, scan and close the granule named by the request, tracing as the
// scan does. The child stays only when the open and the scan succeeded. The file is looked at
// once more here, so that nothing swapped in since the server looked can block the open.
bool ScanInChild(void *ctx, const char *path, size_t, void *record, size_t) {
  const char *self = static_cast<const char *>(ctx);
  ScanRecord *rec = static_cast<ScanRecord *>(record);
  // Loaded by the server before the child was forked (Examine); without it the record stays
  // unsound.
  const auto *code = static_cast<const GranuleExaminer *>(HdfCode().Table());
  if (code == nullptr)
    return false;
  rec->magic = kScanRecordMagic;
  if (NotRegularFile(path)) {
    rec->open = kOpenNotRegular;
    return true;
  }
  code->examine(self, path, &rec->open, &rec->scan, &rec->values);
  if (rec->open != 0)
    rec->unread = ReadThrough(path);
  return rec->open == 0 && rec->scan == 0;
}

// True when the record is one a child that finished its work can send.
bool RecordIsSound(const ScanRecord &rec) {
  if (rec.magic != kScanRecordMagic)
    return false;
  if (rec.open != 0)
    return rec.open == -1 || rec.open == -2 || rec.open == kOpenNotRegular;
  if (rec.scan != 0 && rec.scan != kOutOfMemory)
    return false;
  const GranuleScan &v = rec.values;
  return v.nbands >= 0 && v.nbands <= kModsMaxBands && OutlineIsSound(v.outline);
}

// A record as the index keeps it: a sound record of a file that opened, or of one the HDF
// library rejected and that reads through; never of a file that is not a regular file, of a
// scan that ran out of memory, nor of a child that crashed, hung, ran out of memory or sent
// no sound record (those belong to their moment: the next request examines the file again).
// A kept record is read back from a file other processes write: every value is checked for
// the range a scan can give before it is used.
bool RecordIsKept(const ScanRecord &rec) {
  const GranuleScan &v = rec.values;
  return RecordIsSound(rec) && rec.open != kOpenNotRegular && rec.scan != kOutOfMemory &&
         rec.unread == 0 && v.nbands >= 0 && v.nbands <= kModsMaxBands && v.lines >= 0 &&
         v.elems >= 0 && v.latLines >= 0 && v.latElems >= 0 &&
         (v.bytesPerValue == 0 || v.bytesPerValue == 2 || v.bytesPerValue == 4) &&
         (v.latValueSize == 0 || v.latValueSize == 4) && OutlineIsSound(v.outline);
}

} // namespace

GranuleScanner::GranuleScanner(const char *self, int seconds, ScanIndex *index)
    : self_(self), worker_(ScanInChild, const_cast<char *>(self), sizeof(ScanRecord), seconds),
      index_(index) {}

// Scans the granule in the child (kind: IdentifyFile's answer for path) into *record (a
// ScanRecord), tracing as Scan does; queued: its scan is the oldest request queued to the child
// (Prefetch), else it is sent now on an empty queue. Returns 0 when *record holds the file's
// outcome; -1 when the child ended without a record (its end traced; *record then holds a
// failed open; a crash, a time or memory bound, a bad record: the end belongs to its moment
// and is not kept); 1 when the outcome belongs to this moment only (the file is not a regular
// file, or the child could not be started); kBadParameter.
int GranuleScanner::Examine(const char *path, int kind, void *record, bool queued) {
  ScanRecord &rec = *static_cast<ScanRecord *>(record);
  rec = ScanRecord{};
  IsolatedResult how{};
  if (kind == 0) {
    rec.magic = kScanRecordMagic;
    rec.open = kOpenNotRegular;
    TraceNotRegular(self_, path);
    T0drvtrace("%s   START: FAILED for %s", self_, path);
    return 1;
  }
  if (HdfCode().Table() == nullptr) {
    TraceExaminerMissing(self_, HdfCode(), path);
    T0drvtrace("%s   START: FAILED for %s", self_, path);
    rec = ScanRecord{kScanRecordMagic, -1, 0, {}, 0};
    return 1; // a fault of this installation, not of the file: not kept
  }
  for (bool again = false;; again = true) {
    bool reused = false;
    int rc = 0;
    if (!queued) {
      rc = worker_.Run(path, &rec, &how, &reused);
    } else {
      if (again && worker_.Retry() != 0)
        break; // no memory to queue it again: the failure before stands
      rc = worker_.Next(&rec, &how, &reused);
    }
    if (rc == kBadParameter)
      return kBadParameter;
    if (rc == 0 && !RecordIsSound(rec)) {
      worker_.Restart(); // the requests queued after this one go to a fresh child
      how = IsolatedResult{IsolatedEnd::kBadRecord, static_cast<int>(sizeof rec)};
      rc = -1;
    }
    // A child that had served earlier granules failed: the file gets a fresh child, since
    // the failure may come from what an earlier granule left in the library. A file that
    // ran out of time is not given the time once more.
    if (rc == 0 || !reused || how.end == IsolatedEnd::kTimedOut)
      break;
  }
  if (how.end != IsolatedEnd::kRecord) {
    TraceChildEnd(self_, how, path);
    T0drvtrace("%s   START: FAILED for %s", self_, path);
    rec = ScanRecord{kScanRecordMagic, -1, 0, {}, 0};
    return how.end == IsolatedEnd::kNotStarted ? 1 : -1;
  }
  if (rec.open == kOpenNotRegular) {
    TraceNotRegular(self_, path);
    T0drvtrace("%s   START: FAILED for %s", self_, path);
    return 1;
  }
  return rec.scan == kOutOfMemory ? 1 : 0;
}

// IdentifyFile of path (its result returned, *id set), and *found with *record (a ScanRecord)
// when the index holds a sound record of the file as it is now (an unsound one is refused).
int GranuleScanner::Look(const char *path, FileIdentity *id, void *record, bool *found) {
  const int kind = IdentifyFile(path, id);
  ScanRecord &rec = *static_cast<ScanRecord *>(record);
  *found = index_ != nullptr && kind == 1 &&
           index_->Find(ScanKind::kGranule, path, *id, &rec, sizeof rec);
  if (*found && !RecordIsKept(rec)) {
    index_->Refuse();
    *found = false;
  }
  return kind;
}

int GranuleScanner::Prefetch(const char *path) {
  if (self_ == nullptr || path == nullptr)
    return kBadParameter;
  try {
    Ahead a{path, {}, 0, false, {}};
    ScanRecord rec{};
    bool found = false;
    a.kind = Look(path, &a.id, &rec, &found);
    if (found) {
      a.kept.assign(reinterpret_cast<const char *>(&rec), sizeof rec);
    } else if (a.kind != 0 && HdfCode().Table() != nullptr) {
      const int rc = worker_.Submit(path, std::strlen(path));
      if (rc != 0)
        return rc;
      a.queued = true;
    }
    ahead_.push_back(std::move(a));
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
  return 0;
}

int GranuleScanner::Scan(const char *path, GranuleScan *scan) {
  if (self_ == nullptr || path == nullptr || scan == nullptr)
    return kBadParameter;
  GranuleScanReset(scan);
  FileIdentity id{};
  int kind = 0;
  ScanRecord rec{};
  bool found = false;
  bool queued = false;
  if (!ahead_.empty() && std::strcmp(ahead_.front().path.c_str(), path) == 0) {
    const Ahead &a = ahead_.front();
    id = a.id;
    kind = a.kind;
    queued = a.queued;
    found = a.kept.size() == sizeof rec;
    if (found)
      std::memcpy(&rec, a.kept.data(), sizeof rec);
    ahead_.pop_front();
  } else {
    if (!ahead_.empty()) // out of step with what was queued: dropped
      End();
    kind = Look(path, &id, &rec, &found);
  }
  if (!found) {
    const int rc = Examine(path, kind, &rec, queued);
    if (rc == kBadParameter)
      return kBadParameter;
    if (rc == 0 && rec.unread == 0 && index_ != nullptr && kind == 1)
      index_->Keep(ScanKind::kGranule, path, id, &rec, sizeof rec, rec.open != 0);
    if (rc == -1 || (rc == 1 && rec.scan != kOutOfMemory))
      return -1; // traced
  }
  if (rec.open != 0)
    return rec.open; // the child traced the failed open itself
  if (rec.scan == kOutOfMemory)
    return kOutOfMemory;
  *scan = rec.values;
  return 0;
}

int GranuleScanner::Check(const char *path) {
  if (self_ == nullptr || path == nullptr)
    return kBadParameter;
  FileIdentity id{};
  ScanRecord stored{};
  if (index_ == nullptr || IdentifyFile(path, &id) != 1 ||
      !index_->Find(ScanKind::kGranule, path, id, &stored, sizeof stored))
    return -1;
  if (!ahead_.empty())
    End();
  ScanRecord now{};
  const int rc = Examine(path, 1, &now, false);
  if (rc == kBadParameter)
    return kBadParameter;
  if (rc == 1 && now.scan == kOutOfMemory)
    return kOutOfMemory;
  return rc <= 0 && std::memcmp(&stored, &now, sizeof now) == 0 ? 1 : 0;
}
int ScanGranuleIsolated(const char *self, const char *path, GranuleScan *scan, int seconds) {
  if (self == nullptr)
    return kBadParameter;
  GranuleScanner scanner(self, seconds);
  return scanner.Scan(path, scan);
}
