// tmichild.cpp - pelixond's netCDF work in a child process: the first pass's examination and
// the second pass's reading of each file.
//
// Exports TmiScanner; the child's job and the record it sends back are file-local. The child,
// its channel, its bounds and its trace are the shared isolation's (isolate.cpp).
#include "tmichild.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "tmiscan.h"
#include "tv/base.h"
#include "tv/driver.h"

namespace {

constexpr uint32_t kRecordMagic = 0x544d4952u; // "TMIR"

// What a request asks (its first byte); the path follows, after the entry's size for a read.
constexpr char kExamine = 'E';
constexpr char kRead = 'R';

// TmiRecord::rc of a file that turned out not to be a regular file in the child.
constexpr int32_t kNotRegular = -3;

struct ReadHeader {
  char kind;
  char pad[3];
  int32_t lines;
  int32_t elements;
};

struct TmiRecord {
  uint32_t magic; // kRecordMagic once the child got to the end of its work
  int32_t rc;     // 0 opened, -1 not opened, kNotRegular
  TmiEntry entry; // examination: date, time, lines, elements
  TmiImage image; // reading
};

// The child's job. The file is looked at once more here, so that nothing swapped in since the
// server looked can block the open. The child stays while the files open.
bool TmiInChild(void *, const char *request, size_t length, void *record, size_t) {
  TmiRecord *rec = static_cast<TmiRecord *>(record);
  rec->magic = kRecordMagic;
  rec->rc = -1;
  if (length < 1)
    return false;
  if (request[0] == kExamine) {
    const char *path = request + 1;
    if (NotRegularFile(path)) {
      rec->rc = kNotRegular;
      return true;
    }
    rec->rc = TmiExamineFile(path, &rec->entry) == 0 ? 0 : -1;
    return rec->rc == 0;
  }
  ReadHeader head{};
  if (request[0] != kRead || length < sizeof head)
    return false;
  std::memcpy(&head, request, sizeof head);
  const char *path = request + sizeof head;
  if (NotRegularFile(path)) {
    rec->rc = kNotRegular;
    return true;
  }
  TmiFile file;
  if (file.Open(path) != 0) {
    T0drvtrace("%s   OPEN: FAILED for %s", kTmiSelf, path);
    return false;
  }
  T0drvtrace("%s   OPEN: SUCCESS for %s", kTmiSelf, path);
  TmiEntry entry{};
  entry.lines = head.lines;
  entry.elements = head.elements;
  (void)file.Read(entry, &rec->image);
  file.Close();
  rec->rc = 0;
  return true;
}

bool RecordIsSound(const TmiRecord &rec) {
  return rec.magic == kRecordMagic && (rec.rc == 0 || rec.rc == -1 || rec.rc == kNotRegular) &&
         rec.image.nbands >= 0 && rec.image.nbands <= kTmiChannels;
}

int Queue(IsolatedWorker &worker, char kind, const char *path, const TmiEntry *entry) {
  if (path == nullptr)
    return kBadParameter;
  try {
    std::string request;
    if (kind == kRead) {
      ReadHeader head{kRead, {}, entry->lines, entry->elements};
      request.assign(reinterpret_cast<const char *>(&head), sizeof head);
    } else {
      request.assign(1, kind);
    }
    request += path;
    return worker.Submit(request.data(), request.size());
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

} // namespace

TmiScanner::TmiScanner(int seconds) : worker_(TmiInChild, nullptr, sizeof(TmiRecord), seconds) {}

int TmiScanner::QueueExamine(const char *path) { return Queue(worker_, kExamine, path, nullptr); }

int TmiScanner::QueueRead(const char *path, const TmiEntry &entry) {
  return Queue(worker_, kRead, path, &entry);
}

// The oldest answer into record: its rc, or -2 after a child that ended without a sound
// answer (the line telling how is traced). A file on which a reused child failed other than by
// the time bound is tried once more in a fresh child.
int TmiScanner::Take(const char *path, void *record) {
  TmiRecord &rec = *static_cast<TmiRecord *>(record);
  for (;;) {
    rec = TmiRecord{};
    IsolatedResult how{};
    bool reused = false;
    const int rc = worker_.Next(&rec, &how, &reused);
    if (rc == 0 && RecordIsSound(rec)) {
      if (rec.rc == kNotRegular)
        TraceNotRegular(kTmiSelf, path);
      return rec.rc;
    }
    if (rc == kBadParameter)
      return -1;
    if (rc == 0) { // a record no finished job sends: the child is not trusted further
      worker_.Restart();
      TraceChildEnd(kTmiSelf, IsolatedResult{IsolatedEnd::kBadRecord, static_cast<int>(sizeof rec)},
                    path);
      return -2;
    }
    if (reused && how.end != IsolatedEnd::kTimedOut && worker_.Retry() == 0)
      continue;
    TraceChildEnd(kTmiSelf, how, path);
    return -2;
  }
}

int TmiScanner::TakeExamine(const char *path, TmiEntry *entry) {
  TmiRecord rec{};
  const int rc = Take(path, &rec);
  if (rc == 0) {
    entry->date = rec.entry.date;
    entry->time = rec.entry.time;
    entry->lines = rec.entry.lines;
    entry->elements = rec.entry.elements;
    return 0;
  }
  if (rc != -1) // the child traced a failed open itself
    T0drvtrace("%s   START: FAILED for %s", kTmiSelf, path);
  return -1;
}

int TmiScanner::TakeRead(const char *path, TmiImage *image) {
  TmiRecord rec{};
  const int rc = Take(path, &rec);
  if (rc == 0) {
    *image = rec.image;
    return 0;
  }
  if (rc != -1)
    T0drvtrace("%s   OPEN: FAILED for %s", kTmiSelf, path);
  return -1;
}
