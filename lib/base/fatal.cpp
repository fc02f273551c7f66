// fatal.cpp - the fatal stop (see fatal.h). It writes straight to descriptor 2 and allocates
// nothing, so every layer can stop on an impossible state, the message streams included.
#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Writes all of text to descriptor 2, ignoring errors.
void writeStderr(const char *text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(2, text, left);
    if (n <= 0)
      return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

} // namespace

void T0fatal(const char *expr, const char *unit, int line) {
  char text[512];
  std::snprintf(text, sizeof text, "Assertion failed: %s, source %s, line %d\n", expr ? expr : "",
                unit ? unit : "", line);
  writeStderr(text);
  std::abort();
}
