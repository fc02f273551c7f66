// flist.cpp - the file list (tv/flist.h): T0flist* and T0flent*.
//
// A file entry is one malloc'ed block: a header (sequence number, 16-bit offsets of the
// directory and the file name in the text area, visible flag, saved character) followed by
// the text area "method\0directory[sep]filename\0". The directory's NUL sits in the
// separator position; T0flentpath writes a "/" there to show the full path, T0flentdir
// writes the NUL back. For the root directory "/" no separator position exists: the file
// name's first character is kept as the saved character and swapped with a NUL instead.
// Process-wide state: the entry counter (below). Nothing is printed.
#include "tv/flist.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "report.h"

struct T0flent {
  uint32_t num;     // sequence number
  uint16_t diroff;  // offset of the directory text in the text area
  uint16_t fileoff; // offset of the file-name text in the text area
  uint8_t vis;      // visible flag
  uint8_t saved;    // first character of the file name, for the root directory
  // The text area follows the header in the same allocation.
  char *text() { return reinterpret_cast<char *>(this + 1); }
};

struct T0flist {
  T0flent **ents;
  int cap;
  int count;
};

namespace {

constexpr const char *kUnit = "t0file";
constexpr int kGrowStep = 256;

// Built on first use: the number of entries made so far in this process.
uint32_t &entrycount() {
  static uint32_t n = 0;
  return n;
}

// Puts the file name back in place (undoes T0flentdir) and returns it.
char *restoreName(T0flent *e) {
  char *t = e->text();
  if (e->saved != 0)
    t[e->fileoff] = static_cast<char>(e->saved);
  return t + e->fileoff;
}

// Closes a directory stream on every path.
struct DirCloser {
  DIR *d;
  ~DirCloser() {
    if (d != nullptr)
      closedir(d);
  }
};

} // namespace

T0flent *T0flentmake(const char *method, const char *dirname, const char *filename) {
  // A null text is a programming error: stop, naming the argument.
  if (method == nullptr)
    T0fatal("method", kUnit, __LINE__);
  if (dirname == nullptr)
    T0fatal("dirname", kUnit, __LINE__);
  if (filename == nullptr)
    T0fatal("filename", kUnit, __LINE__);
  const size_t mlen = std::strlen(method);
  const size_t dlen = std::strlen(dirname);
  const size_t flen = std::strlen(filename);
  const bool noSeparator = dlen == 0 || dirname[dlen - 1] == '/';
  const size_t diroff = mlen + 1;
  const size_t fileoff = diroff + dlen + (noSeparator ? 0 : 1);
  if (fileoff > UINT16_MAX)
    return nullptr; // the offsets would not fit their 16 bits
  const size_t textLen = fileoff + flen + 1;
  auto *e = static_cast<T0flent *>(std::malloc(sizeof(T0flent) + textLen));
  if (e == nullptr)
    return nullptr;
  e->num = entrycount()++;
  e->diroff = static_cast<uint16_t>(diroff);
  e->fileoff = static_cast<uint16_t>(fileoff);
  e->vis = 0;
  e->saved = 0;
  char *t = e->text();
  std::memcpy(t, method, mlen + 1);
  std::memcpy(t + diroff, dirname, dlen + 1); // its NUL lands in the separator position
  std::memcpy(t + fileoff, filename, flen + 1);
  if (dlen == 1 && dirname[0] == '/')
    e->saved = static_cast<uint8_t>(filename[0]);
  return e;
}

void T0flentfree(T0flent *entry) { std::free(entry); }

char *T0flentdir(T0flent *entry) {
  char *t = entry->text();
  if (entry->fileoff == entry->diroff)
    return t + entry->fileoff + std::strlen(t + entry->fileoff); // empty directory: ""
  // The root directory "/" has no separator position: its end is the file name's first
  // character (kept as the saved character). Testing the layout rather than the saved
  // character keeps "/" also for an empty file name.
  if (entry->fileoff == entry->diroff + 1)
    t[entry->fileoff] = '\0';
  else
    t[entry->fileoff - 1] = '\0';
  return t + entry->diroff;
}

char *T0flentpath(T0flent *entry) {
  char *t = entry->text();
  if (entry->fileoff == entry->diroff)
    return t + entry->fileoff; // empty directory: the file name alone
  if (entry->saved != 0)
    t[entry->fileoff] = static_cast<char>(entry->saved);
  else
    t[entry->fileoff - 1] = '/';
  return t + entry->diroff;
}

char *T0flentfile(T0flent *entry) { return restoreName(entry); }

char *T0flentmeth(T0flent *entry) { return entry->text(); }

uint32_t T0flentnum(const T0flent *entry) { return entry->num; }

int T0flentvis(const T0flent *entry) { return entry->vis; }

void T0flentsetvis(T0flent *entry, int vis) { entry->vis = vis != 0 ? 1 : 0; }

T0flist *T0flistmake(void) {
  auto *list = static_cast<T0flist *>(std::malloc(sizeof(T0flist)));
  if (list == nullptr)
    return nullptr;
  list->ents = nullptr;
  list->cap = 0;
  list->count = 0;
  return list;
}

void T0flistfree(T0flist *list) {
  if (list == nullptr)
    return;
  for (int i = 0; i < list->count; ++i)
    T0flentfree(list->ents[i]);
  std::free(list->ents);
  std::free(list);
}

int T0flistadd(T0flist *list, T0flent *entry) {
  if (list == nullptr || entry == nullptr)
    return -1;
  if (list->count == list->cap) {
    if (list->cap > INT32_MAX - kGrowStep)
      return -1;
    const int cap = list->cap + kGrowStep;
    auto **grown = static_cast<T0flent **>(
        std::realloc(list->ents, static_cast<size_t>(cap) * sizeof(T0flent *)));
    if (grown == nullptr)
      return -1;
    list->ents = grown;
    list->cap = cap;
  }
  list->ents[list->count++] = entry;
  return 0;
}

int T0flistdiradd(T0flist *list, const char *method, const char *dirname,
                  int (*filter)(const char *name)) {
  if (list == nullptr || method == nullptr || dirname == nullptr)
    return -1;
  DirCloser dir{opendir(dirname)};
  if (dir.d == nullptr)
    return -1;
  while (const dirent *de = readdir(dir.d)) {
    const char *name = de->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    if (filter != nullptr && filter(name) == 0)
      continue;
    T0flent *e = T0flentmake(method, dirname, name);
    if (e == nullptr)
      return -1;
    if (T0flistadd(list, e) != 0) {
      T0flentfree(e);
      return -1;
    }
  }
  return 0;
}

int T0flistcount(const T0flist *list) { return list != nullptr ? list->count : 0; }

T0flent *T0flistent(const T0flist *list, int i) {
  if (list == nullptr || i < 0 || i >= list->count)
    return nullptr;
  return list->ents[i];
}

void T0flistsort(T0flist *list) {
  if (list == nullptr || list->count == 0)
    return;
  T0flent **begin = list->ents;
  T0flent **end = begin + list->count;
  for (T0flent **p = begin; p != end; ++p)
    restoreName(*p);
  std::sort(begin, end, [](T0flent *a, T0flent *b) {
    const int c = std::strcmp(a->text() + a->fileoff, b->text() + b->fileoff);
    return c != 0 ? c < 0 : a->num < b->num;
  });
  const char *previous = nullptr;
  for (T0flent **p = begin; p != end; ++p) {
    const char *name = (*p)->text() + (*p)->fileoff;
    (*p)->vis = (previous == nullptr || std::strcmp(name, previous) != 0) ? 1 : 0;
    previous = name;
  }
}

#ifdef TV_TEST_HOOKS
void T0flistResetForTest(void) { entrycount() = 0; }
#endif
