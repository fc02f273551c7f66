// The command-text tokenizer, the parse store and its handles, the current command, the
// rebuilt command text, the dump and the blank-padded twins.
#include "tv/argparse.h"

#include "argtesting.h"
#include "cmdseam.h"
#include "tv/argfetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The syntax tables the system's callers use.
const char *const kFileNameSyntax[kArgSyntaxSize] = {".", "=", ";",     "{\"", "}",
                                                     "'", "'", nullptr, "X",   " "};
// A null entry takes the default of its place. Entry 0 separates values, 1 ends a keyword and 2
// ends a command; 3 and 4 enclose a group, 5 and 6 a quoted word; 7 is the escape, 8 the default
// marker and 9 the text put in its place. Here the comma separates values and no longer ends a
// keyword.
const char *const kTableLineSyntax[kArgSyntaxSize] = {",",     "=",     nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr};
// With the tilde in the other places the dot keeps its plain use as separator: MODIS.L1B~rest
// stops after the tilde, at offset 10. X is an ordinary word here, since it is no longer the
// default marker.
const char *const kDatasetNameSyntax[kArgSyntaxSize] = {".", "~", "~", "~", "~",
                                                        "~", "~", "~", "~", "~"};
// With an escape character set, a doubled quote no longer stands for one quote: 'a\'b' gives a'b,
// but 'a''b' gives the two words a and b.
const char *const kEscapeSyntax[kArgSyntaxSize] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, "\\",    nullptr, nullptr};
// One character both opens and closes the group, so the second bar ends it instead of opening an
// inner one.
const char *const kSelfClosingSyntax[kArgSyntaxSize] = {
    nullptr, nullptr, nullptr, "|", "|", nullptr, nullptr, nullptr, nullptr, nullptr};
// The double quote moves from the group openers to the word quotes, so a doubled one inside a word
// gives a single quote character.
const char *const kDoubledQuoteSyntax[kArgSyntaxSize] = {
    nullptr, nullptr, nullptr, "{", "}", "\"", "\"", nullptr, nullptr, nullptr};

using ArgParse = ArgTest;

// The groups are shown in braces, keyword first. The first group holds the command words and is
// empty when the text begins with a keyword, so KEY=1 gives {}{KEY,1}. Words after a keyword's
// value stay with that keyword: CMD KEY=1 B gives {CMD}{KEY,1,B}. Keywords are raised to upper
// case, while values keep their case.
TEST_F(ArgParse, ParsesOneCommandIntoGroups) {
  const std::string longWord(5000, 'w');
  struct Case {
    const char *text;
    const char *const *table;
    // An unquoted X of either case shows as x, a quoted one as the literal X. Free and braced
    // texts go to a group named by a double quote, and a later braced text joins the same group:
    // {a} K=1 {b} puts a and b together.
    const char *groups;
    // The offset counts the characters used from the start of the text, without trailing blanks.
    // In the free-text row, CMD A and the opening quote take 7 and the text takes 24, which makes
    // 31.
    int offset;
  } cases[] = {
      {"CMD A B KEY=1 2 OTHER=x", nullptr, "{CMD,A,B}{KEY,1,2}{OTHER,x}", 23},
      {"CMD KEY=1 B", nullptr, "{CMD}{KEY,1,B}", 11},
      {"key = 5", nullptr, "{}{KEY,5}", 7},
      {"key=5", nullptr, "{}{KEY,5}", 5},
      {"key,5", nullptr, "{}{KEY,5}", 5},
      {"A,B", nullptr, "{}{A,B}", 3},
      {"CMD =A", nullptr, "{}{CMD,A}", 6},
      {"=A B", nullptr, "{A,B}", 4},
      {"A\tB", nullptr, "{A\tB}", 3},
      {"CMD 'a b'=3", nullptr, "{CMD}{A B,3}", 11},
      {"CMD 'k' = 1", nullptr, "{CMD}{K,1}", 11},
      {"CMD 'it''s'", nullptr, "{CMD,it's}", 11},
      {"CMD 'a;b' c", nullptr, "{CMD,a;b,c}", 11},
      {"CMD X x 'X'", nullptr, "{CMD,x,x,X}", 11},
      {"CMD BAND=X 7", nullptr, "{CMD}{BAND,x,7}", 12},
      {"CMD A \"free text ; with = signs   ", nullptr, "{CMD,A}{\",free text ; with = signs}", 31},
      {"CMD \"  free", nullptr, "{CMD}{\",  free}", 11},
      {"CMD {a {b} c} d", nullptr, "{CMD}{\",a {b} c,d}", 15},
      {"CMD {abc", nullptr, "{CMD}{\",abc}", 8},
      {"CMD KEY=1 {x} y Z=2", nullptr, "{CMD}{KEY,1}{\",x,y}{Z,2}", 19},
      {"CMD {a} K=1 {b}", nullptr, "{CMD}{\",a,b}{K,1}", 15},
      {"", nullptr, "{}", 0},
      {"     ", nullptr, "{}", 0},
      {"KEY=1", nullptr, "{}{KEY,1}", 5},
      {"KEY=1 KEY=2", nullptr, "{}{KEY,1}{KEY,2}", 11},
      {"{x} CMD", nullptr, "{}{\",x,CMD}", 7},
      {"CMD KEY=", nullptr, "{CMD}{KEY}", 8},
      {"MOD021KM.A2004123.1234.005.hdf", kFileNameSyntax, "{MOD021KM,A2004123,1234,005,hdf}", 30},
      {"A B.X.c", kFileNameSyntax, "{A B, ,c}", 7},
      {"N1=MODIS,N2=L1B,MASK=/data/MOD*.hdf", kTableLineSyntax,
       "{}{N1,MODIS}{N2,L1B}{MASK,/data/MOD*.hdf}", 35},
      {"MODIS.L1B.X", kDatasetNameSyntax, "{MODIS,L1B,X}", 11},
      {"MODIS.L1B~rest", kDatasetNameSyntax, "{MODIS,L1B}", 10},
      {"MODIS.~L1B", kDatasetNameSyntax, "{MODIS}", 7},
      {"CMD 'a\\'b' c", kEscapeSyntax, "{CMD,a'b,c}", 12},
      {"CMD 'a''b'", kEscapeSyntax, "{CMD,a,b}", 10},
      {"CMD |a b| c", kSelfClosingSyntax, "{CMD}{\",a b,c}", 11},
      {"CMD \"a\"\"b\" c", kDoubledQuoteSyntax, "{CMD,a\"b,c}", 12},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    // No valid offset is negative, so a call that leaves this value unwritten fails the check.
    int offset = -99;
    int h = Tvargparse(c.text, c.table, &offset);
    ASSERT_GT(h, 0) << "row " << i << ": " << c.text;
    EXPECT_EQ(render(h), c.groups) << "row " << i << ": " << c.text;
    EXPECT_EQ(offset, c.offset) << "row " << i << ": " << c.text;
    EXPECT_EQ(Tvargfree(h), 0) << "row " << i;
  }
  // An overlong word is kept whole.
  std::string text = "CMD " + longWord + " K=" + longWord;
  // The offset pointer may be null when the caller does not need it.
  int h = Tvargparse(text.c_str(), nullptr, nullptr);
  ASSERT_GT(h, 0);
  EXPECT_EQ(render(h), "{CMD," + longWord + "}{K," + longWord + "}");
}

TEST_F(ArgParse, SeveralCommandsAreParsedOneAtATime) {
  struct Step {
    const char *text; // null continues the pending text
    const char *groups;
    // Offsets run on through the whole text: in A 1;B 2 the first command ends behind the
    // semicolon at 4 and the second at 7. The offset 0, not the empty parse, tells that nothing is
    // pending: the middle command of A;;B is empty too, but has the offset 3.
    int offset;
  };
  struct Case {
    std::vector<Step> steps;
  } cases[] = {
      {{{"A 1;B 2", "{A,1}", 4}, {nullptr, "{B,2}", 7}, {nullptr, "{}", 0}}},
      {{{"A 1;", "{A,1}", 4}, {nullptr, "{}", 0}}},
      {{{"A;;B   ", "{A}", 2}, {nullptr, "{}", 3}, {nullptr, "{B}", 4}, {nullptr, "{}", 0}}},
      {{{"A 'x;y';B", "{A,x;y}", 8}, {nullptr, "{B}", 9}}},
      // A new text abandons what was pending.
      {{{"A;B", "{A}", 2}, {"C", "{C}", 1}, {nullptr, "{}", 0}}},
      {{{nullptr, "{}", 0}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (size_t s = 0; s < cases[i].steps.size(); ++s) {
      const Step &st = cases[i].steps[s];
      int offset = -99;
      int h = Tvargparse(st.text, nullptr, &offset);
      ASSERT_GT(h, 0) << "row " << i << " step " << s;
      EXPECT_EQ(render(h), st.groups) << "row " << i << " step " << s;
      EXPECT_EQ(offset, st.offset) << "row " << i << " step " << s;
      // Freeing a parse leaves the pending text alone, so the next step can still continue it.
      EXPECT_EQ(Tvargfree(h), 0);
    }
  }
}

TEST_F(ArgParse, TokenizerReturnsKindsAndOffsets) {
  struct Tok {
    // -1 marks a value, -2 a keyword and -3 a group text. A number of 0 or more is the end of a
    // command and gives the offset reached, with 0 when nothing is left.
    int kind;
    const char *token; // null for an end of command
  };
  struct Case {
    const char *text;
    std::vector<Tok> toks;
  } cases[] = {
      {"CMD k=v 'Q'=w {g}",
       {{-1, "CMD"}, {-2, "K"}, {-1, "v"}, {-2, "Q"}, {-1, "w"}, {-3, "g"}, {17, nullptr}}},
      {"a;b", {{-1, "a"}, {2, nullptr}, {-1, "b"}, {3, nullptr}, {0, nullptr}}},
      {"x", {{-1, "x"}, {1, nullptr}, {0, nullptr}}},
      {"'ab", {{kMismatchedQuotes, nullptr}, {0, nullptr}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (size_t t = 0; t < cases[i].toks.size(); ++t) {
      // The address 1 is a non-null marker: at an end of command the call must replace it with
      // null, which a variable that starts as null could not show.
      char *tok = reinterpret_cast<char *>(1);
      // The text goes in with the first call and null continues it, so the tokenizer keeps its
      // place between calls.
      int kind = T0argtok(t == 0 ? cases[i].text : nullptr, nullptr, &tok);
      EXPECT_EQ(kind, cases[i].toks[t].kind) << "row " << i << " token " << t;
      if (cases[i].toks[t].token == nullptr) {
        EXPECT_EQ(tok, nullptr) << "row " << i << " token " << t;
      } else {
        ASSERT_NE(tok, nullptr) << "row " << i << " token " << t;
        EXPECT_STREQ(tok, cases[i].toks[t].token) << "row " << i << " token " << t;
      }
      // A token belongs to the caller and is released with free; the marker address must not be.
      if (tok != nullptr && tok != reinterpret_cast<char *>(1))
        std::free(tok);
    }
  }
  EXPECT_EQ(T0argtok("abc", nullptr, nullptr), kBadParameter);

  const char *const *eff = T0argsyntax(kFileNameSyntax);
  EXPECT_STREQ(eff[0], ".");
  EXPECT_STREQ(eff[7], "");
  EXPECT_STREQ(eff[9], " ");
  eff = T0argsyntax(nullptr);
  // Two characters in one entry are alternatives, which is why key=5 and key,5 read alike under
  // the defaults.
  EXPECT_STREQ(eff[1], "=,");
  EXPECT_STREQ(eff[3], "{\"");
}

// In the second row the doubled quote is a character of the word, so the word is still open at the
// end of the text.
TEST_F(ArgParse, MismatchedQuotesFailWithTheWholeText) {
  struct Case {
    const char *text;
    const char *const *table;
  } cases[] = {
      {"CMD 'abc", nullptr},
      {"CMD K='it''s", nullptr},
      {"CMD 'ab\\", kEscapeSyntax},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each row has a capture of its own, so the text compared below comes from this parse alone.
    StreamCapture err;
    int offset = -99;
    EXPECT_EQ(Tvargparse(cases[i].text, cases[i].table, &offset), kMismatchedQuotes) << "row " << i;
    EXPECT_EQ(offset, 0) << "row " << i;
    EXPECT_EQ(err.text(),
              std::string("Unknown command: Mismatched quotes: ") + cases[i].text + "\n")
        << "row " << i;
    // No parse was left behind: the next one gets handle 1.
    int h = Tvargparse("A", nullptr, nullptr);
    EXPECT_EQ(h, 1) << "row " << i;
    EXPECT_EQ(Tvargfree(h), 0);
  }
}

TEST_F(ArgParse, StoreOperations) {
  // A new parse already has its command group, which is still empty.
  int h = T0argalloc();
  ASSERT_EQ(h, 1);
  EXPECT_EQ(render(h), "{}");
  // T0argadd returns the number of texts now in the group, keyword included, whereas T0argaddkw
  // returns the number of groups. A null or blank name means the command group.
  EXPECT_EQ(T0argadd(h, nullptr, strdup("CMD")), 1);
  EXPECT_EQ(T0argadd(h, " ", strdup("POS")), 2);
  EXPECT_EQ(T0argaddkw(h, strdup("KEY")), 2);
  EXPECT_EQ(T0argadd(h, "KEY", strdup("1")), 2);
  // The parse takes over an added text on success. On failure the text stays with the caller, so
  // it is freed here; freeing it after a success would release it twice.
  char *lost = strdup("v");
  EXPECT_EQ(T0argadd(h, "key", lost), kNoSuchParse); // names match exactly
  std::free(lost);
  EXPECT_EQ(T0argaddkw(h, strdup("KEY")), 3);
  EXPECT_EQ(T0argadd(h, "KEY", strdup("2")), 2); // the last group of that name
  EXPECT_EQ(render(h), "{CMD,POS}{KEY,1}{KEY,2}");

  struct Case {
    // Unlike T0argadd, which matches exactly and takes the last group, this call accepts patterns
    // and changes the first match. A pattern that finds nothing makes a group named by its
    // required part, so BAN.D becomes BAN.
    const char *keyword;
    // Skipped positions are filled with the default marker, shown as x.
    int position;
    const char *text;
    // The result is the number of texts in the group, keyword included: BAN, two gaps and 7 make
    // 4.
    int result;
    const char *groups;
  } cases[] = {
      {"KEY", 1, "9", 2, "{CMD,POS}{KEY,9}{KEY,2}"},
      {"BAN.D", 3, "7", 4, "{CMD,POS}{KEY,9}{KEY,2}{BAN,x,x,7}"},
      {"ban", 1, nullptr, 4, "{CMD,POS}{KEY,9}{KEY,2}{BAN,,x,7}"},
      {"", 3, "P", 4, "{CMD,POS,x,P}{KEY,9}{KEY,2}{BAN,,x,7}"},
      {"K", -1, "x", kBadParameter, "{CMD,POS,x,P}{KEY,9}{KEY,2}{BAN,,x,7}"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    EXPECT_EQ(T0argput(h, c.keyword, c.position, c.text), c.result) << "row " << i;
    EXPECT_EQ(render(h), c.groups) << "row " << i;
  }

  // A handle that names no parse.
  char *name = strdup("K");
  EXPECT_EQ(T0argaddkw(7, name), kNoSuchParse);
  EXPECT_EQ(T0argadd(7, nullptr, name), kNoSuchParse);
  std::free(name);
  EXPECT_EQ(T0argput(7, "K", 1, "x"), kNoSuchParse);
  EXPECT_EQ(T0argptr(-1), nullptr);
  EXPECT_EQ(T0argptr(7), nullptr);
  EXPECT_EQ(Tvargfree(h), 0);
  EXPECT_EQ(Tvargfree(h), kNoSuchParse);
}

TEST_F(ArgParse, HandlesAreReusedAndTheTableShrinks) {
  int h1 = T0cmdparse("A", nullptr);
  int h2 = T0cmdparse("B", nullptr);
  int h3 = T0cmdparse("C", nullptr);
  EXPECT_EQ(h1, 1);
  EXPECT_EQ(h2, 2);
  EXPECT_EQ(h3, 3);
  EXPECT_EQ(Tvargfree(h1), 0);
  EXPECT_EQ(render(h1), "<none>"); // a freed handle names no parse
  // The freed number is handed out again, so a kept copy of h1 now names the new parse.
  EXPECT_EQ(T0cmdparse("D", nullptr), 1);
  EXPECT_EQ(render(1), "{D}");
  // Freeing the highest handles shrinks the table: slot 2 is then outside it.
  EXPECT_EQ(Tvargfree(h3), 0);
  EXPECT_EQ(Tvargfree(h2), 0);
  void *p = reinterpret_cast<void *>(1);
  // A refused slot also sets the output to null, which the non-null start value makes visible.
  EXPECT_EQ(T0handget(1, &p), kBadParameter);
  EXPECT_EQ(p, nullptr);
  // Handle n lives in slot n - 1, so slot 0 holds the parse of handle 1.
  EXPECT_EQ(T0handget(0, &p), 0);
  EXPECT_EQ(p, T0argptr(1));
  EXPECT_EQ(Tvargfree(1), 0);
  EXPECT_EQ(T0handget(0, &p), kBadParameter); // empty table

  // The table is empty at this point, so slot 5 lies past its end just as -1 lies before its
  // start.
  struct Case {
    int slot;
    int free, put, get;
  } cases[] = {{-1, kBadParameter, kBadParameter, kBadParameter},
               {5, kBadParameter, kBadParameter, kBadParameter}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(T0handfree(cases[i].slot), cases[i].free) << "row " << i;
    EXPECT_EQ(T0handput(cases[i].slot, nullptr), cases[i].put) << "row " << i;
    EXPECT_EQ(T0handget(cases[i].slot, &p), cases[i].get) << "row " << i;
  }
  EXPECT_EQ(T0handget(0, nullptr), kBadParameter);

  int s0 = T0handalloc();
  int s1 = T0handalloc();
  EXPECT_EQ(s0, 0);
  EXPECT_EQ(s1, 1);
  // The address of p serves merely as non-null content for the slot.
  EXPECT_EQ(T0handput(s0, &p), 0);
  EXPECT_EQ(T0handfree(s0), 0);
  EXPECT_EQ(T0handput(s0, &p), -1); // released, stored all the same
  EXPECT_EQ(T0handalloc(), 0);      // the released slot is reused, cleared
  EXPECT_EQ(T0handget(0, &p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(T0handfree(1), 0);
  EXPECT_EQ(T0handfree(0), 0);

  // Freeing the last slot keeps the free slots before it.
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(T0handalloc(), k);
  // Freeing the last slot drops that slot alone. With 0 and 2 freed, slots 0 and 1 remain; freeing
  // 1 then leaves slot 0 in the table, although it was freed earlier.
  EXPECT_EQ(T0handfree(0), 0);
  EXPECT_EQ(T0handfree(2), 0);
  EXPECT_EQ(T0handget(2, &p), kBadParameter); // cut back
  EXPECT_EQ(T0handfree(1), 0);
  EXPECT_EQ(T0handget(0, &p), 0); // slot 0 is still in the table, free
  EXPECT_EQ(T0handget(1, &p), kBadParameter);
  EXPECT_EQ(T0handalloc(), 0);
  EXPECT_EQ(T0handalloc(), 1);
  EXPECT_EQ(T0handfree(1), 0);
  EXPECT_EQ(T0handfree(0), 0);
  EXPECT_EQ(T0handget(0, &p), kBadParameter); // empty table
}

// A process that ends with parses still held (the current command among them) exits cleanly:
// the handle table outlives the exit handlers, so the leak check still reaches the parses.
TEST_F(ArgParse, ParsesHeldAtExitStayReachable) {
  struct Case {
    // The second text leaves D E unparsed, so that child ends with pending text as well as a held
    // parse.
    const char *text;
    bool makeCurrent;
  } cases[] = {{"MODIS L1B 1 5 DAY=2005123", true}, {"A B C; D E", false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Buffered output would be copied into the child by fork and written a second time by its
    // exit, so it is flushed first.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "row " << i;
    if (pid == 0) {
      const int h = T0cmdparse(cases[i].text, nullptr);
      // A child whose setup fails leaves by _exit, which skips the exit handlers, and its code
      // names the step: 3 for the parse, 4 for making it current.
      if (h < 1)
        _exit(3);
      if (cases[i].makeCurrent && T0cmdput(h) != 0)
        _exit(4);
      std::exit(0); // exit handlers and the leak check run
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid) << "row " << i;
    // A child ended by a signal has no exit status, so this comes before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status)) << "row " << i << ": " << cases[i].text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "row " << i << ": " << cases[i].text;
  }
}

TEST_F(ArgParse, CurrentCommand) {
  EXPECT_EQ(T0cmdget(), 0);
  EXPECT_EQ(T0currentCommandWord(), nullptr);
  int h = T0cmdparse("LIST A B", nullptr);
  // With nothing current, handle 0 is accepted and changes nothing.
  EXPECT_EQ(T0cmdput(0), 0);
  EXPECT_EQ(T0cmdget(), 0);
  EXPECT_EQ(T0cmdput(h), 0);
  EXPECT_EQ(T0cmdget(), h);
  EXPECT_STREQ(T0currentCommandWord(), "LIST");
  EXPECT_EQ(render(0), "{LIST,A,B}");

  // Never issued, negative: refused, the current command stays.
  for (int bad : {9, -3}) {
    EXPECT_EQ(T0cmdput(bad), kBadParameter) << bad;
    EXPECT_EQ(T0cmdget(), h) << bad;
  }
  {
    // Messages start with the current command word. The inner block ends the capture before the
    // test goes on.
    StreamCapture err;
    Tveprintf("bad value\n");
    EXPECT_EQ(err.text(), "LIST: bad value\n");
  }

  // Freeing the current command clears it; handle 0 names no parse afterwards.
  EXPECT_EQ(Tvargfree(0), 0);
  EXPECT_EQ(T0cmdget(), 0);
  EXPECT_EQ(T0argptr(0), nullptr);
  EXPECT_EQ(T0currentCommandWord(), nullptr);
  EXPECT_EQ(Tvargfree(0), kNoSuchParse);
  // The same by its own number.
  h = T0cmdparse("KEY=1", nullptr);
  EXPECT_EQ(T0cmdput(h), 0);
  EXPECT_EQ(T0currentCommandWord(), nullptr); // no command word
  EXPECT_EQ(Tvargfree(h), 0);
  EXPECT_EQ(T0cmdget(), 0);
  // A new parse in the freed slot does not become current by itself.
  h = T0cmdparse("OTHER", nullptr);
  // The parse reuses the slot just freed; had the old number been kept as current, handle 0 would
  // now reach it.
  EXPECT_EQ(T0argptr(0), nullptr);
  EXPECT_EQ(Tvargfree(h), 0);
}

TEST_F(ArgParse, KeywordNames) {
  // E has no value and the last quote opens free text. Neither is listed as a name, nor are the
  // command words, which leaves KEY and BAN.
  int h = T0cmdparse("CMD A KEY=1 2 E= BAN=3 \"q", nullptr);
  char *names[4] = {};
  struct Case {
    // With 0 the call just counts and accepts a null array. Spare places are set to null; with too
    // few places the first names are still stored beside kArgNamesTooMany.
    int n;
    int result;
    std::vector<const char *> names;
  } cases[] = {
      {0, 2, {}},
      {4, 2, {"KEY", "BAN", nullptr, nullptr}},
      {1, kArgNamesTooMany, {"KEY"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Tvargnam(h, cases[i].n, cases[i].n > 0 ? names : nullptr), cases[i].result)
        << "row " << i;
    for (size_t k = 0; k < cases[i].names.size(); ++k) {
      if (cases[i].names[k] == nullptr)
        EXPECT_EQ(names[k], nullptr) << "row " << i << " name " << k;
      else
        EXPECT_STREQ(names[k], cases[i].names[k]) << "row " << i << " name " << k;
    }
  }
  EXPECT_EQ(Tvargnam(h, 2, nullptr), kBadParameter);
  EXPECT_EQ(Tvargnam(99, 0, nullptr), kArgNoParse);
  EXPECT_EQ(Tvargnam(0, 0, nullptr), kArgNoParse);
}

TEST_F(ArgParse, RebuiltTextReadsBackAsTheSameParse) {
  struct Case {
    const char *text;
    // Words that would read as syntax are put in quotes, with inner single quotes doubled. The
    // default marker is written as a bare X and a literal X in quotes, which keeps the two apart.
    // Braced text comes out as free text behind one double quote.
    const char *rebuilt;
  } cases[] = {
      {"CMD A 'a b' KEY=1 'X' x OTHER= \"free", "CMD A 'a b' KEY=1 'X' X OTHER=\"free"},
      {"CMD 'it''s' K='=' L=',' M=';' N='{' P='}' Q='\"'",
       "CMD 'it''s' K='=' L=',' M=';' N='{' P='}' Q='\"' "},
      {"CMD {a {b} c}", "CMD \"a {b} c"},
      {"KEY=1", "KEY=1 "},
      {"", ""},
      {"CMD '' B", "CMD '' B "},
      {"CMD 'a b'=3", "CMD 'A B'=3 "},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    int h = T0cmdparse(cases[i].text, nullptr);
    ASSERT_GT(h, 0) << "row " << i;
    char *txt = Tvargcmd(h);
    ASSERT_NE(txt, nullptr) << "row " << i;
    EXPECT_STREQ(txt, cases[i].rebuilt) << "row " << i;
    int again = T0cmdparse(txt, nullptr);
    ASSERT_GT(again, 0) << "row " << i;
    // The parses are compared, not the texts, since spacing and quoting may differ from what was
    // typed.
    EXPECT_EQ(render(again), render(h)) << "row " << i << ": " << txt;
    // The rebuilt text belongs to the caller and is released with free.
    std::free(txt);
    EXPECT_EQ(Tvargfree(again), 0);
    EXPECT_EQ(Tvargfree(h), 0);
  }
  int h = T0cmdparse("CMD A K=1 2 \"free", nullptr);
  struct Group {
    int index;
    const char *text;
  } groups[] = {{0, "CMD A "}, {1, "K=1 2 "}, {2, "\"free"}};
  for (const Group &g : groups) {
    // T0keytxt writes one group in the form that Tvargcmd uses for the whole command.
    char *t = T0keytxt(h, g.index);
    ASSERT_NE(t, nullptr) << "group " << g.index;
    EXPECT_STREQ(t, g.text) << "group " << g.index;
    std::free(t);
  }
  // The parse has the groups 0 to 2, so the next two checks lie just outside either end.
  EXPECT_EQ(T0keytxt(h, 3), nullptr);
  EXPECT_EQ(T0keytxt(h, -1), nullptr);
  EXPECT_EQ(Tvargcmd(42), nullptr);
}

TEST_F(ArgParse, DumpWritesTheParseOnTheDebugStream) {
  int h = T0cmdparse("CMD A KEY=1", nullptr);
  StreamCapture dbg(true);
  Tvargdump(h);
  // Texts are padded to 50 columns: KEY takes 47 more blanks and A takes 49. The command group has
  // no keyword, so its name column stays blank.
  std::string pad50(50, ' ');
  // The number of arguments leaves out the command word or keyword, so CMD A counts 1. Positions
  // are right-aligned in seven columns.
  std::string expected =
      std::string("Unknown command*\n") + "Unknown command* Command = CMD A KEY=1\n" +
      "Unknown command* " + std::string(57, ' ') + " #keywords=2\n" +
      "Unknown command* Keyword = " + pad50 + " (#args=1)\n" + "Unknown command*     Arg = A" +
      std::string(49, ' ') + " (      1)\n" + "Unknown command* Keyword = KEY" +
      std::string(47, ' ') + " (#args=1)\n" + "Unknown command*     Arg = 1" +
      std::string(49, ' ') + " (      1)\n" + "Unknown command*\n";
  EXPECT_EQ(dbg.text(), expected);
}

TEST_F(ArgParse, TwinsReadFixedFields) {
  // Blank-padded text, a NUL inside the field ends it.
  char text[] = "CMD A KEY=1 2      ";
  int offset = -1;
  // sizeof counts the closing NUL, which is no part of the field, so one is taken off.
  int h = tvargparse_(text, nullptr, &offset, sizeof text - 1, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(render(h), "{CMD,A}{KEY,1,2}");
  EXPECT_EQ(offset, 13);
  const char nul[] = {'C', 'M', 'D', '\0', 'J', 'U', 'N', 'K', ' ', ' '};
  int h2 = t0cmdparse_(nul, &offset, sizeof nul);
  EXPECT_EQ(render(h2), "{CMD}");
  EXPECT_EQ(offset, 3);

  // A table of ten fields of four characters; blank fields keep their defaults.
  const char table[] = ",   =                                   ";
  // The table is cut by position into ten times four characters, so one blank too many or too few
  // would break the layout.
  static_assert(sizeof table - 1 == 40);
  // Under this table the blank no longer separates values, so B key stays one value.
  int h3 = tvargparse_("N1=A,N2=B key", table, &offset, 13, 4);
  EXPECT_EQ(render(h3), "{}{N1,A}{N2,B key}");
  // A NUL in the first place means that no table is given; the comma then ends a keyword again, as
  // under the defaults.
  const char noTable[] = "\0                                       ";
  int h4 = tvargparse_("A,B", noTable, &offset, 3, 4);
  EXPECT_EQ(render(h4), "{}{A,B}");

  // Length 0 continues the pending text.
  int h5 = tvargparse_("A 1;B 2", nullptr, &offset, 7, 0);
  EXPECT_EQ(render(h5), "{A,1}");
  EXPECT_EQ(offset, 4);
  int h6 = tvargparse_("", nullptr, &offset, 0, 0);
  EXPECT_EQ(render(h6), "{B,2}");
  EXPECT_EQ(offset, 7);

  char tok[6];
  // The word is cut to the six characters of the field, but the next call goes on behind the whole
  // word and finds k.
  EXPECT_EQ(t0argtok_("abcdefgh k=1", nullptr, tok, 12, 0, sizeof tok), kTokValue);
  EXPECT_EQ(std::string(tok, sizeof tok), "abcdef");
  EXPECT_EQ(t0argtok_("", nullptr, tok, 0, 0, sizeof tok), kTokKeyword);
  EXPECT_EQ(std::string(tok, sizeof tok), "K     ");

  char names[3][4];
  int three = 3;
  // Names fill consecutive fields of four characters, and the unused fields are blanked.
  EXPECT_EQ(tvargnam_(&h, &three, &names[0][0], 4), 1);
  EXPECT_EQ(std::string(&names[0][0], 12), "KEY         ");
  int one = 1;
  // No parse has been freed in this test so far, so handles rise by one and this one must be h6 +
  // 1.
  EXPECT_EQ(tvargparse_("C A=1 B=2", nullptr, &offset, 9, 0), h6 + 1);
  int hab = h6 + 1;
  EXPECT_EQ(tvargnam_(&hab, &one, &names[0][0], 4), kArgNamesTooMany);
  EXPECT_EQ(std::string(&names[0][0], 4), "A   ");
  int huge = 2147483647;
  // With a null name field the call returns the count, 2 for A and B, however large the stated
  // number of fields is.
  EXPECT_EQ(tvargnam_(&hab, &huge, nullptr, 4), 2);
  int none = 99;
  // An unknown handle still blanks the fields, so the names from earlier calls do not remain.
  EXPECT_EQ(tvargnam_(&none, &three, &names[0][0], 4), kArgNoParse);
  EXPECT_EQ(std::string(&names[0][0], 12), std::string(12, ' '));
  char tiny[3][2];
  EXPECT_EQ(tvargnam_(&h, &three, &tiny[0][0], 2), -1); // KEY cut to KE
  EXPECT_EQ(std::string(&tiny[0][0], 6), "KE    ");

  char cmd[16];
  // The rebuilt text has 14 characters with its last blank and is padded to 16; the field of five
  // below is too short, which gives -1.
  EXPECT_EQ(tvargcmd_(&h, cmd, sizeof cmd), 0);
  EXPECT_EQ(std::string(cmd, sizeof cmd), "CMD A KEY=1 2   ");
  char small[5];
  EXPECT_EQ(tvargcmd_(&h, small, sizeof small), -1);
  EXPECT_EQ(std::string(small, sizeof small), "CMD A");
  EXPECT_EQ(tvargcmd_(&none, small, sizeof small), kArgNoParse);
  EXPECT_EQ(std::string(small, sizeof small), "     ");

  int pos = 2;
  // Blanks at the end of the name and the value are dropped. Position 2 leaves a gap at position
  // 1, so the group holds three texts.
  EXPECT_EQ(t0argput_(&h, "NEW   ", &pos, "v   ", 6, 4), 3);
  EXPECT_EQ(render(h), "{CMD,A}{KEY,1,2}{NEW,x,v}");

  EXPECT_EQ(t0cmdput_(&h), 0);
  EXPECT_EQ(t0cmdget_(), h);
  EXPECT_EQ(tvargdump_(&h), 0);
  EXPECT_EQ(tvargfree_(&h), 0);
  EXPECT_EQ(t0cmdget_(), 0);
  EXPECT_EQ(tvargfree_(&h), kNoSuchParse);

  int slot = t0handalloc_();
  EXPECT_GE(slot, 0);
  EXPECT_EQ(t0handfree_(&slot), 0);
}

// Random texts over the characters that matter, under every table in use: a parse either
// succeeds or reports mismatched quotes, every offset lies within the text, the commands of
// a text are used up, and without group fields the rebuilt text reads back the same.
TEST_F(ArgParse, RandomTextsNeverBreakTheParser) {
  const char *const *tables[] = {
      nullptr,       kFileNameSyntax,    kTableLineSyntax,   kDatasetNameSyntax,
      kEscapeSyntax, kSelfClosingSyntax, kDoubledQuoteSyntax};
  const std::string alphabet = "abXx=,;{}\"' \t\\|~.";
  // The fixed seed repeats the same texts in each run, so a failing iteration can be reproduced.
  std::mt19937 rng(20051203);
  int readBack = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::string text;
    size_t len = rng() % 24;
    for (size_t k = 0; k < len; ++k)
      text += alphabet[rng() % alphabet.size()];
    const char *const *table = tables[rng() % std::size(tables)];
    const char *next = text.c_str();
    // A text has at most 23 characters, so 30 rounds are more than its commands need; the bound
    // ends the loop even if the offset stopped growing.
    for (int cmd = 0; cmd < 30; ++cmd) {
      int offset = -1;
      int h = Tvargparse(next, table, &offset);
      next = nullptr;
      // A mismatch returns no handle, so there is nothing to free before leaving the loop.
      if (h == kMismatchedQuotes)
        break;
      ASSERT_GT(h, 0) << "iteration " << iter << ": [" << text << "]";
      ASSERT_GE(offset, 0) << "iteration " << iter;
      ASSERT_LE(static_cast<size_t>(offset), text.size()) << "iteration " << iter;
      char *rebuilt = Tvargcmd(h);
      ASSERT_NE(rebuilt, nullptr) << "iteration " << iter;
      // The rebuilt text is read back under the default syntax, so just the texts parsed with that
      // syntax qualify.
      bool plain = table == nullptr;
      const TvArgList *list = T0argptr(h);
      // Group 0 has no keyword, so the search for a free or braced text group starts at 1.
      for (int g = 1; g < list->ngroups; ++g)
        if (list->groups[g].count > 0 && std::string(list->groups[g].values[0]) == "\"")
          plain = false;
      if (plain) {
        // Reading it back starts a new text: this text's later commands are dropped.
        int back = Tvargparse(rebuilt, nullptr, nullptr);
        ASSERT_GT(back, 0) << "iteration " << iter << ": [" << rebuilt << "]";
        EXPECT_EQ(render(back), render(h))
            << "iteration " << iter << ": [" << text << "] rebuilt [" << rebuilt << "]";
        ++readBack;
        std::free(rebuilt);
        ASSERT_EQ(Tvargfree(back), 0);
        ASSERT_EQ(Tvargfree(h), 0);
        break;
      }
      std::free(rebuilt);
      ASSERT_EQ(Tvargfree(h), 0);
      // Offset 0 means that nothing was pending, and an offset at the end of the text means that
      // this was its last command.
      if (offset == 0 || static_cast<size_t>(offset) >= text.size())
        break;
    }
    T0argparseResetForTest();
  }
  // One table in seven is the default, which gives about 2857 of the 20000 texts; the limit makes
  // sure that the comparison really ran for many of them.
  EXPECT_GT(readBack, 1000);
}

} // namespace
