// orda_log.cpp - orda-log, the reader of the servers' accounting log SERVER.LOG: prints its
// records as a table, CSV or JSON lines, selected by time, user, project, group and status.
//
// The log is read in whole records; a record whose words cannot be an accounting record's
// (all zeros among them) and a partial record at the end (a write cut short) are reported on
// descriptor 2 and never printed as records. Client texts of the records are escaped in
// every form (acctlog.h); a log that is not a regular file is refused, never waited on.
//
// Exit status: 0 every record of the log was sound, 1 the log holds a partial or unsound
// record (the sound ones are printed all the same), 2 usage error or the log cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "acctlog.h"
#include "manuals.h"
#include "toolkit.h"
#include "tv/pathname.h"
#include "tv/service.h"

namespace {

// Records read per chunk of the log.
constexpr size_t kChunkRecords = 4096;

using acctlog::Format;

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
    if (const int rc = tools::CommonOption(a, manuals::kOrdaLog); rc >= 0)
      return rc;
    if (a.rfind("--", 0) != 0) {
      if (!o.path.empty())
        return Usage("more than one log given");
      o.path = a;
      continue;
    }
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaLog, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string_view name = opt->name;
    if (name == "--table" || name == "--csv" || name == "--json") {
      o.format = name == "--table" ? Format::kTable
                 : name == "--csv" ? Format::kCsv
                                   : Format::kJson;
      continue;
    }
    acctlog::Filter &f = o.filter;
    if (name == "--from" || name == "--to") {
      std::optional<int64_t> bound = acctlog::ParseBound(v, name == "--to");
      if (!bound)
        return Usage(a + " needs DAY or DAY,TIME: " + v);
      (name == "--from" ? f.from : f.to) = bound;
    } else if (name == "--user") {
      if (v.empty() || v.size() > 4)
        return Usage("--user needs one to four characters: " + v);
      f.user = v;
    } else if (name == "--project") {
      std::optional<long> n = tools::ParseNumber(v, INT32_MIN, INT32_MAX);
      if (!n)
        return Usage("--project needs a number: " + v);
      f.project = static_cast<int32_t>(*n);
    } else if (name == "--group") {
      f.group = v;
    } else if (name == "--status") {
      if (!acctlog::ParseStatus(v, &f))
        return Usage("--status needs ok, failed or a number: " + v);
    } else {
      return Usage("unknown option: " + a); // in the table, not handled here
    }
  }
  return -1;
}

// Opens the log for reading without waiting (a FIFO without a writer would hold an open
// forever) and only as a regular file: a FIFO, device or directory is refused with a message
// instead of being read. Returns the stream, or null after the message on descriptor 2.
FILE *OpenLog(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::fprintf(stderr, "orda-log: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "orda-log: cannot read %s: %s\n", path.c_str(),
                 S_ISDIR(st.st_mode) ? "it is a directory, not a log file"
                                     : "it is not a regular file (a FIFO, device or socket)");
    ::close(fd);
    return nullptr;
  }
  FILE *f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "orda-log: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
  }
  return f;
}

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
  std::unique_ptr<FILE, int (*)(FILE *)> file(OpenLog(o.path), std::fclose);
  if (!file)
    return 2;

  std::fputs(acctlog::HeaderLines(o.format).c_str(), stdout);
  size_t shown = 0;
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
      if (acctlog::Matches(o.filter, r)) {
        std::fputs(acctlog::RecordLines(o.format, r).c_str(), stdout);
        ++shown;
      }
    for (const acctlog::Fault &f : log.faults) {
      std::fprintf(stderr, "orda-log: %s: offset %zu: %s\n", o.path.c_str(), f.offset,
                   f.what.c_str());
      faults = true;
    }
    index += n / acctlog::kRecordBytes;
    if (n < chunk.size())
      break;
  }
  if (o.format == Format::kTable)
    std::printf("(%zu of %zu records)\n", shown, index);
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
