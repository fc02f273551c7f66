// modchild.cpp - the HDF scans of korvanix's granules in a child process.
//
// Exports GranuleScanner and ScanGranuleIsolated; the child's job and the record it sends back
// are file-local. The child, its channel, its bounds and its trace are the shared isolation's
// (isolate.cpp); this unit only says what the child does with one granule.
#include "modchild.h"

#include <cstdint>

#include "modscan.h"
#include "tv/base.h"
#include "tv/driver.h"

namespace {

// What a granule's child sends back.
constexpr uint32_t kScanRecordMagic = 0x4d534352u; // "MSCR"

// ScanRecord::open of a file that turned out not to be a regular file in the child.
constexpr int32_t kOpenNotRegular = -3;

struct ScanRecord {
  uint32_t magic; // kScanRecordMagic once the child got to the end of its work
  int32_t open;   // ModsFile::Open: 0, -1 or -2; kOpenNotRegular
  int32_t scan;   // ModsFile::Scan when the open succeeded: 0 or kOutOfMemory
  GranuleScan values;
};

// The child's job: open, scan and close the granule named by the request, tracing as the
// scan does. The child stays only when the open and the scan succeeded. The file is looked at
// once more here, so that nothing swapped in since the server looked can block the open.
bool ScanInChild(void *ctx, const char *path, size_t, void *record, size_t) {
  const char *self = static_cast<const char *>(ctx);
  ScanRecord *rec = static_cast<ScanRecord *>(record);
  rec->magic = kScanRecordMagic;
  if (NotRegularFile(path)) {
    rec->open = kOpenNotRegular;
    return true;
  }
  ModsFile file;
  rec->open = file.Open(self, path);
  if (rec->open == 0)
    rec->scan = file.Scan(self, path, &rec->values);
  file.Close();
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
  return v.nbands >= 0 && v.nbands <= kModsMaxBands;
}

} // namespace

GranuleScanner::GranuleScanner(const char *self, int seconds)
    : self_(self), worker_(ScanInChild, const_cast<char *>(self), sizeof(ScanRecord), seconds) {}

int GranuleScanner::Scan(const char *path, GranuleScan *scan) {
  if (self_ == nullptr || path == nullptr || scan == nullptr)
    return kBadParameter;
  GranuleScanReset(scan);
  ScanRecord rec{};
  IsolatedResult how{};
  if (NotRegularFile(path)) {
    rec.magic = kScanRecordMagic;
    rec.open = kOpenNotRegular;
    how = IsolatedResult{IsolatedEnd::kRecord, 0};
  } else {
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
      // A child that had served earlier granules failed: the file gets a fresh child, since
      // the failure may come from what an earlier granule left in the library. A file that
      // ran out of time is not given the time once more.
      if (rc == 0 || !reused || how.end == IsolatedEnd::kTimedOut)
        break;
    }
  }
  if (how.end != IsolatedEnd::kRecord) {
    TraceChildEnd(self_, how, path);
    T0drvtrace("%s   START: FAILED for %s", self_, path);
    return -1;
  }
  if (rec.open == kOpenNotRegular) {
    TraceNotRegular(self_, path);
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
