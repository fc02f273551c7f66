// lock.cpp - advisory whole-file locks on named files.
//
// Exports T0lock, T0lockit, T0unlock and their blank-padded forms lock_, lockit_ and
// unlock_. The lock is a record lock on the first byte of the file, taken on the
// descriptor the file cache holds for the name (the file is opened, and created if
// missing, on first use). A record lock belongs to the process and the file: closing any
// descriptor of the file in this process releases it.
#include <fcntl.h>
#include <new>
#include <string>

#include "fixedfield.h"
#include "tv/cache.h"
#include "tv/shared.h"

namespace {

// One record-lock request on the first byte of the named file: 0, or -1.
int lockRequest(const char *name, short type, int cmd) {
  int fd = T0cacheopen(name);
  if (fd < 0)
    return -1;
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fcntl(fd, cmd, &fl);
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

extern "C" int T0lock(const char *name) { return lockRequest(name, F_WRLCK, F_SETLKW); }

extern "C" int T0lockit(const char *name) { return lockRequest(name, F_WRLCK, F_SETLK); }

extern "C" int T0unlock(const char *name) { return lockRequest(name, F_UNLCK, F_SETLK); }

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
