// argfetch.cpp - argument fetch: value counts, texts, the quote field, the seven typed fetches
// with defaults and ranges, and the string-table fallback.
//
// Exports Tvargnum, Tvargstr, Tvargquo, Tvargint, Tvargdbl, Tvargiyd, Tvargihr, Tvargdhr,
// Tvargill, Tvargdll, T0arggetkw, T0argget, T0argstrtab, T0argstrtabset and their twins. Texts
// handed out point into the parse, or into the fetch's own default buffer, valid until that fetch
// is called again.
#include "tv/argfetch.h"

#include "argresult.h"
#include "argstore.h"
#include "fixedfield.h"
#include "report.h"
#include "tv/argconv.h"
#include "tv/strrepl.h"
#include "tv/usercommon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// Looks up an argument in a parse, converts it, and reports where it came from and what went wrong
// in a single int. T0arggetkw finds the group, T0argget picks the value, and typedFetch adds
// default, conversion and range test for the numeric fetches. A keyword absent from the current
// command may be answered from the string table, whose entries are parsed once and kept in a cache
// parse under FetchState. The blank-padded twins convert their fields, call the plain fetches, and
// copy the text out.
constexpr const char *kUnit = "argfetch";

// Process-wide state of the fetches: one default text per typed fetch (made on first use,
// overwritten by the next default of the same fetch), and the string-table cache with its
// switch (the cache parse is made by the first fallback and grows for the process).
struct FetchState {
  // 64 bytes are ample: a double in %.20g takes under 30 characters, and the longest packed int is
  // "-214748:36:48".
  char intDefault[64] = {};
  char dblDefault[64] = {};
  char iydDefault[64] = {};
  char ihrDefault[64] = {};
  char dhrDefault[64] = {};
  char illDefault[64] = {};
  char dllDefault[64] = {};
  int starg = -1;       // parse handle of the string-table cache, -1 none
  int strtabLookup = 0; // the fallback is on when positive
};

FetchState &state() {
  static FetchState s;
  return s;
}

// Source part plus conversion code, with the range test (see Tvargint).
template <typename T> int combine(int source, int conv, T value, T minimum, T maximum) {
  // Codes below -9999 lie outside the digit layout and pass through unchanged. Otherwise the
  // source is added to the size of the conversion code and the sign kept: source 1000 with
  // conversion 100 gives 1100, and with -101 gives -1101.
  int rc;
  if (source < 0)
    rc = source < -9999 ? source : conv;
  else if (conv >= 0)
    rc = source + conv;
  else
    rc = conv >= -9999 ? conv - source : conv;
  // A maximum below the minimum switches the range test off. A failed conversion skips it too, so
  // the first fault found is the one returned.
  if (rc >= 0 && maximum >= minimum) {
    // Negating and subtracting puts the fault in the units digit: if too big is 5, as the error
    // report reads it, 1100 becomes -1105.
    if (value > maximum)
      rc = -rc - kFaultTooBig;
    else if (value < minimum)
      rc = -rc - kFaultTooSmall;
  }
  return rc;
}

void formatInt(char *buf, size_t n, int v) { std::snprintf(buf, n, "%d", v); }
void formatDbl(char *buf, size_t n, double v) { std::snprintf(buf, n, "%.20g", v); }
// hh:mm:ss-like parts of an HMS (or degrees-minutes-seconds) default.
void formatHms(char *buf, size_t n, int v) {
  // Widened so that the smallest int can be negated. The sign is written once, in front: -12345
  // gives "-1:23:45".
  long long x = v;
  if (x < 0)
    std::snprintf(buf, n, "-%lld:%lld:%lld", -x / 10000, (-x / 100) % 100, -x % 100);
  else
    std::snprintf(buf, n, "%lld:%lld:%lld", x / 10000, (x / 100) % 100, x % 100);
}

// The one shape of the seven typed fetches.
template <typename T, typename Conv, typename Fmt>
int typedFetch(int handle, const char *pattern, int position, T dflt, T minimum, T maximum,
               T *value, const char **text, Conv convert, Fmt format, char *buf, size_t bufsize,
               const char *missing) {
  // Nothing can be returned without value, so this is reported and refused. A null text is
  // accepted, and a local pointer stands in for it.
  if (value == nullptr) {
    T0_REPORT_PARAM(kUnit, "%s - can't get argument for keyword = %s", missing,
                    pattern != nullptr ? pattern : "");
    return kBadParameter;
  }
  const char *own = nullptr;
  if (text == nullptr)
    text = &own;
  *value = 0;
  *text = nullptr;
  int source = T0argget(handle, pattern, position, text);
  // Source 0 means no usable argument was found. The default is written as text so that the caller
  // always has something to show for it.
  if (source == 0) {
    format(buf, bufsize, dflt);
    *text = buf;
  }
  // The default's text is converted as well, because the conversion code supplies the kind digits
  // of the result. After a failed fetch the text is still null here, so convert has to accept
  // null.
  int conv = convert(*text, value);
  // Puts back the exact default in place of whatever its formatted text converted to. The range
  // test below therefore applies to the default too.
  if (source == 0)
    *value = dflt;
  return combine(source, conv, *value, minimum, maximum);
}

// Asks the string table for the entry named name ("#..."); true and its text when found.
bool askStringTable(const std::string &name, std::string &found) {
  char dst[256];
  // The lengths of the three character arguments follow at the end, as in a Fortran call. dst is
  // read only after a zero return, and an entry has at most 256 characters to fit in.
  int rc = lbrepl_("#", name.c_str(), dst, 1, static_cast<long>(name.size()), sizeof dst);
  if (rc != 0)
    return false;
  found = T0fsstring(dst, sizeof dst);
  return true;
}

// The group of the cache that matches pattern, or null (no fallback from here).
TvKwArg *lookupCache(int starg, const char *pattern) {
  TvArgList *list = T0argptr(starg);
  if (list == nullptr)
    return nullptr;
  // Starts at 1 because group 0 is not a keyword group added by the fallback.
  for (int i = 1; i < list->ngroups; ++i) {
    TvKwArg &g = list->groups[i];
    int r = T0keycmp(pattern, g.count > 0 ? g.values[0] : nullptr);
    // Both 0 and -1 from T0keycmp count as a match; other results move on to the next group.
    if (r == 0 || r == -1)
      return &g;
  }
  return nullptr;
}

TvKwArg *stringTable(const char *pattern) {
  FetchState &st = state();
  // Two switches must both be positive: the one set through T0argstrtabset and the value Tvluc
  // returns.
  if (st.strtabLookup <= 0 || Tvluc(-30) <= 0)
    return nullptr;
  // A positional request has no name to look up in the string table.
  if (pattern == nullptr || pattern[0] == '\0' || pattern[0] == ' ')
    return nullptr;
  // The cache parse is made on first use, and again if its handle no longer resolves. A fresh
  // cache is empty, so only an existing one is searched. Misses are not remembered: a keyword
  // without an entry asks the string table again each time.
  if (st.starg == -1 || T0argptr(st.starg) == nullptr) {
    int h = T0argalloc();
    if (h < 0)
      return nullptr;
    st.starg = h;
  } else if (TvKwArg *g = lookupCache(st.starg, pattern)) {
    return g;
  }
  // "#" and the pattern upper-cased, without a trailing "*", cut at its period; then
  // lengthened one character of the full keyword at a time.
  std::string pat(pattern);
  while (!pat.empty() && pat.back() == ' ')
    pat.pop_back();
  if (!pat.empty() && pat.back() == '*')
    pat.pop_back();
  for (char &c : pat)
    c = T0upper(c);
  // The period marks the shortest allowed abbreviation. Pattern "de.bug*" gives full "DEBUG" and a
  // first name of "#DE"; without a period the whole keyword is tried at once.
  size_t period = pat.find('.');
  std::string full = pat;
  if (period != std::string::npos)
    full.erase(period, 1);
  std::string name(1, '#');
  name.append(pat, 0, period);
  std::string found;
  bool ok = askStringTable(name, found);
  // The name has one leading "#", so name.size() - 1 is the index of the next character in full.
  // For "de.bug*" the tries are #DE, #DEB, #DEBU and #DEBUG, and the first entry found wins.
  while (!ok && name.size() < std::strlen(pattern) && name.size() - 1 < full.size()) {
    name += full[name.size() - 1];
    ok = askStringTable(name, found);
  }
  if (!ok)
    return nullptr;
  // The entry is parsed into a temporary handle, which each path below has to free.
  int tmp = T0cmdparse(found.c_str(), nullptr);
  if (tmp < 0)
    return nullptr;
  TvArgList *src = T0argptr(tmp);
  // name.size() counts the "#" that is dropped, which leaves exactly the room for the terminating
  // zero: "#DEB" needs 4 bytes for "DEB" and its end.
  char *gname = static_cast<char *>(std::malloc(name.size()));
  if (gname == nullptr) {
    T0reportNoMem(kUnit, "malloc", __LINE__, static_cast<long>(name.size()));
    (void)Tvargfree(tmp);
    return nullptr;
  }
  std::memcpy(gname, name.c_str() + 1, name.size());
  // On success the cache holds gname and it must not be freed here; on failure it is still ours.
  int rc = T0argaddkw(st.starg, gname);
  if (rc < 0) {
    std::free(gname);
    (void)Tvargfree(tmp);
    return nullptr;
  }
  // Only group 0 of the parsed entry is taken over. Keyword groups in the entry go away with the
  // temporary parse.
  TvKwArg &g0 = src->groups[0];
  int moved = 0;
  // The pointers themselves are handed over, not copies. moved counts the successful ones, so that
  // after a failure exactly those are detached from the temporary parse.
  for (; moved < g0.count; ++moved) {
    if (T0argadd(st.starg, gname, g0.values[moved]) < 0)
      break;
  }
  // The moved entries now belong to the cache; free what stayed behind.
  for (int k = 0; k < moved; ++k)
    g0.values[k] = nullptr;
  (void)Tvargfree(tmp);
  return lookupCache(st.starg, pattern);
}

int fetchString(int handle, const char *pattern, int position, const char *dflt,
                const char **value) {
  // value is checked here rather than left to T0argget, so that the caller's mistake is reported
  // once, with the pattern.
  if (value == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing char **value - can't get argument for keyword = %s",
                    pattern != nullptr ? pattern : "");
    return kBadParameter;
  }
  int rc = T0argget(handle, pattern, position, value);
  // The caller's own pointer is handed back, so the default text must outlive the use of *value.
  if (rc == 0)
    *value = dflt;
  return rc;
}

// Sets the tens digit to 1, which the error report reads as the quote field: 1000 becomes 1010,
// -1005 becomes -1015, and 0 for a default becomes 10. Codes below -9999 have no such digit and
// are left alone.
int quoteAdjust(int rc) {
  if (rc < -9999)
    return rc;
  return rc < 0 ? rc - 10 : rc + 10;
}

} // namespace

// Searches the parse first, so a keyword on the command wins over the string table. The return
// value tells the two sources apart, and 0 with a null group means neither had it. The group still
// belongs to the parse or the cache, and the caller must not free it.
extern "C" int T0arggetkw(int handle, const char *pattern, TvKwArg **group) {
  if (group == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing TvKwArg **kw - can't get keyword = %s",
                    pattern != nullptr ? pattern : "");
    return kBadParameter;
  }
  *group = nullptr;
  TvArgList *list = T0argptr(handle);
  if (list != nullptr) {
    int gi = T0argfindkw(list, pattern);
    if (gi >= 0 && gi < list->ngroups) {
      *group = &list->groups[gi];
      return kArgFromParse;
    }
  }
  // Only the current command falls back on the string table.
  if (list == T0argptr(0)) {
    TvKwArg *g = T0argstrtab(pattern);
    if (g != nullptr) {
      *group = g;
      return kArgFromTable;
    }
  }
  return 0;
}

// Position 0 is the keyword itself and values start at 1. A position past the end, a null entry
// and a placeholder all return 0 with a null text, which makes the fetches above use their
// default.
extern "C" int T0argget(int handle, const char *pattern, int position, const char **value) {
  if (value == nullptr) {
    T0_REPORT_PARAM(kUnit, "missing char **value - can't get arg for keyword = %s",
                    pattern != nullptr ? pattern : "");
    return kBadParameter;
  }
  if (position < 0) {
    T0_REPORT_PARAM(kUnit, "invalid parm for position = %d", position);
    return kBadParameter;
  }
  *value = nullptr;
  TvKwArg *g = nullptr;
  int rc = T0arggetkw(handle, pattern, &g);
  if (g == nullptr)
    return rc;
  if (position < g->count && g->values[position] != nullptr &&
      !T0isPlaceholder(g->values[position])) {
    *value = g->values[position];
    return rc;
  }
  return 0;
}

// Catches std::bad_alloc from the string work, so running out of memory looks like a keyword
// without an entry, apart from the report.
extern "C" TvKwArg *T0argstrtab(const char *pattern) {
  try {
    return stringTable(pattern);
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
    return nullptr;
  }
}

// Negative values are stored as 0, which is off. Switching off leaves the cache in place, and its
// entries are used again when the fallback is switched back on.
extern "C" int T0argstrtabset(int value) {
  state().strtabLookup = value < 0 ? 0 : value;
  return 0;
}

extern "C" int Tvargnum(int handle, const char *pattern) {
  TvKwArg *g = nullptr;
  if (T0arggetkw(handle, pattern, &g) <= 0 || g == nullptr)
    return 0;
  // Entry 0 is the keyword and is not counted, so a name with two values gives 2. Placeholders are
  // counted, although T0argget treats them as absent.
  return g->count - 1;
}

extern "C" int Tvargstr(int handle, const char *pattern, int position, const char *dflt,
                        const char **value) {
  return fetchString(handle, pattern, position, dflt, value);
}

// The quote text is value 1 of its own group. A missing one therefore returns 10, not 0, so
// callers cannot test for 0 to detect the default.
extern "C" int Tvargquo(int handle, const char **value) {
  return quoteAdjust(fetchString(handle, kQuoteGroupName, 1, "", value));
}

// Pass a minimum above the maximum to accept any value. A value outside the range is still stored
// in *value, and only the negative return tells the caller about it.
extern "C" int Tvargint(int handle, const char *pattern, int position, int dflt, int minimum,
                        int maximum, int *value, const char **text) {
  FetchState &s = state();
  return typedFetch(handle, pattern, position, dflt, minimum, maximum, value, text, Tvstrtoint,
                    formatInt, s.intDefault, sizeof s.intDefault, "missing int *value");
}

extern "C" int Tvargdbl(int handle, const char *pattern, int position, double dflt, double minimum,
                        double maximum, double *value, const char **text) {
  FetchState &s = state();
  return typedFetch(handle, pattern, position, dflt, minimum, maximum, value, text, Tvstrtodbl,
                    formatDbl, s.dblDefault, sizeof s.dblDefault, "missing double *value");
}

extern "C" int Tvargiyd(int handle, const char *pattern, int position, int dflt, int minimum,
                        int maximum, int *value, const char **text) {
  FetchState &s = state();
  return typedFetch(handle, pattern, position, dflt, minimum, maximum, value, text, Tvstrtoiyd,
                    formatInt, s.iydDefault, sizeof s.iydDefault, "missing int *value");
}

// The default is a packed number and is shown in parts, so 12345 comes back as the text 1:23:45.
extern "C" int Tvargihr(int handle, const char *pattern, int position, int dflt, int minimum,
                        int maximum, int *value, const char **text) {
  FetchState &s = state();
  return typedFetch(handle, pattern, position, dflt, minimum, maximum, value, text, Tvstrtoihr,
                    formatHms, s.ihrDefault, sizeof s.ihrDefault, "missing int *value");
}

// Unlike the int form, the default's text is a plain decimal number, not colon-separated parts.
extern "C" int Tvargdhr(int handle, const char *pattern, int position, double dflt, double minimum,
                        double maximum, double *value, const char **text) {
  FetchState &s = state();
  return typedFetch(handle, pattern, position, dflt, minimum, maximum, value, text, Tvstrtodhr,
                    formatDbl, s.dhrDefault, sizeof s.dhrDefault, "missing double *value");
}

extern "C" int Tvargill(int handle, const char *pattern, int position, int dflt, int minimum,
                        int maximum, int *value, const char **text) {
  FetchState &s = state();
  return typedFetch(handle, pattern, position, dflt, minimum, maximum, value, text, Tvstrtoill,
                    formatHms, s.illDefault, sizeof s.illDefault, "missing int *value");
}

extern "C" int Tvargdll(int handle, const char *pattern, int position, double dflt, double minimum,
                        double maximum, double *value, const char **text) {
  FetchState &s = state();
  return typedFetch(handle, pattern, position, dflt, minimum, maximum, value, text, Tvstrtodll,
                    formatDbl, s.dllDefault, sizeof s.dllDefault, "missing double *value");
}

// ---- Blank-padded twins ----

namespace {

// The fixed-field shape of the typed fetches: read the pattern, fetch, copy the text back.
template <typename T, typename Fetch>
int typedTwin(const int *handle, const char *pattern, const int *position, const T *dflt,
              const T *minimum, const T *maximum, T *value, char *text, long lpattern, long ltext,
              Fetch fetch) {
  // value is not tested here; the fetch itself refuses a null one and reports it. text may be null
  // when the caller does not want it.
  if (handle == nullptr || position == nullptr || dflt == nullptr || minimum == nullptr ||
      maximum == nullptr)
    return kBadParameter;
  // The copying of the pattern runs inside the guard because it can allocate.
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, lpattern, [&] {
    std::string pat = T0fsstring(pattern, lpattern);
    const char *got = nullptr;
    int rc = fetch(*handle, pat.c_str(), *position, *dflt, *minimum, *maximum, value, &got);
    // With no text, the field is filled from an empty view, so the caller does not keep old
    // contents.
    if (text != nullptr)
      (void)T0fsput(text, ltext, got != nullptr ? std::string_view(got) : std::string_view());
    return rc;
  });
}

int stringTwin(const int *handle, const char *pattern, int position, const char *dflt, long ldflt,
               char *value, long lpattern, long lvalue) {
  if (handle == nullptr)
    return kBadParameter;
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, lpattern + ldflt, [&] {
    std::string pat = T0fsstring(pattern, lpattern);
    std::string def = T0fsstring(dflt, ldflt);
    // got may point into def, so it has to be copied to the caller's field before this block ends.
    const char *got = nullptr;
    int rc = Tvargstr(*handle, pat.c_str(), position, def.c_str(), &got);
    std::string_view v = got != nullptr ? std::string_view(got) : std::string_view();
    if (value != nullptr) {
      (void)T0fsput(value, lvalue, v);
      // Text longer than the field turns success into fault 5: 1000 becomes -1005, which reads as
      // too big. A default that does not fit gives -5. A negative field length counts as 0.
      if (rc >= 0 && static_cast<long>(v.size()) > (lvalue > 0 ? lvalue : 0))
        rc = -rc - 5;
    }
    return rc;
  });
}

} // namespace

extern "C" int tvargstr_(const int *handle, const char *pattern, const int *position,
                         const char *dflt, char *value, long lpattern, long ldflt, long lvalue) {
  // Tested here because position is dereferenced for the call, ahead of the handle check in
  // stringTwin.
  if (position == nullptr)
    return kBadParameter;
  return stringTwin(handle, pattern, *position, dflt, ldflt, value, lpattern, lvalue);
}

extern "C" int tvargquo_(const int *handle, char *value, long lvalue) {
  // The pattern length 1 must match the length of kQuoteGroupName. The adjustment comes last, so a
  // text too long for the field becomes -1015 rather than -1005.
  return quoteAdjust(stringTwin(handle, kQuoteGroupName, 1, "", 0, value, 1, lvalue));
}

extern "C" int tvargint_(const int *handle, const char *pattern, const int *position,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         char *text, long lpattern, long ltext) {
  return typedTwin(handle, pattern, position, dflt, minimum, maximum, value, text, lpattern, ltext,
                   Tvargint);
}

extern "C" int tvargdbl_(const int *handle, const char *pattern, const int *position,
                         const double *dflt, const double *minimum, const double *maximum,
                         double *value, char *text, long lpattern, long ltext) {
  return typedTwin(handle, pattern, position, dflt, minimum, maximum, value, text, lpattern, ltext,
                   Tvargdbl);
}

extern "C" int tvargiyd_(const int *handle, const char *pattern, const int *position,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         char *text, long lpattern, long ltext) {
  return typedTwin(handle, pattern, position, dflt, minimum, maximum, value, text, lpattern, ltext,
                   Tvargiyd);
}

extern "C" int tvargihr_(const int *handle, const char *pattern, const int *position,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         char *text, long lpattern, long ltext) {
  return typedTwin(handle, pattern, position, dflt, minimum, maximum, value, text, lpattern, ltext,
                   Tvargihr);
}

extern "C" int tvargdhr_(const int *handle, const char *pattern, const int *position,
                         const double *dflt, const double *minimum, const double *maximum,
                         double *value, char *text, long lpattern, long ltext) {
  return typedTwin(handle, pattern, position, dflt, minimum, maximum, value, text, lpattern, ltext,
                   Tvargdhr);
}

extern "C" int tvargill_(const int *handle, const char *pattern, const int *position,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         char *text, long lpattern, long ltext) {
  return typedTwin(handle, pattern, position, dflt, minimum, maximum, value, text, lpattern, ltext,
                   Tvargill);
}

extern "C" int tvargdll_(const int *handle, const char *pattern, const int *position,
                         const double *dflt, const double *minimum, const double *maximum,
                         double *value, char *text, long lpattern, long ltext) {
  return typedTwin(handle, pattern, position, dflt, minimum, maximum, value, text, lpattern, ltext,
                   Tvargdll);
}

extern "C" int tvargnum_(const int *handle, const char *pattern, long lpattern) {
  if (handle == nullptr)
    return kBadParameter;
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, lpattern, [&] {
    std::string pat = T0fsstring(pattern, lpattern);
    return Tvargnum(*handle, pat.c_str());
  });
}

extern "C" int t0keycmp_(const char *pattern, const char *stored, long lpattern, long lstored) {
  // Both copies live until T0keycmp returns, and its result is passed on unchanged.
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, lpattern + lstored, [&] {
    std::string pat = T0fsstring(pattern, lpattern);
    std::string sto = T0fsstring(stored, lstored);
    return T0keycmp(pat.c_str(), sto.c_str());
  });
}

extern "C" int t0argstrtabset_(const int *value) {
  if (value == nullptr)
    return kBadParameter;
  return T0argstrtabset(*value);
}

#ifdef TV_TEST_HOOKS
extern "C" void T0argfetchResetForTest(void) {
  FetchState &s = state();
  // Handle 0 stands for the current command, so only a positive handle is freed. The default texts
  // are left as they are, since the next default overwrites them.
  if (s.starg > 0)
    (void)Tvargfree(s.starg);
  s.starg = -1;
  s.strtabLookup = 0;
}
#endif
