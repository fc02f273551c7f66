// message.cpp - message output routing (see tv/message.h).
//
// Exports Tvprintf, Tveprintf, Tvdprintf, Tvprintfb, the sinks T0sspout, T0espout,
// T0espout0, T0dspout, T0dspout0, T0spout, the twins spout_, sdest_, edest_, ddest_ and the
// command-word seam of cmdseam.h.
// Each stream keeps the text after its last newline in a byte buffer made on its first use
// and kept for the process; nothing flushes a partial line at exit. Text is formatted in
// memory, so no scratch file is needed. Nothing here reports failures: a line that cannot be
// buffered or formatted is dropped, and write errors are ignored.
#include "tv/message.h"

#include "cmdseam.h"
#include "fixedfield.h"
#include "tv/buf.h"
#include "tv/stralloc.h"
#include "tv/usercommon.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// The three streams.
enum Stream { kStd = 0, kErr = 1, kDbg = 2 };

// Colours of error and debug lines.
constexpr int kColourDone = 7;
constexpr int kColourPlain = 14;

using Sink = void (*)(const char *, int);

// Process-wide: the buffer of each stream, made by its first print, and whether the stream
// is busy passing lines to its sink (a print to a busy stream, from a report made while the
// prefix is looked up, is dropped: it would grow the buffer under the lines being passed on
// and could recurse without end).
T0buf *gStreamBuf[3] = {nullptr, nullptr, nullptr};
bool gStreamBusy[3] = {false, false, false};

// Process-wide: the lookup of the current command's word, registered by the parse store
// when a command is made current (null until then).
T0CommandWordLookup gCommandWord = nullptr;

// Writes every byte of the pieces to fd with as few system calls as the descriptor allows;
// gives up at the first error.
void writeAll(int fd, struct iovec *iov, int n) {
  while (n > 0) {
    ssize_t w = ::writev(fd, iov, n);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return;
    size_t done = static_cast<size_t>(w);
    while (n > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = static_cast<char *>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
}

void writeText(int fd, const char *text, size_t len) {
  struct iovec v = {const_cast<char *>(text), len};
  writeAll(fd, &v, 1);
}

// Hands every complete line of buf to sink and keeps the text after the last newline.
void flushbuf(T0buf *buf, Sink sink) {
  const char *data = T0bufptr(buf);
  size_t len = T0buflen(buf);
  size_t start = 0;
  for (size_t i = 0; i < len; ++i) {
    if (data[i] != '\n')
      continue;
    sink(data + start, static_cast<int>(i - start));
    start = i + 1;
  }
  if (start > 0)
    (void)T0bufsplice(buf, 0, start, nullptr, 0); // shrinking never fails
}

// Formats into the stream's buffer and passes on its complete lines.
void vprint(Stream stream, Sink sink, const char *format, va_list ap) {
  if (format == nullptr || gStreamBusy[stream])
    return;
  T0buf *&buf = gStreamBuf[stream];
  if (buf == nullptr && (buf = T0bufalloc()) == nullptr)
    return;
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  size_t old = T0buflen(buf);
  if (n > 0 && T0bufrealloc(buf, old + static_cast<size_t>(n)) == 0) {
    // The block has room for the terminator vsnprintf writes at old + n.
    std::vsnprintf(T0bufptr(buf) + old, static_cast<size_t>(n) + 1, format, again);
    gStreamBusy[stream] = true;
    flushbuf(buf, sink);
    gStreamBusy[stream] = false;
  }
  va_end(again);
}

// The current command's word for the error and debug prefixes.
const char *commandWord() {
  const char *w = T0currentCommandWord();
  return w ? w : "Unknown command";
}

// Passes prefix + text on to sink; the line is dropped when memory runs out.
void prefixed(const char *tail, const char *line, size_t length, Sink sink) {
  try {
    std::string full(commandWord());
    full += tail;
    if (line != nullptr)
      full.append(line, length);
    sink(full.data(), static_cast<int>(full.size()));
  } catch (const std::bad_alloc &) {
  }
}

// Line length that a sink may take (a negative length or a null line count as empty).
size_t lineLength(const char *line, int length) {
  return (line == nullptr || length < 0) ? 0 : static_cast<size_t>(length);
}

// Text of a blank-padded twin's line with " <n>" appended when n is not 0.
void destLine(const char *line, const int *n, long lline, Sink sink) {
  std::string_view v = T0fsview(line, lline);
  long count = n ? *n : 0;
  try {
    std::string text(v);
    if (count != 0) {
      char num[32];
      std::snprintf(num, sizeof num, " %ld", count);
      text += num;
    }
    sink(text.data(), static_cast<int>(text.size()));
  } catch (const std::bad_alloc &) {
  }
}

} // namespace

void T0setCommandWordLookup(T0CommandWordLookup lookup) { gCommandWord = lookup; }

const char *T0currentCommandWord() { return gCommandWord != nullptr ? gCommandWord() : nullptr; }

void T0spout(int fd, const char *line, int length, int type, int window, int colour) {
  if (type < kOutConsole || type > kOutCrLf || line == nullptr || length < 0)
    return;
  size_t len = static_cast<size_t>(length);
  while (len > 0 && line[len - 1] == ' ')
    --len;
  char *text = const_cast<char *>(line);
  if (type == kOutConsole && T0tvtext()) {
    char head[4] = {2, static_cast<char>(window), 3, static_cast<char>(colour)};
    char nl[] = "\n";
    struct iovec v[3] = {{head, 4}, {text, len}, {nl, 1}};
    writeAll(fd, v, 3);
    return;
  }
  switch (type) {
  case kOutConsole:
  case kOutLine:
  case kOutLine3:
    if (len > 0)
      writeText(fd, text, len);
    writeText(fd, "\n", 1);
    return;
  case kOutCard: {
    constexpr size_t width = kOutCardWidth;
    static const char blanks[width + 1] =
        "                                                                                ";
    size_t shown = len < width ? len : width;
    struct iovec v[2] = {{text, shown}, {const_cast<char *>(blanks), width - shown}};
    writeAll(fd, v, 2);
    return;
  }
  default: // kOutCrLf
    writeText(fd, text, len);
    writeText(fd, "\r\n", 2);
    return;
  }
}

void T0sspout(const char *line, int length) {
  T0spout(Tvluc(kUcStdFd), line, length, Tvluc(kUcStdType), Tvluc(kUcWindow), Tvluc(kUcColour));
}

void T0espout0(const char *line, int length) {
  size_t len = lineLength(line, length);
  std::string_view text(line ? line : "", len);
  bool done = text.find("DONE") != text.npos || text.find("Done") != text.npos ||
              text.find("done") != text.npos;
  T0spout(Tvluc(kUcErrFd), line, length, Tvluc(kUcErrType), Tvluc(kUcWindow),
          done ? kColourDone : kColourPlain);
}

void T0espout(const char *line, int length) {
  if (Tvluc(kUcErrType) < kOutConsole || Tvluc(kUcErrType) > kOutCrLf)
    return; // switched off: nothing to build
  prefixed(": ", line, lineLength(line, length), T0espout0);
}

void T0dspout0(const char *line, int length) {
  T0spout(Tvluc(kUcDbgFd), line, length, Tvluc(kUcDbgType), Tvluc(kUcWindow), kColourPlain);
}

void T0dspout(const char *line, int length) {
  if (Tvluc(kUcDbgType) < kOutConsole || Tvluc(kUcDbgType) > kOutCrLf)
    return; // switched off: nothing to build
  size_t len = lineLength(line, length);
  while (len > 0 && line[len - 1] == ' ')
    --len;
  prefixed("* ", line, len, T0dspout0);
}

void Tvprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint(kStd, T0sspout, format, ap);
  va_end(ap);
}

void Tveprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint(kErr, T0espout, format, ap);
  va_end(ap);
}

void Tvdprintf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprint(kDbg, T0dspout, format, ap);
  va_end(ap);
}

void Tvprintfb(const char *format, ...) {
  int colour = T0tcolget();
  int bold = (colour >= 0 && colour <= 7) ? colour + 8 : colour;
  T0tcolset(bold);
  va_list ap;
  va_start(ap, format);
  vprint(kStd, T0sspout, format, ap);
  va_end(ap);
  T0tcolset(colour);
}

// ---- Blank-padded twins ----

void spout_(const char *line, long lline) {
  std::string_view v = T0fsview(line, lline);
  T0sspout(v.data() ? v.data() : "", static_cast<int>(v.size()));
}

void sdest_(const char *line, const int *n, long lline) { destLine(line, n, lline, T0sspout); }
void edest_(const char *line, const int *n, long lline) { destLine(line, n, lline, T0espout); }
void ddest_(const char *line, const int *n, long lline) { destLine(line, n, lline, T0dspout); }

#ifdef TV_TEST_HOOKS
void T0messageResetForTest(void) {
  for (T0buf *&buf : gStreamBuf) {
    T0buffree(buf);
    buf = nullptr;
  }
  for (bool &busy : gStreamBusy)
    busy = false;
}
#endif
