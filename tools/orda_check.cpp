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

#include "manuals.h"
#include "sitecheck.h"
#include "toolkit.h"
#include "tv/daytime.h"
#include "tv/service.h"

namespace {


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
    if (const int rc = tools::CommonOption(a, manuals::kOrdaCheck); rc >= 0)
      return rc;
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaCheck, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string_view name = opt->name;
    if (name == "--quiet") {
      o.quiet = true;
    } else if (name == "--day") {
      std::optional<long> day = tools::ParseNumber(v, 1900001, 9999366);
      if (!day || Tvcydok(static_cast<int>(*day)) < -1)
        return Usage("--day needs a date YYYYDDD: " + v);
      o.table.cyd = static_cast<int>(*day);
      o.table.dayGiven = true;
    } else if (name == "--route") {
      tools::Route r;
      if (!tools::ParseRoute(v, &r))
        return Usage("--route needs GROUP=PROGRAM: " + v);
      o.table.routes.push_back(r);
      routed = true;
    } else if (name == "--user") {
      o.user = v;
    } else if (name == "--default") {
      o.table.dflt = v;
    } else {
      return Usage("unknown option: " + a); // in the table, not handled here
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
