// service.cpp - the accounting block's status and text fields, sending and completion (see
// tv/service.h; start-up is startup.cpp, the word swap base/byteorder.cpp).
//
// Exports the service spine of every server and its twins. The AccountingBlock is the
// driver's; this unit keeps only the request's block between start-up and completion and the
// count of bytes sent, so that a request whose client connection fails still leaves its
// accounting record (the trace flag is trace.cpp's).
#include "tv/service.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "argstore.h"
#include "ordawrite.h"
#include "shortxfer.h"
#include "spine.h"
#include "tv/admit.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/trace.h"
#include "tv/transport.h"

static_assert(sizeof(AccountingBlock) == 256, "the accounting block is 64 words");
static_assert(sizeof(int32_t) == 4, "words are four bytes");

namespace {

const char kTransferFailedMessage[] = "Transfer to the client failed";

// Process-wide state of the request: the block is registered by start-up and handed back by
// completion (null outside a request); sent counts the bytes written to the client; client is
// what the reply writer learned of descriptor 1 on the first send (pipe or socket). A
// server's descriptor 1 is its client connection from start to end, so that is asked once
// per request, not per write; a new request (T0serviceBegin) and a forked child ask again.
// When descriptor 1 is a pipe or a file, SIGPIPE is ignored from the first send to the end of
// the reply (t0sxdone_), instead of around every write (previousPipe: the action to restore).
struct ServiceState {
  AccountingBlock *block = nullptr;
  int64_t sent = 0;
  T0OrdaKind client = kOrdaUnknown;
  bool pipeIgnored = false;
  struct sigaction previousPipe {};
};

void forgetClientKind();

// Bytes held back by T0sxhold: whole sends, in order. length is raised only after the bytes
// are in place and cleared only after they are written, and writing marks a write of them under
// way, so that the backstop (a signal handler) can tell what it may write.
constexpr int kHeldBytes = 64 * 1024;
constexpr int64_t kHeldMillis = 20;
int64_t gHeldMillis = kHeldMillis; // kHeldMillis, unless a test set another
struct Held {
  unsigned char bytes[kHeldBytes];
  volatile sig_atomic_t length = 0;
  volatile sig_atomic_t writing = 0;
  bool on = false;
  int64_t since = 0; // monotonic milliseconds of the first byte held
};

Held &held() {
  static Held h;
  return h;
}

int64_t nowMillis() {
  struct timespec t {};
  (void)::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

ServiceState &service() {
  static ServiceState s;
  static const bool registered = ::pthread_atfork(nullptr, nullptr, forgetClientKind) == 0;
  (void)registered;
  return s;
}

// In a forked child: descriptor 1 may be set to something else before it sends, and the
// bytes the server holds are not the child's to write.
void forgetClientKind() {
  service().client = kOrdaUnknown;
  held().length = 0;
  held().on = false;
}

// Once the first send found descriptor 1 to be a pipe or a file: SIGPIPE is ignored for the
// rest of the reply, so that the writes need not ignore it one by one.
void quietenPipe() {
  ServiceState &s = service();
  if (s.client != kOrdaPlain || s.pipeIgnored)
    return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, &s.previousPipe) == 0) {
    s.pipeIgnored = true;
    s.client = kOrdaPlainQuiet;
  }
}

// At the end of the reply: SIGPIPE gets back the action it had.
void restorePipe() {
  ServiceState &s = service();
  if (!s.pipeIgnored)
    return;
  (void)::sigaction(SIGPIPE, &s.previousPipe, nullptr);
  s.pipeIgnored = false;
  if (s.client == kOrdaPlainQuiet)
    s.client = kOrdaPlain;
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

// True when text (leading blanks removed) begins with the word group, then blanks and the word
// descriptor (when not empty), each ending where the text ends or a blank, keyword marker or
// command separator follows.
bool beginsWithWords(std::string_view text, std::string_view group, std::string_view descriptor) {
  const auto word = [&text](std::string_view w) {
    if (text.substr(0, w.size()) != w)
      return false;
    text.remove_prefix(w.size());
    return text.empty() || std::string_view(" =,;").find(text.front()) != std::string_view::npos;
  };
  if (!word(group))
    return false;
  if (descriptor.empty())
    return true;
  if (text.empty() || text.front() != ' ')
    return false;
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  return word(descriptor);
}

// The request as the accounting record shows it: the text without leading blanks, preceded
// by the group and descriptor of the whole text's parse when it does not begin with them
// (they may lie beyond the field's 120 characters, or be hidden by a quote or a group field).
// Throws std::bad_alloc.
std::string recordText(const char *request) {
  std::string_view text(request);
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  std::string group;
  std::string descriptor;
  {
    T0Parse parse(T0cmdparse(request, nullptr));
    const char *word = nullptr;
    if (parse.ok() && Tvargstr(parse.handle(), "", 0, "", &word) >= 0 && word)
      group = word;
    if (parse.ok() && Tvargstr(parse.handle(), "", 1, "", &word) >= 0 && word)
      descriptor = word;
  }
  if (group.empty() || beginsWithWords(text, group, descriptor))
    return std::string(text);
  std::string lead = group;
  if (!descriptor.empty())
    lead += " " + descriptor;
  return lead + " " + std::string(text);
}

// Words 10-39 <- the first 120 characters of the record text of request, the rest of the
// field filled with pad. Without memory for the record text the request's own first 120.
void putRequest(AccountingBlock *block, const char *request, char pad) {
  char *field = T0acctText(block, kAcctRequest);
  std::memset(field, pad, kAcctRequestLength);
  if (request == nullptr)
    return;
  try {
    const std::string text = recordText(request);
    std::memcpy(field, text.data(), std::min(text.size(), size_t{kAcctRequestLength}));
  } catch (const std::bad_alloc &) {
    std::memcpy(field, request, ::strnlen(request, kAcctRequestLength));
  }
}

// The last act of a request whose client connection failed (T0shortTransfer's hook): the
// record gets -1010 "Transfer to the client failed" and the bytes really sent (word 40), and
// is written; the trace says so. Nothing outside a request or after completion.
void recordFailedTransfer() {
  ServiceState &s = service();
  AccountingBlock *block = s.block;
  if (block == nullptr)
    return;
  s.block = nullptr;
  block->word[kAcctStatus] = kStatusTransferFailed;
  putMessage(block, kTransferFailedMessage, false);
  block->word[kAcctBytesSent] =
      s.sent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s.sent); // never wraps
  if (T0GetTraceFlag() != 0)
    (void)T0sxtrce(kTransferFailedMessage);
  (void)T0swbyt4(&block->word[kAcctStatus], 1); // as completion leaves it for the record
  (void)t0sxlog_(block);
}

} // namespace

void T0serviceBegin(AccountingBlock *block) {
  restorePipe();
  held().on = false;
  held().length = 0;
  service() = ServiceState{block, 0, kOrdaUnknown};
  T0setShortTransferHook(block != nullptr ? recordFailedTransfer : nullptr);
}

void T0servicePutRequest(AccountingBlock *block, const char *request, char pad) {
  if (block != nullptr)
    putRequest(block, request, pad);
}

namespace {

// Writes n bytes to the client and counts them. Returns n: a short write is reported, the
// record written, and the process ends without a trailer.
int writeClient(const void *data, int n) {
  const int got = T0ordawriteKnown(1, data, n, &service().client);
  quietenPipe();
  if (got > 0)
    service().sent += got;
  if (got != n)
    T0shortTransfer("sxsend", "t0ordawrite", n, got);
  return got;
}

// Writes the held bytes, if any (a short write ends the process, the write still marked as
// under way).
void writeHeld() {
  Held &h = held();
  if (h.length == 0)
    return;
  h.writing = 1;
  (void)writeClient(h.bytes, h.length);
  h.length = 0;
  h.writing = 0;
}

} // namespace

void T0sxhold(int on) {
  if (on == 0) {
    held().on = false;
    writeHeld();
  } else {
    held().on = true;
  }
}

int T0sxheldBytes(const unsigned char **bytes) {
  const Held &h = held();
  if (h.writing != 0 || h.length == 0)
    return 0;
  *bytes = h.bytes;
  return h.length;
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
  Held &h = held();
  if (h.on && *n > 0 && *n <= kHeldBytes && data != nullptr) {
    if (h.length + *n > kHeldBytes)
      writeHeld();
    std::memcpy(h.bytes + h.length, data, static_cast<size_t>(*n));
    if (h.length == 0)
      h.since = nowMillis();
    h.length = h.length + *n; // the bytes are in place
    if (nowMillis() - h.since >= gHeldMillis)
      writeHeld();
    return *n;
  }
  writeHeld();
  return writeClient(data, *n);
}

void t0sxdone_(AccountingBlock *block) {
  if (block == nullptr)
    return;
  T0sxhold(0); // what is held goes before the end marker
  int32_t code = block->word[kAcctStatus];
  (void)T0swbyt4(&block->word[kAcctStatus], 1);
  if (code != 0 && T0GetTraceFlag() != 0)
    t0sxtrce_(T0acctText(block, kAcctMessage), kAcctMessageLength);
  static const unsigned char kEndMarker[4] = {0, 0, 0, 0};
  (void)T0sxsend(4, kEndMarker);
  (void)T0sxsend(kAcctTrailerBytes, &block->word[kAcctTrailerFirst]);
  restorePipe();
  // The reply is out: the record is completion's to write from here on.
  if (service().block == block)
    service().block = nullptr;
  (void)t0sxlog_(block);
}

int T0sxdone(AccountingBlock *block) {
  if (block == nullptr)
    return -1;
  t0sxdone_(block);
  return 0;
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
  putRequest(block, text, '\0');
  return 0;
}

#ifdef TV_TEST_HOOKS
void T0sxSetHoldMillisForTest(int millis) { gHeldMillis = millis > 0 ? millis : kHeldMillis; }

void T0serviceResetForTest(void) {
  service() = ServiceState{};
  held().on = false;
  held().length = 0;
  T0setShortTransferHook(nullptr);
}
#endif

char *T0acctText(AccountingBlock *block, int word) {
  if (block == nullptr || word < 0 || word >= kAcctWords)
    return nullptr;
  return reinterpret_cast<char *>(&block->word[word]);
}
