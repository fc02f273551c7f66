// pathvec.cpp - colon-separated search paths and the search along them (tv/pathvec.h).
//
// Exports pathtok, pathvec, dirpathvec, envdirpathvec, PATHvec, TVPATHvec, pathvecsearch,
// T0tvpath, canexec, pathcat and the twin t0getenv_. Vectors from pathvec, dirpathvec and
// envdirpathvec belong to the caller; the PATH and TVPATH vectors are cached for the
// process. Found paths for bare names live in pathcat's join buffer (until the next join).
// Nothing is printed.
#include "tv/pathvec.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fixedfield.h"
#include "tv/stralloc.h"
#include "tv/vec.h"

namespace {

// Splits a string at its colons in place. pathtok runs one of these for the whole process;
// pathvec runs its own, so it never disturbs a pathtok walk in progress.
struct ColonSplitter {
  char *rest = nullptr;       // text not yet returned; null when the walk is over
  bool trailingColon = false; // the string ended in ":" (one empty token still to give)

  void start(char *str) {
    rest = str;
    const size_t len = std::strlen(str);
    trailingColon = len > 0 && str[len - 1] == ':';
  }

  char *next() {
    if (rest == nullptr)
      return nullptr;
    char *tok = rest;
    char *colon = std::strchr(rest, ':');
    if (colon != nullptr) {
      *colon = '\0';
      rest = colon + 1;
      return tok;
    }
    if (*rest != '\0') {
      rest += std::strlen(rest);
      return tok;
    }
    // Only the empty rest is left: one empty token for a final colon, then nothing.
    if (trailingColon) {
      trailingColon = false;
      rest = nullptr;
      return tok;
    }
    rest = nullptr;
    return nullptr;
  }
};

// Process-wide state: the pathtok walk (moved by every pathtok call) and the cached PATH
// and TVPATH vectors (built by the first PATHvec / TVPATHvec that succeeds, then kept).
struct PathState {
  ColonSplitter tok;
  char **pathVec = nullptr;
  char **tvpathVec = nullptr;
};

PathState &state() {
  static PathState s;
  return s;
}

} // namespace

char *pathtok(char *str) {
  PathState &s = state();
  if (str != nullptr)
    s.tok.start(str);
  return s.tok.next();
}

char **pathvec(const char *str) {
  if (str == nullptr || *str == '\0')
    return nullptr;
  char *copy = strdup(str);
  if (copy == nullptr)
    return nullptr;
  char **vec = VecNew();
  ColonSplitter split;
  split.start(copy);
  for (char *tok = split.next(); vec != nullptr && tok != nullptr; tok = split.next())
    vec = VecAdd(vec, tok); // a failed add releases the vector
  std::free(copy);
  return vec;
}

char **dirpathvec(char *const *vec) {
  char **out = VecNew();
  if (vec == nullptr || vec[0] == nullptr)
    return VecAdd(out, ".");
  for (char *const *p = vec; out != nullptr && *p != nullptr; ++p)
    out = VecAdd(out, **p == '\0' ? "." : *p);
  return out;
}

char **envdirpathvec(const char *name) {
  if (name == nullptr || *name == '\0')
    return nullptr;
  const char *value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    value = ".";
  char **split = pathvec(value);
  if (split == nullptr)
    return nullptr;
  char **dirs = dirpathvec(split);
  VecOld(split);
  return dirs;
}

char **PATHvec(void) {
  PathState &s = state();
  if (s.pathVec == nullptr)
    s.pathVec = envdirpathvec("PATH");
  return s.pathVec;
}

char **TVPATHvec(void) {
  PathState &s = state();
  if (s.tvpathVec == nullptr)
    s.tvpathVec = envdirpathvec("TVPATH");
  return s.tvpathVec;
}

const char *pathvecsearch(char *const *vec, const char *name, int amode, int ftype) {
  if (name == nullptr || *name == '\0')
    return nullptr;
  if (T0isbasename(name) == 0)
    return tveaccess(name, amode, ftype) == 0 ? name : nullptr;
  if (vec == nullptr)
    return nullptr;
  for (char *const *dir = vec; *dir != nullptr; ++dir) {
    const char *join = pathcat(*dir, name);
    if (join != nullptr && tveaccess(join, amode, ftype) == 0)
      return join;
  }
  return nullptr;
}

const char *T0tvpath(const char *name) {
  if (name == nullptr || *name == '\0')
    return nullptr;
  char **vec = TVPATHvec();
  if (vec == nullptr)
    return nullptr;
  return pathvecsearch(vec, name, kAccessExists, kFtypeRegular);
}

int canexec(const char *name) {
  return pathvecsearch(PATHvec(), name, kAccessExec, kFtypeRegular) != nullptr ? 1 : 0;
}

int t0getenv_(const char *name, char *value, long name_len, long value_len) {
  try {
    const std::string key = T0fsstring(name, name_len);
    const char *v = std::getenv(key.c_str());
    if (v == nullptr) {
      T0fsput(value, value_len, "");
      return -1;
    }
    T0fsput(value, value_len, v);
    return 0;
  } catch (const std::bad_alloc &) {
    T0fsput(value, value_len, "");
    return kOutOfMemory; // the name could not be copied
  }
}

namespace {

// The join buffer of pathcat: made by the first join that needs room, grown as needed and
// kept for the process.
struct JoinBuffer {
  char *join = nullptr;
  size_t joinCap = 0;
};

JoinBuffer &joinBuffer() {
  static JoinBuffer b;
  return b;
}

} // namespace

extern "C" const char *pathcat(const char *dir, const char *name) {
  if (dir == nullptr || *dir == '\0')
    return name;
  if (name == nullptr || *name == '\0')
    return dir;
  size_t ld = std::strlen(dir), ln = std::strlen(name);
  size_t need = ld + ln + 2;
  JoinBuffer &s = joinBuffer();
  char *buf = s.join;
  // A fresh block when growing, so that dir or name may point into the old one.
  char *grown = nullptr;
  if (need > s.joinCap) {
    grown = static_cast<char *>(std::malloc(need));
    if (grown == nullptr)
      return nullptr;
    buf = grown;
  }
  // memmove: dir or name may be a previous join held in this very buffer.
  std::memmove(buf + (dir[ld - 1] == '/' ? ld : ld + 1), name, ln + 1);
  std::memmove(buf, dir, ld);
  if (dir[ld - 1] != '/')
    buf[ld] = '/';
  if (grown != nullptr) {
    std::free(s.join);
    s.join = grown;
    s.joinCap = need;
  }
  return s.join;
}

#ifdef TV_TEST_HOOKS
void T0pathvecResetForTest(void) {
  PathState &s = state();
  VecOld(s.pathVec);
  VecOld(s.tvpathVec);
  s = PathState{};
  T0eaccessResetForTest();
}
#endif
