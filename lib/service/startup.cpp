// startup.cpp - start-up of a server from the dispatcher's argument vector (see tv/service.h).
//
// Exports T0InitLocalServer and initblok_. Start-up sits above admission: it registers the
// request's block with completion, fills it, holds the trace, loads the redirection table,
// makes the parsed request the current command and runs admission once (which may end the
// process) before the held trace lines are written. No state of its
// own (test builds keep the descriptor check's list of inherited descriptors).
#include "tv/service.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#ifdef TV_TEST_HOOKS
#include <dirent.h>
#include <unistd.h>
#endif

#include "spine.h"
#include "tv/admit.h"
#include "tv/argconv.h"
#include "tv/argparse.h"
#include "tv/pathname.h"
#include "tv/trace.h"

namespace {

const char kNoMemoryMessage[] = "Unable to allocate memory for client request";
const char kBadRequestMessage[] = "Unable to parse client request";

// Entry i of the argument vector, or "" when it is absent (beyond argc, or null).
const char *arg(int argc, char *const argv[], int i) {
  if (argv == nullptr || i >= argc || argv[i] == nullptr)
    return "";
  return argv[i];
}

// Tvstrtoint of an argument-vector number; its status is not used (a failure gives 0 or the
// rounded value, as the conversion delivers it).
int32_t converted(const char *text) {
  int value = 0;
  (void)Tvstrtoint(text, &value);
  return value;
}

// The start-up trace line "<self>: |<request>|". A line that cannot be built is dropped.
void traceRequest(const char *self, const char *request) {
  if (T0GetTraceFlag() == 0)
    return;
  try {
    std::string line = self ? self : "";
    line += ": |";
    line += request;
    line += "|";
    (void)T0sxtrce(line.c_str());
  } catch (const std::bad_alloc &) {
  }
}

// Loads the redirection table "LWPATH.NAM" into the redirection area (the named-file layer's
// loader does the reading; a missing table gives an empty area).
void t0kltwin_() {
  static const char kTable[] = "LWPATH.NAM";
  t0getred_(kTable, static_cast<long>(sizeof kTable - 1));
}

#ifdef TV_TEST_HOOKS
// Test builds: with TV_TEST_FDCHECK set in the environment, a server lists on descriptor 2 every
// descriptor that it opened after start-up and still holds when the process exits, one
// "fdcheck: <fd> <target>" line each, followed by "fdcheck: end". Tests use it to prove that no
// file, HDF4 or netCDF id was left open by the request.
constexpr int kFdCheckLimit = 1024;

// Descriptors already open when the check was armed (inherited from the parent).
bool *inheritedDescriptors() {
  static bool inherited[kFdCheckLimit];
  return inherited;
}

// Calls fn(fd) for every open descriptor below kFdCheckLimit other than the listing's own.
template <typename Fn> void forOpenDescriptors(Fn fn) {
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr)
    return;
  const int own = ::dirfd(dir);
  while (const struct dirent *e = ::readdir(dir)) {
    char *end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && fd != own && fd >= 0 && fd < kFdCheckLimit)
      fn(static_cast<int>(fd));
  }
  ::closedir(dir);
}

void writeCheckLine(const char *line, int len) {
  if (len <= 0)
    return;
  size_t count = static_cast<size_t>(len);
  (void)!::write(2, line, count);
}

void reportOpenDescriptors() {
  forOpenDescriptors([](int fd) {
    if (inheritedDescriptors()[fd])
      return;
    char link[64], target[512], line[600];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    int len = std::snprintf(line, sizeof line, "fdcheck: %d %s\n", fd, target);
    const int room = static_cast<int>(sizeof line) - 1;
    writeCheckLine(line, len < room ? len : room);
  });
  writeCheckLine("fdcheck: end\n", 13);
}

void armDescriptorCheck() {
  static bool armed = false;
  if (!armed && std::getenv("TV_TEST_FDCHECK") != nullptr) {
    armed = true;
    forOpenDescriptors([](int fd) { inheritedDescriptors()[fd] = true; });
    (void)std::atexit(reportOpenDescriptors);
  }
}
#endif

} // namespace

int T0InitLocalServer(const char *self, int argc, char *const argv[], AccountingBlock *block,
                      char **request) {
  if (block == nullptr || request == nullptr)
    return kBadParameter;
  *request = nullptr;
#ifdef TV_TEST_HOOKS
  armDescriptorCheck();
#endif
  // From here every end of the request leaves an accounting record, also a failed transfer.
  T0serviceBegin(block);

  block->word[kAcctServerAddr] = converted(arg(argc, argv, 1));
  block->word[kAcctBytesSent] = 0;
  block->word[kAcctClientBytes] = 0;
  block->word[kAcctMode] = T0decimal32(arg(argc, argv, 2));
  block->word[kAcctProject] = T0decimal32(arg(argc, argv, 4));
  block->word[kAcctClientBytes] = T0decimal32(arg(argc, argv, 6));
  block->word[kAcctUser] = converted(arg(argc, argv, 3));
  block->word[kAcctService] = converted(arg(argc, argv, 5));

  const char *text = arg(argc, argv, 7);
  size_t len = std::strlen(text);
  char *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy == nullptr) {
    (void)T0sxSetStatus(block, kStatusNoRequestMemory, kNoMemoryMessage);
    return -1;
  }
  std::memcpy(copy, text, len + 1);
  *request = copy;

  T0servicePutRequest(block, copy, ' ');
  std::memset(T0acctText(block, kAcctMessage), ' ', kAcctMessageLength);

  // Trace lines wait in memory until admission has accepted the request: a refused request
  // writes nothing to the trace file.
  (void)T0IsTraceSet(copy);
  T0traceHold();
  traceRequest(self, copy);

  // The site's redirections come first, so admission reads the lists and writes the record
  // where the site put them; the request is parsed whole before admission, which reads its
  // group and descriptor from that parse, the one the dataset lookup also makes.
  int16_t flag = 0;
  initblok_(&flag);

  (void)Tvargfree(0);
  int handle = T0cmdparse(copy, nullptr);
  const bool parsed = handle > 0 && T0cmdput(handle) >= 0;
  if (!parsed && handle > 0)
    (void)Tvargfree(handle);

  (void)t0vserv_(block); // once per request; a refusal ends the process here
  // The trace file is opened (or refused, and the trace switched off) before the request
  // does any work that depends on the trace.
  T0traceAdmitted(self);

  if (!parsed) {
    (void)T0sxSetStatus(block, kStatusBadRequest, kBadRequestMessage);
    return -1;
  }
  return 0;
}

void initblok_(int16_t *flag) {
  t0kltwin_();
  if (flag != nullptr)
    *flag = 0;
}
