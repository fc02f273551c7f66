// diag_cases.h - the one table of the causes a server gives for a request that fails or finds
// nothing, run through every front: orda-dispatch, orda-launch relaying and in place of its
// server (test_launch.cpp), and orda-http for what a query can make of each case
// (test_http.cpp). For each case the reply bytes are those of the same request run without a
// notes channel, and the front's log (orda-http: its error body or its log) names the cause.
//
// The cases run in three settings of one site (the sample store with its RESOLV.SRV, see
// WriteSettings): the store's table plus a dataset whose mask's directory does not exist; no
// table along TVPATH; and LWPATH.NAM sending SERVER.LOG to a directory that does not exist,
// with ORDA_LOGGING=1.
#ifndef TV_TESTS_E2E_DIAG_CASES_H
#define TV_TESTS_E2E_DIAG_CASES_H

#include <string>
#include <vector>

#include "e2e_util.h"

namespace diagcases {

enum class Setting { kStore, kNoTable, kLostLog };

struct Case {
  const char *name;
  Setting setting;
  const char *request; // the request text a client sends
  // The server address its header names: a loopback one is exempt from accounting, an outside
  // one is accounted (and its trailer then carries the request's times, so two runs differ
  // there: the bytes before the trailer's last kTimedTail are compared).
  const char *serverAddr;
  const char *kind;  // the kind of the cause the front logs
  const char *names; // a text that cause names
  // orda-http: the path (and query) that stands for the case, the HTTP status, and a text the
  // error body (body) or else the gateway's log line names.
  const char *httpPath;
  int httpStatus;
  const char *httpNames;
  bool body;
};

// The bytes at the end of an accounted reply that carry its times.
inline constexpr size_t kTimedTail = 92;

// An address no loopback exemption covers.
inline constexpr char kOutside[] = "10.0.0.1";

inline std::vector<Case> Cases() {
  return {
      {"no table", Setting::kNoTable, "MODIS 1KM ALL", "127.0.0.1", "table", "RESOLV.SRV",
       "/collections/MODIS.1KM/items", 500, "RESOLV.SRV", true},
      {"dataset not in the table", Setting::kStore, "MODIS 1KMX ALL", "127.0.0.1", "dataset",
       "1KMX", "/collections/MODIS.1KMX/items", 404, "MODIS.1KMX", true},
      {"day that is no day", Setting::kStore, "MODIS 1KM ALL DAY=banana", "127.0.0.1", "value",
       "banana", "/collections/MODIS.1KM/items?datetime=banana", 400, "datetime", true},
      {"day 999", Setting::kStore, "MODIS 1KM ALL DAY=2005999", "127.0.0.1", "value", "2005999",
       "/collections/MODIS.1KM/items?datetime=2005-13-01", 400, "datetime", true},
      {"hour 25", Setting::kStore, "MODIS 1KM ALL TIME=25:00", "127.0.0.1", "value", "25:00",
       "/collections/MODIS.1KM/items?datetime=2005-05-03T25:00:00Z", 400, "datetime", true},
      {"keyword typo", Setting::kStore, "MODIS 1KM ALL DATE=2005124", "127.0.0.1", "keyword",
       "DATE", "/collections/MODIS.1KM/items?date=2005124", 400, "date", true},
      {"mask directory missing", Setting::kStore, "MODIS GONE ALL", "127.0.0.1", "mask", "gone",
       "/collections/MODIS.GONE/items", 200, "cause=\"mask: ", false},
      {"accounting log directory missing", Setting::kLostLog, "MODIS 1KM ALL", kOutside,
       "accounting", "SERVER.LOG", "/collections/MODIS.1KM/items", 200,
       "cause=\"accounting: ", false},
  };
}

// The directories of the three settings, made by WriteSettings.
struct Settings {
  std::string store;   // the site's store: its RESOLV.SRV as it is
  std::string gone;    // a copy of that table with the dataset MODIS GONE (no directory)
  std::string noTable; // an empty directory
  std::string lostLog; // a directory with LWPATH.NAM, before the store
  std::string TvPath(Setting s) const {
    return s == Setting::kNoTable ? noTable : s == Setting::kLostLog ? lostLog + ":" + store : gone;
  }
  // The environment a front (and so its server) gets beside TVPATH.
  static std::vector<std::string> Env(Setting s) {
    return s == Setting::kLostLog ? std::vector<std::string>{"ORDA_LOGGING=1"}
                                  : std::vector<std::string>{};
  }
};

// Writes the directories of the settings under dir for the store in storeDir of dir (its
// RESOLV.SRV is left as it is). Empty strings when something could not be written.
inline Settings WriteSettings(const e2e::TempDir &dir, const std::string &storeDir) {
  Settings s;
  const std::string store = storeDir.empty() ? dir.path() : dir.Path(storeDir);
  std::string table = e2e::ReadFile(store + "/RESOLV.SRV");
  if (table.empty())
    return s;
  table += "N1=MODIS,N2=GONE,TYPE=IMAGE,K=MODS,MASK=" + store +
           "/gone/*.hdf,C=A dataset whose directory is gone\n";
  if (dir.Write("diag-gone/RESOLV.SRV", table).empty() ||
      dir.Write("diag-no-table/.keep", "").empty() ||
      dir.Write("diag-lost-log/LWPATH.NAM", "SERVER.LOG " + dir.Path("diag-no-such-dir") + "\n")
          .empty())
    return s;
  s.store = store;
  s.gone = dir.Path("diag-gone");
  s.noTable = dir.Path("diag-no-table");
  s.lostLog = dir.Path("diag-lost-log");
  return s;
}

} // namespace diagcases

#endif
