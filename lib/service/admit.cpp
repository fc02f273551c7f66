// admit.cpp - admission and accounting: access lists by client address, user and project,
// the process-count throttle, and the binary accounting log "SERVER.LOG".
//
// Exports the operations of tv/admit.h. Process-wide state: the processor-clock reading
// taken when accounting starts (built on first use, kept until exit). No text is returned.
//
// All of it is switched by the environment: ORDA_LOGGING (present) turns on the access lists
// and the log, ORDA_THROTTLE (a decimal limit) the throttle. A request that names the
// loopback address and really comes from this machine is exempt from all three while
// ORDA_LOGGING is set.
#include "tv/admit.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <string>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "argstore.h"
#include "owners.h"
#include "report.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/daytime.h"
#include "tv/pathname.h"
#include "tv/shared.h"
#include "tv/trace.h"
#include "usercommon.h"

namespace {

constexpr const char *kUnit = "admit";

// An access-list line is read up to this many characters, a process-listing line up to
// this many.
constexpr int kListLineChars = 199;
constexpr int kPsLineChars = 499;

// Bytes of the accounting record.
constexpr size_t kRecordBytes = sizeof(AccountingBlock);

// Texts of a process listing that mark a running server.
const char *const kServerMarkers[] = {"serv", "aget", "gget", "AGET", "GGET"};

// Syntax that splits a dataset name at periods only.
const char *const kDotSyntax[kArgSyntaxSize] = {".", "~", "~", "~", "~", "~", "~", "~", "~", "~"};

// The processor-clock reading taken by t0sxlogi_ (the start of the request's processor time).
struct AccountingState {
  std::clock_t start = 0;
};

AccountingState &accounting() {
  static AccountingState state;
  return state;
}

bool loggingOn() { return std::getenv("ORDA_LOGGING") != nullptr; }

// True when this request is exempt: word 0 names the loopback address and descriptor 0 is
// local.
bool exemptRequest(const AccountingBlock *block) {
  T0Peer peer;
  (void)T0peerOf(0, &peer);
  return T0admitExempt(block->word[kAcctServerAddr], &peer) != 0;
}

// Owns a pipe from popen.
class Pipe {
public:
  explicit Pipe(FILE *f) : f_(f) {}
  ~Pipe() { (void)close(); }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  FILE *get() const { return f_; }
  // The status of pclose, or -1 when nothing is open.
  int close() {
    int status = -1;
    if (f_)
      status = pclose(f_);
    f_ = nullptr;
    return status;
  }

private:
  FILE *f_;
};

// A name that may be opened as a list: it holds no "/" and is not "." or "..".
bool bareFileName(const std::string &name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Comment lines of an access list: first character "*", "#" or a line feed.
bool commentLine(const char *line) { return line[0] == '*' || line[0] == '#' || line[0] == '\n'; }

// The first word of text: cut at the first character that is not a printing, non-blank one.
std::string firstWord(const char *text, size_t max) {
  size_t n = 0;
  while (n < max && text[n] != '\0' && std::isgraph(static_cast<unsigned char>(text[n])))
    ++n;
  return std::string(text, n);
}

// A positional value of a parse, or "ERROR" when the parse or the value is missing.
std::string positional(int handle, int position) {
  const char *value = nullptr;
  if (handle <= 0 || Tvargstr(handle, "", position, "ERROR", &value) < 0 || !value)
    return "ERROR";
  return value;
}

// The request's group and descriptor from words 10-39 (a group written S.G counts as G).
void groupAndDescriptor(const AccountingBlock *block, std::string &group, std::string &descriptor) {
  const char *field = reinterpret_cast<const char *>(&block->word[kAcctRequest]);
  const std::string request(field, strnlen(field, kAcctRequestLength));
  {
    T0Parse req(Tvargparse(request.c_str(), nullptr, nullptr));
    group = positional(req.handle(), 0);
    descriptor = positional(req.handle(), 1);
  }
  if (group.find('.') != std::string::npos) {
    T0Parse parts(Tvargparse(group.c_str(), kDotSyntax, nullptr));
    group = positional(parts.handle(), 1);
  }
}

// One kind of access list: its file suffix and its reader.
struct ListKind {
  const char *suffix;
  int (*read)(const char *name, int32_t value);
  int word;
};

// Traces one list read as "FILE <name>: <value> (<rc>)" and passes rc on.
int tracedRead(const char *name, const char *value, int rc) {
  char line[512];
  std::snprintf(line, sizeof line, "FILE %s: %s (%i)", name, value, rc);
  (void)T0sxtrce(line);
  return rc;
}

// A number as the list traces show it.
struct Number {
  char text[16];
  explicit Number(int32_t v) { std::snprintf(text, sizeof text, "%i", v); }
};

int readIp(const char *name, int32_t addr) {
  return tracedRead(name, Number(addr).text, procipfile(name, addr));
}

int readUsr(const char *name, int32_t user) {
  char text[sizeof user + 1] = {};
  std::memcpy(text, &user, sizeof user);
  return tracedRead(name, text, procusrfile(name, user));
}

int readPrj(const char *name, int32_t project) {
  return tracedRead(name, Number(project).text, procprjfile(name, project));
}

const ListKind kListKinds[] = {
    {"IP", readIp, kAcctClientAddr}, {"USR", readUsr, kAcctUser}, {"PRJ", readPrj, kAcctProject}};

// Reads the access lists. Returns true when every kind admits the request.
bool listsAdmit(AccountingBlock *block) {
  std::string group;
  std::string descriptor;
  groupAndDescriptor(block, group, descriptor);
  const std::string bases[3] = {group + "." + descriptor + ".", group + ".", "SERVER."};

  // A group or descriptor that would make a list name other than a bare file name is refused
  // before anything is opened.
  for (const ListKind &kind : kListKinds)
    for (const std::string &base : bases)
      if (!bareFileName(base + kind.suffix))
        return false;

  for (const ListKind &kind : kListKinds) {
    bool matched = false;
    bool listed = false;
    for (const std::string &base : bases) {
      const int rc = kind.read((base + kind.suffix).c_str(), block->word[kind.word]);
      if (rc == 0)
        matched = true;
      else if (rc > 0)
        listed = true;
    }
    if (!matched && listed)
      return false;
  }
  return true;
}

// The limit of ORDA_THROTTLE: true with the value when it is a decimal number (blanks
// around it allowed), false otherwise.
bool throttleLimit(long *limit) {
  const char *text = std::getenv("ORDA_THROTTLE");
  if (!text)
    return false;
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE)
    return false;
  while (*end == ' ' || *end == '\t')
    ++end;
  if (*end != '\0')
    return false;
  *limit = value;
  return true;
}

// Hundredths of a second of processor time since start, computed in 64 bits.
int32_t cpuHundredths(std::clock_t start) {
  const long long ticks = static_cast<long long>(std::clock()) - static_cast<long long>(start);
  const long long hundredths = ticks * 100 / static_cast<long long>(CLOCKS_PER_SEC);
  return static_cast<int32_t>(static_cast<uint32_t>(hundredths));
}

// The slot of TVENV_POSUC, when set to a number.
bool sharedSlot(int *slot) {
  const char *text = std::getenv("TVENV_POSUC");
  if (!text || !*text)
    return false;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || value < INT_MIN || value > INT_MAX)
    return false;
  *slot = static_cast<int>(value);
  return true;
}

// Attaches the shared user common of slot again (after a detach or in a new process).
void reattachSharedCommon(int slot) {
  void *at = T0shmat(slot, 0);
  if (at != reinterpret_cast<void *>(-1))
    t0posuc = static_cast<int32_t *>(at);
}

} // namespace

namespace {

// Reads the access list name line by line (comment lines skipped) until matches(line) holds.
// Returns 0 matched, 1 no line matched, -1 the list could not be opened.
template <typename Match> int scanList(const char *name, Match matches) {
  T0File f(opnit(name));
  if (!f.get())
    return -1;
  char line[kListLineChars + 1];
  while (std::fgets(line, sizeof line, f.get())) {
    if (!commentLine(line) && matches(line))
      return 0;
  }
  return 1;
}

} // namespace

extern "C" {

int T0admitExempt(int32_t word0, const T0Peer *peer) {
  if (word0 != t0lbaddrn_())
    return 0;
  if (!peer)
    return 1;
  switch (peer->kind) {
  case kPeerNotSocket:
  case kPeerLocal:
    return 1;
  case kPeerInet: {
    unsigned char first = 0;
    std::memcpy(&first, &peer->addr, 1); // network order: the first byte is the top octet
    return first == 127 ? 1 : 0;
  }
  default:
    return 0;
  }
}

int T0peerOf(int fd, T0Peer *peer) {
  if (!peer) {
    T0_REPORT_PARAM(kUnit, "missing T0Peer *peer - can't read the peer of fd %d", fd);
    return kBadParameter;
  }
  peer->kind = kPeerOther;
  peer->addr = 0;
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
    if (errno == ENOTSOCK || errno == EBADF)
      peer->kind = kPeerNotSocket;
    return 0;
  }
  if (sa.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&sa);
    peer->kind = kPeerInet;
    std::memcpy(&peer->addr, &in->sin_addr.s_addr, sizeof peer->addr);
  } else if (sa.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      peer->kind = kPeerInet;
      std::memcpy(&peer->addr, &in6->sin6_addr.s6_addr[12], sizeof peer->addr);
    } else if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
      peer->kind = kPeerLocal;
    }
  } else if (sa.ss_family == AF_UNIX) {
    peer->kind = kPeerLocal;
  }
  return 0;
}

FILE *opnit(const char *name) {
  if (!name || !bareFileName(name))
    return nullptr;
  const char *path = Tvpathname(name);
  if (!path)
    return nullptr;
  return std::fopen(path, "re");
}

int procipfile(const char *name, int32_t addr) {
  const in_addr_t client = static_cast<in_addr_t>(addr);
  return scanList(name, [client](const char *line) {
    const in_addr_t address = inet_addr(line);
    const char *blank = std::strchr(line, ' ');
    const in_addr_t mask = inet_addr(blank ? blank + 1 : "255.255.255.255");
    return (mask & client) == address;
  });
}

int verifyuser(const char *line, int32_t user) {
  if (!line)
    return 1;
  char text[sizeof user];
  std::memcpy(text, &user, sizeof user);
  const std::string want = firstWord(text, sizeof text);
  const std::string have = firstWord(line, std::strlen(line));
  if (want.empty() || have.empty())
    return 1; // an empty name never matches
  return want == have ? 0 : 1;
}

int procusrfile(const char *name, int32_t user) {
  return scanList(name, [user](const char *line) { return verifyuser(line, user) == 0; });
}

int procprjfile(const char *name, int32_t project) {
  return scanList(name, [project](const char *line) {
    // Leading digits as atoi reads them, kept to 32 bits.
    const long number = std::strtol(line, nullptr, 10);
    const uint32_t wire = htonl(static_cast<uint32_t>(number));
    return static_cast<int32_t>(wire) == project;
  });
}

int srvcount(void) {
  long limit = 0;
  if (!throttleLimit(&limit))
    return 0;
  Pipe ps(popen(T0prefixRootPath("/bin/ps -e"), "re"));
  if (!ps.get())
    return -1;
  long count = 0;
  char line[kPsLineChars + 1];
  while (std::fgets(line, sizeof line, ps.get())) {
    for (const char *marker : kServerMarkers) {
      if (std::strstr(line, marker)) {
        ++count;
        break;
      }
    }
  }
  // A shell that could not run the listing counts as a listing that could not be started.
  const int status = ps.close();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 126 ||
      WEXITSTATUS(status) == 127)
    return -1;
  return count >= limit ? 1 : 0;
}

int t0sxlogi_(AccountingBlock *block) {
  if (!block)
    return kBadParameter;
  if (!loggingOn())
    return 0;
  T0Peer peer;
  (void)T0peerOf(0, &peer);
  if (T0admitExempt(block->word[kAcctServerAddr], &peer))
    return 0;
  block->word[kAcctClientAddr] = peer.kind == kPeerInet ? peer.addr : 0;
  int cyd = 0;
  int iyd = 0;
  if (Tvgetday(&cyd) == 0)
    (void)Tvcydtoiyd(cyd, &iyd);
  block->word[kAcctDate] = iyd;
  int hms = 0;
  (void)Tvgettime(&hms);
  block->word[kAcctStartTime] = hms;
  accounting().start = std::clock();
  return 0;
}

int t0sxlog_(AccountingBlock *block) {
  if (!block)
    return kBadParameter;
  if (!loggingOn() || exemptRequest(block))
    return 0;
  int hms = 0;
  (void)Tvgettime(&hms);
  block->word[kAcctEndTime] = hms;
  block->word[kAcctCpuTime] = cpuHundredths(accounting().start);
  for (int w :
       {kAcctClientBytes, kAcctBytesSent, kAcctCpuTime, kAcctDate, kAcctStartTime, kAcctEndTime})
    (void)T0swbyt4(&block->word[w], 1);

  const char *path = Tvpathname("SERVER.LOG");
  T0Fd log(path ? ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666) : -1);
  if (log.get() < 0) {
    sxLoggingError(block);
    return 0;
  }
  const ssize_t written = ::write(log.get(), block, kRecordBytes);
  if (written != static_cast<ssize_t>(kRecordBytes))
    sxLoggingError(block);
  return 0;
}

void logErrAction(void) {
  if (!loggingOn())
    return;
  openlog("quellin", LOG_CONS, LOG_USER);
  syslog(LOG_LOCAL1 | LOG_WARNING, "Unable to write ORDA log record: %m");
  closelog();
}

void sxLoggingError(AccountingBlock *) {
  if (!loggingOn())
    return;
  const int failure = errno; // the fault the child reports
  int slot = 0;
  const bool shared = sharedSlot(&slot);
  if (shared && t0posuc && shmdt(t0posuc) == 0)
    t0posuc = nullptr;
  const pid_t child = fork();
  if (shared)
    reattachSharedCommon(slot);
  if (child == 0) {
    // The child reports and leaves at once; it never writes to the client.
    ::close(0);
    ::close(1);
    errno = failure;
    logErrAction();
    _exit(1);
  }
  errno = failure;
}

void crump(AccountingBlock *block, int reason) {
  if (block) {
    (void)t0sxlogi_(block);
    if (reason == kCrumpBusy)
      (void)T0sxSetStatus(block, kAdmitBusy, "Server busy, try again later");
    else
      (void)T0sxSetStatus(block, kAdmitRefused, "Accounting data was not valid");
    t0sxdone_(block);
  }
  std::exit(0);
}

int t0vserv_(AccountingBlock *block) {
  if (!block)
    return kBadParameter;
  try {
    if (loggingOn()) {
      if (exemptRequest(block))
        return 0;
      (void)t0sxlogi_(block);
      if (!listsAdmit(block))
        crump(block, kCrumpInvalid);
    }
    if (std::getenv("ORDA_THROTTLE") && srvcount() != 0)
      crump(block, kCrumpBusy);
  } catch (const std::bad_alloc &) {
    // Without memory the lists cannot be read: the request is not admitted.
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
    crump(block, kCrumpInvalid);
  }
  return 0;
}

#ifdef TV_TEST_HOOKS
void T0admitResetForTest(void) { accounting() = AccountingState{}; }
#endif

} // extern "C"
