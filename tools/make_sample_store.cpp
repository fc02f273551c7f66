// make_sample_store.cpp - make-sample-store: writes a small, realistic store for trying the
// servers: a day of MODIS-like Level-1B granules (both satellites, all three resolutions, one
// granule per step), a set of TMI-like swath files of the same day, and the RESOLV.SRV that
// serves them. The granules' latitude and longitude grids follow the satellites' orbits
// (orbit.h): Terra's and Aqua's five-minute granules, TRMM's passes of 90 minutes and 17
// seconds, each beginning where the one before it ended.
//
// The files themselves are written by the project's HDF4 and netCDF file writers, run as the
// programs sample-modis-writer and sample-tmi-writer (HDF4 and netCDF cannot meet in one
// program); they are looked for beside this program, then in ../libexec/tv.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "manuals.h"
#include "orbit.h"
#include "toolkit.h"
#include "tv/daytime.h"

namespace {

struct Options {
  int day = 2005123;
  int step = 5;
  int hours = 24;
  int tmiPasses = 16;
  std::string writers;
  bool quiet = false;
  std::string dir;
};

int Usage(const std::string &what) { return tools::UsageError("make-sample-store", what); }

// True when the directory can stand in RESOLV.SRV masks and in granule path names: the MODIS
// server splits a whole path at its periods, so a period in the directory would hide the
// granule's satellite; the table's syntax gives meaning to quotes, braces, commas and ';'.
bool SafePath(const std::string &p) {
  if (p.empty())
    return false;
  for (char c : p)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '+' ||
          c == '-'))
      return false;
  // The MODIS server also reads resolution marks anywhere in the path: a directory named
  // with one would give every granule below it that resolution.
  for (const char *mark : {"QKM", "HKM", "1KM", "250m", "500m", "1000m"})
    if (p.find(mark) != std::string::npos)
      return false;
  return true;
}

using tools::SelfDir;

bool Executable(const std::string &p) { return ::access(p.c_str(), X_OK) == 0; }

// The writer program's path: in --writers, beside this program, or in ../libexec/tv.
std::string Writer(const Options &o, const std::string &name) {
  if (!o.writers.empty())
    return o.writers + "/" + name;
  std::string self = SelfDir();
  if (Executable(self + "/" + name))
    return self + "/" + name;
  return self + "/../libexec/tv/" + name;
}

// Runs a writer and waits for it. True when it exited 0.
bool Run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  std::vector<std::string> copy = args;
  for (auto &s : copy)
    argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0)
    return false;
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    std::fprintf(stderr, "make-sample-store: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeDir(const std::string &p) { return ::mkdir(p.c_str(), 0777) == 0 || errno == EEXIST; }

// The store directory's absolute path, worked out without creating anything: an existing
// directory as realpath gives it, which must be empty; a missing one as its parent's real
// path and its own name. Returns the empty string after setting *why when the directory
// cannot be the store: the root, a directory that holds anything (the store would overwrite
// a RESOLV.SRV or mix with other files), a name that is not a directory, a parent that does
// not exist.
std::string StorePath(std::string dir, std::string *why) {
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  char real[PATH_MAX];
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 || errno != ENOENT) {
    if (::realpath(dir.c_str(), real) == nullptr || ::stat(real, &st) != 0) {
      *why = "cannot resolve " + dir + ": " + std::strerror(errno);
      return "";
    }
    if (!S_ISDIR(st.st_mode)) {
      *why = dir + " exists and is not a directory";
      return "";
    }
    if (std::strcmp(real, "/") == 0) {
      *why = "the store cannot be the root directory /";
      return "";
    }
    DIR *d = ::opendir(real);
    if (d == nullptr) {
      *why = "cannot read " + dir + ": " + std::strerror(errno);
      return "";
    }
    bool empty = true;
    while (const dirent *e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        empty = false;
    ::closedir(d);
    if (!empty) {
      *why = dir + " is not empty: the store is written only into a new or empty directory";
      return "";
    }
    return real;
  }
  const size_t slash = dir.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : dir.substr(0, slash);
  const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (::realpath(parent.c_str(), real) == nullptr || ::stat(real, &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    *why = "cannot create " + dir + ": its parent " + parent + " is not a directory";
    return "";
  }
  return std::strcmp(real, "/") == 0 ? "/" + name : std::string(real) + "/" + name;
}

// A pass date (days from 1900 at 365.25 to the year) that the TMI server turns into cyd.
int PassDate(int cyd) {
  int n = cyd / 1000 - 1900;
  int base = static_cast<int>(365.25 * n);
  for (int d = base - 2; d < base + 370; ++d) {
    double dn = std::trunc(d / 365.25);
    int year = 1900 + static_cast<int>(dn);
    int doy = static_cast<int>(std::trunc(d - 365.25 * dn + 1));
    if (year * 1000 + doy == cyd)
      return d;
  }
  return -1;
}

std::string Fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

int WriteModis(const Options &o) {
  std::string writer = Writer(o, "sample-modis-writer");
  if (!Executable(writer)) {
    std::fprintf(stderr, "make-sample-store: no MODIS writer at %s\n", writer.c_str());
    return 1;
  }
  struct Res {
    const char *token;
    const char *kind;
  } resolutions[] = {{"1KM", "1km"}, {"HKM", "hkm"}, {"QKM", "qkm"}};
  struct Sat {
    const char *prefix;
    const char *orbit; // the writer's name of the satellite's orbit
  } sats[] = {{"MOD", "terra"}, {"MYD", "aqua"}};
  int written = 0;
  const int minutes = o.hours * 60;
  const int total = (minutes + o.step - 1) / o.step * 6;
  const double day = orbit::DayStart(o.day);
  for (int minute = 0; minute < minutes; minute += o.step) {
    for (const auto &s : sats) {
      // Each granule holds the five minutes of its satellite's swath from its name's time.
      const std::string start = Fixed(day + minute * 60.0, 0);
      for (const auto &r : resolutions) {
        char name[96];
        std::snprintf(name, sizeof name, "/modis/%s02%s.A%07d.%02d%02d.005.hdf", s.prefix, r.token,
                      o.day, minute / 60, minute % 60);
        if (!Run({writer, r.kind, o.dir + name, "orbit", s.orbit, start, "300"})) {
          std::fprintf(stderr, "make-sample-store: cannot write %s%s\n", o.dir.c_str(), name);
          return 1;
        }
        ++written;
      }
    }
    if (!o.quiet && (written % 120 == 0 || written == total))
      std::fprintf(stderr, "make-sample-store: %d of %d MODIS granules\n", written, total);
  }
  return 0;
}

int WriteTmi(const Options &o) {
  if (o.tmiPasses == 0)
    return 0;
  std::string writer = Writer(o, "sample-tmi-writer");
  if (!Executable(writer)) {
    std::fprintf(stderr, "make-sample-store: no TMI writer at %s\n", writer.c_str());
    return 1;
  }
  int passDate = PassDate(o.day);
  const int every = 90 * 60 + 17; // passes start at odd seconds
  for (int i = 0; i < o.tmiPasses; ++i) {
    int seconds = i * every;
    // Pass 6 lacks the 85 GHz channels, as after an instrument outage.
    std::string channels = i == 6 ? "channels=10v,10h,19v,19h,22v,37v,37h" : "channels=all";
    char name[64];
    std::snprintf(name, sizeof name, "/tmi/tmi.%07d.%02d%02d%02d.nc", o.day, seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    if (!Run({writer, o.dir + name, "date=" + std::to_string(passDate),
              "time=" + std::to_string(seconds), "lines=290", "samples=104", "orbit=trmm",
              "span=" + std::to_string(every), channels})) {
      std::fprintf(stderr, "make-sample-store: cannot write %s%s\n", o.dir.c_str(), name);
      return 1;
    }
  }
  if (!o.quiet)
    std::fprintf(stderr, "make-sample-store: %d TMI files\n", o.tmiPasses);
  return 0;
}

int WriteTable(const Options &o) {
  const std::string m = o.dir + "/modis/";
  const char *k = "TYPE=IMAGE,K=MODS,";
  std::string t;
  t += std::string("N1=MODIS,N2=L1B,") + k + "MASK=" + m +
       "*.hdf,C=MODIS Level-1B granules of both satellites,Q=All resolutions\n";
  t += std::string("N1=MODIS,N2=1KM,") + k + "MASK=" + m +
       "M?D021KM.*.hdf,C=MODIS Level-1B 1 km granules,Q=Both satellites\n";
  t += std::string("N1=MODIS,N2=HKM,") + k + "MASK=" + m +
       "M?D02HKM.*.hdf,C=MODIS Level-1B 500 m granules,Q=Both satellites\n";
  t += std::string("N1=MODIS,N2=QKM,") + k + "MASK=" + m +
       "M?D02QKM.*.hdf,C=MODIS Level-1B 250 m granules,Q=Both satellites\n";
  t += std::string("N1=MODIS,N2=TERRA,") + k + "MASK=" + m +
       "MOD02*.hdf,C=MODIS Level-1B granules of satellite 101,Q=All resolutions\n";
  t += std::string("N1=MODIS,N2=AQUA,") + k + "MASK=" + m +
       "MYD02*.hdf,C=MODIS Level-1B granules of satellite 111,Q=All resolutions\n";
  t += std::string("N1=MODIS,N2=DAILY,") + k + "RT=NA,MASK=" + m +
       "M?D021KM.A(YYYY)(DDD).*.hdf,C=MODIS Level-1B 1 km granules of one day,Q=Day (YYYY)(DDD)\n";
  t +=
      "N1=TMI,N2=ALL,TYPE=IMAGE,K=TMI,MASK=" + o.dir + "/tmi/*.nc,C=TMI swath files,Q=All passes\n";
  std::string path = o.dir + "/RESOLV.SRV";
  FILE *f = std::fopen(path.c_str(), "w");
  bool ok = f != nullptr && std::fputs(t.c_str(), f) >= 0;
  if (f != nullptr && std::fclose(f) != 0)
    ok = false;
  if (!ok) {
    std::fprintf(stderr, "make-sample-store: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

int ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, manuals::kMakeSampleStore); rc >= 0)
      return rc;
    if (a.rfind("--", 0) != 0) {
      if (!o.dir.empty())
        return Usage("more than one directory given");
      o.dir = a;
      continue;
    }
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kMakeSampleStore, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string_view name = opt->name;
    if (name == "--quiet") {
      o.quiet = true;
    } else if (name == "--day") {
      auto n = tools::ParseNumber(v, 1970001, 2099365);
      if (!n || Tvcydok(static_cast<int>(*n)) != 0)
        return Usage("--day needs a date YYYYDDD: " + v);
      o.day = static_cast<int>(*n);
    } else if (name == "--step") {
      auto n = tools::ParseNumber(v, 1, 1440);
      if (!n || 1440 % *n != 0)
        return Usage("--step needs a divisor of 1440 minutes: " + v);
      o.step = static_cast<int>(*n);
    } else if (name == "--hours") {
      auto n = tools::ParseNumber(v, 1, 24);
      if (!n)
        return Usage("--hours needs a number of hours 1-24: " + v);
      o.hours = static_cast<int>(*n);
    } else if (name == "--tmi-passes") {
      auto n = tools::ParseNumber(v, 0, 16);
      if (!n)
        return Usage("--tmi-passes needs a number 0-16: " + v);
      o.tmiPasses = static_cast<int>(*n);
    } else if (name == "--writers") {
      o.writers = v;
    } else {
      return Usage("unknown option: " + a); // in the table, not handled here
    }
  }
  if (o.dir.empty())
    return Usage("no directory given");
  return -1;
}

int Main(int argc, char **argv) {
  Options o;
  int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;
  // Everything is checked before anything is created: a refused path leaves no trace.
  std::string why;
  const std::string store = StorePath(o.dir, &why);
  if (store.empty())
    return Usage(why);
  o.dir = store;
  if (!SafePath(o.dir))
    return Usage("the directory's path holds characters RESOLV.SRV cannot carry: " + o.dir);
  if (!MakeDir(o.dir))
    return Usage("cannot create " + o.dir + ": " + std::strerror(errno));
  if (!MakeDir(o.dir + "/modis") || !MakeDir(o.dir + "/tmi"))
    return Usage("cannot create the store's directories under " + o.dir);
  if ((rc = WriteModis(o)) != 0 || (rc = WriteTmi(o)) != 0 || (rc = WriteTable(o)) != 0)
    return rc;
  if (!o.quiet)
    std::fprintf(stderr, "make-sample-store: store ready in %s (TVPATH=%s)\n", o.dir.c_str(),
                 o.dir.c_str());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("make-sample-store: out of memory\n", stderr);
    return 2;
  }
}
