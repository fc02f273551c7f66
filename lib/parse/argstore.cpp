// argstore.cpp - the parse store of the command-text parser and the current command.
//
// Exports T0argalloc, T0argaddkw, T0argadd, T0argput, T0argptr, Tvargfree, Tvargnam,
// T0keytxt, Tvargcmd, Tvargdump, T0keycmp, T0cmdput, T0cmdget and their twins, and the private
// T0argfindkw and T0cmdclear (argstore.h). A parse is a
// malloc'ed TvArgList held in a slot of the handle table; every string in it is malloc'ed and
// owned by the parse until Tvargfree. Texts returned by T0keytxt and Tvargcmd are malloc'ed
// for the caller; lookups hand out borrowed pointers into the parse.
#include "tv/argfetch.h" // T0keycmp
#include "tv/argparse.h"

#include "argstore.h"
#include "cmdseam.h"
#include "fixedfield.h"
#include "report.h"
#include "tv/message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char *kUnit = "argstore";

std::string_view trimRight(std::string_view v) {
  while (!v.empty() && v.back() == ' ')
    v.remove_suffix(1);
  return v;
}

bool isBlankName(const char *name) { return name == nullptr || name[0] == '\0' || name[0] == ' '; }

// Grows the values of g by one entry holding value. Returns the new count or -11111.
int appendValue(TvKwArg &g, char *value, int line) {
  size_t bytes = sizeof(char *) * (static_cast<size_t>(g.count) + 1);
  void *grown = std::realloc(g.values, bytes);
  if (grown == nullptr) {
    T0reportNoMem(kUnit, "realloc", line, static_cast<long>(bytes));
    return kOutOfMemory;
  }
  g.values = static_cast<char **>(grown);
  g.values[g.count++] = value;
  return g.count;
}

// The index of the first group matching pattern in the parse (0 for the positional
// group), or -1.
int findGroup(const TvArgList *list, const char *pattern) {
  if (isBlankName(pattern))
    return 0;
  for (int i = 1; i < list->ngroups; ++i) {
    const TvKwArg &g = list->groups[i];
    const char *name = g.count > 0 ? g.values[0] : nullptr;
    int r = T0keycmp(pattern, name);
    if (r == 0 || r == -1)
      return i;
  }
  return -1;
}

// Whether an entry must be quoted to read back as the same value.
bool needsQuotes(std::string_view v) {
  if (v.size() == 1 && (v[0] == 'X' || v[0] == 'x'))
    return true;
  return v.find_first_of(" \"=,;{}'") != std::string_view::npos;
}

void appendEntry(std::string &out, const char *entry) {
  if (entry == nullptr || T0isPlaceholder(entry)) {
    out += 'X';
    return;
  }
  std::string_view v(entry);
  if (v.empty()) {
    out += "''"; // an empty value stays a value when the text is read back
    return;
  }
  if (!needsQuotes(v)) {
    out += v;
    return;
  }
  out += '\'';
  for (char c : v) {
    if (c == '\'')
      out += '\'';
    out += c;
  }
  out += '\'';
}

// The text of group i of list (see T0keytxt).
std::string groupText(const TvArgList *list, int i) {
  const TvKwArg &g = list->groups[i];
  std::string out;
  if (T0isQuoteGroup(g) && i > 0) {
    for (int k = 1; k < g.count; ++k) {
      out += '"';
      out += g.values[k] != nullptr ? g.values[k] : "";
    }
    return out;
  }
  for (int k = 0; k < g.count; ++k) {
    appendEntry(out, g.values[k]);
    out += (k == 0 && i > 0) ? '=' : ' ';
  }
  return out;
}

std::string commandText(const TvArgList *list) {
  std::string out;
  int quote = -1;
  for (int i = 0; i < list->ngroups; ++i) {
    if (i > 0 && T0isQuoteGroup(list->groups[i])) {
      quote = i;
      continue;
    }
    out += groupText(list, i);
  }
  if (quote > 0)
    out += groupText(list, quote);
  return out;
}

void freeList(TvArgList *list) {
  for (int i = 0; i < list->ngroups; ++i) {
    TvKwArg &g = list->groups[i];
    for (int k = 0; k < g.count; ++k)
      std::free(g.values[k]);
    std::free(g.values);
  }
  std::free(list->groups);
  std::free(list);
}

} // namespace

extern "C" TvArgList *T0argptr(int handle) {
  if (handle == 0)
    handle = T0cmdget();
  if (handle <= 0)
    return nullptr;
  void *p = nullptr;
  if (T0handget(handle - 1, &p) != 0)
    return nullptr;
  return static_cast<TvArgList *>(p);
}

int T0argfindkw(const TvArgList *list, const char *pattern) { return findGroup(list, pattern); }

extern "C" int T0argalloc(void) {
  auto *list = static_cast<TvArgList *>(std::calloc(1, sizeof(TvArgList)));
  if (list == nullptr) {
    T0reportNoMem(kUnit, "malloc", __LINE__, static_cast<long>(sizeof(TvArgList)));
    return kOutOfMemory;
  }
  int slot = T0handalloc();
  if (slot < 0) {
    std::free(list);
    return slot;
  }
  (void)T0handput(slot, list);
  int rc = T0argaddkw(slot + 1, nullptr);
  if (rc < 0) {
    (void)T0handfree(slot);
    std::free(list);
    return rc;
  }
  return slot + 1;
}

extern "C" int T0argaddkw(int handle, char *name) {
  TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return kNoSuchParse;
  size_t bytes = sizeof(TvKwArg) * (static_cast<size_t>(list->ngroups) + 1);
  void *grown = std::realloc(list->groups, bytes);
  if (grown == nullptr) {
    T0reportNoMem(kUnit, "realloc", __LINE__, static_cast<long>(bytes));
    return kOutOfMemory;
  }
  list->groups = static_cast<TvKwArg *>(grown);
  TvKwArg g{nullptr, 0};
  if (list->ngroups == 0 && isBlankName(name)) {
    std::free(name);
  } else {
    g.values = static_cast<char **>(std::malloc(sizeof(char *)));
    if (g.values == nullptr) {
      T0reportNoMem(kUnit, "malloc", __LINE__, static_cast<long>(sizeof(char *)));
      return kOutOfMemory; // the grown array keeps its old groups; ngroups is unchanged
    }
    g.values[0] = name;
    g.count = 1;
  }
  list->groups[list->ngroups++] = g;
  return list->ngroups;
}

extern "C" int T0argadd(int handle, const char *name, char *value) {
  TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return kNoSuchParse;
  int target = -1;
  if (isBlankName(name)) {
    target = 0;
  } else {
    for (int i = list->ngroups - 1; i >= 1; --i) {
      const TvKwArg &g = list->groups[i];
      if (g.count > 0 && g.values[0] != nullptr && std::strcmp(g.values[0], name) == 0) {
        target = i;
        break;
      }
    }
  }
  if (target < 0)
    return kNoSuchParse;
  return appendValue(list->groups[target], value, __LINE__);
}

extern "C" int T0argput(int handle, const char *keyword, int position, const char *text) {
  if (position < 0) {
    T0_REPORT_PARAM(kUnit, "invalid parm for position = %d", position);
    return kBadParameter;
  }
  TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return kNoSuchParse;
  int gi = findGroup(list, keyword);
  if (gi < 0) {
    std::string_view k(keyword);
    char *name = T0dupText(kUnit, k.substr(0, k.find('.')), __LINE__);
    if (name == nullptr)
      return kOutOfMemory;
    int rc = T0argaddkw(handle, name);
    if (rc < 0) {
      std::free(name);
      return rc;
    }
    gi = findGroup(list, keyword);
    if (gi < 0)
      gi = rc - 1; // a pattern its own abbreviation does not match: the group just made
  }
  TvKwArg &g = list->groups[gi];
  char *copy = T0dupText(kUnit, text != nullptr ? text : "", __LINE__);
  if (copy == nullptr)
    return kOutOfMemory;
  if (position < g.count) {
    std::free(g.values[position]);
    g.values[position] = copy;
    return g.count;
  }
  // Placeholders up to the position, then the copy; all or nothing.
  size_t need = static_cast<size_t>(position) + 1;
  void *grown = std::realloc(g.values, sizeof(char *) * need);
  if (grown == nullptr) {
    T0reportNoMem(kUnit, "realloc", __LINE__, static_cast<long>(sizeof(char *) * need));
    std::free(copy);
    return kOutOfMemory;
  }
  g.values = static_cast<char **>(grown);
  int old = g.count;
  for (int k = old; k < position; ++k) {
    g.values[k] = T0dupText(kUnit, "x", __LINE__);
    if (g.values[k] == nullptr) {
      for (int j = old; j < k; ++j)
        std::free(g.values[j]);
      std::free(copy);
      return kOutOfMemory;
    }
  }
  g.values[position] = copy;
  g.count = position + 1;
  return g.count;
}

extern "C" int Tvargfree(int handle) {
  if (handle == 0)
    handle = T0cmdget();
  TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return kNoSuchParse;
  freeList(list);
  int rc = T0handfree(handle - 1);
  if (handle == T0cmdget())
    T0cmdclear();
  return rc;
}

extern "C" int Tvargnam(int handle, int n, char **names) {
  if (names == nullptr && n > 0) {
    T0_REPORT_PARAM(kUnit, "missing char **keywords - can't retrieve keyword names");
    return kBadParameter;
  }
  for (int i = 0; i < n; ++i)
    names[i] = nullptr;
  const TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return kArgNoParse;
  int count = 0;
  for (int i = 1; i < list->ngroups; ++i) {
    const TvKwArg &g = list->groups[i];
    if (T0isQuoteGroup(g) || g.count <= 1)
      continue;
    if (count < n)
      names[count] = g.values[0];
    ++count;
  }
  return (n > 0 && count > n) ? kArgNamesTooMany : count;
}

extern "C" char *T0keytxt(int handle, int index) {
  const TvArgList *list = T0argptr(handle);
  if (list == nullptr || index < 0 || index >= list->ngroups)
    return nullptr;
  try {
    return T0dupText(kUnit, groupText(list, index), __LINE__);
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
    return nullptr;
  }
}

extern "C" char *Tvargcmd(int handle) {
  const TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return nullptr;
  try {
    return T0dupText(kUnit, commandText(list), __LINE__);
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
    return nullptr;
  }
}

extern "C" void Tvargdump(int handle) {
  const TvArgList *list = T0argptr(handle);
  if (list == nullptr)
    return;
  try {
    std::string cmd = commandText(list);
    Tvdprintf("\nCommand = %.*s\n", static_cast<int>(std::min<size_t>(cmd.size(), 149)),
              cmd.c_str());
    Tvdprintf("%57s #keywords=%d\n", "", list->ngroups);
    for (int i = 0; i < list->ngroups; ++i) {
      const TvKwArg &g = list->groups[i];
      const char *name = (i == 0 || g.count == 0 || g.values[0] == nullptr) ? "" : g.values[0];
      Tvdprintf("Keyword = %-50.50s (#args=%d)\n", name, std::max(g.count - 1, 0));
      for (int k = 1; k < g.count; ++k)
        Tvdprintf("    Arg = %-50.50s (      %d)\n", g.values[k] ? g.values[k] : "", k);
    }
    Tvdprintf("\n");
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
  }
}

extern "C" int T0keycmp(const char *pattern, const char *stored) {
  std::string_view pat = trimRight(pattern != nullptr ? pattern : "");
  std::string_view sto = trimRight(stored != nullptr ? stored : "");
  if (pat.empty())
    return -1;
  size_t n = sto.size();
  size_t minimum = pat.size();
  size_t period = pat.find('.');
  if (period != std::string_view::npos) {
    minimum = period;
  } else if (pat.back() == '*') {
    n = pat.size() - 1;
    minimum = 0;
  }
  if (n < minimum)
    return -2;
  return T0noMemGuard(kUnit, "malloc", __LINE__, static_cast<long>(pat.size() + 1), [&] {
    std::string full(pat);
    if (period != std::string_view::npos && period > 0)
      full.erase(period, 1);
    for (char &c : full)
      c = T0upper(c);
    for (size_t i = 0; i < n; ++i) {
      char p = i < full.size() ? full[i] : '\0';
      char s = i < sto.size() ? T0upper(sto[i]) : '\0';
      if (p != s)
        return -2;
    }
    return 0;
  });
}

// ---- Blank-padded twins ----

extern "C" int tvargfree_(const int *handle) {
  if (handle == nullptr)
    return kBadParameter;
  return Tvargfree(*handle);
}

extern "C" int t0argput_(const int *handle, const char *keyword, const int *position,
                         const char *text, long lkeyword, long ltext) {
  if (handle == nullptr || position == nullptr)
    return kBadParameter;
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, lkeyword + ltext, [&] {
    std::string k = T0fsstring(keyword, lkeyword);
    std::string t = T0fsstring(text, ltext);
    return T0argput(*handle, k.c_str(), *position, t.c_str());
  });
}

extern "C" int tvargnam_(const int *handle, const int *n, char *names, long lname) {
  if (handle == nullptr || n == nullptr)
    return kBadParameter;
  const int cap = *n > 0 ? *n : 0;
  // Count first, so that only the names present are collected, whatever the caller's n.
  const int total = Tvargnam(*handle, 0, nullptr);
  const int fill = total < 0 ? 0 : std::min(total, cap);
  return T0noMemGuard(kUnit, "malloc", __LINE__, static_cast<long>(fill), [&]() -> int {
    std::vector<char *> ptrs(static_cast<size_t>(fill) + 1, nullptr);
    if (fill > 0)
      (void)Tvargnam(*handle, fill, ptrs.data());
    int cut = 0;
    if (names != nullptr && lname > 0) {
      for (int i = 0; i < cap; ++i) {
        const char *nm = i < fill ? ptrs[static_cast<size_t>(i)] : nullptr;
        cut += T0fsput(names + static_cast<long>(i) * lname, lname,
                       nm != nullptr ? std::string_view(nm) : std::string_view());
      }
    }
    if (cut < 0)
      return cut; // -1 per name cut to the element length
    if (total >= 0 && cap > 0 && total > cap)
      return kArgNamesTooMany;
    return total;
  });
}

extern "C" int tvargcmd_(const int *handle, char *text, long ltext) {
  if (handle == nullptr)
    return kBadParameter;
  char *cmd = nullptr;
  if (T0argptr(*handle) == nullptr) {
    (void)T0fsput(text, ltext, {});
    return kArgNoParse;
  }
  cmd = Tvargcmd(*handle);
  if (cmd == nullptr) {
    (void)T0fsput(text, ltext, {});
    return kOutOfMemory;
  }
  int rc = T0fsput(text, ltext, cmd);
  std::free(cmd);
  return rc;
}

extern "C" int tvargdump_(const int *handle) {
  if (handle == nullptr)
    return kBadParameter;
  Tvargdump(*handle);
  return 0;
}

// ---- The current command: the parse that the library reads through handle 0 ----

namespace {

// The current command's handle, 0 when there is none. Set by T0cmdput (start-up makes the
// request current), cleared when that parse is freed.
struct CurrentCommand {
  int handle = 0;
};

CurrentCommand &current() {
  static CurrentCommand c;
  return c;
}

// The current command's word for the message prefixes: positional argument 0 of the current
// command, or null when there is none (or it has no command word).
const char *currentCommandWord() {
  const TvArgList *list = T0argptr(0);
  if (list == nullptr || list->ngroups < 1 || list->groups[0].count < 1)
    return nullptr;
  return list->groups[0].values[0];
}

} // namespace

void T0cmdclear() { current().handle = 0; }

extern "C" int T0cmdput(int handle) {
  if (handle == 0)
    return 0;
  if (handle < 0 || Tvargnam(handle, 0, nullptr) == kArgNoParse) {
    T0_REPORT_PARAM(kUnit, "can't set arg-fetching to illegal arg_handle parm =%d", handle);
    return kBadParameter;
  }
  current().handle = handle;
  // The message layer below cannot ask for the word itself: it is told where to look.
  T0setCommandWordLookup(currentCommandWord);
  return 0;
}

extern "C" int T0cmdget(void) { return current().handle; }

extern "C" int t0cmdput_(const int *handle) {
  if (handle == nullptr)
    return kBadParameter;
  return T0cmdput(*handle);
}

extern "C" int t0cmdget_(void) { return T0cmdget(); }
