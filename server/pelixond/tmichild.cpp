// tmichild.cpp - pelixond's netCDF work in a child process: the first pass's examination and
// the second pass's reading of each file.
//
// Exports TmiScanner; the child's job and the record it sends back are file-local. The child,
// its channel, its bounds and its trace are the shared isolation's (isolate.cpp).
#include "tmichild.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "examiner.h"
#include "tmiexam.h"
#include "tv/base.h"
#include "tv/driver.h"
#include "tv/trace.h"

// Defined only where the netCDF code is linked into the program; elsewhere the module is
// loaded.
extern "C" const void *pelixond_tmi_examiner() __attribute__((weak));

namespace {

// The netCDF code: linked in, or loaded from its module when the first file is examined.
ExaminerModule &NetcdfCode() {
  static ExaminerModule module("pelixond-netcdf.so", "pelixond_tmi_examiner",
                               pelixond_tmi_examiner);
  return module;
}

constexpr uint32_t kRecordMagic = 0x544d4952u; // "TMIR"

// Readings held for the second pass at most (some 700 bytes each, the outline most of them): the
// files of a longer list beyond them are read in an open of their own, as without reading along.
constexpr size_t kMostHeld = 65536;

// What a request asks (its first byte); the path follows, after the entry's size for a read.
constexpr char kExamine = 'E';
constexpr char kRead = 'R';
// An examination that leaves the file open, and the reading of the file so left open (no
// path follows): the two passes of one file in one open.
constexpr char kExamineKeep = 'C';
constexpr char kReadKept = 'K';

// TmiRecord::rc of a file that turned out not to be a regular file in the child, and of a
// kReadKept that found no file left open.
constexpr int32_t kNotRegular = -3;
constexpr int32_t kNoneKept = -4;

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
  int32_t unread; // after a failed open: ReadThrough's answer (0: the file reads through)
};

// The child's job. The file is looked at once more here, so that nothing swapped in since the
// server looked can block the open. The child stays while the files open.
bool TmiInChild(void *, const char *request, size_t length, void *record, size_t) {
  TmiRecord *rec = static_cast<TmiRecord *>(record);
  // Loaded by the server before the child was forked (TmiScanner::Queue); without it the
  // record stays unsound.
  const auto *code = static_cast<const TmiExaminer *>(NetcdfCode().Table());
  if (code == nullptr)
    return false;
  rec->magic = kRecordMagic;
  rec->rc = -1;
  if (length < 1)
    return false;
  if (request[0] == kExamine || request[0] == kExamineKeep) {
    const char *path = request + 1;
    if (NotRegularFile(path)) {
      rec->rc = kNotRegular;
      return true;
    }
    const int rc = request[0] == kExamine ? code->examine(path, &rec->entry)
                                          : code->examineKeep(path, &rec->entry);
    rec->rc = rc == 0 ? 0 : -1;
    if (rc != 0)
      rec->unread = ReadThrough(path);
    return rec->rc == 0;
  }
  if (request[0] == kReadKept) {
    rec->rc = code->readKept(&rec->entry, &rec->image) == 0 ? 0 : kNoneKept;
    return true;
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
  TmiEntry entry{};
  entry.lines = head.lines;
  entry.elements = head.elements;
  if (code->read(path, entry, &rec->image) != 0) {
    rec->unread = ReadThrough(path);
    return false; // a file that did not open ("OPEN: FAILED" traced)
  }
  rec->rc = 0;
  return true;
}

bool RecordIsSound(const TmiRecord &rec) {
  return rec.magic == kRecordMagic &&
         (rec.rc == 0 || rec.rc == -1 || rec.rc == kNotRegular || rec.rc == kNoneKept) &&
         rec.image.nbands >= 0 && rec.image.nbands <= kTmiChannels &&
         OutlineIsSound(rec.image.outline);
}

// A record as the index keeps it, with the size a reading was made with (0 for an
// examination).
struct TmiStored {
  int32_t lines;
  int32_t elements;
  TmiRecord rec;
};

// A kept record is read back from a file other processes write: every value is checked for
// the range an examination or a reading can give, and a reading must be of the size asked.
bool StoredIsSound(const TmiStored &s, const TmiEntry &asked, char kind) {
  const TmiRecord &r = s.rec;
  const TmiImage &i = r.image;
  const int32_t lines = kind == kRead ? asked.lines : 0;
  const int32_t elements = kind == kRead ? asked.elements : 0;
  return RecordIsSound(r) && r.rc != kNotRegular && r.rc != kNoneKept && r.unread == 0 &&
         s.lines == lines && s.elements == elements && r.entry.lines >= 0 &&
         r.entry.elements >= 0 && i.coordLines >= 0 && i.coordElements >= 0 &&
         (i.coordValueSize == 0 || i.coordValueSize == 4);
}

ScanKind KindOf(char kind) { return kind == kRead ? ScanKind::kTmiRead : ScanKind::kTmiExamine; }

} // namespace

TmiScanner::TmiScanner(int seconds, ScanIndex *index)
    : worker_(TmiInChild, nullptr, sizeof(TmiRecord), seconds), index_(index) {}

int TmiScanner::Queue(char kind, const char *path, const TmiEntry *entry) {
  if (path == nullptr)
    return kBadParameter;
  try {
    Pending p{kind, false, false, false, {}, entry != nullptr ? *entry : TmiEntry{}, {}};
    if (kind == kRead && TakeAlong(path, p.entry, &p.kept)) {
      pending_.push_back(std::move(p));
      return 0;
    }
    // A reading without an index needs nothing of the file here (the child looks at it before
    // the netCDF library opens it).
    const int file = kind == kRead && index_ == nullptr ? -1 : IdentifyFile(path, &p.id);
    if (file == 0 && kind == kExamine)
      return 1;
    p.indexed = file == 1 && index_ != nullptr;
    // With the trace off (a traced walk keeps its lines in order), a file examined for a walk
    // that reads what it examines is read along: its reading is looked up with its
    // examination, or made in the same open.
    const bool along =
        kind == kExamine && readAlong_ && T0GetTraceFlag() == 0 && read_.size() < kMostHeld;
    TmiStored stored{}, read{};
    int both = 0; // bit 0: the record of this pass found; bit 1: the reading's, with it
    if (p.indexed && along)
      both = index_->FindPair(ScanKind::kTmiExamine, ScanKind::kTmiRead, path, p.id, &stored, &read,
                              sizeof stored);
    else if (p.indexed && index_->Find(KindOf(kind), path, p.id, &stored, sizeof stored))
      both = 1;
    bool found = (both & 1) != 0;
    if (found && !StoredIsSound(stored, p.entry, kind)) {
      index_->Refuse();
      found = false;
    }
    if (found && (both & 2) != 0 && StoredIsSound(read, stored.rec.entry, kRead))
      (void)Hold(path, &read, true);
    if (found) {
      p.kept.assign(reinterpret_cast<const char *>(&stored), sizeof stored);
    } else if (NetcdfCode().Table() == nullptr) {
      p.noCode = true; // loaded here, before the child is forked, or never
    } else {
      std::string request;
      if (kind == kRead) {
        ReadHeader head{kRead, {}, p.entry.lines, p.entry.elements};
        request.assign(reinterpret_cast<const char *>(&head), sizeof head);
      } else {
        p.along = along;
        request.assign(1, p.along ? kExamineKeep : kind);
      }
      request += path;
      int rc = worker_.Submit(request.data(), request.size());
      if (rc == 0 && p.along)
        rc = worker_.Submit(&kReadKept, 1);
      if (rc != 0)
        return rc;
    }
    pending_.push_back(std::move(p));
    return 0;
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

int TmiScanner::QueueExamine(const char *path) { return Queue(kExamine, path, nullptr); }

int TmiScanner::QueueRead(const char *path, const TmiEntry &entry) {
  return Queue(kRead, path, &entry);
}

// The oldest answer into record (a TmiRecord): its rc, or -2 after a child that ended without a
// sound answer (the line telling how is traced; the record then holds a file that did not
// open). A sound answer from the child is kept in the index, unless the file was not a regular
// file or could not be read through; a child that ended without one (a crash, a time or
// memory bound) or could not be started belongs to its moment and is not kept. A file on
// which a reused child failed other than by the time bound is tried once more in a fresh
// child.
int TmiScanner::Take(const char *path, void *record) {
  TmiRecord &rec = *static_cast<TmiRecord *>(record);
  rec = TmiRecord{};
  if (pending_.empty())
    return -1;
  Pending p = std::move(pending_.front());
  pending_.pop_front();
  TmiStored stored{};
  if (!p.kept.empty()) {
    std::memcpy(&stored, p.kept.data(), sizeof stored);
    rec = stored.rec;
    return rec.rc;
  }
  if (p.noCode) { // a fault of this installation, not of the file: not kept
    TraceExaminerMissing(kTmiSelf, NetcdfCode(), path);
    rec = TmiRecord{kRecordMagic, -1, {}, {}, 0};
    return -2;
  }
  int rc = 0;
  bool keep = true;
  for (;;) {
    rec = TmiRecord{};
    IsolatedResult how{};
    bool reused = false;
    rc = worker_.Next(&rec, &how, &reused);
    if (rc == 0 && RecordIsSound(rec)) {
      if (rec.rc == kNotRegular)
        TraceNotRegular(kTmiSelf, path);
      keep = rec.rc != kNotRegular && rec.unread == 0;
      rc = rec.rc;
      break;
    }
    if (rc == kBadParameter)
      return -1;
    if (rc == 0) { // a record no finished job sends: the child is not trusted further
      worker_.Restart();
      TraceChildEnd(kTmiSelf, IsolatedResult{IsolatedEnd::kBadRecord, static_cast<int>(sizeof rec)},
                    path);
    } else if (reused && how.end != IsolatedEnd::kTimedOut && worker_.Retry() == 0) {
      continue;
    } else {
      TraceChildEnd(kTmiSelf, how, path);
    }
    keep = false;
    rec = TmiRecord{kRecordMagic, -1, {}, {}, 0};
    rc = -2;
    break;
  }
  if (keep && p.indexed && index_ != nullptr) {
    stored.lines = p.kind == kRead ? p.entry.lines : 0;
    stored.elements = p.kind == kRead ? p.entry.elements : 0;
    stored.rec = rec;
    index_->Keep(KindOf(p.kind), path, p.id, &stored, sizeof stored, rec.rc != 0);
  }
  if (p.along)
    ReadAlong(path, p, rc == 0 ? &rec.entry : nullptr);
  return rc;
}

// The answer to the kReadKept that follows an examination made for reading along, when the
// file stayed open for it (examined: the size found, else null). A reading that came, or a
// time bound that passed, is held for the second pass; a reading that came is also kept in the
// index as its reading of the file (a time bound belongs to its moment). On any other end of
// the child nothing is held, and the second pass opens the file in a fresh child (as a reused
// child's failure is tried once more).
void TmiScanner::ReadAlong(const char *path, const Pending &p, const TmiEntry *examined) {
  // Unanswered when no child that examined the file is there to be asked (nothing was sent).
  if ((examined == nullptr || !worker_.Running()) && worker_.Skip() == 0)
    return;
  TmiRecord rec{};
  IsolatedResult how{};
  bool reused = false;
  const int rc = worker_.Next(&rec, &how, &reused);
  if (rc == 0 && !RecordIsSound(rec)) { // not trusted further
    worker_.Restart();
    return;
  }
  if (examined == nullptr)
    return;
  if (rc == 0 && rec.rc == 0 && rec.entry.lines == examined->lines &&
      rec.entry.elements == examined->elements) {
    rec.entry = TmiEntry{}; // a reading's record holds no examination
  } else if (rc != 0 && how.end == IsolatedEnd::kTimedOut) {
    rec = TmiRecord{kRecordMagic, -1, {}, {}, 0};
  } else {
    return;
  }
  const TmiStored stored{examined->lines, examined->elements, rec};
  if (!Hold(path, &stored, false))
    return; // the second pass opens the file again
  if (p.indexed && index_ != nullptr) {
    index_->Counted(false);
    if (rc == 0)
      index_->Keep(ScanKind::kTmiRead, path, p.id, &stored, sizeof stored, false);
  }
}

// Holds a reading of path (a TmiStored), made along with its examination or found in the index
// with it, for the second pass. False without the memory for it.
bool TmiScanner::Hold(const char *path, const void *stored, bool fromIndex) {
  try {
    Held &held = read_[path];
    held.stored.assign(static_cast<const char *>(stored), sizeof(TmiStored));
    held.fromIndex = fromIndex;
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// A reading of path held for the second pass, of the size asked: into *kept as the index
// would hold it (given up either way; one from the index counts as its hit now). False when
// there is none.
bool TmiScanner::TakeAlong(const char *path, const TmiEntry &asked, std::string *kept) {
  if (read_.empty())
    return false;
  const auto found = read_.find(path);
  if (found == read_.end())
    return false;
  TmiStored stored{};
  std::memcpy(&stored, found->second.stored.data(), sizeof stored);
  if (stored.lines == asked.lines && stored.elements == asked.elements) {
    kept->swap(found->second.stored);
    if (found->second.fromIndex && index_ != nullptr)
      index_->Counted(true);
  }
  read_.erase(found);
  return !kept->empty();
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

int TmiScanner::Check(const char *path) {
  FileIdentity id{};
  if (path == nullptr || index_ == nullptr || !pending_.empty() || IdentifyFile(path, &id) != 1)
    return -1;
  ScanIndex *index = index_;
  int agree = 1;
  TmiEntry asked{};
  for (const char kind : {kExamine, kRead}) {
    TmiStored before{};
    if (!index->Find(KindOf(kind), path, id, &before, sizeof before)) {
      if (kind == kExamine)
        return -1;
      break; // no reading kept: a listing never reached the file's position
    }
    index_ = nullptr; // the file examined now, without the index, each pass by itself
    const bool along = readAlong_;
    readAlong_ = false;
    const int queued = Queue(kind, path, &asked);
    readAlong_ = along;
    TmiStored now{kind == kRead ? asked.lines : 0, kind == kRead ? asked.elements : 0, {}};
    const int rc = queued == 0 ? Take(path, &now.rec) : queued;
    index_ = index;
    if (rc == kOutOfMemory)
      return kOutOfMemory;
    if (queued != 0 || std::memcmp(&before, &now, sizeof now) != 0)
      agree = 0;
    if (rc != 0 || agree == 0)
      break;
    asked = now.rec.entry;
  }
  return agree;
}
