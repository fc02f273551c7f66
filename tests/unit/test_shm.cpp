// Shared attachment of the user common (a System V segment made here, mapped files under
// T0ENV_MEMMAP) with words written by one process and seen by another, and the redirection
// area in private memory and inside the user common.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tv/pathname.h"
#include "tv/shared.h"
#include "tv/usercommon.h"
#include "usercommon.h"

namespace {

void *const kFailed = reinterpret_cast<void *>(-1);
constexpr size_t kPosBytes = kUcPosWords * 4;

// In a child process: attach with T0shmat(id, kind), put the attachment in place of the
// positive user common and store value as word k. Returns the child's exit status.
int storeInChild(int id, int kind, int value, int k) {
  pid_t pid = fork();
  if (pid == 0) {
    void *p = T0shmat(id, kind);
    if (p == kFailed)
      _exit(1);
    t0posuc = static_cast<int32_t *>(p);
    _exit(Tvpuc(value, k) == 0 ? 0 : 2);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A memory-map file /tmp/<stem><group> of the size of the positive area, removed at the end.
struct MapFile {
  std::string path;
  MapFile(const char *stem, int group) {
    path = "/tmp/" + std::string(stem) + std::to_string(group);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      if (ftruncate(fd, kPosBytes) != 0)
        path.clear();
      close(fd);
    }
  }
  ~MapFile() {
    if (!path.empty())
      unlink(path.c_str());
  }
};

// A T0ENV_MEMMAP group unlikely to meet another test run.
int uniqueGroup() { return 700000 + static_cast<int>(getpid() % 100000); }

} // namespace

TEST(Shmat, SystemVSegmentSharedBetweenProcesses) {
  unsetenv("T0ENV_MEMMAP");
  int id = shmget(IPC_PRIVATE, kPosBytes, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  struct Case {
    int kind;
  } cases[] = {{0}, {3}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    void *p = T0shmat(id, cases[i].kind);
    ASSERT_NE(p, kFailed) << "row " << i;
    const int k = 40 + static_cast<int>(i);
    EXPECT_EQ(storeInChild(id, cases[i].kind, 1234 + k, k), 0) << "row " << i;
    t0posuc = static_cast<int32_t *>(p);
    EXPECT_EQ(Tvluc(k), 1234 + k) << "row " << i << ": the child's word is seen here";
    T0usercommonResetForTest();
    shmdt(p);
  }
  shmctl(id, IPC_RMID, nullptr);
  EXPECT_EQ(T0shmat(-1, 0), kFailed);
}

TEST(Shmat, MappedFilesUnderMemmap) {
  int group = uniqueGroup();
  MapFile own("TVIMEM", group), grp("TVGMEM", group);
  ASSERT_FALSE(own.path.empty());
  ASSERT_FALSE(grp.path.empty());
  setenv("T0ENV_MEMMAP", std::to_string(group).c_str(), 1);
  struct Case {
    int kind;
    const std::string *file;
  } cases[] = {{0, &own.path}, {2, &grp.path}, {3, &grp.path}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const int k = 100 + static_cast<int>(i);
    EXPECT_EQ(storeInChild(-1, cases[i].kind, 77 + k, k), 0) << "row " << i;
    int fd = open(cases[i].file->c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int32_t word = 0;
    EXPECT_EQ(pread(fd, &word, 4, 4 * k), 4);
    close(fd);
    EXPECT_EQ(word, 77 + k) << "row " << i << ": the child's word is in " << *cases[i].file;
  }
  // kind 1 maps a descriptor the caller opened.
  int fd = open(own.path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void *p = T0shmat(fd, 1);
  close(fd); // the mapping outlives the descriptor
  ASSERT_NE(p, kFailed);
  EXPECT_EQ(static_cast<int32_t *>(p)[100], 177);
  munmap(p, kPosBytes);

  struct Bad {
    const char *value;
  } bad[] = {{"abc"}, {"0"}, {"-3"}, {""}, {"12x"}};
  for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    setenv("T0ENV_MEMMAP", bad[i].value, 1);
    EXPECT_EQ(T0shmat(-1, 0), kFailed) << "row " << i << ": T0ENV_MEMMAP=" << bad[i].value;
  }
  setenv("T0ENV_MEMMAP", std::to_string(group + 1).c_str(), 1); // no such file
  EXPECT_EQ(T0shmat(-1, 0), kFailed);
  // A symbolic link planted under the name is not followed.
  std::string planted = "/tmp/TVIMEM" + std::to_string(group + 1);
  ASSERT_EQ(symlink(own.path.c_str(), planted.c_str()), 0);
  EXPECT_EQ(T0shmat(-1, 0), kFailed);
  unlink(planted.c_str());
  unsetenv("T0ENV_MEMMAP");
}

TEST(RedirArea, PrivateAreaHoldsTheFullTable) {
  T0usercommonResetForTest();
  T0redirAreaResetForTest();
  struct Case {
    int len, offset;
    bool kept; // read back what was written
  } cases[] = {
      {4, 100, true},
      {4, 0, true},
      {4, kRedirAreaSize - 4, true},  // the count word of entry 300's end
      {4, kRedirAreaSize - 2, false}, // reaches past the area: not written
      {4, -4, false},
      {8, 1 << 30, false},
  };
  int32_t before[2] = {-1, -1};
  int four = 4, hundred = 100;
  t0volrd_(&four, &hundred, before);
  EXPECT_EQ(before[0], 0) << "no area yet: zeros";
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    int32_t in[2] = {static_cast<int32_t>(0x1000 + i), static_cast<int32_t>(0x2000 + i)};
    int32_t out[2] = {-1, -1};
    t0volwr_(&c.len, &c.offset, in);
    t0volrd_(&c.len, &c.offset, out);
    if (c.kept)
      EXPECT_EQ(std::memcmp(in, out, static_cast<size_t>(c.len)), 0) << "row " << i;
    else
      EXPECT_EQ(out[0], 0) << "row " << i << ": outside the area reads zeros";
  }
  T0redirAreaResetForTest();
}

TEST(RedirArea, LivesInTheUserCommonAtWord145) {
  T0usercommonResetForTest();
  T0redirAreaResetForTest();
  ASSERT_EQ(Tvpuc(2000, kUcRedirOffset), 0); // creates the positive area
  int32_t value = 4242;
  int len = 4, off = 8;
  t0volwr_(&len, &off, &value);
  EXPECT_EQ(Tvluc((2000 + 8) / 4), 4242);
  // Past the end of the positive area nothing is written or read.
  off = static_cast<int>(kPosBytes) - 2000 - 2;
  t0volwr_(&len, &off, &value);
  int32_t back = -1;
  t0volrd_(&len, &off, &back);
  EXPECT_EQ(back, 0);
  T0redirAreaResetForTest();
  T0usercommonResetForTest();
}
