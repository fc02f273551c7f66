// The trace flag and the trace file "trce".
#include "tv/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"
#include "tv/argparse.h"

namespace {

// A fresh working directory and a fresh trace state for each test.
class TraceTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_.emplace("tv-trace-");
    ASSERT_TRUE(dir_->ok());
    cwd_.emplace(dir_->path());
    T0traceResetForTest();
  }
  void TearDown() override {
    T0traceResetForTest();
    cwd_.reset();
    dir_.reset();
  }
  std::string Trace() const { return tvtest::readFile("trce"); }
  bool HasTrace() const { return ::access("trce", F_OK) == 0; }

  std::optional<tvtest::TempDir> dir_;
  std::optional<tvtest::WorkingDir> cwd_;
};

// The descriptor of this process that is open on a file named "trce", or -1.
int TraceDescriptor() {
  DIR *d = ::opendir("/proc/self/fd");
  if (d == nullptr)
    return -1;
  int found = -1;
  while (dirent *e = ::readdir(d)) {
    char link[PATH_MAX];
    std::string p = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
    if (n <= 0)
      continue;
    link[n] = '\0';
    size_t len = static_cast<size_t>(n);
    if (len >= 5 && std::strcmp(link + len - 5, "/trce") == 0)
      found = std::atoi(e->d_name);
  }
  ::closedir(d);
  return found;
}

} // namespace

TEST_F(TraceTest, FlagFromRequestText) {
  struct Case {
    const char *text;
    int before; // flag before the call
    int result;
    int after;
  } cases[] = {
      {"MODIS L1B 1 5", 7, 0, 0},
      {"MODIS L1B TRACE=1", 0, 1, 1},
      {"MODIS L1B TRACE=5 DAY=2005123", 0, 5, 5},
      {"MODIS L1B TRA=3", 4, 0, 0}, // TRACE has no abbreviation
      {"MODIS L1B TRACE=ABC", 1, 0, 0},
      {"MODIS L1B TRACE", 1, 0, 0},
      {"MODIS L1B 'open quote TRACE=1", 6, 0, 6}, // does not parse: the flag stays
      {nullptr, 3, 0, 3},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0SetTraceFlag(c.before);
    EXPECT_EQ(c.result, T0IsTraceSet(c.text)) << "row " << i << ": " << (c.text ? c.text : "null");
    EXPECT_EQ(c.after, T0GetTraceFlag()) << "row " << i;
  }
  EXPECT_FALSE(HasTrace());
}

TEST_F(TraceTest, FlagTestLeavesTheCurrentCommandAlone) {
  int h = T0cmdparse("MODIS L1B 1 5", nullptr);
  ASSERT_GT(h, 0);
  ASSERT_EQ(0, T0cmdput(h));
  EXPECT_EQ(2, T0IsTraceSet("X Y TRACE=2"));
  EXPECT_EQ(h, T0cmdget());
  EXPECT_EQ(0, Tvargfree(h));
}

TEST_F(TraceTest, LinesEndInCrLfWithoutTrailingBlanks) {
  T0sxSetTraceOn();
  struct Case {
    const char *text;
    int result;
  } cases[] = {{"KORVANIX   first line", 21}, {"second   ", 9}, {"", -1}, {nullptr, -1}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].result, T0sxtrce(cases[i].text)) << "row " << i;
  EXPECT_EQ("KORVANIX   first line\r\nsecond\r\n", Trace());
}

TEST_F(TraceTest, NothingWithoutTheFlagAndNoFile) {
  T0sxSetTraceOff();
  EXPECT_EQ(4, T0sxtrce("text"));
  t0sxtrce_("text", 4);
  Tvtrace(1, "NAME", "text");
  EXPECT_FALSE(HasTrace());
}

TEST_F(TraceTest, BlankPaddedTextStopsAtNul) {
  T0SetTraceFlag(1);
  std::string message =
      std::string("No images satisfy selection criteria") + '\0' + std::string(35, ' ');
  ASSERT_EQ(72u, message.size());
  t0sxtrce_(message.data(), 72);
  t0sxtrce_("PADDED    ", 10);
  EXPECT_EQ("No images satisfy selection criteria\r\nPADDED\r\n", Trace());
}

TEST_F(TraceTest, FileIsAppendedCreatedUnderUmaskAndCloseOnExec) {
  int fd = ::open("trce", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, ::write(fd, "old\n", 4));
  ::close(fd);
  T0SetTraceFlag(1);
  (void)T0sxtrce("new");
  EXPECT_EQ("old\nnew\r\n", Trace());
  int traceFd = TraceDescriptor();
  ASSERT_GT(traceFd, 2);
  EXPECT_NE(0, ::fcntl(traceFd, F_GETFD) & FD_CLOEXEC);

  struct Case {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {0, 0666}, {077, 0600}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    T0traceResetForTest();
    ::unlink("trce");
    mode_t old = ::umask(cases[i].umask);
    T0SetTraceFlag(1);
    (void)T0sxtrce("line");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(0, ::stat("trce", &st)) << "row " << i;
    EXPECT_EQ(cases[i].mode, st.st_mode & 0777) << "row " << i;
  }
}

TEST_F(TraceTest, FailedOpenIsSilentKeepsErrnoAndIsNotRetried) {
  ASSERT_EQ(0, ::mkdir("trce", 0755)); // a directory of that name: the open fails
  T0SetTraceFlag(1);
  errno = 1234;
  EXPECT_EQ(4, T0sxtrce("line"));
  EXPECT_EQ(1234, errno);
  EXPECT_EQ(1234, T0ordatrce("text"));
  EXPECT_EQ(1234, errno);
  ASSERT_EQ(0, ::rmdir("trce"));
  (void)T0sxtrce("again");
  EXPECT_FALSE(HasTrace());
}

TEST_F(TraceTest, RawAppendIgnoresTheFlagAndKeepsErrno) {
  T0SetTraceFlag(0);
  errno = EAGAIN;
  EXPECT_EQ(EAGAIN, T0ordatrce("raw"));
  EXPECT_EQ(EAGAIN, t0ordatrce_("text   ", 7));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_EQ("rawtext", Trace());
}

TEST_F(TraceTest, LevelMaskedLines) {
  T0SetTraceFlag(5); // levels 1 and 3
  struct Case {
    int level;
    const char *name;
    const char *text;
  } cases[] = {{1, "  KORV  ", "one"}, {2, "KORV", "two"},  {3, "KORV", "three"},
               {0, "KORV", "zero"},    {32, "KORV", "big"}, {-1, "KORV", "neg"}};
  for (const Case &c : cases)
    Tvtrace(c.level, c.name, c.text);
  int level = 3;
  tvtrace_(&level, "PELI    ", "padded   ", 8, 9);
  EXPECT_EQ("KORV   1:one\r\nKORV   3:three\r\nPELI   3:padded\r\n", Trace());
}

TEST_F(TraceTest, LevelLineIsCutAt512) {
  T0SetTraceFlag(1);
  std::string text(600, 'x');
  Tvtrace(1, "N", text.c_str());
  std::string want = "N   1:" + std::string(512 - 6, 'x') + "\r\n";
  EXPECT_EQ(want, Trace());
}

TEST_F(TraceTest, Twins) {
  struct Case {
    const char *field;
    long len;
    int result;
  } cases[] = {{"A B TRACE=2   ", 14, 2}, {"A B TRACE=2", 9, 0}, {"A B   ", 6, 0}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].result, t0istraceset_(cases[i].field, cases[i].len)) << "row " << i;
  int v = 9;
  t0settraceflag_(&v);
  EXPECT_EQ(9, T0GetTraceFlag());
  t0sxsettraceoff_();
  EXPECT_EQ(0, T0GetTraceFlag());
  t0sxsettraceon_();
  EXPECT_EQ(1, T0GetTraceFlag());
}

TEST_F(TraceTest, ControlCharactersAreShownEscaped) {
  T0SetTraceFlag(1);
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"A: |X='a\nFORGED'|", "A: |X='a\\nFORGED'|\r\n"},
      {"tab\there\rand\x1b[2J\x7f", "tab\\there\\rand\\x1B[2J\\x7F\r\n"},
      {std::string("bell\x07 ") + '\x01', "bell\\x07 \\x01\r\n"},
      {"exit\n", "exit\\n\r\n"}, // trailing line ends are escaped too
      {"value\r\n", "value\\r\\n\r\n"},
      {"\n\nlead", "\\n\\nlead\r\n"},
  };
  std::string want;
  for (const Case &c : cases) {
    EXPECT_EQ(static_cast<int>(c.text.size()), T0sxtrce(c.text.c_str())) << c.line;
    want += c.line;
  }
  t0sxtrce_("pad\nded   ", 10);
  want += "pad\\nded\r\n";
  EXPECT_EQ(want, Trace());
}

TEST_F(TraceTest, PlantedLinksAndFifosAreNotOpened) {
  ASSERT_EQ(0, ::symlink("target", "trce"));
  T0SetTraceFlag(1);
  (void)T0sxtrce("through the link");
  EXPECT_NE(0, ::access("target", F_OK)); // not created through the link
  EXPECT_EQ(-1, TraceDescriptor());
  T0traceResetForTest();
  ::unlink("trce");
  ASSERT_EQ(0, ::mkfifo("trce", 0644));
  T0SetTraceFlag(1);
  (void)T0sxtrce("into a fifo"); // returns at once: nobody reads the FIFO
  EXPECT_EQ(-1, TraceDescriptor());
}

TEST_F(TraceTest, HeldLinesWaitForAdmission) {
  T0SetTraceFlag(1);
  T0traceHold();
  (void)T0sxtrce("held one");
  (void)T0ordatrce("raw");
  T0traceNote("site fault");
  EXPECT_EQ("site fault\r\n", Trace());
  T0traceRelease(1);
  (void)T0sxtrce("after");
  EXPECT_EQ("site fault\r\nheld one\r\nrawafter\r\n", Trace());

  T0traceResetForTest();
  ::unlink("trce");
  T0SetTraceFlag(1);
  T0traceHold();
  (void)T0sxtrce("refused");
  T0traceRelease(0);
  T0traceRelease(1); // nothing held any more
  EXPECT_FALSE(HasTrace());
}

TEST_F(TraceTest, OneRequestWritesAtMostTheLimit) {
  const char *const closing = "TRACE CUT: this request's trace reached TVTRACEMAX = ";
  struct Case {
    const char *limit; // null: unset
    size_t lines;      // lines of 10 bytes (8 characters, CR LF) written
    size_t kept;       // of them in the file; fewer: the closing line follows
  } cases[] = {
      {"35", 5, 3},  {"30", 3, 3}, {" 40 ", 9, 4},      {"0", 2, 0},
      {"abc", 4, 4}, {"-5", 4, 4}, {nullptr, 200, 200},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0traceResetForTest();
    ::unlink("trce");
    if (c.limit)
      ::setenv("TVTRACEMAX", c.limit, 1);
    else
      ::unsetenv("TVTRACEMAX");
    T0SetTraceFlag(1);
    for (size_t n = 0; n < c.lines; ++n)
      (void)T0sxtrce("12345678");
    std::string want;
    for (size_t n = 0; n < c.kept; ++n)
      want += "12345678\r\n";
    if (c.kept < c.lines)
      want += closing + std::to_string(c.limit ? std::atoi(c.limit) : 0) + " bytes\r\n";
    EXPECT_EQ(want, Trace()) << "row " << i;
  }
  ::unsetenv("TVTRACEMAX");
}

namespace {

// Writes a file of the working directory.
void writeFile(const char *name, const std::string &text) {
  std::ofstream(name, std::ios::binary) << text;
}

// Descriptor 2 leads into a pipe while the object lives; what was written there is taken by
// take().
class Fd2Capture {
public:
  Fd2Capture() : saved_(::dup(2)) { EXPECT_EQ(2, ::dup2(pipe_.fd(), 2)); }
  ~Fd2Capture() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  Fd2Capture(const Fd2Capture &) = delete;
  Fd2Capture &operator=(const Fd2Capture &) = delete;
  std::string take() { return pipe_.take(); }

private:
  tvtest::PipeCapture pipe_;
  int saved_;
};

} // namespace

// A trace file name planted as a hard link to another file, or a file of another user, is
// neither written nor kept open, and descriptor 2 says why once.
TEST_F(TraceTest, HardLinkedOrForeignFilesAreNotAppendedTo) {
  enum class Plant { kHardLink, kOtherUser, kOwn };
  struct Case {
    Plant plant;
    const char *said; // on descriptor 2; "" nothing
  } cases[] = {
      {Plant::kHardLink, "T: trace file trce not written: it has 2 links"},
      {Plant::kOtherUser, "T: trace file trce not written: it belongs to user 65534"},
      {Plant::kOwn, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    if (c.plant == Plant::kOtherUser && ::geteuid() != 0)
      continue; // only a privileged test can give a file to another user
    T0traceResetForTest();
    ::unlink("trce");
    ::unlink("victim");
    writeFile("victim", "kept\n");
    if (c.plant == Plant::kHardLink) {
      ASSERT_EQ(0, ::link("victim", "trce")) << "row " << i;
    } else {
      writeFile("trce", "kept\n");
      if (c.plant == Plant::kOtherUser) {
        ASSERT_EQ(0, ::chown("trce", 65534, 65534)) << "row " << i;
      }
    }
    Fd2Capture err;
    T0SetTraceFlag(1);
    T0traceHold();
    (void)T0sxtrce("held");
    T0traceAdmitted("T");
    (void)T0sxtrce("after");
    const std::string said = err.take();
    if (*c.said == '\0') {
      EXPECT_EQ("", said) << "row " << i;
      EXPECT_EQ(1, T0GetTraceFlag()) << "row " << i;
      EXPECT_EQ("kept\nheld\r\nafter\r\n", Trace()) << "row " << i;
    } else {
      EXPECT_EQ(0, said.rfind(c.said, 0)) << "row " << i << ": " << said;
      EXPECT_EQ(1, std::count(said.begin(), said.end(), '\n')) << "row " << i << ": " << said;
      EXPECT_EQ(0, T0GetTraceFlag()) << "row " << i; // served as an untraced request
      EXPECT_EQ(0, T0IsTraceSet("A B TRACE=1")) << "row " << i; // and stays so
      EXPECT_EQ(0, T0GetTraceFlag()) << "row " << i;
      EXPECT_EQ("kept\n", tvtest::readFile("victim")) << "row " << i;
      EXPECT_EQ("kept\n", Trace()) << "row " << i;
      EXPECT_EQ(-1, TraceDescriptor()) << "row " << i;
    }
  }
}

// TVTRACETOTAL bounds the file: a request traces only while the file has room (for what it
// held as well), is cut where the room ends, and finds a full file refused.
TEST_F(TraceTest, TheFileAsAWholeStaysWithinTheTotal) {
  const std::string cut = "TRACE CUT: the trace file reached TVTRACETOTAL bytes\r\n";
  struct Case {
    const char *total; // TVTRACETOTAL (null: unset)
    size_t existing;   // bytes in the file before
    size_t lines;      // lines of 10 bytes written after admission (one more is held)
    bool traced;       // the file is written
    size_t kept;       // of the lines, in the file (fewer: the closing line follows)
  } cases[] = {
      {"100", 0, 5, true, 5},    {"100", 50, 5, true, 4},   {"100", 95, 1, false, 0},
      {"100", 100, 1, false, 0}, {"100", 200, 1, false, 0}, {"0", 0, 1, false, 0},
      {" 60 ", 0, 9, true, 5},   {"abc", 1000, 3, true, 3}, {nullptr, 1000, 3, true, 3},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0traceResetForTest();
    ::unlink("trce");
    tvtest::EnvGuard total("TVTRACETOTAL",
                           c.total ? std::optional<std::string>(c.total) : std::nullopt);
    const std::string existing(c.existing, 'o');
    if (c.existing > 0)
      writeFile("trce", existing);
    Fd2Capture err;
    T0SetTraceFlag(1);
    T0traceHold();
    (void)T0sxtrce("held1234");
    T0traceAdmitted("T");
    for (size_t n = 0; n < c.lines; ++n)
      (void)T0sxtrce("12345678");
    const std::string said = err.take();
    std::string want = existing;
    if (c.traced) {
      want += "held1234\r\n";
      for (size_t n = 0; n < c.kept; ++n)
        want += "12345678\r\n";
      if (c.kept < c.lines)
        want += cut;
      EXPECT_EQ("", said) << "row " << i;
    } else {
      EXPECT_NE(std::string::npos, said.find("it holds " + std::to_string(c.existing) + " bytes"))
          << "row " << i << ": " << said;
      EXPECT_EQ(0, T0GetTraceFlag()) << "row " << i;
    }
    EXPECT_EQ(want, Trace()) << "row " << i;
  }
}

// Lines another process of the request made (the scan child) are copied line by line and
// count against the same budget; nothing is copied while the trace is off.
TEST_F(TraceTest, CopiedLinesCountAgainstTheBudget) {
  tvtest::EnvGuard limit("TVTRACEMAX", "35");
  T0SetTraceFlag(1);
  (void)T0sxtrce("12345678");
  const std::string child = "child 01\r\nchild 02\r\nchild 03\r\n";
  T0traceAppendLines(child.data(), child.size());
  EXPECT_EQ("12345678\r\nchild 01\r\nchild 02\r\n"
            "TRACE CUT: this request's trace reached TVTRACEMAX = 35 bytes\r\n",
            Trace());
  T0traceResetForTest();
  ::unlink("trce");
  T0SetTraceFlag(0);
  T0traceAppendLines(child.data(), child.size());
  EXPECT_FALSE(HasTrace());
}

// Text appended without a line end is escaped like a line's.
TEST_F(TraceTest, RawAppendsAreEscaped) {
  errno = 0;
  EXPECT_EQ(0, T0ordatrce("a\nb\x1b"));
  EXPECT_EQ(0, t0ordatrce_("c\r   ", 5));
  EXPECT_EQ("a\\nb\\x1Bc\\r", Trace());
}
