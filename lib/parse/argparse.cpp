// argparse.cpp - the command-text tokenizer and the parse of one command.
//
// Exports T0argsyntax, T0argtok, Tvargparse, T0cmdparse and their twins. The tokenizer keeps
// a private copy of the text it was last given (trailing blanks removed) and a cursor into
// it, so that a text holding several commands separated by ";" is parsed one command per
// call. Tokens are handed out malloc'ed; the caller frees them (the parse store takes them).
#include "tv/argparse.h"

#include "argstore.h"
#include "fixedfield.h"
#include "report.h"
#include "tv/message.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kUnit = "argparse";

// The default syntax: blanks, keyword markers, command separators, group openers, group
// closers, quote openers, quote closers, escape characters, placeholder word, replacement.
constexpr const char *kDefaultSyntax[kArgSyntaxSize] = {" ", "=,", ";", "{\"", "}",
                                                        "'", "'",  "",  "X",   "x"};

// Tokenizer state: the text being split and the cursor into it. Set by a T0argtok call with
// a text, dropped when a call reaches its end or a later call brings a new text.
struct Tokenizer {
  std::string text;
  size_t cursor = 0;
  bool pending = false;
  const char *effective[kArgSyntaxSize] = {}; // last answer of T0argsyntax
};

// Built on first use and never destroyed, like every process-wide state of the library.
Tokenizer &tokenizer() {
  static Tokenizer *t = new Tokenizer;
  return *t;
}

struct Syntax {
  std::string_view e[kArgSyntaxSize];
};

Syntax makeSyntax(const char *const *table) {
  Syntax s;
  for (int i = 0; i < kArgSyntaxSize; ++i) {
    const char *v = (table != nullptr && table[i] != nullptr) ? table[i] : kDefaultSyntax[i];
    s.e[i] = v;
  }
  return s;
}

// Whether c (never the terminator) is one of the characters of set.
bool inSet(std::string_view set, char c) {
  return c != '\0' && set.find(c) != std::string_view::npos;
}

// The closer paired by position with the opener at index i, or '\0' (end of text).
char pairedCloser(std::string_view closers, size_t i) {
  return i < closers.size() ? closers[i] : '\0';
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (T0upper(a[i]) != T0upper(b[i]))
      return false;
  return true;
}

void upcase(std::string &s) {
  for (char &c : s)
    c = T0upper(c);
}

// One token of the pending text; see T0argtok.
int nextToken(const Syntax &sx, char **out) {
  Tokenizer &tk = tokenizer();
  const std::string &t = tk.text;
  size_t &cur = tk.cursor;
  auto at = [&](size_t i) { return i < t.size() ? t[i] : '\0'; };
  auto skipBlanks = [&] {
    while (inSet(sx.e[kSyntaxBlanks], at(cur)))
      ++cur;
  };

  // A character that is also a command separator is tested as a separator first.
  auto isMarker = [&](char ch) {
    return inSet(sx.e[kSyntaxKeyMarkers], ch) && !inSet(sx.e[kSyntaxSeparators], ch);
  };
  while (inSet(sx.e[kSyntaxBlanks], at(cur)) || isMarker(at(cur)))
    ++cur;

  // End of command: a separator, or the end of the text.
  char c = at(cur);
  if (cur >= t.size() || inSet(sx.e[kSyntaxSeparators], c)) {
    if (cur < t.size())
      ++cur;
    int offset = static_cast<int>(cur);
    if (cur >= t.size()) {
      tk.text.clear();
      tk.pending = false;
      tk.cursor = 0;
    }
    return offset;
  }

  // A group field: up to the paired closer (nested pairs included) or the end of the text.
  if (size_t oi = sx.e[kSyntaxGroupOpeners].find(c); c != '\0' && oi != std::string_view::npos) {
    char opener = c;
    char closer = pairedCloser(sx.e[kSyntaxGroupClosers], oi);
    size_t start = cur + 1;
    size_t p = start;
    int depth = 1;
    while (p < t.size() && depth > 0) {
      if (closer != '\0' && t[p] == closer)
        --depth;
      else if (t[p] == opener)
        ++depth;
      ++p;
    }
    std::string_view field = depth == 0 ? std::string_view(t).substr(start, p - 1 - start)
                                        : std::string_view(t).substr(start);
    cur = p;
    *out = T0dupText(kUnit, field, __LINE__);
    return *out ? static_cast<int>(kTokGroup) : static_cast<int>(kOutOfMemory);
  }

  std::string word;
  bool quoted = false;
  if (size_t qi = sx.e[kSyntaxQuoteOpeners].find(c); c != '\0' && qi != std::string_view::npos) {
    // A quoted string.
    char closer = pairedCloser(sx.e[kSyntaxQuoteClosers], qi);
    char escape = sx.e[kSyntaxEscapes].empty() ? '\0' : sx.e[kSyntaxEscapes][0];
    size_t p = cur + 1;
    bool closed = false;
    while (p < t.size()) {
      char ch = t[p];
      if (escape != '\0' && ch == escape) {
        if (p + 1 >= t.size())
          break; // an escape at the very end leaves the string open
        word.push_back(t[p + 1]);
        p += 2;
        continue;
      }
      if (closer != '\0' && ch == closer) {
        if (escape == '\0' && at(p + 1) == closer) {
          word.push_back(closer);
          p += 2;
          continue;
        }
        closed = true;
        ++p;
        break;
      }
      word.push_back(ch);
      ++p;
    }
    if (!closed) {
      Tveprintf("Mismatched quotes: %s\n", t.c_str());
      tk.text.clear();
      tk.pending = false;
      tk.cursor = 0;
      return kMismatchedQuotes;
    }
    cur = p;
    quoted = true;
  } else {
    // A plain word: up to a blank, marker, separator, group opener or quote opener.
    size_t p = cur;
    while (p < t.size() && !inSet(sx.e[kSyntaxBlanks], t[p]) &&
           !inSet(sx.e[kSyntaxKeyMarkers], t[p]) && !inSet(sx.e[kSyntaxSeparators], t[p]) &&
           !inSet(sx.e[kSyntaxGroupOpeners], t[p]) && !inSet(sx.e[kSyntaxQuoteOpeners], t[p]))
      ++p;
    word.assign(t, cur, p - cur);
    cur = p;
  }

  skipBlanks();
  int kind = kTokValue;
  if (isMarker(at(cur))) {
    kind = kTokKeyword;
    upcase(word);
  } else if (!quoted && equalsIgnoringCase(word, sx.e[kSyntaxPlaceholder])) {
    word.assign(sx.e[kSyntaxReplacement]);
  }
  *out = T0dupText(kUnit, word, __LINE__);
  return *out ? kind : static_cast<int>(kOutOfMemory);
}

int tokenize(const char *text, const char *const *table, char **out) {
  Tokenizer &tk = tokenizer();
  Syntax sx = makeSyntax(table);
  if (out == nullptr) {
    const char *shown = text != nullptr ? text : (tk.pending ? tk.text.c_str() : "");
    T0_REPORT_PARAM(kUnit, "missing char **argstr - can't get token for txtstr = %s", shown);
    return kBadParameter;
  }
  *out = nullptr;
  if (text != nullptr) {
    std::string_view v(text);
    while (!v.empty() && v.back() == ' ')
      v.remove_suffix(1);
    tk.pending = false;
    tk.cursor = 0;
    try {
      tk.text.assign(v);
    } catch (const std::bad_alloc &) {
      tk.text.clear();
      Tveprintf("OUT OF MEMORY\n");
      T0report(kUnit, "fsalloc", __LINE__, "Failed fsalloc for \"%s\"", text);
      return kOutOfMemory;
    }
    tk.pending = true;
  } else if (!tk.pending) {
    return 0;
  }
  return T0noMemGuard(kUnit, "malloc", __LINE__, static_cast<long>(tk.text.size() + 1),
                      [&] { return nextToken(sx, out); });
}

// Appends a value to the group at index gi of the parse; the parse takes the value.
int addToGroup(int handle, int gi, char *value) {
  TvArgList *list = T0argptr(handle);
  if (list == nullptr || gi < 0 || gi >= list->ngroups) {
    std::free(value);
    return kNoSuchParse;
  }
  TvKwArg &g = list->groups[gi];
  if (gi == 0) {
    int rc = T0argadd(handle, nullptr, value);
    if (rc < 0)
      std::free(value);
    return rc;
  }
  const size_t bytes = sizeof(char *) * static_cast<size_t>(g.count + 1);
  void *grown = std::realloc(g.values, bytes);
  if (grown == nullptr) {
    T0reportNoMem(kUnit, "realloc", __LINE__, static_cast<long>(bytes));
    std::free(value);
    return kOutOfMemory;
  }
  g.values = static_cast<char **>(grown);
  g.values[g.count++] = value;
  return g.count;
}

// Splits a twin's syntax field (ten elements of length len) into a table.
struct FixedTable {
  std::string elems[kArgSyntaxSize];
  const char *ptrs[kArgSyntaxSize] = {};
  bool present = false;
};

void readTable(const char *table, long len, FixedTable &ft) {
  if (table == nullptr || len <= 0 || table[0] == '\0')
    return;
  ft.present = true;
  for (int i = 0; i < kArgSyntaxSize; ++i) {
    ft.elems[i] = T0fsstring(table + static_cast<long>(i) * len, len);
    ft.ptrs[i] = ft.elems[i].empty() ? nullptr : ft.elems[i].c_str();
  }
}

} // namespace

extern "C" const char *const *T0argsyntax(const char *const *table) {
  Tokenizer &tk = tokenizer();
  for (int i = 0; i < kArgSyntaxSize; ++i)
    tk.effective[i] = (table != nullptr && table[i] != nullptr) ? table[i] : kDefaultSyntax[i];
  return tk.effective;
}

extern "C" int T0argtok(const char *text, const char *const *table, char **token) {
  return tokenize(text, table, token);
}

extern "C" int Tvargparse(const char *text, const char *const *table, int *offset) {
  if (offset != nullptr)
    *offset = 0;
  int h = T0argalloc();
  if (h < 0)
    return h;
  int current = 0;     // group receiving plain values
  int quoteGroup = -1; // the group of the group fields, once made
  bool first = true;
  for (;;) {
    char *tok = nullptr;
    int kind = tokenize(first ? text : nullptr, table, &tok);
    first = false;
    int rc = 0;
    if (kind == kTokKeyword) {
      rc = T0argaddkw(h, tok);
      if (rc < 0)
        std::free(tok);
      else
        current = rc - 1;
    } else if (kind == kTokValue) {
      rc = addToGroup(h, current, tok);
    } else if (kind == kTokGroup) {
      if (quoteGroup < 0) {
        char *name = T0dupText(kUnit, kQuoteGroupName, __LINE__);
        rc = name ? T0argaddkw(h, name) : kOutOfMemory;
        if (rc < 0) {
          std::free(name);
          std::free(tok);
        } else {
          quoteGroup = rc - 1;
        }
      }
      if (rc >= 0)
        rc = addToGroup(h, quoteGroup, tok);
      current = quoteGroup;
    } else if (kind >= 0) {
      if (offset != nullptr)
        *offset = kind;
      return h;
    } else {
      rc = kind;
    }
    if (rc < 0) {
      (void)Tvargfree(h);
      return rc;
    }
  }
}

extern "C" int T0cmdparse(const char *text, int *offset) {
  return Tvargparse(text, nullptr, offset);
}

extern "C" int tvargparse_(const char *text, const char *table, int *offset, long ltext,
                           long ltable) {
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, ltext, [&] {
    FixedTable ft;
    readTable(table, ltable, ft);
    if (ltext <= 0)
      return Tvargparse(nullptr, ft.present ? ft.ptrs : nullptr, offset);
    std::string t = T0fsstring(text, ltext);
    return Tvargparse(t.c_str(), ft.present ? ft.ptrs : nullptr, offset);
  });
}

extern "C" int t0cmdparse_(const char *text, int *offset, long ltext) {
  return tvargparse_(text, nullptr, offset, ltext, 0);
}

extern "C" int t0argtok_(const char *text, const char *table, char *token, long ltext, long ltable,
                         long ltoken) {
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, ltext, [&] {
    FixedTable ft;
    readTable(table, ltable, ft);
    std::string t = T0fsstring(text, ltext);
    char *tok = nullptr;
    int kind = tokenize(ltext <= 0 ? nullptr : t.c_str(), ft.present ? ft.ptrs : nullptr,
                        token != nullptr ? &tok : nullptr);
    if (token != nullptr)
      (void)T0fsput(token, ltoken, tok != nullptr ? std::string_view(tok) : std::string_view());
    std::free(tok);
    return kind;
  });
}

#ifdef TV_TEST_HOOKS
void T0tokenizerResetForTest() {
  Tokenizer &tk = tokenizer();
  tk.text.clear();
  tk.cursor = 0;
  tk.pending = false;
}
#endif
