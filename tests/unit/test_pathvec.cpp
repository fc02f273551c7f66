// Search paths: colon splitting, path vectors from the environment, the search along them
// on real directories, and the environment twin.
#include "tv/pathvec.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "tv/vec.h"

namespace {

using Strings = std::vector<std::string>;

// Keeps a null vector (nullopt) apart from one that holds only its terminator (an empty list),
// since the functions under test differ in which they return. The strings are copied, so the
// result outlives the vector.
std::optional<Strings> view(char *const *vec) {
  if (vec == nullptr)
    return std::nullopt;
  Strings out;
  for (char *const *p = vec; *p != nullptr; ++p)
    out.emplace_back(*p);
  return out;
}

// For vectors the caller owns: the strings are copied out before VecOld releases them. It must not
// be used on the cached results of TVPATHvec and PATHvec.
std::optional<Strings> take(char **vec) {
  auto out = view(vec);
  VecOld(vec);
  return out;
}

// The cached vectors and credentials are forgotten before and after each test.
class PathVec : public ::testing::Test {
protected:
  void SetUp() override { T0pathvecResetForTest(); }
  void TearDown() override { T0pathvecResetForTest(); }
};

} // namespace

// Text with n colons gives n + 1 tokens, empty ones included, so "::" gives three. Empty text is
// the exception and gives none.
TEST_F(PathVec, PathtokSplitsAtEveryColon) {
  struct Case {
    const char *text;
    Strings tokens;
  } cases[] = {
      {"a::b", {"a", "", "b"}},
      {":a", {"", "a"}},
      {"a:", {"a", ""}},
      {"a", {"a"}},
      {"", {}},
      {":", {"", ""}},
      {"::", {"", "", ""}},
      {"/d1:/d2", {"/d1", "/d2"}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // pathtok takes a writable buffer, so each row works on its own copy. The first call passes
    // the buffer and the later ones pass null to go on in it; the buffer has to live until the
    // walk ends.
    std::string buf = cases[i].text;
    Strings got;
    for (char *tok = pathtok(buf.data()); tok != nullptr; tok = pathtok(nullptr))
      got.emplace_back(tok);
    EXPECT_EQ(got, cases[i].tokens) << "row " << i << ": \"" << cases[i].text << "\"";
    EXPECT_EQ(pathtok(nullptr), nullptr) << "row " << i << ": stays finished";
  }
}

// dirpathvec turns each empty token into ".", the current directory, so "a::b" becomes a, ., b.
// Null or empty text has no tokens at all and still yields the single directory ".".
TEST_F(PathVec, PathvecAndDirpathvec) {
  struct Case {
    const char *text;
    std::optional<Strings> tokens;
    Strings dirs; // dirpathvec of the tokens
  } cases[] = {
      {"a::b", Strings{"a", "", "b"}, {"a", ".", "b"}},
      {":x:", Strings{"", "x", ""}, {".", "x", "."}},
      {"/usr/bin", Strings{"/usr/bin"}, {"/usr/bin"}},
      {"", std::nullopt, {"."}},
      {nullptr, std::nullopt, {"."}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    char **tokens = pathvec(c.text);
    EXPECT_EQ(view(tokens), c.tokens) << "row " << i;
    // The directory vector is separate from the tokens it was built from: take releases the one,
    // and the other is released after it. In the last two rows tokens is null, and dirpathvec has
    // to accept that.
    EXPECT_EQ(take(dirpathvec(tokens)), std::optional(c.dirs)) << "row " << i;
    VecOld(tokens);
  }
  char **empty = VecNew();
  EXPECT_EQ(take(dirpathvec(empty)), std::optional(Strings{"."}));
  VecOld(empty);
}

// pathtok keeps its position between calls, so a pathvec that split its text by calling pathtok
// would lose the caller's place. The walk over "a:b" must still give b after another text was
// split in between.
TEST_F(PathVec, PathvecDoesNotDisturbAPathtokWalk) {
  std::string buf = "a:b";
  EXPECT_STREQ(pathtok(buf.data()), "a");
  VecOld(pathvec("x:y:z"));
  EXPECT_STREQ(pathtok(nullptr), "b");
  EXPECT_EQ(pathtok(nullptr), nullptr);
}

// An unset variable and an empty one give the same result, the current directory. A null or empty
// variable name is different and gives a null vector.
TEST_F(PathVec, EnvdirpathvecReadsTheVariable) {
  struct Case {
    std::optional<std::string> value;
    Strings dirs;
  } cases[] = {
      {std::string("a::b"), {"a", ".", "b"}},
      {std::nullopt, {"."}},
      {std::string(""), {"."}},
      {std::string("/d1:"), {"/d1", "."}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    tvtest::EnvGuard env("TV_TEST_SEARCH", cases[i].value);
    EXPECT_EQ(take(envdirpathvec("TV_TEST_SEARCH")), std::optional(cases[i].dirs)) << "row " << i;
  }
  EXPECT_EQ(envdirpathvec(nullptr), nullptr);
  EXPECT_EQ(envdirpathvec(""), nullptr);
}

TEST_F(PathVec, CachedVectorsIgnoreLaterChanges) {
  tvtest::EnvGuard tv("TVPATH", std::string("/t1::/t2"));
  tvtest::EnvGuard p("PATH", std::string("/p1:/p2"));
  // The first call splits the variable and keeps the vector. Both variables have to be read once
  // before they are changed below, or there would be no cached value to compare with.
  char **first = TVPATHvec();
  EXPECT_EQ(view(first), std::optional(Strings{"/t1", ".", "/t2"}));
  EXPECT_EQ(view(PATHvec()), std::optional(Strings{"/p1", "/p2"}));
  setenv("TVPATH", "/other", 1);
  setenv("PATH", "/other", 1);
  // Equal pointers show that the same vector is handed out again and not rebuilt. It belongs to
  // the cache, so the test only views it and never releases it.
  EXPECT_EQ(TVPATHvec(), first);
  EXPECT_EQ(view(TVPATHvec()), std::optional(Strings{"/t1", ".", "/t2"}));
  EXPECT_EQ(view(PATHvec()), std::optional(Strings{"/p1", "/p2"}));
}

TEST_F(PathVec, SearchAlongDirectories) {
  tvtest::TempDir t{"pvec"};
  ASSERT_FALSE(t.path().empty());
  t.dir("d1");
  t.dir("d2");
  t.dir("d3");
  // The tree is laid out so that each rule picks a different directory: RESOLV.SRV is missing from
  // d1, and sub is a directory in d1 and d2 but a file in d3.
  t.touch("d2/RESOLV.SRV");
  t.touch("d3/RESOLV.SRV");
  t.dir("d1/sub");
  t.dir("d2/sub");
  t.touch("d3/sub");
  const std::string d1 = t.sub("d1"), d2 = t.sub("d2"), d3 = t.sub("d3");
  // The vector borrows the characters of d1, d2 and d3, so these strings must stay unchanged and
  // alive while dirs is used.
  char *dirs[] = {const_cast<char *>(d1.c_str()), const_cast<char *>(d2.c_str()),
                  const_cast<char *>(d3.c_str()), nullptr};
  const std::string abs = t.sub("d3/RESOLV.SRV");
  // A wrong type does not end the search: sub as a regular file passes over two directories and is
  // found in d3, while type 0 accepts the directory in d1. A name with a slash is still checked
  // for existence and type, which is why the last two rows give nothing.
  struct Case {
    std::string name;
    int amode, ftype;
    std::optional<std::string> want;
  } cases[] = {
      {"RESOLV.SRV", 0, kFtypeRegular, d2 + "/RESOLV.SRV"},
      {"RESOLV.SRV", kAccessRead, 0, d2 + "/RESOLV.SRV"},
      {"sub", 0, kFtypeRegular, d3 + "/sub"},
      {"sub", 0, kFtypeDirectory, d1 + "/sub"},
      {"sub", 0, 0, d1 + "/sub"},
      {"MISSING", 0, 0, std::nullopt},
      {"", 0, 0, std::nullopt},
      {abs, 0, kFtypeRegular, abs},
      {t.sub("d1/RESOLV.SRV"), 0, kFtypeRegular, std::nullopt},
      {t.sub("d1/sub"), 0, kFtypeRegular, std::nullopt},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    const char *got = pathvecsearch(dirs, c.name.c_str(), c.amode, c.ftype);
    if (c.want) {
      ASSERT_NE(got, nullptr) << "row " << i << ": " << c.name;
      EXPECT_EQ(std::string(got), *c.want) << "row " << i;
    } else {
      EXPECT_EQ(got, nullptr) << "row " << i << ": " << c.name << " gave " << got;
    }
  }
  // A name with a slash never looks at the vector: it is returned as it was passed.
  EXPECT_EQ(pathvecsearch(nullptr, abs.c_str(), 0, kFtypeRegular), abs.c_str());
  EXPECT_EQ(pathvecsearch(nullptr, "RESOLV.SRV", 0, 0), nullptr);
  EXPECT_EQ(pathvecsearch(dirs, nullptr, 0, 0), nullptr);
}

TEST_F(PathVec, TvpathAndCanexec) {
  tvtest::TempDir t{"pvec"};
  ASSERT_FALSE(t.path().empty());
  t.dir("a");
  t.dir("b");
  t.touch("b/SERVER.IP");
  t.dir("a/SERVER.IP"); // a directory of that name is not the file
  t.touch("b/tool", 0755);
  t.touch("a/plain", 0644);
  // Both variables are set before the first lookup, because that lookup fixes the cached vectors
  // for the rest of the test. They name the same directories, so one table serves the TVPATH
  // search and the PATH search.
  tvtest::EnvGuard tv("TVPATH", t.sub("a") + ":" + t.sub("b"));
  tvtest::EnvGuard p("PATH", t.sub("a") + ":" + t.sub("b"));
  struct Case {
    const char *name;
    const char *tvpath; // relative to the temp dir; null: none
    int canexec;
  } cases[] = {
      {"SERVER.IP", "b/SERVER.IP", 0}, {"tool", "b/tool", 1},
      {"plain", "a/plain", 0}, // no execute bit: refused even to the super-user
      {"absent", nullptr, 0},          {"", nullptr, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    const char *got = T0tvpath(c.name);
    if (c.tvpath) {
      ASSERT_NE(got, nullptr) << "row " << i;
      EXPECT_EQ(std::string(got), t.sub(c.tvpath)) << "row " << i;
    } else {
      EXPECT_EQ(got, nullptr) << "row " << i;
    }
    EXPECT_EQ(canexec(c.name), c.canexec) << "row " << i << ": " << c.name;
  }
  EXPECT_EQ(T0tvpath(nullptr), nullptr);
  EXPECT_EQ(canexec(nullptr), 0);
  // A name with a slash is tested as it stands, without a search along PATH.
  EXPECT_EQ(canexec(t.sub("b/tool").c_str()), 1);
}

// Blanks at the end of the name are not part of it. The value is padded with blanks or cut to the
// field: "/data/tmi" has 9 characters, gets three blanks in a field of 12 and becomes "/data" in
// one of 5. Cutting still returns 0, so the code does not tell a caller that the value was too
// long.
TEST_F(PathVec, GetenvTwin) {
  tvtest::EnvGuard set("TV_TEST_VALUE", std::string("/data/tmi"));
  tvtest::EnvGuard unset("TV_TEST_UNSET", std::nullopt);
  struct Case {
    const char *name; // blank-padded field
    long valueLen;
    int rc;
    const char *value; // whole field
  } cases[] = {
      {"TV_TEST_VALUE   ", 12, 0, "/data/tmi   "},
      {"TV_TEST_VALUE", 9, 0, "/data/tmi"},
      {"TV_TEST_VALUE", 5, 0, "/data"},
      {"TV_TEST_UNSET  ", 6, -1, "      "},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The fill of x shows that the whole field is written, even for an unset variable, which
    // leaves it blank and returns -1.
    std::string field(static_cast<size_t>(c.valueLen), 'x');
    EXPECT_EQ(t0getenv_(c.name, field.data(), static_cast<long>(std::strlen(c.name)), c.valueLen),
              c.rc)
        << "row " << i;
    EXPECT_EQ(field, c.value) << "row " << i;
  }
}
