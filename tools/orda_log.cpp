// orda_log.cpp - orda-log, the reader of the servers' accounting log SERVER.LOG: prints its
// records as a table, CSV or JSON lines, selected by time, user, project, group and status.
//
// The log is read in whole records; a record whose words cannot be an accounting record's
// and a partial record at the end (a write cut short) are reported on descriptor 2 and never
// printed as records.
//
// Exit status: 0 every record of the log was sound, 1 the log holds a partial or unsound
// record (the sound ones are printed all the same), 2 usage error or the log cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "acctlog.h"
#include "toolkit.h"
#include "tv/pathname.h"
#include "tv/service.h"

namespace {

const char kUsage[] =
    "usage: orda-log [OPTIONS] [LOG]\n"
    "\n"
    "Prints the records of the servers' accounting log. Without LOG the file SERVER.LOG is\n"
    "found the way the servers find it (LWPATH.NAM, then the TVPATH directories).\n"
    "\n"
    "Output (one of):\n"
    "  --table             a table, one record a line (the default)\n"
    "  --csv               comma-separated values with a header line\n"
    "  --json              one JSON object a line\n"
    "Selection (all given ones must hold):\n"
    "  --from DAY[,TIME]   records started at or after (DAY such as 2005123 or 2005-05-03,\n"
    "                      TIME such as 08:30 or 08:30:15; without TIME the day's start)\n"
    "  --to DAY[,TIME]     records started at or before (without TIME the day's end)\n"
    "  --user NAME         the user word (up to four characters, exact)\n"
    "  --project N         the project number\n"
    "  --group WORD        the request's first word (MODIS, TMI, ...; exact)\n"
    "  --status S          ok (status 0), failed (any other) or one status code\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "\n"
    "A record whose words cannot be an accounting record's, and a partial record at the end\n"
    "of the log, are reported on standard error and not printed.\n"
    "Exit status: 0 the log was read whole; 1 it holds a partial or unsound record; 2 usage\n"
    "error or the log cannot be read.\n";

// Records read per chunk of the log.
constexpr size_t kChunkRecords = 4096;

enum class Format { kTable, kCsv, kJson };

struct Options {
  Format format = Format::kTable;
  acctlog::Filter filter;
  std::string path;
};

int Usage(const std::string &what) { return tools::UsageError("orda-log", what); }

// Parses the command line into o. Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (const int rc = tools::CommonOption(a, "orda-log", kUsage); rc >= 0)
      return rc;
    if (a == "--table" || a == "--csv" || a == "--json") {
      o.format = a == "--table" ? Format::kTable : a == "--csv" ? Format::kCsv : Format::kJson;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      if (!o.path.empty())
        return Usage("more than one log given");
      o.path = a;
      continue;
    }
    if (i + 1 >= argc)
      return Usage("unknown option or missing value: " + a);
    std::string v = argv[++i];
    acctlog::Filter &f = o.filter;
    if (a == "--from" || a == "--to") {
      std::optional<int64_t> bound = acctlog::ParseBound(v, a == "--to");
      if (!bound)
        return Usage(a + " needs DAY or DAY,TIME: " + v);
      (a == "--from" ? f.from : f.to) = bound;
    } else if (a == "--user") {
      if (v.empty() || v.size() > 4)
        return Usage("--user needs one to four characters: " + v);
      f.user = v;
    } else if (a == "--project") {
      std::optional<long> n = tools::ParseNumber(v, INT32_MIN, INT32_MAX);
      if (!n)
        return Usage("--project needs a number: " + v);
      f.project = static_cast<int32_t>(*n);
    } else if (a == "--group") {
      f.group = v;
    } else if (a == "--status") {
      if (!acctlog::ParseStatus(v, &f))
        return Usage("--status needs ok, failed or a number: " + v);
    } else {
      return Usage("unknown option: " + a);
    }
  }
  return -1;
}

// A CSV field, quoted when it holds a comma, quote or line break.
std::string Csv(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

// Processor time in seconds with two decimals.
std::string Seconds(int32_t hundredths) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%02d", hundredths / 100, hundredths % 100);
  return buf;
}

// Prints the records in the chosen form.
class Printer {
public:
  explicit Printer(Format format) : format_(format) {}

  void Header() {
    if (format_ == Format::kTable)
      std::printf("%6s %-8s %-8s %-8s %-15s %-4s %8s %-8s %7s %9s %7s  %s\n", "#", "DATE", "START",
                  "END", "CLIENT", "USER", "PROJECT", "GROUP", "STATUS", "SENT", "CPU",
                  "REQUEST / MESSAGE");
    else if (format_ == Format::kCsv)
      std::puts("index,date,start,end,server_addr,client_addr,mode,user,project,service,"
                "client_bytes,group,request,status,message,bytes_sent,cpu_seconds");
  }

  void Print(const acctlog::Record &r) {
    const std::string date = r.date != 0 ? tools::FormatYearDay(r.date) : "-";
    const std::string start = tools::FormatTime(r.start);
    const std::string end = tools::FormatTime(r.end);
    if (format_ == Format::kTable) {
      std::printf("%6zu %-8s %-8s %-8s %-15s %-4s %8d %-8s %7d %9d %7s  %s\n", r.index,
                  date.c_str(), start.c_str(), end.c_str(),
                  acctlog::AddressText(r.clientAddr).c_str(), r.user.c_str(), r.project,
                  r.group.c_str(), r.status, r.bytesSent, Seconds(r.cpu).c_str(),
                  r.request.c_str());
      if (!r.message.empty())
        std::printf("%6s %s\n", "", r.message.c_str());
    } else if (format_ == Format::kCsv) {
      std::string line = std::to_string(r.index) + "," + date + "," + start + "," + end + "," +
                         acctlog::AddressText(r.serverAddr) + "," +
                         acctlog::AddressText(r.clientAddr) + "," + std::to_string(r.mode) + "," +
                         Csv(r.user) + "," + std::to_string(r.project) + "," + Csv(r.service) +
                         "," + std::to_string(r.clientBytes) + "," + Csv(r.group) + "," +
                         Csv(r.request) + "," + std::to_string(r.status) + "," + Csv(r.message) +
                         "," + std::to_string(r.bytesSent) + "," + Seconds(r.cpu);
      std::puts(line.c_str());
    } else {
      nlohmann::json j = {{"index", r.index},
                          {"date", date},
                          {"date_iyd", r.date},
                          {"start", start},
                          {"end", end},
                          {"server_addr", acctlog::AddressText(r.serverAddr)},
                          {"client_addr", acctlog::AddressText(r.clientAddr)},
                          {"mode", r.mode},
                          {"user", r.user},
                          {"project", r.project},
                          {"service", r.service},
                          {"client_bytes", r.clientBytes},
                          {"group", r.group},
                          {"request", r.request},
                          {"status", r.status},
                          {"message", r.message},
                          {"bytes_sent", r.bytesSent},
                          {"cpu_hundredths", r.cpu}};
      // Texts of the log may hold any bytes: invalid UTF-8 is replaced, never a failure.
      std::puts(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }
    ++shown_;
  }

  void Footer(size_t total) {
    if (format_ == Format::kTable)
      std::printf("(%zu of %zu records)\n", shown_, total);
  }

private:
  Format format_;
  size_t shown_ = 0;
};

int Main(int argc, char **argv) {
  Options o;
  const int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;
  if (o.path.empty()) {
    initblok_(nullptr); // the redirection table LWPATH.NAM, as the servers load it
    const char *found = Tvpathname("SERVER.LOG");
    if (found == nullptr)
      return Usage("SERVER.LOG cannot be found (set TVPATH, or name the log)");
    o.path = found;
  }
  std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(o.path.c_str(), "rbe"), std::fclose);
  if (!file) {
    std::fprintf(stderr, "orda-log: cannot open %s: %s\n", o.path.c_str(), std::strerror(errno));
    return 2;
  }

  Printer printer(o.format);
  printer.Header();
  std::vector<unsigned char> chunk(kChunkRecords * acctlog::kRecordBytes);
  size_t index = 0;
  bool faults = false;
  for (;;) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (std::ferror(file.get())) {
      std::fprintf(stderr, "orda-log: cannot read %s: %s\n", o.path.c_str(), std::strerror(errno));
      return 2;
    }
    if (n == 0)
      break;
    const acctlog::Log log = acctlog::Read(chunk.data(), n, index);
    for (const acctlog::Record &r : log.records)
      if (acctlog::Matches(o.filter, r))
        printer.Print(r);
    for (const acctlog::Fault &f : log.faults) {
      std::fprintf(stderr, "orda-log: %s: offset %zu: %s\n", o.path.c_str(), f.offset,
                   f.what.c_str());
      faults = true;
    }
    index += n / acctlog::kRecordBytes;
    if (n < chunk.size())
      break;
  }
  printer.Footer(index);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "orda-log: cannot write the output: %s\n", std::strerror(errno));
    return 2;
  }
  return faults ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("orda-log: out of memory\n", stderr);
    return 2;
  }
}
