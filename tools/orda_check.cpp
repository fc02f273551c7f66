// orda_check.cpp - orda-check, the check of a site: the dataset table RESOLV.SRV found the way
// the servers find it, LWPATH.NAM and the directories of SERVER.LOG and SCANIDX.DB, with the
// checks of sitecheck.h (shared with orda-launch --check); prints per dataset its mask and how
// many files it matches on a day, then every problem.
//
// Exit status: 0 no problem found, 1 problems found, 2 usage error or the table cannot be
// read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sitecheck.h"
#include "toolkit.h"
#include "tv/daytime.h"
#include "tv/service.h"

namespace {

const char kUsage[] =
    "usage: orda-check [OPTIONS]\n"
    "\n"
    "Checks a site as its servers meet it. The dataset table RESOLV.SRV, found the way the\n"
    "servers find it (LWPATH.NAM, then the TVPATH directories): every line is read as the\n"
    "servers read it; per dataset the table shows its line, server, the number of files its\n"
    "mask matches and the mask (date tokens filled in for DAY), then every problem found:\n"
    "  a line the servers cannot parse (the lookup stops there), a line without N1,\n"
    "  unknown keys, a blank after '=' or after a comma, text without a key, a key given\n"
    "  twice, a value that is the placeholder x, ';' ending a line early, a line longer\n"
    "  than the servers read,\n"
    "  a dataset defined twice (the later line is never used), R1 / R2 not integers,\n"
    "  date tokens without RT=A, a mask that matches no file (a mask with date tokens\n"
    "  and no file on the day is noted as \"needs DAY\", no problem, unless --day asks\n"
    "  for that day),\n"
    "  and for datasets of korvanix: mask directories holding a period or a resolution\n"
    "  mark, and files whose names korvanix cannot recognise (they end a listing).\n"
    "The redirection table LWPATH.NAM: lines longer than the servers read, patterns and\n"
    "directories over the servers' limits, lines without a directory, directories that do\n"
    "not exist. The directories where the servers write SERVER.LOG and SCANIDX.DB (or\n"
    "TVSCANINDEX): they exist, can be written, are not writable by other accounts (group or\n"
    "world without the sticky bit), and an existing index is one the servers would use.\n"
    "Every message names the file, the line and the cause.\n"
    "\n"
    "Options:\n"
    "  --day YYYYDDD          the day for date tokens of masks (default today)\n"
    "  --route GROUP=PROGRAM  the server of a group, as given to orda-dispatch\n"
    "                         (repeatable; default MODIS=korvanix and TMI=pelixond)\n"
    "  --default PROGRAM      the server of any other group (default none)\n"
    "  --user NAME            check as the account NAME that runs the servers (needs root:\n"
    "                         the process becomes NAME before it looks at anything, so the\n"
    "                         places chosen and every access are the servers' own)\n"
    "  --quiet                print the problems only\n"
    "  --help                 show this text\n"
    "  --version              show the version\n"
    "\n"
    "Exit status: 0 no problem found; 1 problems found; 2 usage error or the table cannot be\n"
    "read.\n";

struct Options {
  sitecheck::TableOptions table;
  std::string user;
  bool quiet = false;
};

int Usage(const std::string &what) { return tools::UsageError("orda-check", what); }

// Parses the command line into o. Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
  bool routed = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, "orda-check", kUsage); rc >= 0)
      return rc;
    if (a == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (i + 1 >= argc)
      return Usage("unknown option or missing value: " + a);
    std::string v = argv[++i];
    if (a == "--day") {
      std::optional<long> day = tools::ParseNumber(v, 1900001, 9999366);
      if (!day || Tvcydok(static_cast<int>(*day)) < -1)
        return Usage("--day needs a date YYYYDDD: " + v);
      o.table.cyd = static_cast<int>(*day);
      o.table.dayGiven = true;
    } else if (a == "--route") {
      tools::Route r;
      if (!tools::ParseRoute(v, &r))
        return Usage("--route needs GROUP=PROGRAM: " + v);
      o.table.routes.push_back(r);
      routed = true;
    } else if (a == "--user") {
      o.user = v;
    } else if (a == "--default") {
      o.table.dflt = v;
    } else {
      return Usage("unknown option: " + a);
    }
  }
  if (!routed)
    o.table.routes = tools::DefaultRoutes();
  if (o.table.cyd == 0 && Tvgetday(&o.table.cyd) != 0)
    return Usage("the clock cannot be read: give --day");
  return -1;
}

int Main(int argc, char **argv) {
  Options o;
  const int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;
  if (!o.user.empty()) // before the library looks at anything: its access tests are the user's
    if (const std::string why = sitecheck::BecomeUser(o.user); !why.empty())
      return Usage("--user: " + why);

  initblok_(nullptr); // the redirection table LWPATH.NAM, as the servers load it
  sitecheck::Findings findings;
  std::string path;
  bool redirected = false;
  std::unique_ptr<FILE, int (*)(FILE *)> table(
      sitecheck::OpenDatasetTable(&path, &redirected, &findings), std::fclose);
  if (!table) {
    for (const sitecheck::Finding &f : findings.All())
      std::fprintf(stderr, "orda-check: %s\n", sitecheck::Format(f).c_str());
    sitecheck::Findings site;
    sitecheck::CheckSiteFiles(&site);
    sitecheck::Print(stdout, site, !o.quiet);
    std::fflush(stdout);
    return 2;
  }
  if (!o.quiet)
    std::printf("table %s (%s), day %d, checked as %s\n", tools::EscapeText(path).c_str(),
                redirected ? "redirected by LWPATH.NAM" : "found along TVPATH", o.table.cyd,
                sitecheck::CurrentUser().c_str());

  const std::vector<sitecheck::Row> rows =
      sitecheck::CheckDatasetTable(table.get(), path, o.table, &findings);
  sitecheck::CheckSiteFiles(&findings);

  if (!o.quiet) {
    std::printf("%5s  %-20s %-10s %7s  %s\n", "LINE", "DATASET", "SERVER", "FILES", "MASK");
    for (const sitecheck::Row &r : rows)
      std::printf("%5d  %-20s %-10s %7s  %s\n", r.line, tools::EscapeText(r.dataset).c_str(),
                  r.server.empty() ? "-" : r.server.c_str(),
                  r.needsDay    ? "needs DAY"
                  : r.files < 0 ? "-"
                                : std::to_string(r.files).c_str(),
                  tools::EscapeText(r.mask).c_str());
  }
  sitecheck::Print(stdout, findings, !o.quiet);
  if (!o.quiet)
    std::printf("%zu problem(s)\n", findings.Problems());
  if (std::fflush(stdout) != 0)
    return 2;
  return findings.Problems() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("orda-check: out of memory\n", stderr);
    return 2;
  }
}
