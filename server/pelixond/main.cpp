// main.cpp - pelixond, the directory server for TMI swath files kept as netCDF files.
//
// One process answers one request: start-up from the dispatcher's argument vector, the
// dataset's file list, the request options, a first pass that examines every file and
// orders them by the start of their pass, a second pass over the requested positions (per
// file: filters, centre and channels, directory, cards, send), and exactly one completion.
// The process exit status is 0 on every path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "ptrace.h"
#include "tmidir.h"
#include "tmiscan.h"
#include "tmitable.h"
#include "tv/admit.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/dataset.h"
#include "tv/daytime.h"
#include "tv/filemask.h"
#include "tv/reply.h"
#include "tv/service.h"
#include "tv/trace.h"
#include "tv/vec.h"

namespace {

// Status codes of this server.
constexpr int kStatusNoImages = -30;
constexpr int kStatusBadBand = -34;

// Band numbers the BAND option accepts.
constexpr int kFirstBand = 1;
constexpr int kLastBand = kTmiChannels;
// Bounds of the beginning and ending positions.
constexpr int kMinPosition = -99999;
constexpr int kMaxPosition = 99999;
// Bounds of the TIME values.
constexpr int kMinTime = -1;
constexpr int kMaxTime = 240000;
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

// A text output of the lookup, or the empty text when the lookup did not produce it.
const char *Text(const char *t) { return t != nullptr ? t : ""; }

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

// Decimal value of an argument text as the dispatcher writes them (0 when not a number;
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
  Outcome Positions(int n);
  void FirstPass(int n);
  void Walk();
  void Release();

  std::vector<char *> argv_;
  AccountingBlock block_{};
  char *request_ = nullptr;
  DatasetTexts ds_;
  FileList files_;
  std::vector<TmiEntry> table_; // in ascending order of the start of the pass
  int bpos_ = 0, epos_ = 0, step_ = 1;
  bool once_ = false; // the walk stops after the first image sent
  TmiRange time_, day_, ss_;
  int aux_ = 0;
  int sent_ = 0;
};

Server::Server(int argc, char **argv) {
  // The dispatcher passes eight entries; missing ones count as empty texts.
  static char empty[] = "";
  for (int i = 0; i < 8; ++i)
    argv_.push_back(i < argc && argv[i] != nullptr ? argv[i] : empty);
}

int Server::Main() {
  bool done = false;
  try {
    if (T0InitLocalServer(kTmiSelf, 8, argv_.data(), &block_, &request_) != 0) {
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
      PTrace("%s   exit\n", kTmiSelf);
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
  PTrace("%s   TRMM DIRECTORY SERVER V1.0 Trace Level = %d", kTmiSelf, T0IsTraceSet(request_));
  T0sxSetRequestWords(&block_, request_);
  block_.word[kAcctService] = Decimal(argv_[5]);
  block_.word[kAcctUser] = Decimal(argv_[3]);
  (void)t0vserv_(&block_);

  int32_t firstLimit = 0, lastLimit = 0;
  int realtime = 0;
  int rc = T0sxdatasetinfo(request_, &ds_.group, &ds_.descriptor, &ds_.type, &ds_.format, &ds_.mask,
                           &ds_.info, &ds_.comment, &firstLimit, &lastLimit, &realtime);
  if (ds_.mask == nullptr) // the lookup ended before producing its texts
    PTrace("%s   DATASET LOOKUP FAILED: status = %d", kTmiSelf, rc);
  PTrace("%s   group = %s", kTmiSelf, Text(ds_.group));
  PTrace("%s   dataset = %s", kTmiSelf, Text(ds_.descriptor));
  PTrace("%s   type = %s", kTmiSelf, Text(ds_.type));
  PTrace("%s   format = %s", kTmiSelf, Text(ds_.format));
  PTrace("%s   mask = %s", kTmiSelf, Text(ds_.mask));
  PTrace("%s   info = %s", kTmiSelf, Text(ds_.info));
  PTrace("%s   comment = %s", kTmiSelf, Text(ds_.comment));
  PTrace("%s   Request = %s", kTmiSelf, request_);
  PTrace("%s   Dataset = %s", kTmiSelf, Text(ds_.group));
  PTrace("%s   File Mask = %s", kTmiSelf, Text(ds_.mask));

  files_.vec = T0GetMaskFileList(Text(ds_.mask));
  if (files_.vec == nullptr) {
    T0sxSetStatus(&block_, kStatusNoImages, "No images satisfy selection criteria");
    return Outcome::kFailed;
  }
  const int n = VecLen(files_.vec);
  PTrace("%s   Number of file found = %d", kTmiSelf, n);
  for (int i = 0; i < n; ++i)
    PTrace("%s   file %d = %s", kTmiSelf, i, files_.vec[i]);

  // BAND: validated and traced only; every directory describes the channels its file holds.
  int bband = kFirstBand, eband = kLastBand;
  if (Tvargnum(0, "BAN.D") >= 1) {
    const char *bands = nullptr;
    (void)Tvargstr(0, "BAN.D", 1, "ALL", &bands);
    if (bands == nullptr || std::strncmp(bands, "ALL", 3) != 0) {
      int rc1 = Tvargint(0, "BAN.D", 1, 0, kFirstBand, kLastBand, &bband, nullptr);
      int rc2 = rc1 < 0 ? rc1 : Tvargint(0, "BAN.D", 2, bband, bband, kLastBand, &eband, nullptr);
      if (rc1 < 0 || rc2 < 0) {
        T0sxSetStatus(&block_, kStatusBadBand, "Invalid band number specified");
        return Outcome::kFailed;
      }
    }
  }
  PTrace("%s   bband=%d  eband=%d", kTmiSelf, bband, eband);

  if (Positions(n) == Outcome::kFailed)
    return Outcome::kFailed;
  PTrace("%s   bPos: %d, ePos: %d ", kTmiSelf, bpos_, epos_);

  time_.count = Tvargnum(0, "TIM.E");
  if (time_.count != 0) {
    (void)Tvargihr(0, "TIM.E", 1, -1, kMinTime, kMaxTime, &time_.first, nullptr);
    (void)Tvargihr(0, "TIM.E", 2, time_.first, kMinTime, kMaxTime, &time_.last, nullptr);
    PTrace("%s   bTime: %d, eTime: %d", kTmiSelf, time_.first, time_.last);
  }

  day_.count = Tvargnum(0, "DAY");
  if (day_.count != 0) {
    (void)Tvargiyd(0, "DAY", 1, -1, kNoRangeLow, kNoRangeHigh, &day_.first, nullptr);
    (void)Tvargiyd(0, "DAY", 2, day_.first, kNoRangeLow, kNoRangeHigh, &day_.last, nullptr);
    day_.first = TmiReduceDay(day_.first);
    day_.last = TmiReduceDay(day_.last);
    PTrace("%s   bDate: %d, eDate: %d", kTmiSelf, day_.first, day_.last);
  }

  ss_.count = Tvargnum(0, "SS");
  if (ss_.count != 0) {
    (void)Tvargint(0, "SS", 1, -1, kNoRangeLow, kNoRangeHigh, &ss_.first, nullptr);
    (void)Tvargint(0, "SS", 2, ss_.first, kNoRangeLow, kNoRangeHigh, &ss_.last, nullptr);
    PTrace("%s   bSS: %d, eSS: %d", kTmiSelf, ss_.first, ss_.last);
  }

  const char *aux = nullptr;
  (void)Tvargstr(0, "AUX", 1, "NO", &aux);
  aux_ = aux != nullptr && std::strncmp(aux, "YES", 3) == 0 ? 1 : 0;
  PTrace("%s   value for AUX flag: %d", kTmiSelf, aux_);

  FirstPass(n);
  if (table_.empty()) {
    T0sxSetStatus(&block_, kStatusNoImages, "No data files found");
    return Outcome::kFailed;
  }
  PTrace("%s   FILE LIST:", kTmiSelf);
  for (size_t i = 0; i < table_.size(); ++i)
    PTrace("%s     file=%zu day=%d time=%d pos=%d", kTmiSelf, i, table_[i].date, table_[i].time,
           table_[i].file);

  PTrace("%s   BEFORE  MAIN LOOP --- bpos=%d epos=%d ipos=%d", kTmiSelf, bpos_, epos_, step_);
  Walk();
  return Outcome::kWalked;
}

// Positions: ALL, a range counting up from the beginning, or counting back from the latest
// pass (0 alone: the latest file that passes the filters).
Outcome Server::Positions(int n) {
  const char *btext = nullptr;
  int b = 0;
  int rc = Tvargint(0, " ", 2, 0, kMinPosition, n, &b, &btext);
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
  return Outcome::kWalked;
}

// First pass: every file of the list that opens gets one table entry, in time order.
void Server::FirstPass(int n) {
  for (int i = 0; i < n; ++i) {
    TmiEntry entry{};
    entry.file = i;
    if (TmiExamineFile(files_.vec[i], &entry) == 0)
      TmiInsert(&table_, entry);
  }
}

// Second pass: the positions of the walk, each through the DAY, TIME and SS filters.
void Server::Walk() {
  ImageDirectory dir{};
  std::vector<char> cards(static_cast<size_t>(kTmiMaxCards) * kTmiCardLen, ' ');
  const long size = static_cast<long>(table_.size());
  for (long m = static_cast<long>(bpos_) * step_; m <= static_cast<long>(epos_) * step_; ++m) {
    const long p = step_ * m;
    PTrace("%s   POS=%ld", kTmiSelf, p);
    if (p < 1 || p > size) // fewer files opened than the list holds
      continue;
    const TmiEntry &entry = table_[static_cast<size_t>(p - 1)];
    int iyd = 0;
    (void)Tvcydtoiyd(entry.date, &iyd);
    if (day_.Rejects(iyd) || time_.Rejects(entry.time) || ss_.Rejects(kTmiSatellite))
      continue;
    PTrace("%s   Past Checks", kTmiSelf);

    const char *path = files_.vec[entry.file];
    TmiFile file;
    if (file.Open(path) != 0) {
      PTrace("%s   OPEN: FAILED for %s", kTmiSelf, path);
      continue;
    }
    PTrace("%s   OPEN: SUCCESS for %s", kTmiSelf, path);
    TmiImage image;
    (void)file.Read(entry, &image);
    FillTmiDirectory(dir.word, static_cast<int>(p), entry, image);
    GetModsCards(dir.word, image.bands, image.centreLat, image.centreLon, kTmiLatResKm,
                 kTmiLonResKm, cards.data(), aux_);
    SendImageReply(nullptr, &dir, cards.data(), &block_);
    file.Close();
    ++sent_;
    if (once_)
      break;
  }
}

} // namespace

int main(int argc, char **argv) {
  Server server(argc, argv);
  return server.Main();
}
