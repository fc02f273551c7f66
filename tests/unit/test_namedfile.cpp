// Opening named files without blocking: every kind of file that can sit under a name (FIFO
// with and without a writer, directory, device, socket, symbolic links to each) opened for
// reading, writing, creation and append, with the refusal hook. A regression that blocks is
// ended by the test's alarm rather than hanging the run.
#include "namedfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"

namespace {

// Bounds one test: an open that blocks is ended by SIGALRM (the test run fails).
class Bounded {
public:
  Bounded() { (void)::alarm(20); }
  ~Bounded() { (void)::alarm(0); }
};

std::vector<std::string> &refused() {
  static std::vector<std::string> paths;
  return paths;
}

void Record(const char *path) { refused().push_back(path); }

// A scratch directory holding one file of every kind.
class Kinds {
public:
  Kinds() {
    dir_.write("regular", "text\n");
    EXPECT_EQ(0, ::mkfifo(dir_.sub("fifo").c_str(), 0666));
    dir_.dir("directory");
    EXPECT_EQ(0, ::symlink(dir_.sub("regular").c_str(), dir_.sub("link-regular").c_str()));
    EXPECT_EQ(0, ::symlink(dir_.sub("fifo").c_str(), dir_.sub("link-fifo").c_str()));
    EXPECT_EQ(0, ::symlink(dir_.sub("absent").c_str(), dir_.sub("link-absent").c_str()));
    EXPECT_EQ(0, ::symlink("/dev/null", dir_.sub("link-device").c_str()));
    sock_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    const std::string p = dir_.sub("socket");
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", p.c_str());
    EXPECT_EQ(0, ::bind(sock_, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa));
  }
  ~Kinds() { ::close(sock_); }
  std::string sub(const std::string &rel) const { return dir_.sub(rel); }
  std::string read(const std::string &rel) const { return tvtest::readFile(dir_.sub(rel)); }

private:
  tvtest::TempDir dir_{"tv_namedfile_"};
  int sock_ = -1;
};

} // namespace

TEST(NamedFile, OnlyRegularFilesOpenAndNothingBlocks) {
  Bounded bound;
  constexpr int kRead = O_RDONLY, kWrite = O_WRONLY | O_CREAT, kBoth = O_RDWR | O_CREAT,
                kAppend = O_WRONLY | O_CREAT | O_APPEND;
  const struct Case {
    const char *name;
    int flags;
    int error;    // 0: opens
    bool refused; // told to the refusal hook
  } cases[] = {
      {"regular", kRead, 0, false},
      {"regular", kBoth, 0, false},
      {"regular", kAppend, 0, false},
      {"absent", kRead, ENOENT, false},
      {"fifo", kRead, ENXIO, true},
      {"fifo", kWrite, ENXIO, true},
      {"fifo", kBoth, ENXIO, true},
      {"directory", kRead, ENXIO, true},
      {"socket", kRead, ENXIO, true},
      {"link-regular", kRead, 0, false}, // read: links are followed
      {"link-fifo", kRead, ENXIO, true},
      {"link-device", kRead, ENXIO, true},
      {"link-regular", kWrite, ELOOP, false}, // a file that is written: never through a link
      {"link-regular", kBoth, ELOOP, false},
      {"link-absent", kWrite, ELOOP, false}, // no file made where the link points
      {"link-fifo", kBoth, ELOOP, false},
  };
  Kinds k;
  const T0NamedRefusalHook before = T0setNamedRefusalHook(Record);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    refused().clear();
    errno = 0;
    const int fd = T0openNamed(k.sub(c.name).c_str(), c.flags, 0644);
    const int error = errno;
    if (c.error == 0) {
      ASSERT_GE(fd, 0) << "row " << i << " " << c.name << ": " << std::strerror(error);
      EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK) << "row " << i << ": blocking again";
      EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "row " << i;
      ::close(fd);
    } else {
      EXPECT_EQ(-1, fd) << "row " << i << " " << c.name;
      EXPECT_EQ(c.error, error) << "row " << i << " " << c.name << ": " << std::strerror(error);
    }
    const std::vector<std::string> want =
        c.refused ? std::vector<std::string>{k.sub(c.name)} : std::vector<std::string>{};
    EXPECT_EQ(want, refused()) << "row " << i << " " << c.name;
  }
  EXPECT_EQ(Record, T0setNamedRefusalHook(before));
  EXPECT_NE(0, ::access(k.sub("absent").c_str(), F_OK)) << "nothing made through the link";
  EXPECT_EQ("text\n", k.read("regular"));
}

TEST(NamedFile, TruncationOnlyAfterTheCheckAndStdioModes) {
  Bounded bound;
  Kinds k;
  // "w" empties a regular file; "a" appends; "r+" reads and writes; another mode is refused.
  FILE *f = T0fopenNamed(k.sub("regular").c_str(), "a");
  ASSERT_NE(nullptr, f);
  std::fputs("more\n", f);
  std::fclose(f);
  EXPECT_EQ("text\nmore\n", k.read("regular"));
  f = T0fopenNamed(k.sub("regular").c_str(), "r+");
  ASSERT_NE(nullptr, f);
  char line[16] = {};
  EXPECT_NE(nullptr, std::fgets(line, sizeof line, f));
  EXPECT_STREQ("text\n", line);
  std::fclose(f);
  f = T0fopenNamed(k.sub("regular").c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  EXPECT_EQ("", k.read("regular"));
  f = T0fopenNamed(k.sub("created").c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  struct stat st {};
  EXPECT_EQ(0, ::lstat(k.sub("created").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  errno = 0;
  EXPECT_EQ(nullptr, T0fopenNamed(k.sub("regular").c_str(), "rw"));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(nullptr, T0fopenNamed(k.sub("regular").c_str(), nullptr));
  EXPECT_EQ(nullptr, T0fopenNamed(k.sub("fifo").c_str(), "r"));
  EXPECT_EQ(nullptr, T0fopenNamed(k.sub("fifo").c_str(), "w"));
  EXPECT_EQ(nullptr, T0fopenNamed(k.sub("link-regular").c_str(), "w"));
  EXPECT_EQ(-1, T0openNamed(nullptr, O_RDONLY, 0));
  EXPECT_EQ(-1, T0openNamed("", O_RDONLY, 0));

  // A FIFO that has a writer would not block a read open either: still refused, and the
  // writer's data stays unread.
  const int w = ::open(k.sub("fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(w, 0);
  EXPECT_EQ(-1, T0openNamed(k.sub("fifo").c_str(), O_RDONLY, 0));
  EXPECT_EQ(ENXIO, errno);
  ::close(w);
}
