// trace.cpp - the trace flag and the trace file "trce" (see tv/trace.h).
//
// Exports the trace operations and their blank-padded twins. Everything else is file-local.
// Lines go to "trce" in the working directory, opened on the first line written and kept
// open until the process ends. Nothing here reports a failure: a trace that cannot be written
// is dropped and errno is left as the caller had it.
//
// Any client can ask for a trace (TRACE=1) and choose the text of its request, so the file is
// treated as shared with strangers: it is never reached through a symbolic link and only ever
// a regular file; each line leaves in one write() on an O_APPEND descriptor, so lines of
// concurrent servers never tear; control characters of a line are shown escaped, so no text
// can begin a line of its own; lines made while admission decides are held in memory and
// written only once the request is admitted; and one process (one request) writes at most
// TVTRACEMAX bytes, then one closing line.
#include "tv/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fixedfield.h"
#include "regfile.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

namespace {

// Bytes one request may write to the trace file when TVTRACEMAX does not say otherwise.
constexpr size_t kDefaultTraceMax = 1048576;

// Process-wide trace state: the flag is set by start-up (T0IsTraceSet) and consulted by every
// trace call; the descriptor is opened by the first write and never closed before exit; the
// held text, budget and cut mark live as long as the process (one request).
struct TraceState {
  int flag = 0;
  int fd = -1;
  bool first = true;
  bool holding = false; // lines are kept in held until admission decides
  std::string held;
  bool limitRead = false;
  size_t limit = kDefaultTraceMax;
  size_t used = 0;  // bytes written or held so far
  bool cut = false; // the closing line is out: nothing more is written
};

TraceState &state() {
  static TraceState s;
  return s;
}

// The byte budget of this process: TVTRACEMAX when its whole value is a decimal number of
// 0 or more (blanks around it allowed), else kDefaultTraceMax. Read once.
size_t traceLimit() {
  TraceState &s = state();
  if (!s.limitRead) {
    s.limitRead = true;
    s.limit = kDefaultTraceMax;
    if (const char *text = std::getenv("TVTRACEMAX")) {
      errno = 0;
      char *end = nullptr;
      const unsigned long long value = std::strtoull(text, &end, 10);
      while (end != nullptr && (*end == ' ' || *end == '\t'))
        ++end;
      if (end != text && errno == 0 && *end == '\0' && std::strchr(text, '-') == nullptr)
        s.limit = static_cast<size_t>(value);
    }
  }
  return s.limit;
}

// Opens "trce" for appending (created 0666 under the umask, close-on-exec) without following
// a symbolic link and only as a regular file (a FIFO of that name cannot make the open wait).
// A descriptor that lands on 0, 1 or 2 (because those were closed) is moved above them so the
// trace never mixes with the protocol streams. Returns the descriptor or -1.
int openTraceFile() {
  int fd = T0openRegular("trce", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0666);
  if (fd >= 0 && fd <= 2) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  return fd;
}

// Writes bytes to the file with one write(), opening it on first use (once per process: a
// failed open is not retried).
void writeOut(std::string_view bytes) {
  TraceState &s = state();
  if (bytes.empty())
    return;
  if (s.first) {
    s.first = false;
    s.fd = openTraceFile();
  }
  if (s.fd >= 0 && !bytes.empty()) {
    ssize_t ignored = ::write(s.fd, bytes.data(), bytes.size());
    (void)ignored;
  }
}

// Writes bytes now, or keeps them while lines are held. Memory that runs out drops them.
void deliver(std::string_view bytes, bool direct) {
  TraceState &s = state();
  if (s.holding && !direct) {
    try {
      s.held.append(bytes);
    } catch (const std::bad_alloc &) {
    }
    return;
  }
  writeOut(bytes);
}

// Passes bytes on within the budget. The first bytes that would pass it are replaced by the
// closing line; nothing is written after that. errno is preserved.
void emit(std::string_view bytes, bool direct = false) {
  const int saved = errno;
  TraceState &s = state();
  if (!s.cut && !bytes.empty()) {
    const size_t limit = traceLimit();
    if (bytes.size() > limit || s.used > limit - bytes.size()) {
      s.cut = true;
      char line[128];
      const int n = std::snprintf(
          line, sizeof line, "TRACE CUT: this request's trace reached TVTRACEMAX = %zu bytes\r\n",
          limit);
      if (n > 0 && static_cast<size_t>(n) < sizeof line)
        deliver({line, static_cast<size_t>(n)}, direct);
    } else {
      s.used += bytes.size();
      deliver(bytes, direct);
    }
  }
  errno = saved;
}

// The text of one line: cut at a NUL, without trailing blanks, every control character shown
// escaped (\n, \r, \t, else \xHH) except the line ends it finishes with (as in "exit\n"),
// which can only close it; then CR LF.
std::string lineOf(std::string_view text) {
  text = T0fsview(text.data(), static_cast<long>(text.size()));
  std::string_view body = text;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
    body.remove_suffix(1);
  std::string line;
  line.reserve(text.size() + 2);
  for (const char c : body) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      line += hex;
    }
  }
  line += text.substr(body.size());
  line += "\r\n";
  return line;
}

// One trace line (see lineOf) as one write. Nothing when the flag is 0.
void traceLine(std::string_view text, bool direct = false) {
  if (state().flag == 0)
    return;
  const int saved = errno;
  try {
    emit(lineOf(text), direct);
  } catch (const std::bad_alloc &) {
    // a line that cannot be built is dropped, like any other trace failure
  }
  errno = saved;
}

} // namespace

int T0IsTraceSet(const char *text) {
  if (text == nullptr)
    return 0;
  int handle = Tvargparse(text, nullptr, nullptr);
  if (handle < 0)
    return 0;
  int value = 0;
  (void)Tvargint(handle, "TRACE", 1, 0, 1, 0, &value, nullptr);
  // The one-off parse is always released, also when TRACE does not convert.
  (void)Tvargfree(handle);
  state().flag = value;
  return value;
}

void T0SetTraceFlag(int value) { state().flag = value; }

int T0GetTraceFlag(void) { return state().flag; }

void T0sxSetTraceOn(void) { state().flag = 1; }

void T0sxSetTraceOff(void) { state().flag = 0; }

int T0sxtrce(const char *text) {
  if (text == nullptr || text[0] == '\0')
    return -1;
  size_t n = std::strlen(text);
  traceLine({text, n});
  return static_cast<int>(n);
}

int T0ordatrce(const char *text) {
  int saved = errno;
  if (text != nullptr)
    emit({text, std::strlen(text)});
  errno = saved;
  return saved;
}

void T0traceHold(void) { state().holding = true; }

void T0traceRelease(int keep) {
  TraceState &s = state();
  if (!s.holding)
    return;
  s.holding = false;
  const int saved = errno;
  if (keep != 0)
    writeOut(s.held);
  errno = saved;
  std::string().swap(s.held);
}

void T0traceNote(const char *text) {
  if (text != nullptr && text[0] != '\0')
    traceLine({text, std::strlen(text)}, true);
}

void Tvtrace(int level, const char *name, const char *text) {
  if (level < 1 || level > 31)
    return;
  if ((static_cast<unsigned>(state().flag) & (1u << (level - 1))) == 0)
    return;
  std::string_view who = name ? std::string_view(name) : std::string_view();
  while (!who.empty() && who.front() == ' ')
    who.remove_prefix(1);
  while (!who.empty() && who.back() == ' ')
    who.remove_suffix(1);
  // The line is cut at 512 characters (the trace line's width); blanks after it are dropped
  // by traceLine anyway, so the padding is not materialised.
  char line[513];
  int saved = errno;
  int n = std::snprintf(line, sizeof line, "%.*s %3d:%s", static_cast<int>(who.size()), who.data(),
                        level, text ? text : "");
  errno = saved;
  if (n < 0)
    return;
  size_t len = static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 1;
  traceLine({line, len});
}

int T0traceFd(int open) {
  TraceState &s = state();
  if (open != 0 && s.flag != 0 && s.first) {
    s.first = false;
    s.fd = openTraceFile();
  }
  return s.fd;
}

#ifdef TV_TEST_HOOKS
void T0traceResetForTest(void) {
  TraceState &s = state();
  if (s.fd >= 0)
    ::close(s.fd);
  s = TraceState{};
}
#endif

// ---- Blank-padded twins ----

int t0istraceset_(const char *text, long len) {
  try {
    std::string value = T0fsstring(text, len);
    return T0IsTraceSet(value.c_str());
  } catch (const std::bad_alloc &) {
    return 0; // the flag stays as it was, as for a text that does not parse
  }
}

void t0settraceflag_(const int *value) {
  if (value != nullptr)
    T0SetTraceFlag(*value);
}

void t0sxsettraceon_(void) { T0sxSetTraceOn(); }

void t0sxsettraceoff_(void) { T0sxSetTraceOff(); }

void t0sxtrce_(const char *text, long len) {
  if (text == nullptr || len <= 0)
    return;
  traceLine(T0fsview(text, len));
}

int t0ordatrce_(const char *text, long len) {
  int saved = errno;
  emit(T0fsview(text, len));
  errno = saved;
  return saved;
}

void tvtrace_(const int *level, const char *name, const char *text, long namelen, long textlen) {
  if (level == nullptr)
    return;
  try {
    std::string n = T0fsstring(name, namelen);
    std::string t = T0fsstring(text, textlen);
    Tvtrace(*level, n.c_str(), t.c_str());
  } catch (const std::bad_alloc &) {
    // a trace that cannot be built is dropped, like any other trace failure
  }
}
