// main.cpp - korvanix, the directory server for MODIS Level-1B granules kept as HDF files.
//
// One process answers one request. The library's request frame (T0drvserve) does start-up,
// the dataset lookup, the file list without "crefl" names and the one completion; this unit
// holds what is korvanix's own: its rules for the shared option reading (options.h), and the walk
// over positions (per granule: name, filters, HDF scan in a child process unless the scan index
// holds its record, directory, cards, send). The process exit status is 0 on every path.
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "granule.h"
#include "modcards.h"
#include "modchild.h"
#include "moddir.h"
#include "notes.h"
#include "options.h"
#include "scanindex.h"
#include "serverdoc.h"
#include "tv/driver.h"
#include "tv/reply.h"
#include "tv/service.h"
#include "tv/trace.h"

namespace {

constexpr const char *kSelf = "KORVANIX";

// BAND accepts 1-38 (the last from 1 too); ALL and given bands are traced, no BAND is not; TIME,
// DAY and SS are traced also when absent.
constexpr OptionRules kOptionRules = {38, 0, BandTrace::kAllOrGiven, false};

// The options of one request and the walk over the kept names.
class Server {
public:
  // The frame's walk: options, then the granules. Never throws.
  static int Walk(void *ctx, T0DrvRequest *req);

private:
  int Options(T0DrvRequest *req);
  int Granules(T0DrvRequest *req);
  bool QueueAhead(T0DrvRequest *req, T0DrvWalk *lookahead, GranuleScanner *scanner);
  int NameOf(const char *name, GranuleInfo *gi);

  // A name the lookahead read: the walk's cursor at its position, what the reading gave.
  struct Read {
    int64_t cursor;
    int rc;
    GranuleInfo gi;
  };

  RequestOptions opt_;
  ScanIndex index_;
  int sent_ = 0;
  std::deque<Read> read_; // names read by the lookahead, in the walk's order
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
    // The images leave in large writes, not one write each (completion writes what is left).
    T0sxhold(1);
    const int sent = server->Granules(req);
    (void)server->index_.Commit();
    return sent;
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

// Reads and traces the options; kDrvFailed with the status in the block when one is invalid.
int Server::Options(T0DrvRequest *req) {
  if (ReadRequestOptions(kSelf, kOptionRules, req, &opt_) != 0)
    return kDrvFailed;
  T0drvtrace("%s   BEFORE  MAIN LOOP --- bpos=%d epos=%d ipos=%d", kSelf, opt_.walk.first,
             opt_.walk.last, opt_.walk.step);
  return 0;
}

// Granules queued ahead of the walk at most.
constexpr size_t kScansAhead = 8;

// Queues to the scanner's child the granules of the walk from the current position on (the
// lookahead's positions before the walk's are passed over) that pass the name, day, time and
// satellite filters, until kScansAhead are queued. Returns false once the lookahead is over:
// the walk ends, or stops (a name without resolution) where the lookahead stops.
bool Server::QueueAhead(T0DrvRequest *req, T0DrvWalk *lookahead, GranuleScanner *scanner) {
  while (scanner->Prefetched() < kScansAhead) {
    int q = 0;
    if (T0drvnext(lookahead, &q) == 0)
      return false;
    if (lookahead->cursor < opt_.walk.cursor || q < 1 || q > req->nkept)
      continue;
    const char *name = req->kept[q - 1];
    GranuleInfo gi{};
    const int rc = GranuleInfoFromName(kSelf, name, &gi);
    read_.push_back(Read{lookahead->cursor, rc, gi});
    if (rc != kGranuleRecognised)
      return false;
    if (T0drvrejects(&opt_.day, gi.iyd) != 0 || T0drvrejects(&opt_.time, gi.hms) != 0 ||
        T0drvrejects(&opt_.ss, gi.satellite) != 0)
      continue;
    if (scanner->Prefetch(name) != 0)
      return false;
  }
  return true;
}

// GranuleInfoFromName of the walk's current name, taken from what the lookahead read of it
// when it did (the lookahead runs with the trace off only, so the reading traced nothing
// either way).
int Server::NameOf(const char *name, GranuleInfo *gi) {
  while (!read_.empty() && read_.front().cursor < opt_.walk.cursor)
    read_.pop_front();
  if (!read_.empty() && read_.front().cursor == opt_.walk.cursor) {
    *gi = read_.front().gi;
    const int rc = read_.front().rc;
    read_.pop_front();
    return rc;
  }
  return GranuleInfoFromName(kSelf, name, gi);
}

// The walk: per position the name, the day, time and satellite filters, the HDF scan, the
// directory, cards and send. Returns the number of images sent, or kDrvFailed.
int Server::Granules(T0DrvRequest *req) {
  ImageDirectory dir{};
  std::vector<char> cards(static_cast<size_t>(kModsMaxCards) * kModsCardLen, ' ');
  GranuleScan scan{};
  // Its child ends when the walk does.
  GranuleScanner scanner(kSelf, kScanSeconds, index_.Usable() ? &index_ : nullptr);
  // With the trace off, the scans of the granules ahead (the walk's filters need only their
  // names) are queued to the child, which works on them while this process builds and sends
  // the replies of the granules before: lookahead walks the same positions as the walk, a few
  // granules in front of it. Traced walks and walks that stop at the first image scan each
  // granule when they reach it.
  T0DrvWalk lookahead = opt_.walk;
  bool ahead = T0GetTraceFlag() == 0 && opt_.walk.once == 0;
  int p = 0;
  while (T0drvnext(&opt_.walk, &p) != 0) {
    if (p < 1 || p > req->nkept) // cannot happen with the bounds above; never index outside
      continue;
    const char *name = req->kept[p - 1];

    GranuleInfo gi{};
    int rc = NameOf(name, &gi);
    if (rc == kGranuleNoSatellite) {
      T0sxSetStatus(req->block, kDrvStatusNoImages, "Invalid filename convention");
      return kDrvFailed;
    }
    if (rc == kOutOfMemory)
      return kOutOfMemory;
    if (rc != kGranuleRecognised)
      break; // no resolution: the trace line is written
    if (T0drvrejects(&opt_.day, gi.iyd) != 0)
      continue;
    TraceGranuleTime(kSelf, gi);
    if (T0drvrejects(&opt_.time, gi.hms) != 0)
      continue;
    // The satellite comes from the name too: a granule of the other satellite is skipped
    // before its file is opened, and the walk goes on (both satellites share a store).
    if (T0drvrejects(&opt_.ss, gi.satellite) != 0)
      continue;

    if (ahead)
      ahead = QueueAhead(req, &lookahead, &scanner);

    // The HDF open and scan run in a child process: a damaged file that crashes or hangs
    // the HDF4 library is skipped like a file that does not open.
    rc = scanner.Scan(name, &scan);
    if (rc == kOutOfMemory)
      return kOutOfMemory;
    if (rc != 0)
      continue;

    FillModsDirectory(dir.word, p, gi, scan);
    GetModsCards(dir.word, scan.bands, scan.centreLat, scan.centreLon, gi.resKm, gi.resKm,
                 cards.data(), opt_.aux);
    NoteImage(p, name, &scan.outline);
    SendImageReply(kSelf, &dir, cards.data(), req->block);
    ++sent_;
    if (opt_.walk.once != 0)
      break;
  }
  return sent_;
}

} // namespace

int main(int argc, char **argv) {
  const int byHand = ServerByHand(manuals::kKorvanix, argc, argv);
  if (byHand >= 0) // started by hand: help, version or usage, no reply bytes
    return byHand;
  Server server;
  return T0drvserve(kSelf, "NEW KORVANIX", argc, argv, GranuleListed, Server::Walk, &server);
}
