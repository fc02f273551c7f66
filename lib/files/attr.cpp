// attr.cpp - the attribute table: "key=value" lines in plain text files.
//
// Exports Tvatrget, Tvatrput, Tvatrnxt and the blank-padded twins tvatrget_, tvatrput_ and
// tvatrnxt_. Reads merge the files named by TVTABLE_READ (";"-separated, default
// "TVTABLE.TXT;") in order, the first file's entry of a key winning; writes rewrite the one
// file named by TVTABLE_WRITE (default "TVTABLE.TXT"). Every name goes through Tvpathname.
// The entries are reloaded from the files at every get and at the start of every iteration.
// The value returned by Tvatrget and the key and value of Tvatrnxt live in this unit's
// buffers until the next call of the same operation.
#include "tv/attr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "fixedfield.h"
#include "namedfile.h"
#include "owners.h"
#include "report.h"
#include "tv/pathname.h"

namespace {

constexpr const char *kUnit = "attr";
constexpr const char *kDefaultRead = "TVTABLE.TXT;";
constexpr const char *kDefaultWrite = "TVTABLE.TXT";

// One entry: the whole line, newline included, and where its key ends (the first "=").
struct Entry {
  std::string line;
  size_t eq = 0;
  std::string_view key() const { return std::string_view(line).substr(0, eq); }
  // The value with the line's newline.
  const char *value() const { return line.c_str() + eq + 1; }
};

// Process-wide state, built on first use: the kept iteration list (from a start of
// Tvatrnxt to its end or the next start) and the buffers handed out to callers.
struct AttrState {
  std::vector<Entry> kept;
  bool iterating = false;
  std::string getValue; // Tvatrget's result
  std::string key;      // the key Tvatrnxt wrote to the cursor
};

// Never destroyed, so texts handed out stay valid until the process has ended.
AttrState &state() {
  static AttrState *s = new AttrState;
  return *s;
}

// Appends the "=" lines of the file named name (resolved by Tvpathname) to list. A name
// that does not resolve or a file that cannot be opened (or is not a regular file) adds
// nothing. Returns 0 when the file was read whole or is absent; kOutOfMemory when the name
// could not be resolved for want of memory; -1 when the file is there but could not be
// opened or read (a rewrite from this list would lose its entries).
int loadup(const std::string &name, std::vector<Entry> &list) {
  errno = 0;
  const char *resolved = Tvpathname(name.c_str());
  if (!resolved)
    return errno == ENOMEM ? static_cast<int>(kOutOfMemory) : 0;
  const std::string path(resolved);
  T0File f(T0fopenNamed(path.c_str(), "r"));
  if (f.get() == nullptr) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT ? 0 : -1;
  }
  std::string line;
  for (int c; (c = std::getc(f.get())) != EOF || !line.empty();) {
    if (c != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      line.push_back('\n');
      list.push_back(Entry{std::move(line), eq});
    }
    line.clear();
    if (c == EOF)
      break;
  }
  return std::ferror(f.get()) ? -1 : 0;
}

// The read list: every non-empty name of TVTABLE_READ (or the default) in order.
std::vector<Entry> loadall() {
  const char *env = std::getenv("TVTABLE_READ");
  const std::string_view names(env ? env : kDefaultRead);
  std::vector<Entry> list;
  size_t at = 0;
  while (at <= names.size()) {
    size_t end = names.find(';', at);
    if (end == std::string_view::npos)
      end = names.size();
    if (end > at)
      (void)loadup(std::string(names.substr(at, end - at)), list); // unreadable: skipped
    at = end + 1;
  }
  return list;
}

std::string writeName() {
  const char *env = std::getenv("TVTABLE_WRITE");
  return env ? env : kDefaultWrite;
}

// The first entry whose key is exactly name, or null.
const Entry *findString(const std::vector<Entry> &list, std::string_view name) {
  for (const Entry &e : list)
    if (e.key() == name)
      return &e;
  return nullptr;
}

// Keeps the first entry of every key (dupe), then orders the entries by whole key in
// ascending byte order (sordid).
void dupeAndSort(std::vector<Entry> &list) {
  std::vector<Entry> unique;
  unique.reserve(list.size());
  for (Entry &e : list)
    if (!findString(unique, e.key()))
      unique.push_back(std::move(e));
  std::stable_sort(unique.begin(), unique.end(),
                   [](const Entry &a, const Entry &b) { return a.key() < b.key(); });
  list = std::move(unique);
}

const char *endIteration(const char **cursor) {
  AttrState &s = state();
  s.kept.clear();
  s.kept.shrink_to_fit();
  s.iterating = false;
  *cursor = nullptr;
  return nullptr;
}

// Hands out entry e: its key through the cursor, its value (with newline) as the result.
const char *handOut(const Entry &e, const char **cursor) {
  AttrState &s = state();
  s.key.assign(e.key());
  *cursor = s.key.c_str();
  return e.value();
}

} // namespace

extern "C" {

const char *Tvatrget(const char *name) {
  AttrState &s = state();
  try {
    s.getValue.clear();
    if (!name)
      return s.getValue.c_str();
    const std::vector<Entry> list = loadall();
    if (const Entry *e = findString(list, name)) {
      s.getValue = e->value();
      s.getValue.pop_back(); // the newline
    }
    return s.getValue.c_str();
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
    s.getValue.clear();
    return "";
  }
}

int Tvatrput(const char *name, const char *value) {
  if (!name) {
    T0_REPORT_PARAM(kUnit, "missing char *name - can't put attribute");
    return kBadParameter;
  }
  if (!value)
    value = "";
  // A key holding "=" or a newline, or a value holding a newline, would be read back as
  // other entries than the one written.
  if (std::strpbrk(name, "=\n") || std::strchr(value, '\n')) {
    T0_REPORT_PARAM(kUnit, "invalid attribute - can't put %s", name);
    return kBadParameter;
  }
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0, [&] {
    const std::string file = writeName();
    std::vector<Entry> list;
    // The file is rewritten from what was read: when it could not be read whole, nothing is
    // written, so that no entry is lost.
    const int read = loadup(file, list);
    if (read < 0)
      return read;
    errno = 0;
    const char *resolved = Tvpathname(file.c_str());
    if (!resolved) // the resolution's join could not be made, or the name has no place
      return errno == ENOMEM ? static_cast<int>(kOutOfMemory) : -1;
    // Never through a symbolic link, never anything but a regular file.
    T0File f(T0fopenNamed(std::string(resolved).c_str(), "w"));
    if (f.get() == nullptr)
      return -1;
    bool failed = false;
    for (const Entry &e : list) {
      if (e.key() == name)
        continue;
      failed = failed || std::fwrite(e.line.data(), 1, e.line.size(), f.get()) != e.line.size();
    }
    if (*value != '\0') {
      const std::string line = std::string(name) + "=" + value + "\n";
      failed = failed || std::fwrite(line.data(), 1, line.size(), f.get()) != line.size();
    }
    failed = f.close() != 0 || failed;
    return failed ? -2 : 0;
  });
}

const char *Tvatrnxt(const char **cursor) {
  if (!cursor)
    return nullptr;
  AttrState &s = state();
  try {
    if (*cursor && **cursor == '\0') { // start over
      s.kept = loadall();
      // An empty key handed out as the cursor would read as a new start: leave it out.
      std::erase_if(s.kept, [](const Entry &e) { return e.eq == 0; });
      if (s.kept.empty())
        return endIteration(cursor);
      dupeAndSort(s.kept);
      s.iterating = true;
      return handOut(s.kept.front(), cursor);
    }
    if (!*cursor || !s.iterating)
      return endIteration(cursor);
    const std::string after(*cursor); // the cursor may be our own key buffer
    const auto next =
        std::upper_bound(s.kept.begin(), s.kept.end(), std::string_view(after),
                         [](std::string_view k, const Entry &e) { return k < e.key(); });
    if (next == s.kept.end())
      return endIteration(cursor);
    return handOut(*next, cursor);
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
    return endIteration(cursor);
  }
}

// ---- Blank-padded twins ----

int tvatrget_(const char *name, char *value, long name_len, long value_len) {
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, name_len, [&] {
    const std::string v = Tvatrget(T0fsstring(name, name_len).c_str());
    return T0fsput(value, value_len, v) < 0 ? -1 : 0;
  });
}

int tvatrput_(const char *name, const char *value, long name_len, long value_len) {
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, name_len + value_len, [&] {
    return Tvatrput(T0fsstring(name, name_len).c_str(), T0fsstring(value, value_len).c_str());
  });
}

int tvatrnxt_(char *key, char *value, long key_len, long value_len) {
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, key_len, [&] {
    const std::string start = T0fsstring(key, key_len);
    const char *cursor = start.c_str();
    const char *v = Tvatrnxt(&cursor);
    if (!v) {
      T0fsput(key, key_len, "");
      T0fsput(value, value_len, "");
      return 0;
    }
    std::string_view text(v);
    if (!text.empty() && text.back() == '\n')
      text.remove_suffix(1); // a fixed field carries no line end
    const int valueCut = T0fsput(value, value_len, text);
    const int keyCut = T0fsput(key, key_len, cursor);
    return valueCut < 0 ? -1 : keyCut < 0 ? -2 : 0;
  });
}

} // extern "C"
