// diag.cpp - the notes channel and the causes said on it (tv/diag.h, private diag.h).
//
// Exports T0notesFd, T0notesWrite, T0diagOn, T0diag, the encoder T0diagEncode, T0diagKindOk
// and T0setDiagHook; the channel check has file scope. Process-wide state: the channel's
// descriptor (looked at on first use), the number of causes said and the hook, all kept until
// the process ends (one request).
#include "tv/diag.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag.h"

namespace {

// Built on first use: the channel (-2 not looked at yet, -1 none or given up), the causes said
// so far and the hook a higher layer registered.
struct DiagState {
  int channel = -2;
  int said = 0;
  T0DiagHook hook = nullptr;
};

DiagState &state() {
  static DiagState s;
  return s;
}

// Whether the open descriptor fd is the file st describes.
bool SameFile(const struct stat &st, int fd) {
  struct stat other {};
  return ::fstat(fd, &other) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

// The descriptor ORDA_NOTES_FD names when it may be used: a decimal descriptor above 2 (at most
// nine digits, nothing else) that is an open local stream socket and not the file of
// descriptor 0, 1 or 2; else -1.
int OpenChannel() {
  const char *value = std::getenv(TV_NOTES_VARIABLE);
  if (value == nullptr || *value == '\0' || std::strlen(value) > 9)
    return -1;
  long fd = 0;
  for (const char *c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9')
      return -1;
    fd = fd * 10 + (*c - '0');
  }
  if (fd <= 2 || fd > INT_MAX)
    return -1;
  const int d = static_cast<int>(fd);
  struct stat st {};
  if (::fstat(d, &st) != 0 || !S_ISSOCK(st.st_mode))
    return -1;
  for (int connection = 0; connection <= 2; ++connection)
    if (SameFile(st, connection))
      return -1;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int type = 0;
  socklen_t typeLen = sizeof type;
  if (::getsockname(d, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
      addr.ss_family != AF_UNIX || ::getsockopt(d, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 ||
      type != SOCK_STREAM)
    return -1;
  // The examination children and anything else the server starts do not keep it.
  (void)::fcntl(d, F_SETFD, FD_CLOEXEC);
  return d;
}

// Formats fmt into at most kDiagTextMax bytes.
std::string Format(const char *fmt, va_list ap) {
  constexpr size_t kMax = kDiagTextMax;
  std::string text(kMax + 1, '\0');
  const int n = std::vsnprintf(text.data(), text.size(), fmt, ap);
  size_t keep = n < 0 ? 0 : static_cast<size_t>(n);
  if (keep > kMax)
    keep = kMax;
  text.resize(keep);
  return text;
}

} // namespace

std::string T0diagEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

int T0diagKindOk(const char *kind) {
  if (kind == nullptr || *kind == '\0')
    return 0;
  size_t n = 0;
  for (const char *c = kind; *c != '\0'; ++c, ++n)
    if (n >= 32 || !((*c >= 'a' && *c <= 'z') || *c == '-'))
      return 0;
  return 1;
}

T0DiagHook T0setDiagHook(T0DiagHook hook) {
  const T0DiagHook previous = state().hook;
  state().hook = hook;
  return previous;
}

#ifdef TV_TEST_HOOKS
void T0diagResetForTest() { state() = DiagState{}; }
#endif

extern "C" {

int T0notesFd(void) {
  DiagState &s = state();
  if (s.channel == -2)
    s.channel = OpenChannel();
  return s.channel;
}

int T0notesWrite(const char *line, size_t n) {
  const int fd = T0notesFd();
  if (fd < 0 || (line == nullptr && n > 0))
    return -1;
  const int saved = errno;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::send(fd, line + done, n - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0) {
      state().channel = -1;
      errno = saved;
      return -1;
    }
    done += static_cast<size_t>(w);
  }
  errno = saved;
  return 0;
}

int T0diagOn(void) {
  const DiagState &s = state();
  return s.said < kDiagLinesMax && (s.hook != nullptr || T0notesFd() >= 0) ? 1 : 0;
}

int T0diag(const char *kind, const char *fmt, ...) {
  DiagState &s = state();
  if (!T0diagKindOk(kind) || fmt == nullptr || s.said >= kDiagLinesMax)
    return 0;
  if (s.hook == nullptr && T0notesFd() < 0)
    return 0; // nobody would hear it: spare the formatting
  const int saved = errno;
  int written = 0;
  std::string text;
  va_list ap;
  va_start(ap, fmt);
  try {
    text = Format(fmt, ap);
  } catch (const std::bad_alloc &) {
    text.clear();
  }
  va_end(ap);
  if (text.empty()) {
    errno = saved;
    return 0;
  }
  try {
    ++s.said;
    if (s.hook != nullptr)
      s.hook(kind, text.c_str());
    if (T0notesFd() >= 0) {
      const std::string line = std::string("diag ") + kind + ' ' + T0diagEncode(text) + '\n';
      written = T0notesWrite(line.data(), line.size()) == 0 ? 1 : 0;
    }
  } catch (const std::bad_alloc &) {
    written = 0; // a cause is never worth more than the request
  }
  errno = saved;
  return written;
}

} // extern "C"
