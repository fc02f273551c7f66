// pathname.cpp - named-file resolution: redirection table, TVPATH search, default directory.
//
// Exports Tvpathname, T0resolutionText (private pathname.h), T0redirect, T0redirect_match,
// T0getredirects and its accessors, freeredirects, T0defpath, T0defpathdir, getdefdir,
// firstwritable and the blank-padded t0getred_, lwfile_ and volnam_.
//
// The redirection table "LWPATH.NAM" is loaded once per process into the redirection area
// (redirarea.cpp) by t0getred_; every resolution re-reads the area into the kept list.
// Returned texts live in the join buffer (pathcat) or the directory buffer (T0redirect),
// valid until the next call of the same kind, or are the caller's own string.
#include "tv/pathname.h"

#include "pathname.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "filesreset.h"
#include "fixedfield.h"
#include "namedfile.h"
#include "owners.h"
#include "report.h"
#include "tv/filemask.h"
#include "tv/pathvec.h"
#include "tv/shared.h"
#include "tv/stralloc.h"

// One entry of the resolved list: pattern (base and extension), directory, next entry.
struct T0RedirEntry {
  char pattern[17];
  char directory[73];
  T0RedirEntry *next;
};

namespace {

constexpr const char *kUnit = "pathname";

// Layout of one entry in the redirection area (byte offsets within the entry).
constexpr int kOffBaseLen = 0, kOffExtLen = 4, kOffDirLen = 8;
constexpr int kOffBase = 12, kOffExt = 24, kOffDir = 28;
constexpr int kBaseChars = 12, kExtChars = 4, kDirChars = 72;
constexpr size_t kLineChars = 80; // a table line is read as its first 80 characters
constexpr size_t kRedirBuffer = 1024;

// Process-wide state, built on first use and kept until the process ends: the resolved
// list (rebuilt when the count changes), T0redirect's result buffer and
// the default directory (fixed on its first use).
struct State {
  T0RedirEntry *list = nullptr;
  int count = 0;
  char redirected[kRedirBuffer] = {};
  bool defKnown = false;
  std::string *defDir = nullptr; // null when there is no default directory
};

State &state() {
  static State s;
  return s;
}

int32_t readInt(const unsigned char *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void writeInt(unsigned char *p, int32_t v) { std::memcpy(p, &v, 4); }

// Parses one table line into a 100-byte area entry. Returns false for a comment or a line
// that breaks the format limits.
bool parseLine(std::string_view line, unsigned char *entry) {
  if (line.size() > kLineChars)
    line = line.substr(0, kLineChars);
  size_t p0 = line.find_first_not_of(' ');
  if (p0 == std::string_view::npos || line[p0] == '"')
    return false;
  size_t p1 = line.find(' ', p0);
  std::string_view pattern = line.substr(p0, p1 == std::string_view::npos ? p1 : p1 - p0);
  if (p1 == std::string_view::npos)
    return false;
  size_t d0 = line.find_first_not_of(' ', p1);
  if (d0 == std::string_view::npos)
    return false;
  size_t d1 = line.find(' ', d0);
  std::string_view dir = line.substr(d0, d1 == std::string_view::npos ? d1 : d1 - d0);
  if (dir.empty() || dir.size() > kRedirMaxDirectory)
    return false;
  // The 12-character limit holds for the base: a longer extension is cut, not refused.
  std::string_view base = pattern, ext;
  size_t dot = pattern.find('.');
  if (dot != std::string_view::npos) {
    base = pattern.substr(0, dot);
    std::string_view after = pattern.substr(dot + 1, 3); // the period and up to 3 more
    if (!after.empty())
      ext = pattern.substr(dot, after.size() + 1);
  }
  if (base.empty() || base.size() > kRedirMaxPattern)
    return false;
  std::memset(entry, ' ', kRedirEntrySize);
  writeInt(entry + kOffBaseLen, static_cast<int32_t>(base.size()));
  writeInt(entry + kOffExtLen, static_cast<int32_t>(ext.size()));
  writeInt(entry + kOffDirLen, static_cast<int32_t>(dir.size()));
  std::memcpy(entry + kOffBase, base.data(), base.size());
  if (!ext.empty())
    std::memcpy(entry + kOffExt, ext.data(), ext.size());
  std::memcpy(entry + kOffDir, dir.data(), dir.size());
  return true;
}

bool fileExists(const char *path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

} // namespace

extern "C" void freeredirects(T0RedirEntry *list) { std::free(list); }

extern "C" const T0RedirEntry *T0getredirects(void) {
  State &s = state();
  int32_t n = 0;
  int len = 4, off = 0;
  t0volrd_(&len, &off, &n);
  if (n <= 0)
    return nullptr;
  T0_ASSERT(n <= kRedirMaxEntries, kUnit);
  if (n != s.count) {
    freeredirects(s.list);
    s.count = 0;
    s.list = static_cast<T0RedirEntry *>(std::calloc(static_cast<size_t>(n), sizeof *s.list));
    if (s.list == nullptr)
      return nullptr;
    s.count = n;
    for (int i = 0; i + 1 < n; ++i)
      s.list[i].next = &s.list[i + 1];
  }
  unsigned char raw[kRedirEntrySize];
  len = kRedirEntrySize;
  for (int i = 0; i < n; ++i) {
    off = 4 + kRedirEntrySize * i;
    t0volrd_(&len, &off, raw);
    int32_t b = readInt(raw + kOffBaseLen), e = readInt(raw + kOffExtLen),
            d = readInt(raw + kOffDirLen);
    T0_ASSERT(b >= 0 && b <= kBaseChars && e >= 0 && e <= kExtChars, kUnit);
    T0_ASSERT(d >= 0 && d <= kDirChars, kUnit);
    T0RedirEntry &ent = s.list[i];
    std::memcpy(ent.pattern, raw + kOffBase, static_cast<size_t>(b));
    std::memcpy(ent.pattern + b, raw + kOffExt, static_cast<size_t>(e));
    ent.pattern[b + e] = '\0';
    std::memcpy(ent.directory, raw + kOffDir, static_cast<size_t>(d));
    ent.directory[d] = '\0';
  }
  return s.list;
}

extern "C" const char *T0getredpat(const T0RedirEntry *entry) {
  return entry ? entry->pattern : nullptr;
}
extern "C" const char *T0getreddir(const T0RedirEntry *entry) {
  return entry ? entry->directory : nullptr;
}
extern "C" const T0RedirEntry *T0getrednext(const T0RedirEntry *entry) {
  return entry ? entry->next : nullptr;
}

extern "C" const T0RedirEntry *T0redirect_match(const T0RedirEntry *list, const char *name) {
  for (const T0RedirEntry *e = list; e != nullptr; e = e->next)
    if (T0sh_match(e->pattern, name) == 1)
      return e;
  return nullptr;
}

extern "C" const char *T0redirect(const char *name) {
  if (name == nullptr || *name == '\0' || !T0isbasename(name))
    return nullptr;
  const T0RedirEntry *hit = T0redirect_match(T0getredirects(), name);
  if (hit == nullptr)
    return nullptr;
  State &s = state();
  std::snprintf(s.redirected, sizeof s.redirected, "%s", hit->directory);
  return s.redirected;
}

extern "C" const char *firstwritable(char *const *vec) {
  if (vec == nullptr)
    return nullptr;
  for (char *const *p = vec; *p != nullptr; ++p)
    if (tveaccess(*p, kAccessWrite | kAccessExec, kFtypeDirectory) == 0)
      return *p;
  return nullptr;
}

extern "C" const char *getdefdir(void) {
  State &s = state();
  if (!s.defKnown) {
    const char *dir = firstwritable(TVPATHvec());
    if (dir != nullptr) {
      s.defDir = new (std::nothrow) std::string;
      if (s.defDir == nullptr)
        return nullptr; // not kept: asked again next time
      try {
        s.defDir->assign(dir);
      } catch (const std::bad_alloc &) {
        delete s.defDir;
        s.defDir = nullptr;
        return nullptr;
      }
    }
    s.defKnown = true;
  }
  return s.defDir ? s.defDir->c_str() : nullptr;
}

extern "C" const char *T0defpathdir(void) {
  const char *dir = getdefdir();
  return (dir != nullptr && *dir != '\0') ? dir : nullptr;
}

extern "C" const char *T0defpath(const char *name) {
  if (name == nullptr || *name == '\0')
    return nullptr;
  if (!T0isbasename(name))
    return name;
  const char *dir = T0defpathdir();
  return dir ? pathcat(dir, name) : nullptr;
}

extern "C" const char *Tvpathname(const char *name) {
  if (name == nullptr || *name == '\0')
    return nullptr;
  if (const char *dir = T0redirect(name))
    return pathcat(dir, name);
  if (const char *found = T0tvpath(name))
    return found;
  return T0defpath(name);
}

std::string T0resolutionText(const char *name) {
  const char *tvpath = std::getenv("TVPATH");
  std::string text =
      tvpath == nullptr ? std::string("TVPATH unset") : std::string("TVPATH=") + tvpath;
  if (const char *dir = T0redirect(name))
    text += std::string("; LWPATH.NAM sends it to ") + dir;
  else if (T0getredirects() == nullptr)
    text += "; LWPATH.NAM redirects nothing";
  else
    text += "; no LWPATH.NAM line names it";
  return text;
}

// ---- Blank-padded twins ----

extern "C" int volnam_(const char *name, char *field, long lname, long lfield) {
  std::string s;
  try {
    s = T0fsstring(name, lname);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  const char *path = Tvpathname(s.c_str());
  if (path == nullptr)
    return -2;
  if (lfield < 0 || std::strlen(path) > static_cast<size_t>(lfield))
    return -3;
  T0fsput(field, lfield, path);
  return 1;
}

extern "C" int lwfile_(const char *name, long lname) {
  try {
    std::string s = T0fsstring(name, lname);
    return fileExists(Tvpathname(s.c_str())) ? 1 : 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

extern "C" void t0getred_(const char *file, long lfile) {
  int four = 4, zero = 0;
  int32_t none = 0;
  try {
    std::string name = T0fsstring(file, lfile);
    const char *resolved = Tvpathname(name.c_str());
    if (!fileExists(resolved)) {
      t0volwr_(&four, &zero, &none);
      return;
    }
    std::string path(resolved);
    // A table that is not a regular file (a FIFO would never end) counts as unreadable.
    T0File in(T0fopenNamed(path.c_str(), "r"));
    if (in.get() == nullptr) { // present but unreadable: no redirections
      t0volwr_(&four, &zero, &none);
      return;
    }
    int32_t k = 0;
    int len = kRedirEntrySize;
    unsigned char entry[kRedirEntrySize];
    std::string line;
    for (;;) {
      int c = std::fgetc(in.get());
      if (c == EOF) {
        if (std::ferror(in.get()))
          return; // entries read so far are not published
        if (line.empty())
          break;
      } else if (c != '\n') {
        if (line.size() < kLineChars)
          line.push_back(static_cast<char>(c));
        continue;
      }
      if (k < kRedirMaxEntries && parseLine(line, entry)) {
        int off = 4 + kRedirEntrySize * k;
        t0volwr_(&len, &off, entry);
        ++k;
      }
      line.clear();
      if (c == EOF)
        break;
    }
    t0volwr_(&four, &zero, &k);
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
  }
}

#ifdef TV_TEST_HOOKS
void T0pathnameStateResetForTest() {
  State &s = state();
  freeredirects(s.list);
  s.list = nullptr;
  s.count = 0;
  delete s.defDir;
  s.defDir = nullptr;
  s.defKnown = false;
}
#endif
