// shm.cpp - shared attachment of memory: System V segments and mapped files.
//
// Exports T0shmat. With T0ENV_MEMMAP=<n> set, the positive user common is the file
// "/tmp/TVIMEM<n>" and the group area the file "/tmp/TVGMEM<n>"; both must exist as regular
// files (a symbolic link is not followed). A file or descriptor is mapped whole, shared,
// for reading and writing. Attached memory stays for the process. Nothing here prints.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include "namedfile.h"
#include "tv/shm.h"

namespace {

void *const kFailed = reinterpret_cast<void *>(-1);

// Maps the whole file of descriptor fd (its size is its end): the address, or kFailed.
void *mapDescriptor(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0)
    return kFailed;
  void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? kFailed : p;
}

// Opens an existing memory-map file for reading and writing and maps it. The mapping
// outlives the descriptor, which is closed at once.
void *mapFile(const char *stem, long group) {
  char path[PATH_MAX];
  int n = std::snprintf(path, sizeof path, "/tmp/%s%ld", stem, group);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path)
    return kFailed;
  // The files sit in a directory every user can write: a symbolic link planted under the
  // name, or anything but a regular file, is not followed or mapped.
  int fd = T0openNamed(path, O_RDWR, 0);
  if (fd < 0)
    return kFailed;
  void *p = mapDescriptor(fd);
  close(fd);
  return p;
}

// The group number of T0ENV_MEMMAP: 1 with *group set when it is set; 0 when unset; -1
// when set but not a positive number.
int memmapGroup(long *group) {
  const char *v = std::getenv("T0ENV_MEMMAP");
  if (v == nullptr)
    return 0;
  char *end = nullptr;
  errno = 0;
  long g = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || errno != 0 || g <= 0 || g > INT_MAX)
    return -1;
  *group = g;
  return 1;
}

} // namespace

extern "C" void *T0shmat(int id, int kind) {
  long group = 0;
  int memmap = memmapGroup(&group);
  if (memmap < 0)
    return kFailed;
  if (memmap > 0) {
    if (kind == 0)
      return mapFile("TVIMEM", group);
    if (kind == 1)
      return mapDescriptor(id);
    return mapFile("TVGMEM", group);
  }
  if (kind == 0 || kind == 3) {
    void *p = shmat(id, nullptr, 0);
    return p == reinterpret_cast<void *>(-1) ? kFailed : p;
  }
  return mapDescriptor(id);
}
