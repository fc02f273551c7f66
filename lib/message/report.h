// report.h - the library's failure report, shared by every unit (private to lib/).
//
// A bad parameter or exhausted memory is reported as the specific message on the debug
// stream, then the line "(<unit>): <category> ERROR at line <n>\n". Exhausted memory
// first writes "OUT OF MEMORY\n" on the error stream. The callers return kBadParameter or
// kOutOfMemory themselves.
#ifndef TV_LIB_REPORT_H
#define TV_LIB_REPORT_H

#include "fatal.h" // T0fatal and T0_ASSERT, for the units that include this header
#include "fixedfield.h"
#include "tv/base.h"

#include <cstddef>
#include <new>
#include <string>

// Writes the specific message (printf format; a newline is added when the format does not
// end in one) and then the "ERROR at line" line on the debug stream. unit is the source unit
// ("argparse", "fs", ...), category the fault ("parameter", "malloc", "realloc", "fsalloc").
void T0report(const char *unit, const char *category, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Exhausted memory: "OUT OF MEMORY\n" on the error stream, then "Failed <category> for size
// <size>" and the "ERROR at line" line on the debug stream.
void T0reportNoMem(const char *unit, const char *category, int line, long size);

// Exhausted memory while copying a text: "OUT OF MEMORY\n" on the error stream, then "Failed
// <category> for \"<text>\"" and the "ERROR at line" line on the debug stream.
void T0reportNoMemText(const char *unit, const char *category, int line, const char *text);

// Runs body (an int-returning callable) and turns exhausted memory inside it into the
// out-of-memory report (unit, category, the caller's line, size) and kOutOfMemory. Every
// other result of body passes unchanged.
template <typename Body>
[[nodiscard]] int T0noMemGuard(const char *unit, const char *category, int line, long size,
                               Body body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    T0reportNoMem(unit, category, line, size);
    return kOutOfMemory;
  }
}

// The input side of a twin: calls op(const char *value) with the field's value as a
// terminated string and returns its result. A copy that cannot be made is reported for the
// twin's unit and line (category "fsalloc", the field's length) and gives kOutOfMemory.
template <typename Op>
[[nodiscard]] int T0fsin(const char *unit, int line, const char *field, long len, Op op) {
  std::string value;
  const int rc = T0noMemGuard(unit, "fsalloc", line, len, [&] {
    value = T0fsstring(field, len);
    return 0;
  });
  return rc < 0 ? rc : op(value.c_str());
}

#define T0_REPORT_PARAM(unit, ...) T0report(unit, "parameter", __LINE__, __VA_ARGS__)

#endif
