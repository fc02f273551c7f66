// ptrace.h - formatted trace lines of pelixond (written only when TRACE is set).
#ifndef PELIXOND_PTRACE_H
#define PELIXOND_PTRACE_H

// The server's self-name: the first argument of start-up and the prefix of every trace line.
constexpr const char *kTmiSelf = "PELIXOND";

// Formats one trace line (printf style) and hands it to the library's trace writer, which
// drops trailing blanks, cuts at a NUL and adds the line end. Texts of any length are kept.
// Nothing is formatted while the trace flag is off.
void PTrace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
