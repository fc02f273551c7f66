// scanindex.h - the scan index: what the examination of each data file produced, kept in one
// SQLite database so that a repeated listing costs a stat per file instead of an open.
//
// A record belongs to a file's path and a kind of examination (korvanix's granule scan,
// pelixond's first and second pass) and holds the fixed-size record that examination sends
// back from the isolated child. It is used only while the file's stat identity (device, inode,
// size, modification and change time to the nanosecond) is the one it was made with; anything
// else is a miss, the file is examined as without the index and its record replaced. Files that
// the data library rejected are remembered the same way; a failure that belongs to its moment
// (a time bound, a memory bound, a signal, a file that could not be read through) is not.
//
// The index is trusted only when it is this process's own: a regular file (never followed
// through a symbolic link) owned by the effective user and not writable by others, as are the
// log and shared-memory files beside it, in a directory others cannot replace it in; its
// schema is exactly the one written here; it passes PRAGMA quick_check (the check is paid
// once per state of the files: see CheckedMark in scanindex.cpp). Every statement runs under
// a time bound; each record carries a checksum. An index of an older schema version that is
// trusted is rebuilt in place.
//
// The index is a cache: when it cannot be created or opened, is not trusted, is locked too
// long, is corrupt, runs over a time bound or has a newer schema version, the request goes on
// exactly as without it, with one trace line "<self>   SCAN INDEX NOT USED: <why>". Lookups are
// left out while the trace is on, so that a traced request examines its files for real and writes
// the same lines as without the index (and refreshes their records). Records of a request are
// written at its end, in one transaction with the hit and miss counts; WAL mode and a short busy
// timeout keep concurrent servers from waiting on each other.
//
// Names no SQLite type: the database handle stays inside scanindex.cpp.
#ifndef SERVER_COMMON_SCANINDEX_H
#define SERVER_COMMON_SCANINDEX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "footprint.h"

struct sqlite3;
struct sqlite3_stmt;

// The environment variable that moves the index or switches it off ("off").
constexpr const char *kScanIndexVariable = "TVSCANINDEX";
// The named file of the index, resolved like the other named files (LWPATH.NAM, TVPATH).
constexpr const char *kScanIndexName = "SCANIDX.DB";
// The schema version this program reads and writes (PRAGMA user_version). Version 3 holds the
// same tables as version 2; its records carry the swath's outline, so version 2's are shorter
// and are never read: such an index is rebuilt.
constexpr int kScanIndexSchema = 3;
// Milliseconds a statement waits for another process's lock before the index gives up.
constexpr int kScanIndexBusyMs = 10;
// Milliseconds one statement on the index may run (a lookup, a request's write) before it is
// interrupted and the request goes on without the index.
constexpr int kScanIndexStatementMs = 2000;
// Milliseconds the opening checks (schema, PRAGMA quick_check) may take.
constexpr int kScanIndexCheckMs = 10000;

// What identifies one state of a file: a record is used only while all of it matches.
struct FileIdentity {
  uint64_t dev;
  uint64_t ino;
  int64_t size;
  int64_t mtimeSec;
  int64_t mtimeNsec;
  int64_t ctimeSec;
  int64_t ctimeNsec;
  bool operator==(const FileIdentity &) const = default;
};

// How path looks to stat: 1 a regular file (*id set), 0 something else that exists (a FIFO,
// a device, a directory, ...), -1 it cannot be examined (the data library's open reports it).
[[nodiscard]] int IdentifyFile(const char *path, FileIdentity *id);

// The checksum a stored row carries (column sum): of its path, kind, identity, memory bound
// (column bound) and record. It finds a row that storage damaged; the trust in the file keeps
// others from forging one. For the tests, which write rows as a faulty examination would.
[[nodiscard]] int64_t ScanRowSum(const char *path, size_t pathSize, int kind,
                                 const FileIdentity &id, int64_t bound, const void *record,
                                 size_t size);

// Whether an outline from a scan child or read back from the index holds what SwathOutline can
// give: 0 or 3 to kOutlineMax points, each finite and inside [-180, 180] x [-90, 90]. A record
// whose outline is not is unsound.
[[nodiscard]] bool OutlineIsSound(const Outline &outline);

// The kinds of examination; stored as numbers, never renumber.
enum class ScanKind : int32_t {
  kGranule = 1,    // korvanix: the granule's open and scan
  kTmiExamine = 2, // pelixond: the first pass's examination
  kTmiRead = 3,    // pelixond: the second pass's reading (for the size of the first pass)
};

// One record as stored (for the operator tool).
struct StoredScan {
  std::string path;
  ScanKind kind;
  FileIdentity id;
  int64_t examined; // seconds since the epoch when the record was written
  std::string record;
};

// Counts of the index (for the operator tool).
struct ScanIndexStats {
  int64_t records[4]; // per ScanKind value (index 0 unused)
  int64_t hits;
  int64_t misses;
  int64_t requests;
  int64_t bytes; // the database file and its write-ahead log
};

class ScanIndex {
public:
  ScanIndex() = default;
  ~ScanIndex(); // writes what is kept (Commit), then closes
  ScanIndex(const ScanIndex &) = delete;
  ScanIndex &operator=(const ScanIndex &) = delete;

  // The index this process uses: none when TVSCANINDEX is "off"; the file it names when it is
  // set and not empty; else the named file SCANIDX.DB. Empty when no path results.
  static std::string Where(bool *off);

  // Opens (creating when absent) the index at Where(), self heads the trace lines. Returns
  // true when the index is usable; false when it is off or unusable (the trace line telling
  // why is written, except for "off").
  bool Open(const char *self);

  // Opens the index at path (created when absent and create is set). Returns true when
  // usable; false with *why set (and traced) otherwise.
  bool OpenPath(const char *self, const std::string &path, bool create, std::string *why);

  bool Usable() const { return db_ != nullptr; }
  const std::string &Path() const { return path_; }

  // Whether Find looks at all (off while the trace is on, or when the caller wants every
  // file examined again).
  void SetLookups(bool on) { lookups_ = on; }

  // The record of kind for path when the file's identity is still id and the record has
  // exactly size bytes: true with record filled (the caller still checks its values). Any
  // other outcome is a miss (false; record untouched).
  [[nodiscard]] bool Find(ScanKind kind, const char *path, const FileIdentity &id, void *record,
                          size_t size);

  // The record Find gave last failed the caller's checks of its values: it counts as a miss.
  void Refuse() {
    if (counting_ && hits_ > 0) {
      --hits_;
      ++misses_;
    }
  }

  // The records of two kinds for one file in one lookup, each as Find gives it (first
  // and second differ, both records have size bytes): bit 0 of the result is set when the
  // record of first was found, bit 1 for second. Only first's lookup is counted: the caller
  // counts second's with Counted when it uses the record, or looks it up again.
  [[nodiscard]] int FindPair(ScanKind first, ScanKind second, const char *path,
                             const FileIdentity &id, void *firstRecord, void *secondRecord,
                             size_t size);

  // A lookup made another way counts as Find counts it: a record used (hit), or one made
  // without a lookup of its own (a miss: one pass read along with another).
  void Counted(bool hit) {
    if (counting_)
      ++(hit ? hits_ : misses_);
  }

  // Whether lookups count as the servers' hits and misses (not for the operator tool).
  void SetCounting(bool on) { counting_ = on; }

  // Records kept and not written yet.
  size_t KeptCount() const { return kept_.size(); }

  // Keeps a record to be written by the next Commit (replacing the stored one). Nothing is
  // kept when the index is not usable. rejected: the record tells that the data library
  // rejected the file; it is stored with the examination child's memory bound and used only
  // while the bound is no larger (a rejection may come from the bound itself).
  void Keep(ScanKind kind, const char *path, const FileIdentity &id, const void *record,
            size_t size, bool rejected);

  // Writes the kept records and the counts of hits and misses since the last Commit in one
  // transaction (counting one request when countRequest). Returns true when written; false
  // when the index is not usable or the write failed (traced; the kept records are dropped).
  bool Commit(bool countRequest = true);

  // Closes the database (what is kept and not committed is dropped).
  void Close();

  // ---- For the operator tool ----

  // Calls each(record) for every record, in path order; stops when each returns false.
  // Returns false when the reading failed (*why set).
  bool ForEach(const std::function<bool(const StoredScan &)> &each, std::string *why);

  // Drops the records of the paths (all kinds), in one transaction. Returns true when done.
  bool Forget(const std::vector<std::string> &paths);

  // Counts; false when they cannot be read.
  bool Stats(ScanIndexStats *stats);

  // Why the index file at path cannot be trusted: not a regular file of the effective user
  // that others cannot write and that has no further hard link (also its -wal and -shm files,
  // when they exist), or in a directory others can write without the sticky bit. Empty when
  // it can.
  static std::string Distrust(const std::string &path);

private:
  void Fail(const char *what, int rc);
  void EndRead();
  bool BeginLookup();
  bool Prepare();
  bool Setup(std::string *why);
  bool SchemaIs(int version, std::string *why);
  bool Rebuild(std::string *why);
  bool Checked(std::string *why);
  bool MarkHolds() const;
  void Remark() const;
  void Arm(int ms);
  static int Interrupt(void *self);

  struct Kept {
    ScanKind kind;
    std::string path;
    FileIdentity id;
    int64_t bound;
    std::string record;
  };

  sqlite3 *db_ = nullptr;
  sqlite3_stmt *find_ = nullptr;
  sqlite3_stmt *findPair_ = nullptr;
  const char *self_ = "";
  std::string path_;
  bool lookups_ = true;
  bool counting_ = true;
  int reads_ = 0; // lookups made in the open read transaction (0: none open)
  int64_t hits_ = 0;
  int64_t misses_ = 0;
  int64_t boundMiB_ = 0; // the examination child's memory bound (0: none)
  int64_t deadline_ = 0; // steady clock, ns: statements are interrupted past it (0: none)
  std::vector<Kept> kept_;
};

#endif
