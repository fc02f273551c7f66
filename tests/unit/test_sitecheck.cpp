// The site check's reading of LWPATH.NAM lines (sitecheck.h): each row a line as written, what
// the servers keep of it or why they ignore it, and what they read differently; and the form of
// a finding, with a planted control byte escaped.
#include <gtest/gtest.h>

#include <string>

#include "sitecheck.h"

namespace {

TEST(SiteCheck, RedirectionLines) {
  const std::string dir60 = "/" + std::string(59, 'd');
  const std::string dir61 = "/" + std::string(60, 'd');
  struct Case {
    std::string line;
    bool comment;
    const char *pattern, *directory;
    const char *ignored; // the start of why the line is ignored, "" when kept
    const char *cut;     // the start of what is read differently, "" when nothing
  } cases[] = {
      {"SERVER.LOG /var/log/orda", false, "SERVER.LOG", "/var/log/orda", "", ""},
      {"   SCANIDX.DB    /var/cache/orda   trailing words", false, "SCANIDX.DB", "/var/cache/orda",
       "", ""},
      {"", true, "", "", "", ""},
      {"     ", true, "", "", "", ""},
      {"\" SERVER.LOG /nowhere", true, "", "", "", ""},
      // A comment may be as long as it likes: nothing of it is read.
      {"\" " + std::string(100, 'c'), true, "", "", "", ""},
      {"SERVER.LOG", false, "SERVER.LOG", "", "names no directory after the pattern SERVER.LOG",
       ""},
      {"SERVER.LOG    ", false, "SERVER.LOG", "", "names no directory", ""},
      {"ABCDEFGHIJKL.LOG /d", false, "ABCDEFGHIJKL.LOG", "/d", "", ""},
      {"ABCDEFGHIJKLM.LOG /d", false, "ABCDEFGHIJKLM.LOG", "/d",
       "the pattern ABCDEFGHIJKLM.LOG has a name of 13 characters", ""},
      {".LOG /d", false, ".LOG", "/d", "the pattern .LOG has a name of 0 characters", ""},
      {"A.LONG /d", false, "A.LONG", "/d", "", "the extension of A.LONG is cut after three"},
      {"A. /d", false, "A.", "/d", "", ""},
      {"X " + dir60, false, "X", dir60.c_str(), "", ""},
      {"X " + dir61, false, "X", dir61.c_str(), "the directory is 61 characters long", ""},
      {"X /d " + std::string(80, 'x'), false, "X", "/d", "", "longer than 80 characters"},
      // The directory is cut with the line: the servers read the first 80 characters only.
      {std::string(70, ' ') + "X /abcdefghij", false, "X", "/abcdefg", "",
       "longer than 80 characters"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": \"" << c.line << "\"");
    const sitecheck::RedirLine r = sitecheck::ParseRedirLine(static_cast<int>(i) + 1, c.line);
    EXPECT_EQ(static_cast<int>(i) + 1, r.line);
    EXPECT_EQ(c.comment, r.comment);
    EXPECT_EQ(c.pattern, r.pattern);
    EXPECT_EQ(c.directory, r.directory);
    EXPECT_EQ(0u, r.ignored.find(c.ignored)) << r.ignored;
    EXPECT_EQ(*c.ignored == '\0', r.ignored.empty()) << r.ignored;
    EXPECT_EQ(0u, r.cut.find(c.cut)) << r.cut;
    EXPECT_EQ(*c.cut == '\0', r.cut.empty()) << r.cut;
  }
}

TEST(SiteCheck, FindingForms) {
  struct Case {
    sitecheck::Finding finding;
    const char *text;
  } cases[] = {
      {{"/etc/orda/LWPATH.NAM", 3, "the directory /x does not exist", true},
       "/etc/orda/LWPATH.NAM line 3: the directory /x does not exist"},
      {{"/etc/orda/RESOLV.SRV", 0, "cannot be read", true}, "/etc/orda/RESOLV.SRV: cannot be read"},
      {{"/srv/a\x1b[2Jb", 1, "needs DAY", false}, "note: /srv/a\\x1b[2Jb line 1: needs DAY"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.text, sitecheck::Format(c.finding));
  sitecheck::Findings f;
  f.Problem("a", 1, "x");
  f.Note("b", 0, "y");
  f.Problem("c", 2, "z");
  EXPECT_EQ(2u, f.Problems());
  EXPECT_EQ(3u, f.All().size());
}

} // namespace
