// The file cache and the named-file read: descriptors kept per logical name, the oldest of
// sixteen closed, empty files it created deleted, Tvread padding, and the blank-padded twins.
#include "tv/cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/shared.h"

namespace {

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The file a descriptor is open on, or "" when it is not open.
std::string openFile(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

void freshProcess(const std::string &tvpath) {
  T0cacheflush();
  setenv("TVPATH", tvpath.c_str(), 1);
  T0pathvecResetForTest();
  T0pathnameResetForTest();
  T0redirAreaResetForTest();
}

} // namespace

TEST(Cache, SameNameGivesTheSameDescriptor) {
  tvtest::TempDir d("tvcache");
  d.write("A.DAT", "abc");
  freshProcess(d.path());
  int fd = T0cacheopen("A.DAT");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(T0cacheopen("A.DAT"), fd);
  EXPECT_EQ(t0cacheopen_("A.DAT     ", 10), fd);
  EXPECT_EQ(openFile(fd), d.sub("A.DAT"));
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(T0cacheopen(nullptr), -1);
  EXPECT_EQ(t0cacheopen_("    ", 4), -1);
  T0cacheflush();
  EXPECT_TRUE(exists(d.sub("A.DAT"))); // written files stay
}

TEST(Cache, OnlyRegularFilesAndNoLinkOpenedForWriting) {
  tvtest::TempDir d("tvcache");
  freshProcess(d.path());
  (void)alarm(20); // an open that blocks ends the test
  // A FIFO or a directory under the name is not opened (a read would wait for a writer).
  ASSERT_EQ(0, mkfifo(d.sub("P.FIFO").c_str(), 0644));
  d.dir("D.DIR");
  char buf[4];
  for (const char *name : {"P.FIFO", "D.DIR"}) {
    EXPECT_EQ(T0cacheopen(name), -1) << name;
    EXPECT_EQ(Tvread(name, 0, 4, buf), -3) << name;
  }
  // A symbolic link is followed for reading only: the descriptor is read-only, so nothing
  // is created or written through it.
  d.write("T.DAT", "abcd");
  ASSERT_EQ(0, symlink(d.sub("T.DAT").c_str(), d.sub("L.DAT").c_str()));
  ASSERT_EQ(0, symlink(d.sub("NONE.DAT").c_str(), d.sub("M.DAT").c_str()));
  const int fd = T0cacheopen("L.DAT");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(Tvread("L.DAT", 0, 4, buf), 0);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(T0cacheopen("M.DAT"), -1);
  EXPECT_FALSE(exists(d.sub("NONE.DAT")));
  (void)alarm(0);
  T0cacheflush();
}

TEST(Cache, SixteenthNameClosesTheOldestAndDeletesItIfEmpty) {
  tvtest::TempDir d("tvcache");
  d.write("KEEP00", "data"); // the oldest, not empty
  freshProcess(d.path());
  int fds[16];
  for (int i = 0; i < 16; ++i) {
    std::string name =
        (i == 0 ? "KEEP" : "NEW") + std::string(i < 10 ? "0" : "") + std::to_string(i);
    fds[i] = T0cacheopen(name.c_str());
    ASSERT_GE(fds[i], 0) << name;
    EXPECT_EQ(openFile(fds[i]), d.sub(name)) << name;
  }
  // The sixteenth open closed KEEP00's descriptor (it kept its data).
  EXPECT_TRUE(exists(d.sub("KEEP00")));
  EXPECT_NE(openFile(fds[0]), d.sub("KEEP00"));
  // The next one closes NEW01, created empty by the cache: deleted.
  ASSERT_TRUE(exists(d.sub("NEW01")));
  ASSERT_GE(T0cacheopen("NEW16"), 0);
  EXPECT_FALSE(exists(d.sub("NEW01")));
  // The other descriptors stay open.
  for (int i = 2; i < 16; ++i)
    EXPECT_EQ(openFile(fds[i]), d.sub("NEW" + std::string(i < 10 ? "0" : "") + std::to_string(i)))
        << i;
  T0cacheflush();
  for (int i = 2; i <= 16; ++i) {
    std::string name = "NEW" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    EXPECT_FALSE(exists(d.sub(name))) << name << " was created empty and never written";
  }
  EXPECT_TRUE(exists(d.sub("KEEP00")));
}

TEST(Cache, FlushViaLwmopAndRemove) {
  tvtest::TempDir d("tvcache");
  d.write("OLD.DAT", "x");
  d.write("FREE.DAT", "y");
  freshProcess(d.path());
  int fd = T0cacheopen("OLD.DAT");
  ASSERT_GE(fd, 0);
  ASSERT_GE(T0cacheopen("EMPTY.DAT"), 0);
  EXPECT_TRUE(exists(d.sub("EMPTY.DAT")));
  lwmop_();
  EXPECT_FALSE(exists(d.sub("EMPTY.DAT")));
  EXPECT_EQ(openFile(fd), "");

  struct Case {
    const char *name;
    bool cacheFirst;
    int want;
  } cases[] = {
      {"OLD.DAT", true, 0},   // cached: descriptor closed, file removed
      {"FREE.DAT", false, 0}, // not cached: removed by its resolved path
      {"NONE.DAT", false, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    if (c.cacheFirst) {
      ASSERT_GE(T0cacheopen(c.name), 0) << "row " << i;
    }
    EXPECT_EQ(Tvremove(c.name), c.want) << "row " << i << ": " << c.name;
    EXPECT_FALSE(exists(d.sub(c.name))) << "row " << i;
  }
  EXPECT_EQ(Tvremove(nullptr), -1);
  d.write("PAD.DAT", "z");
  EXPECT_EQ(lwd_("PAD.DAT   ", 10), 0);
  EXPECT_FALSE(exists(d.sub("PAD.DAT")));
  EXPECT_EQ(lwd_("   ", 3), -1);
  // A removed cached name opens afresh.
  int again = T0cacheopen("OLD.DAT");
  EXPECT_GE(again, 0);
  EXPECT_EQ(openFile(again), d.sub("OLD.DAT"));
}

TEST(Tvread, ReadsAndPadsWith0x80) {
  tvtest::TempDir d("tvcache");
  d.write("TEN.BIN", "0123456789");
  freshProcess(d.path());
  struct Case {
    long long offset;
    int n;
    int want;
    std::string bytes; // the first n bytes of the buffer afterwards
  } cases[] = {
      {0, 10, 0, "0123456789"},
      {4, 8, -1, "456789\x80\x80"},
      {9, 1, 0, "9"},
      {10, 4, -1, "\x80\x80\x80\x80"},
      {1LL << 40, 2, -1, "\x80\x80"},
      {-1, 4, -2, "...."},
      {0, 0, -2, ""},
      {0, -5, -2, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    char buf[16];
    std::memset(buf, '.', sizeof buf);
    EXPECT_EQ(Tvread("TEN.BIN", c.offset, c.n, buf), c.want)
        << "row " << i << ": offset " << c.offset << " n " << c.n;
    EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << "row " << i;
    EXPECT_EQ(buf[c.bytes.size()], '.') << "row " << i << ": wrote past n";
  }
  char buf[4];
  EXPECT_EQ(Tvread(nullptr, 0, 4, buf), -2);
  freshProcess("/nonexistent/dir");
  EXPECT_EQ(Tvread("TEN.BIN", 0, 4, buf), -3);
}

TEST(Tvread, WordAndByteTwins) {
  tvtest::TempDir d("tvcache");
  d.write("W.BIN", "AAAABBBBCCCC");
  freshProcess(d.path());
  struct Case {
    bool words;
    int offset, n;
    int want;
    std::string bytes;
  } cases[] = {
      {false, 2, 4, 0, "AABB"},
      {true, 1, 2, 0, "BBBBCCCC"},
      {true, 2, 2, -1, "CCCC\x80\x80\x80\x80"},
      {false, -1, 4, -1, ""},
      {true, 0, 0, -1, ""},
      {false, 0, -2, -1, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    char buf[16] = {};
    int rc = c.words ? lwi_("W.BIN   ", &c.offset, &c.n, buf, 8)
                     : lbi_("W.BIN   ", &c.offset, &c.n, buf, 8);
    EXPECT_EQ(rc, c.want) << "row " << i;
    EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes) << "row " << i;
  }
  int off = 0, n = 4;
  char buf[4];
  EXPECT_EQ(lbi_("    ", &off, &n, buf, 4), -1); // empty name
  std::string longName(1024, 'N');
  EXPECT_EQ(lbi_(longName.data(), &off, &n, buf, static_cast<long>(longName.size())), -1);
}
