// argstore.h - what the units of the command-text parser share privately.
#ifndef TV_LIB_ARGSTORE_H
#define TV_LIB_ARGSTORE_H

#include "report.h"
#include "tv/argparse.h"

#include <cstdlib>
#include <cstring>

#include <string_view>

// The name of the group that collects the group fields of a command.
inline constexpr const char *kQuoteGroupName = "\"";

// True for the group that collects the group fields.
inline bool T0isQuoteGroup(const TvKwArg &g) {
  return g.count > 0 && g.values[0] != nullptr && std::string_view(g.values[0]) == "\"";
}

// The stored placeholder of a value that was not given.
inline bool T0isPlaceholder(const char *v) { return v != nullptr && std::string_view(v) == "x"; }

// The first blank-delimited word of an argument text (blank is the space character only;
// leading blanks skipped, the word ends at the next blank). Empty for a null or blank text.
inline std::string_view T0firstWord(const char *text) {
  if (text == nullptr)
    return {};
  std::string_view s(text);
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos)
    return {};
  s.remove_prefix(b);
  return s.substr(0, s.find(' '));
}

// A text as shown in a failure report: "(null)" for a null pointer.
inline const char *T0shown(const char *text) { return text != nullptr ? text : "(null)"; }

// A malloc'ed, terminated copy of s (the caller frees it), or null when memory ran out
// (reported for the caller's unit and line).
inline char *T0dupText(const char *unit, std::string_view s, int line) {
  char *p = static_cast<char *>(std::malloc(s.size() + 1));
  if (p == nullptr) {
    T0reportNoMem(unit, "malloc", line, static_cast<long>(s.size() + 1));
    return nullptr;
  }
  if (!s.empty())
    std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// Owns one parse handle and frees it on every path (a handle of 0 or less owns nothing).
class T0Parse {
public:
  explicit T0Parse(int handle) : handle_(handle) {}
  ~T0Parse() {
    if (handle_ > 0)
      (void)Tvargfree(handle_);
  }
  T0Parse(const T0Parse &) = delete;
  T0Parse &operator=(const T0Parse &) = delete;

  int handle() const { return handle_; }
  bool ok() const { return handle_ > 0; }

private:
  int handle_;
};

// Forgets the current command (after its parse was freed).
void T0cmdclear();

// The index of the first group of list matching pattern (0 for the positional group, a
// blank or null pattern), or -1.
int T0argfindkw(const TvArgList *list, const char *pattern);

// ASCII upper-casing (no locale).
inline char T0upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char T0lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

#ifdef TV_TEST_HOOKS
// Test builds: drops the tokenizer's pending text.
void T0tokenizerResetForTest();
// Test builds: empties the handle table (the parses it held must be freed first).
void T0handResetForTest();
#endif

#endif
