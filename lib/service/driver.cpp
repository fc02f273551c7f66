// driver.cpp - the pieces the directory servers' drivers share: the request frame
// (T0drvserve), the formatted trace line and comment card, the argument decimal, the option
// fetches, the range filter and the position walk, and the request's deadline. Exports the
// operations of tv/driver.h; the owners of the lookup texts and the file list are file-local.
// Nothing is kept between requests.
//
// The deadline: T0drvserve gives every request TVDEADLINE seconds (default 300). When they
// have passed, the walk stops between files (T0drvnext) and the frame completes with -40
// "Request took too long", after the images already sent. An alarm at the deadline
// interrupts a step that is blocked in the system (its call fails with EINTR); when the
// request has still not completed a grace period later, the second alarm sends the end
// marker and the trailer with -40 itself and ends the process.
#include "tv/driver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <limits>
#include <new>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "argstore.h"
#include "diag.h"
#include "namedfile.h"
#include "nearest.h"
#include "report.h"
#include "spine.h"
#include "tv/admit.h"
#include "tv/argconv.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/dataset.h"
#include "tv/diag.h"
#include "tv/filemask.h"
#include "tv/reply.h"
#include "tv/trace.h"
#include "tv/vec.h"

namespace {

constexpr const char *kUnit = "driver";

// The keywords the option fetches read, as fetch patterns ("TIM.E": at least TIM, at most
// TIME). Start-up reads TRACE (trace.cpp).
constexpr const char kKeyTrace[] = "TRACE";
constexpr const char kKeyDay[] = "DAY";
constexpr const char kKeyTime[] = "TIM.E";
constexpr const char kKeySs[] = "SS";
constexpr const char kKeyBand[] = "BAN.D";
constexpr const char kKeyAux[] = "AUX";

// How the values of a known keyword are converted by its fetch.
enum class ValueKind { kAny, kInteger, kDay, kTime, kBand };

struct KnownKeyword {
  const char *pattern; // the fetch pattern
  const char *name;    // the keyword written out
  ValueKind kind;
  const char *valid; // what a valid value looks like (null: any)
};
const KnownKeyword kKnownKeywords[] = {
    {kKeyTrace, "TRACE", ValueKind::kInteger, "an integer such as 1"},
    {kKeyDay, "DAY", ValueKind::kDay,
     "a year and day of year such as 2005123, or a date such as 2005/5/3 or 3/MAY/2005"},
    {kKeyTime, "TIME", ValueKind::kTime, "a time hh[:mm[:ss]] from 0:00 to 24:00, such as 10:00"},
    {kKeySs, "SS", ValueKind::kInteger, "an integer such as 1"},
    {kKeyBand, "BAND", ValueKind::kBand, "ALL or a band number such as 1"},
    {kKeyAux, "AUX", ValueKind::kAny, nullptr},
};

// A known keyword counts as probably meant when at most this many edits away from the unknown
// one, and fewer than half the length of the longer of the two.
constexpr size_t kNearKeyword = 2;

bool IsNear(std::string_view known, std::string_view name) {
  const size_t d = T0editDistance(known, name);
  return d <= kNearKeyword && 2 * d <= std::max(known.size(), name.size());
}

// What a conversion fault code means, for a cause.
struct FaultText {
  int code;
  const char *text;
};
const FaultText kFaultTexts[] = {
    {-101, "not a number"},
    {-102, "has a fraction"},
    {-103, "outside 32 bits"},
    {-109, "empty"},
    {-111, "bad hexadecimal"},
    {-113, "hexadecimal too large"},
    {-301, "not a date form"},
    {-303, "not a calendar date"},
    {-309, "empty"},
    {-321, "invalid year"},
    {-323, "year too large"},
    {-331, "invalid month name"},
    {-341, "invalid month"},
    {-343, "month outside 1-12"},
    {-351, "day missing or invalid"},
    {-353, "day outside the month"},
    {-363, "day of year outside 1-365, or 1-366 in a leap year"},
    {-401, "not a time form"},
    {-403, "does not fit hhmmss"},
    {-409, "empty"},
    {-421, "invalid hours"},
    {-423, "hours too large"},
    {-431, "invalid minutes"},
    {-433, "minutes too large"},
    {-441, "invalid seconds"},
    {-443, "seconds too large"},
};

const char *FaultOf(int code) {
  for (const FaultText &f : kFaultTexts)
    if (f.code == code)
      return f.text;
  return "rejected";
}

// Why the value text of a keyword of kind is rejected by its fetch, or null when it is not.
const char *Rejects(ValueKind kind, const char *text) {
  int number = 0;
  switch (kind) {
  case ValueKind::kAny:
    return nullptr;
  case ValueKind::kBand:
    if (std::strncmp(text, "ALL", 3) == 0)
      return nullptr;
    [[fallthrough]];
  case ValueKind::kInteger: {
    const int rc = Tvstrtoint(text, &number);
    return rc < 0 ? FaultOf(rc) : nullptr;
  }
  case ValueKind::kDay: {
    const int rc = Tvstrtoiyd(text, &number);
    return rc < 0 ? FaultOf(rc) : nullptr;
  }
  case ValueKind::kTime: {
    const int rc = Tvstrtoihr(text, &number);
    if (rc < 0)
      return FaultOf(rc);
    return number < kDrvMinTime || number > kDrvMaxTime ? "outside 0:00-24:00" : nullptr;
  }
  }
  return nullptr;
}

// The check of one parse (T0drvcheck). Throws std::bad_alloc.
int Check(const TvArgList &list, T0DrvFindingFn found, void *ctx) {
  int findings = 0;
  for (int i = 1; i < list.ngroups; ++i) {
    const TvKwArg &g = list.groups[i];
    if (T0isQuoteGroup(g) || g.values == nullptr || g.count < 1 || g.values[0] == nullptr ||
        g.values[0][0] == '\0')
      continue;
    const char *name = g.values[0];
    const KnownKeyword *known = nullptr;
    for (const KnownKeyword &k : kKnownKeywords)
      if (T0keycmp(k.pattern, name) == 0)
        known = &k;
    std::string text;
    if (known == nullptr) {
      std::vector<std::string> names;
      for (const KnownKeyword &k : kKnownKeywords)
        names.emplace_back(k.name);
      const std::vector<std::string> nearest = T0nearestNames(name, names, 1);
      text = std::string("keyword \"") + name + "\" is not one the servers read (" +
             T0drvkeywords() + ")";
      if (!nearest.empty() && IsNear(nearest[0], name))
        text += "; did you mean " + nearest[0] + "?";
      ++findings;
      if (found(ctx, "keyword", text.c_str()) != 0)
        return findings;
      continue;
    }
    for (int v = 1; v < g.count; ++v) {
      const char *value = g.values[v];
      if (value == nullptr || std::strcmp(value, "x") == 0)
        continue; // not given: the default is used
      const char *why = Rejects(known->kind, value);
      if (why == nullptr)
        continue;
      text = std::string(known->name) + " value \"" + value + "\" does not convert (" + why +
             "); a valid " + known->name + " is " + known->valid;
      ++findings;
      if (found(ctx, "value", text.c_str()) != 0)
        return findings;
    }
  }
  return findings;
}

// Says that a BAND value that converts lies outside low..high (one that does not convert was
// said by the request's check).
void SayBandRange(const char *text, int low, int high) {
  if (text != nullptr && Rejects(ValueKind::kBand, text) == nullptr)
    (void)T0diag("value",
                 "BAND value \"%s\" is outside %d-%d; a valid BAND is ALL or a band "
                 "number from %d to %d",
                 text, low, high, low, high);
}

// Says a finding of the request's check as a cause; stops the check when no more is heard.
int SayFinding(void *, const char *kind, const char *text) {
  (void)T0diag(kind, "%s", text);
  return T0diagOn() != 0 ? 0 : 1;
}

// Lower bound above upper bound: the fetch makes no range test.
constexpr int kNoRangeLow = 1;
constexpr int kNoRangeHigh = 0;

// The texts the dataset lookup hands over; released when the request ends.
struct DatasetTexts {
  char *group = nullptr;
  char *descriptor = nullptr;
  char *type = nullptr;
  char *format = nullptr;
  char *mask = nullptr;
  char *info = nullptr;
  char *comment = nullptr;
  DatasetTexts() = default;
  DatasetTexts(const DatasetTexts &) = delete;
  DatasetTexts &operator=(const DatasetTexts &) = delete;
  ~DatasetTexts() {
    for (char *t : {group, descriptor, type, format, mask, info, comment})
      std::free(t);
  }
};

// The dataset's file list; released when the request ends.
struct FileList {
  char **vec = nullptr;
  FileList() = default;
  FileList(const FileList &) = delete;
  FileList &operator=(const FileList &) = delete;
  ~FileList() {
    if (vec != nullptr)
      (void)VecOld(vec);
  }
};

// The parsed request (current since start-up) and the request copy; released at the end.
struct StartupOwner {
  char *request = nullptr;
  ~StartupOwner() {
    (void)Tvargfree(0);
    std::free(request);
  }
};

constexpr long kDefaultDeadline = 300;   // seconds, when TVDEADLINE is unset or not valid
constexpr long kLongestDeadline = 86400; // seconds; TVDEADLINE above this is not valid
// Seconds between the deadline and the backstop: longer than a granule scan's own bound (30
// seconds), so that the backstop never cuts a step that ends by itself.
constexpr unsigned kDefaultGrace = 60;
constexpr const char kTooLongMessage[] = "Request took too long";

// The running request, as the deadline and the refusal trace need it. Set up by
// RequestScope when T0drvserve starts a request and cleared when it ends; the SIGALRM
// handler reads it, so everything it touches is a plain value or a sig_atomic_t.
struct RequestState {
  volatile sig_atomic_t armed = 0;      // a request is running under its deadline
  volatile sig_atomic_t alarms = 0;     // alarms received during the request
  volatile sig_atomic_t expired = 0;    // the deadline has passed
  volatile sig_atomic_t completing = 0; // the completion (T0sxdone) has begun
  long seconds = 0;                     // the deadline, in seconds from the start
  struct timespec end = {};             // the deadline on the monotonic clock
  unsigned grace = kDefaultGrace;       // seconds from the deadline to the backstop
  AccountingBlock *block = nullptr;     // the request's block (the backstop's trailer)
  const char *self = "";                // the server's self-name (trace lines)
};

RequestState &request() {
  static constinit RequestState r; // constant-initialised: no guard, safe to reach from the handler
  return r;
}

// TVDEADLINE in seconds: a decimal number from 1 to kLongestDeadline, else the default.
long DeadlineSeconds() {
  const char *text = std::getenv("TVDEADLINE");
  if (text == nullptr || *text == '\0')
    return kDefaultDeadline;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < 1 || v > kLongestDeadline)
    return kDefaultDeadline;
  return v;
}

constexpr int kBackstopWaitMillis = 5000; // longest wait of the backstop for a full socket

// Writes all n bytes of data to descriptor 1 with write(2) and poll(2) alone (the backstop's
// send; the socket may be non-blocking). Gives up when descriptor 1 stays full.
void WriteAll(const unsigned char *data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(1, data, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {1, POLLOUT, 0};
      if (::poll(&p, 1, kBackstopWaitMillis) <= 0)
        return;
      continue;
    }
    if (w <= 0)
      return;
    data += w;
    n -= static_cast<size_t>(w);
  }
}

// The backstop's completion, from inside the signal handler: the reply bytes held back
// (T0sxhold) when no write of them was under way, then the end marker and the trailer
// (words 41-63 of the block as they stand, word 42 -40 in big-endian order, the message
// NUL-padded), as T0sxdone would send them. No trace line and no accounting record: neither
// can be written safely from a signal handler.
void SendTooLongTrailer(const AccountingBlock &block) {
  const unsigned char *heldBytes = nullptr;
  const int heldLength = T0sxheldBytes(&heldBytes);
  if (heldLength > 0) // the images held back go before the trailer
    WriteAll(heldBytes, static_cast<size_t>(heldLength));
  unsigned char out[4 + kAcctTrailerBytes] = {};
  AccountingBlock copy = block;
  int32_t code = kDrvStatusTooLong;
  (void)T0swbyt4(&code, 1);
  copy.word[kAcctStatus] = code;
  char *field = reinterpret_cast<char *>(&copy.word[kAcctMessage]);
  std::memset(field, 0, kAcctMessageLength);
  std::memcpy(field, kTooLongMessage, sizeof kTooLongMessage - 1);
  std::memcpy(out + 4, &copy.word[kAcctTrailerFirst], kAcctTrailerBytes);
  WriteAll(out, sizeof out);
}

// SIGALRM during a request. The first alarm marks the deadline passed (the blocked call it
// interrupted fails with EINTR) and sets the backstop; the second completes and ends.
void OnAlarm(int) {
  RequestState &r = request();
  if (r.armed == 0)
    return;
  const int saved = errno;
  r.expired = 1;
  r.alarms = r.alarms + 1;
  if (r.alarms == 1) {
    (void)::alarm(r.grace > 0 ? r.grace : 1);
    errno = saved;
    return;
  }
  if (r.completing == 0 && r.block != nullptr)
    SendTooLongTrailer(*r.block);
  ::_exit(0);
}

// Traces a named file the library refused to open because it is not a regular file. A
// refusal met while writing that very line (the trace file itself) is not traced again.
void TraceRefusedFile(const char *path) {
  static bool tracing = false;
  if (tracing)
    return;
  tracing = true;
  T0drvtrace("%s   NOT A REGULAR FILE, NOT OPENED: %s", request().self, path ? path : "");
  tracing = false;
}

// Traces a cause said on the notes channel (or that would have been, without one).
void TraceDiag(const char *kind, const char *text) {
  T0drvtrace("%s   DIAG %s: %s", request().self, kind, text);
}

// Arms the deadline, its alarm, the refusal trace and the causes' trace for one request;
// disarms them when the request ends, restoring the previous SIGALRM action and hooks.
class RequestScope {
public:
  RequestScope(const char *self, AccountingBlock *block) {
    RequestState &r = request();
    r.seconds = DeadlineSeconds();
    (void)::clock_gettime(CLOCK_MONOTONIC, &r.end);
    r.end.tv_sec += static_cast<time_t>(r.seconds);
    r.alarms = 0;
    r.expired = 0;
    r.completing = 0;
    r.block = block;
    r.self = self;
    previousHook_ = T0setNamedRefusalHook(TraceRefusedFile);
    previousDiagHook_ = T0setDiagHook(nullptr);
    struct sigaction sa {};
    sa.sa_handler = OnAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the alarm interrupts a blocked call
    haveAction_ = ::sigaction(SIGALRM, &sa, &previousAction_) == 0;
    r.armed = 1;
    (void)::alarm(static_cast<unsigned>(r.seconds));
  }
  ~RequestScope() {
    RequestState &r = request();
    (void)::alarm(0);
    r.armed = 0;
    if (haveAction_)
      (void)::sigaction(SIGALRM, &previousAction_, nullptr);
    (void)T0setNamedRefusalHook(previousHook_);
    (void)T0setDiagHook(previousDiagHook_);
    r.block = nullptr;
    r.self = "";
  }
  RequestScope(const RequestScope &) = delete;
  RequestScope &operator=(const RequestScope &) = delete;

  // Once start-up has read TRACE: with the trace on, every cause said is traced too.
  void TraceCauses() {
    if (T0GetTraceFlag() != 0)
      (void)T0setDiagHook(TraceDiag);
  }

private:
  struct sigaction previousAction_ {};
  bool haveAction_ = false;
  T0NamedRefusalHook previousHook_ = nullptr;
  T0DiagHook previousDiagHook_ = nullptr;
};

// True (with the status -40 in the block and a trace line) when the deadline has passed.
bool TooLong(const char *self, AccountingBlock *block) {
  if (T0drvexpired() == 0)
    return false;
  T0drvtrace("%s   DEADLINE OF %ld SECONDS PASSED", self, request().seconds);
  T0sxSetStatus(block, kDrvStatusTooLong, kTooLongMessage);
  return true;
}

// Completes the request once (T0sxdone), telling the backstop that completion has begun.
void Complete(AccountingBlock *block) {
  request().completing = 1;
  T0sxdone(block);
}

// A text output of the lookup, or the empty text when the lookup did not produce it.
const char *Text(const char *t) { return t != nullptr ? t : ""; }

// True for the lookup failures that end before any table line is read (no request words,
// no table, no memory): the dataset's texts are then empty rather than looked up.
bool LookupEndedEarly(int rc) {
  switch (rc) {
  case kDsNoRequest:
  case kDsBadRequest:
  case kDsNoGroup:
  case kDsNoDescriptor:
  case kDsNoMemory:
  case kDsNoTable:
  case kDsCannotOpen:
  case kOutOfMemory:
  case kBadParameter:
    return true;
  default:
    return false;
  }
}

// The directory of a mask with a "/" that holds no pattern character: the part before the
// last "/" ahead of the first "*", "?", "[" or "\\" ("/" for a mask at the root, "." when a
// pattern character comes before any "/").
std::string FixedDirectory(const std::string &mask) {
  const size_t pattern = mask.find_first_of("*?[\\");
  const size_t slash = mask.rfind('/', pattern == std::string::npos ? std::string::npos : pattern);
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? std::string("/") : mask.substr(0, slash);
}

// Says why the dataset's mask gave no file to walk: its directory is missing or cannot be
// read, it matches nothing, or the names it matches (listed of them) are none the server
// takes.
void SayNoFiles(const char *mask, int listed) {
  if (T0diagOn() == 0)
    return;
  try {
    const std::string m = mask;
    if (m.empty()) {
      (void)T0diag("mask", "the dataset's mask is empty");
      return;
    }
    if (listed > 0) {
      (void)T0diag("mask", "the mask %s reaches %d files and none has a name this server lists",
                   mask, listed);
      return;
    }
    if (m.find('/') == std::string::npos) {
      const char *tvpath = std::getenv("TVPATH");
      if (tvpath == nullptr)
        (void)T0diag("mask", "the mask %s is looked for along TVPATH, which is unset", mask);
      else
        (void)T0diag("mask", "the mask %s reaches no file in any directory of TVPATH=%s", mask,
                     tvpath);
      return;
    }
    const std::string dir = FixedDirectory(m);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT)
        (void)T0diag("mask", "the directory %s of the mask %s does not exist", dir.c_str(), mask);
      else
        (void)T0diag("mask", "the directory %s of the mask %s cannot be reached: %s", dir.c_str(),
                     mask, std::strerror(errno));
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      (void)T0diag("mask", "%s in the mask %s is not a directory", dir.c_str(), mask);
      return;
    }
    if (DIR *d = ::opendir(dir.c_str())) {
      (void)::closedir(d);
    } else {
      (void)T0diag("mask", "the directory %s of the mask %s cannot be read: %s", dir.c_str(), mask,
                   std::strerror(errno));
      return;
    }
    (void)T0diag("mask", "the mask %s reaches no file", mask);
  } catch (const std::bad_alloc &) {
  }
}

enum class Outcome {
  kFailed, // the status is in the block; complete and stop
  kWalked  // the walk ran; complete according to the number of images sent
};

// Everything between start-up and completion. *sent gets the number of images sent.
// Throws std::bad_alloc when memory runs out (the walk's own kOutOfMemory included).
Outcome Frame(const char *self, const char *banner, char **argv, int (*keep)(const char *),
              T0DrvWalkFn walk, void *ctx, AccountingBlock *block, const char *request, int *sent) {
  // The flag as start-up left it: it read TRACE from this request, and turned the trace off
  // when the trace file could not be written.
  T0drvtrace("%s   %s Trace Level = %d", self, banner, T0GetTraceFlag());
  if (T0diagOn() != 0) // the request as the options will read it: unknown keywords, bad values
    (void)T0drvcheck(0, SayFinding, nullptr);
  if (TooLong(self, block))
    return Outcome::kFailed;
  T0sxSetRequestWords(block, request);
  block->word[kAcctService] = T0drvdecimal(argv[5]);
  block->word[kAcctUser] = T0drvdecimal(argv[3]);
  // Admission ran once, in start-up, after the redirections were loaded.

  DatasetTexts ds;
  int32_t firstLimit = 0, lastLimit = 0;
  int realtime = 0;
  const int rc = T0sxdatasetinfo(request, &ds.group, &ds.descriptor, &ds.type, &ds.format, &ds.mask,
                                 &ds.info, &ds.comment, &firstLimit, &lastLimit, &realtime);
  if (ds.mask == nullptr || LookupEndedEarly(rc)) // no table line was read
    T0drvtrace("%s   DATASET LOOKUP FAILED: status = %d", self, rc);
  T0drvtrace("%s   group = %s", self, Text(ds.group));
  T0drvtrace("%s   dataset = %s", self, Text(ds.descriptor));
  T0drvtrace("%s   type = %s", self, Text(ds.type));
  T0drvtrace("%s   format = %s", self, Text(ds.format));
  T0drvtrace("%s   mask = %s", self, Text(ds.mask));
  T0drvtrace("%s   info = %s", self, Text(ds.info));
  T0drvtrace("%s   comment = %s", self, Text(ds.comment));
  T0drvtrace("%s   Request = %s", self, request);
  T0drvtrace("%s   Dataset = %s", self, Text(ds.group));
  T0drvtrace("%s   File Mask = %s", self, Text(ds.mask));
  if (TooLong(self, block))
    return Outcome::kFailed;

  FileList files;
  files.vec = T0GetMaskFileList(Text(ds.mask));
  if (files.vec == nullptr) {
    if (rc == kDsFound)
      SayNoFiles(Text(ds.mask), 0);
    T0sxSetStatus(block, kDrvStatusNoImages, "No images satisfy selection criteria");
    return Outcome::kFailed;
  }
  std::vector<const char *> kept;
  for (char **f = files.vec; *f != nullptr; ++f)
    if (keep == nullptr || keep(*f) != 0)
      kept.push_back(*f);
  const int n = static_cast<int>(kept.size());
  if (n == 0 && rc == kDsFound)
    SayNoFiles(Text(ds.mask), VecLen(files.vec));
  T0drvtrace("%s   Number of file found = %d", self, n);
  for (int i = 0; i < n; ++i)
    T0drvtrace("%s   file %d = %s", self, i, kept[static_cast<size_t>(i)]);
  if (TooLong(self, block))
    return Outcome::kFailed;

  T0DrvRequest req{};
  req.self = self;
  req.block = block;
  req.request = request;
  req.group = Text(ds.group);
  req.descriptor = Text(ds.descriptor);
  req.type = Text(ds.type);
  req.format = Text(ds.format);
  req.mask = Text(ds.mask);
  req.info = Text(ds.info);
  req.comment = Text(ds.comment);
  req.kept = kept.data();
  req.nkept = n;
  const int result = walk(ctx, &req);
  if (result == kOutOfMemory)
    throw std::bad_alloc();
  if (TooLong(self, block)) // what was sent stays sent
    return Outcome::kFailed;
  if (result < 0)
    return Outcome::kFailed;
  *sent = result;
  return Outcome::kWalked;
}

} // namespace

extern "C" {

int T0drvserve(const char *self, const char *banner, int argc, char **argv,
               int (*keep)(const char *name), T0DrvWalkFn walk, void *ctx) {
  if (self == nullptr || banner == nullptr || walk == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing self-name, banner or walk - can't serve the request");
    return kBadParameter;
  }
  // The dispatcher passes eight entries; missing ones count as empty texts.
  static char empty[] = "";
  char *args[8];
  for (int i = 0; i < 8; ++i)
    args[i] = argv != nullptr && i < argc && argv[i] != nullptr ? argv[i] : empty;

  AccountingBlock block{};
  RequestScope scope(self, &block);
  StartupOwner owner;
  if (T0InitLocalServer(self, 8, args, &block, &owner.request) != 0) {
    // Start-up failed: its code and message are in the block; nothing more to do.
    Complete(&block);
    return 0;
  }
  scope.TraceCauses();
  bool done = false;
  try {
    int sent = 0;
    const Outcome outcome =
        Frame(self, banner, args, keep, walk, ctx, &block, owner.request, &sent);
    if (outcome == Outcome::kWalked && sent == 0)
      T0sxSetStatusNulPadded(&block, kDrvStatusNoImages,
                             "No images satisfy the selection criteria");
    done = true;
    Complete(&block);
    if (outcome == Outcome::kWalked && sent > 0)
      T0drvtrace("%s   exit", self);
  } catch (const std::bad_alloc &) {
    if (!done) {
      T0sxSetStatus(&block, kOutOfMemory, "Out of memory");
      Complete(&block);
    }
  }
  return 0;
}

void T0drvtrace(const char *fmt, ...) {
  if (fmt == nullptr || T0GetTraceFlag() == 0) // nothing would be written: spare the formatting
    return;
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0)
    return;
  if (static_cast<size_t>(n) < sizeof small) {
    (void)T0sxtrce(small);
    return;
  }
  try {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    (void)T0sxtrce(big.c_str());
  } catch (const std::bad_alloc &) {
    (void)T0sxtrce(small); // the line cut to what fits
  }
}

int T0drvcard(char *area, int maxCards, int *count, const char *fmt, ...) {
  if (area == nullptr || count == nullptr || fmt == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing card area, count or format");
    return kBadParameter;
  }
  const int capacity = maxCards < kMaxCards ? maxCards : kMaxCards;
  if (*count < 0 || *count >= capacity)
    return -1;
  char text[kCardLength + 1];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap); // a longer text keeps its first 80 characters
  va_end(ap);
  if (AddCard(text, area, kCardLength, *count) != 0)
    return -1;
  ++*count;
  return 0;
}

int32_t T0drvdecimal(const char *text) { return T0decimal32(text); }

int T0drvreduceday(int value) {
  if (value > 1999999)
    return ((value / 1000) % 1900) * 1000 + value % 1000;
  return value % 100000;
}

int T0drvrejects(const T0DrvRange *range, int value) {
  if (range == nullptr || range->count <= 0)
    return 0;
  return value < range->first || value > range->last ? 1 : 0;
}

int T0drvtimeopt(T0DrvRange *range) {
  if (range == nullptr)
    return kBadParameter;
  *range = {Tvargnum(0, kKeyTime), -1, -1};
  if (range->count != 0) {
    (void)Tvargihr(0, kKeyTime, 1, -1, kDrvMinTime, kDrvMaxTime, &range->first, nullptr);
    (void)Tvargihr(0, kKeyTime, 2, range->first, kDrvMinTime, kDrvMaxTime, &range->last, nullptr);
  }
  return range->count;
}

int T0drvdayopt(T0DrvRange *range) {
  if (range == nullptr)
    return kBadParameter;
  *range = {Tvargnum(0, kKeyDay), -1, -1};
  if (range->count != 0) {
    (void)Tvargiyd(0, kKeyDay, 1, -1, kNoRangeLow, kNoRangeHigh, &range->first, nullptr);
    (void)Tvargiyd(0, kKeyDay, 2, range->first, kNoRangeLow, kNoRangeHigh, &range->last, nullptr);
    range->first = T0drvreduceday(range->first);
    range->last = T0drvreduceday(range->last);
  }
  return range->count;
}

int T0drvssopt(T0DrvRange *range) {
  if (range == nullptr)
    return kBadParameter;
  *range = {Tvargnum(0, kKeySs), -1, -1};
  if (range->count != 0) {
    (void)Tvargint(0, kKeySs, 1, -1, kNoRangeLow, kNoRangeHigh, &range->first, nullptr);
    (void)Tvargint(0, kKeySs, 2, range->first, kNoRangeLow, kNoRangeHigh, &range->last, nullptr);
  }
  return range->count;
}

int T0drvauxopt(void) {
  const char *aux = nullptr;
  (void)Tvargstr(0, kKeyAux, 1, "NO", &aux);
  return aux != nullptr && std::strncmp(aux, "YES", 3) == 0 ? 1 : 0;
}

int T0drvbands(int maxBand, int lastFromFirst, int *first, int *last) {
  if (first == nullptr || last == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing band output");
    return kBadParameter;
  }
  *first = 1;
  *last = maxBand;
  if (Tvargnum(0, kKeyBand) < 1)
    return kDrvBandsAbsent;
  const char *bands = nullptr;
  (void)Tvargstr(0, kKeyBand, 1, "ALL", &bands);
  if (bands != nullptr && std::strncmp(bands, "ALL", 3) == 0)
    return kDrvBandsAll;
  int b = 0, e = 0;
  const char *text = nullptr;
  if (Tvargint(0, kKeyBand, 1, 0, 1, maxBand, &b, &text) < 0) {
    SayBandRange(text, 1, maxBand);
    return kDrvStatusBadBand;
  }
  const int low = lastFromFirst != 0 ? b : 1;
  if (Tvargint(0, kKeyBand, 2, b, low, maxBand, &e, &text) < 0) {
    SayBandRange(text, low, maxBand);
    return kDrvStatusBadBand;
  }
  *first = b;
  *last = e;
  return kDrvBandsGiven;
}

const char *T0drvkeywords(void) {
  static const std::string names = [] {
    std::string all;
    for (const KnownKeyword &k : kKnownKeywords)
      all += (all.empty() ? "" : ", ") + std::string(k.name);
    return all;
  }();
  return names.c_str();
}

int T0drvcheck(int handle, T0DrvFindingFn found, void *ctx) {
  const TvArgList *list = T0argptr(handle);
  if (list == nullptr || found == nullptr)
    return kBadParameter;
  try {
    return Check(*list, found, ctx);
  } catch (const std::bad_alloc &) {
    return kOutOfMemory;
  }
}

int T0drvpositions(int n, AccountingBlock *block, T0DrvWalk *walk) {
  if (block == nullptr || walk == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing block or walk - can't read the positions");
    return kBadParameter;
  }
  *walk = T0DrvWalk{};
  const char *btext = nullptr;
  int b = 0;
  const int rc = Tvargint(0, " ", 2, 0, kDrvMinPosition, n, &b, &btext);
  if (btext != nullptr && std::strcmp(btext, "ALL") == 0) {
    walk->first = 1;
    walk->last = n;
    walk->step = 1;
  } else if (rc < 0) {
    T0sxSetStatus(block, kDrvStatusNoImages, "Invalid Beginning Position");
    return kDrvStatusNoImages;
  } else if (b > 0) {
    int e = 0;
    if (Tvargint(0, " ", 3, b, b, kDrvMaxPosition, &e, nullptr) < 0) {
      T0sxSetStatus(block, kDrvStatusNoImages, "Invalid Ending Position");
      return kDrvStatusNoImages;
    }
    walk->first = b;
    walk->last = e > n ? n : e;
    walk->step = 1;
  } else { // counting back from the last name
    walk->last = b + n < 1 ? 1 : b + n;
    if (b == 0) {
      walk->once = 1;
      walk->last = 1;
    }
    walk->first = n;
    walk->step = -1;
  }
  walk->cursor = static_cast<int64_t>(walk->first) * walk->step;
  return 0;
}

int T0drvexpired(void) {
  RequestState &r = request();
  if (r.armed == 0)
    return 0;
  if (r.expired != 0)
    return 1;
  struct timespec now {};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return 0;
  if (now.tv_sec > r.end.tv_sec || (now.tv_sec == r.end.tv_sec && now.tv_nsec >= r.end.tv_nsec))
    r.expired = 1;
  return r.expired != 0 ? 1 : 0;
}

int T0drvnext(T0DrvWalk *walk, int *position) {
  if (walk == nullptr || position == nullptr || (walk->step != 1 && walk->step != -1))
    return 0;
  if (T0drvexpired() != 0) // the request's time is up: no further file
    return 0;
  if (walk->cursor > static_cast<int64_t>(walk->last) * walk->step)
    return 0;
  *position = static_cast<int>(walk->step * walk->cursor);
  ++walk->cursor;
  return 1;
}

#ifdef TV_TEST_HOOKS
void T0drvSetGraceForTest(unsigned seconds) { // 0: the default again
  request().grace = seconds > 0 ? seconds : kDefaultGrace;
}
#endif

int T0drvbyhand(const char *name, const char *version, int argc, char *const argv[]) {
  if (name == nullptr)
    name = "server";
  const char *first = argc > 1 && argv != nullptr && argv[1] != nullptr ? argv[1] : "";
  const bool asked = std::strcmp(first, "--help") == 0 || std::strcmp(first, "--version") == 0;
  if (argc == 2 && std::strcmp(first, "--version") == 0) {
    std::printf("%s %s\n", name, version != nullptr ? version : "");
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 8 && !asked && ::isatty(1) == 0)
    return -1;
  std::fprintf(stderr,
               "usage: %s (started by a launcher)\n"
               "       %s --version\n"
               "%s answers one image-directory request: a launcher passes it eight arguments\n"
               "(name, server address, mode, user, project, service, client bytes, request\n"
               "text) and the client's connection on descriptors 0 and 1, where it writes a\n"
               "binary reply. To ask it by hand and read the reply as a table:\n"
               "  orda-list --exec %s REQUEST...\n",
               name, name, name, name);
  return 2;
}

} // extern "C"
