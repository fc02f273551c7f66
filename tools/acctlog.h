// acctlog.h - reading the servers' accounting log "SERVER.LOG": 256-byte records as
// t0sxlog_ appends them (tv/admit.h), decoded into host order, checked for soundness,
// selected by time, user, project, group and status, and written as table, CSV or JSON lines
// in which no client text passes raw. Used by orda-log, its tests and its fuzz target.
//
// Plain C++ for the tools, not part of the library's C API. No process-wide state besides
// the parse handles RequestGroup borrows from the library for the duration of a call.
#ifndef TV_TOOLS_ACCTLOG_H
#define TV_TOOLS_ACCTLOG_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tv/service.h"

namespace acctlog {

// Bytes of one record.
constexpr size_t kRecordBytes = sizeof(AccountingBlock);

// One record in host order, texts without their padding.
struct Record {
  size_t index = 0;       // 0-based place in the log
  int32_t serverAddr = 0; // word 0, network-order bytes (as the client named the server)
  int32_t mode = 0;       // word 1
  int32_t clientAddr = 0; // word 2, network-order bytes
  std::string user;       // word 3, up to four characters
  int32_t project = 0;    // word 4
  std::string service;    // word 8
  int32_t clientBytes = 0;
  std::string request; // words 10-39: up to the first NUL, trailing blanks removed
  std::string group;   // the request's first word as the library's command parser sees it
  int32_t bytesSent = 0;
  int32_t cpu = 0; // hundredths of a second
  int32_t status = 0;
  std::string message; // words 43-60, the same way
  int32_t date = 0;    // IYD; 0 when the server could not read the clock
  int32_t start = 0;   // HMS
  int32_t end = 0;     // HMS
};

// A stretch of the log that is not a sound record.
struct Fault {
  size_t offset = 0; // byte offset in the log
  size_t bytes = 0;  // its length
  std::string what;  // why it is not read
};

// What a log holds: the sound records in order, and the faults (a record whose words cannot
// be those of an accounting record; a partial record at the end).
struct Log {
  std::vector<Record> records;
  std::vector<Fault> faults;
  bool tornTail = false; // the log ends in a partial record (the last fault)
};

// Empty when the 256 bytes at p can be an accounting record as the servers write it (not all
// bytes zero, words 5-7 zero, a date that is 0 or a valid day, start and end times of day,
// processor time not negative); otherwise the reason.
std::string Unsound(const unsigned char *p);

// The record at p (256 bytes) in host order; index is stored as given.
Record Decode(const unsigned char *p, size_t index);

// Reads the bytes of a log held in memory (or a stretch of one that starts at record
// firstIndex; only its end may be partial). Never reads a partial or unsound record as a
// record.
Log Read(const unsigned char *data, size_t size, size_t firstIndex = 0);

// The selection of records; an unset field selects everything.
struct Filter {
  std::optional<int64_t> from; // earliest start, as CYD * 1000000 + HMS
  std::optional<int64_t> to;   // latest start, the same form
  std::optional<std::string> user;
  std::optional<int32_t> project;
  std::optional<std::string> group;
  enum class Status { kAny, kOk, kFailed, kCode } status = Status::kAny;
  int32_t code = 0; // with Status::kCode
};

// The start of a record in the form of Filter::from; nullopt when its date is no valid day.
std::optional<int64_t> StartKey(const Record &r);

// True when the record passes every set field of the filter. A record without a valid date
// passes no time bound.
bool Matches(const Filter &f, const Record &r);

// Parses a time bound "YYYYDDD" or "YYYYDDD,HH:MM[:SS]" (the day in any form the library's
// date conversion reads, the time in any form of its time conversion). Without a time the
// bound is the start of the day, or its end when endOfDay is set. nullopt when it does not
// read.
std::optional<int64_t> ParseBound(std::string_view text, bool endOfDay);

// Parses a status selection: "ok", "failed" or a decimal code. False when it does not read.
bool ParseStatus(std::string_view text, Filter *f);

// The dotted form of an address word (network-order bytes); "-" for 0.
std::string AddressText(int32_t word);

// ---- Output ----
//
// The texts of a record (user, service, request, group, message) come from clients and may
// hold any byte: they never reach the output raw. Table and CSV show every byte outside
// printable ASCII as a visible escape (\n, \r, \t, \xNN; '\' and '"' as \\ and \"); JSON
// escapes as JSON does, writes only ASCII (\uXXXX beyond it) and shows bytes that are not
// UTF-8 as "\xNN". A CSV text field that begins with = + - @, a tab or a carriage return is
// prefixed with a single quote so that a spreadsheet never reads it as a formula.

enum class Format { kTable, kCsv, kJson };

// The header line of the form, with its line end; empty for JSON.
std::string HeaderLines(Format format);

// The record in the form, each line ended by "\n": one line (the table: a second, indented
// line with the message when there is one).
std::string RecordLines(Format format, const Record &r);

// One CSV text field: escaped, a formula start neutralised, quoted when it holds a comma or a
// quote.
std::string CsvField(std::string_view text);

} // namespace acctlog

#endif
