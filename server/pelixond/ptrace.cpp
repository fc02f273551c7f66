// ptrace.cpp - formatted trace lines of pelixond. Exports PTrace only.
#include "ptrace.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "tv/trace.h"

void PTrace(const char *fmt, ...) {
  if (T0GetTraceFlag() == 0)
    return;
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0)
    return;
  if (static_cast<size_t>(n) < sizeof small) {
    T0sxtrce(small);
    return;
  }
  try {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    T0sxtrce(big.c_str());
  } catch (const std::bad_alloc &) {
    T0sxtrce(small); // the line cut to what fits
  }
}
