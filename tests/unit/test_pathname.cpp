// Named-file resolution: the redirection table LWPATH.NAM, the TVPATH search, the default
// directory, pathcat and the blank-padded twins, on real directories made by the tests.
#include "tv/pathname.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "testutil.h"
#include "tv/cache.h"
#include "tv/pathvec.h"
#include "tv/shared.h"

namespace {

// A fresh process state for the given TVPATH (null: unset).
void freshProcess(const char *tvpath) {
  // The cache flush and the three resets put back what earlier tests left in the process: cached
  // data, the split search paths and the loaded redirection table. A test that skips this could
  // pass or fail on another test's directories.
  T0cacheflush();
  if (tvpath)
    setenv("TVPATH", tvpath, 1);
  else
    unsetenv("TVPATH");
  // The resets come after TVPATH is changed, so the next search splits the new value. A path
  // vector split earlier ignores later changes of the variable until it is reset.
  T0pathvecResetForTest();
  T0pathnameResetForTest();
  T0redirAreaResetForTest();
}

// The name goes in as a character field with its length, so the terminating NUL is left out:
// sizeof name is 11 and the length passed is 10. Each call reads the table again and replaces the
// entries loaded before, which the tests of missing tables rely on.
void loadTable() {
  static const char name[] = "LWPATH.NAM";
  t0getred_(name, sizeof name - 1);
}

// A null result becomes the text "(null)", so it can be compared and printed like the others and
// stays distinct from an empty string. Building a std::string from a null pointer would be
// undefined.
std::string str(const char *s) { return s ? s : "(null)"; }

struct Redir {
  std::string pattern, directory;
};

// Copies the loaded entries in list order, which is also the order of matching. The copies stay
// valid when the table is loaded again; with no table the result is empty.
std::vector<Redir> redirections() {
  std::vector<Redir> out;
  for (const T0RedirEntry *e = T0getredirects(); e != nullptr; e = T0getrednext(e))
    out.push_back({T0getredpat(e), T0getreddir(e)});
  return out;
}

} // namespace

// A slash is put in only between two non-empty parts and only if the directory does not end in one
// already. A null or empty directory gives the bare name, and an empty name gives the directory
// with no slash added.
TEST(Pathcat, JoinsWithOneSlash) {
  struct Case {
    const char *dir, *name, *want;
  } cases[] = {
      {"/a/", "b", "/a/b"}, {"/a", "b", "/a/b"},  {"", "b", "b"},          {"/a", "", "/a"},
      {nullptr, "b", "b"},  {"/", "etc", "/etc"}, {"d1", "x/y", "d1/x/y"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(str(pathcat(c.dir, c.name)), c.want)
        << "row " << i << ": " << str(c.dir) << " + " << str(c.name);
  }
}

// An earlier result is passed back in, first as the directory and then as the name, so pathcat has
// to read its arguments correctly even if they lie in storage it is about to reuse or enlarge. The
// second join is 5005 characters long. The third keeps both slashes, since a leading slash of the
// name is not removed.
TEST(Pathcat, JoinsAPreviousJoinAndGrows) {
  std::string longName(5000, 'n');
  const char *first = pathcat("/a", "b");
  ASSERT_NE(first, nullptr);
  const char *second = pathcat(first, longName.c_str());
  EXPECT_EQ(str(second), "/a/b/" + longName);
  const char *third = pathcat("/root", second);
  EXPECT_EQ(str(third), "/root//a/b/" + longName);
}

TEST(Redirection, TableLinesFollowTheFormatLimits) {
  tvtest::TempDir d("tvpath");
  // The limit for a directory is 60 characters: dir60 is a slash and 59 letters and is kept, dir61
  // is one longer and its whole line is dropped rather than cut.
  std::string dir60 = "/" + std::string(59, 'd'), dir61 = "/" + std::string(60, 'd');
  // Most rows sit on an edge of the format. A pattern of 12 characters is kept and one of 13
  // without a period is dropped. In the FAR row 76 blanks put the pattern in columns 77 to 79, so
  // its directory starts in column 81 and is not read, which leaves a line without a directory.
  d.write("LWPATH.NAM", "RESOLV.SRV /site/tables\n"
                        "*.LOG /var/logs extra words ignored\n"
                        "*.DAT\n"
                        "ABCDEFGHIJKLM /thirteen\n"
                        "ABCDEFGHIJKL /twelve\n"
                        "SIXTY " +
                            dir60 +
                            "\n"
                            "SIXTYONE " +
                            dir61 +
                            "\n"
                            "ABCDEFGH.TEXT /ext/cut\n"
                            ".profile /home\n"
                            "   \"COMMENT.TXT /comment\n"
                            "\n"
                            "TWO.* /first\n"
                            "TWO.DAT /second\n"
                            "TRAIL. /trail\n"
                            "A.B.C.D /dots\n" +
                            std::string(76, ' ') +
                            "FAR /beyond-column-80\n"
                            "LAST /no-newline");
  freshProcess(d.path().c_str());
  loadTable();
  // Three characters are kept after the first period, so ABCDEFGH.TEXT becomes ABCDEFGH.TEX and
  // A.B.C.D becomes A.B.C. A period at the end is lost, and a pattern with nothing before its
  // period, like .profile, gives no entry.
  std::vector<Redir> want = {
      {"RESOLV.SRV", "/site/tables"},
      {"*.LOG", "/var/logs"},
      {"ABCDEFGHIJKL", "/twelve"},
      {"SIXTY", dir60},
      {"ABCDEFGH.TEX", "/ext/cut"},
      {"TWO.*", "/first"},
      {"TWO.DAT", "/second"},
      {"TRAIL", "/trail"},
      {"A.B.C", "/dots"},
      {"LAST", "/no-newline"},
  };
  std::vector<Redir> got = redirections();
  // A wrong count ends the test here, because the loop below indexes got by the rows of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].pattern, want[i].pattern) << "entry " << i;
    EXPECT_EQ(got[i].directory, want[i].directory) << "entry " << i;
  }
}

TEST(Redirection, TvpathnameResolvesByTableThenTvpathThenDefault) {
  tvtest::TempDir d1("tvpath"), d2("tvpath");
  d1.write("LWPATH.NAM", "RESOLV.SRV /site/tables\n"
                         "*.LOG /var/logs\n"
                         "TWO.* /first\n"
                         "TWO.DAT /second\n"
                         "ABCDEFGH.TEXT /ext/cut\n"
                         "  \"ONLY.TXT /comment\n");
  d2.write("ONLY.TXT", "x");
  d2.write("SERVER.LOG", "x"); // redirected names do not look at TVPATH
  // The order matters: d1 is the first writable directory, so it is the answer for names found
  // nowhere, while ONLY.TXT exists only in d2 and shows that the search goes on past d1.
  std::string tvpath = d1.path() + ":" + d2.path();
  freshProcess(tvpath.c_str());
  loadTable();
  struct Case {
    const char *name;
    std::string want;
  } cases[] = {
      {"RESOLV.SRV", "/site/tables/RESOLV.SRV"}, // not checked for existence
      {"SERVER.LOG", "/var/logs/SERVER.LOG"},
      {"TWO.DAT", "/first/TWO.DAT"}, // first matching line wins
      {"ABCDEFGH.TEX", "/ext/cut/ABCDEFGH.TEX"},
      {"ABCDEFGH.TEXT", d1.sub("ABCDEFGH.TEXT")}, // the stored pattern was cut
      {"ONLY.TXT", d2.sub("ONLY.TXT")},           // commented out: found along TVPATH
      {"NEW.FILE", d1.sub("NEW.FILE")},           // found nowhere: first writable dir
      {"sub/x.LOG", "sub/x.LOG"},                 // a name with a slash is never redirected
      {"", "(null)"},
      {nullptr, "(null)"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(str(Tvpathname(cases[i].name)), cases[i].want)
        << "row " << i << ": " << str(cases[i].name);
  EXPECT_EQ(T0redirect("sub/x.LOG"), nullptr);
  EXPECT_EQ(T0redirect(""), nullptr);
  // T0redirect gives the directory alone; joining the name to it is left to Tvpathname.
  EXPECT_EQ(str(T0redirect("A.LOG")), "/var/logs");
  const T0RedirEntry *list = T0getredirects();
  // Matching starts at the entry it is given, so going on from the one after the first match finds
  // later matches: TWO.* is passed and TWO.DAT gives /second.
  const T0RedirEntry *second =
      T0redirect_match(T0getrednext(T0redirect_match(list, "TWO.DAT")), "TWO.DAT");
  EXPECT_EQ(str(T0getreddir(second)), "/second");
}

TEST(Redirection, KeepsAtMost300Entries) {
  tvtest::TempDir d("tvpath");
  std::string text;
  for (int i = 0; i < 305; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "P%03d /d%03d\n", i, i);
    text += line;
  }
  d.write("LWPATH.NAM", text);
  freshProcess(d.path().c_str());
  loadTable();
  // Entries P000 to P299 fill the table. P300 is the first one dropped, so it resolves to the
  // default directory like any name without a redirection.
  EXPECT_EQ(redirections().size(), 300u);
  EXPECT_EQ(str(Tvpathname("P299")), "/d299/P299");
  EXPECT_EQ(str(Tvpathname("P300")), d.sub("P300"));
}

TEST(Redirection, MissingOrUnreadableTableGivesNone) {
  tvtest::TempDir d("tvpath");
  freshProcess(d.path().c_str());
  loadTable();
  EXPECT_EQ(T0getredirects(), nullptr);
  EXPECT_EQ(str(Tvpathname("SERVER.LOG")), d.sub("SERVER.LOG"));

  // A table that is not a regular file is not opened (a FIFO would never end): it counts
  // as an unreadable one, and nothing waits for a writer.
  (void)alarm(20); // a regression that blocks ends the test
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and the list could not be deduced.
  const auto kinds = {+[](const std::string &p) { return mkdir(p.c_str(), 0755); },
                      +[](const std::string &p) { return mkfifo(p.c_str(), 0644); }};
  // Each pass loads a good table first, so the null list afterwards proves that the failed load
  // cleared the old entries and not merely that nothing was ever loaded.
  for (auto make : kinds) {
    d.write("LWPATH.NAM", "*.LOG /var/logs\n");
    loadTable();
    ASSERT_EQ(redirections().size(), 1u);
    // The regular file has to go first, since mkdir and mkfifo fail on a name that exists.
    std::remove(d.sub("LWPATH.NAM").c_str());
    ASSERT_EQ(0, make(d.sub("LWPATH.NAM")));
    loadTable();
    EXPECT_EQ(T0getredirects(), nullptr);
    EXPECT_EQ(0, std::remove(d.sub("LWPATH.NAM").c_str()));
  }
  (void)alarm(0);
  d.write("LWPATH.NAM", "*.LOG /var/logs\n");
  loadTable();
  ASSERT_EQ(redirections().size(), 1u);
  std::remove(d.sub("LWPATH.NAM").c_str());
  loadTable(); // gone: no redirections
  EXPECT_EQ(T0getredirects(), nullptr);
}

TEST(DefaultDirectory, FirstWritableTvpathDirectory) {
  tvtest::TempDir d1("tvpath"), d2("tvpath");
  d1.write("plain", "not a directory");
  // The first element is a file and the second does not exist, so both are passed over and d2 is
  // the default.
  std::string tvpath = d1.sub("plain") + ":/nonexistent/dir:" + d2.path();
  freshProcess(tvpath.c_str());
  EXPECT_EQ(str(getdefdir()), d2.path());
  EXPECT_EQ(str(T0defpathdir()), d2.path());
  EXPECT_EQ(str(T0defpath("X")), d2.sub("X"));
  EXPECT_EQ(str(T0defpath("/abs/X")), "/abs/X");
  EXPECT_EQ(T0defpath(""), nullptr);

  // With no writable directory there is no default, so a bare name resolves to null, while a name
  // with a slash still comes back unchanged.
  freshProcess("/nonexistent/one:/nonexistent/two");
  EXPECT_EQ(getdefdir(), nullptr);
  EXPECT_EQ(Tvpathname("NOWHERE"), nullptr);
  EXPECT_EQ(str(Tvpathname("rel/NOWHERE")), "rel/NOWHERE");

  char *empty[] = {nullptr};
  EXPECT_EQ(firstwritable(nullptr), nullptr);
  EXPECT_EQ(firstwritable(empty), nullptr);
}

TEST(Twins, VolnamAndLwfile) {
  tvtest::TempDir d("tvpath");
  d.write("HERE.TXT", "x");
  freshProcess(d.path().c_str());
  std::string here = d.sub("HERE.TXT");
  // The codes checked are 1 for a path that fits, -3 for a field that is too short and -2 for a
  // blank name. A field of exactly the path's length is enough, as no terminator is stored.
  struct Case {
    const char *name; // blank-padded below to 20 characters
    long fieldLen;
    int want;
    std::string path; // expected field content without padding
  } cases[] = {
      {"HERE.TXT", 200, 1, here},
      {"HERE.TXT", static_cast<long>(here.size()), 1, here},
      {"HERE.TXT", static_cast<long>(here.size()) - 1, -3, ""},
      {"", 200, -2, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    char name[20];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, c.name, std::strlen(c.name));
    // The field starts full of question marks, so the check for blanks after the path shows that
    // volnam_ padded it and did not just leave it alone.
    std::string field(static_cast<size_t>(c.fieldLen), '?');
    EXPECT_EQ(volnam_(name, field.data(), sizeof name, c.fieldLen), c.want) << "row " << i;
    if (c.want == 1) {
      EXPECT_EQ(field.substr(0, c.path.size()), c.path) << "row " << i;
      EXPECT_EQ(field.find_first_not_of(' ', c.path.size()), std::string::npos) << "row " << i;
    }
  }

  // A 30-character path does not fit a 10-character field.
  freshProcess("/nonexistent");
  char field[10];
  const char *thirty = "/abcdefghi/abcdefghi/abcdefghi";
  // The name contains a slash, so it stands for itself and needs no existing file; only the
  // length, 30 against 10, can cause the -3.
  EXPECT_EQ(volnam_(thirty, field, 30, sizeof field), -3);

  freshProcess(d.path().c_str());
  // lwfile_ reports whether the file is found. It does not count the default directory's path for
  // a new file, so ABSENT.TXT gives 0 although the directory is writable.
  EXPECT_NE(lwfile_("HERE.TXT  ", 10), 0);
  EXPECT_EQ(lwfile_("ABSENT.TXT", 10), 0);
}
