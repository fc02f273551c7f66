// ktrace.h - formatted trace lines of korvanix (written only when TRACE is set).
#ifndef KORVANIX_KTRACE_H
#define KORVANIX_KTRACE_H

// Formats one trace line (printf style) and hands it to the library's trace writer, which
// drops trailing blanks, cuts at a NUL and adds the line end. Texts of any length are kept.
void KTrace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
