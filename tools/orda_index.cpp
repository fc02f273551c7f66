// orda_index.cpp - orda-index, the operator's tool for the scan index (server/common/
// scanindex.h): builds or refreshes the records of datasets of RESOLV.SRV, checks records
// against the files, drops records of files that are gone, and shows the index's counts.
//
// The files are examined by the servers' own code: korvanix's granule scanner and pelixond's
// two passes, each in its isolated child. A dataset's file list is the servers' own: the
// dataset lookup of the request text "GROUP DESCRIPTOR [words]" and the mask's file list.
//
// Exit status: 0 done; 1 records disagree with their files (also when --repair replaced them),
// or some datasets could not be listed; 2 usage error or the index cannot be used.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "manuals.h"
#include "modchild.h"
#include "modscan.h"
#include "scanindex.h"
#include "tmichild.h"
#include "toolkit.h"
#include "tv/dataset.h"
#include "tv/filemask.h"
#include "tv/service.h"
#include "tv/vec.h"

namespace {

constexpr const char *kSelf = "ORDAINDX";
constexpr size_t kCommitEvery = 256; // files per transaction while building
constexpr size_t kBatch = 32;        // TMI files queued for the child at once

enum class Server { kNone, kGranules, kTmi };

struct Options {
  std::vector<std::string> words; // the dataset of a build
  std::vector<std::string> datasets;
  bool all = false, prune = false, stats = false, check = false, repair = false;
  long sample = 20; // -1: every record
  std::string index;
  std::vector<tools::Route> routes;
};

int Usage(const std::string &what) { return tools::UsageError("orda-index", what); }

// Parses the command line into o. Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, manuals::kOrdaIndex); rc >= 0)
      return rc;
    if (a.empty() || a[0] != '-') {
      o.words.push_back(a);
      continue;
    }
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaIndex, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string_view name = opt->name;
    const bool hasValue = i + 1 < argc;
    if (name == "--all") {
      o.all = true;
    } else if (name == "--prune") {
      o.prune = true;
    } else if (name == "--stats") {
      o.stats = true;
    } else if (name == "--repair") {
      o.repair = true;
    } else if (name == "--check") {
      o.check = true;
      if (hasValue && std::string(argv[i + 1]) == "all") {
        o.sample = -1;
        ++i;
      } else if (hasValue && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
        const std::optional<long> n = tools::ParseNumber(argv[++i], 1, 1L << 40);
        if (!n)
          return Usage(std::string("--check needs a count or all: ") + argv[i]);
        o.sample = *n;
      }
    } else if (name == "--index") {
      o.index = v;
    } else if (name == "--dataset") {
      o.datasets.push_back(v);
    } else if (name == "--route") {
      tools::Route r;
      if (!tools::ParseRoute(v, &r) || (r.program != "korvanix" && r.program != "pelixond"))
        return Usage("--route needs GROUP=korvanix or GROUP=pelixond: " + v);
      o.routes.push_back(r);
    } else {
      return Usage("unknown option: " + a); // in the table, not handled here
    }
  }
  o.routes.push_back({"MODIS", "korvanix"});
  o.routes.push_back({"TMI", "pelixond"});
  const int actions = (o.all ? 1 : 0) + (o.check ? 1 : 0) + (o.prune ? 1 : 0) + (o.stats ? 1 : 0) +
                      (o.words.empty() ? 0 : 1);
  if (actions != 1)
    return Usage("give one of: a dataset, --all, --check, --prune, --stats");
  if (!o.all && !o.datasets.empty())
    return Usage("--dataset goes with --all");
  if (o.repair && !o.check)
    return Usage("--repair goes with --check");
  if (!o.words.empty() && o.words.size() < 2)
    return Usage("a dataset is GROUP DESCRIPTOR");
  return -1;
}

// Progress of a build: a bar on a terminal, redrawn at most ten times a second.
class Progress {
public:
  Progress(const std::string &what, size_t total)
      : what_(what), total_(total), tty_(::isatty(1) != 0),
        start_(std::chrono::steady_clock::now()) {}

  void Step(size_t done) {
    if (!tty_)
      return;
    const auto now = std::chrono::steady_clock::now();
    if (done < total_ && now - drawn_ < std::chrono::milliseconds(100))
      return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
    constexpr int kWidth = 30;
    const int filled = total_ > 0 ? static_cast<int>(kWidth * done / total_) : kWidth;
    std::printf("\r%s [%.*s%*s] %zu/%zu %.0f files/s %02d:%02d left ", what_.c_str(), filled,
                "##############################", kWidth - filled, "", done, total_, rate,
                static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fflush(stdout);
  }

  // The one line that ends the build of a dataset.
  void Done(size_t written, size_t failed) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("%s%s: %zu files, %zu records written (the others up to date), %zu did not"
                " open, %.1f s\n",
                tty_ ? "\r\033[K" : "", what_.c_str(), total_, written, failed, seconds);
  }

private:
  std::string what_;
  size_t total_;
  bool tty_;
  std::chrono::steady_clock::time_point start_, drawn_{};
};

// Owns a file list.
struct FileList {
  char **vec = nullptr;
  ~FileList() {
    if (vec != nullptr)
      VecOld(vec);
  }
};

// The file list of the dataset named by text, as the servers make it. Returns 0, or the
// dataset lookup's code (-1 when the mask yields no list).
int ListDataset(const std::string &text, std::vector<std::string> *files) {
  char *group = nullptr, *descriptor = nullptr, *type = nullptr, *format = nullptr, *mask = nullptr,
       *info = nullptr, *comment = nullptr;
  int32_t first = 0, last = 0;
  int realtime = 0;
  int rc = T0sxdatasetinfo(text.c_str(), &group, &descriptor, &type, &format, &mask, &info,
                           &comment, &first, &last, &realtime);
  if (rc == 0) {
    FileList list;
    list.vec = T0GetMaskFileList(mask);
    if (list.vec == nullptr)
      rc = -1;
    for (int i = 0; list.vec != nullptr && list.vec[i] != nullptr; ++i)
      files->push_back(list.vec[i]);
  }
  for (char *p : {group, descriptor, type, format, mask, info, comment})
    std::free(p);
  return rc;
}

Server ServerOf(const Options &o, const std::string &group) {
  const std::string program = tools::ChooseProgram(o.routes, "", group);
  return program == "korvanix"   ? Server::kGranules
         : program == "pelixond" ? Server::kTmi
                                 : Server::kNone;
}

// Brings the records of files up to date. Returns the number of files that did not open.
size_t Build(ScanIndex &index, Server server, const std::string &what,
             const std::vector<std::string> &files) {
  Progress progress(what, files.size());
  size_t written = 0, failed = 0;
  GranuleScanner granules(kSelf, kScanSeconds, &index);
  TmiScanner tmi(kScanSeconds, &index);
  tmi.SetReadAlong(true); // every file that opens is read for the second pass
  for (size_t from = 0; from < files.size();) {
    const size_t to = std::min(files.size(), from + (server == Server::kTmi ? kBatch : 1));
    const size_t before = index.KeptCount();
    if (server == Server::kGranules) {
      GranuleScan scan{};
      if (granules.Scan(files[from].c_str(), &scan) != 0)
        ++failed;
    } else {
      // The first pass of the batch, then the second pass of the files that opened.
      std::vector<TmiEntry> entries(to - from);
      std::vector<int> opened(to - from, 0);
      for (size_t i = from; i < to; ++i)
        opened[i - from] = tmi.QueueExamine(files[i].c_str()) == 0 ? 1 : 0;
      for (size_t i = from; i < to; ++i)
        if (opened[i - from] != 0)
          opened[i - from] = tmi.TakeExamine(files[i].c_str(), &entries[i - from]) == 0 ? 1 : 0;
      for (size_t i = from; i < to; ++i)
        if (opened[i - from] != 0 && tmi.QueueRead(files[i].c_str(), entries[i - from]) != 0)
          opened[i - from] = 0;
      for (size_t i = from; i < to; ++i) {
        TmiImage image;
        if (opened[i - from] == 0 || tmi.TakeRead(files[i].c_str(), &image) != 0)
          ++failed;
      }
    }
    written += index.KeptCount() - before;
    from = to;
    if (index.KeptCount() >= kCommitEvery)
      (void)index.Commit(false);
    progress.Step(to);
  }
  (void)index.Commit(false);
  progress.Done(written, failed);
  return failed;
}

// The datasets of a build: the one on the command line, those given with --dataset, or
// every dataset of RESOLV.SRV whose group a server examines. Returns false when the table
// cannot be read.
bool ChooseDatasets(const Options &o, std::vector<std::string> *texts) {
  if (!o.words.empty()) {
    std::string text;
    for (const std::string &w : o.words)
      text += (text.empty() ? "" : " ") + w;
    texts->push_back(text);
    return true;
  }
  if (!o.datasets.empty()) {
    *texts = o.datasets;
    return true;
  }
  const std::string path = tools::DatasetTablePath(nullptr);
  if (path.empty()) {
    std::fprintf(stderr, "orda-index: RESOLV.SRV cannot be found (set TVPATH or LWPATH.NAM)\n");
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE *)> table(std::fopen(path.c_str(), "re"), std::fclose);
  if (!table) {
    std::fprintf(stderr, "orda-index: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  for (const tools::TableDataset &d : tools::ListTableDatasets(table.get()))
    if (ServerOf(o, d.group) != Server::kNone)
      texts->push_back(d.group + (d.descriptor.empty() ? "" : " " + d.descriptor));
  return true;
}

int BuildDatasets(ScanIndex &index, const Options &o) {
  std::vector<std::string> texts;
  if (!ChooseDatasets(o, &texts))
    return 2;
  const bool fromTable = o.words.empty() && o.datasets.empty();
  int status = 0;
  for (const std::string &text : texts) {
    std::vector<std::string> files;
    const std::string group = text.substr(0, text.find(' '));
    const Server server = ServerOf(o, group);
    if (server == Server::kNone) {
      std::fprintf(stderr, "orda-index: %s: no server examines group %s (give --route)\n",
                   text.c_str(), group.c_str());
      status = 1;
      continue;
    }
    const int rc = ListDataset(text, &files);
    if (rc == kDsNeedsDay && fromTable) {
      std::fprintf(stderr,
                   "orda-index: %s: its mask needs a day: left out (build it by name"
                   " with DAY=yyyyddd)\n",
                   text.c_str());
      continue;
    }
    if (rc != 0) {
      std::fprintf(stderr, "orda-index: %s: the dataset cannot be listed (lookup code %d)\n",
                   text.c_str(), rc);
      status = 1;
      continue;
    }
    (void)Build(index, server, text, files);
    if (!index.Usable()) {
      std::fprintf(stderr, "orda-index: the index failed while it was written\n");
      return 2;
    }
  }
  return status;
}

// Replaces the records of the files that disagree (their kinds of examination as the records
// had them) by examining them again, and names each: REPLACED when a record of the file was
// written, DROPPED when its examination failed for a passing cause (nothing is kept; the next
// request examines the file). Returns false when the index failed.
bool Repair(ScanIndex &index, const std::vector<std::pair<std::string, ScanKind>> &disagree) {
  std::vector<std::string> paths, granules, tmi;
  for (const auto &[path, kind] : disagree) {
    paths.push_back(path);
    (kind == ScanKind::kGranule ? granules : tmi).push_back(path);
  }
  if (!index.Forget(paths)) {
    std::fprintf(stderr, "orda-index: the records cannot be dropped (the index is busy?)\n");
    return false;
  }
  if (!granules.empty())
    (void)Build(index, Server::kGranules, "repair", granules);
  if (!tmi.empty())
    (void)Build(index, Server::kTmi, "repair", tmi);
  std::map<std::string, bool> present;
  for (const std::string &p : paths)
    present[p] = false;
  std::string why;
  if (!index.Usable() || !index.ForEach(
                             [&](const StoredScan &s) {
                               const auto found = present.find(s.path);
                               if (found != present.end())
                                 found->second = true;
                               return true;
                             },
                             &why)) {
    std::fprintf(stderr, "orda-index: the index failed while it was repaired\n");
    return false;
  }
  for (const std::string &p : paths)
    std::printf(present[p] ? "REPLACED %s\n"
                           : "DROPPED %s (its examination failed for a passing cause)\n",
                p.c_str());
  std::printf("replaced the records of %zu files that disagree\n", paths.size());
  return true;
}

// Examines the files of the records again (a sample, or all) and reports disagreements; with
// --repair replaces the records that disagree.
int Check(ScanIndex &index, const Options &o) {
  std::map<std::string, ScanKind> paths;
  std::string why;
  if (!index.ForEach(
          [&](const StoredScan &s) {
            paths.emplace(s.path, s.kind);
            return true;
          },
          &why)) {
    std::fprintf(stderr, "orda-index: the records cannot be read: %s\n", why.c_str());
    return 2;
  }
  std::vector<std::pair<std::string, ScanKind>> chosen(paths.begin(), paths.end());
  if (o.sample >= 0 && static_cast<size_t>(o.sample) < chosen.size()) {
    std::mt19937_64 random(std::random_device{}());
    std::shuffle(chosen.begin(), chosen.end(), random);
    chosen.resize(static_cast<size_t>(o.sample));
  }
  GranuleScanner granules(kSelf, kScanSeconds, &index);
  TmiScanner tmi(kScanSeconds, &index);
  size_t agree = 0, stale = 0, disagree = 0;
  std::vector<std::pair<std::string, ScanKind>> disagreeing;
  for (const auto &[path, kind] : chosen) {
    const int rc =
        kind == ScanKind::kGranule ? granules.Check(path.c_str()) : tmi.Check(path.c_str());
    if (rc == 1) {
      ++agree;
    } else if (rc == 0) {
      ++disagree;
      disagreeing.emplace_back(path, kind);
      std::printf("DISAGREES %s\n", path.c_str());
    } else {
      ++stale;
      std::printf("STALE %s (changed or gone since its record was made)\n", path.c_str());
    }
  }
  std::printf("checked %zu of %zu files: %zu agree, %zu disagree, %zu stale\n", chosen.size(),
              paths.size(), agree, disagree, stale);
  if (o.repair && !disagreeing.empty()) {
    granules.End();
    if (!Repair(index, disagreeing))
      return 2;
  }
  return disagree > 0 ? 1 : 0;
}

int Prune(ScanIndex &index) {
  std::vector<std::string> gone;
  std::string last, why;
  size_t files = 0;
  if (!index.ForEach(
          [&](const StoredScan &s) {
            if (s.path == last)
              return true;
            last = s.path;
            ++files;
            struct stat st {};
            if (::stat(s.path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
              gone.push_back(s.path);
            return true;
          },
          &why)) {
    std::fprintf(stderr, "orda-index: the records cannot be read: %s\n", why.c_str());
    return 2;
  }
  if (!index.Forget(gone)) {
    std::fprintf(stderr, "orda-index: the records cannot be dropped (the index is busy?)\n");
    return 2;
  }
  std::printf("pruned %zu of %zu files\n", gone.size(), files);
  return 0;
}

int Stats(ScanIndex &index) {
  ScanIndexStats s{};
  if (!index.Stats(&s)) {
    std::fprintf(stderr, "orda-index: the counts cannot be read\n");
    return 2;
  }
  const int64_t lookups = s.hits + s.misses;
  std::printf("index            %s\n", index.Path().c_str());
  std::printf("granule records  %lld\n", static_cast<long long>(s.records[1]));
  std::printf("TMI records      %lld first pass, %lld second pass\n",
              static_cast<long long>(s.records[2]), static_cast<long long>(s.records[3]));
  std::printf("size             %lld bytes\n", static_cast<long long>(s.bytes));
  std::printf("requests         %lld\n", static_cast<long long>(s.requests));
  std::printf("hits             %lld of %lld lookups (%.1f%%)\n", static_cast<long long>(s.hits),
              static_cast<long long>(lookups),
              lookups > 0 ? 100.0 * static_cast<double>(s.hits) / static_cast<double>(lookups)
                          : 0.0);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  Options o;
  const int parsed = ParseOptions(argc, argv, o);
  if (parsed >= 0)
    return parsed;
  initblok_(nullptr); // the redirection table LWPATH.NAM, as the servers load it
  bool off = false;
  const std::string path = !o.index.empty() ? o.index : ScanIndex::Where(&off);
  if (off || path.empty()) {
    std::fprintf(stderr, "orda-index: %s\n",
                 off ? "the scan index is switched off (TVSCANINDEX=off)"
                     : "no place for SCANIDX.DB (set TVPATH, LWPATH.NAM or TVSCANINDEX)");
    return 2;
  }
  ScanIndex index;
  std::string why;
  const bool building = o.all || !o.words.empty();
  if (!index.OpenPath(kSelf, path, building, &why)) {
    std::fprintf(stderr, "orda-index: the index cannot be used: %s\n", why.c_str());
    return 2;
  }
  index.SetCounting(false); // the hit ratio is the servers'
  if (o.stats)
    return Stats(index);
  if (o.prune)
    return Prune(index);
  if (o.check)
    return Check(index, o);
  return BuildDatasets(index, o);
}
