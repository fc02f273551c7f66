// The file list: entry texts in their directory and path views, directory listing, and the
// sort that lets the first-made entry of a name shadow later ones.
#include "testutil.h"
#include "tv/flist.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

// Frees the list on every way out of a test, including the early return of a failed ASSERT. Tests
// that add entries to the list don't free them one by one. Copying an owner would free the same
// list twice.
struct ListOwner {
  T0flist *list = T0flistmake();
  ~ListOwner() { T0flistfree(list); }
};

} // namespace

TEST(FileEntry, ViewsOfDirectoryAndPath) {
  // A trailing slash is dropped from the directory unless it is the root itself, and an empty
  // directory adds no slash to the path: "/" with "etc" gives "/etc", "" with "alone" gives
  // "alone".
  struct Case {
    const char *method, *dir, *file;
    const char *wantDir, *wantPath;
  } cases[] = {
      {"local", "/data/modis", "MOD_a", "/data/modis", "/data/modis/MOD_a"},
      {"local", "/data/modis/", "MOD_a", "/data/modis", "/data/modis/MOD_a"},
      {"nfs", "/", "etc", "/", "/etc"},
      {"", "rel", "x.hdf", "rel", "rel/x.hdf"},
      {"m", "", "alone", "", "alone"},
      {"m", "/", "", "/", "/"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    T0flent *e = T0flentmake(c.method, c.dir, c.file);
    ASSERT_NE(e, nullptr) << "row " << i;
    // Every view, in every order, and each view again after the others.
    for (int round = 0; round < 2; ++round) {
      EXPECT_STREQ(T0flentdir(e), c.wantDir) << "row " << i << " round " << round;
      EXPECT_STREQ(T0flentfile(e), c.file) << "row " << i << " round " << round;
      EXPECT_STREQ(T0flentdir(e), c.wantDir) << "row " << i << " round " << round;
      EXPECT_STREQ(T0flentpath(e), c.wantPath) << "row " << i << " round " << round;
      EXPECT_STREQ(T0flentmeth(e), c.method) << "row " << i << " round " << round;
      EXPECT_STREQ(T0flentfile(e), c.file) << "row " << i << " round " << round;
    }
    // A new entry starts out not visible; in the list tests below the flag is read after
    // T0flistsort.
    EXPECT_EQ(T0flentvis(e), 0) << "row " << i;
    T0flentsetvis(e, 1);
    EXPECT_EQ(T0flentvis(e), 1) << "row " << i;
    T0flentfree(e);
  }
}

TEST(FileEntry, SequenceNumbersFollowTheOrderOfMaking) {
  // Numbering runs on across entries, so without the reset the first number would depend on the
  // tests run before in this process.
  T0flistResetForTest();
  T0flent *a = T0flentmake("m", "d", "a");
  T0flent *b = T0flentmake("m", "d", "b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(T0flentnum(a), 0u);
  EXPECT_EQ(T0flentnum(b), 1u);
  T0flentfree(a);
  T0flentfree(b);
}

TEST(FileEntry, TextsBeyondTheOffsetsAreRefused) {
  const std::string longDir(70000, 'd');
  // A text that is too long gives a null entry, not a stop, so callers have to check the result.
  // The limit lies somewhere between the 60000 characters accepted below and these 70000.
  EXPECT_EQ(T0flentmake("m", longDir.c_str(), "f"), nullptr);
  const std::string okDir(60000, 'd');
  T0flent *e = T0flentmake("m", okDir.c_str(), "f");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(T0flentpath(e)), okDir + "/f");
  T0flentfree(e);
}

TEST(FileEntryDeathTest, NullTextStops) {
  struct Case {
    const char *method, *dir, *file, *named;
  } cases[] = {
      {nullptr, "d", "f", "method"},
      {"m", nullptr, "f", "dirname"},
      {"m", "d", nullptr, "filename"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // A null text ends the process and the message names the argument at fault, whereas an
    // overlong text above only returns null.
    EXPECT_DEATH(T0flentmake(c.method, c.dir, c.file),
                 std::string("Assertion failed: ") + c.named + ", source t0file")
        << "row " << i;
  }
}

TEST(FileList, AddCountAndIndex) {
  ListOwner l;
  ASSERT_NE(l.list, nullptr);
  EXPECT_EQ(T0flistcount(l.list), 0);
  // More than one growth step of 256 slots.
  for (int i = 0; i < 600; ++i)
    ASSERT_EQ(T0flistadd(l.list, T0flentmake("m", "d", std::to_string(i).c_str())), 0) << i;
  EXPECT_EQ(T0flistcount(l.list), 600);
  struct Case {
    int index;
    // 255 and 256 lie on either side of the first growth step, so a slot lost or moved there would
    // show. 599 is the last entry, and 600 and -1 are just outside either end.
    const char *file; // null: no entry
  } cases[] = {{0, "0"}, {255, "255"}, {256, "256"}, {599, "599"}, {600, nullptr}, {-1, nullptr}};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    T0flent *e = T0flistent(l.list, cases[i].index);
    if (cases[i].file == nullptr) {
      EXPECT_EQ(e, nullptr) << "row " << i;
    } else {
      ASSERT_NE(e, nullptr) << "row " << i;
      EXPECT_STREQ(T0flentfile(e), cases[i].file) << "row " << i;
    }
  }
  // A null list or a null entry is refused with -1, and a null list counts as empty.
  EXPECT_EQ(T0flistadd(nullptr, nullptr), -1);
  EXPECT_EQ(T0flistadd(l.list, nullptr), -1);
  EXPECT_EQ(T0flistcount(nullptr), 0);
}

namespace {
// A nonzero result keeps the name. The length test comes first because n is unsigned: for a name
// of 2 characters, n - 4 would wrap and point far outside the text.
int onlyHdf(const char *name) {
  const size_t n = std::strlen(name);
  return n >= 4 && std::strcmp(name + n - 4, ".hdf") == 0;
}
} // namespace

TEST(FileList, DirectoriesEarlierListedShadowLaterOnes) {
  tvtest::TempDir t{"flist"};
  ASSERT_FALSE(t.path().empty());
  t.dir("d1");
  t.dir("d2");
  t.touch("d1/b.hdf");
  t.touch("d1/a.hdf");
  t.touch("d1/notes.txt");
  t.touch("d2/a.hdf");
  t.touch("d2/c.hdf");
  ListOwner l;
  // The order of these two calls decides the outcome: entries of d1 are made first, so its a.hdf
  // wins over the one in d2.
  ASSERT_EQ(T0flistdiradd(l.list, "local", t.sub("d1").c_str(), onlyHdf), 0);
  ASSERT_EQ(T0flistdiradd(l.list, "local", t.sub("d2").c_str(), onlyHdf), 0);
  // A directory that can't be listed returns -1 and adds nothing, as the count of 4 below
  // confirms.
  EXPECT_EQ(T0flistdiradd(l.list, "local", t.sub("missing").c_str(), onlyHdf), -1);
  // Sorting also sets the visible flags: the first entry of each run of equal names gets 1, and
  // later ones get 0 but stay in the list.
  T0flistsort(l.list);
  struct Row {
    std::string path;
    int vis;
  } want[] = {{t.sub("d1/a.hdf"), 1},
              {t.sub("d2/a.hdf"), 0},
              {t.sub("d1/b.hdf"), 1},
              {t.sub("d2/c.hdf"), 1}};
  ASSERT_EQ(T0flistcount(l.list), 4);
  for (int i = 0; i < 4; ++i) {
    T0flent *e = T0flistent(l.list, i);
    EXPECT_EQ(std::string(T0flentpath(e)), want[i].path) << "row " << i;
    EXPECT_EQ(T0flentvis(e), want[i].vis) << "row " << i;
  }
}

TEST(FileList, NullFilterTakesEveryNameButDots) {
  tvtest::TempDir t{"flist"};
  ASSERT_FALSE(t.path().empty());
  t.touch("x");
  t.touch(".hidden");
  t.dir("sub");
  ListOwner l;
  ASSERT_EQ(T0flistdiradd(l.list, "m", t.path().c_str(), nullptr), 0);
  // A set, because a directory yields its names in no fixed order. The exact comparison also
  // proves that "." and ".." are left out while ".hidden" is kept.
  std::set<std::string> names;
  for (int i = 0; i < T0flistcount(l.list); ++i)
    names.insert(T0flentfile(T0flistent(l.list, i)));
  EXPECT_EQ(names, (std::set<std::string>{"x", ".hidden", "sub"}));
}

TEST(FileList, SortOrdersBytesThenMakingOrder) {
  // Entries of the root directory keep their first character aside; the sort must still
  // see whole names, also after a directory view.
  ListOwner l;
  // The order of this table is the making order that settles ties: "/z" comes before the second
  // "/", so /z/a shadows /a, while /b was made before /y/b and shadows it.
  struct Case {
    const char *dir, *file;
  } adds[] = {{"/", "b"}, {"/x", "B"}, {"/y", "b"}, {"/", "\xe9"}, {"/z", "a"}, {"/", "a"}};
  for (const auto &a : adds) {
    T0flent *e = T0flentmake("m", a.dir, a.file);
    ASSERT_EQ(T0flistadd(l.list, e), 0);
    T0flentdir(e);
  }
  T0flistsort(l.list);
  struct Row {
    const char *path;
    // Names compare as unsigned bytes without folding case: B (0x42) comes before a (0x61), and
    // 0xe9 comes last, where a signed comparison would put it first. B and b are different names,
    // so both are visible.
    int vis;
  } want[] = {{"/x/B", 1}, {"/z/a", 1}, {"/a", 0}, {"/b", 1}, {"/y/b", 0}, {"/\xe9", 1}};
  ASSERT_EQ(T0flistcount(l.list), 6);
  for (int i = 0; i < 6; ++i) {
    T0flent *e = T0flistent(l.list, i);
    EXPECT_STREQ(T0flentpath(e), want[i].path) << "row " << i;
    EXPECT_EQ(T0flentvis(e), want[i].vis) << "row " << i;
  }
}
