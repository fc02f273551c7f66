// scanindex.cpp - the scan index on SQLite.
//
// Exports IdentifyFile and ScanIndex. The database holds two tables: scans (one row per path
// and kind of examination: the file's stat identity, when it was examined, and the record the
// examination produced, as the examining child sent it) and counters (hits, misses and
// requests, raised in the transaction that writes a request's records). PRAGMA application_id
// marks the file as this index and PRAGMA user_version holds the schema version; a file with
// another mark or version is left alone. Nothing here is process-wide: each ScanIndex owns its
// connection and statements.
#include "scanindex.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>

#include "tv/driver.h"
#include "tv/pathname.h"
#include "tv/trace.h"

namespace {

// PRAGMA application_id of the index ("TVSI").
constexpr int32_t kApplicationId = 0x54565349;

// Lookups made in one read transaction at most.
constexpr int kLookupsPerRead = 1024;

// The tables of schema version kScanIndexSchema.
constexpr const char *kSchema =
    "CREATE TABLE IF NOT EXISTS scans("
    " path TEXT NOT NULL, kind INTEGER NOT NULL,"
    " dev INTEGER NOT NULL, ino INTEGER NOT NULL, size INTEGER NOT NULL,"
    " mtime_s INTEGER NOT NULL, mtime_ns INTEGER NOT NULL,"
    " ctime_s INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
    " examined INTEGER NOT NULL, record BLOB NOT NULL,"
    " PRIMARY KEY(path, kind)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "INSERT OR IGNORE INTO counters VALUES('hits', 0), ('misses', 0), ('requests', 0);";

constexpr const char *kFind = "SELECT dev, ino, size, mtime_s, mtime_ns, ctime_s, ctime_ns, record"
                              " FROM scans WHERE path = ?1 AND kind = ?2";
constexpr const char *kFindPair =
    "SELECT kind, dev, ino, size, mtime_s, mtime_ns, ctime_s, ctime_ns,"
    " record FROM scans WHERE path = ?1 AND kind BETWEEN ?2 AND ?3";

constexpr const char *kStore = "INSERT OR REPLACE INTO scans VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7,"
                               " ?8, ?9, ?10, ?11)";

// Owner of a prepared statement.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  sqlite3_stmt *get() const { return stmt_; }

private:
  sqlite3_stmt *stmt_ = nullptr;
};

// The one integer a pragma or query yields into *value. Returns the SQLite result code.
int QueryInt(sqlite3 *db, const char *sql, int64_t *value) {
  Statement s(db, sql);
  if (s.get() == nullptr)
    return sqlite3_errcode(db);
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) {
    *value = sqlite3_column_int64(s.get(), 0);
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Binds the identity to parameters first .. first + 6.
void BindIdentity(sqlite3_stmt *s, int first, const FileIdentity &id) {
  sqlite3_bind_int64(s, first, static_cast<sqlite3_int64>(id.dev));
  sqlite3_bind_int64(s, first + 1, static_cast<sqlite3_int64>(id.ino));
  sqlite3_bind_int64(s, first + 2, id.size);
  sqlite3_bind_int64(s, first + 3, id.mtimeSec);
  sqlite3_bind_int64(s, first + 4, id.mtimeNsec);
  sqlite3_bind_int64(s, first + 5, id.ctimeSec);
  sqlite3_bind_int64(s, first + 6, id.ctimeNsec);
}

// The identity held in columns first .. first + 6.
FileIdentity ColumnIdentity(sqlite3_stmt *s, int first) {
  FileIdentity id{};
  id.dev = static_cast<uint64_t>(sqlite3_column_int64(s, first));
  id.ino = static_cast<uint64_t>(sqlite3_column_int64(s, first + 1));
  id.size = sqlite3_column_int64(s, first + 2);
  id.mtimeSec = sqlite3_column_int64(s, first + 3);
  id.mtimeNsec = sqlite3_column_int64(s, first + 4);
  id.ctimeSec = sqlite3_column_int64(s, first + 5);
  id.ctimeNsec = sqlite3_column_int64(s, first + 6);
  return id;
}

// The record of the row s stands on (its identity in columns first .. first + 6, the record
// in first + 7) into record when the identity is id and the record has size bytes.
bool RowRecord(sqlite3_stmt *s, int first, const FileIdentity &id, void *record, size_t size) {
  const void *blob = sqlite3_column_blob(s, first + 7);
  const int bytes = sqlite3_column_bytes(s, first + 7);
  if (!(ColumnIdentity(s, first) == id) || blob == nullptr || bytes < 0 ||
      static_cast<size_t>(bytes) != size)
    return false;
  std::memcpy(record, blob, size);
  return true;
}

bool Busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

} // namespace

int IdentifyFile(const char *path, FileIdentity *id) {
  struct stat st {};
  if (path == nullptr || id == nullptr || ::stat(path, &st) != 0)
    return -1;
  if (!S_ISREG(st.st_mode))
    return 0;
  *id = FileIdentity{
      static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
      static_cast<int64_t>(st.st_size),         static_cast<int64_t>(st.st_mtim.tv_sec),
      static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
      static_cast<int64_t>(st.st_ctim.tv_nsec)};
  return 1;
}

ScanIndex::~ScanIndex() {
  if (!kept_.empty() || hits_ != 0 || misses_ != 0)
    (void)Commit(false);
  Close();
}

std::string ScanIndex::Where(bool *off) {
  *off = false;
  const char *named = std::getenv(kScanIndexVariable);
  if (named != nullptr && ::strcasecmp(named, "off") == 0) {
    *off = true;
    return std::string();
  }
  if (named != nullptr && named[0] != '\0')
    return named;
  const char *found = Tvpathname(kScanIndexName);
  return found != nullptr ? std::string(found) : std::string();
}

bool ScanIndex::Open(const char *self) {
  self_ = self;
  bool off = false;
  std::string path;
  try {
    path = Where(&off);
  } catch (const std::bad_alloc &) {
    T0drvtrace("%s   SCAN INDEX NOT USED: out of memory", self);
    return false;
  }
  if (off)
    return false;
  if (path.empty()) {
    T0drvtrace("%s   SCAN INDEX NOT USED: no place for %s (TVPATH, LWPATH.NAM)", self,
               kScanIndexName);
    return false;
  }
  std::string why;
  const bool usable = OpenPath(self, path, true, &why);
  // A traced request examines every file for real, so that it writes the lines it writes
  // without the index; its records are refreshed.
  if (usable && T0GetTraceFlag() != 0)
    lookups_ = false;
  return usable;
}

bool ScanIndex::OpenPath(const char *self, const std::string &path, bool create, std::string *why) {
  Close();
  self_ = self;
  try {
    path_ = path;
    if (create) {
      // Created here rather than by SQLite, so that the file gets the permissions of a site's
      // cache (read and write for the owner and the group, less the umask; never for others).
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
      if (fd >= 0)
        ::close(fd);
      else if (errno != EEXIST) {
        *why = path + " cannot be created: " + std::strerror(errno);
        T0drvtrace("%s   SCAN INDEX NOT USED: %s", self_, why->c_str());
        return false;
      }
    }
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      *why = path + " cannot be opened: " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no memory");
      sqlite3_close(db_);
      db_ = nullptr;
      T0drvtrace("%s   SCAN INDEX NOT USED: %s", self_, why->c_str());
      return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kScanIndexBusyMs);
    // The last process to close would otherwise copy the log into the database and sync it
    // before its reply completes; the log is copied when it has grown (automatic checkpoint).
    (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (!Setup(why) || !Prepare()) {
      if (why->empty())
        *why = path + ": " + sqlite3_errmsg(db_);
      Close();
      T0drvtrace("%s   SCAN INDEX NOT USED: %s", self_, why->c_str());
      return false;
    }
  } catch (const std::bad_alloc &) {
    Close();
    T0drvtrace("%s   SCAN INDEX NOT USED: out of memory", self_);
    return false;
  }
  return true;
}

// Checks the mark and the schema version, creating the schema in a file that is still empty,
// and sets WAL mode. Returns false with *why set when the file is not an index of this version.
bool ScanIndex::Setup(std::string *why) {
  int64_t app = 0, version = 0;
  int rc = QueryInt(db_, "PRAGMA application_id", &app);
  if (rc == SQLITE_OK)
    rc = QueryInt(db_, "PRAGMA user_version", &version);
  if (rc != SQLITE_OK) {
    *why = path_ + " is unreadable: " + sqlite3_errstr(rc);
    return false;
  }
  if (app == 0 && version == 0) {
    int64_t objects = 0;
    rc = QueryInt(db_, "SELECT count(*) FROM sqlite_master", &objects);
    if (rc != SQLITE_OK || objects != 0) {
      *why = path_ + " is not a scan index";
      return false;
    }
    // A new file: WAL mode (kept in the file), then the schema, made once by whichever
    // process takes the write lock first.
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      *why = path_ + " cannot be set up: " + sqlite3_errmsg(db_);
      return false;
    }
    rc = QueryInt(db_, "PRAGMA user_version", &version);
    if (rc == SQLITE_OK && version == 0) {
      const std::string make = std::string(kSchema) +
                               "PRAGMA application_id=" + std::to_string(kApplicationId) +
                               ";PRAGMA user_version=" + std::to_string(kScanIndexSchema) + ";";
      rc = sqlite3_exec(db_, make.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      *why = path_ + " cannot be set up: " + sqlite3_errmsg(db_);
      (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    app = kApplicationId;
    rc = QueryInt(db_, "PRAGMA user_version", &version);
    if (rc != SQLITE_OK) {
      *why = path_ + " is unreadable: " + sqlite3_errstr(rc);
      return false;
    }
  }
  if (app != kApplicationId) {
    *why = path_ + " is not a scan index";
    return false;
  }
  if (version != kScanIndexSchema) {
    *why = path_ + " has schema version " + std::to_string(version) + ", this program reads " +
           std::to_string(kScanIndexSchema);
    return false;
  }
  // The write-ahead log lets readers go on while one process writes; a commit needs no sync
  // of the database file (a cache: a record lost to a power cut is examined again).
  (void)sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return true;
}

bool ScanIndex::Prepare() {
  return sqlite3_prepare_v3(db_, kFind, -1, SQLITE_PREPARE_PERSISTENT, &find_, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v3(db_, kFindPair, -1, SQLITE_PREPARE_PERSISTENT, &findPair_, nullptr) ==
             SQLITE_OK;
}

void ScanIndex::Fail(const char *what) {
  T0drvtrace("%s   SCAN INDEX NOT USED: %s: %s", self_, what,
             db_ != nullptr ? sqlite3_errmsg(db_) : "closed");
  Close();
}

void ScanIndex::EndRead() {
  if (reads_ > 0 && db_ != nullptr)
    (void)sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  reads_ = 0;
}

void ScanIndex::Close() {
  EndRead();
  sqlite3_finalize(find_);
  find_ = nullptr;
  sqlite3_finalize(findPair_);
  findPair_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
  kept_.clear();
  hits_ = 0;
  misses_ = 0;
}

// Lookups share a read transaction (one lock of the log per batch instead of one per file);
// it ends after kLookupsPerRead lookups and before a write. False when no lookup is to be
// made (no usable index, lookups off, or the transaction could not start: closed).
bool ScanIndex::BeginLookup() {
  if (db_ == nullptr || !lookups_)
    return false;
  if (reads_ == 0 && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("lookup failed");
    return false;
  }
  if (++reads_ >= kLookupsPerRead)
    EndRead();
  return true;
}

bool ScanIndex::Find(ScanKind kind, const char *path, const FileIdentity &id, void *record,
                     size_t size) {
  if (path == nullptr || record == nullptr || !BeginLookup())
    return false;
  sqlite3_bind_text(find_, 1, path, -1, SQLITE_STATIC);
  sqlite3_bind_int(find_, 2, static_cast<int>(kind));
  const int rc = sqlite3_step(find_);
  const bool hit = rc == SQLITE_ROW && RowRecord(find_, 0, id, record, size);
  sqlite3_reset(find_);
  sqlite3_clear_bindings(find_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && !Busy(rc)) {
    Fail("lookup failed");
    return false;
  }
  Counted(hit);
  return hit;
}

int ScanIndex::FindPair(ScanKind first, ScanKind second, const char *path, const FileIdentity &id,
                        void *firstRecord, void *secondRecord, size_t size) {
  if (path == nullptr || firstRecord == nullptr || secondRecord == nullptr || first == second ||
      !BeginLookup())
    return 0;
  sqlite3_bind_text(findPair_, 1, path, -1, SQLITE_STATIC);
  sqlite3_bind_int(findPair_, 2, static_cast<int>(std::min(first, second)));
  sqlite3_bind_int(findPair_, 3, static_cast<int>(std::max(first, second)));
  int found = 0;
  int rc = SQLITE_DONE;
  while ((rc = sqlite3_step(findPair_)) == SQLITE_ROW) {
    const int kind = sqlite3_column_int(findPair_, 0);
    const int which = kind == static_cast<int>(first)    ? 1
                      : kind == static_cast<int>(second) ? 2
                                                         : 0;
    if (which != 0 && RowRecord(findPair_, 1, id, which == 1 ? firstRecord : secondRecord, size))
      found |= which;
  }
  sqlite3_reset(findPair_);
  sqlite3_clear_bindings(findPair_);
  if (rc != SQLITE_DONE && !Busy(rc)) {
    Fail("lookup failed");
    return 0;
  }
  Counted((found & 1) != 0);
  return found;
}

void ScanIndex::Keep(ScanKind kind, const char *path, const FileIdentity &id, const void *record,
                     size_t size) {
  if (db_ == nullptr || path == nullptr || record == nullptr)
    return;
  try {
    kept_.push_back(Kept{kind, path, id, std::string(static_cast<const char *>(record), size)});
  } catch (const std::bad_alloc &) {
    kept_.clear(); // a cache: the records are made again by a later request
  }
}

bool ScanIndex::Commit(bool countRequest) {
  if (db_ == nullptr)
    return false;
  const int64_t examined = static_cast<int64_t>(std::time(nullptr));
  EndRead();
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    T0drvtrace("%s   SCAN INDEX NOT WRITTEN: %s", self_, sqlite3_errmsg(db_));
    kept_.clear();
    hits_ = misses_ = 0;
    if (!Busy(rc))
      Close();
    return false;
  }
  {
    Statement store(db_, kStore);
    Statement count(db_, "UPDATE counters SET value = value + ?1 WHERE name = ?2");
    rc = store.get() != nullptr && count.get() != nullptr ? SQLITE_OK : sqlite3_errcode(db_);
    for (size_t i = 0; rc == SQLITE_OK && i < kept_.size(); ++i) {
      const Kept &k = kept_[i];
      sqlite3_stmt *s = store.get();
      sqlite3_bind_text(s, 1, k.path.data(), static_cast<int>(k.path.size()), SQLITE_STATIC);
      sqlite3_bind_int(s, 2, static_cast<int>(k.kind));
      BindIdentity(s, 3, k.id);
      sqlite3_bind_int64(s, 10, examined);
      sqlite3_bind_blob(s, 11, k.record.data(), static_cast<int>(k.record.size()), SQLITE_STATIC);
      rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
      sqlite3_reset(s);
    }
    const struct {
      const char *name;
      int64_t add;
    } counts[] = {{"hits", hits_}, {"misses", misses_}, {"requests", countRequest ? 1 : 0}};
    for (const auto &c : counts) {
      if (rc != SQLITE_OK || c.add == 0)
        continue;
      sqlite3_bind_int64(count.get(), 1, c.add);
      sqlite3_bind_text(count.get(), 2, c.name, -1, SQLITE_STATIC);
      rc = sqlite3_step(count.get()) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db_);
      sqlite3_reset(count.get());
    }
  }
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  kept_.clear();
  hits_ = misses_ = 0;
  if (rc != SQLITE_OK) {
    T0drvtrace("%s   SCAN INDEX NOT WRITTEN: %s", self_, sqlite3_errmsg(db_));
    (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!Busy(rc))
      Close();
    return false;
  }
  return true;
}

bool ScanIndex::ForEach(const std::function<bool(const StoredScan &)> &each, std::string *why) {
  if (db_ == nullptr) {
    *why = "the index is not open";
    return false;
  }
  Statement s(db_, "SELECT path, kind, dev, ino, size, mtime_s, mtime_ns, ctime_s, ctime_ns,"
                   " examined, record FROM scans ORDER BY path, kind");
  if (s.get() == nullptr) {
    *why = sqlite3_errmsg(db_);
    return false;
  }
  int rc;
  StoredScan row;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const unsigned char *text = sqlite3_column_text(s.get(), 0);
    row.path.assign(text != nullptr ? reinterpret_cast<const char *>(text) : "");
    row.kind = static_cast<ScanKind>(sqlite3_column_int(s.get(), 1));
    row.id = ColumnIdentity(s.get(), 2);
    row.examined = sqlite3_column_int64(s.get(), 9);
    const void *blob = sqlite3_column_blob(s.get(), 10);
    const int bytes = sqlite3_column_bytes(s.get(), 10);
    row.record.assign(blob != nullptr ? static_cast<const char *>(blob) : "",
                      blob != nullptr && bytes > 0 ? static_cast<size_t>(bytes) : 0);
    if (!each(row))
      return true;
  }
  if (rc != SQLITE_DONE) {
    *why = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool ScanIndex::Forget(const std::vector<std::string> &paths) {
  EndRead();
  if (db_ == nullptr ||
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  bool ok = true;
  {
    Statement s(db_, "DELETE FROM scans WHERE path = ?1");
    ok = s.get() != nullptr;
    for (size_t i = 0; ok && i < paths.size(); ++i) {
      sqlite3_bind_text(s.get(), 1, paths[i].data(), static_cast<int>(paths[i].size()),
                        SQLITE_STATIC);
      ok = sqlite3_step(s.get()) == SQLITE_DONE;
      sqlite3_reset(s.get());
    }
  }
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
    return true;
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool ScanIndex::Stats(ScanIndexStats *stats) {
  *stats = ScanIndexStats{};
  if (db_ == nullptr)
    return false;
  Statement kinds(db_, "SELECT kind, count(*) FROM scans GROUP BY kind");
  Statement counters(db_, "SELECT name, value FROM counters");
  if (kinds.get() == nullptr || counters.get() == nullptr)
    return false;
  int rc;
  while ((rc = sqlite3_step(kinds.get())) == SQLITE_ROW) {
    const int kind = sqlite3_column_int(kinds.get(), 0);
    if (kind >= 1 && kind <= 3)
      stats->records[kind] = sqlite3_column_int64(kinds.get(), 1);
  }
  if (rc != SQLITE_DONE)
    return false;
  while ((rc = sqlite3_step(counters.get())) == SQLITE_ROW) {
    const unsigned char *name = sqlite3_column_text(counters.get(), 0);
    const int64_t value = sqlite3_column_int64(counters.get(), 1);
    const std::string n = name != nullptr ? reinterpret_cast<const char *>(name) : "";
    if (n == "hits")
      stats->hits = value;
    else if (n == "misses")
      stats->misses = value;
    else if (n == "requests")
      stats->requests = value;
  }
  if (rc != SQLITE_DONE)
    return false;
  for (const char *end : {"", "-wal"}) {
    struct stat st {};
    if (::stat((path_ + end).c_str(), &st) == 0)
      stats->bytes += static_cast<int64_t>(st.st_size);
  }
  return true;
}
