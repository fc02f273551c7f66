// File-mask expansion on real directories, and the shell-style name matcher.
#include "tv/filemask.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "tv/fs.h"
#include "tv/vec.h"

namespace {

// The vector as strings (nullopt for the null vector), released.
std::optional<std::vector<std::string>> take(char **vec) {
  if (vec == nullptr)
    return std::nullopt;
  std::vector<std::string> out;
  for (char **p = vec; *p != nullptr; ++p)
    out.emplace_back(*p);
  VecOld(vec);
  return out;
}

// Non-directory entries of a directory matching a leading text, as dir + "/" + name,
// sorted: what a search of that directory must add (computed from the file system).
std::vector<std::string> plainFilesIn(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      if (name[0] == '.' || name.compare(0, prefix.size(), prefix) != 0)
        continue;
      const std::string full = (dir == "/" ? "" : dir) + "/" + name;
      struct stat st {};
      if (stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        continue;
      names.push_back(full);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string show(const std::optional<std::vector<std::string>> &v) {
  if (!v)
    return "(null)";
  std::string s = "[";
  for (const auto &x : *v)
    s += x + " ";
  return s + "]";
}

} // namespace

TEST(ShMatch, Cases) {
  struct Case {
    const char *pattern;
    const char *name;
    int want;
  } cases[] = {
      {"*.hdf", "a.hdf", 1},
      {"*.hdf", "dir/a.hdf", 1},
      {"?", "", 0},
      {"*", "", 1},
      {"**", "", 0},
      {"a*", "a", 1},
      {"a**", "a", 0},
      {"[a-c]x", "bx", 1},
      {"[c-a]x", "bx", 1},
      {"[!a-c]x", "bx", 0},
      {"[!a-c]x", "dx", 1},
      {"[^a-c]x", "dx", 1},
      {"[]x", "]x", 0},
      {"[!]x", "ax", 0},
      {"[a-", "a", 0},
      {"[a-]", "a", 0},
      {"[ab", "a", 0},
      {"[ab-]x", "ax", 0},
      {"a\\*", "a*", 1},
      {"a\\*", "ab", 0},
      {"a\\", "a", 0},
      {"a\\", "a\\", 0},
      {"A*", "a", 0},
      {"?", "/", 1},
      {"MOD02*.hdf", "MOD021KM.A2005123.1234.hdf", 1},
      {"MOD02*.hdf", "MOD021KM.A2005123.1234.hdf.bak", 0},
      {"*a*b", "xxaxxb", 1},
      {"*a*b", "xxaxxbc", 0},
      {"*?", "", 0},
      {"*?x", "ax", 1},
      {"*?x", "x", 0},
      {"*?x", "abx", 1},
      {"*\\*", "ab*", 1},
      {"[\\]]", "]", 1},
      {"[\\--z]", "a", 1},
      {"[a-\\z]", "m", 1},
      {"[a-z]", "\xe9", 0}, // bytes from 0x80 sort below ASCII
      {"[\x01-z]", "\xe9", 0},
      {"[\x80-z]", "\xe9", 1}, // a range from a high byte reaches ASCII
      {"abc", "abc", 1},
      {"abc", "abcd", 0},
      {"abcd", "abc", 0},
      {"", "", 1},
      {"", "a", 0},
      {"ABCDEFGH.TEX", "ABCDEFGH.TEX", 1},
      {"*.[ch]", "x.h", 1},
      {"*.[ch]", "x.o", 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(T0sh_match(c.pattern, c.name), c.want)
        << "row " << i << ": pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
  EXPECT_EQ(T0sh_match(nullptr, "a"), 0);
  EXPECT_EQ(T0sh_match("a", nullptr), 0);
}

TEST(ShMatch, MatcherTellsAbandonFromMismatch) {
  struct Case {
    const char *pattern;
    const char *text;
    int want;
  } cases[] = {
      {"abc", "abc", 1}, {"abc", "abd", 0}, {"abc", "ab", 2}, {"a[", "ab", 2},
      {"a[]", "ab", 2},  {"ab", "abc", 0},  {"*x", "abc", 2}, {"*c", "abc", 1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(regex_match(c.pattern, c.text), c.want)
        << "row " << i << ": pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

TEST(ShMatch, ManyStarsStayFast) {
  // Abandoning as soon as the text runs out keeps a star-heavy mismatch from exploding.
  const std::string pattern = "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b";
  const std::string name(200, 'a');
  EXPECT_EQ(T0sh_match(pattern.c_str(), name.c_str()), 0);
  EXPECT_EQ(T0sh_match(pattern.c_str(), (name + "b").c_str()), 1);
}

TEST(ShPattern, Cases) {
  struct Case {
    const char *str;
    int want;
  } cases[] = {
      {"abc", 0}, {"a*c", 1}, {"a?", 1},  {"[x]", 1},        {"a\\b", 1}, {"a\\", 0},
      {"\\", 0},  {"", 0},    {"\\*", 1}, {"LWPATH.NAM", 0}, {"a]", 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(T0sh_pattern(cases[i].str), cases[i].want) << "row " << i << ": " << cases[i].str;
  EXPECT_EQ(T0sh_pattern(nullptr), 0);
}

class MaskFiles : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(t.path().empty());
    t.dir("d1");
    t.dir("d2");
    t.touch("d1/MOD_a");
    t.dir("d1/MOD_dir");
    t.touch("d1/MOD_dir/MOD_inner");
    t.touch("d1/other");
    t.touch("d2/MOD_a");
    t.touch("d2/MOD_b");
  }
  tvtest::TempDir t{"fmask"};
};

TEST_F(MaskFiles, WalksTvpathInOrder) {
  const std::string d1 = t.sub("d1"), d2 = t.sub("d2");
  std::vector<std::string> root = plainFilesIn("/", "MOD");
  std::vector<std::string> d1d2 = {d1 + "/MOD_a", d2 + "/MOD_a", d2 + "/MOD_b"};
  std::vector<std::string> d1root = {d1 + "/MOD_a"};
  d1root.insert(d1root.end(), root.begin(), root.end());
  std::vector<std::string> d1rootd2 = d1root;
  d1rootd2.push_back(d2 + "/MOD_a");
  d1rootd2.push_back(d2 + "/MOD_b");
  struct Case {
    std::optional<std::string> tvpath;
    const char *mask;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {d1 + ":" + d2, "MOD*", d1d2},
      {d2 + ":" + d1, "MOD_a", std::vector<std::string>{d2 + "/MOD_a", d1 + "/MOD_a"}},
      {d1 + ":", "MOD*", std::vector<std::string>{d1 + "/MOD_a"}},
      {d1 + "::" + d2, "MOD*", d1rootd2},
      {":" + d1, "MOD*",
       [&] {
         std::vector<std::string> v = root;
         v.push_back(d1 + "/MOD_a");
         return v;
       }()},
      {std::string(""), "MOD*", root},
      {d1 + ":" + d2, "NOTHING*", std::vector<std::string>{}},
      {d1 + ":" + d2, "MOD_dir", std::vector<std::string>{}},
      {d1 + ":" + t.sub("missing") + ":" + d2, "MOD_b", std::vector<std::string>{d2 + "/MOD_b"}},
      {std::nullopt, "MOD*", std::nullopt},
      {d1 + ":" + d2, nullptr, std::nullopt},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    tvtest::EnvGuard env("TVPATH", c.tvpath);
    const auto got = take(T0GetMaskFileList(c.mask));
    EXPECT_EQ(got, c.want) << "row " << i << ": TVPATH=" << c.tvpath.value_or("(unset)")
                           << " mask=" << (c.mask ? c.mask : "(null)") << " got " << show(got);
  }
}

TEST_F(MaskFiles, MaskWithSlashIsExpandedAsWritten) {
  tvtest::EnvGuard env("TVPATH", std::nullopt); // not used for a mask with a slash
  struct Case {
    std::string mask;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {t.sub("d*/MOD_a"), std::vector<std::string>{t.sub("d1/MOD_a"), t.sub("d2/MOD_a")}},
      {t.sub("d1/*"), std::vector<std::string>{t.sub("d1/MOD_a"), t.sub("d1/other")}},
      {t.sub("d1/MOD_dir/*"), std::vector<std::string>{t.sub("d1/MOD_dir/MOD_inner")}},
      {t.sub("d*/NOTHING*"), std::nullopt},
      {t.sub("missing/x"), std::nullopt},
      // Names were found, but all of them are directories: a list without files.
      {t.sub("d1/MOD_d*"), std::vector<std::string>{}},
      // A join far longer than 255 characters is expanded like any other.
      {t.sub("d1/" + std::string(300, '*') + "other"), std::vector<std::string>{t.sub("d1/other")}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const auto got = take(T0GetMaskFileList(cases[i].mask.c_str()));
    EXPECT_EQ(got, cases[i].want) << "row " << i << ": mask=" << cases[i].mask << " got "
                                  << show(got);
  }
}

// Directories are left out however the expansion learns what a name is: from the directory's
// own entries or by looking at the name. A symbolic link counts as what it points to (one to
// a directory is left out); a link that points nowhere is a name like a file's. The same in a
// directory reached through a pattern and in one reached through a link.
TEST_F(MaskFiles, LinksCountAsWhatTheyPointTo) {
  tvtest::EnvGuard env("TVPATH", std::nullopt);
  t.dir("d3");
  t.touch("d3/MOD_file");
  t.dir("d3/MOD_sub");
  ASSERT_EQ(::symlink("MOD_sub", t.sub("d3/MOD_to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("MOD_file", t.sub("d3/MOD_to_file").c_str()), 0);
  ASSERT_EQ(::symlink("MOD_missing", t.sub("d3/MOD_nowhere").c_str()), 0);
  ASSERT_EQ(::symlink("d3", t.sub("d3link").c_str()), 0);
  for (const char *dir : {"d3", "d3link", "d[3]"}) {
    const std::string base = t.sub(dir);
    std::vector<std::string> want;
    for (const char *name : {"MOD_file", "MOD_nowhere", "MOD_to_file"})
      want.push_back(t.sub(std::string(dir == std::string("d[3]") ? "d3" : dir) + "/" + name));
    const auto got = take(T0GetMaskFileList((base + "/MOD_*").c_str()));
    EXPECT_EQ(got, std::optional<std::vector<std::string>>(want)) << dir << " got " << show(got);
  }
}

TEST_F(MaskFiles, LongTvpathEntryIsSearched) {
  // A directory whose path with the mask is far beyond 255 characters.
  std::string rel = "d2";
  for (int i = 0; i < 12; ++i) {
    rel += "/" + std::string(30, static_cast<char>('a' + i)); // i < 12: a letter
    t.dir(rel);
  }
  t.touch(rel + "/MOD_deep");
  tvtest::EnvGuard env("TVPATH", t.sub(rel));
  ASSERT_GT(t.sub(rel).size(), 300u);
  EXPECT_EQ(take(T0GetMaskFileList("MOD*")),
            std::optional(std::vector<std::string>{t.sub(rel + "/MOD_deep")}));
}

TEST_F(MaskFiles, UnreadableDirectoryIsSkipped) {
  // Only a user without the super-user's powers is kept out of a mode-0 directory: when
  // the test runs as root, the expansion runs in a child that gave them up.
  t.dir("u");
  t.dir("u/locked");
  t.touch("u/locked/MOD_hidden");
  t.dir("u/open");
  t.touch("u/open/MOD_x");
  ASSERT_EQ(chmod(t.sub("u/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  const std::string mask = t.sub("u/*/MOD*");
  const std::string want = t.sub("u/open/MOD_x");
  auto check = [&]() -> int {
    char **v = T0GetMaskFileList(mask.c_str());
    const bool ok = VecLen(v) == 1 && want == v[0];
    VecOld(v);
    return ok ? 0 : 1;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(check(), 0);
  } else {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0)
        _exit(2);
      _exit(check());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong list, 2: could not drop privileges";
  }
  chmod(t.sub("u/locked").c_str(), 0755);
}

TEST_F(MaskFiles, TwinCopiesIntoFields) {
  const std::string d1 = t.sub("d1"), d2 = t.sub("d2");
  tvtest::EnvGuard env("TVPATH", d1 + ":" + d2);
  const int width = static_cast<int>(d2.size()) + 8; // fits every name found here
  struct Case {
    std::string mask;
    int max;
    int fieldLen;
    int rc;
    int count;
    std::vector<std::string> fields; // expected field values (trailing blanks dropped)
  } cases[] = {
      {"MOD*", 4, width, 0, 3, {d1 + "/MOD_a", d2 + "/MOD_a", d2 + "/MOD_b", ""}},
      {"MOD*", 2, width, -3, 3, {d1 + "/MOD_a", d2 + "/MOD_a"}},
      {"MOD*", 3, 10, -3, 3, {d1.substr(0, 10), d2.substr(0, 10), d2.substr(0, 10)}},
      {"NOTHING", 2, width, 0, 0, {"", ""}},
      {"/no/such/dir/*", 2, width, -1, 0, {"", ""}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    std::string mask = c.mask + std::string(7, ' ');
    std::vector<char> names(static_cast<size_t>(c.max * c.fieldLen), 'x');
    int count = -5;
    const int rc = t0getmaskfilelist_(mask.data(), &c.max, names.data(), &count,
                                      static_cast<long>(mask.size()), c.fieldLen);
    EXPECT_EQ(rc, c.rc) << "row " << i << ": mask " << c.mask;
    EXPECT_EQ(count, c.count) << "row " << i;
    if (c.rc == -1)
      continue; // nothing is copied when there is no list
    for (int k = 0; k < c.max; ++k) {
      std::string field(names.data() + k * c.fieldLen, static_cast<size_t>(c.fieldLen));
      field.erase(field.find_last_not_of(' ') + 1);
      EXPECT_EQ(field, c.fields[static_cast<size_t>(k)]) << "row " << i << " field " << k;
    }
  }
}
