// service.cpp - start-up, sending, the word swap and completion (see tv/service.h).
//
// Exports the service spine of every server and its twins. The AccountingBlock is the
// driver's; this unit keeps no state of its own (the trace flag is trace.cpp's, the current
// command argparse's, the redirection area pathname's).
#include "tv/service.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#ifdef TV_TEST_HOOKS
#include <dirent.h>
#endif

#include "shortxfer.h"
#include "tv/admit.h"
#include "tv/argconv.h"
#include "tv/argparse.h"
#include "tv/driver.h"
#include "tv/pathname.h"
#include "tv/trace.h"
#include "tv/transport.h"

static_assert(sizeof(AccountingBlock) == 256, "the accounting block is 64 words");
static_assert(sizeof(int32_t) == 4, "words are four bytes");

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

// Copies message into the status field; after it either one NUL byte (rest untouched) or NUL
// bytes to the end of the field.
void putMessage(AccountingBlock *block, const char *message, bool nulPadded) {
  char *field = T0acctText(block, kAcctMessage);
  size_t len = message ? ::strnlen(message, kAcctMessageLength) : 0;
  if (len > 0)
    std::memcpy(field, message, len);
  if (len < kAcctMessageLength) {
    if (nulPadded)
      std::memset(field + len, 0, kAcctMessageLength - len);
    else
      field[len] = '\0';
  }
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

  block->word[kAcctServerAddr] = converted(arg(argc, argv, 1));
  block->word[kAcctBytesSent] = 0;
  block->word[kAcctClientBytes] = 0;
  block->word[kAcctMode] = T0drvdecimal(arg(argc, argv, 2));
  block->word[kAcctProject] = T0drvdecimal(arg(argc, argv, 4));
  block->word[kAcctClientBytes] = T0drvdecimal(arg(argc, argv, 6));
  block->word[kAcctUser] = converted(arg(argc, argv, 3));
  block->word[kAcctService] = converted(arg(argc, argv, 5));

  const char *text = arg(argc, argv, 7);
  size_t len = std::strlen(text);
  char *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy == nullptr) {
    block->word[kAcctStatus] = kStatusNoRequestMemory;
    putMessage(block, kNoMemoryMessage, false);
    return -1;
  }
  std::memcpy(copy, text, len + 1);
  *request = copy;

  char *field = T0acctText(block, kAcctRequest);
  std::memset(field, ' ', kAcctRequestLength);
  const size_t kept = len < size_t{kAcctRequestLength} ? len : size_t{kAcctRequestLength};
  std::memcpy(field, copy, kept);
  std::memset(T0acctText(block, kAcctMessage), ' ', kAcctMessageLength);

  (void)T0IsTraceSet(copy);
  traceRequest(self, copy);

  (void)t0vserv_(block);

  int16_t flag = 0;
  initblok_(&flag);

  (void)Tvargfree(0);
  int handle = T0cmdparse(copy, nullptr);
  if (handle < 0 || T0cmdput(handle) < 0) {
    if (handle > 0)
      (void)Tvargfree(handle);
    block->word[kAcctStatus] = kStatusBadRequest;
    putMessage(block, kBadRequestMessage, false);
    return -1;
  }
  return 0;
}

int T0sxsend(int n, const void *data) {
  if (n < 0 || (data == nullptr && n > 0))
    return -1;
  if (n == 0)
    return 0;
  (void)t0sxsend_(&n, data);
  return 0;
}

int t0sxsend_(const int *n, const void *data) {
  if (n == nullptr)
    return -1;
  int got = T0ordawrite(1, data, *n);
  if (got != *n) // a short write to the client: reported, and no trailer
    T0shortTransfer("sxsend", "t0ordawrite", *n, got);
  return got;
}

int fbyte4_(void *words, const int *n) {
  if (words == nullptr || n == nullptr || *n <= 0)
    return 0;
  unsigned char *p = static_cast<unsigned char *>(words);
  for (int i = 0; i < *n; ++i, p += 4) {
    unsigned char b0 = p[0], b1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = b1;
    p[3] = b0;
  }
  return *n;
}

void swbyt4_(void *words, const int *n) { (void)fbyte4_(words, n); }

int T0swbyt4(void *words, int n) {
  if (words == nullptr)
    return -1;
  if (n > 0)
    swbyt4_(words, &n);
  return 0;
}

void t0sxdone_(AccountingBlock *block) {
  if (block == nullptr)
    return;
  int32_t code = block->word[kAcctStatus];
  (void)T0swbyt4(&block->word[kAcctStatus], 1);
  if (code != 0 && T0GetTraceFlag() != 0)
    t0sxtrce_(T0acctText(block, kAcctMessage), kAcctMessageLength);
  static const unsigned char kEndMarker[4] = {0, 0, 0, 0};
  (void)T0sxsend(4, kEndMarker);
  (void)T0sxsend(kAcctTrailerBytes, &block->word[kAcctTrailerFirst]);
  (void)t0sxlog_(block);
}

int T0sxdone(AccountingBlock *block) {
  if (block == nullptr)
    return -1;
  t0sxdone_(block);
  return 0;
}

int32_t t0lbaddrn_(void) {
  static const unsigned char kLoopback[4] = {0x7F, 0x00, 0x00, 0x01};
  int32_t word;
  std::memcpy(&word, kLoopback, sizeof word);
  return word;
}

void initblok_(int16_t *flag) {
  t0kltwin_();
  if (flag != nullptr)
    *flag = 0;
}

int T0sxSetStatus(AccountingBlock *block, int code, const char *message) {
  if (block == nullptr)
    return kBadParameter;
  block->word[kAcctStatus] = code;
  putMessage(block, message, false);
  return 0;
}

int T0sxSetStatusNulPadded(AccountingBlock *block, int code, const char *message) {
  if (block == nullptr)
    return kBadParameter;
  block->word[kAcctStatus] = code;
  putMessage(block, message, true);
  return 0;
}

int T0sxSetRequestWords(AccountingBlock *block, const char *text) {
  if (block == nullptr)
    return kBadParameter;
  char *field = T0acctText(block, kAcctRequest);
  size_t len = text ? ::strnlen(text, kAcctRequestLength) : 0;
  std::memset(field, 0, kAcctRequestLength);
  if (len > 0)
    std::memcpy(field, text, len);
  return 0;
}

char *T0acctText(AccountingBlock *block, int word) {
  if (block == nullptr || word < 0 || word >= kAcctWords)
    return nullptr;
  return reinterpret_cast<char *>(&block->word[word]);
}
