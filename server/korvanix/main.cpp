// main.cpp - korvanix, the directory server for MODIS Level-1B granules kept as HDF files.
//
// One process answers one request. The library's request frame (T0drvserve) does start-up,
// the dataset lookup, the file list without "crefl" names and the one completion; this unit
// holds what is korvanix's own: the options as it reads and traces them, and the walk over
// positions (per granule: name, filters, HDF scan in a child process unless the scan index
// holds its record, directory, cards, send). The process exit status is 0 on every path.
#include <cstring>
#include <new>
#include <vector>

#include "granule.h"
#include "modcards.h"
#include "modchild.h"
#include "modscan.h"
#include "scanindex.h"
#include "tv/driver.h"
#include "tv/reply.h"
#include "tv/service.h"

namespace {

constexpr const char *kSelf = "KORVANIX";

// The highest band number the BAND option accepts.
constexpr int kMaxBandNumber = 38;

// Names of the file list that hold "crefl" are not granules of this server.
int KeepGranule(const char *name) { return std::strstr(name, "crefl") == nullptr ? 1 : 0; }

// The options of one request and the walk over the kept names.
class Server {
public:
  // The frame's walk: options, then the granules. Never throws.
  static int Walk(void *ctx, T0DrvRequest *req);

private:
  int Options(T0DrvRequest *req);
  int Granules(T0DrvRequest *req);

  ScanIndex index_;
  T0DrvWalk walk_{};
  T0DrvRange time_{}, day_{}, ss_{};
  int aux_ = 0;
  int sent_ = 0;
};

int Server::Walk(void *ctx, T0DrvRequest *req) {
  try {
    Server *server = static_cast<Server *>(ctx);
    const int rc = server->Options(req);
    if (rc != 0)
      return rc;
    // The scan index: records of granules scanned before; the records of this walk's scans
    // are written when it ends, before the reply is completed.
    (void)server->index_.Open(kSelf);
    const int sent = server->Granules(req);
    (void)server->index_.Commit();
    return sent;
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

// Reads and traces the options; kDrvFailed with the status in the block when one is invalid.
int Server::Options(T0DrvRequest *req) {
  // BAND: validated and traced; every directory reports the bands its file holds.
  int bband = 0, eband = 0;
  const int bands = T0drvbands(kMaxBandNumber, 0, &bband, &eband);
  if (bands == kDrvBandsAll) {
    T0drvtrace("%s   Looking for ALL bands", kSelf);
  } else if (bands == kDrvBandsGiven) {
    T0drvtrace("%s   bband=%d  eband=%d", kSelf, bband, eband);
  } else if (bands < 0) {
    T0sxSetStatus(req->block, kDrvStatusBadBand, "Invalid band number specified");
    return kDrvFailed;
  }

  // Positions: ALL, a range counting up from b, or counting back from the last file.
  if (T0drvpositions(req->nkept, req->block, &walk_) != 0)
    return kDrvFailed;
  T0drvtrace("%s   bPos: %d, ePos: %d", kSelf, walk_.first, walk_.last);

  (void)T0drvtimeopt(&time_);
  T0drvtrace("%s   bTime: %d, eTime: %d", kSelf, time_.first, time_.last);
  (void)T0drvdayopt(&day_);
  T0drvtrace("%s   bDate: %d, eDate: %d", kSelf, day_.first, day_.last);
  (void)T0drvssopt(&ss_);
  T0drvtrace("%s   bSS: %d, eSS: %d", kSelf, ss_.first, ss_.last);
  aux_ = T0drvauxopt();
  T0drvtrace("%s   value for AUX flag: %d", kSelf, aux_);

  T0drvtrace("%s   BEFORE  MAIN LOOP --- bpos=%d epos=%d ipos=%d", kSelf, walk_.first, walk_.last,
             walk_.step);
  return 0;
}

// The walk: per position the name, the day, time and satellite filters, the HDF scan, the
// directory, cards and send. Returns the number of images sent, or kDrvFailed.
int Server::Granules(T0DrvRequest *req) {
  ImageDirectory dir{};
  std::vector<char> cards(static_cast<size_t>(kModsMaxCards) * kModsCardLen, ' ');
  GranuleScan scan{};
  // Its child ends when the walk does.
  GranuleScanner scanner(kSelf, kScanSeconds, index_.Usable() ? &index_ : nullptr);
  int p = 0;
  while (T0drvnext(&walk_, &p) != 0) {
    if (p < 1 || p > req->nkept) // cannot happen with the bounds above; never index outside
      continue;
    const char *name = req->kept[p - 1];

    GranuleInfo gi{};
    int rc = GranuleInfoFromName(kSelf, name, &gi);
    if (rc == kGranuleNoSatellite) {
      T0sxSetStatus(req->block, kDrvStatusNoImages, "Invalid filename convention");
      return kDrvFailed;
    }
    if (rc == kOutOfMemory)
      return kOutOfMemory;
    if (rc != kGranuleRecognised)
      break; // no resolution: the trace line is written
    if (T0drvrejects(&day_, gi.iyd) != 0)
      continue;
    TraceGranuleTime(kSelf, gi);
    if (T0drvrejects(&time_, gi.hms) != 0)
      continue;
    // The satellite comes from the name too: a granule of the other satellite is skipped
    // before its file is opened, and the walk goes on (both satellites share a store).
    if (T0drvrejects(&ss_, gi.satellite) != 0)
      continue;

    // The HDF open and scan run in a child process: a damaged file that crashes or hangs
    // the HDF4 library is skipped like a file that does not open.
    rc = scanner.Scan(name, &scan);
    if (rc == kOutOfMemory)
      return kOutOfMemory;
    if (rc != 0)
      continue;

    FillModsDirectory(dir.word, p, gi, scan);
    GetModsCards(dir.word, scan.bands, scan.centreLat, scan.centreLon, gi.resKm, gi.resKm,
                 cards.data(), aux_);
    SendImageReply(kSelf, &dir, cards.data(), req->block);
    ++sent_;
    if (walk_.once != 0)
      break;
  }
  return sent_;
}

} // namespace

int main(int argc, char **argv) {
  Server server;
  return T0drvserve(kSelf, "NEW KORVANIX", argc, argv, KeepGranule, Server::Walk, &server);
}
