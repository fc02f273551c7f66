// End-to-end tests of the scan index: both servers list the same fixture stores with the index
// off, cold and warm and must send the same bytes; files that change in the ways a store
// changes are examined again; an index that is damaged, foreign, unwritable, locked or left by
// a killed writer changes no reply; twenty servers fill one cold index at once. The index is
// looked at with SQLite itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e_util.h"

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

// Runs sql on the index at path; true when it succeeded.
bool ExecIndex(const std::string &path, const std::string &sql) {
  sqlite3 *db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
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
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("TVPATH=" + site_.path());
  env.push_back("TVSCANINDEX=" + index_);
  const std::string out = site_.Path("orda-index.out");
  ASSERT_EQ(e2e::RunToEnd({e2e::BinPath("orda-index"), "--all"}, out, env), 0);
  const std::string said = e2e::ReadFile(out);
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
  ASSERT_EQ(e2e::RunToEnd({e2e::BinPath("orda-index"), "--all"}, out, env), 0);
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE kind = 1"), kGranules + 1);
  EXPECT_EQ(QueryIndex(index_, "SELECT count(*) FROM scans WHERE kind IN (2, 3)"), 0);
}

// orda-index on a built index: --check examines the files again and finds every record
// (a TMI file's second pass made in the same open as its first) as a fresh examination makes
// it, names a record that disagrees and a file that changed; --prune drops the records of a
// file that is gone and nothing else; --stats counts the records.
TEST_F(ScanIndexTest, OrdaIndexChecksPrunesAndCounts) {
  std::vector<std::string> env = e2e::BaseEnv();
  env.push_back("TVPATH=" + site_.path());
  env.push_back("TVSCANINDEX=" + index_);
  const std::string out = site_.Path("orda-index.out");
  const auto run = [&](const std::vector<std::string> &args) {
    std::vector<std::string> argv = {e2e::BinPath("orda-index")};
    argv.insert(argv.end(), args.begin(), args.end());
    return e2e::RunToEnd(argv, out, env);
  };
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
                                    "') WHERE kind = 3 AND path = '" + swapped + "'"));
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

// Records that fail their checks are misses: the file is examined and the record replaced.
TEST_F(ScanIndexTest, BadRecordsAreMisses) {
  const struct {
    const char *what;
    const char *sql;
  } edits[] = {
      {"a record of the wrong size", "UPDATE scans SET record = x'00'"},
      // The band count: after 3 words and 38 bands of a granule's record; after 2 words of
      // size, 2 words, an entry of 5 words and 9 channels of a TMI record.
      {"a band count out of range",
       "UPDATE scans SET record = CASE kind WHEN 1 THEN substr(record, 1, 164) || x'7f000000'"
       " || substr(record, 169) ELSE substr(record, 1, 72) || x'7f000000' ||"
       " substr(record, 77) END"},
      {"a first word out of range", "UPDATE scans SET record = x'7f7f7f7f' || substr(record, 5)"},
      {"a foreign identity", "UPDATE scans SET ino = ino + 1"},
  };
  for (const Listing &l : kListings) {
    const std::vector<unsigned char> off = Off(l);
    for (const auto &e : edits) {
      SCOPED_TRACE(std::string(l.server) + ": " + e.what);
      ASSERT_EQ(Run(l, index_).bytes, off);
      ASSERT_TRUE(ExecIndex(index_, e.sql));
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
                       " 0, 0, 0, randomblob(200) FROM n;",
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

} // namespace
