// cache.cpp - the cache of open named files and the random-access read of a named file.
//
// Exports T0cacheopen, T0cacheflush, Tvremove, Tvread and their blank-padded forms
// (t0cacheopen_, lwmop_, lwd_, lbi_, lwi_). The cache keeps up to 15 descriptors, each with
// the logical name the caller gave and the path it resolved to, in the order they were
// opened; the descriptors belong to the cache. Nothing here prints.
#include "tv/cache.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "fixedfield.h"
#include "namedfile.h"
#include "tv/pathname.h"

namespace {

struct Entry {
  std::string name; // logical name as the caller gave it
  std::string path; // the path it resolved to
  int fd;           // -1 when neither open succeeded
};

// The open files, oldest first. Built on the first open, lives until the process ends.
std::list<Entry> &cache() {
  static std::list<Entry> *files = new std::list<Entry>;
  return *files;
}

// Closes an entry's descriptor and deletes its file when it is empty (a file created by an
// open through the cache and never written).
void retire(const Entry &e) {
  if (e.fd < 0)
    return;
  off_t size = lseek(e.fd, 0, SEEK_END);
  close(e.fd);
  if (size == 0)
    std::remove(e.path.c_str());
}

// Read-write (created when missing, never through a symbolic link), else read-only; only
// a regular file is opened.
int openPath(const char *path) {
  int fd = T0openNamed(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0 && errno != ENXIO)
    fd = T0openNamed(path, O_RDONLY, 0);
  return fd;
}

// Blank-padded name check of lbi_ and lwi_: 1 to 1023 characters.
bool nameFits(std::string_view v) { return !v.empty() && v.size() <= 1023; }

} // namespace

extern "C" int T0cacheopen(const char *name) {
  if (name == nullptr)
    return -1;
  try {
    auto &files = cache();
    for (const Entry &e : files)
      if (e.name == name)
        return e.fd;
    const char *path = Tvpathname(name);
    if (path == nullptr)
      return -1;
    std::string kept(path); // the join buffer is reused by later resolutions
    if (files.size() >= kCacheMaxFiles) {
      retire(files.front());
      files.pop_front();
    }
    files.push_back(Entry{name, kept, -1});
    files.back().fd = openPath(kept.c_str());
    return files.back().fd;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" void T0cacheflush(void) {
  auto &files = cache();
  for (const Entry &e : files)
    retire(e);
  files.clear();
}

extern "C" int Tvremove(const char *name) {
  if (name == nullptr)
    return -1;
  try {
    auto &files = cache();
    for (auto it = files.begin(); it != files.end(); ++it) {
      if (it->name != name)
        continue;
      std::string path = it->path;
      if (it->fd >= 0)
        close(it->fd);
      files.erase(it);
      return std::remove(path.c_str());
    }
    const char *path = Tvpathname(name);
    if (path == nullptr)
      return -1;
    return std::remove(path);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" int Tvread(const char *name, int64_t offset, int n, void *buf) {
  if (offset < 0 || n <= 0 || name == nullptr || buf == nullptr)
    return -2;
  int fd = T0cacheopen(name);
  if (fd < 0)
    return -3;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0)
    return -5;
  int64_t avail = offset < size ? static_cast<int64_t>(size) - offset : 0;
  if (avail > n)
    avail = n;
  if (avail > 0) {
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
      return -5;
    char *p = static_cast<char *>(buf);
    int64_t got = 0;
    while (got < avail) {
      ssize_t r = read(fd, p + got, static_cast<size_t>(avail - got));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        return -4;
      got += r;
    }
  }
  if (avail < n) {
    std::memset(static_cast<char *>(buf) + avail, 0x80, static_cast<size_t>(n - avail));
    return -1;
  }
  return 0;
}

// ---- Blank-padded twins ----

extern "C" int t0cacheopen_(const char *name, long lname) {
  try {
    std::string s = T0fsstring(name, lname);
    if (s.empty())
      return -1;
    return T0cacheopen(s.c_str());
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" void lwmop_(void) { T0cacheflush(); }

extern "C" int lwd_(const char *name, long lname) {
  try {
    std::string s = T0fsstring(name, lname);
    if (s.empty())
      return -1;
    return Tvremove(s.c_str());
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" int lbi_(const char *name, const int *offset, const int *n, void *buf, long lname) {
  if (offset == nullptr || n == nullptr || *offset < 0 || *n <= 0)
    return -1;
  try {
    std::string s = T0fsstring(name, lname);
    if (!nameFits(s))
      return -1;
    return Tvread(s.c_str(), *offset, *n, buf) < 0 ? -1 : 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

extern "C" int lwi_(const char *name, const int *word, const int *nwords, void *buf, long lname) {
  if (word == nullptr || nwords == nullptr || *word < 0 || *nwords <= 0)
    return -1;
  if (*nwords > INT32_MAX / 4) // the byte count must fit Tvread's count
    return -1;
  try {
    std::string s = T0fsstring(name, lname);
    if (!nameFits(s))
      return -1;
    return Tvread(s.c_str(), int64_t{*word} * 4, *nwords * 4, buf) < 0 ? -1 : 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}
