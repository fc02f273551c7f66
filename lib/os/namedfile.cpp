// namedfile.cpp - opening a named file so that nothing can block (see namedfile.h).
//
// Exports T0openNamed, T0fopenNamed and T0setNamedRefusalHook. Process-wide state: the
// refusal hook, set by whoever registers it and kept until replaced. Nothing here prints.
#include "namedfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The registered refusal hook (null: none). Set by T0setNamedRefusalHook only.
T0NamedRefusalHook &refusalHook() {
  static T0NamedRefusalHook hook = nullptr;
  return hook;
}

// Tells the hook about a name that is not a regular file; returns -1 with errno ENXIO.
int refuseType(const char *path) {
  if (T0NamedRefusalHook hook = refusalHook())
    hook(path);
  errno = ENXIO;
  return -1;
}

bool mayWrite(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0; }

} // namespace

int T0openNamed(const char *path, int flags, mode_t mode) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  const bool writes = mayWrite(flags);
  // Look first: a device is better not opened at all (an open can act on it). The check
  // after the open below is the one that counts; this one only spares the open.
  struct stat st {};
  if ((writes ? ::lstat(path, &st) : ::stat(path, &st)) == 0) {
    if (writes && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (!S_ISREG(st.st_mode))
      return refuseType(path);
  }
  const int truncate = flags & O_TRUNC;
  int openFlags = (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (writes)
    openFlags |= O_NOFOLLOW;
  const int fd = ::open(path, openFlags, mode);
  if (fd < 0) {
    // A FIFO without a reader, opened for writing, gives ENXIO.
    if (errno == ENXIO)
      return refuseType(path);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuseType(path);
  }
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0 ||
      (truncate != 0 && ::ftruncate(fd, 0) != 0)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

FILE *T0fopenNamed(const char *path, const char *mode) {
  static constexpr struct {
    const char *mode;
    int flags;
  } kModes[] = {{"r", O_RDONLY},
                {"r+", O_RDWR},
                {"w", O_WRONLY | O_CREAT | O_TRUNC},
                {"a", O_WRONLY | O_CREAT | O_APPEND}};
  int flags = -1;
  for (const auto &m : kModes)
    if (mode != nullptr && std::strcmp(mode, m.mode) == 0)
      flags = m.flags;
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = T0openNamed(path, flags, 0666);
  if (fd < 0)
    return nullptr;
  FILE *f = ::fdopen(fd, mode);
  if (f == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return f;
}

T0NamedRefusalHook T0setNamedRefusalHook(T0NamedRefusalHook hook) {
  T0NamedRefusalHook previous = refusalHook();
  refusalHook() = hook;
  return previous;
}
