// driver.cpp - the pieces the directory servers' drivers share: the request frame
// (T0drvserve), the formatted trace line and comment card, the argument decimal, the option
// fetches, the range filter and the position walk. Exports the operations of tv/driver.h; the
// owners of the lookup texts and the file list are file-local. Nothing is kept between calls.
#include "tv/driver.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "report.h"
#include "tv/admit.h"
#include "tv/argconv.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/dataset.h"
#include "tv/filemask.h"
#include "tv/reply.h"
#include "tv/trace.h"
#include "tv/vec.h"

namespace {

constexpr const char *kUnit = "driver";

// Lower bound above upper bound: the fetch makes no range test.
constexpr int kNoRangeLow = 1;
constexpr int kNoRangeHigh = 0;

// The texts the dataset lookup hands over; released when the request ends.
struct DatasetTexts {
  char *group = nullptr;
  char *descriptor = nullptr;
  char *type = nullptr;
  char *format = nullptr;
  char *mask = nullptr;
  char *info = nullptr;
  char *comment = nullptr;
  DatasetTexts() = default;
  DatasetTexts(const DatasetTexts &) = delete;
  DatasetTexts &operator=(const DatasetTexts &) = delete;
  ~DatasetTexts() {
    for (char *t : {group, descriptor, type, format, mask, info, comment})
      std::free(t);
  }
};

// The dataset's file list; released when the request ends.
struct FileList {
  char **vec = nullptr;
  FileList() = default;
  FileList(const FileList &) = delete;
  FileList &operator=(const FileList &) = delete;
  ~FileList() {
    if (vec != nullptr)
      (void)VecOld(vec);
  }
};

// The parsed request (current since start-up) and the request copy; released at the end.
struct StartupOwner {
  char *request = nullptr;
  ~StartupOwner() {
    (void)Tvargfree(0);
    std::free(request);
  }
};

// A text output of the lookup, or the empty text when the lookup did not produce it.
const char *Text(const char *t) { return t != nullptr ? t : ""; }

// True for the lookup failures that end before any table line is read (no request words,
// no table, no memory): the dataset's texts are then empty rather than looked up.
bool LookupEndedEarly(int rc) {
  switch (rc) {
  case kDsNoRequest:
  case kDsBadRequest:
  case kDsNoGroup:
  case kDsNoDescriptor:
  case kDsNoMemory:
  case kDsNoTable:
  case kDsCannotOpen:
  case kOutOfMemory:
  case kBadParameter:
    return true;
  default:
    return false;
  }
}

enum class Outcome {
  kFailed, // the status is in the block; complete and stop
  kWalked  // the walk ran; complete according to the number of images sent
};

// Everything between start-up and completion. *sent gets the number of images sent.
// Throws std::bad_alloc when memory runs out (the walk's own kOutOfMemory included).
Outcome Frame(const char *self, const char *banner, char **argv, int (*keep)(const char *),
              T0DrvWalkFn walk, void *ctx, AccountingBlock *block, const char *request, int *sent) {
  T0drvtrace("%s   %s Trace Level = %d", self, banner, T0IsTraceSet(request));
  T0sxSetRequestWords(block, request);
  block->word[kAcctService] = T0drvdecimal(argv[5]);
  block->word[kAcctUser] = T0drvdecimal(argv[3]);
  (void)t0vserv_(block);

  DatasetTexts ds;
  int32_t firstLimit = 0, lastLimit = 0;
  int realtime = 0;
  const int rc = T0sxdatasetinfo(request, &ds.group, &ds.descriptor, &ds.type, &ds.format, &ds.mask,
                                 &ds.info, &ds.comment, &firstLimit, &lastLimit, &realtime);
  if (ds.mask == nullptr || LookupEndedEarly(rc)) // no table line was read
    T0drvtrace("%s   DATASET LOOKUP FAILED: status = %d", self, rc);
  T0drvtrace("%s   group = %s", self, Text(ds.group));
  T0drvtrace("%s   dataset = %s", self, Text(ds.descriptor));
  T0drvtrace("%s   type = %s", self, Text(ds.type));
  T0drvtrace("%s   format = %s", self, Text(ds.format));
  T0drvtrace("%s   mask = %s", self, Text(ds.mask));
  T0drvtrace("%s   info = %s", self, Text(ds.info));
  T0drvtrace("%s   comment = %s", self, Text(ds.comment));
  T0drvtrace("%s   Request = %s", self, request);
  T0drvtrace("%s   Dataset = %s", self, Text(ds.group));
  T0drvtrace("%s   File Mask = %s", self, Text(ds.mask));

  FileList files;
  files.vec = T0GetMaskFileList(Text(ds.mask));
  if (files.vec == nullptr) {
    T0sxSetStatus(block, kDrvStatusNoImages, "No images satisfy selection criteria");
    return Outcome::kFailed;
  }
  std::vector<const char *> kept;
  for (char **f = files.vec; *f != nullptr; ++f)
    if (keep == nullptr || keep(*f) != 0)
      kept.push_back(*f);
  const int n = static_cast<int>(kept.size());
  T0drvtrace("%s   Number of file found = %d", self, n);
  for (int i = 0; i < n; ++i)
    T0drvtrace("%s   file %d = %s", self, i, kept[static_cast<size_t>(i)]);

  T0DrvRequest req{};
  req.self = self;
  req.block = block;
  req.request = request;
  req.group = Text(ds.group);
  req.descriptor = Text(ds.descriptor);
  req.type = Text(ds.type);
  req.format = Text(ds.format);
  req.mask = Text(ds.mask);
  req.info = Text(ds.info);
  req.comment = Text(ds.comment);
  req.kept = kept.data();
  req.nkept = n;
  const int result = walk(ctx, &req);
  if (result == kOutOfMemory)
    throw std::bad_alloc();
  if (result < 0)
    return Outcome::kFailed;
  *sent = result;
  return Outcome::kWalked;
}

} // namespace

extern "C" {

int T0drvserve(const char *self, const char *banner, int argc, char **argv,
               int (*keep)(const char *name), T0DrvWalkFn walk, void *ctx) {
  if (self == nullptr || banner == nullptr || walk == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing self-name, banner or walk - can't serve the request");
    return kBadParameter;
  }
  // The dispatcher passes eight entries; missing ones count as empty texts.
  static char empty[] = "";
  char *args[8];
  for (int i = 0; i < 8; ++i)
    args[i] = argv != nullptr && i < argc && argv[i] != nullptr ? argv[i] : empty;

  AccountingBlock block{};
  StartupOwner owner;
  if (T0InitLocalServer(self, 8, args, &block, &owner.request) != 0) {
    // Start-up failed: its code and message are in the block; nothing more to do.
    T0sxdone(&block);
    return 0;
  }
  bool done = false;
  try {
    int sent = 0;
    const Outcome outcome =
        Frame(self, banner, args, keep, walk, ctx, &block, owner.request, &sent);
    if (outcome == Outcome::kWalked && sent == 0)
      T0sxSetStatusNulPadded(&block, kDrvStatusNoImages,
                             "No images satisfy the selection criteria");
    done = true;
    T0sxdone(&block);
    if (outcome == Outcome::kWalked && sent > 0)
      T0drvtrace("%s   exit\n", self);
  } catch (const std::bad_alloc &) {
    if (!done) {
      T0sxSetStatus(&block, kOutOfMemory, "Out of memory");
      T0sxdone(&block);
    }
  }
  return 0;
}

void T0drvtrace(const char *fmt, ...) {
  if (fmt == nullptr || T0GetTraceFlag() == 0) // nothing would be written: spare the formatting
    return;
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0)
    return;
  if (static_cast<size_t>(n) < sizeof small) {
    (void)T0sxtrce(small);
    return;
  }
  try {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    (void)T0sxtrce(big.c_str());
  } catch (const std::bad_alloc &) {
    (void)T0sxtrce(small); // the line cut to what fits
  }
}

int T0drvcard(char *area, int maxCards, int *count, const char *fmt, ...) {
  if (area == nullptr || count == nullptr || fmt == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing card area, count or format");
    return kBadParameter;
  }
  const int capacity = maxCards < kMaxCards ? maxCards : kMaxCards;
  if (*count < 0 || *count >= capacity)
    return -1;
  char text[kCardLength + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap); // a longer text keeps its first 80 characters
  va_end(ap);
  if (AddCard(text, area, kCardLength, *count) != 0)
    return -1;
  ++*count;
  return 0;
}

int32_t T0drvdecimal(const char *text) { return T0decimal32(text); }

int T0drvreduceday(int value) {
  if (value > 1999999)
    return ((value / 1000) % 1900) * 1000 + value % 1000;
  return value % 100000;
}

int T0drvrejects(const T0DrvRange *range, int value) {
  if (range == nullptr || range->count <= 0)
    return 0;
  return value < range->first || value > range->last ? 1 : 0;
}

int T0drvtimeopt(T0DrvRange *range) {
  if (range == nullptr)
    return kBadParameter;
  *range = {Tvargnum(0, "TIM.E"), -1, -1};
  if (range->count != 0) {
    (void)Tvargihr(0, "TIM.E", 1, -1, kDrvMinTime, kDrvMaxTime, &range->first, nullptr);
    (void)Tvargihr(0, "TIM.E", 2, range->first, kDrvMinTime, kDrvMaxTime, &range->last, nullptr);
  }
  return range->count;
}

int T0drvdayopt(T0DrvRange *range) {
  if (range == nullptr)
    return kBadParameter;
  *range = {Tvargnum(0, "DAY"), -1, -1};
  if (range->count != 0) {
    (void)Tvargiyd(0, "DAY", 1, -1, kNoRangeLow, kNoRangeHigh, &range->first, nullptr);
    (void)Tvargiyd(0, "DAY", 2, range->first, kNoRangeLow, kNoRangeHigh, &range->last, nullptr);
    range->first = T0drvreduceday(range->first);
    range->last = T0drvreduceday(range->last);
  }
  return range->count;
}

int T0drvssopt(T0DrvRange *range) {
  if (range == nullptr)
    return kBadParameter;
  *range = {Tvargnum(0, "SS"), -1, -1};
  if (range->count != 0) {
    (void)Tvargint(0, "SS", 1, -1, kNoRangeLow, kNoRangeHigh, &range->first, nullptr);
    (void)Tvargint(0, "SS", 2, range->first, kNoRangeLow, kNoRangeHigh, &range->last, nullptr);
  }
  return range->count;
}

int T0drvauxopt(void) {
  const char *aux = nullptr;
  (void)Tvargstr(0, "AUX", 1, "NO", &aux);
  return aux != nullptr && std::strncmp(aux, "YES", 3) == 0 ? 1 : 0;
}

int T0drvbands(int maxBand, int lastFromFirst, int *first, int *last) {
  if (first == nullptr || last == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing band output");
    return kBadParameter;
  }
  *first = 1;
  *last = maxBand;
  if (Tvargnum(0, "BAN.D") < 1)
    return kDrvBandsAbsent;
  const char *bands = nullptr;
  (void)Tvargstr(0, "BAN.D", 1, "ALL", &bands);
  if (bands != nullptr && std::strncmp(bands, "ALL", 3) == 0)
    return kDrvBandsAll;
  int b = 0, e = 0;
  if (Tvargint(0, "BAN.D", 1, 0, 1, maxBand, &b, nullptr) < 0)
    return kDrvStatusBadBand;
  if (Tvargint(0, "BAN.D", 2, b, lastFromFirst != 0 ? b : 1, maxBand, &e, nullptr) < 0)
    return kDrvStatusBadBand;
  *first = b;
  *last = e;
  return kDrvBandsGiven;
}

int T0drvpositions(int n, AccountingBlock *block, T0DrvWalk *walk) {
  if (block == nullptr || walk == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing block or walk - can't read the positions");
    return kBadParameter;
  }
  *walk = T0DrvWalk{};
  const char *btext = nullptr;
  int b = 0;
  const int rc = Tvargint(0, " ", 2, 0, kDrvMinPosition, n, &b, &btext);
  if (btext != nullptr && std::strcmp(btext, "ALL") == 0) {
    walk->first = 1;
    walk->last = n;
    walk->step = 1;
  } else if (rc < 0) {
    T0sxSetStatus(block, kDrvStatusNoImages, "Invalid Beginning Position");
    return kDrvStatusNoImages;
  } else if (b > 0) {
    int e = 0;
    if (Tvargint(0, " ", 3, b, b, kDrvMaxPosition, &e, nullptr) < 0) {
      T0sxSetStatus(block, kDrvStatusNoImages, "Invalid Ending Position");
      return kDrvStatusNoImages;
    }
    walk->first = b;
    walk->last = e > n ? n : e;
    walk->step = 1;
  } else { // counting back from the last name
    walk->last = b + n < 1 ? 1 : b + n;
    if (b == 0) {
      walk->once = 1;
      walk->last = 1;
    }
    walk->first = n;
    walk->step = -1;
  }
  walk->cursor = static_cast<int64_t>(walk->first) * walk->step;
  return 0;
}

int T0drvnext(T0DrvWalk *walk, int *position) {
  if (walk == nullptr || position == nullptr || (walk->step != 1 && walk->step != -1))
    return 0;
  if (walk->cursor > static_cast<int64_t>(walk->last) * walk->step)
    return 0;
  *position = static_cast<int>(walk->step * walk->cursor);
  ++walk->cursor;
  return 1;
}

} // extern "C"
