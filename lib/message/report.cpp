// report.cpp - the library's failure report (see report.h).
//
// Exports T0report, T0reportNoMem and T0reportNoMemText (the fatal stop is base/fatal.cpp). The
// reports go through the debug and error streams of lib/message.cpp, so where those streams are
// switched off (the servers) nothing is written. Nothing here allocates beyond the streams' own
// buffers.
#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tv/message.h"

namespace {

// Longest unit and category names the second report line shows.
constexpr int kUnitWidth = 50;
constexpr int kCategoryWidth = 40;

// The "ERROR at line" line on the debug stream.
void errorLine(const char *unit, const char *category, int line) {
  Tvdprintf("(%.*s): %.*s ERROR at line %d\n", kUnitWidth, unit ? unit : "", kCategoryWidth,
            category ? category : "", line);
}

} // namespace

void T0report(const char *unit, const char *category, int line, const char *fmt, ...) {
  if (fmt != nullptr && fmt[0] != '\0') {
    // The specific message: formatted once to learn its length, then into a block that has
    // room for the newline the report adds when the format does not end in one.
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n >= 0) {
      char *msg = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 2));
      if (msg != nullptr) {
        va_start(ap, fmt);
        std::vsnprintf(msg, static_cast<size_t>(n) + 1, fmt, ap);
        va_end(ap);
        if (fmt[std::strlen(fmt) - 1] != '\n') {
          msg[n] = '\n';
          msg[n + 1] = '\0';
        }
        Tvdprintf("%s", msg);
        std::free(msg);
      }
    }
  }
  errorLine(unit, category, line);
}

void T0reportNoMem(const char *unit, const char *category, int line, long size) {
  Tveprintf("OUT OF MEMORY\n");
  Tvdprintf("Failed %s for size %ld\n", category ? category : "", size);
  errorLine(unit, category, line);
}

void T0reportNoMemText(const char *unit, const char *category, int line, const char *text) {
  Tveprintf("OUT OF MEMORY\n");
  Tvdprintf("Failed %s for \"%s\"\n", category ? category : "", text ? text : "");
  errorLine(unit, category, line);
}
