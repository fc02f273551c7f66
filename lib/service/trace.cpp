// trace.cpp - the trace flag and the trace file "trce" (see tv/trace.h).
//
// Exports the trace operations and their blank-padded twins. Everything else is file-local.
// Lines go to "trce" in the working directory, opened on the first line written and kept
// open until the process ends. Nothing here reports a failure: a trace that cannot be written
// is dropped and errno is left as the caller had it.
//
// Any client can ask for a trace (TRACE=1) and choose the text of its request, so the file is
// treated as shared with strangers: it is never reached through a symbolic link, only ever a
// regular file with one link that belongs to this process's user (a hard link planted under
// the name would make us append to another file); each line leaves in one write() on an
// O_APPEND descriptor, so lines of concurrent servers never tear; every control character of
// a line is shown escaped, so no text can begin a line of its own; lines made while admission
// decides are held in memory and written only once the request is admitted; one process (one
// request) writes at most TVTRACEMAX bytes, then one closing line; and the file as a whole
// grows to at most about TVTRACETOTAL bytes: a request that finds it full is served without
// its trace. A file that is refused is said once on descriptor 2 (never when that is the
// client's connection), never in the reply.
#include "tv/trace.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "fixedfield.h"
#include "namedfile.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

namespace {

// Bytes one request may write to the trace file when TVTRACEMAX does not say otherwise.
constexpr size_t kDefaultTraceMax = 1048576;
// Bytes the trace file may hold before requests stop adding to it, when TVTRACETOTAL does not
// say otherwise.
constexpr size_t kDefaultTraceTotal = 16777216;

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
  bool fileBound = false;     // limit is what the file had left under TVTRACETOTAL
  size_t used = 0;            // bytes written or held so far
  bool cut = false;           // the closing line is out: nothing more is written
  bool refused = false;       // start-up found no file to write: the trace stays off
  const char *self = "trace"; // the program's name in a message on descriptor 2
};

TraceState &state() {
  static TraceState s;
  return s;
}

// A byte count from the environment: the variable's value when all of it is a decimal number
// of 0 or more (blanks around it allowed), else fallback.
size_t byteSetting(const char *name, size_t fallback) {
  const char *text = std::getenv(name);
  if (!text)
    return fallback;
  errno = 0;
  char *end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  while (end != nullptr && (*end == ' ' || *end == '\t'))
    ++end;
  if (end != text && errno == 0 && *end == '\0' && std::strchr(text, '-') == nullptr)
    return static_cast<size_t>(value);
  return fallback;
}

// The byte budget of this process: TVTRACEMAX (default kDefaultTraceMax), lowered to what
// the file has left once it is open. Read once.
size_t traceLimit() {
  TraceState &s = state();
  if (!s.limitRead) {
    s.limitRead = true;
    s.limit = byteSetting("TVTRACEMAX", kDefaultTraceMax);
  }
  return s.limit;
}

// True when descriptor 2 may carry a message: it is open and is not the client's connection
// (inetd puts the socket on 0, 1 and 2).
bool stderrIsOurs() {
  struct stat err {};
  if (::fstat(2, &err) != 0)
    return false;
  for (int fd : {0, 1}) {
    struct stat other {};
    if (S_ISSOCK(err.st_mode) && ::fstat(fd, &other) == 0 && other.st_dev == err.st_dev &&
        other.st_ino == err.st_ino)
      return false;
  }
  return true;
}

// Says once on descriptor 2 why the trace file is not written.
void sayNotWritten(const std::string &why) {
  if (!stderrIsOurs())
    return;
  const std::string line =
      std::string(state().self) + ": trace file trce not written: " + why + "\n";
  // A pipe on descriptor 2 whose reader is gone must not end the request: SIGPIPE is held
  // back for the write, and one it raised is taken before the mask is put back.
  sigset_t pipe;
  sigset_t old;
  sigset_t pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const bool wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  if (pthread_sigmask(SIG_BLOCK, &pipe, &old) != 0)
    return;
  ssize_t ignored = ::write(2, line.data(), line.size());
  (void)ignored;
  if (!wasPending) {
    const struct timespec none = {0, 0};
    (void)sigtimedwait(&pipe, nullptr, &none);
  }
  (void)pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Opens "trce" for appending (created 0666 under the umask, close-on-exec) without following
// a symbolic link and only as a regular file (a FIFO of that name cannot make the open wait);
// a file with more than one link or of another user is refused, as is a file that already
// holds TVTRACETOTAL bytes (default kDefaultTraceTotal); the budget of this process is then
// lowered to what the file has left. A descriptor that lands on 0, 1 or 2 (because those were
// closed) is moved above them so the trace never mixes with the protocol streams. Returns the
// descriptor, or -1 after saying why on descriptor 2.
int openTraceFile() {
  int fd = T0openNamed("trce", O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) {
    const int error = errno;
    sayNotWritten(error == ENXIO   ? std::string("it is not a regular file")
                  : error == ELOOP ? std::string("it is a symbolic link")
                                   : std::string("cannot open it: ") + std::strerror(error));
    return -1;
  }
  enum class Fault { kNone, kStat, kLinks, kOwner, kFull } fault = Fault::kNone;
  struct stat st {};
  const int statError = ::fstat(fd, &st) != 0 ? errno : 0;
  const size_t total = byteSetting("TVTRACETOTAL", kDefaultTraceTotal);
  if (statError != 0)
    fault = Fault::kStat;
  else if (st.st_nlink != 1)
    fault = Fault::kLinks;
  else if (st.st_uid != ::geteuid())
    fault = Fault::kOwner;
  else if (static_cast<unsigned long long>(st.st_size) >= total ||
           total - static_cast<size_t>(st.st_size) < state().used)
    fault = Fault::kFull; // no room, not even for the lines held so far
  if (fault != Fault::kNone) {
    ::close(fd); // before any text is built, so nothing can leave it open
    switch (fault) {
    case Fault::kStat:
      sayNotWritten(std::string("cannot look at it: ") + std::strerror(statError));
      break;
    case Fault::kLinks:
      sayNotWritten("it has " + std::to_string(st.st_nlink) +
                    " links (a hard link to another file)");
      break;
    case Fault::kOwner:
      sayNotWritten("it belongs to user " + std::to_string(st.st_uid) +
                    ", not to this server's user " + std::to_string(::geteuid()));
      break;
    default:
      sayNotWritten("it holds " + std::to_string(st.st_size) + " bytes, TVTRACETOTAL is " +
                    std::to_string(total) + " (move it away to trace again)");
    }
    return -1;
  }
  TraceState &s = state();
  const size_t left = total - static_cast<size_t>(st.st_size);
  if (left < traceLimit()) {
    s.limit = left;
    s.fileBound = true;
  }
  if (fd <= 2) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  return fd;
}

// Opens the file on first use (once per process: a failed open is not retried). Returns the
// descriptor or -1.
int openOnce() {
  TraceState &s = state();
  if (s.first) {
    s.first = false;
    const int saved = errno;
    try {
      s.fd = openTraceFile();
    } catch (const std::bad_alloc &) {
      s.fd = -1; // only a message could not be built: the descriptor is closed by then
    }
    errno = saved;
  }
  return s.fd;
}

// Writes bytes to the file with one write(), opening it on first use (once per process: a
// failed open is not retried).
void writeOut(std::string_view bytes) {
  if (bytes.empty())
    return;
  const int fd = openOnce();
  if (fd >= 0) {
    ssize_t ignored = ::write(fd, bytes.data(), bytes.size());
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
      const int n =
          s.fileBound
              ? std::snprintf(line, sizeof line,
                              "TRACE CUT: the trace file reached TVTRACETOTAL bytes\r\n")
              : std::snprintf(line, sizeof line,
                              "TRACE CUT: this request's trace reached TVTRACEMAX = %zu bytes\r\n",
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

// text with every control character shown escaped (\n, \r, \t, else \xHH), appended to out.
void appendEscaped(std::string_view text, std::string &out) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
}

// The text of one line: cut at a NUL, without trailing blanks, every control character shown
// escaped (trailing line ends too: a value that ends in one cannot end the line early); then
// CR LF.
std::string lineOf(std::string_view text) {
  text = T0fsview(text.data(), static_cast<long>(text.size()));
  std::string line;
  line.reserve(text.size() + 2);
  appendEscaped(text, line);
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
  if (state().refused)
    value = 0; // start-up found no trace file to write for this request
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

// Appends text without a line end, control characters escaped as in a line.
void rawAppend(std::string_view text) {
  try {
    std::string escaped;
    appendEscaped(text, escaped);
    emit(escaped);
  } catch (const std::bad_alloc &) {
    // dropped, like any other trace failure
  }
}

int T0ordatrce(const char *text) {
  int saved = errno;
  if (text != nullptr)
    rawAppend({text, std::strlen(text)});
  errno = saved;
  return saved;
}

void T0traceAppendLines(const char *lines, size_t n) {
  if (lines == nullptr || state().flag == 0)
    return;
  // Line by line, so the budget ends the copy between lines.
  std::string_view rest(lines, n);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const size_t take = end == std::string_view::npos ? rest.size() : end + 1;
    emit(rest.substr(0, take));
    rest.remove_prefix(take);
  }
}

void T0traceAdmitted(const char *self) {
  TraceState &s = state();
  if (self != nullptr && self[0] != '\0')
    s.self = self;
  if (s.flag != 0 && openOnce() < 0) {
    // No file to write (refused, full, or not to be opened): the request is served as one
    // without a trace, so nothing waits on the trace's own costs.
    s.flag = 0;
    s.refused = true;
    T0traceRelease(0);
    return;
  }
  T0traceRelease(1);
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
  if (open != 0 && s.flag != 0)
    return openOnce();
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
  rawAppend(T0fsview(text, len));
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
