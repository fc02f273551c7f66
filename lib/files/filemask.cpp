// filemask.cpp - file-mask expansion and the shell-style name matcher (tv/filemask.h).
//
// Exports T0GetMaskFileList and its twin t0getmaskfilelist_, T0sh_match, T0sh_pattern and
// the matcher regex_match / regex_match_after_star. The glob error callback and the join
// helpers have file scope. No process-wide state; nothing is printed. Vectors handed out
// belong to the caller (VecOld).
#include "tv/filemask.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tv/fs.h"
#include "tv/vec.h"

namespace {

// Matcher results.
constexpr int kMatch = 1;
constexpr int kNoMatch = 0;
constexpr int kAbandon = 2; // text used up while the pattern goes on, or a malformed set

// Unreadable directories are skipped: returning 0 lets glob go on.
int glob_err(const char * /*path*/, int /*eerrno*/) { return 0; }

// What the directories glob read said of their entries, so that marking the directories
// among the names found (GLOB_MARK) needs no stat per name: the directories read (as glob
// named them to opendir) and, of their entries, those whose type readdir did not give as
// "neither a directory nor a symbolic link" (directories, symbolic links, unknown types).
// Any other name glob asks about is looked at with stat itself.
struct ReadEntries {
  std::unordered_set<std::string> dirs;
  std::unordered_map<std::string, unsigned char> notPlain; // path -> d_type
};

// The entries of the expansion running now (glob's directory callbacks take no context;
// the expansion runs on one thread at a time per thread).
thread_local ReadEntries *tReadEntries = nullptr;

struct ReadDir {
  DIR *dir;
  std::string name;
};

void *entriesOpendir(const char *name) {
  ReadDir *d = nullptr;
  try {
    d = new ReadDir{nullptr, name};
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return nullptr;
  }
  d->dir = ::opendir(name);
  if (d->dir == nullptr) {
    const int saved = errno;
    delete d;
    errno = saved;
    return nullptr;
  }
  if (tReadEntries != nullptr) {
    try {
      tReadEntries->dirs.insert(d->name);
    } catch (const std::bad_alloc &) {
      // not registered: its names are looked at with stat
    }
  }
  return d;
}

struct dirent *entriesReaddir(void *handle) {
  auto *d = static_cast<ReadDir *>(handle);
  struct dirent *e = ::readdir(d->dir);
  if (e != nullptr && tReadEntries != nullptr && e->d_type != DT_REG && e->d_type != DT_FIFO &&
      e->d_type != DT_CHR && e->d_type != DT_BLK && e->d_type != DT_SOCK) {
    try {
      tReadEntries->notPlain[d->name + "/" + e->d_name] = e->d_type;
    } catch (const std::bad_alloc &) {
      tReadEntries->dirs.erase(d->name); // its names are looked at with stat
    }
  }
  return e;
}

void entriesClosedir(void *handle) {
  auto *d = static_cast<ReadDir *>(handle);
  ::closedir(d->dir);
  delete d;
}

// stat for glob: a name in a directory read by this expansion, whose type readdir gave, is
// answered from it (only st_mode's file type is filled); anything else is looked at.
int entriesStat(const char *path, struct stat *st) {
  const ReadEntries *r = tReadEntries;
  const char *slash = std::strrchr(path, '/');
  if (r != nullptr && slash != nullptr && slash != path) {
    try {
      if (r->dirs.count(std::string(path, static_cast<size_t>(slash - path))) != 0) {
        const auto it = r->notPlain.find(path);
        if (it == r->notPlain.end() || it->second == DT_DIR) {
          std::memset(st, 0, sizeof *st);
          st->st_mode = it == r->notPlain.end() ? S_IFREG : S_IFDIR;
          return 0;
        }
      }
    } catch (const std::bad_alloc &) {
      // looked at below
    }
  }
  return ::stat(path, st);
}

int entriesLstat(const char *path, struct stat *st) { return ::lstat(path, st); }

// Owner of a glob result.
class GlobResult {
public:
  GlobResult() { std::memset(&g_, 0, sizeof g_); }
  ~GlobResult() {
    if (ran_)
      globfree(&g_);
  }
  GlobResult(const GlobResult &) = delete;
  GlobResult &operator=(const GlobResult &) = delete;

  // glob's own result code (0, GLOB_NOMATCH, GLOB_NOSPACE, GLOB_ABORTED). Directories are
  // marked with what readdir told of each entry where it told enough.
  int run(const char *pattern) {
    ran_ = true;
    g_.gl_opendir = entriesOpendir;
    g_.gl_readdir = entriesReaddir;
    g_.gl_closedir = entriesClosedir;
    g_.gl_stat = entriesStat;
    g_.gl_lstat = entriesLstat;
    ReadEntries entries;
    ReadEntries *outer = tReadEntries;
    tReadEntries = &entries;
    const int rc = glob(pattern, GLOB_MARK | GLOB_ALTDIRFUNC, glob_err, &g_);
    tReadEntries = outer;
    return rc;
  }
  size_t count() const { return g_.gl_pathc; }
  const char *name(size_t i) const { return g_.gl_pathv[i]; }

private:
  glob_t g_;
  bool ran_ = false;
};

// Owner of a vector under construction: released unless handed out with take().
class VecHolder {
public:
  VecHolder() : vec_(VecNew()) {}
  ~VecHolder() { VecOld(vec_); }
  VecHolder(const VecHolder &) = delete;
  VecHolder &operator=(const VecHolder &) = delete;
  char ***slot() { return &vec_; }
  bool ok() const { return vec_ != nullptr; }
  char **take() {
    char **v = vec_;
    vec_ = nullptr;
    return v;
  }

private:
  char **vec_;
};

// Names glob marked as directories end in "/".
bool isDirectoryName(const char *name) {
  const size_t len = std::strlen(name);
  return len > 0 && name[len - 1] == '/';
}

// Expands pattern and appends every name that is not a directory (marked with a trailing
// "/") to *vec. Returns the number of names glob produced (directories included), or -1
// when memory ran out (*vec is then released and null).
long appendExpansion(const char *pattern, char ***vec) {
  GlobResult g;
  const int rc = g.run(pattern);
  if (rc == GLOB_NOSPACE) {
    VecOld(*vec);
    *vec = nullptr;
    return -1;
  }
  if (rc != 0)
    return 0;
  // The array grows once for all the names of this expansion: adding them one by one would
  // walk and reallocate it per name, quadratic in the size of the directory.
  size_t kept = 0;
  for (size_t i = 0; i < g.count(); ++i)
    kept += isDirectoryName(g.name(i)) ? 0U : 1U;
  const int have = VecLen(*vec);
  const size_t slots = static_cast<size_t>(have) + kept + 1;
  char **grown = kept <= static_cast<size_t>(INT_MAX - have)
                     ? static_cast<char **>(std::realloc(*vec, slots * sizeof(char *)))
                     : nullptr;
  if (grown == nullptr) {
    VecOld(*vec);
    *vec = nullptr;
    return -1;
  }
  *vec = grown;
  size_t n = static_cast<size_t>(have);
  for (size_t i = 0; i < g.count(); ++i) {
    if (isDirectoryName(g.name(i)))
      continue;
    char *copy = strdup(g.name(i));
    if (copy == nullptr) {
      VecOld(*vec);
      *vec = nullptr;
      return -1;
    }
    grown[n++] = copy;
    grown[n] = nullptr; // always a whole vector, also when a later copy fails
  }
  return static_cast<long>(g.count());
}

// A mask with a "/": expanded as written; no names at all gives null.
char **expandAsWritten(const char *mask) {
  VecHolder vec;
  if (!vec.ok())
    return nullptr;
  if (appendExpansion(mask, vec.slot()) <= 0)
    return nullptr;
  return vec.take();
}

// A bare mask: looked for in each TVPATH entry in turn. An empty entry is the root
// directory; a trailing colon ends the walk without adding an entry.
char **expandAlongTvpath(const char *mask) {
  const char *value = std::getenv("TVPATH");
  if (value == nullptr)
    return nullptr;
  VecHolder vec;
  if (!vec.ok())
    return nullptr;
  std::string pattern;
  const char *entry = value;
  for (;;) {
    const char *colon = std::strchr(entry, ':');
    const size_t len = colon != nullptr ? static_cast<size_t>(colon - entry) : std::strlen(entry);
    pattern.assign(entry, len);
    pattern += '/';
    pattern += mask;
    if (appendExpansion(pattern.c_str(), vec.slot()) < 0)
      return nullptr;
    if (colon == nullptr || colon[1] == '\0')
      break;
    entry = colon + 1;
  }
  return vec.take();
}

// One member bound of a set: a character, or "\" and the character it quotes. Advances p
// past it; false when the pattern ends there.
bool readSetChar(const char *&p, signed char *out) {
  if (*p == '\\')
    ++p;
  if (*p == '\0')
    return false;
  *out = static_cast<signed char>(*p);
  ++p;
  return true;
}

// Matches the set opening at p (p points at "[") against the character c. On kMatch or
// kNoMatch, p is left at the closing "]". Every set is read to its end, so a malformed one
// abandons the match whatever the character.
int matchSet(const char *&p, char c) {
  ++p;
  bool negate = false;
  if (*p == '!' || *p == '^') {
    negate = true;
    ++p;
  }
  if (*p == ']')
    return kAbandon; // empty set
  const auto ch = static_cast<signed char>(c);
  bool member = false;
  while (*p != ']') {
    signed char lo = 0;
    if (!readSetChar(p, &lo))
      return kAbandon; // no closing "]"
    signed char hi = lo;
    if (*p == '-') {
      ++p;
      if (*p == ']')
        return kAbandon; // range with "]" as its end
      if (!readSetChar(p, &hi))
        return kAbandon; // range without an end
    }
    if (lo > hi) {
      const signed char t = lo;
      lo = hi;
      hi = t;
    }
    if (ch >= lo && ch <= hi)
      member = true;
  }
  return member != negate ? kMatch : kNoMatch;
}

} // namespace

int regex_match(const char *p, const char *t) {
  for (; *p != '\0'; ++p, ++t) {
    if (*t == '\0') // name used up: only a single final "*" still matches
      return (p[0] == '*' && p[1] == '\0') ? kMatch : kAbandon;
    switch (*p) {
    case '?':
      break;
    case '*':
      return regex_match_after_star(p, t);
    case '[': {
      const int r = matchSet(p, *t);
      if (r != kMatch)
        return r;
      break;
    }
    case '\\':
      ++p;
      if (*p == '\0')
        return kNoMatch; // a backslash ending the pattern matches nothing
      if (*p != *t)
        return kNoMatch;
      break;
    default:
      if (*p != *t)
        return kNoMatch;
      break;
    }
  }
  return *t == '\0' ? kMatch : kNoMatch;
}

int regex_match_after_star(const char *p, const char *t) {
  // Fold the "*" and any "*" or "?" right after it; each "?" still takes one character.
  while (*p == '*' || *p == '?') {
    if (*p == '?') {
      if (*t == '\0')
        return kAbandon;
      ++t;
    }
    ++p;
  }
  if (*p == '\0')
    return kMatch; // a final star takes the rest of the name
  // The next pattern character, when literal, lets positions that cannot match be skipped.
  char next = *p;
  if (next == '\\') {
    next = p[1];
    if (next == '\0')
      return kNoMatch;
  }
  for (;;) {
    int r = kNoMatch;
    if (next == '[' || next == *t)
      r = regex_match(p, t);
    if (r == kMatch || r == kAbandon)
      return r;
    if (*t == '\0')
      return kAbandon; // ran past the end of the name
    ++t;
  }
}

int T0sh_match(const char *pattern, const char *name) {
  if (pattern == nullptr || name == nullptr)
    return 0;
  return regex_match(pattern, name) == kMatch ? 1 : 0;
}

int T0sh_pattern(const char *str) {
  if (str == nullptr)
    return 0;
  for (const char *s = str; *s != '\0'; ++s) {
    if (*s == '*' || *s == '?' || *s == '[')
      return 1;
    if (*s == '\\')
      return s[1] != '\0' ? 1 : 0;
  }
  return 0;
}

char **T0GetMaskFileList(const char *mask) {
  if (mask == nullptr)
    return nullptr;
  try {
    if (std::strchr(mask, '/') != nullptr)
      return expandAsWritten(mask);
    return expandAlongTvpath(mask);
  } catch (const std::bad_alloc &) {
    return nullptr; // the vector under construction was released by its owner
  }
}

int t0getmaskfilelist_(const char *mask, const int *max, char *names, int *count, long mask_len,
                       long names_len) {
  if (count != nullptr)
    *count = 0;
  char *text = fsalloc(mask, mask_len);
  if (text == nullptr)
    return -2;
  char **vec = T0GetMaskFileList(text);
  std::free(text);
  if (vec == nullptr)
    return -1;
  const int n = VecLen(vec);
  if (count != nullptr)
    *count = n;
  const int m = max != nullptr ? *max : 0;
  const int len = names_len > INT_MAX ? INT_MAX : static_cast<int>(names_len);
  const int rc = Tvarrtofs(vec, n, m, len, names);
  VecOld(vec);
  return rc < 0 ? -3 : 0;
}
