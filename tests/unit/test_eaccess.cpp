// The effective-access test on real files and on stat records for chosen identities.
#include "testutil.h"
#include "tv/pathvec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Chosen ids persist between calls until they are reset, so the reset runs on both sides of each
// test. RealFileForTheRealUser sets no ids and relies on the process's own identity being in
// force.
class Eaccess : public ::testing::Test {
protected:
  void SetUp() override { T0pathvecResetForTest(); }
  void TearDown() override { T0pathvecResetForTest(); }
};

// A group the process is not in (computed, so the test holds for any user).
gid_t foreignGroup() {
  // The call with size 0 only reports how many groups there are, which sizes the vector for the
  // second call. Only the n entries that call fills in are compared below.
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr) + 1));
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  for (gid_t g = 4242;; ++g) {
    // The effective group is compared separately because POSIX leaves open whether getgroups lists
    // it.
    bool member = g == getegid();
    for (int i = 0; i < n; ++i)
      member = member || groups[static_cast<size_t>(i)] == g;
    if (!member)
      return g;
  }
}

} // namespace

TEST_F(Eaccess, FileTypeAndExistence) {
  tvtest::TempDir t{"eacc"};
  ASSERT_TRUE(t.ok());
  const std::string file = t.sub("f"), dir = t.sub("d"), link = t.sub("l"),
                    dangling = t.sub("dangling");
  close(open(file.c_str(), O_WRONLY | O_CREAT, 0644));
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // symlink does not check its target, so this succeeds although "nowhere" is never created.
  ASSERT_EQ(symlink(t.sub("nowhere").c_str(), dangling.c_str()), 0);
  // An ftype of 0 accepts any type: dir passes with 0 but fails with EACCES when kFtypeRegular is
  // asked for.
  struct Case {
    std::string path;
    int amode, ftype;
    int rc, err; // err checked when rc is -1
  } cases[] = {
      {file, 0, 0, 0, 0},
      {file, 0, kFtypeRegular, 0, 0},
      {dir, 0, 0, 0, 0},
      {dir, 0, kFtypeRegular, -1, EACCES},
      {dir, kAccessRead, kFtypeDirectory, 0, 0},
      {file, 0, kFtypeDirectory, -1, EACCES},
      {t.sub("missing"), 0, 0, -1, ENOENT},
      {link, 0, kFtypeRegular, 0, 0}, // followed to the file
      {link, 0, kFtypeSymlink, 0, 0}, // the link itself
      {file, 0, kFtypeSymlink, -1, EACCES},
      {dangling, 0, kFtypeSymlink, 0, 0},
      {dangling, 0, 0, -1, ENOENT},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // Cleared so that an errno left by an earlier row cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(tveaccess(c.path.c_str(), c.amode, c.ftype), c.rc) << "row " << i << ": " << c.path;
    if (c.rc == -1) {
      EXPECT_EQ(errno, c.err) << "row " << i;
    }
  }
  errno = 0;
  EXPECT_EQ(tveaccess(nullptr, 0, 0), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Eaccess, PermissionClassesOfAnOrdinaryUser) {
  const uid_t me = 5000, other = 5001;
  const gid_t mine = 6000, foreign = foreignGroup();
  T0eaccessSetIdsForTest(me, mine);
  // One class alone decides, the first that fits of owner, group and others. The owner row 0047
  // asks for 4 and is refused, since the owner digit is 0. In the group rows, 0070 grants 3
  // because 7 & 3 is 3, while 0060 refuses 1 because 6 & 1 is 0.
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    int amode;
    int rc;
  } cases[] = {
      {me, foreign, 0400, 4, 0},    {me, foreign, 0200, 4, -1},
      {me, foreign, 0047, 4, -1}, // owner class decides, even if others may
      {me, foreign, 0700, 7, 0},    {me, foreign, 0600, 7, -1},
      {other, mine, 0040, 4, 0},    {other, mine, 0404, 4, -1},
      {other, mine, 0070, 3, 0},    {other, mine, 0060, 1, -1},
      {other, foreign, 0004, 4, 0}, {other, foreign, 0440, 4, -1},
      {other, foreign, 0007, 7, 0}, {other, foreign, 0006, 7, -1},
      {other, foreign, 0000, 0, 0}, // existence only
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    struct stat st {};
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    st.st_mode = S_IFREG | c.mode;
    errno = 0;
    // std::oct comes after the row number, so the row prints in decimal and both mode and amode in
    // octal.
    EXPECT_EQ(T0eaccess0(&st, c.amode), c.rc)
        << "row " << i << std::oct << ": mode 0" << c.mode << " amode " << c.amode;
    if (c.rc == -1) {
      EXPECT_EQ(errno, EACCES) << "row " << i;
    }
  }
}

namespace {

// The group-class decisions for a file of group member, seen by a user who neither owns it
// nor has member as effective group. Returns the number of wrong answers.
int groupClassFaults(gid_t member) {
  // Each wrong answer adds one, six at the most, so the sum fits an exit status and cannot be
  // mistaken for the child's 100.
  int faults = 0;
  faults += ingroupset(member) != 1;
  faults += ingroupset(foreignGroup()) != 0;
  // With an effective group other than member, only the supplementary list can lead to the group
  // class.
  T0eaccessSetIdsForTest(5000, foreignGroup());
  // 0004 and 0407 are refused because the group digit is 0, whatever the others digit would allow.
  struct Case {
    mode_t mode;
    int amode;
    int rc;
  } cases[] = {{0040, 4, 0}, {0004, 4, -1}, {0070, 7, 0}, {0407, 4, -1}};
  for (const Case &c : cases) {
    struct stat st {};
    st.st_uid = 5001;
    st.st_gid = member;
    st.st_mode = S_IFREG | c.mode;
    faults += T0eaccess0(&st, c.amode) != c.rc;
  }
  return faults;
}

} // namespace

TEST_F(Eaccess, SupplementaryGroupGivesTheGroupClass) {
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr) + 1));
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  if (n > 0) {
    EXPECT_EQ(groupClassFaults(groups[0]), 0) << "group " << groups[0];
    return;
  }
  if (geteuid() != 0)
    GTEST_SKIP() << "the process has no supplementary groups and cannot set any";
  // The super-user gives a child one supplementary group of its own choosing.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const gid_t mine[] = {7777};
    if (setgroups(1, mine) != 0)
      _exit(100);
    // SetUp ran before the fork, so the reset is repeated once the group list has changed.
    T0pathvecResetForTest();
    // _exit leaves without running the exit handlers and stream flushes the child inherited from
    // the test runner.
    _exit(groupClassFaults(7777));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong answers (100: setgroups failed)";
}

TEST_F(Eaccess, SuperUserNeedsAnExecuteBitOnly) {
  T0eaccessSetIdsForTest(0, 0);
  // Owner and group 1234 match neither id, yet 0000 grants 6. Asking for execute needs one such
  // bit in any class: 0001 is enough, 0644 is not.
  struct Case {
    mode_t mode;
    int amode;
    int rc;
  } cases[] = {
      {0644, 1, -1}, {0644, 4, 0}, {0644, 2, 0}, {0000, 6, 0},
      {0000, 1, -1}, {0001, 1, 0}, {0010, 1, 0}, {0100, 7, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    struct stat st {};
    st.st_uid = 1234;
    st.st_gid = 1234;
    st.st_mode = S_IFREG | c.mode;
    errno = 0;
    EXPECT_EQ(T0eaccess0(&st, c.amode), c.rc) << "row " << i << std::oct << ": mode 0" << c.mode;
    if (c.rc == -1) {
      EXPECT_EQ(errno, EACCES) << "row " << i;
    }
  }
}

TEST_F(Eaccess, RealFileForTheRealUser) {
  // With the process's own identity: a file it made with mode 0600 is readable and
  // writable, not executable (also for the super-user).
  tvtest::TempDir t{"eacc"};
  ASSERT_TRUE(t.ok());
  const std::string file = t.sub("own");
  close(open(file.c_str(), O_WRONLY | O_CREAT, 0600));
  // The umask can take bits away from the mode given to open; chmod is not subject to it.
  chmod(file.c_str(), 0600);
  EXPECT_EQ(tveaccess(file.c_str(), 6, kFtypeRegular), 0);
  errno = 0;
  EXPECT_EQ(tveaccess(file.c_str(), 1, kFtypeRegular), -1);
  EXPECT_EQ(errno, EACCES);
}
