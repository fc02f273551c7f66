// fuzz_tmifile.cpp - pelixond's examination of a TMI file as the server does it: the input is
// written to a file, examined (first pass) and, when it opened, read (second pass) through
// TmiScanner, whose child opens it with the netCDF library under a short time bound and a
// memory bound (under the address sanitizer the server watches the child's resident memory).
// The netCDF library has known faults on damaged headers (a crash on a header of 2^31-1
// dimensions, long allocation storms): they cost the child, never this process. What is
// checked here is the server's side: every answer is a record or a failure the scanner defines
// (0 or -1) and traced as such, the child is always reaped, and no descriptor is left open; and
// the same file scanned again untraced, both passes in one open, gives the same outcome.
//
// The child is a fork of this fuzzing process and so inherits the fuzzer's crash reports and
// input dumps; a handler run in each child resets them, so that a fault of the library ends
// the child as it would end the server's (by its signal or status) and leaves no artifact of
// its own. The in-process target fuzz_tmifile_inproc hunts for those faults themselves. How
// the children that sent no record ended is counted and printed at exit.
#include <fcntl.h>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "isolate.h"
#include "tmichild.h"
#include "tv/trace.h"

namespace {

// The bounds of the child per request: short, so that a stalling library costs little fuzzing
// time, and a memory bound (MiB; TV_SCAN_MEMORY_MB in the environment wins) that the child,
// which starts with this process's resident memory of some 50 MiB, reaches on the crafted
// headers of the seed corpus within the time bound, far under the fuzzer's own RSS limit.
constexpr int kFuzzScanSeconds = 2;
constexpr const char *kFuzzScanMemoryMiB = "160";

// In each forked child: faults end it by their signal (no sanitizer or fuzzer report, no
// input dump), and descriptor 2 leads to /dev/null, so that the fuzzer's log shows this
// process only.
void QuietChild() {
  __sanitizer_set_death_callback(nullptr);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
    (void)std::signal(sig, SIG_DFL);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    (void)::dup2(null, 2);
    ::close(null);
  }
}

// Children of this process, running or not yet reaped, that carry the scan child's name (other
// children, such as the sanitizer's symbolizer, are left out): read from /proc/<pid>/stat,
// "<pid> (<name>) <state> <parent> ...".
int ScanChildren() {
  const std::string self = std::to_string(::getpid());
  const std::string name = std::string("(") + kScanChildName + ")";
  int n = 0;
  DIR *proc = ::opendir("/proc");
  if (proc == nullptr)
    std::abort(); // the check itself cannot run
  while (const dirent *e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9')
      continue;
    FILE *f = std::fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "re");
    if (f == nullptr)
      continue; // gone meanwhile
    char line[512] = "";
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const std::string stat = got ? line : "";
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find(name) == std::string::npos)
      continue;
    // After the name: a blank, the state, a blank, the parent.
    const size_t parent = stat.find(' ', close + 2);
    if (parent != std::string::npos && stat.compare(parent + 1, self.size() + 1, self + " ") == 0)
      ++n;
  }
  ::closedir(proc);
  return n;
}

// The trace file (fuzz::TraceInScratch), set at start-up.
std::string gTracePath;

// The trace of the current input (the trace descriptor is open for writing only).
std::string TraceText() {
  std::string text;
  FILE *f = std::fopen(gTracePath.c_str(), "re");
  if (f == nullptr)
    std::abort();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  std::fclose(f);
  return text;
}

// How the children that sent no record ended, over the run: the trace lines that tell it.
struct End {
  const char *line;
  long count;
} gEnds[] = {{"SCAN ENDED BY SIGNAL", 0},   {"SCAN ENDED WITH STATUS", 0}, {"SCAN TIMED OUT", 0},
             {"SCAN OVER MEMORY LIMIT", 0}, {"SCAN RECORD BAD", 0},        {"SCAN NOT STARTED", 0}};

// Counts the lines of trace that tell how a child ended without a record; returns how many.
long CountEnds(const std::string &trace) {
  long n = 0;
  for (End &e : gEnds)
    for (size_t at = trace.find(e.line); at != std::string::npos; at = trace.find(e.line, at + 1)) {
      ++e.count;
      ++n;
    }
  return n;
}

void PrintEnds() {
  std::string text = "fuzz_tmifile: children without a record:";
  for (const End &e : gEnds)
    text += std::string(" \"") + e.line + "\" " + std::to_string(e.count);
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Descriptors this process holds.
int OpenDescriptors() {
  int n = 0;
  if (DIR *d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr)
      ++n;
    ::closedir(d);
  }
  return n;
}

// Stops the fuzzer with what failed (the fuzzer keeps the input).
void Check(bool ok, const char *what) {
  if (ok)
    return;
  std::fprintf(stderr, "fuzz_tmifile: %s\n", what);
  std::abort();
}
#define CHECK(cond) Check((cond), #cond)

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // The trace file is emptied before each input and read after it; its budget is lifted, as
  // the fuzzing process writes far more than one request.
  if (setenv("TVTRACEMAX", "1099511627776", 1) != 0)
    std::abort();
  gTracePath = fuzz::TraceInScratch("PELIXOND   fuzzing TMI files through the scan child");
  if (setenv(kScanMemoryVariable, kFuzzScanMemoryMiB, 0) != 0 ||
      pthread_atfork(nullptr, nullptr, QuietChild) != 0 || std::atexit(PrintEnds) != 0)
    std::abort();
  // The fuzzer's bound on a single allocation would fire inside a child (whose allocations the
  // scan's memory bound governs) and dump the input as an out-of-memory artifact: lift it
  // ahead of the given flags, so that one given on the command line still wins. This process
  // never allocates for a file's header; its resident memory stays bounded by -rss_limit_mb.
  static std::vector<char *> args;
  static char lift[] = "-malloc_limit_mb=1048576";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + (args.empty() ? 0 : 1), lift);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

namespace {

// One examination of path and, when it opened, its reading, through a scanner of its own
// (reading along with the examination when along is set).
struct Outcome {
  int examined = 0;
  int read = 1; // 1: not read
  TmiEntry entry{};
  TmiImage image{};
};

Outcome Scan(const std::string &path, bool along) {
  Outcome o;
  TmiScanner scanner(kFuzzScanSeconds);
  scanner.SetReadAlong(along);
  CHECK(scanner.QueueExamine(path.c_str()) == 0);
  o.examined = scanner.TakeExamine(path.c_str(), &o.entry);
  CHECK(o.examined == 0 || o.examined == -1);
  CHECK(scanner.Queued() == 0);
  if (o.examined == 0) {
    CHECK(scanner.QueueRead(path.c_str(), o.entry) == 0);
    o.read = scanner.TakeRead(path.c_str(), &o.image);
    CHECK(o.read == 0 || o.read == -1);
    CHECK(o.image.nbands >= 0 && o.image.nbands <= kTmiChannels);
  }
  scanner.End();
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path =
      fuzz::ScratchDir::Write("input.nc", std::string(reinterpret_cast<const char *>(data), size));
  CHECK(::ftruncate(T0traceFd(0), 0) == 0);
  const int before = OpenDescriptors();
  const Outcome traced = Scan(path, false);
  // No scan child left behind, no descriptor of the scan left open.
  CHECK(ScanChildren() == 0);
  CHECK(OpenDescriptors() == before);
  // Each outcome is in the trace, the child's lines included.
  const std::string trace = TraceText();
  CHECK(trace.find(traced.examined == 0 ? "START: SUCCESS for file=" + path
                                        : "START: FAILED for " + path) != std::string::npos);
  if (traced.read != 1)
    CHECK(trace.find((traced.read == 0 ? "OPEN: SUCCESS for " : "OPEN: FAILED for ") + path) !=
          std::string::npos);
  const long ends = CountEnds(trace);

  // Untraced, both passes in one open: the same outcome as two opens, unless a child of the
  // traced scan ended without its answer (a bound may then fall the other way).
  T0SetTraceFlag(0);
  const Outcome along = Scan(path, true);
  T0SetTraceFlag(1);
  CHECK(ScanChildren() == 0);
  CHECK(OpenDescriptors() == before);
  if (ends == 0) {
    CHECK(along.examined == traced.examined && along.read == traced.read);
    CHECK(std::memcmp(&along.entry, &traced.entry, sizeof along.entry) == 0);
    CHECK(std::memcmp(&along.image, &traced.image, sizeof along.image) == 0);
  }
  return 0;
}
