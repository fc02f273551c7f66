// The dataset table RESOLV.SRV: lookups on a real table file, the date tokens of masks and
// the first-occurrence replacement under them.
#include "testutil.h"
#include "tv/dataset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tv/argparse.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/trace.h"

namespace {

// A fresh directory that is TVPATH and the working directory for one test.
class TableDir : public tvtest::SearchDir {
public:
  TableDir() : SearchDir("tv_dataset_") {
    T0pathnameResetForTest();
    T0pathvecResetForTest();
    T0argparseResetForTest();
    T0traceResetForTest();
  }
  ~TableDir() {
    T0traceResetForTest();
    T0pathnameResetForTest();
    T0pathvecResetForTest();
  }
};

// The outputs of one lookup, released at scope end.
struct Lookup {
  char *group = nullptr;
  char *descriptor = nullptr;
  char *type = nullptr;
  char *format = nullptr;
  char *mask = nullptr;
  char *info = nullptr;
  char *comment = nullptr;
  int32_t first = 0;
  int32_t last = 0;
  int realtime = -1;
  int rc = 0;

  explicit Lookup(const char *request) {
    rc = T0sxdatasetinfo(request, &group, &descriptor, &type, &format, &mask, &info, &comment,
                         &first, &last, &realtime);
  }
  ~Lookup() {
    for (char *t : {group, descriptor, type, format, mask, info, comment})
      std::free(t);
  }
  Lookup(const Lookup &) = delete;
  Lookup &operator=(const Lookup &) = delete;
};

std::string str(const char *s) { return s ? s : "(null)"; }

const char kTable[] = "N1=TMI,N2=ALL,MASK=/data/(YYYY)/(DDD)/*.nc,Q=raw swaths,RT=A\n"
                      "N1=TMI,N2=RT,MASK=/rt/(YYYY)/*.nc,RT=Y,R1=1,R2=10,TYPE=IMAGE,K=TMI,"
                      "C=real time\n"
                      "N1=MOD,N2=TWO,MASK=first\n"
                      "N1=MOD,N2=TWO,MASK=second\n"
                      "N1=BAD,N2=R1,R1=abc,MASK=m1\n"
                      "N1=BAD,N2=R2,R1=7,R2=abc\n"
                      "N1=ONE,MASK=no descriptor\n"
                      "N1=MIX,N2=TOK,MASK=(YYYY)(yyyy)(YYYY)(DDD)(ddd),Q=(yyyy)-(ddd),RT=AY\n"
                      "N1=NOA,N2=X1,MASK=/d/(YYYY)\n"
                      "N1=PLC,N2=X2,MASK=X,TYPE=x,R1=-5\r\n"
                      "N1=mod,N2=two,MASK=lower\n";

TEST(Dataset, LookupsOnOneTable) {
  TableDir dir;
  dir.write("RESOLV.SRV", kTable);
  const int32_t M = kMissing;
  struct Case {
    const char *request;
    int rc;
    const char *group, *descriptor, *type, *format, *mask, *info, *comment;
    int32_t first, last;
    int realtime; // -1: left untouched
  } cases[] = {
      // Date tokens written under RT=A; the info keeps its blank.
      {"TMI ALL DAY=2005123", 0, "TMI", "ALL", "", "", "/data/2005/123/*.nc", "raw swaths", "", M,
       M, 0},
      {"TMI ALL DAY=2005005", 0, "TMI", "ALL", "", "", "/data/2005/005/*.nc", "raw swaths", "", M,
       M, 0},
      // Without DAY the substitution fails and the mask stays as it was.
      {"TMI ALL", -50, "TMI", "ALL", "", "", "/data/(YYYY)/(DDD)/*.nc", "raw swaths", "", M, M, 0},
      // RT=Y: real time, no substitution; every key lands in its output.
      {"TMI RT DAY=2005123", 0, "TMI", "RT", "IMAGE", "TMI", "/rt/(YYYY)/*.nc", "", "real time", 1,
       10, 1},
      // The first of two equal lines wins; the comparison is exact (case matters).
      {"MOD TWO", 0, "MOD", "TWO", "", "", "first", "", "", M, M, 0},
      {"mod two", 0, "mod", "two", "", "", "lower", "", "", M, M, 0},
      // Position limits that are not integers.
      {"BAD R1", -13, "BAD", "R1", "", "", "m1", "", "", M, M, -1},
      {"BAD R2", -14, "BAD", "R2", "", "", "", "", "", 7, M, -1},
      // A request without a second word matches a line without N2.
      {"ONE", 0, "ONE", "", "", "", "no descriptor", "", "", M, M, 0},
      // Only the first (YYYY) is replaced, not (yyyy); (DDD) and (ddd) both are.
      {"MIX TOK DAY=2005123", 0, "MIX", "TOK", "", "", "2005(yyyy)(YYYY)123123", "2005-123", "", M,
       M, 0},
      // No RT: flag 0, no substitution.
      {"NOA X1 DAY=2005123", 0, "NOA", "X1", "", "", "/d/(YYYY)", "", "", M, M, 0},
      // A placeholder value counts as not given; a CR LF line end is not part of a value.
      {"PLC X2", 0, "PLC", "X2", "", "", "", "", "", -5, M, 0},
      {"NONE SUCH", -5, "NONE", "SUCH", "", "", "", "", "", M, M, -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    Lookup r(c.request);
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << c.request);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(str(r.group), c.group);
    EXPECT_EQ(str(r.descriptor), c.descriptor);
    EXPECT_EQ(str(r.type), c.type);
    EXPECT_EQ(str(r.format), c.format);
    EXPECT_EQ(str(r.mask), c.mask);
    EXPECT_EQ(str(r.info), c.info);
    EXPECT_EQ(str(r.comment), c.comment);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(r.realtime, c.realtime);
    EXPECT_EQ(T0isrtdataset(c.request), c.rc < 0 ? c.rc : c.realtime);
  }
}

TEST(Dataset, MissingDayIsTraced) {
  TableDir dir;
  dir.write("RESOLV.SRV", kTable);
  T0SetTraceFlag(1);
  Lookup r("TMI ALL");
  T0SetTraceFlag(0);
  EXPECT_EQ(r.rc, -50);
  EXPECT_NE(dir.read("trce").find("return -- there is no non-default time entered!\r\n"),
            std::string::npos)
      << dir.read("trce");
}

TEST(Dataset, TableFaults) {
  struct Case {
    const char *table; // null: no table file at all
    const char *request;
    int rc;
  } cases[] = {
      {"", "TMI ALL", -5},
      // An unparsable line stops the search even though a later line would match.
      {"N1='TMI,N2=ALL\nN1=TMI,N2=ALL,MASK=m\n", "TMI ALL", -6},
      {"N1=TMI,N2=ALL,MASK=m\nN1='TMI\n", "TMI ALL", 0},
      {"N1=TMI,N2=ALL,MASK=m\n", "", -100},
      {"N1=TMI,N2=ALL,MASK=m\n", "TMI 'ALL", -1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    TableDir dir;
    dir.write("RESOLV.SRV", cases[i].table);
    Lookup r(cases[i].request);
    EXPECT_EQ(r.rc, cases[i].rc) << "row " << i << ": " << cases[i].request;
  }
  // No table in a writable search path: it cannot be opened, and no file is made.
  {
    TableDir dir;
    Lookup r("TMI ALL");
    EXPECT_EQ(r.rc, -18);
    EXPECT_NE(access((dir.path() + "/RESOLV.SRV").c_str(), F_OK), 0);
  }
  // A table that is not a regular file (a FIFO nobody writes, a directory) is not opened:
  // the lookup ends at once as for a table that cannot be opened.
  (void)alarm(20); // a lookup that blocks ends the test
  for (auto make : {+[](const char *p) { return mkfifo(p, 0644); },
                    +[](const char *p) { return mkdir(p, 0755); }}) {
    TableDir dir;
    ASSERT_EQ(0, make((dir.path() + "/RESOLV.SRV").c_str()));
    Lookup r("TMI ALL");
    EXPECT_EQ(r.rc, -18);
    EXPECT_EQ(str(r.group), "TMI");
  }
  (void)alarm(0);
  // No table to be found and no writable TVPATH directory.
  {
    TableDir dir;
    setenv("TVPATH", "/nonexistent/tv_dataset_dir", 1);
    T0pathnameResetForTest();
    T0pathvecResetForTest();
    Lookup r("TMI ALL");
    EXPECT_EQ(r.rc, -17);
    EXPECT_EQ(str(r.group), "TMI");
    EXPECT_EQ(r.first, kMissing);
  }
  char *texts[7] = {};
  int32_t first = 0, last = 0;
  int rt = 0;
  EXPECT_EQ(T0sxdatasetinfo(nullptr, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4],
                            &texts[5], &texts[6], &first, &last, &rt),
            -100);
  EXPECT_EQ(first, kMissing);
  EXPECT_EQ(T0sxdatasetinfo("TMI ALL", nullptr, &texts[1], &texts[2], &texts[3], &texts[4],
                            &texts[5], &texts[6], &first, &last, &rt),
            kBadParameter);
}

TEST(Dataset, LongLinesAreReadInPieces) {
  TableDir dir;
  // 999 characters of one line, then its rest read as a further line that matches.
  std::string head = "N1=AAA,N2=BBB,MASK=";
  head += std::string(999 - head.size(), 'z');
  dir.write("RESOLV.SRV", head + "N1=LNG,N2=ONE,MASK=tail\n");
  Lookup a("LNG ONE");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(str(a.mask), "tail");
  Lookup b("AAA BBB");
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(str(b.mask), std::string(999 - 19, 'z'));
}

TEST(Dataset, CheckMaskReplace) {
  struct Case {
    int cyd;
    int status;
    const char *text;
    int rc;
    const char *out;
  } cases[] = {
      {2005123, 1300, "/data/(YYYY)/(DDD)/*.nc", 2, "/data/2005/123/*.nc"},
      {2005005, 1300, "(yyyy)(ddd)", 2, "2005005"},
      {2005123, 1300, "(YYYY)(YYYY)", 1, "2005(YYYY)"},
      {2005123, 1300, "(YYYY)(yyyy)", 1, "2005(yyyy)"},
      {2005123, 1300, "(DDD)(ddd)(DDD)", 2, "123123(DDD)"},
      {2005123, 1300, "no tokens", 0, "no tokens"},
      {1999365, 301, "(YYYY)", 1, "1999"},
      // DAY not given (status 300 or less): tokens fail, texts without tokens do not.
      {kMissing, 300, "(YYYY)/(DDD)", -50, "(YYYY)/(DDD)"},
      {kMissing, 0, "(ddd)", -50, "(ddd)"},
      {kMissing, 300, "plain", 0, "plain"},
      {kMissing, -1301, "", 0, ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    std::string text = c.text;
    EXPECT_EQ(T0CheckMaskReplace(c.cyd, c.status, text.data()), c.rc) << "row " << i;
    EXPECT_STREQ(text.c_str(), c.out) << "row " << i;
  }
  EXPECT_EQ(T0CheckMaskReplace(2005123, 1300, nullptr), kBadParameter);
  // A text longer than the replacement accepts keeps its tokens.
  std::string huge = "(YYYY)" + std::string(3000, 'a');
  EXPECT_EQ(T0CheckMaskReplace(2005123, 1300, huge.data()), 0);
  EXPECT_EQ(huge.substr(0, 6), "(YYYY)");
}

TEST(Dataset, InsertString) {
  struct Case {
    const char *source, *pattern, *replacement;
    int rc;
    const char *out;
  } cases[] = {
      {"abcXYZdef", "XYZ", "1", 0, "abc1def"},
      {"abcXYZdefXYZ", "XYZ", "", 0, "abcdefXYZ"},
      {"XYZ", "XYZ", "longer text", 0, "longer text"},
      {"abcXYZdef", "Q", "1", -2, nullptr},
      {"abcXYZdef", "", "1", -1, nullptr},
      {nullptr, "XYZ", "1", -1, nullptr},
      {"abcXYZdef", nullptr, "1", -1, nullptr},
      {"abcXYZdef", "XYZ", nullptr, -2, nullptr},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    char out[64] = "untouched";
    EXPECT_EQ(T0insertstring(c.source, c.pattern, c.replacement, out), c.rc) << "row " << i;
    EXPECT_STREQ(out, c.out ? c.out : "untouched") << "row " << i;
  }
  std::string at2048 = std::string(2045, 'a') + "XYZ";
  std::string at2049 = "b" + at2048;
  std::string out(4096, '\0');
  EXPECT_EQ(T0insertstring(at2048.c_str(), "XYZ", "1", out.data()), 0);
  EXPECT_EQ(std::string(out.c_str()), std::string(2045, 'a') + "1");
  EXPECT_EQ(T0insertstring(at2049.c_str(), "XYZ", "1", out.data()), -3);
}

// One line read by the table reader the lookup and orda-check share: what was read before the
// first fault stays, the parse is kept for the caller, ';' ends the parse early.
TEST(Dataset, EntryOfOneLine) {
  const int32_t M = kMissing;
  struct Case {
    const char *line;
    int rc;
    const char *group, *descriptor, *format, *mask, *rt; // "(null)": not read
    int32_t first, last;
    int parsed; // characters the parse took
  } cases[] = {
      {"N1=A,N2=B,K=F,MASK=/m/*.x,R1=1,R2=9,RT=Y", 0, "A", "B", "F", "/m/*.x", "Y", 1, 9, 40},
      {"N1=A", 0, "A", "", "", "", "N", M, M, 4},
      {"N1=A,N2=B,R1=abc,MASK=m", -13, "A", "B", "", "m", "(null)", M, M, 23},
      {"N1=A,N2=B,R1=4,R2=abc", -14, "A", "B", "", "", "(null)", 4, M, 21},
      {"N1='A", -6, "(null)", "(null)", "(null)", "(null)", "(null)", M, M, 0},
      {"N1=A,MASK=/a;b", 0, "A", "", "", "/a", "N", M, M, 13},
      {"", 0, "", "", "", "", "N", M, M, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << c.line);
    T0DsEntry e{};
    EXPECT_EQ(T0dsentry(c.line, &e), c.rc);
    EXPECT_EQ(str(e.group), c.group);
    EXPECT_EQ(str(e.descriptor), c.descriptor);
    EXPECT_EQ(str(e.format), c.format);
    EXPECT_EQ(str(e.mask), c.mask);
    EXPECT_EQ(str(e.rt), c.rt);
    EXPECT_EQ(e.first, c.first);
    EXPECT_EQ(e.last, c.last);
    EXPECT_EQ(e.parsed, c.parsed);
    EXPECT_EQ(e.handle > 0, c.rc != -6);
    const int handle = e.handle;
    T0dsentryfree(&e);
    EXPECT_EQ(e.handle, 0);
    EXPECT_EQ(e.group, nullptr);
    if (handle > 0) {
      EXPECT_EQ(T0argptr(handle), nullptr) << "the parse is freed with the entry";
    }
  }
  T0DsEntry e{};
  EXPECT_EQ(T0dsentry(nullptr, &e), kBadParameter);
  EXPECT_EQ(T0dsentry("N1=A", nullptr), kBadParameter);
  T0dsentryfree(nullptr);
  for (const char *key : {"N1", "N2", "K", "TYPE", "C", "Q", "MASK", "R1", "R2", "RT"})
    EXPECT_EQ(T0dskey(key), 1) << key;
  for (const char *key : {"", "MAS", "mask", " N2", "FOO"})
    EXPECT_EQ(T0dskey(key), 0) << key;
  EXPECT_EQ(T0dskey(nullptr), 0);
}

// Lines as the lookup reads them: line ends removed, a line longer than 999 characters read
// in pieces with the piece marked as not whole.
TEST(Dataset, ReadLines) {
  TableDir dir;
  const std::string longLine(1500, 'a');
  dir.write("RESOLV.SRV", "one\r\ntwo\n\n" + longLine + "\nlast");
  FILE *f = std::fopen((dir.path() + "/RESOLV.SRV").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[kDsLineChars + 1];
  struct Step {
    int rc;
    std::string text;
    int whole;
  } steps[] = {{3, "one", 1},
               {3, "two", 1},
               {0, "", 1},
               {999, longLine.substr(0, 999), 0},
               {501, longLine.substr(999), 1},
               {4, "last", 1}};
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    int whole = -1;
    EXPECT_EQ(T0dsreadline(f, line, &whole), steps[i].rc) << "step " << i;
    EXPECT_EQ(std::string(line), steps[i].text) << "step " << i;
    EXPECT_EQ(whole, steps[i].whole) << "step " << i;
  }
  EXPECT_EQ(T0dsreadline(f, line, nullptr), -1);
  std::fclose(f);
  EXPECT_EQ(T0dsreadline(nullptr, line, nullptr), -1);
}

} // namespace
