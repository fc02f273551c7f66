// Record locks on named files between processes: a lock held by a forked child refuses
// T0lockit, T0lock waits for its release, and the lock outlives the file cache's descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "testutil.h"
#include "tv/cache.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/shared.h"

namespace {

void freshProcess(const std::string &tvpath) {
  T0cacheflush();
  setenv("TVPATH", tvpath.c_str(), 1);
  T0pathvecResetForTest();
  T0pathnameResetForTest();
}

// Result of T0lockit on name in a separate process (which then ends, releasing anything).
int lockitElsewhere(const char *name) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = T0lockit(name);
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// A child that takes T0lock on name, reports on ready, waits for one byte on go, then
// releases the lock (unlock: T0unlock, else by exiting).
struct Holder {
  pid_t pid = -1;
  int ready[2] = {-1, -1}, go[2] = {-1, -1};
  Holder(const char *name, bool unlock) {
    if (pipe(ready) != 0 || pipe(go) != 0)
      return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      char c = T0lock(name) == 0 ? 'L' : 'E';
      if (write(ready[1], &c, 1) != 1)
        _exit(2);
      if (read(go[0], &c, 1) != 1)
        _exit(3);
      if (unlock && T0unlock(name) != 0)
        _exit(4);
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
  }
  char waitReady() {
    char c = '?';
    return read(ready[0], &c, 1) == 1 ? c : '?';
  }
  void release() {
    char c = 'g';
    if (write(go[1], &c, 1) != 1)
      ADD_FAILURE() << "holder is gone";
  }
  int finish() {
    close(ready[0]);
    close(go[1]);
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  }
};

} // namespace

TEST(Lock, LockitRefusedWhileAnotherProcessHoldsTheLock) {
  tvtest::TempDir d("tvlock");
  freshProcess(d.path());
  struct Case {
    bool unlockByCall; // the holder releases with T0unlock rather than by ending
  } cases[] = {{true}, {false}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Holder h("RESOLV.LCK", cases[i].unlockByCall);
    ASSERT_GT(h.pid, 0);
    ASSERT_EQ(h.waitReady(), 'L') << "row " << i;
    EXPECT_EQ(T0lockit("RESOLV.LCK"), -1) << "row " << i;
    EXPECT_EQ(lockit_("RESOLV.LCK  ", 12), -1) << "row " << i;
    h.release();
    // T0lock waits for the holder's release, then holds the lock here.
    EXPECT_EQ(T0lock("RESOLV.LCK"), 0) << "row " << i;
    EXPECT_EQ(lockitElsewhere("RESOLV.LCK"), -1) << "row " << i;
    EXPECT_EQ(T0unlock("RESOLV.LCK"), 0) << "row " << i;
    EXPECT_EQ(lockitElsewhere("RESOLV.LCK"), 0) << "row " << i;
    EXPECT_EQ(h.finish(), 0) << "row " << i;
  }
}

TEST(Lock, TwinsAndFailures) {
  tvtest::TempDir d("tvlock");
  freshProcess(d.path());
  lock_("TWIN.LCK  ", 10);
  EXPECT_EQ(lockitElsewhere("TWIN.LCK"), -1);
  unlock_("TWIN.LCK  ", 10);
  EXPECT_EQ(lockitElsewhere("TWIN.LCK"), 0);
  EXPECT_EQ(lockit_("TWIN.LCK  ", 10), 0);
  EXPECT_EQ(T0unlock("TWIN.LCK"), 0);
  EXPECT_EQ(lockit_("    ", 4), -1);
  EXPECT_EQ(T0lock(nullptr), -1);
  EXPECT_EQ(T0lockit(nullptr), -1);

  freshProcess("/nonexistent/dir"); // the name resolves to no path
  EXPECT_EQ(T0lock("NOWHERE.LCK"), -1);
  EXPECT_EQ(T0lockit("NOWHERE.LCK"), -1);
  EXPECT_EQ(T0unlock("NOWHERE.LCK"), -1);
}

TEST(Lock, KeptWhenTheCacheClosesItsDescriptorOfTheFile) {
  tvtest::TempDir d("tvlock");
  std::ofstream(d.path() + "/FIRST.LCK") << "kept"; // not empty: the cache does not delete it
  freshProcess(d.path());
  ASSERT_EQ(T0lock("FIRST.LCK"), 0);
  EXPECT_EQ(lockitElsewhere("FIRST.LCK"), -1);
  // The cache opens the same file, then closes it: once by retiring it (the fifteenth
  // further name), once by the flush. A record lock of the process would go with either.
  ASSERT_GE(T0cacheopen("FIRST.LCK"), 0);
  for (int i = 0; i < kCacheMaxFiles; ++i) {
    std::string name = "OTHER" + std::to_string(i);
    ASSERT_GE(T0cacheopen(name.c_str()), 0) << name;
  }
  EXPECT_EQ(lockitElsewhere("FIRST.LCK"), -1);
  ASSERT_GE(T0cacheopen("FIRST.LCK"), 0);
  T0cacheflush();
  EXPECT_EQ(lockitElsewhere("FIRST.LCK"), -1);
  EXPECT_EQ(T0unlock("FIRST.LCK"), 0);
  EXPECT_EQ(lockitElsewhere("FIRST.LCK"), 0);
}
