// scanindex.cpp - the scan index on SQLite.
//
// Exports IdentifyFile and ScanIndex. The database holds two tables: scans (one row per path
// and kind of examination: the file's stat identity, when it was examined, the memory bound a
// rejection was seen under, the record the examination produced, as the examining child sent
// it, and a checksum of the row) and counters (hits, misses and requests, raised in the
// transaction that writes a request's records). PRAGMA application_id marks the file as this
// index and PRAGMA user_version holds the schema version. A file is used only when it is
// trusted (ScanIndex::Distrust), holds exactly the schema written here and passes PRAGMA
// quick_check; one of an older version is rebuilt, any other is left alone. Nothing here is
// process-wide: each ScanIndex owns its connection and statements.
#include "scanindex.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>

#include "isolate.h"
#include "tv/driver.h"
#include "tv/pathname.h"
#include "tv/trace.h"

namespace {

// PRAGMA application_id of the index ("TVSI").
constexpr int32_t kApplicationId = 0x54565349;

// Lookups made in one read transaction at most.
constexpr int kLookupsPerRead = 1024;

// SQLite instructions between two looks at the clock of a statement's time bound.
constexpr int kInstructionsPerLook = 1000;

// One object of the schema: its name and the text after "CREATE TABLE <name>", as
// sqlite_master holds it.
struct SchemaTable {
  const char *name;
  const char *body;
};

constexpr const char *kCountersBody =
    "(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID";

// The tables of schema version 1 (read only to rebuild such an index).
constexpr SchemaTable kSchema1[] = {
    {"scans", "( path TEXT NOT NULL, kind INTEGER NOT NULL, dev INTEGER NOT NULL,"
              " ino INTEGER NOT NULL, size INTEGER NOT NULL, mtime_s INTEGER NOT NULL,"
              " mtime_ns INTEGER NOT NULL, ctime_s INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
              " examined INTEGER NOT NULL, record BLOB NOT NULL, PRIMARY KEY(path, kind))"
              " WITHOUT ROWID"},
    {"counters", kCountersBody},
};

// The tables of schema versions 2 and kScanIndexSchema: bound is the memory bound (MiB) a rejection
// was seen under (0 for a record that holds under any bound), sum the row's checksum
// (ScanRowSum).
constexpr SchemaTable kSchema[] = {
    {"scans", "(path TEXT NOT NULL, kind INTEGER NOT NULL, dev INTEGER NOT NULL,"
              " ino INTEGER NOT NULL, size INTEGER NOT NULL, mtime_s INTEGER NOT NULL,"
              " mtime_ns INTEGER NOT NULL, ctime_s INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
              " examined INTEGER NOT NULL, bound INTEGER NOT NULL, record BLOB NOT NULL,"
              " sum INTEGER NOT NULL, PRIMARY KEY(path, kind)) WITHOUT ROWID"},
    {"counters", kCountersBody},
};

constexpr const char *kFind = "SELECT dev, ino, size, mtime_s, mtime_ns, ctime_s, ctime_ns, bound,"
                              " record, sum FROM scans WHERE path = ?1 AND kind = ?2";
constexpr const char *kFindPair =
    "SELECT kind, dev, ino, size, mtime_s, mtime_ns, ctime_s, ctime_ns, bound,"
    " record, sum FROM scans WHERE path = ?1 AND kind BETWEEN ?2 AND ?3";

constexpr const char *kStore = "INSERT OR REPLACE INTO scans VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7,"
                               " ?8, ?9, ?10, ?11, ?12, ?13)";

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

// FNV-1a over size bytes at data, continuing from hash, taken eight bytes at a time (a row's
// checksum is computed for every lookup).
uint64_t Fnv(uint64_t hash, const void *data, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (; size >= 8; p += 8, size -= 8) {
    uint64_t word = 0;
    std::memcpy(&word, p, 8);
    hash = (hash ^ word) * 0x100000001b3ull;
  }
  for (; size > 0; ++p, --size)
    hash = (hash ^ *p) * 0x100000001b3ull;
  return hash ^ (hash >> 29);
}

// The record of the row s stands on, for path and kind (the row's identity in columns first
// .. first + 6, then its bound, record and sum), into record when the identity is id, the
// record has size bytes, the sum is the row's and the bound is not smaller than boundMiB.
bool RowRecord(sqlite3_stmt *s, int first, const char *path, int kind, const FileIdentity &id,
               int64_t boundMiB, void *record, size_t size) {
  const FileIdentity stored = ColumnIdentity(s, first);
  const int64_t bound = sqlite3_column_int64(s, first + 7);
  const void *blob = sqlite3_column_blob(s, first + 8);
  const int bytes = sqlite3_column_bytes(s, first + 8);
  if (!(stored == id) || blob == nullptr || bytes < 0 || static_cast<size_t>(bytes) != size)
    return false;
  if (bound != 0 && (boundMiB == 0 || boundMiB > bound))
    return false; // a rejection seen under a smaller memory bound than this process's
  if (sqlite3_column_int64(s, first + 9) !=
      ScanRowSum(path, std::strlen(path), kind, stored, bound, blob, size))
    return false;
  std::memcpy(record, blob, size);
  return true;
}

// Why the file at path is not one of this process's own that only it can change: empty when
// it is, or does not exist and absent is allowed.
std::string Unowned(const std::string &path, bool absent) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (absent && errno == ENOENT)
      return std::string();
    return path + ": " + std::strerror(errno);
  }
  if (S_ISLNK(st.st_mode))
    return path + " is a symbolic link";
  if (!S_ISREG(st.st_mode))
    return path + " is not a regular file";
  if (st.st_uid != ::geteuid())
    return path + " is owned by uid " + std::to_string(st.st_uid) + ", not by this uid " +
           std::to_string(::geteuid());
  if ((st.st_mode & S_IWOTH) != 0)
    return path + " is writable by others";
  if (st.st_nlink != 1) // a link planted to another file of this user
    return path + " has further hard links";
  return std::string();
}

// The mark of a state of the index that passed PRAGMA quick_check: the identities of the
// database file and of its log (zero when there is none). It is kept in the file
// "<index>-checked", which this process trusts only when it is a regular file of the effective
// user that nobody else can write (opened without following a link): another account can
// remove it (the check is then paid again) but not write one, and a write to the index by
// another account moves a modification or change time it cannot set back (only a file's owner
// can set its times), so a mark does not cover a state that was not checked. (Kernel time
// stamps are coarse: a write within the same tick as this process's own write keeps them;
// the checksum of each row still stands.) A write by this process renews the mark only when
// the mark held under its write lock.
struct CheckedMark {
  char magic[8];
  FileIdentity db;
  FileIdentity wal;
  bool operator==(const CheckedMark &) const = default;
};

constexpr char kCheckedMagic[8] = {'T', 'V', 'S', 'I', 'C', 'H', 'K', '1'};

// The mark of the index at path as its files are now (false when the database file cannot be
// looked at).
bool MarkNow(const std::string &path, CheckedMark *mark) {
  *mark = CheckedMark{};
  std::memcpy(mark->magic, kCheckedMagic, sizeof kCheckedMagic);
  if (IdentifyFile(path.c_str(), &mark->db) != 1)
    return false;
  FileIdentity wal{};
  if (IdentifyFile((path + "-wal").c_str(), &wal) == 1) {
    // SQLite running as root gives the log to the database's owner at every open (a chown,
    // which moves the change time even when the owner stays): the log's change time is left
    // out. Its modification time moves with every write, and only its owner can set it back.
    wal.ctimeSec = wal.ctimeNsec = 0;
    mark->wal = wal;
  }
  return true;
}

std::string MarkPath(const std::string &path) { return path + "-checked"; }

// The mark kept for the index at path; false when there is none this process trusts.
bool ReadMark(const std::string &path, CheckedMark *mark) {
  const int fd = ::open(MarkPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return false;
  struct stat st {};
  const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_nlink == 1 &&
                       st.st_size == sizeof *mark;
  const bool read = trusted && ::read(fd, mark, sizeof *mark) == sizeof *mark &&
                    std::memcmp(mark->magic, kCheckedMagic, sizeof kCheckedMagic) == 0;
  ::close(fd);
  return read;
}

// Keeps mark for the index at path, written over the one there when that is this process's
// own (a reader that meets a half-written mark finds it does not hold and checks again), else
// in a new file; a mark file of another account is left alone.
void WriteMark(const std::string &path, const CheckedMark &mark) {
  const std::string target = MarkPath(path);
  int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ENOENT)
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_nlink == 1 &&
      ::pwrite(fd, &mark, sizeof mark, 0) == sizeof mark && st.st_size != sizeof mark)
    (void)!::ftruncate(fd, sizeof mark);
  ::close(fd);
}

int64_t SteadyNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool Busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

} // namespace

int64_t ScanRowSum(const char *path, size_t pathSize, int kind, const FileIdentity &id,
                   int64_t bound, const void *record, size_t size) {
  const int64_t fields[] = {kind,
                            static_cast<int64_t>(id.dev),
                            static_cast<int64_t>(id.ino),
                            id.size,
                            id.mtimeSec,
                            id.mtimeNsec,
                            id.ctimeSec,
                            id.ctimeNsec,
                            bound,
                            static_cast<int64_t>(pathSize),
                            static_cast<int64_t>(size)};
  uint64_t hash = 0xcbf29ce484222325ull;
  hash = Fnv(hash, fields, sizeof fields);
  hash = Fnv(hash, path, pathSize);
  hash = Fnv(hash, record, size);
  return static_cast<int64_t>(hash);
}

bool OutlineIsSound(const Outline &outline) {
  if (outline.count != 0 && (outline.count < 3 || outline.count > kOutlineMax))
    return false;
  for (int32_t i = 0; i < outline.count; ++i) {
    const float lon = outline.lon[i];
    const float lat = outline.lat[i];
    if (!std::isfinite(lon) || !std::isfinite(lat) || lon < -180.0f || lon > 180.0f ||
        lat < -90.0f || lat > 90.0f)
      return false;
  }
  return true;
}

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
    boundMiB_ = static_cast<int64_t>(ScanMemoryLimit() >> 20);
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
    *why = Distrust(path);
    if (why->empty() &&
        sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK)
      *why = path + " cannot be opened: " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no memory");
    if (!why->empty()) {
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
    // Nothing the file holds runs with more than the statements here ask: no writes to the
    // schema, no functions with side effects from the schema.
    (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    (void)sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_progress_handler(db_, kInstructionsPerLook, Interrupt, this);
    Arm(kScanIndexCheckMs);
    const bool usable = Setup(why) && Prepare();
    Arm(0);
    if (!usable) {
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

namespace {

// The statements that make the tables of a schema, its counters and its marks.
std::string CreateSql(const SchemaTable (&tables)[2], int version) {
  std::string sql;
  for (const SchemaTable &t : tables)
    sql += std::string("CREATE TABLE ") + t.name + t.body + ";";
  return sql +
         "INSERT INTO counters VALUES('hits', 0), ('misses', 0), ('requests', 0);"
         "PRAGMA application_id=" +
         std::to_string(kApplicationId) + ";PRAGMA user_version=" + std::to_string(version) + ";";
}

// A name read from the file, fit for a trace line: letters, digits and '_' only, at most 40.
std::string Printable(const unsigned char *text) {
  std::string out;
  for (; text != nullptr && *text != '\0' && out.size() < 40; ++text)
    out += (std::isalnum(*text) != 0 || *text == '_') ? static_cast<char>(*text) : '?';
  return out;
}

// Why an index statement failed with rc, for a trace line.
std::string Failure(sqlite3 *db, int rc, int ms) {
  if ((rc & 0xff) == SQLITE_INTERRUPT)
    return "ran over its time bound of " + std::to_string(ms) + " ms";
  return db != nullptr ? sqlite3_errmsg(db) : "closed";
}

} // namespace

// Checks the mark and the schema version, creating the schema in a file that is still empty,
// checks the schema and the file, rebuilds one of an older version, and sets WAL mode.
// Returns false with *why set when the file is not a sound index of this version.
bool ScanIndex::Setup(std::string *why) {
  int64_t app = 0, version = 0;
  int rc = QueryInt(db_, "PRAGMA application_id", &app);
  if (rc == SQLITE_OK)
    rc = QueryInt(db_, "PRAGMA user_version", &version);
  if (rc != SQLITE_OK) {
    *why = path_ + " is unreadable: " + Failure(db_, rc, kScanIndexCheckMs);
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
    if (rc == SQLITE_OK && version == 0)
      rc = sqlite3_exec(db_, CreateSql(kSchema, kScanIndexSchema).c_str(), nullptr, nullptr,
                        nullptr);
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
  if (version < 1 || version > kScanIndexSchema) {
    *why = path_ + " has schema version " + std::to_string(version) + ", this program reads " +
           std::to_string(kScanIndexSchema);
    return false;
  }
  if (!SchemaIs(static_cast<int>(version), why) || !Checked(why))
    return false;
  if (version < kScanIndexSchema && !Rebuild(why))
    return false;
  // The write-ahead log lets readers go on while one process writes; a commit needs no sync
  // of the database file (a cache: a record lost to a power cut is examined again).
  (void)sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return true;
}

// Whether the schema is exactly the tables of version (each as this program writes it, nothing
// else: no trigger, view, index or further table). False with *why set when it is not.
bool ScanIndex::SchemaIs(int version, std::string *why) {
  // Versions 2 and 3 differ in their records only.
  const SchemaTable(&tables)[2] = version == 1 ? kSchema1 : kSchema;
  bool seen[2] = {false, false};
  Statement s(db_, "SELECT type, name, tbl_name, sql FROM sqlite_master");
  int rc = s.get() != nullptr ? SQLITE_ROW : sqlite3_errcode(db_);
  while (s.get() != nullptr && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const auto text = [&](int i) {
      const unsigned char *t = sqlite3_column_text(s.get(), i);
      return std::string(t != nullptr ? reinterpret_cast<const char *>(t) : "");
    };
    bool known = false;
    for (size_t i = 0; i < 2 && !known; ++i) {
      const SchemaTable &t = tables[i];
      known = !seen[i] && text(0) == "table" && text(1) == t.name && text(2) == t.name &&
              text(3) == std::string("CREATE TABLE ") + t.name + t.body;
      seen[i] = seen[i] || known;
    }
    if (!known) {
      *why = path_ + " holds an object this program did not make: " +
             Printable(sqlite3_column_text(s.get(), 0)) + " " +
             Printable(sqlite3_column_text(s.get(), 1));
      return false;
    }
  }
  if (rc != SQLITE_DONE) {
    *why = path_ + " is unreadable: " + Failure(db_, rc, kScanIndexCheckMs);
    return false;
  }
  if (!seen[0] || !seen[1]) {
    *why = path_ + " lacks a table of its schema";
    return false;
  }
  return true;
}

// Whether the index passes PRAGMA quick_check: at once when the kept mark is the files' state
// now; else the check runs, and a state that passed is marked. False with *why set.
bool ScanIndex::Checked(std::string *why) {
  CheckedMark kept{}, now{};
  if (!MarkNow(path_, &now)) {
    *why = path_ + " cannot be looked at: " + std::strerror(errno);
    return false;
  }
  if (ReadMark(path_, &kept) && kept == now)
    return true;
  Statement s(db_, "PRAGMA quick_check");
  int rc = s.get() != nullptr ? SQLITE_ROW : sqlite3_errcode(db_);
  int rows = 0;
  bool ok = false;
  while (s.get() != nullptr && (rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    const unsigned char *t = sqlite3_column_text(s.get(), 0);
    ok = ++rows == 1 && t != nullptr && std::strcmp(reinterpret_cast<const char *>(t), "ok") == 0;
  }
  if (rc != SQLITE_DONE) {
    *why = path_ + " cannot be checked: " + Failure(db_, rc, kScanIndexCheckMs);
    return false;
  }
  if (!ok) {
    *why = path_ + " fails PRAGMA quick_check";
    return false;
  }
  CheckedMark after{};
  if (MarkNow(path_, &after) && after == now)
    WriteMark(path_, now);
  return true;
}

// Whether the kept mark is the state of the files now (called under the write lock: then no
// other process of ours changes them until the lock is released).
bool ScanIndex::MarkHolds() const {
  CheckedMark kept{}, now{};
  return ReadMark(path_, &kept) && MarkNow(path_, &now) && kept == now;
}

// Marks the state of the files now as checked (after a write of this process, when the state
// before it was marked).
void ScanIndex::Remark() const {
  CheckedMark now{};
  if (MarkNow(path_, &now))
    WriteMark(path_, now);
}

// Replaces the tables of an index of an older schema version (which cannot tell a lasting
// failure from one of its moment) by empty ones of this version. False with *why set.
bool ScanIndex::Rebuild(std::string *why) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *why = path_ + " cannot be rebuilt: " + sqlite3_errmsg(db_);
    return false;
  }
  const bool marked = MarkHolds();
  int64_t version = 0;
  int rc = QueryInt(db_, "PRAGMA user_version", &version);
  if (rc == SQLITE_OK && version < kScanIndexSchema) // else rebuilt by another process
    rc = sqlite3_exec(
        db_,
        ("DROP TABLE scans;DROP TABLE counters;" + CreateSql(kSchema, kScanIndexSchema)).c_str(),
        nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *why = path_ + " cannot be rebuilt: " + Failure(db_, rc, kScanIndexCheckMs);
    (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  if (marked)
    Remark();
  return SchemaIs(kScanIndexSchema, why);
}

std::string ScanIndex::Distrust(const std::string &path) {
  for (const char *end : {"", "-wal", "-shm"}) {
    std::string why = Unowned(path + end, end[0] != '\0');
    if (!why.empty())
      return why;
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return dir + ": " + std::strerror(errno);
  if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    return "its directory " + dir + " is writable by others without the sticky bit";
  return std::string();
}

void ScanIndex::Arm(int ms) {
  deadline_ = ms > 0 ? SteadyNs() + static_cast<int64_t>(ms) * 1000000 : 0;
}

int ScanIndex::Interrupt(void *self) {
  const int64_t deadline = static_cast<const ScanIndex *>(self)->deadline_;
  return deadline != 0 && SteadyNs() > deadline ? 1 : 0;
}

bool ScanIndex::Prepare() {
  return sqlite3_prepare_v3(db_, kFind, -1, SQLITE_PREPARE_PERSISTENT, &find_, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v3(db_, kFindPair, -1, SQLITE_PREPARE_PERSISTENT, &findPair_, nullptr) ==
             SQLITE_OK;
}

void ScanIndex::Fail(const char *what, int rc) {
  T0drvtrace("%s   SCAN INDEX NOT USED: %s: %s", self_, what,
             Failure(db_, rc, kScanIndexStatementMs).c_str());
  Close();
}

void ScanIndex::EndRead() {
  if (reads_ > 0 && db_ != nullptr) {
    Arm(kScanIndexStatementMs);
    (void)sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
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
// it ends after kLookupsPerRead lookups and before a write. Each lookup gets its time bound.
// False when no lookup is to be made (no usable index, lookups off, or the transaction could
// not start: closed).
bool ScanIndex::BeginLookup() {
  if (db_ == nullptr || !lookups_)
    return false;
  Arm(kScanIndexStatementMs);
  if (reads_ == 0) {
    const int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Fail("lookup failed", rc);
      return false;
    }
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
  const bool hit = rc == SQLITE_ROW &&
                   RowRecord(find_, 0, path, static_cast<int>(kind), id, boundMiB_, record, size);
  sqlite3_reset(find_);
  sqlite3_clear_bindings(find_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE && !Busy(rc)) {
    Fail("lookup failed", rc);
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
    if (which != 0 && RowRecord(findPair_, 1, path, kind, id, boundMiB_,
                                which == 1 ? firstRecord : secondRecord, size))
      found |= which;
  }
  sqlite3_reset(findPair_);
  sqlite3_clear_bindings(findPair_);
  if (rc != SQLITE_DONE && !Busy(rc)) {
    Fail("lookup failed", rc);
    return 0;
  }
  Counted((found & 1) != 0);
  return found;
}

void ScanIndex::Keep(ScanKind kind, const char *path, const FileIdentity &id, const void *record,
                     size_t size, bool rejected) {
  if (db_ == nullptr || path == nullptr || record == nullptr)
    return;
  try {
    kept_.push_back(Kept{kind, path, id, rejected ? boundMiB_ : 0,
                         std::string(static_cast<const char *>(record), size)});
  } catch (const std::bad_alloc &) {
    kept_.clear(); // a cache: the records are made again by a later request
  }
}

bool ScanIndex::Commit(bool countRequest) {
  if (db_ == nullptr)
    return false;
  const int64_t examined = static_cast<int64_t>(std::time(nullptr));
  EndRead();
  Arm(kScanIndexStatementMs);
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    T0drvtrace("%s   SCAN INDEX NOT WRITTEN: %s", self_,
               Failure(db_, rc, kScanIndexStatementMs).c_str());
    kept_.clear();
    hits_ = misses_ = 0;
    if (!Busy(rc))
      Close();
    return false;
  }
  const bool marked = MarkHolds();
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
      sqlite3_bind_int64(s, 11, k.bound);
      sqlite3_bind_blob(s, 12, k.record.data(), static_cast<int>(k.record.size()), SQLITE_STATIC);
      sqlite3_bind_int64(s, 13,
                         ScanRowSum(k.path.data(), k.path.size(), static_cast<int>(k.kind), k.id,
                                    k.bound, k.record.data(), k.record.size()));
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
    T0drvtrace("%s   SCAN INDEX NOT WRITTEN: %s", self_,
               Failure(db_, rc, kScanIndexStatementMs).c_str());
    (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!Busy(rc))
      Close();
    return false;
  }
  if (marked)
    Remark();
  return true;
}

bool ScanIndex::ForEach(const std::function<bool(const StoredScan &)> &each, std::string *why) {
  if (db_ == nullptr) {
    *why = "the index is not open";
    return false;
  }
  Arm(kScanIndexStatementMs);
  Statement s(db_, "SELECT path, kind, dev, ino, size, mtime_s, mtime_ns, ctime_s, ctime_ns,"
                   " examined, record FROM scans ORDER BY path, kind");
  if (s.get() == nullptr) {
    *why = sqlite3_errmsg(db_);
    return false;
  }
  int rc;
  StoredScan row;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    Arm(0); // each() takes its time; the next step gets its own bound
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
    Arm(kScanIndexStatementMs);
  }
  Arm(0);
  if (rc != SQLITE_DONE) {
    *why = Failure(db_, rc, kScanIndexStatementMs);
    return false;
  }
  return true;
}

bool ScanIndex::Forget(const std::vector<std::string> &paths) {
  EndRead();
  Arm(kScanIndexStatementMs);
  if (db_ == nullptr ||
      sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  const bool marked = MarkHolds();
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
  if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    if (marked)
      Remark();
    return true;
  }
  (void)sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool ScanIndex::Stats(ScanIndexStats *stats) {
  *stats = ScanIndexStats{};
  if (db_ == nullptr)
    return false;
  Arm(kScanIndexStatementMs);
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
