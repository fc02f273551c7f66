// main.cpp - korvanix, the directory server for MODIS Level-1B granules kept as HDF files.
//
// One process answers one request: start-up from the dispatcher's argument vector, the
// dataset's file list, the request options, the walk over positions (per granule: name,
// filters, HDF scan, directory, cards, send), and exactly one completion. The process exit
// status is 0 on every path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "granule.h"
#include "ktrace.h"
#include "modcards.h"
#include "modscan.h"
#include "tv/admit.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/dataset.h"
#include "tv/filemask.h"
#include "tv/reply.h"
#include "tv/service.h"
#include "tv/trace.h"
#include "tv/vec.h"

namespace {

constexpr const char *kSelf = "KORVANIX";

// Status codes of this server.
constexpr int kStatusBadBand = -34;
constexpr int kStatusNoImages = -30;

// The highest band number the BAND option accepts.
constexpr int kMaxBandNumber = 38;
// Bounds of the beginning and ending positions.
constexpr int kMinPosition = -99999;
constexpr int kMaxPosition = 99999;
// Lower bound above upper bound: the fetch makes no range test.
constexpr int kNoRangeLow = 999;
constexpr int kNoRangeHigh = -999;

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

// The file list of the dataset; released when the request ends.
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

// Decimal value of an argument text, as the dispatcher writes them (0 when not a number;
// values outside 32 bits are held at the nearest end instead of overflowing).
int32_t Decimal(const char *text) {
  if (text == nullptr)
    return 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > std::numeric_limits<int32_t>::max())
    v = std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min())
    v = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A two-value range option (first, last) and whether the request gave it.
struct RangeOption {
  int count = 0;
  int first = -1;
  int last = -1;
  bool Rejects(int value) const { return count > 0 && !GranuleInRange(value, first, last); }
};

// 2005123 -> 105123 (a CYD becomes its IYD form); a smaller value keeps its last five digits.
int ReduceDay(int v) {
  if (v >= 2000000)
    return ((v / 1000) % 1900) * 1000 + v % 1000;
  return v % 100000;
}

enum class Outcome {
  kFailed, // the status is in the block; complete and stop
  kWalked  // the walk ran; complete according to the number of images sent
};

class Server {
public:
  Server(int argc, char **argv);
  int Main();

private:
  Outcome Run();
  Outcome Walk();
  void Release();

  char *argv_[8];
  AccountingBlock block_{};
  char *request_ = nullptr;
  DatasetTexts ds_;
  FileList files_;
  std::vector<const char *> kept_; // names of the file list without "crefl" names
  int bpos_ = 0, epos_ = 0, step_ = 1;
  bool once_ = false;
  RangeOption time_, day_, ss_;
  int aux_ = 0;
  int sent_ = 0;
};

Server::Server(int argc, char **argv) {
  // The dispatcher passes eight entries; missing ones count as empty texts.
  static char empty[] = "";
  for (int i = 0; i < 8; ++i)
    argv_[i] = i < argc && argv[i] != nullptr ? argv[i] : empty;
}

int Server::Main() {
  bool done = false;
  try {
    if (T0InitLocalServer(kSelf, 8, argv_, &block_, &request_) != 0) {
      // Start-up failed: its code and message are in the block; nothing more to do.
      T0sxdone(&block_);
      Release();
      return 0;
    }
    Outcome outcome = Run();
    if (outcome == Outcome::kWalked && sent_ == 0)
      T0sxSetStatusNulPadded(&block_, kStatusNoImages, "No images satisfy the selection criteria");
    done = true;
    T0sxdone(&block_);
    if (outcome == Outcome::kWalked && sent_ > 0)
      KTrace("%s   exit\n", kSelf);
  } catch (const std::bad_alloc &) {
    if (!done) {
      T0sxSetStatus(&block_, kOutOfMemory, "Out of memory");
      T0sxdone(&block_);
    }
  }
  Release();
  return 0;
}

void Server::Release() {
  (void)Tvargfree(0); // the parsed request, current since start-up
  std::free(request_);
  request_ = nullptr;
}

Outcome Server::Run() {
  KTrace("%s   NEW KORVANIX Trace Level = %d", kSelf, T0IsTraceSet(request_));
  T0sxSetRequestWords(&block_, request_);
  block_.word[kAcctService] = Decimal(argv_[5]);
  block_.word[kAcctUser] = Decimal(argv_[3]);
  (void)t0vserv_(&block_);

  int32_t firstLimit = 0, lastLimit = 0;
  int realtime = 0;
  int rc = T0sxdatasetinfo(request_, &ds_.group, &ds_.descriptor, &ds_.type, &ds_.format, &ds_.mask,
                           &ds_.info, &ds_.comment, &firstLimit, &lastLimit, &realtime);
  if (ds_.mask == nullptr || LookupEndedEarly(rc)) // no table line was read
    KTrace("%s   DATASET LOOKUP FAILED: status = %d", kSelf, rc);
  KTrace("%s   group = %s", kSelf, Text(ds_.group));
  KTrace("%s   dataset = %s", kSelf, Text(ds_.descriptor));
  KTrace("%s   type = %s", kSelf, Text(ds_.type));
  KTrace("%s   format = %s", kSelf, Text(ds_.format));
  KTrace("%s   mask = %s", kSelf, Text(ds_.mask));
  KTrace("%s   info = %s", kSelf, Text(ds_.info));
  KTrace("%s   comment = %s", kSelf, Text(ds_.comment));
  KTrace("%s   Request = %s", kSelf, request_);
  KTrace("%s   Dataset = %s", kSelf, Text(ds_.group));
  KTrace("%s   File Mask = %s", kSelf, Text(ds_.mask));

  files_.vec = T0GetMaskFileList(Text(ds_.mask));
  if (files_.vec == nullptr) {
    T0sxSetStatus(&block_, kStatusNoImages, "No images satisfy selection criteria");
    return Outcome::kFailed;
  }
  for (char **f = files_.vec; *f != nullptr; ++f)
    if (std::strstr(*f, "crefl") == nullptr)
      kept_.push_back(*f);
  const int n = static_cast<int>(kept_.size());
  KTrace("%s   Number of file found = %d", kSelf, n);
  for (int i = 0; i < n; ++i)
    KTrace("%s   file %d = %s", kSelf, i, kept_[static_cast<size_t>(i)]);

  // BAND: validated and traced; every directory reports the bands its file holds.
  if (Tvargnum(0, "BAN.D") > 0) {
    const char *bands = nullptr;
    (void)Tvargstr(0, "BAN.D", 1, "ALL", &bands);
    if (bands != nullptr && std::strncmp(bands, "ALL", 3) == 0) {
      KTrace("%s   Looking for ALL bands", kSelf);
    } else {
      int bband = 0, eband = 0;
      int rc1 = Tvargint(0, "BAN.D", 1, 0, 1, kMaxBandNumber, &bband, nullptr);
      int rc2 = Tvargint(0, "BAN.D", 2, bband, 1, kMaxBandNumber, &eband, nullptr);
      if (rc1 < 0 || rc2 < 0) {
        T0sxSetStatus(&block_, kStatusBadBand, "Invalid band number specified");
        return Outcome::kFailed;
      }
      KTrace("%s   bband=%d  eband=%d", kSelf, bband, eband);
    }
  }

  // Positions: ALL, a range counting up from b, or counting back from the last file.
  const char *btext = nullptr;
  int b = 0;
  rc = Tvargint(0, " ", 2, 0, kMinPosition, n, &b, &btext);
  if (btext != nullptr && std::strcmp(btext, "ALL") == 0) {
    bpos_ = 1;
    epos_ = n;
    step_ = 1;
  } else if (rc < 0) {
    T0sxSetStatus(&block_, kStatusNoImages, "Invalid Beginning Position");
    return Outcome::kFailed;
  } else if (b > 0) {
    int e = 0;
    if (Tvargint(0, " ", 3, b, b, kMaxPosition, &e, nullptr) < 0) {
      T0sxSetStatus(&block_, kStatusNoImages, "Invalid Ending Position");
      return Outcome::kFailed;
    }
    bpos_ = b;
    epos_ = e > n ? n : e;
    step_ = 1;
  } else {
    epos_ = b + n < 1 ? 1 : b + n;
    if (b == 0) {
      once_ = true;
      epos_ = 1;
    }
    bpos_ = n;
    step_ = -1;
  }
  KTrace("%s   bPos: %d, ePos: %d", kSelf, bpos_, epos_);

  time_.count = Tvargnum(0, "TIM.E");
  if (time_.count != 0) {
    (void)Tvargihr(0, "TIM.E", 1, -1, -1, 240000, &time_.first, nullptr);
    (void)Tvargihr(0, "TIM.E", 2, time_.first, -1, 240000, &time_.last, nullptr);
  }
  KTrace("%s   bTime: %d, eTime: %d", kSelf, time_.first, time_.last);

  day_.count = Tvargnum(0, "DAY");
  if (day_.count != 0) {
    (void)Tvargiyd(0, "DAY", 1, -1, kNoRangeLow, kNoRangeHigh, &day_.first, nullptr);
    (void)Tvargiyd(0, "DAY", 2, day_.first, kNoRangeLow, kNoRangeHigh, &day_.last, nullptr);
    day_.first = ReduceDay(day_.first);
    day_.last = ReduceDay(day_.last);
  }
  KTrace("%s   bDate: %d, eDate: %d", kSelf, day_.first, day_.last);

  ss_.count = Tvargnum(0, "SS");
  if (ss_.count != 0) {
    (void)Tvargint(0, "SS", 1, -1, kNoRangeLow, kNoRangeHigh, &ss_.first, nullptr);
    (void)Tvargint(0, "SS", 2, ss_.first, kNoRangeLow, kNoRangeHigh, &ss_.last, nullptr);
  }
  KTrace("%s   bSS: %d, eSS: %d", kSelf, ss_.first, ss_.last);

  const char *aux = nullptr;
  (void)Tvargstr(0, "AUX", 1, "NO", &aux);
  aux_ = aux != nullptr && std::strncmp(aux, "YES", 3) == 0 ? 1 : 0;
  KTrace("%s   value for AUX flag: %d", kSelf, aux_);

  KTrace("%s   BEFORE  MAIN LOOP --- bpos=%d epos=%d ipos=%d", kSelf, bpos_, epos_, step_);
  return Walk();
}

Outcome Server::Walk() {
  const int n = static_cast<int>(kept_.size());
  ImageDirectory dir{};
  std::vector<char> cards(static_cast<size_t>(kModsMaxCards) * kModsCardLen, ' ');
  GranuleScan scan{};
  for (long m = static_cast<long>(bpos_) * step_; m <= static_cast<long>(epos_) * step_; ++m) {
    const long p = step_ * m;
    if (p < 1 || p > n) // cannot happen with the bounds above; never index outside the list
      continue;
    const char *name = kept_[static_cast<size_t>(p - 1)];

    GranuleInfo gi{};
    int rc = GranuleInfoFromName(kSelf, name, &gi);
    if (rc == kGranuleNoSatellite) {
      T0sxSetStatus(&block_, kStatusNoImages, "Invalid filename convention");
      return Outcome::kFailed;
    }
    if (rc == kOutOfMemory)
      throw std::bad_alloc();
    if (rc != kGranuleRecognised)
      break; // no resolution: the trace line is written
    if (day_.Rejects(gi.iyd))
      continue;
    TraceGranuleTime(kSelf, gi);
    if (time_.Rejects(gi.hms))
      continue;

    ModsFile file;
    if (file.Open(kSelf, name) != 0)
      continue;
    rc = file.Scan(kSelf, name, &scan);
    if (rc == kOutOfMemory)
      throw std::bad_alloc();
    if (ss_.Rejects(gi.satellite))
      break;

    FillModsDirectory(dir.word, static_cast<int>(p), gi, scan);
    GetModsCards(dir.word, scan.bands, scan.centreLat, scan.centreLon, gi.resKm, gi.resKm,
                 cards.data(), aux_);
    SendImageReply(kSelf, &dir, cards.data(), &block_);
    ++sent_;
    file.Close();
    if (once_)
      break;
  }
  return Outcome::kWalked;
}

} // namespace

int main(int argc, char **argv) {
  Server server(argc, argv);
  return server.Main();
}
