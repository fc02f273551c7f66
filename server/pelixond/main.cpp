// main.cpp - pelixond, the directory server for TMI swath files kept as netCDF files.
//
// One process answers one request. The library's request frame (T0drvserve) does start-up,
// the dataset lookup, the file list and the one completion; this unit holds what is
// pelixond's own: its rules for the shared option reading (options.h), a first pass that examines
// every file and orders them by the start of their pass, and a second pass over the requested
// positions (per file: filters, centre and channels, directory, cards, send). The netCDF
// work of both passes runs in a child process (tmichild.h), for the files whose records the
// scan index does not hold. The process exit status is 0 on
// every path.
#include <cstddef>
#include <new>
#include <vector>

#include "notes.h"
#include "options.h"
#include "scanindex.h"
#include "serverdoc.h"
#include "tmichild.h"
#include "tmidir.h"
#include "tmitable.h"
#include "tv/daytime.h"
#include "tv/driver.h"
#include "tv/reply.h"
#include "tv/service.h"

namespace {

// BAND accepts 1-9 (the last from the first on) and is always traced; TIME, DAY and SS are
// traced when given.
constexpr OptionRules kOptionRules = {kTmiChannels, 1, BandTrace::kAlways, true};

// The options of one request, the time-ordered table and the walk over it.
class Server {
public:
  // The frame's walk: options, first pass, second pass. Never throws.
  static int Walk(void *ctx, T0DrvRequest *req);

private:
  int Options(T0DrvRequest *req);
  void FirstPass(const T0DrvRequest *req);
  bool ReadsMost(const T0DrvRequest *req) const;
  void SecondPass(T0DrvRequest *req);
  bool Passes(int p) const;

  ScanIndex index_;             // what earlier requests' passes found
  TmiScanner scanner_;          // the child that opens the files; ends with the walk
  std::vector<TmiEntry> table_; // in ascending order of the start of the pass
  RequestOptions opt_;
  int sent_ = 0;
};

int Server::Walk(void *ctx, T0DrvRequest *req) {
  try {
    Server *server = static_cast<Server *>(ctx);
    const int rc = server->Options(req);
    if (rc != 0)
      return rc;
    // The scan index: records of both passes made before; the records of this walk's passes
    // are written when it ends, before the reply is completed.
    if (server->index_.Open(kTmiSelf))
      server->scanner_.SetIndex(&server->index_);
    server->scanner_.SetReadAlong(server->ReadsMost(req));
    server->FirstPass(req);
    if (server->table_.empty()) {
      (void)server->index_.Commit();
      T0sxSetStatus(req->block, kDrvStatusNoImages, "No data files found");
      return kDrvFailed;
    }
    T0drvtrace("%s   FILE LIST:", kTmiSelf);
    for (size_t i = 0; i < server->table_.size(); ++i)
      T0drvtrace("%s     file=%zu day=%d time=%d pos=%d", kTmiSelf, i, server->table_[i].date,
                 server->table_[i].time, server->table_[i].file);
    T0drvtrace("%s   BEFORE  MAIN LOOP --- bpos=%d epos=%d ipos=%d", kTmiSelf,
               server->opt_.walk.first, server->opt_.walk.last, server->opt_.walk.step);
    // The images leave in large writes, not one write each (completion writes what is left).
    T0sxhold(1);
    server->SecondPass(req);
    (void)server->index_.Commit();
    return server->sent_;
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

// Reads and traces the options; kDrvFailed with the status in the block when one is invalid.
int Server::Options(T0DrvRequest *req) {
  return ReadRequestOptions(kTmiSelf, kOptionRules, req, &opt_);
}

// Whether the second pass is to read at least half the files of the list: no DAY or TIME
// filter, an SS filter that takes this satellite, and a walk (not stopping at the first image)
// over at least half the positions the list can fill.
bool Server::ReadsMost(const T0DrvRequest *req) const {
  if (opt_.walk.once != 0 || opt_.day.count > 0 || opt_.time.count > 0 ||
      T0drvrejects(&opt_.ss, kTmiSatellite) != 0)
    return false;
  T0DrvWalk walk = opt_.walk;
  long positions = 0;
  int p = 0;
  while (T0drvnext(&walk, &p) != 0)
    if (p >= 1 && p <= req->nkept)
      ++positions;
  return 2 * positions >= req->nkept;
}

// First pass: every file of the list that opens gets one table entry, in time order. The
// files are queued for the child a stretch ahead of the answers, which are taken in list order
// (so the child examines while the server still looks at the files); a file that is not a
// regular file is never handed to the netCDF library.
void Server::FirstPass(const T0DrvRequest *req) {
  constexpr int kAhead = 64; // files queued and not answered yet
  std::vector<char> regular(static_cast<size_t>(req->nkept > 0 ? req->nkept : 0), 0);
  int taken = 0;
  const auto take = [&]() {
    const int i = taken++;
    const char *path = req->kept[i];
    if (regular[static_cast<size_t>(i)] == 0) {
      TraceNotRegular(kTmiSelf, path);
      T0drvtrace("%s   START: FAILED for %s", kTmiSelf, path);
      return;
    }
    TmiEntry entry{};
    entry.file = i;
    if (scanner_.TakeExamine(path, &entry) == 0)
      TmiInsert(&table_, entry);
  };
  for (int i = 0; i < req->nkept; ++i) {
    const int rc = scanner_.QueueExamine(req->kept[i]);
    if (rc < 0)
      throw std::bad_alloc();
    regular[static_cast<size_t>(i)] = rc == 0 ? 1 : 0;
    if (i + 1 - taken > kAhead)
      take();
  }
  while (taken < req->nkept)
    take();
}

// Whether position p of the table passes the DAY, TIME and SS filters.
bool Server::Passes(int p) const {
  if (p < 1 || p > static_cast<long>(table_.size())) // fewer files opened than the list holds
    return false;
  const TmiEntry &entry = table_[static_cast<size_t>(p - 1)];
  int iyd = 0;
  (void)Tvcydtoiyd(entry.date, &iyd);
  return T0drvrejects(&opt_.day, iyd) == 0 && T0drvrejects(&opt_.time, entry.time) == 0 &&
         T0drvrejects(&opt_.ss, kTmiSatellite) == 0;
}

// Second pass: the positions of the walk, each through the DAY, TIME and SS filters. The
// files of the positions that pass are queued for the child ahead (only the next one when the
// walk ends at the first image sent), then taken in walk order.
void Server::SecondPass(T0DrvRequest *req) {
  ImageDirectory dir{};
  std::vector<char> cards(static_cast<size_t>(kTmiMaxCards) * kTmiCardLen, ' ');
  if (opt_.walk.once == 0) {
    T0DrvWalk ahead = opt_.walk;
    int p = 0;
    while (T0drvnext(&ahead, &p) != 0)
      if (Passes(p)) {
        const TmiEntry &entry = table_[static_cast<size_t>(p - 1)];
        if (scanner_.QueueRead(req->kept[entry.file], entry) != 0)
          throw std::bad_alloc();
      }
  }
  int p = 0;
  while (T0drvnext(&opt_.walk, &p) != 0) {
    T0drvtrace("%s   POS=%d", kTmiSelf, p);
    if (!Passes(p))
      continue;
    T0drvtrace("%s   Past Checks", kTmiSelf);

    const TmiEntry &entry = table_[static_cast<size_t>(p - 1)];
    const char *path = req->kept[entry.file];
    if (scanner_.Queued() == 0 && scanner_.QueueRead(path, entry) != 0)
      throw std::bad_alloc();
    TmiImage image;
    if (scanner_.TakeRead(path, &image) != 0)
      continue;
    FillTmiDirectory(dir.word, p, entry, image);
    WriteImageCards(kTmiCardStyle, dir.word, image.bands, image.centreLat, image.centreLon,
                    kTmiLatResKm, kTmiLonResKm, cards.data(), opt_.aux);
    NoteImage(p, path, &image.outline);
    SendImageReply(nullptr, &dir, cards.data(), req->block);
    ++sent_;
    if (opt_.walk.once != 0)
      break;
  }
  scanner_.End();
}

} // namespace

int main(int argc, char **argv) {
  const int byHand = ServerByHand(manuals::kPelixond, argc, argv);
  if (byHand >= 0) // started by hand: help, version or usage, no reply bytes
    return byHand;
  Server server;
  return T0drvserve(kTmiSelf, "TRMM DIRECTORY SERVER V1.0", argc, argv, nullptr, Server::Walk,
                    &server);
}
