// lock.cpp - advisory whole-file locks on named files.
//
// Exports T0lock, T0lockit, T0unlock and their blank-padded forms lock_, lockit_ and
// unlock_. The lock is a lock on the first byte of the file, taken on a descriptor of its
// own that this unit opens for the name (the file is created if missing) and closes on
// unlock. It is an open-file-description lock: it belongs to that descriptor, not to the
// process, so no other descriptor of the same file (the file cache's, a reader's) releases
// it when it is closed; it still conflicts with the record locks of other processes. A
// process made by fork does not share its parent's locks: it opens its own descriptor.
#include <fcntl.h>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixedfield.h"
#include "tv/pathname.h"
#include "tv/shared.h"

namespace {

// One name with a lock descriptor: opened by the first T0lock / T0lockit of the name, closed
// by T0unlock.
struct Held {
  std::string name; // logical name as the caller gave it
  int fd;
  pid_t owner; // the process that opened fd
};

// The held names. Built on first use, kept until the process ends.
std::vector<Held> &held() {
  static std::vector<Held> *table = new std::vector<Held>;
  return *table;
}

// The index of name in the table, or -1. An entry inherited through fork is dropped (its
// descriptor is the parent's lock, closed here without releasing it there).
long heldIndex(const char *name) {
  auto &t = held();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].name != name)
      continue;
    if (t[i].owner == getpid())
      return static_cast<long>(i);
    ::close(t[i].fd);
    t.erase(t.begin() + static_cast<long>(i));
    return -1;
  }
  return -1;
}

// One lock request on the first byte of the descriptor's file: 0, or -1.
int lockByte(int fd, short type, int cmd) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fcntl(fd, cmd, &fl) == 0 ? 0 : -1;
}

// Takes the lock on the name's own descriptor (opened, and the file created, when needed).
int lockName(const char *name, int cmd) {
  if (name == nullptr)
    return -1;
  try {
    long i = heldIndex(name);
    if (i < 0) {
      const char *path = Tvpathname(name);
      if (path == nullptr)
        return -1;
      const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0)
        return -1;
      held().push_back(Held{name, fd, getpid()});
      i = static_cast<long>(held().size()) - 1;
    }
    return lockByte(held()[static_cast<size_t>(i)].fd, F_WRLCK, cmd);
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

// The blank-padded name as a terminated string; false when it is empty or memory is short.
bool fieldName(const char *name, long lname, std::string *out) {
  try {
    *out = T0fsstring(name, lname);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return !out->empty();
}

} // namespace

extern "C" int T0lock(const char *name) { return lockName(name, F_OFD_SETLKW); }

extern "C" int T0lockit(const char *name) { return lockName(name, F_OFD_SETLK); }

extern "C" int T0unlock(const char *name) {
  if (name == nullptr)
    return -1;
  const long i = heldIndex(name);
  if (i < 0) // nothing held here: 0 when the name resolves at all
    return Tvpathname(name) != nullptr ? 0 : -1;
  auto &t = held();
  const int fd = t[static_cast<size_t>(i)].fd;
  const int rc = lockByte(fd, F_UNLCK, F_OFD_SETLK);
  ::close(fd);
  t.erase(t.begin() + i);
  return rc;
}

extern "C" void lock_(const char *name, long lname) {
  std::string s;
  if (fieldName(name, lname, &s))
    (void)T0lock(s.c_str());
}

extern "C" int lockit_(const char *name, long lname) {
  std::string s;
  if (!fieldName(name, lname, &s))
    return -1;
  return T0lockit(s.c_str());
}

extern "C" void unlock_(const char *name, long lname) {
  std::string s;
  if (fieldName(name, lname, &s))
    (void)T0unlock(s.c_str());
}
