// The attribute table over real files in a scratch directory, named through TVTABLE_READ
// and TVTABLE_WRITE.
#include "tv/attr.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Each test gets its own scratch directory. Names handed out by path(), and by write() which goes
// through it, are collected in files_ so that TearDown can delete them: rmdir removes only an
// empty directory.
class AttrTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/attrtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The environment outlives the fixture, so a list left set here would reach the next test run
    // in the same process.
    unsetenv("TVTABLE_READ");
    unsetenv("TVTABLE_WRITE");
    // Some names were never created, such as missing.txt; unlink fails for those and the result is
    // ignored.
    for (const std::string &f : files_)
      unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Registers the name but creates nothing, so a test can also use it for a file that must be
  // absent, a FIFO or a link.
  std::string path(const std::string &name) {
    const std::string p = dir_ + "/" + name;
    files_.push_back(p);
    return p;
  }
  std::string write(const std::string &name, const std::string &text) {
    const std::string p = path(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string read(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Every (key, value) of one whole iteration.
  static std::vector<std::pair<std::string, std::string>> iterate() {
    std::vector<std::pair<std::string, std::string>> out;
    // An empty key asks for the first entry; each call then moves the cursor to the key whose
    // value it returned.
    const char *cursor = "";
    // The bound ends the loop even if the iteration never reports its end.
    for (int guard = 0; guard < 100; ++guard) {
      const char *v = Tvatrnxt(&cursor);
      if (!v) {
        EXPECT_EQ(cursor, nullptr);
        break;
      }
      out.emplace_back(cursor, v);
    }
    return out;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(AttrTest, FirstFileOfTheReadListWins) {
  const std::string a = write("a.txt", "K=1\nX\nB=b from a\n");
  const std::string b = write("b.txt", "K=2\nA=a from b\nB=b from b");
  // A missing file and an empty entry stand between the two tables, so finding A shows that the
  // lookup passes over both.
  const std::string list = a + ";" + path("missing.txt") + ";;" + b;
  setenv("TVTABLE_READ", list.c_str(), 1);
  struct Case {
    const char *key;
    // K is in both files and gives "1" from the first. X has no '=' and reads like an absent key,
    // "k" shows that case counts, and "K=1" that the '=' is no part of a key.
    const char *value;
  } cases[] = {{"K", "1"},      {"A", "a from b"}, {"B", "b from a"}, {"X", ""},
               {"missing", ""}, {"k", ""},         {"", ""},          {"K=1", ""}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_STREQ(Tvatrget(cases[i].key), cases[i].value) << "row " << i << " " << cases[i].key;
  EXPECT_STREQ(Tvatrget(nullptr), "");

  const auto all = iterate();
  // Iteration goes in key order with one entry per key, skips the X line, and keeps the newline
  // that Tvatrget leaves off.
  const std::vector<std::pair<std::string, std::string>> expect = {
      {"A", "a from b\n"}, {"B", "b from a\n"}, {"K", "1\n"}};
  EXPECT_EQ(all, expect);
}

TEST_F(AttrTest, ReadListWithoutATrailingSeparatorAndValuesHoldingEquals) {
  const std::string a = write("a.txt", "URL=http://h/?q=1\n=empty key\n");
  setenv("TVTABLE_READ", a.c_str(), 1);
  // The key ends at the first '=', so the second one stays in the value.
  EXPECT_STREQ(Tvatrget("URL"), "http://h/?q=1");
  EXPECT_STREQ(Tvatrget(""), "empty key");
  // The empty key would restart the iteration: it is left out of it.
  const auto all = iterate();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, "URL");
}

TEST_F(AttrTest, PutRewritesTheWriteFile) {
  // The first put has three things to tidy: K appears twice, X has no '=', and the last line lacks
  // its newline. Both K lines and X go, C=3 gains a newline, and K=new is added at the end.
  const std::string w = write("w.txt", "A=1\nK=old\nX\nB=2\nK=older\nC=3");
  setenv("TVTABLE_WRITE", w.c_str(), 1);
  setenv("TVTABLE_READ", w.c_str(), 1);
  struct Case {
    const char *key;
    const char *value;
    int rc;
    // The whole file after the row. Rows share one file, so each starts from the previous result:
    // an empty or null value removes the key, and a refused put leaves the file unchanged.
    const char *file;
  } cases[] = {
      {"K", "new", 0, "A=1\nB=2\nC=3\nK=new\n"},
      {"K", "", 0, "A=1\nB=2\nC=3\n"},
      {"Z", nullptr, 0, "A=1\nB=2\nC=3\n"},
      {"A", "x=y", 0, "B=2\nC=3\nA=x=y\n"},
      {"bad=key", "v", kBadParameter, "B=2\nC=3\nA=x=y\n"},
      {"L", "two\nM=lines", kBadParameter, "B=2\nC=3\nA=x=y\n"},
      {nullptr, "v", kBadParameter, "B=2\nC=3\nA=x=y\n"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(Tvatrput(c.key, c.value), c.rc) << "row " << i;
    EXPECT_EQ(read(w), c.file) << "row " << i;
  }
  EXPECT_STREQ(Tvatrget("A"), "x=y");
}

TEST_F(AttrTest, PutCreatesTheWriteFileAndReportsWhenItCannot) {
  const std::string w = path("new.txt");
  setenv("TVTABLE_WRITE", w.c_str(), 1);
  EXPECT_EQ(Tvatrput("K", "v"), 0);
  EXPECT_EQ(read(w), "K=v\n");
  // Missing parent directories make creation impossible, which gives -1, distinct from the -2 for
  // a failed write below.
  const std::string nodir = dir_ + "/no/such/dir/t.txt";
  setenv("TVTABLE_WRITE", nodir.c_str(), 1);
  EXPECT_EQ(Tvatrput("K", "v"), -1);
  // A write that fails: a child process limited to 8-byte files.
  setenv("TVTABLE_WRITE", w.c_str(), 1);
  // The size limit cannot be raised back freely, so it is set in a child and the parent keeps its
  // own.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ would kill the child; when ignored, the oversized write returns an error
    // that Tvatrput can report.
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The new line alone takes 24 bytes, well over 8. The result travels as the exit status, and
    // _exit leaves without running the parent's exit handlers or flushing its copied stdio
    // buffers.
    _exit(Tvatrput("LONGER", "than eight bytes") == -2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(AttrTest, OnlyRegularFilesAreReadOrWritten) {
  (void)alarm(20); // an open that blocks ends the test
  // A FIFO in the read list adds nothing and does not block; as the write file it is
  // refused (-1) and never opened.
  const std::string fifo = path("fifo.txt");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  const std::string good = write("good.txt", "K=v\n");
  // The FIFO comes first, so the lookup has to get past it to find K.
  setenv("TVTABLE_READ", (fifo + ";" + good).c_str(), 1);
  EXPECT_STREQ(Tvatrget("K"), "v");
  setenv("TVTABLE_WRITE", fifo.c_str(), 1);
  EXPECT_EQ(Tvatrput("K", "w"), -1);
  // A symbolic link as the write file is refused: the file it names stays as it was.
  const std::string target = write("target.txt", "T=1\n");
  const std::string link = path("link.txt");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  setenv("TVTABLE_WRITE", link.c_str(), 1);
  EXPECT_EQ(Tvatrput("K", "w"), -1);
  EXPECT_EQ(read(target), "T=1\n");
  (void)alarm(0);
}

TEST_F(AttrTest, LongLinesAndLongKeysSortAsWholeKeys) {
  // The two long keys differ only in byte 1501 and are written in reverse order, so a comparison
  // cut short would not sort them properly.
  const std::string common(1500, 'k');
  const std::string longValue(5000, 'v');
  const std::string a = write("a.txt", common + "b=2\n" + common + "a=1\n" + "S=" + longValue);
  setenv("TVTABLE_READ", a.c_str(), 1);
  EXPECT_EQ(Tvatrget("S"), longValue);
  const auto all = iterate();
  ASSERT_EQ(all.size(), 3u);
  // Upper-case 'S' has a lower byte value than 'k', so it comes first although it is last in the
  // file.
  EXPECT_EQ(all[0].first, "S");
  EXPECT_EQ(all[1].first, common + "a");
  EXPECT_EQ(all[2].first, common + "b");
  // The file's last line has no newline, yet the iterated value ends in one.
  EXPECT_EQ(all[0].second, longValue + "\n");
}

TEST_F(AttrTest, IterationEdges) {
  setenv("TVTABLE_READ", path("none.txt").c_str(), 1);
  const char *cursor = "";
  EXPECT_EQ(Tvatrnxt(&cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(Tvatrnxt(nullptr), nullptr);
  cursor = "K"; // never started
  EXPECT_EQ(Tvatrnxt(&cursor), nullptr);
  EXPECT_EQ(cursor, nullptr);

  const std::string a = write("a.txt", "b=2\na=1\nc=3\n");
  setenv("TVTABLE_READ", a.c_str(), 1);
  cursor = "";
  ASSERT_STREQ(Tvatrnxt(&cursor), "1\n");
  // This pointer did not come from Tvatrnxt, so the position must be found from the key's text:
  // after "b" comes "c", with value "3\n".
  const char *from = "b"; // continue from a key of the caller's own
  EXPECT_STREQ(Tvatrnxt(&from), "3\n");
  EXPECT_STREQ(from, "c");
  EXPECT_EQ(Tvatrnxt(&from), nullptr);
  EXPECT_EQ(from, nullptr);
}

TEST_F(AttrTest, BlankPaddedTwins) {
  const std::string w = write("w.txt", "LONG=0123456789\nK2=v2\nK1=v1\n");
  setenv("TVTABLE_READ", w.c_str(), 1);
  setenv("TVTABLE_WRITE", w.c_str(), 1);
  // The twins take lengths instead of terminators, so results are compared as exactly 8 bytes.
  char value[8];
  EXPECT_EQ(tvatrget_("K1  ", value, 4, 8), 0);
  EXPECT_EQ(std::string(value, 8), "v1      ");
  // Ten characters do not fit in 8: the first 8 are stored and -1 reports the cut.
  EXPECT_EQ(tvatrget_("LONG", value, 4, 8), -1);
  EXPECT_EQ(std::string(value, 8), "01234567");
  EXPECT_EQ(tvatrget_("NONE", value, 4, 8), 0);
  EXPECT_EQ(std::string(value, 8), "        ");

  // Trailing blanks are dropped from key and value before the line is stored.
  EXPECT_EQ(tvatrput_("K3  ", "v3   ", 4, 5), 0);
  EXPECT_EQ(read(w), "LONG=0123456789\nK2=v2\nK1=v1\nK3=v3\n");

  struct Step {
    int rc;
    const char *key;
    // A cut value gives -1 but the iteration still moves on; after the last key both fields turn
    // blank with 0.
    const char *value;
  } steps[] = {
      {0, "K1  ", "v1      "},  {0, "K2  ", "v2      "}, {0, "K3  ", "v3      "},
      {-1, "LONG", "01234567"}, {0, "    ", "        "},
  };
  // The key buffer carries the position between calls, and all blanks means start.
  char key[4];
  std::string(4, ' ').copy(key, 4);
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    EXPECT_EQ(tvatrnxt_(key, value, 4, 8), steps[i].rc) << "step " << i;
    EXPECT_EQ(std::string(key, 4), steps[i].key) << "step " << i;
    EXPECT_EQ(std::string(value, 8), steps[i].value) << "step " << i;
  }
  // One byte cannot hold "K1", so the call gives -2 and stores only 'K'.
  char shortKey[1] = {' '};
  EXPECT_EQ(tvatrnxt_(shortKey, value, 1, 8), -2);
  EXPECT_EQ(shortKey[0], 'K');
}

} // namespace
