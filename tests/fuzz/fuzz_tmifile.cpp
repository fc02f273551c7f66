// fuzz_tmifile.cpp - pelixond's examination of a TMI file as the server does it: the input is
// written to a file, examined (first pass) and, when it opened, read (second pass) through
// TmiScanner, whose child opens it with the netCDF library under a short time bound and a
// memory bound (under the address sanitizer the server watches the child's resident memory).
// The netCDF library has known faults on damaged headers (a crash on a header of 2^31-1
// dimensions, long allocation storms): they cost the child, never this process. What is
// checked here is the server's side: every answer is a record or a failure the scanner defines
// (0 or -1) and traced as such, a child that ended is always reaped, and no descriptor is left
// open; and the same file scanned again untraced, both passes in one open, gives the same
// outcome.
//
// The two scanners (traced, and untraced reading along) live as long as this process, as one
// scanner lives through a whole listing in the server: each keeps its child for the next input
// while the files open, exactly as pelixond keeps it from file to file, so an input costs no
// fork of this (large, sanitized) process unless the last one failed in the child. That is what
// lets a short smoke run examine thousands of inputs.
//
// The child is a fork of this fuzzing process and so inherits the fuzzer's crash reports and
// input dumps; a handler run in each child resets them, so that a fault of the library ends
// the child as it would end the server's (by its signal or status) and leaves no artifact of
// its own. The in-process target fuzz_tmifile_inproc hunts for those faults themselves. How
// the children that sent no record ended is counted and printed at exit.
#include <fcntl.h>
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/wait.h>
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
// time, and a memory bound that the child reaches on the crafted headers of the seed corpus
// soon, far under the fuzzer's own RSS limit. The child starts with this process's resident
// memory (some 100 MiB under the sanitizers, growing with the corpus), so the bound is set
// before each input to that plus a margin that a small file's examination never nears: a
// header that claims memory is cut short after a few MiB of page faults instead of a hundred.
// TV_SCAN_MEMORY_MB given in the environment wins.
constexpr int kFuzzScanSeconds = 2;
constexpr long kFuzzScanMarginMiB = 32;
bool gMemoryGiven = false;

// Sets the scan child's memory bound to this process's resident memory plus the margin.
void BoundChildMemory() {
  if (gMemoryGiven)
    return;
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "re");
  const bool read = f != nullptr && std::fscanf(f, "%ld %ld", &pages, &resident) == 2;
  if (f != nullptr)
    std::fclose(f);
  if (!read)
    std::abort(); // the harness itself cannot run
  const long mib = resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024) + kFuzzScanMarginMiB;
  if (setenv(kScanMemoryVariable, std::to_string(mib).c_str(), 1) != 0)
    std::abort();
}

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

// Children of this process that carry the scan child's name (other children, such as the
// sanitizer's symbolizer, are left out), and how many of them have ended without being reaped:
// read from /proc/<pid>/stat, "<pid> (<name>) <state> <parent> ...".
struct Children {
  int running = 0;
  int unreaped = 0;
};

Children ScanChildren() {
  const std::string self = std::to_string(::getpid());
  const std::string name = std::string("(") + kScanChildName + ")";
  Children n;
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
      ++(stat.compare(close + 2, 1, "Z") == 0 ? n.unreaped : n.running);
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
// Descriptors this process holds: the scanners' own kinds (channels to their children are
// sockets, the traced one's gathering file a memory file) and all others.
struct Descriptors {
  int channels = 0;
  int gathering = 0;
  int others = 0;
};

Descriptors OpenDescriptors() {
  Descriptors n;
  DIR *d = ::opendir("/proc/self/fd");
  if (d == nullptr)
    std::abort(); // the check itself cannot run
  const int own = ::dirfd(d);
  while (const dirent *e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || std::atoi(e->d_name) == own)
      continue;
    char target[256] = "";
    const ssize_t len = ::readlinkat(own, e->d_name, target, sizeof target - 1);
    target[len > 0 ? len : 0] = '\0';
    const std::string t = target;
    if (t.rfind("socket:", 0) == 0)
      ++n.channels;
    else if (t.rfind("/memfd:tv-scan-trace", 0) == 0)
      ++n.gathering;
    else
      ++n.others;
  }
  ::closedir(d);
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

// No descriptor of the scan left open: at most one channel per scanner and the traced
// scanner's gathering file, and no other descriptor than before the input.
void CheckDescriptors(const Descriptors &before) {
  const Descriptors now = OpenDescriptors();
  CHECK(now.channels <= 2 && now.gathering <= 1 && now.others == before.others);
}

} // namespace

// The address sanitizer's allocator takes the part of the servers' address-space bound, which
// a sanitizer build cannot set (its shadow memory alone passes any such bound): an allocation
// above 64 MiB fails (a null from malloc, calloc and realloc, as the bounded
// server sees it) instead of poisoning the shadow of the gigabytes a spoiled header claims, so
// such a header fails to open at once, as it does in a server, rather than after a storm of
// page faults ended by the memory watch. Nothing of this process asks for that much.
// ASAN_OPTIONS given in the environment win.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

// The netCDF library's start-up (its own and the HDF5 library's tables), made once here so
// that the scan children, forks of this process, find it made instead of each making it anew:
// what a child does with a file is the same either way. No file is opened in this process.
extern "C" int nc_initialize(void);

// Checks the scan children after a scan: none that ended is left unreaped (a zombie child is
// seen without reaping it), and, every kFullLook inputs, at most the scanners' two children
// exist at all (a look through /proc, which costs more than the scan of a small file).
constexpr long kFullLook = 64;
long gInputs = 0;

void CheckChildren() {
  siginfo_t info{};
  const int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  CHECK(rc == 0 || errno == ECHILD);
  CHECK(rc != 0 || info.si_pid == 0);
  if (gInputs % kFullLook == 1) {
    const Children children = ScanChildren();
    CHECK(children.unreaped == 0 && children.running <= 2);
  }
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  (void)nc_initialize();
  // The trace file is emptied before each input and read after it; its budgets are lifted, as
  // the fuzzing process writes far more than one request.
  if (setenv("TVTRACEMAX", "1099511627776", 1) != 0 ||
      setenv("TVTRACETOTAL", "1099511627776", 1) != 0)
    std::abort();
  gTracePath = fuzz::TraceInScratch("PELIXOND   fuzzing TMI files through the scan child");
  gMemoryGiven = std::getenv(kScanMemoryVariable) != nullptr;
  if (pthread_atfork(nullptr, nullptr, QuietChild) != 0 || std::atexit(PrintEnds) != 0)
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

// The scanner of the run: traced, or reading along with the examination (used untraced).
// Built on first use and kept until the process ends; their children die with it.
TmiScanner &Scanner(bool along) {
  static TmiScanner *const traced = new TmiScanner(kFuzzScanSeconds);
  static TmiScanner *const reading = [] {
    auto *s = new TmiScanner(kFuzzScanSeconds);
    s->SetReadAlong(true);
    return s;
  }();
  return along ? *reading : *traced;
}

// One examination of path and, when it opened, its reading, through the scanner of the run
// (reading along with the examination when along is set).
struct Outcome {
  int examined = 0;
  int read = 1; // 1: not read
  TmiEntry entry{};
  TmiImage image{};
};

Outcome Scan(const std::string &path, bool along) {
  Outcome o;
  TmiScanner &scanner = Scanner(along);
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
  CHECK(scanner.Queued() == 0);
  return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path =
      fuzz::ScratchDir::Write("input.nc", std::string(reinterpret_cast<const char *>(data), size));
  CHECK(::ftruncate(T0traceFd(0), 0) == 0);
  BoundChildMemory();
  ++gInputs;
  const Descriptors before = OpenDescriptors();
  const Outcome traced = Scan(path, false);
  // At most the scanners' own children, none ended and left unreaped; no descriptor of the
  // scan left open beyond the scanners' own.
  CheckChildren();
  CheckDescriptors(before);
  // Each outcome is in the trace, the child's lines included.
  const std::string trace = TraceText();
  CHECK(trace.find(traced.examined == 0 ? "START: SUCCESS for file=" + path
                                        : "START: FAILED for " + path) != std::string::npos);
  if (traced.read != 1)
    CHECK(trace.find((traced.read == 0 ? "OPEN: SUCCESS for " : "OPEN: FAILED for ") + path) !=
          std::string::npos);
  const long ends = CountEnds(trace);

  // Untraced, both passes in one open: the same outcome as two opens, unless a child of the
  // traced scan ended without its answer (a bound may then fall the other way). A file whose
  // examination failed takes the same way either way (the same open and examination; the
  // reading along only follows one that succeeded), so it is not examined a second time.
  if (traced.examined != 0)
    return 0;
  T0SetTraceFlag(0);
  const Outcome along = Scan(path, true);
  T0SetTraceFlag(1);
  CheckChildren();
  CheckDescriptors(before);
  if (ends == 0) {
    CHECK(along.examined == traced.examined && along.read == traced.read);
    CHECK(std::memcmp(&along.entry, &traced.entry, sizeof along.entry) == 0);
    CHECK(std::memcmp(&along.image, &traced.image, sizeof along.image) == 0);
  }
  return 0;
}
