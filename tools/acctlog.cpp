// acctlog.cpp - the accounting-log reader of orda-log: records of SERVER.LOG decoded with
// the library's own conversion (T0acctrecordtohost), soundness checks, the selection, and the
// output lines (table, CSV, JSON) with every client text escaped.
//
// Exports the operations of acctlog.h; everything else has file scope. Returned records own
// their texts.
#include "acctlog.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "toolkit.h"
#include "tv/admit.h"
#include "tv/argconv.h"
#include "tv/daytime.h"

namespace acctlog {

namespace {

// A host-order word of the raw record (the words the soundness checks read are converted
// the same way the decoder converts them).
AccountingBlock HostBlock(const unsigned char *p) {
  // The conversion works in place, so it gets a copy: the caller's bytes stay in file order, and
  // Unsound and Decode can each convert the same record once. Copying with memcpy also lets p have
  // any alignment, as it may point anywhere into a raw buffer.
  AccountingBlock block;
  std::memcpy(&block, p, kRecordBytes);
  (void)T0acctrecordtohost(&block);
  return block;
}

// A text field: up to its first NUL, trailing blanks removed.
std::string FieldText(AccountingBlock *block, int word, size_t length) {
  const char *field = T0acctText(block, word);
  // A text that fills its whole field has no NUL, so the search is bounded by the field's length
  // and cannot run into the words behind it.
  size_t n = strnlen(field, length);
  while (n > 0 && field[n - 1] == ' ')
    --n;
  return std::string(field, n);
}

// True when the IYD names a day the calendar can show (also one outside the clock's span).
bool DayOk(int32_t iyd, int *cyd) {
  // Date 0, which stands for an unread clock, is refused here; callers that accept it test for it
  // first.
  if (iyd <= 0)
    return false;
  // With -1 the day still counts, and StartKey goes on to use the cyd stored by this call.
  const int rc = Tviydtocyd(iyd, cyd);
  return rc == 0 || rc == -1;
}

} // namespace

// The tests run in a fixed order and the first one that fails gives the reason, so a record with
// several bad words is reported for one of them only.
std::string Unsound(const unsigned char *p) {
  // Space a file system gave the log but no write filled (a crash after the size grew): the
  // servers blank-pad every record's texts, so no record of theirs is all zeros.
  if (std::all_of(p, p + kRecordBytes, [](unsigned char c) { return c == 0; }))
    return "all its bytes are zero";
  AccountingBlock b = HostBlock(p);
  for (int w = 5; w <= 7; ++w)
    if (b.word[w] != 0)
      return "word " + std::to_string(w) + " is not zero";
  int cyd = 0;
  // A zero date passes, so such a record is still read and listed; it just has no StartKey, and
  // any time bound leaves it out.
  if (b.word[kAcctDate] != 0 && !DayOk(b.word[kAcctDate], &cyd))
    return "date " + std::to_string(b.word[kAcctDate]) + " is no day";
  if (TvIsTimeOfDay(b.word[kAcctStartTime]) != 0)
    return "start time " + std::to_string(b.word[kAcctStartTime]) + " is no time of day";
  if (TvIsTimeOfDay(b.word[kAcctEndTime]) != 0)
    return "end time " + std::to_string(b.word[kAcctEndTime]) + " is no time of day";
  if (b.word[kAcctCpuTime] < 0)
    return "processor time " + std::to_string(b.word[kAcctCpuTime]) + " is negative";
  return "";
}

// Nothing is checked here: Read calls Unsound on the same bytes first, and a caller that skips
// this step may get dates and times that are none.
Record Decode(const unsigned char *p, size_t index) {
  AccountingBlock b = HostBlock(p);
  Record r;
  r.index = index;
  r.serverAddr = b.word[kAcctServerAddr];
  r.mode = b.word[kAcctMode];
  r.clientAddr = b.word[kAcctClientAddr];
  r.user = tools::UnpackWord(b.word[kAcctUser]);
  r.project = b.word[kAcctProject];
  r.service = tools::UnpackWord(b.word[kAcctService]);
  r.clientBytes = b.word[kAcctClientBytes];
  r.request = FieldText(&b, kAcctRequest, kAcctRequestLength);
  // The group is taken from the trimmed request, so it has to follow the line that sets it.
  r.group = tools::RequestGroup(r.request);
  r.bytesSent = b.word[kAcctBytesSent];
  r.cpu = b.word[kAcctCpuTime];
  r.status = b.word[kAcctStatus];
  r.message = FieldText(&b, kAcctMessage, kAcctMessageLength);
  r.date = b.word[kAcctDate];
  r.start = b.word[kAcctStartTime];
  r.end = b.word[kAcctEndTime];
  return r;
}

// Cuts the stretch into whole records and a remainder. With 256-byte records, size 600 and
// firstIndex 10, records 10 and 11 are examined and the last 88 bytes become a fault at offset 12
// * 256 = 3072.
Log Read(const unsigned char *data, size_t size, size_t firstIndex) {
  Log log;
  const size_t whole = size / kRecordBytes;
  for (size_t i = 0; i < whole; ++i) {
    const unsigned char *p = data + i * kRecordBytes;
    // An unsound record uses up its index too, so indexes and offsets go on naming places in the
    // log, and one bad record does not stop the reading of those after it.
    const size_t index = firstIndex + i;
    std::string why = Unsound(p);
    if (why.empty())
      log.records.push_back(Decode(p, index));
    else
      log.faults.push_back(
          {index * kRecordBytes, kRecordBytes,
           "record " + std::to_string(index) + " is not an accounting record (" + why + ")"});
  }
  const size_t rest = size % kRecordBytes;
  if (rest != 0) {
    // Added after the loop, which keeps the partial record the last fault, as tornTail promises.
    log.tornTail = true;
    log.faults.push_back({(firstIndex + whole) * kRecordBytes, rest,
                          "the log ends in a partial record of " + std::to_string(rest) +
                              " bytes (a write cut short, or one still going on)"});
  }
  return log;
}

std::optional<int64_t> StartKey(const Record &r) {
  int cyd = 0;
  if (!DayOk(r.date, &cyd))
    return std::nullopt;
  // A time of day is at most 235959, below the factor, so keys sort by day and then by time: day
  // 45000 at 08:30:00 gives 45000083000. That is beyond 32 bits, hence the widening before the
  // multiplication.
  return int64_t{cyd} * 1000000 + r.start;
}

bool Matches(const Filter &f, const Record &r) {
  // Both bounds are inclusive. The key is worked out only when one is set, so without bounds an
  // undated record can still match.
  if (f.from || f.to) {
    const std::optional<int64_t> key = StartKey(r);
    if (!key || (f.from && *key < *f.from) || (f.to && *key > *f.to))
      return false;
  }
  if (f.user && r.user != *f.user)
    return false;
  if (f.project && r.project != *f.project)
    return false;
  if (f.group && r.group != *f.group)
    return false;
  switch (f.status) {
  case Filter::Status::kAny:
    return true;
  case Filter::Status::kOk:
    return r.status == 0;
  case Filter::Status::kFailed:
    return r.status != 0;
  case Filter::Status::kCode:
    return r.status == f.code;
  }
  return true;
}

std::optional<int64_t> ParseBound(std::string_view text, bool endOfDay) {
  const size_t comma = text.find(',');
  // Without a comma, find returns npos and substr takes the whole text. The copy supplies the
  // terminating NUL that the C parser needs and a string_view lacks.
  const std::string day(text.substr(0, comma));
  if (day.empty() || day.find(' ') != std::string::npos)
    return std::nullopt;
  int cyd = 0;
  const int rc = Tvstrtoiyd(day.c_str(), &cyd);
  if ((rc != 300 && rc != 310) || cyd <= 0)
    return std::nullopt;
  // This default stays only when no time is given: as an end bound, a bare day reaches 23:59:59
  // and so takes in the whole day, while a given time overwrites it whatever endOfDay says.
  int hms = endOfDay ? 235959 : 0;
  if (comma != std::string_view::npos) {
    const std::string time(text.substr(comma + 1));
    if (time.empty() || time.find(' ') != std::string::npos)
      return std::nullopt;
    const int trc = Tvstrtoihr(time.c_str(), &hms);
    if ((trc != 400 && trc != 410) || TvIsTimeOfDay(hms) != 0)
      return std::nullopt;
  }
  return int64_t{cyd} * 1000000 + hms;
}

// The filter is changed only on success; a text that does not read leaves it as it was.
bool ParseStatus(std::string_view text, Filter *f) {
  if (text == "ok") {
    f->status = Filter::Status::kOk;
    return true;
  }
  if (text == "failed") {
    f->status = Filter::Status::kFailed;
    return true;
  }
  // Limits of int32_t make the narrowing cast below lossless.
  std::optional<long> code = tools::ParseNumber(text, INT32_MIN, INT32_MAX);
  if (!code)
    return false;
  f->status = Filter::Status::kCode;
  f->code = static_cast<int32_t>(*code);
  return true;
}

std::string AddressText(int32_t word) {
  if (word == 0)
    return "-";
  in_addr a{};
  std::memcpy(&a.s_addr, &word, sizeof word);
  char buf[INET_ADDRSTRLEN] = "?";
  (void)inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

namespace {

// Processor time in seconds with two decimals.
std::string Seconds(int32_t hundredths) {
  // Expects a value that is not negative, since the remainder would carry the sign into the
  // decimals; Unsound turns negative times away. 1234 gives "12.34" and 5 gives "0.05".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%02d", hundredths / 100, hundredths % 100);
  return buf;
}

// printf into a string of any length.
__attribute__((format(printf, 1, 2))) std::string Formatted(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so the writing pass needs a copy made
  // beforehand.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed counts the terminating NUL, which lands on the string's own terminator.
  if (n > 0)
    (void)std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

// A client text for the table: every byte outside printable ASCII escaped.
std::string Shown(std::string_view text) { return tools::EscapeText(text); }

// A client text for JSON: bytes that are not UTF-8 as "\xNN"; the JSON writer escapes the
// rest (ensure_ascii).
std::string JsonText(std::string_view text) { return tools::ValidUtf8(text); }

} // namespace

std::string CsvField(std::string_view text) {
  std::string out;
  // A spreadsheet reads a cell that begins with one of these as a formula.
  if (!text.empty() && std::strchr("=+-@\t\r", text.front()) != nullptr)
    out += '\'';
  // Escaping comes after the formula test, because it turns a leading tab into a backslash and a
  // letter, which the test would miss.
  out += tools::EscapeText(text);
  // Line breaks are already visible escapes here, so only commas and quotes call for quoting. The
  // text a"b is first escaped to a\"b and then written as "a\""b".
  if (out.find_first_of(",\"") == std::string::npos)
    return out;
  std::string quoted = "\"";
  for (char c : out) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string HeaderLines(Format format) {
  switch (format) {
  case Format::kTable:
    // The widths repeat those of the record line in RecordLines; change both together or the
    // columns drift apart.
    return Formatted("%6s %-8s %-8s %-8s %-15s %-4s %8s %-8s %7s %9s %7s  %s\n", "#", "DATE",
                     "START", "END", "CLIENT", "USER", "PROJECT", "GROUP", "STATUS", "SENT", "CPU",
                     "REQUEST / MESSAGE");
  case Format::kCsv:
    // The names follow the order in which RecordLines joins the CSV values, so a new column has to
    // go into both at the same place.
    return "index,date,start,end,server_addr,client_addr,mode,user,project,service,"
           "client_bytes,group,request,status,message,bytes_sent,cpu_seconds\n";
  case Format::kJson:
    break;
  }
  return "";
}

std::string RecordLines(Format format, const Record &r) {
  const std::string date = r.date != 0 ? tools::FormatYearDay(r.date) : "-";
  const std::string start = tools::FormatTime(r.start);
  const std::string end = tools::FormatTime(r.end);
  if (format == Format::kTable) {
    const std::string user = Shown(r.user);
    const std::string group = Shown(r.group);
    const std::string request = Shown(r.request);
    std::string out =
        Formatted("%6zu %-8s %-8s %-8s %-15s %-4s %8d %-8s %7d %9d %7s  ", r.index, date.c_str(),
                  start.c_str(), end.c_str(), AddressText(r.clientAddr).c_str(), user.c_str(),
                  r.project, group.c_str(), r.status, r.bytesSent, Seconds(r.cpu).c_str());
    // The request is the last column and has no width, so its length cannot shift another one. The
    // message line's seven blanks are the index column and the space after it.
    out += request + "\n";
    if (!r.message.empty())
      out += std::string(7, ' ') + Shown(r.message) + "\n";
    return out;
  }
  if (format == Format::kCsv)
    return std::to_string(r.index) + "," + date + "," + start + "," + end + "," +
           AddressText(r.serverAddr) + "," + AddressText(r.clientAddr) + "," +
           std::to_string(r.mode) + "," + CsvField(r.user) + "," + std::to_string(r.project) + "," +
           CsvField(r.service) + "," + std::to_string(r.clientBytes) + "," + CsvField(r.group) +
           "," + CsvField(r.request) + "," + std::to_string(r.status) + "," + CsvField(r.message) +
           "," + std::to_string(r.bytesSent) + "," + Seconds(r.cpu) + "\n";
  // Here the processor time stays in whole hundredths, unlike the seconds of the other forms, and
  // date_iyd keeps the number where date may be "-".
  nlohmann::json j = {{"index", r.index},
                      {"date", date},
                      {"date_iyd", r.date},
                      {"start", start},
                      {"end", end},
                      {"server_addr", AddressText(r.serverAddr)},
                      {"client_addr", AddressText(r.clientAddr)},
                      {"mode", r.mode},
                      {"user", JsonText(r.user)},
                      {"project", r.project},
                      {"service", JsonText(r.service)},
                      {"client_bytes", r.clientBytes},
                      {"group", JsonText(r.group)},
                      {"request", JsonText(r.request)},
                      {"status", r.status},
                      {"message", JsonText(r.message)},
                      {"bytes_sent", r.bytesSent},
                      {"cpu_hundredths", r.cpu}};
  // Indent -1 keeps the object on one line. The replace handler puts a substitute character for
  // bytes that are not UTF-8, where the default handler would throw and end the output.
  return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace acctlog
