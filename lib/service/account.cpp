// account.cpp - accounting: the client's peer and its exemption, the accounting record's
// start and end, and its write to the binary log "SERVER.LOG" (see tv/admit.h).
//
// Exports t0sxlogi_, t0sxlog_, T0acctrecordtohost, t0lbaddrn_, T0admitExempt, T0peerOf,
// T0peerOfText, T0clientPeer, sxLoggingError, logErrAction
// and the private T0loggingOn / T0exemptRequest (account.h). Process-wide state: the
// processor-clock reading taken when accounting starts (built on first use, kept until exit). The
// record is written by completion (service.cpp), below admission, which starts it.
#include "tv/admit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <string>
#include <sys/shm.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "account.h"
#include "namedfile.h"
#include "owners.h"
#include "pathname.h"
#include "report.h"
#include "tv/daytime.h"
#include "tv/diag.h"
#include "tv/pathname.h"
#include "tv/shared.h"
#include "usercommon.h"

namespace {

constexpr const char *kUnit = "admit"; // the reports keep the family's name

// Bytes of the accounting record.
constexpr size_t kRecordBytes = sizeof(AccountingBlock);

// The words the log record holds big-endian that t0sxlog_ converts (word 42 is converted by
// completion, word 4 travels big-endian from the client).
constexpr int kLogSwappedWords[] = {kAcctClientBytes, kAcctBytesSent, kAcctCpuTime,
                                    kAcctDate,        kAcctStartTime, kAcctEndTime};

// The processor-clock reading taken by t0sxlogi_ (the start of the request's processor time).
struct AccountingState {
  std::clock_t start = 0;
};

AccountingState &accounting() {
  static AccountingState state;
  return state;
}

} // namespace

bool T0loggingOn() { return std::getenv("ORDA_LOGGING") != nullptr; }

bool T0exemptRequest(const AccountingBlock *block) {
  T0Peer peer;
  (void)T0clientPeer(&peer);
  return T0admitExempt(block->word[kAcctServerAddr], &peer) != 0;
}

namespace {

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

// The accounting log's name, resolved like every named file.
constexpr const char kLogName[] = "SERVER.LOG";

// Says why the accounting record was not written to path (null: the name resolved to no
// place): the open's or the write's fault err, written the bytes a short write wrote (-1: the
// open failed). errno is left as it was.
void SayNotWritten(const char *path, int err, ssize_t written) {
  if (T0diagOn() == 0)
    return;
  const int saved = errno;
  try {
    const std::string where = T0resolutionText(kLogName);
    if (path == nullptr) {
      (void)T0diag("accounting", "accounting record not written: %s has no place (%s)", kLogName,
                   where.c_str());
    } else if (written >= 0) {
      (void)T0diag("accounting",
                   "accounting record not written whole to %s: %zd of %zu bytes written%s%s (%s)",
                   path, written, kRecordBytes, err != 0 ? ": " : "",
                   err != 0 ? std::strerror(err) : "", where.c_str());
    } else if (err == ENOENT) {
      const std::string p = path;
      const size_t slash = p.rfind('/');
      const std::string dir = slash == std::string::npos ? "."
                              : slash == 0               ? "/"
                                                         : p.substr(0, slash);
      (void)T0diag("accounting",
                   "accounting record not written to %s: the directory %s does not exist (%s)",
                   path, dir.c_str(), where.c_str());
    } else {
      (void)T0diag("accounting", "accounting record not written to %s: %s (%s)", path,
                   err == ENXIO ? "not a regular file" : std::strerror(err), where.c_str());
    }
  } catch (const std::bad_alloc &) {
  }
  errno = saved;
}

} // namespace

extern "C" {

int32_t t0lbaddrn_(void) {
  static const unsigned char kLoopback[4] = {0x7F, 0x00, 0x00, 0x01};
  int32_t word;
  std::memcpy(&word, kLoopback, sizeof word);
  return word;
}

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

int T0peerOfText(const char *text, T0Peer *peer) {
  if (!peer) {
    T0_REPORT_PARAM(kUnit, "missing T0Peer *peer - can't read the client's address");
    return kBadParameter;
  }
  // Anything but a dotted quad or "local" names no address the lists could match and never
  // the loopback exemption: a front that garbles the value shuts the client out.
  peer->kind = kPeerOther;
  peer->addr = 0;
  if (!text)
    return 0;
  in_addr in{};
  if (::inet_pton(AF_INET, text, &in) == 1) {
    peer->kind = kPeerInet;
    std::memcpy(&peer->addr, &in.s_addr, sizeof peer->addr);
  } else if (std::strcmp(text, "local") == 0) {
    peer->kind = kPeerLocal;
  }
  return 0;
}

int T0clientPeer(T0Peer *peer) {
  if (!peer) {
    T0_REPORT_PARAM(kUnit, "missing T0Peer *peer - can't read the client's address");
    return kBadParameter;
  }
  if (const char *told = std::getenv("ORDA_CLIENT_ADDR"))
    return T0peerOfText(told, peer);
  return T0peerOf(0, peer);
}

int t0sxlogi_(AccountingBlock *block) {
  if (!block)
    return kBadParameter;
  if (!T0loggingOn())
    return 0;
  T0Peer peer;
  (void)T0clientPeer(&peer);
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
  if (!T0loggingOn() || T0exemptRequest(block))
    return 0;
  int hms = 0;
  (void)Tvgettime(&hms);
  block->word[kAcctEndTime] = hms;
  block->word[kAcctCpuTime] = cpuHundredths(accounting().start);
  for (int w : kLogSwappedWords)
    (void)T0swbyt4(&block->word[w], 1);

  // Opened the careful way: a symbolic link planted under the name is not followed and a FIFO
  // or device there neither holds the server nor receives the record.
  const char *path = Tvpathname(kLogName);
  T0Fd log(path ? T0openNamed(path, O_WRONLY | O_APPEND | O_CREAT, 0666) : -1);
  if (log.get() < 0) {
    SayNotWritten(path, errno, -1);
    sxLoggingError(block);
    return 0;
  }
  const ssize_t written = ::write(log.get(), block, kRecordBytes);
  if (written != static_cast<ssize_t>(kRecordBytes)) {
    SayNotWritten(path, written < 0 ? errno : 0, written);
    sxLoggingError(block);
  }
  return 0;
}

int T0acctrecordtohost(AccountingBlock *block) {
  if (!block)
    return kBadParameter;
  for (int w : kLogSwappedWords)
    (void)T0swbyt4(&block->word[w], 1);
  (void)T0swbyt4(&block->word[kAcctStatus], 1);
  (void)T0swbyt4(&block->word[kAcctProject], 1);
  return 0;
}

void logErrAction(void) {
  if (!T0loggingOn())
    return;
  openlog("quellin", LOG_CONS, LOG_USER);
  syslog(LOG_LOCAL1 | LOG_WARNING, "Unable to write ORDA log record: %m");
  closelog();
}

void sxLoggingError(AccountingBlock *) {
  if (!T0loggingOn())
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

} // extern "C"

#ifdef TV_TEST_HOOKS
void T0admitResetForTest(void) { accounting() = AccountingState{}; }
#endif
