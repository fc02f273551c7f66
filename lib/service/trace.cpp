// trace.cpp - the trace flag and the trace file "trce" (see tv/trace.h).
//
// Exports the trace operations and their blank-padded twins. Everything else is file-local.
// Lines go to "trce" in the working directory, opened on the first line written and kept
// open until the process ends. Nothing here reports a failure: a trace that cannot be written
// is dropped and errno is left as the caller had it.
#include "tv/trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "fixedfield.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

namespace {

// Process-wide trace state: the flag is set by start-up (T0IsTraceSet) and consulted by every
// trace call; the descriptor is opened by the first append and never closed before exit.
struct TraceState {
  int flag = 0;
  int fd = -1;
  bool first = true;
};

TraceState &state() {
  static TraceState s;
  return s;
}

// Opens "trce" for appending (created 0666 under the umask, no controlling terminal,
// close-on-exec). A descriptor that lands on 0, 1 or 2 (because those were closed) is moved
// above them so the trace never mixes with the protocol streams. Returns the descriptor or -1.
int openTraceFile() {
  int fd = ::open("trce", O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd >= 0 && fd <= 2) {
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  return fd;
}

// Appends the bytes of text with one unbuffered write, opening the file on first use (once
// per process: a failed open is not retried). errno is preserved.
void append(std::string_view text) {
  int saved = errno;
  TraceState &s = state();
  if (s.first) {
    s.first = false;
    s.fd = openTraceFile();
  }
  if (s.fd >= 0 && !text.empty()) {
    ssize_t ignored = ::write(s.fd, text.data(), text.size());
    (void)ignored;
  }
  errno = saved;
}

// One trace line: the text cut at a NUL and without trailing blanks, then CR and LF as
// separate appends. Nothing when the flag is 0.
void traceLine(std::string_view text) {
  if (state().flag == 0)
    return;
  append(T0fsview(text.data(), static_cast<long>(text.size())));
  append("\r");
  append("\n");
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
    append({text, std::strlen(text)});
  errno = saved;
  return saved;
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
  append(T0fsview(text, len));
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
