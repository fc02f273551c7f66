// eaccess.cpp - the effective-access test (tv/pathvec.h): tveaccess, T0eaccess0, ingroupset.
//
// Decides from the permission bits alone whether the effective user may read, write or
// execute a file, as the kernel would for its owner/group/other classes. Process-wide state
// (below) is built on first use and kept until exit; nothing is printed.
#include "tv/pathvec.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// Built by the first T0eaccess0 (credentials) and the first ingroupset (group set); never
// rebuilt, so later changes of the process's credentials are not seen.
struct AccessState {
  bool haveIds = false;
  uid_t euid = 0;
  gid_t egid = 0;
  bool haveGroups = false;
  int ngroups = 0;         // 0 when getgroups gave nothing or the array could not be made
  gid_t *groups = nullptr; // malloc'ed, kept for the process
};

AccessState &state() {
  static AccessState s;
  return s;
}

constexpr unsigned kTypeMask = 0xF000;

// One permission class check: the bit for the owner, the group or everybody else.
bool permits(const struct stat &st, const AccessState &s, unsigned ownerBit) {
  unsigned bit = ownerBit >> 6; // other
  if (st.st_uid == s.euid)
    bit = ownerBit;
  else if (st.st_gid == s.egid || ingroupset(st.st_gid) != 0)
    bit = ownerBit >> 3;
  return (static_cast<unsigned>(st.st_mode) & bit) != 0;
}

} // namespace

int ingroupset(gid_t gid) {
  AccessState &s = state();
  if (!s.haveGroups) {
    s.haveGroups = true;
    const int n = getgroups(0, nullptr);
    if (n > 0) {
      auto *g = static_cast<gid_t *>(std::malloc(static_cast<size_t>(n) * sizeof(gid_t)));
      if (g != nullptr) {
        const int got = getgroups(n, g);
        if (got > 0) {
          s.groups = g;
          s.ngroups = got;
        } else {
          std::free(g);
        }
      }
    }
  }
  for (int i = 0; i < s.ngroups; ++i)
    if (s.groups[i] == gid)
      return 1;
  return 0;
}

int T0eaccess0(const struct stat *st, int amode) {
  AccessState &s = state();
  if (!s.haveIds) {
    s.haveIds = true;
    s.euid = geteuid();
    s.egid = getegid();
  }
  if (st == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (amode == 0)
    return 0;
  if (s.euid == 0) {
    // The super-user reads and writes anything, but executes only what has an execute bit.
    if ((amode & 1) != 0 && (static_cast<unsigned>(st->st_mode) & 0111) == 0) {
      errno = EACCES;
      return -1;
    }
    return 0;
  }
  static constexpr struct {
    int mode;
    unsigned ownerBit;
  } kChecks[] = {{4, 0400}, {2, 0200}, {1, 0100}};
  for (const auto &c : kChecks) {
    if ((amode & c.mode) != 0 && !permits(*st, s, c.ownerBit)) {
      errno = EACCES;
      return -1;
    }
  }
  return 0;
}

int tveaccess(const char *path, int amode, int ftype) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  struct stat st {};
  const int rc = (ftype == 0xA000) ? lstat(path, &st) : stat(path, &st);
  if (rc != 0)
    return -1;
  if (ftype != 0 &&
      (static_cast<unsigned>(st.st_mode) & kTypeMask) != static_cast<unsigned>(ftype)) {
    errno = EACCES;
    return -1;
  }
  return T0eaccess0(&st, amode);
}

#ifdef TV_TEST_HOOKS
void T0eaccessSetIdsForTest(uid_t uid, gid_t gid) {
  AccessState &s = state();
  s.haveIds = true;
  s.euid = uid;
  s.egid = gid;
}

// Called from T0pathvecResetForTest.
void T0eaccessResetForTest() {
  AccessState &s = state();
  std::free(s.groups);
  s = AccessState{};
}
#endif
