// End-to-end tests of the scan index: both servers list the same fixture stores with the index
// off, cold and warm and must send the same bytes; files that change in the ways a store
// changes are examined again; an index that is damaged, foreign, unwritable, locked or left by
// a killed writer changes no reply; an index that is not the server's own, holds what the
// servers did not make, or was left by an older build is not trusted; a failure of its moment
// is not kept; twenty servers fill one cold index at once. The index is looked at with SQLite
// itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "scanindex.h"

namespace {

constexpr int kGranules = 6;
constexpr int kTmiFiles = 4;

// The one integer a query gives on the index at path; -1 when it cannot be read.
long long QueryIndex(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  long long value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return value;
}

// rowsum(path, kind, dev, ino, size, mtime_s, mtime_ns, ctime_s, ctime_ns, bound, record): the
// checksum the index stores with a row (ScanRowSum), so that a test can write a row as a
// faulty examination would have written it.
void RowSumFunction(sqlite3_context *context, int, sqlite3_value **v) {
  const FileIdentity id{static_cast<uint64_t>(sqlite3_value_int64(v[2])),
                        static_cast<uint64_t>(sqlite3_value_int64(v[3])),
                        sqlite3_value_int64(v[4]),
                        sqlite3_value_int64(v[5]),
                        sqlite3_value_int64(v[6]),
                        sqlite3_value_int64(v[7]),
                        sqlite3_value_int64(v[8])};
  const unsigned char *path = sqlite3_value_text(v[0]);
  const int pathSize = sqlite3_value_bytes(v[0]);
  const void *record = sqlite3_value_blob(v[10]);
  const int size = sqlite3_value_bytes(v[10]);
  sqlite3_result_int64(context,
                       ScanRowSum(reinterpret_cast<const char *>(path),
                                  static_cast<size_t>(pathSize), sqlite3_value_int(v[1]), id,
                                  sqlite3_value_int64(v[9]), record, static_cast<size_t>(size)));
}

// The statement that gives every row the checksum of what it holds now.
const std::string kResum =
    ";UPDATE scans SET sum = rowsum(path, kind, dev, ino, size, mtime_s, mtime_ns, ctime_s,"
    " ctime_ns, bound, record)";

// Runs sql on the index at path (rowsum known); true when it succeeded.
bool ExecIndex(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_create_function(db, "rowsum", 11, SQLITE_UTF8, nullptr, RowSumFunction, nullptr,
                                    nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

struct Listing {
  const char *server;
  const char *request;
  const char *dir; // the store directory in the site
  int files;       // files examined per listing (kinds of examination times files)
};

const Listing kListings[] = {
    {"korvanix", "MODIS L1B ALL", "modis", kGranules + 1},
    {"pelixond", "TMI ALL ALL", "tmi", 2 * kTmiFiles},
};

class ScanIndexTest : public testing::Test {
public:
  // A store of its own per test: six granules and a file that is not HDF, four TMI files.
  void SetUp() override {
    ASSERT_EQ(::mkdir(site_.Path("modis").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(site_.Path("tmi").c_str(), 0755), 0);
    for (int i = 0; i < kGranules; ++i)
      ASSERT_TRUE(e2e::RunProgram(
          "modis-fixture", {"1km", Granule(i), std::to_string(10 + i), std::to_string(-80 - i)}));
    site_.Write("modis/MOD021KM.A2005124.0000.005.hdf", "not an HDF file\n");
    ASSERT_TRUE(
        e2e::RunProgram("tmi-fixture", {"store", site_.Path("tmi"), std::to_string(kTmiFiles)}));
    site_.Write("RESOLV.SRV", "N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS,MASK=" + site_.path() +
                                  "/modis/*.hdf\nN1=TMI,N2=ALL,TYPE=IMAGE,K=TMI,MASK=" +
                                  site_.path() + "/tmi/*.nc\n");
    index_ = site_.Path("index/SCANIDX.DB");
    ASSERT_EQ(::mkdir(site_.Path("index").c_str(), 0755), 0);
  }

  std::string Granule(int i) const {
    char name[64];
    std::snprintf(name, sizeof name, "modis/MOD021KM.A2005123.%02d00.005.hdf", i);
    return site_.Path(name);
  }

  // One run of the server with TVSCANINDEX=index ("off" to switch it off); program: another
  // copy of the server, env: further environment entries.
  e2e::RunResult Run(const Listing &l, const std::string &index, std::string *trace = nullptr,
                     const std::string &extra = "", const std::string &program = "",
                     const std::vector<std::string> &env = {}) {
    e2e::TempDir work;
    e2e::RunJob run;
    run.program = program.empty() ? e2e::BinPath(l.server) : program;
    run.argv = e2e::ServerArgv(l.server, l.request + extra);
    run.workdir = work.path();
    run.env = e2e::BaseEnv();
    run.env.push_back("TVPATH=" + site_.path());
    run.env.push_back("TVSCANINDEX=" + index);
    run.env.insert(run.env.end(), env.begin(), env.end());
    e2e::RunResult r = e2e::RunServer(run);
    if (trace != nullptr)
      *trace = e2e::ReadFile(work.Path("trce"));
    return r;
  }

  // The reply without the index, now.
  std::vector<unsigned char> Off(const Listing &l) { return Run(l, "off").bytes; }

  // The environment of orda-index on this site's index.
  std::vector<std::string> IndexEnv() const {
    std::vector<std::string> env = e2e::BaseEnv();
    env.push_back("TVPATH=" + site_.path());
    env.push_back("TVSCANINDEX=" + index_);
    return env;
  }

  // Where orda-index's standard output goes.
  std::string OrdaIndexOut() const { return site_.Path("orda-index.out"); }

  // One run of orda-index with args on this site's index: its exit status.
  int OrdaIndex(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {e2e::BinPath("orda-index")};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::RunToEnd(argv, OrdaIndexOut(), IndexEnv());
  }

  e2e::TempDir site_;
  std::string index_;
};

TEST_F(ScanIndexTest, SameRepliesOffColdAndWarm) {
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    const e2e::RunResult off = Run(l, "off");
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(off));
    EXPECT_GT(off.reply.nimages, 0);
    if (&l == &kListings[0]) {
      EXPECT_FALSE(e2e::Exists(index_)) << "off makes no index";
    }
    const e2e::RunResult cold = Run(l, index_);
    EXPECT_EQ(cold.bytes, off.bytes);
    const long long before = QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'");
    const e2e::RunResult warm = Run(l, index_);
    EXPECT_EQ(warm.bytes, off.bytes);
    EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'") - before, l.files)
        << "every file of the warm listing came from the index";
    // A traced request examines the files for real and writes the lines it writes without
    // the index; its records are refreshed, not used.
    std::string offTrace, warmTrace;
    EXPECT_EQ(Run(l, "off", &offTrace, " TRACE=1").bytes,
              Run(l, index_, &warmTrace, " TRACE=1").bytes);
    EXPECT_FALSE(offTrace.empty());
    EXPECT_EQ(offTrace, warmTrace);
  }
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans"), kGranules + 1 + 2 * kTmiFiles);
  struct stat st {};
  ASSERT_EQ(::stat(index_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0007, 0u) << "the index is not open to others";
}

// The servers are linked without their data library. A listing answered from the index loads
// neither the server's examination module nor the library (the dynamic loader's own account,
// LD_DEBUG=files, names every object it maps); a listing that examines a file loads both.
TEST_F(ScanIndexTest, DataLibraryLoadedOnlyToExamine) {
  const struct {
    const Listing &listing;
    const char *module;
    const char *library;
  } cases[] = {{kListings[0], "korvanix-hdf.so", "libmfhdf"},
               {kListings[1], "pelixond-netcdf.so", "libnetcdf"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.listing.server);
    const std::vector<std::string> loader = {"LD_DEBUG=files"};
    const e2e::RunResult cold = Run(c.listing, index_, nullptr, "", "", loader);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(cold));
    EXPECT_NE(cold.err.find(c.module), std::string::npos) << cold.err;
    EXPECT_NE(cold.err.find(c.library), std::string::npos);
    const e2e::RunResult warm = Run(c.listing, index_, nullptr, "", "", loader);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(warm));
    EXPECT_EQ(warm.bytes, cold.bytes);
    EXPECT_EQ(warm.err.find(c.module), std::string::npos) << warm.err;
    EXPECT_EQ(warm.err.find(c.library), std::string::npos);
  }
}

// A server whose examination module is missing (a broken installation: here a copy of the
// program with no module directory beside it) says so on its standard error and in the trace,
// lists no file it would have had to examine, and keeps nothing of it in the index: the same
// index then serves the whole installation as if the broken run had not been.
TEST_F(ScanIndexTest, MissingModuleIsNotTheFilesFault) {
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    e2e::TempDir bin;
    const std::string copy = bin.Path(l.server);
    bin.Write(l.server, e2e::ReadFile(e2e::BinPath(l.server)));
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    const std::string index = site_.Path(std::string("index/") + l.server + ".db");
    std::string trace;
    const e2e::RunResult broken = Run(l, index, &trace, " TRACE=1", copy);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(broken));
    EXPECT_EQ(broken.reply.nimages, 0);
    EXPECT_NE(broken.err.find("cannot load the examination module"), std::string::npos)
        << broken.err;
    EXPECT_NE(trace.find("SCAN NOT STARTED ("), std::string::npos) << trace;
    EXPECT_EQ(QueryIndex(index, "SELECT count(*) FROM scans"), 0);
    const e2e::RunResult fixed = Run(l, index);
    EXPECT_GT(fixed.reply.nimages, 0);
    EXPECT_EQ(fixed.bytes, Off(l));
  }
}

// orda-index --all reads the datasets from RESOLV.SRV itself: it fills the records of both
// servers' datasets (a group no server examines is passed over), and the servers' next
// listings find every file in the index.
TEST_F(ScanIndexTest, OrdaIndexAllBuildsEveryDatasetOfTheTable) {
  site_.Write("RESOLV.SRV", e2e::ReadFile(site_.Path("RESOLV.SRV")) +
                                "N1=OTHER,N2=ALL,TYPE=IMAGE,K=X,MASK=" + site_.path() +
                                "/tmi/*.nc\n");
  ASSERT_EQ(OrdaIndex({"--all"}), 0);
  const std::string said = e2e::ReadFile(OrdaIndexOut());
  EXPECT_NE(said.find("MODIS L1B: "), std::string::npos) << said;
  EXPECT_NE(said.find("TMI ALL: "), std::string::npos) << said;
  EXPECT_EQ(said.find("OTHER"), std::string::npos) << said;
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE kind = 1"), kGranules + 1);
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE kind IN (2, 3)"), 2 * kTmiFiles);
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    const long long hits = QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'");
    EXPECT_EQ(Run(l, index_).bytes, Off(l));
    EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'") - hits, l.files)
        << "every file was in the index before the listing";
  }
  // A table the lookup stops in: the datasets after the line that does not parse are never
  // found, so they are not built.
  ::unlink(index_.c_str());
  site_.Write("RESOLV.SRV", "N1=MODIS,N2=L1B,TYPE=IMAGE,K=MODS,MASK=" + site_.path() +
                                "/modis/*.hdf\nN1=X,C='open\nN1=TMI,N2=ALL,TYPE=IMAGE,K=TMI,MASK=" +
                                site_.path() + "/tmi/*.nc\n");
  ASSERT_EQ(OrdaIndex({"--all"}), 0);
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE kind = 1"), kGranules + 1);
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE kind IN (2, 3)"), 0);
}

// orda-index on a built index: --check examines the files again and finds every record
// (a TMI file's second pass made in the same open as its first) as a fresh examination makes
// it, names a record that disagrees and a file that changed; --prune drops the records of a
// file that is gone and nothing else; --stats counts the records.
TEST_F(ScanIndexTest, OrdaIndexChecksPrunesAndCounts) {
  const std::string out = OrdaIndexOut();
  const auto run = [this](const std::vector<std::string> &args) { return OrdaIndex(args); };
  ASSERT_EQ(run({"--all"}), 0);
  const int files = kGranules + 1 + kTmiFiles;
  const std::string all = std::to_string(files);
  ASSERT_EQ(run({"--check", "all"}), 0) << e2e::ReadFile(out);
  EXPECT_EQ(e2e::ReadFile(out),
            "checked " + all + " of " + all + " files: " + all + " agree, 0 disagree, 0 stale\n");

  // One TMI file's second-pass record swapped for another's (its centre differs), another
  // TMI file touched.
  const std::string swapped = site_.Path("tmi/tmi_00001.nc");
  const std::string touched = site_.Path("tmi/tmi_00002.nc");
  ASSERT_TRUE(ExecIndex(index_, "UPDATE scans SET record = (SELECT record FROM scans WHERE kind = 3"
                                " AND path = '" +
                                    site_.Path("tmi/tmi_00000.nc") +
                                    "') WHERE kind = 3 AND path = '" + swapped + "'" + kResum));
  ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), nullptr, 0), 0);
  EXPECT_EQ(run({"--check", "all"}), 1);
  const std::string said = e2e::ReadFile(out);
  EXPECT_NE(said.find("DISAGREES " + swapped + "\n"), std::string::npos) << said;
  EXPECT_NE(said.find("STALE " + touched + " (changed or gone since its record was made)\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(": " + std::to_string(files - 2) + " agree, 1 disagree, 1 stale\n"),
            std::string::npos)
      << said;
  const int sampled = run({"--check", "3"});
  EXPECT_TRUE(sampled == 0 || sampled == 1) << sampled;
  EXPECT_NE(e2e::ReadFile(out).find("checked 3 of " + all + " files: "), std::string::npos)
      << e2e::ReadFile(out);

  ASSERT_EQ(::unlink(Granule(0).c_str()), 0);
  ASSERT_EQ(run({"--prune"}), 0);
  EXPECT_EQ(e2e::ReadFile(out), "pruned 1 of " + all + " files\n");
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE path = '" + Granule(0) + "'"), 0);
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans"), files - 1 + kTmiFiles);

  ASSERT_EQ(run({"--stats"}), 0);
  const std::string stats = e2e::ReadFile(out);
  EXPECT_NE(stats.find("granule records  " + std::to_string(kGranules) + "\n"), std::string::npos)
      << stats;
  EXPECT_NE(stats.find("TMI records      " + std::to_string(kTmiFiles) + " first pass, " +
                       std::to_string(kTmiFiles) + " second pass\n"),
            std::string::npos)
      << stats;
}

// The ways a store's file changes after its record was made: each must be seen.
TEST_F(ScanIndexTest, ChangedFilesAreExaminedAgain) {
  const Listing &l = kListings[0];
  struct Change {
    const char *what;
    void (*apply)(ScanIndexTest &t);
  } const changes[] = {
      {"replaced in place, same size, time set back",
       [](ScanIndexTest &t) {
         struct stat a {
         }, b{};
         ASSERT_EQ(::stat(t.Granule(0).c_str(), &a), 0);
         ASSERT_EQ(::stat(t.Granule(1).c_str(), &b), 0);
         // The other granule's bytes over the first ones: the file keeps its size (HDF reads
         // by offsets, the rest is never read).
         ASSERT_GE(a.st_size, b.st_size);
         const std::string other = e2e::ReadFile(t.Granule(1));
         const int fd = ::open(t.Granule(0).c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
         ::close(fd);
         const timespec times[2] = {a.st_atim, a.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, t.Granule(0).c_str(), times, 0), 0);
       }},
      {"renamed",
       [](ScanIndexTest &t) {
         ASSERT_EQ(::rename(t.Granule(2).c_str(),
                            t.site_.Path("modis/MOD021KM.A2005122.2300.005.hdf").c_str()),
                   0);
       }},
      {"removed", [](ScanIndexTest &t) { ASSERT_EQ(::unlink(t.Granule(3).c_str()), 0); }},
      {"damaged",
       [](ScanIndexTest &t) {
         const int fd = ::open(t.Granule(4).c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, "garbage!", 8, 0), 8);
         ::close(fd);
       }},
      {"repaired",
       [](ScanIndexTest &t) {
         ASSERT_TRUE(e2e::RunProgram(
             "modis-fixture", {"1km", t.site_.Path("modis/MOD021KM.A2005124.0000.005.hdf")}));
       }},
  };
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(Run(l, index_)));
  for (const Change &c : changes) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> before = Off(l);
    ASSERT_NO_FATAL_FAILURE(c.apply(*this));
    const std::vector<unsigned char> after = Off(l);
    EXPECT_NE(after, before) << "the change must show in the reply";
    EXPECT_EQ(Run(l, index_).bytes, after);
    EXPECT_EQ(Run(l, index_).bytes, after) << "the refreshed record";
  }
}

// Records that fail their checks are misses: the file is examined and the record replaced. The
// edits but the last give the rows their checksums, as a faulty examination would have.
TEST_F(ScanIndexTest, BadRecordsAreMisses) {
  const struct {
    const char *what;
    std::string sql;
  } edits[] = {
      {"a record of the wrong size", "UPDATE scans SET record = x'00'" + kResum},
      // The band count: after 3 words and 38 bands of a granule's record; after 2 words of
      // size, 2 words, an entry of 5 words and 9 channels of a TMI record.
      {"a band count out of range",
       "UPDATE scans SET record = CASE kind WHEN 1 THEN substr(record, 1, 164) || x'7f000000'"
       " || substr(record, 169) ELSE substr(record, 1, 72) || x'7f000000' ||"
       " substr(record, 77) END" +
           kResum},
      // The outline's point count: after 3 words, 38 bands and 9 words of a granule's record;
      // after 2 words of size, 2 words, an entry of 5 words, 9 channels and 6 words of a TMI
      // record.
      {"an outline of more points than it can hold",
       "UPDATE scans SET record = CASE kind WHEN 1 THEN substr(record, 1, 200) || x'41000000'"
       " || substr(record, 205) ELSE substr(record, 1, 96) || x'41000000' ||"
       " substr(record, 101) END" +
           kResum},
      {"a first word out of range",
       "UPDATE scans SET record = x'7f7f7f7f' || substr(record, 5)" + kResum},
      {"a foreign identity", "UPDATE scans SET ino = ino + 1" + kResum},
      {"a rejection seen under a smaller memory bound",
       "UPDATE scans SET bound = 1, record = CASE kind WHEN 1 THEN substr(record, 1, 4) ||"
       " x'ffffffff' || substr(record, 9) ELSE substr(record, 1, 12) || x'ffffffff' ||"
       " substr(record, 17) END" +
           kResum},
      {"a record whose checksum is not its own",
       "UPDATE scans SET record = substr(record, 1, 20) || x'01' || substr(record, 22)"},
  };
  for (const Listing &l : kListings) {
    const std::vector<unsigned char> off = Off(l);
    for (const auto &e : edits) {
      SCOPED_TRACE(std::string(l.server) + ": " + e.what);
      ASSERT_EQ(Run(l, index_).bytes, off);
      ASSERT_TRUE(ExecIndex(index_, e.sql)) << e.sql;
      const long long misses = QueryIndex(index_, "SELECT value FROM counters WHERE name='misses'");
      EXPECT_EQ(Run(l, index_).bytes, off);
      EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='misses'") - misses,
                l.files);
    }
  }
}

// An index that cannot be used changes no reply and is left as it was.
TEST_F(ScanIndexTest, UnusableIndexChangesNoReply) {
  const struct {
    const char *what;
    bool (*make)(const std::string &path); // writes the file at path
    const char *path;                      // instead of the test's index path, when set
  } cases[] = {
      {"a corrupt file",
       [](const std::string &p) {
         FILE *f = std::fopen(p.c_str(), "w");
         return f != nullptr && std::fputs("SQLite format 3", f) >= 0 &&
                std::fputs(std::string(5000, 'x').c_str(), f) >= 0 && std::fclose(f) == 0;
       },
       nullptr},
      {"another schema version",
       [](const std::string &p) {
         return ExecIndex(p, "PRAGMA application_id=1414943561; PRAGMA user_version=99;"
                             "CREATE TABLE scans(x);");
       },
       nullptr},
      {"another program's database",
       [](const std::string &p) {
         return ExecIndex(p, "CREATE TABLE t(x); INSERT INTO t VALUES(1)");
       },
       nullptr},
      {"a directory nobody can write", nullptr, "/proc/self/SCANIDX.DB"},
      {"a directory that does not exist", nullptr, "/nonexistent/dir/SCANIDX.DB"},
  };
  for (const Listing &l : kListings) {
    const std::vector<unsigned char> off = Off(l);
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(l.server) + ": " + c.what);
      const std::string path = c.path != nullptr ? c.path : index_;
      ::unlink(index_.c_str());
      if (c.make != nullptr) {
        ASSERT_TRUE(c.make(path));
      }
      const std::string before = e2e::ReadFile(path);
      std::string trace;
      EXPECT_EQ(Run(l, path).bytes, off);
      EXPECT_EQ(Run(l, path, &trace, " TRACE=1").bytes, Run(l, "off", nullptr, " TRACE=1").bytes);
      EXPECT_NE(trace.find("SCAN INDEX NOT USED: "), std::string::npos) << trace.substr(0, 2000);
      EXPECT_EQ(e2e::ReadFile(path), before) << "the file is left alone";
    }
  }
}

// The index is found like the other named files: along TVPATH by default, elsewhere through
// LWPATH.NAM; "off" makes no file at all.
TEST_F(ScanIndexTest, WhereTheIndexLives) {
  const Listing &l = kListings[0];
  const std::vector<unsigned char> off = Off(l);
  EXPECT_FALSE(e2e::Exists(site_.Path("SCANIDX.DB")));
  EXPECT_EQ(Run(l, "").bytes, off);
  EXPECT_EQ(QueryIndex(site_.Path("SCANIDX.DB"), "SELECT count(*) FROM scans"), kGranules + 1);
  ASSERT_EQ(::mkdir(site_.Path("local").c_str(), 0755), 0);
  site_.Write("LWPATH.NAM", "SCANIDX.DB " + site_.Path("local") + "\n");
  EXPECT_EQ(Run(l, "").bytes, off);
  EXPECT_EQ(QueryIndex(site_.Path("local/SCANIDX.DB"), "SELECT count(*) FROM scans"),
            kGranules + 1);
}

// Another process holds the write lock all along: the server neither waits for it nor fails.
TEST_F(ScanIndexTest, LockedIndex) {
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    ::unlink(index_.c_str());
    const std::vector<unsigned char> off = Off(l);
    ASSERT_EQ(Run(l, index_).bytes, off); // creates the index (and fills it)
    ASSERT_TRUE(ExecIndex(index_, "DELETE FROM scans"));
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      ::close(release[1]);
      sqlite3 *db = nullptr;
      char c = 0;
      const bool ok = sqlite3_open(index_.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN EXCLUSIVE; DELETE FROM counters;", nullptr, nullptr,
                                   nullptr) == SQLITE_OK;
      (void)!::write(ready[1], ok ? "1" : "0", 1);
      (void)!::read(release[0], &c, 1); // until the test is done (or gone)
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    std::string trace;
    EXPECT_EQ(Run(l, index_).bytes, off);
    EXPECT_EQ(Run(l, index_, &trace, " TRACE=1").bytes, Run(l, "off", nullptr, " TRACE=1").bytes);
    EXPECT_NE(trace.find("SCAN INDEX NOT WRITTEN: "), std::string::npos);
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    for (int fd : {ready[0], ready[1], release[0]})
      ::close(fd);
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans"), 0) << "nothing was written";
    EXPECT_EQ(Run(l, index_).bytes, off);
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans"), l.files);
  }
}

// A writer killed inside its transaction leaves an index that the next server uses.
TEST_F(ScanIndexTest, WriterKilledInTransaction) {
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    ::unlink(index_.c_str());
    const std::vector<unsigned char> off = Off(l);
    ASSERT_EQ(Run(l, index_).bytes, off);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      sqlite3 *db = nullptr;
      if (sqlite3_open(index_.c_str(), &db) == SQLITE_OK &&
          sqlite3_exec(db,
                       "PRAGMA cache_size=1; BEGIN IMMEDIATE; DELETE FROM scans;"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                       " WHERE i < 20000) INSERT INTO scans SELECT 'x' || i, 1, 0, 0, 0, 0, 0,"
                       " 0, 0, 0, 0, randomblob(200), 0 FROM n;",
                       nullptr, nullptr, nullptr) == SQLITE_OK)
        ::raise(SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer did not get into its transaction";
    const long long hits = QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'");
    EXPECT_EQ(Run(l, index_).bytes, off);
    EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'") - hits, l.files)
        << "the records written before the killed transaction are all there";
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE path LIKE 'x%'"), 0);
  }
}

// Twenty servers list at once on an index that does not exist yet.
TEST_F(ScanIndexTest, TwentyServersOnAColdIndex) {
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    ::unlink(index_.c_str());
    const std::vector<unsigned char> off = Off(l);
    constexpr int kServers = 20;
    std::vector<pid_t> pids;
    e2e::TempDir out;
    for (int i = 0; i < kServers; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const e2e::RunResult r = Run(l, index_);
        FILE *f = std::fopen(out.Path(std::to_string(i)).c_str(), "w");
        if (f != nullptr) {
          (void)std::fwrite(r.bytes.data(), 1, r.bytes.size(), f);
          std::fclose(f);
        }
        ::_exit(r.exited && r.exit_status == 0 && r.err.empty() ? 0 : 1);
      }
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string expected(off.begin(), off.end());
    for (int i = 0; i < kServers; ++i)
      EXPECT_EQ(e2e::ReadFile(out.Path(std::to_string(i))), expected) << "server " << i;
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans"), l.files) << "no record lost";
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM pragma_integrity_check WHERE"
                                 " integrity_check = 'ok'"),
              1);
    EXPECT_EQ(Run(l, index_).bytes, off);
  }
}

// The tables of the index as schema version 1 made them.
constexpr const char *kSchemaVersion1 =
    "CREATE TABLE scans( path TEXT NOT NULL, kind INTEGER NOT NULL, dev INTEGER NOT NULL,"
    " ino INTEGER NOT NULL, size INTEGER NOT NULL, mtime_s INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, ctime_s INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
    " examined INTEGER NOT NULL, record BLOB NOT NULL, PRIMARY KEY(path, kind)) WITHOUT ROWID";

// Turns the index at path into one of schema version 1 whose record of the first file of the
// listing (in path order) is a failed open, as that version kept a child that timed out: the
// record the first pass of both servers reads as "did not open".
bool MakeVersion1WithPassingFailure(const std::string &path) {
  return ExecIndex(
      path,
      std::string("BEGIN; CREATE TABLE old AS SELECT path, kind, dev, ino, size, mtime_s,"
                  " mtime_ns, ctime_s, ctime_ns, examined, record FROM scans; DROP TABLE scans;") +
          kSchemaVersion1 +
          "; INSERT INTO scans SELECT * FROM old; DROP TABLE old;"
          "UPDATE scans SET record = CASE kind WHEN 1 THEN substr(record, 1, 4) || x'ffffffff'"
          " || zeroblob(length(record) - 8) ELSE substr(record, 1, 12) || x'ffffffff' ||"
          " zeroblob(length(record) - 16) END WHERE kind IN (1, 2) AND path = (SELECT min(path)"
          " FROM scans);"
          "PRAGMA user_version = 1; COMMIT;");
}

// The bytes of the index at path: of the database file and of its log (an empty log, as
// opening a database in WAL mode leaves one, counts as none).
std::string IndexBytes(const std::string &path) {
  return e2e::ReadFile(path) + "|" + e2e::ReadFile(path + "-wal");
}

void RemoveIndex(const std::string &path) {
  for (const char *end : {"", "-wal", "-shm", "-checked"})
    ::unlink((path + end).c_str());
}

// An index is used only when it is the server's own, holds only what the servers make and is
// sound. Each crafted file below leaves the reply as it is without the index, within the
// request's usual time (a stalling trigger would hold the request to its time limit), traces
// why it was not used, and (unless it is ours to rebuild) is left as it was. orda-index says
// why it refuses the file.
TEST_F(ScanIndexTest, CraftedIndexFilesChangeNoReply) {
  constexpr uid_t kNobody = 65534;
  struct Crafted {
    const char *what;
    bool (*craft)(ScanIndexTest &t); // on a filled index at t.index_
    bool refused;                    // not used: traced, left alone, refused by orda-index
  } const cases[] = {
      {"owned by another user",
       [](ScanIndexTest &t) { return ::chown(t.index_.c_str(), kNobody, kNobody) == 0; }, true},
      {"its log owned by another user",
       [](ScanIndexTest &t) { return ::chown((t.index_ + "-wal").c_str(), kNobody, kNobody) == 0; },
       true},
      {"writable by others", [](ScanIndexTest &t) { return ::chmod(t.index_.c_str(), 0666) == 0; },
       true},
      {"a further hard link",
       [](ScanIndexTest &t) {
         return ::link(t.index_.c_str(), t.site_.Path("index/other").c_str()) == 0;
       },
       true},
      {"its shared memory writable by others",
       [](ScanIndexTest &t) { return ::chmod((t.index_ + "-shm").c_str(), 0666) == 0; }, true},
      {"in a directory others can write without the sticky bit",
       [](ScanIndexTest &t) { return ::chmod(t.site_.Path("index").c_str(), 0777) == 0; }, true},
      {"a trigger that never ends",
       [](ScanIndexTest &t) {
         return ExecIndex(t.index_,
                          "CREATE TRIGGER stall AFTER UPDATE ON counters BEGIN SELECT count(*)"
                          " FROM (WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r)"
                          " SELECT i FROM r); END");
       },
       true},
      {"a view",
       [](ScanIndexTest &t) {
         return ExecIndex(t.index_, "CREATE VIEW shown AS SELECT path FROM scans");
       },
       true},
      {"an extra index",
       [](ScanIndexTest &t) { return ExecIndex(t.index_, "CREATE INDEX extra ON scans(ino)"); },
       true},
      {"an extra table",
       [](ScanIndexTest &t) { return ExecIndex(t.index_, "CREATE TABLE extra(x)"); }, true},
      {"a table of another form",
       [](ScanIndexTest &t) {
         return ExecIndex(t.index_, "DROP TABLE counters; CREATE TABLE counters(name, value)");
       },
       true},
      {"a newer schema version",
       [](ScanIndexTest &t) {
         return ExecIndex(t.index_,
                          "PRAGMA user_version = " + std::to_string(kScanIndexSchema + 1));
       },
       true},
      {"an older version not ours",
       [](ScanIndexTest &t) {
         return MakeVersion1WithPassingFailure(t.index_) &&
                ::chown(t.index_.c_str(), kNobody, kNobody) == 0;
       },
       true},
      {"flipped bytes in a record page",
       [](ScanIndexTest &t) {
         // The log copied into the file, then 200 bytes of the page that holds the record of
         // the second file flipped.
         if (!ExecIndex(t.index_, "PRAGMA wal_checkpoint(TRUNCATE)"))
           return false;
         std::string bytes = e2e::ReadFile(t.index_);
         const std::string second = t.Granule(1);
         const std::string tmi = t.site_.Path("tmi/tmi_00001.nc");
         size_t at = bytes.find(second);
         if (at == std::string::npos)
           at = bytes.find(tmi);
         if (at == std::string::npos)
           return false;
         const size_t pageEnd = (at / 4096 + 1) * 4096;
         for (size_t i = at + 20; i < std::min(at + 220, pageEnd); ++i)
           bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
         const int fd = ::open(t.index_.c_str(), O_WRONLY);
         const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), 0) ==
                                        static_cast<ssize_t>(bytes.size());
         if (fd >= 0)
           ::close(fd);
         return ok;
       },
       false},
  };
  for (const Listing &l : kListings) {
    const std::vector<unsigned char> off = Off(l);
    std::string offTrace;
    const std::vector<unsigned char> offTraced = Run(l, "off", &offTrace, " TRACE=1").bytes;
    for (const Crafted &c : cases) {
      SCOPED_TRACE(std::string(l.server) + ": " + c.what);
      RemoveIndex(index_);
      ::unlink(site_.Path("index/other").c_str());
      ASSERT_EQ(::chmod(site_.Path("index").c_str(), 0755), 0);
      ASSERT_EQ(Run(l, index_).bytes, off); // a filled index
      ASSERT_TRUE(c.craft(*this));
      const std::string before = IndexBytes(index_);
      const auto start = std::chrono::steady_clock::now();
      const e2e::RunResult r = Run(l, index_);
      ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
      EXPECT_FALSE(r.timed_out);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
          << "the request ends well before its deadline";
      EXPECT_EQ(r.bytes, off);
      std::string trace;
      EXPECT_EQ(Run(l, index_, &trace, " TRACE=1").bytes, offTraced);
      if (!c.refused)
        continue;
      EXPECT_NE(trace.find("SCAN INDEX NOT USED: "), std::string::npos) << trace.substr(0, 2000);
      EXPECT_TRUE(IndexBytes(index_) == before) << "the file is left alone";
      const std::string out = OrdaIndexOut();
      for (const char *action : {"--stats", "--check all"}) {
        EXPECT_EQ(e2e::RunToEnd({"/bin/sh", "-c", "exec \"$0\" " + std::string(action) + " 2>&1",
                                 e2e::BinPath("orda-index")},
                                out, IndexEnv()),
                  2);
        EXPECT_NE(e2e::ReadFile(out).find("orda-index: the index cannot be used: "),
                  std::string::npos)
            << e2e::ReadFile(out);
      }
    }
  }
  ASSERT_EQ(::chmod(site_.Path("index").c_str(), 0755), 0);
}

// A link planted where the index belongs is not followed: its target stays as it was, and no
// log or shared memory appears beside either.
TEST_F(ScanIndexTest, PlantedLinkIsNotFollowed) {
  const std::string target = site_.Write("target", "not an index\n");
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    RemoveIndex(index_);
    ASSERT_EQ(::symlink(target.c_str(), index_.c_str()), 0);
    std::string trace;
    EXPECT_EQ(Run(l, index_).bytes, Off(l));
    EXPECT_EQ(Run(l, index_, &trace, " TRACE=1").bytes, Run(l, "off", nullptr, " TRACE=1").bytes);
    EXPECT_NE(trace.find("SCAN INDEX NOT USED: " + index_ + " is a symbolic link"),
              std::string::npos)
        << trace.substr(0, 2000);
    EXPECT_EQ(e2e::ReadFile(target), "not an index\n");
    for (const std::string &p : {target, index_})
      for (const char *end : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(e2e::Exists(p + end)) << p + end;
  }
}

// A directory writable by others with the sticky bit (as /tmp) keeps the index the server's own.
TEST_F(ScanIndexTest, StickyDirectoryIsTrusted) {
  ASSERT_EQ(::chmod(site_.Path("index").c_str(), 01777), 0);
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    EXPECT_EQ(Run(l, index_).bytes, Off(l));
    const long long hits = QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'");
    EXPECT_EQ(Run(l, index_).bytes, Off(l));
    EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'") - hits, l.files);
  }
}

// An index of schema version 1 cannot tell a file the data library rejected from one whose
// examination ran out of time: one that is the server's own is rebuilt in place (its passing
// failure is not believed), and the next listing fills it anew.
TEST_F(ScanIndexTest, OlderVersionIsRebuilt) {
  for (const Listing &l : kListings) {
    SCOPED_TRACE(l.server);
    RemoveIndex(index_);
    const std::vector<unsigned char> off = Off(l);
    ASSERT_EQ(Run(l, index_).bytes, off);
    ASSERT_TRUE(MakeVersion1WithPassingFailure(index_));
    ASSERT_EQ(QueryIndex(index_, "PRAGMA user_version"), 1);
    EXPECT_EQ(Run(l, index_).bytes, off);
    EXPECT_EQ(QueryIndex(index_, "PRAGMA user_version"), kScanIndexSchema);
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans"), l.files);
    const long long hits = QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'");
    EXPECT_EQ(Run(l, index_).bytes, off);
    EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'") - hits, l.files);
  }
}

// The centre latitude of every granule record (after 3 words, 38 bands and 4 words) and of
// every TMI reading (after 2 words of size, 2 words, an entry of 5 words, 9 channels and the
// band count) set to 50 degrees, each row given its checksum: a record of the size this program
// reads whose values a listing would show.
const std::string kMovedCentres =
    "UPDATE scans SET record = CASE kind WHEN 1 THEN substr(record, 1, 180) || x'00004842' ||"
    " substr(record, 185) WHEN 3 THEN substr(record, 1, 76) || x'00004842' ||"
    " substr(record, 81) ELSE record END" +
    kResum;

// Version 2 records hold no outline. An index of version 2 is rebuilt, never read: neither
// its records as that version wrote them (shorter) nor ones of this version's size are used,
// the replies stay byte for byte those without the index, and the next listing fills it anew.
// The records of this size with moved centres show in the reply while the version is 3.
TEST_F(ScanIndexTest, Version2IsRebuiltNeverRead) {
  const struct {
    const char *what;
    std::string sql;
  } olds[] = {
      {"records as version 2 wrote them",
       // Everything up to the outline (granule: 3 words, 38 bands, 9 words; TMI reading: 2 words
       // of size, 2 words, an entry of 5 words, 9 channels, 6 words; TMI examination: the same,
       // its image empty) and the last word.
       "UPDATE scans SET record = CASE kind WHEN 1 THEN substr(record, 1, 200) ELSE"
       " substr(record, 1, 96) END || substr(record, -4)" +
           kResum},
      {"records of this version's size", kMovedCentres},
  };
  for (const Listing &l : kListings) {
    const std::vector<unsigned char> off = Off(l);
    {
      SCOPED_TRACE(std::string(l.server) + ": moved centres in version 3");
      RemoveIndex(index_);
      ASSERT_EQ(Run(l, index_).bytes, off);
      ASSERT_TRUE(ExecIndex(index_, kMovedCentres));
      EXPECT_NE(Run(l, index_).bytes, off) << "the edit shows when its records are read";
    }
    for (const auto &o : olds) {
      SCOPED_TRACE(std::string(l.server) + ": " + o.what);
      RemoveIndex(index_);
      ASSERT_EQ(Run(l, index_).bytes, off);
      ASSERT_TRUE(ExecIndex(index_, o.sql + ";PRAGMA user_version = 2"));
      ASSERT_EQ(QueryIndex(index_, "PRAGMA user_version"), 2);
      EXPECT_EQ(Run(l, index_).bytes, off);
      EXPECT_EQ(QueryIndex(index_, "PRAGMA user_version"), kScanIndexSchema);
      EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'"), 0);
      EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='misses'"), l.files);
      EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans"), l.files);
      EXPECT_EQ(Run(l, index_).bytes, off);
      EXPECT_EQ(QueryIndex(index_, "SELECT value FROM counters WHERE name='hits'"), l.files);
    }
  }
}

// What belongs to its moment is not kept: a child over its memory bound; the next request
// examines the file again. A file the library rejects is kept. (Where the server watches the
// child's memory, in sanitizer builds, a bound bites only a child that takes its time: the
// file here asks for gigabytes.)
TEST_F(ScanIndexTest, PassingFailuresAreNotKept) {
  const Listing &l = kListings[1];
  const std::string good = e2e::ReadFile(site_.Path("tmi/tmi_00000.nc"));
  ASSERT_GT(good.size(), 200u);
  // The dimension count of the classic header: 2^27 - 1 dimensions.
  std::string memory = good;
  memory.replace(12, 1, "\x07");
  const std::string rejected = site_.Write("tmi/tmi_00010.nc", "not a netCDF file\n");
  const struct {
    const char *what;
    const std::string &bytes;
    std::vector<std::string> env;
    const char *traced; // how the child's end is traced
  } cases[] = {
      {"over its memory bound", memory, {"TV_SCAN_MEMORY_MB=64"}, "SCAN OVER MEMORY LIMIT"},
  };
  const auto counter = [&](const char *name) {
    return QueryIndex(index_, std::string("SELECT value FROM counters WHERE name='") + name + "'");
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = site_.Write("tmi/tmi_00009.nc", c.bytes);
    RemoveIndex(index_);
    std::string trace;
    (void)Run(l, "off", &trace, " TRACE=1", "", c.env);
    ASSERT_NE(trace.find(c.traced), std::string::npos) << trace.substr(0, 3000);
    const e2e::RunResult first = Run(l, index_, nullptr, "", "", c.env);
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(first));
    EXPECT_EQ(first.bytes, Run(l, "off", nullptr, "", "", c.env).bytes);
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE path = '" + bad + "'"), 0);
    EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE path = '" + rejected + "'"), 1)
        << "a rejection is kept";
    const long long hits = counter("hits"), misses = counter("misses");
    EXPECT_EQ(Run(l, index_, nullptr, "", "", c.env).bytes, first.bytes);
    EXPECT_EQ(counter("hits") - hits, l.files + 1) << "the good files and the rejected one";
    EXPECT_EQ(counter("misses") - misses, 1) << "the file is examined again";
  }
}

// orda-index --check all --repair examines every record's file again and replaces the records
// that disagree, naming them; afterwards every record agrees and the servers' listings are
// those without the index.
TEST_F(ScanIndexTest, OrdaIndexRepairs) {
  const std::string out = OrdaIndexOut();
  const auto run = [this](const std::vector<std::string> &args) { return OrdaIndex(args); };
  ASSERT_EQ(run({"--all"}), 0);
  // Records as a faulty examination would have made them: a granule's band count, a TMI
  // file's second pass swapped for another's (its centre differs), each with its checksum.
  const std::string granule = Granule(2);
  const std::string tmi = site_.Path("tmi/tmi_00001.nc");
  ASSERT_TRUE(ExecIndex(index_, "UPDATE scans SET record = substr(record, 1, 164) || x'05000000'"
                                " || substr(record, 169) WHERE kind = 1 AND path = '" +
                                    granule +
                                    "';UPDATE scans SET record = (SELECT record FROM scans"
                                    " WHERE kind = 3 AND path = '" +
                                    site_.Path("tmi/tmi_00000.nc") +
                                    "') WHERE kind = 3 AND path = '" + tmi + "'" + kResum));
  for (const Listing &l : kListings)
    EXPECT_NE(Run(l, index_).bytes, Off(l)) << l.server << ": the faulty records are used";
  EXPECT_EQ(run({"--check", "all", "--repair"}), 1);
  const std::string said = e2e::ReadFile(out);
  for (const std::string &p : {granule, tmi}) {
    EXPECT_NE(said.find("DISAGREES " + p + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find("REPLACED " + p + "\n"), std::string::npos) << said;
  }
  EXPECT_NE(said.find("replaced the records of 2 files that disagree\n"), std::string::npos)
      << said;
  const std::string all = std::to_string(kGranules + 1 + kTmiFiles);
  ASSERT_EQ(run({"--check", "all"}), 0) << e2e::ReadFile(out);
  EXPECT_EQ(e2e::ReadFile(out),
            "checked " + all + " of " + all + " files: " + all + " agree, 0 disagree, 0 stale\n");
  for (const Listing &l : kListings)
    EXPECT_EQ(Run(l, index_).bytes, Off(l)) << l.server;
  EXPECT_EQ(run({"--repair"}), 2) << "--repair goes with --check";
}

// The mark that spares a checked index its PRAGMA quick_check is believed only when the
// server's own user wrote it: a mark that names the state of a damaged index exactly, but is
// owned by another user or writable by the group, is ignored and the damage found. The same
// mark made the server's own is believed (which shows it was a faithful forgery).
TEST_F(ScanIndexTest, ForgedCheckMarkIsIgnored) {
  const Listing &l = kListings[0];
  const std::vector<unsigned char> off = Off(l);
  ASSERT_EQ(Run(l, index_).bytes, off);
  // The log copied in, then the cell count of the page that holds a record set to 65535.
  ASSERT_TRUE(ExecIndex(index_, "PRAGMA wal_checkpoint(TRUNCATE)"));
  std::string bytes = e2e::ReadFile(index_);
  const size_t at = bytes.find(Granule(1));
  ASSERT_NE(at, std::string::npos);
  const size_t page = at / 4096 * 4096;
  ASSERT_GT(page, 0u);
  bytes[page + 3] = bytes[page + 4] = '\xff';
  site_.Write("index/SCANIDX.DB", bytes);
  const auto checked = [&](std::string *trace) {
    return trace->find(" fails PRAGMA quick_check") != std::string::npos ||
           trace->find(" cannot be checked: ") != std::string::npos;
  };
  std::string trace;
  (void)Run(l, index_, &trace, " TRACE=1"); // makes the log and shared memory, refuses
  ASSERT_TRUE(checked(&trace)) << trace.substr(0, 2000);
  // The mark of the files as they are now, as the server writes it.
  struct {
    char magic[8];
    FileIdentity db, wal;
  } mark{{'T', 'V', 'S', 'I', 'C', 'H', 'K', '1'}, {}, {}};
  ASSERT_EQ(IdentifyFile(index_.c_str(), &mark.db), 1);
  ASSERT_EQ(IdentifyFile((index_ + "-wal").c_str(), &mark.wal), 1);
  mark.wal.ctimeSec = mark.wal.ctimeNsec = 0;
  const std::string markPath = site_.Write(
      "index/SCANIDX.DB-checked", std::string(reinterpret_cast<const char *>(&mark), sizeof mark));
  const struct {
    const char *what;
    uid_t owner;
    mode_t mode;
    bool believed;
  } cases[] = {
      {"owned by another user", 65534, 0600, false},
      {"writable by the group", 0, 0620, false},
      {"writable by others", 0, 0602, false},
      {"the server's own", 0, 0600, true},
  };
  ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chown(markPath.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(markPath.c_str(), c.mode), 0);
    trace.clear();
    const e2e::RunResult r = Run(l, index_, &trace, " TRACE=1");
    ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(r));
    EXPECT_EQ(checked(&trace), !c.believed) << trace.substr(0, 2000);
    if (!c.believed) {
      EXPECT_EQ(Run(l, index_).bytes, off);
    }
  }
}

} // namespace

namespace {

// One run of a program (argv[0] its path) with env, its standard error kept.
e2e::RunResult RunTool(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       const std::string &workdir) {
  e2e::RunJob job;
  job.program = argv[0];
  job.argv = argv;
  job.env = env;
  job.workdir = workdir;
  job.limit_seconds = 120;
  return e2e::RunServer(job);
}

// The number after label on its line of orda-index --stats output, -1 when none.
long long StatsValue(const std::string &out, const std::string &label) {
  const size_t at = out.find(label);
  return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + label.size());
}

} // namespace

// The index built for the account that runs the servers: with TVPATH "ROOT:SERVICE" (a
// directory of root, then one of the service account, as the shipped units give), orda-index
// run as root refuses an index in the service account's directory, and --user nobody finds the
// place the servers running as nobody find and gives the index and its files to nobody; a
// server run as nobody then uses it (its hits counted).
TEST_F(ScanIndexTest, IndexForTheServiceAccount) {
  if (::geteuid() != 0 || !e2e::Exists("/usr/sbin/runuser"))
    GTEST_SKIP() << "needs root and runuser";
  ASSERT_EQ(0, ::chmod(site_.path().c_str(), 0755)); // nobody reads the store
  const std::string service = site_.Path("service");
  ASSERT_EQ(0, ::mkdir(service.c_str(), 0755));
  ASSERT_EQ(0, ::chown(service.c_str(), 65534, 65534));
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("TVSCANINDEX="); // the named file SCANIDX.DB, as the servers find it
  const std::string tvpath = "TVPATH=" + site_.path() + ":" + service;
  std::vector<std::string> serviceOnly = env, both = env;
  serviceOnly.push_back("TVPATH=" + service);
  both.push_back(tvpath);
  const std::string orda = e2e::BinPath("orda-index");

  struct Case {
    const char *name;
    std::vector<std::string> args;
    const std::vector<std::string> *env;
    int status;
    std::string message; // in standard error
  } cases[] = {
      {"root without --user in the account's directory",
       {"--all"},
       &serviceOnly,
       2,
       "orda-index: the index directory " + service +
           " belongs to nobody (uid 65534): the servers running as nobody use only an index of "
           "their own; give --user nobody"},
      {"an account that does not exist",
       {"--user", "no-such-account-here", "--all"},
       &both,
       2,
       "no account"},
      {"a dataset whose mask needs a day",
       {"--user", "nobody", "MODIS", "DAILY"},
       &both,
       1,
       "orda-index: MODIS DAILY: its mask needs a day: give DAY=yyyyddd after the dataset"},
      {"--user nobody", {"--user", "nobody", "--all"}, &both, 0, ""},
  };
  // The day dataset, for the row that names it.
  site_.Write("RESOLV.SRV", e2e::ReadFile(site_.Path("RESOLV.SRV")) +
                                "N1=MODIS,N2=DAILY,RT=A,MASK=" + site_.path() +
                                "/modis/MOD021KM.A(YYYY)(DDD).*.hdf\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {orda};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const e2e::RunResult r = RunTool(argv, *c.env, service);
    EXPECT_TRUE(r.exited && r.exit_status == c.status) << r.Describe();
    if (!c.message.empty()) {
      EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
    if (c.status == 2) {
      EXPECT_FALSE(e2e::Exists(service + "/SCANIDX.DB")) << "refused: nothing made";
    }
  }
  EXPECT_FALSE(e2e::Exists(site_.Path("SCANIDX.DB"))) << "not in root's directory";
  for (const char *end : {"", "-wal", "-shm", "-checked"}) {
    struct stat st {};
    const std::string file = service + "/SCANIDX.DB" + end;
    if (::lstat(file.c_str(), &st) != 0) {
      EXPECT_NE(std::string(end), "") << "the index is made";
      continue;
    }
    EXPECT_EQ(65534u, st.st_uid) << file;
    EXPECT_EQ(0u, st.st_mode & 0007) << file;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << file;
  }

  // A listing by the server run as nobody is answered from the index.
  const Listing &l = kListings[0];
  std::vector<std::string> argv = {"/usr/sbin/runuser", "-u", "nobody", "--",
                                   e2e::BinPath(l.server)};
  const std::vector<std::string> server = e2e::ServerArgv(l.server, l.request);
  argv.insert(argv.end(), server.begin() + 1, server.end());
  const e2e::RunResult listing = RunTool(argv, both, service);
  ASSERT_NO_FATAL_FAILURE(e2e::ExpectCompleted(listing));
  EXPECT_GT(listing.reply.nimages, 0);

  const std::string out = site_.Path("stats.out");
  ASSERT_EQ(0, e2e::RunToEnd({orda, "--user", "nobody", "--stats"}, out, both));
  const std::string stats = e2e::ReadFile(out);
  EXPECT_EQ(1, StatsValue(stats, "requests")) << stats;
  EXPECT_EQ(l.files, StatsValue(stats, "hits")) << stats;
}
