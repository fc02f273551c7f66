// progdoc: the option lookup, the version line, the --help text (wrapping, columns, defaults,
// groups) and the manual page (escaping, protected line starts), the page read back by groff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "progdoc.h"
#include "tv_version.h"

namespace {

using progdoc::Item;
using progdoc::Option;
using progdoc::ProgramDoc;
using progdoc::Section;

// A table whose texts try everything a roff reader would take for a request or an escape.
constexpr const char *kSynopsis[] = {"odd-tool [OPTIONS] FILE...", "odd-tool --list"};
// The members are the name, the value's name, the help, the default, a second name and the group
// heading; those left out at the end are empty. The expected texts in the tests below repeat these
// strings, so a change here has to be made there too.
constexpr Option kOptions[] = {
    {"--port", "N", "the port, C:\\dir\\new", "7", nullptr, "Group \"one\""},
    {"--a-very-long-option-name-indeed", "VALUE", "help after the names, on a line of its own"},
    {"--flag", nullptr, ".TH INJECTED 1\n\n'quoted paragraph start"},
    {"--colour", "WHAT", "by \\fBsatellite\\fR or time", "satellite", "--color", "Group two"},
    {"--bell", nullptr, "a control byte \x1b[31m here"},
    progdoc::kVersionOption,
    progdoc::kHelpOption,
};
// The last item has no text, which checks that a bare term is printed without blanks after it.
constexpr Item kItems[] = {
    {".ENV", "an item whose term starts with a period"},
    {"'QUOTE", "and one with a quote"},
    {"0", ""},
};
// The last member marks a section for the --help text. EXAMPLES leaves it out, so it appears in
// the manual page only.
constexpr Section kSections[] = {
    {"EXIT STATUS", "", kItems, true},
    {"EXAMPLES", "  .nf verbatim line with a period\n"
                 "  'verbatim quote\n"
                 "  odd-tool --port 7 back\\slash"},
};
// In the description a blank line starts a new paragraph and a single newline only joins words.
// The second paragraph is therefore expected back as ".SH FAKE section and \e escape" on one line.
constexpr ProgramDoc kDoc = {
    "odd-tool",
    1,
    "a tool with -dashes and a back\\slash in its summary",
    kSynopsis,
    "First paragraph.\n\n.SH FAKE section\nand \\e escape",
    kOptions,
    kSections,
};

// An argument matches only if it is the whole name or the whole second name, with the same case.
// There is no matching of prefixes, and "--port=7" is not split. A match by the second name
// returns the same entry, so --color gives the option named --colour.
TEST(ProgDoc, FindOption) {
  struct Case {
    const char *arg;
    const char *found; // the option's name, nullptr for none
  } cases[] = {
      {"--port", "--port"}, {"--color", "--colour"}, {"--colour", "--colour"},
      {"-h", "--help"},     {"--help", "--help"},    {"--version", "--version"},
      {"--por", nullptr},   {"--port=7", nullptr},   {"--PORT", nullptr},
      {"", nullptr},        {"-", nullptr},          {"port", nullptr},
      {"--help ", nullptr}, {"N", nullptr},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Option *o = progdoc::FindOption(kDoc, cases[i].arg);
    SCOPED_TRACE(testing::Message() << "row " << i << " \"" << cases[i].arg << "\"");
    if (cases[i].found == nullptr) {
      EXPECT_EQ(nullptr, o);
    } else {
      ASSERT_NE(nullptr, o);
      EXPECT_STREQ(cases[i].found, o->name);
    }
  }
}

TEST(ProgDoc, VersionLineAndFileName) {
  EXPECT_EQ("odd-tool (" TV_PACKAGE ") " TV_VERSION, progdoc::VersionLine(kDoc));
  // The line above compares against the macros and would hold for any package name; this one fixes
  // the name as tv. The prefix is 14 characters long, with the blank after the bracket.
  EXPECT_EQ("odd-tool (tv) ", progdoc::VersionLine(kDoc).substr(0, 14));
  EXPECT_EQ("odd-tool.1", progdoc::ManFileName(kDoc));
}

// Each character is treated by itself: a backslash is doubled and a dash becomes \-, so the two
// characters \- come out as five. A period or a quote needs the \& in front only at the start,
// where roff would read a request. Bytes outside printable ASCII are dropped and not replaced, so
// a tab joins the words beside it.
TEST(ProgDoc, RoffText) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"plain", "plain"},
      {"--port", "\\-\\-port"},
      {".TH X", "\\&.TH X"},
      {"'quote", "\\&'quote"},
      {"mid.dot 'q'", "mid.dot 'q'"},
      {"a\\b", "a\\\\b"},
      {"\\fBbold", "\\\\fBbold"},
      {"\\-", "\\\\\\-"},
      {"bell\x07 esc\x1b[0m", "bell esc[0m"},
      {"tab\there", "tabhere"},
      {"\xc3\xa9t\xc3\xa9", "t"},
      {"", ""},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].out, progdoc::RoffText(cases[i].in)) << "row " << i;
}

// A newline at the end of the text adds no empty line, so a line found empty in the page is really
// one within it.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// A description with a word longer than a line (the page's reader would warn of it).
constexpr ProgramDoc kLongWordDoc = {
    "odd-tool",
    1,
    "summary",
    kSynopsis,
    "A very long word "
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    " in it.",
    kOptions,
    kSections,
};

TEST(ProgDoc, HelpText) {
  const std::string help = progdoc::HelpText(kLongWordDoc);
  const std::vector<std::string> lines = Lines(help);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("usage: odd-tool [OPTIONS] FILE...", lines[0]);
  EXPECT_EQ("       odd-tool --list", lines[1]);
  EXPECT_EQ('\n', help.back());
  // This has to be as long as the word in kLongWordDoc, or the checks for the lone word and for
  // the line width both fail.
  const std::string longWord(92, 'x');
  // Option help starts after 14 columns: "  --port N" takes 10 and is filled up with 4 blanks.
  // Names that leave no room, like "  --colour, --color WHAT" with 24, stand alone, and the help
  // follows on the next line behind 14 blanks. Items have their own column, here 10. The default
  // is added in brackets after the help, and a heading in capitals is shown as "Exit status:".
  struct Case {
    const char *line; // a whole line the text must hold
  } cases[] = {
      {"Group \"one\":"},
      {"  --port N    the port, C:\\dir\\new (default: 7)"},
      {"  --a-very-long-option-name-indeed VALUE"},
      {"              help after the names, on a line of its own"},
      {"Group two:"},
      {"  --colour, --color WHAT"},
      {"              by \\fBsatellite\\fR or time (default: satellite)"},
      {"  --bell      a control byte [31m here"},
      {"  --help, -h  show this text and exit"},
      {"Exit status:"},
      {"  .ENV    an item whose term starts with a period"},
      {"  0"},
  };
  // The set finds whole lines wherever they stand, so the order of the lines is not checked here.
  std::set<std::string> all(lines.begin(), lines.end());
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(1u, all.count(cases[i].line)) << "row " << i << ": " << cases[i].line << "\n" << help;
  EXPECT_EQ(1u, all.count(longWord)) << "a word longer than a line stands alone\n" << help;
  for (const std::string &line : lines) {
    if (line != longWord) {
      EXPECT_LE(line.size(), 79u) << line;
    }
  }
  // Sections not marked for --help stay in the manual page only.
  EXPECT_EQ(std::string::npos, help.find("verbatim line")) << help;
}

// The lines of the page that the roff reader takes for requests: each must be one the
// renderer writes itself.
TEST(ProgDoc, ManPageProtectsLineStarts) {
  const std::string page = progdoc::ManPage(kDoc);
  // Only requests the renderer writes on purpose belong here. If it starts to use another one, add
  // it, but a name that comes from the texts of kDoc means that a line start was not protected.
  const std::set<std::string> requests = {".\\\"", ".TH", ".SH", ".SS", ".TP", ".PP",
                                          ".IP",   ".RS", ".RE", ".nf", ".fi"};
  for (const std::string &line : Lines(page)) {
    EXPECT_FALSE(line.empty()) << "an empty line in the page";
    if (line.empty())
      continue;
    EXPECT_NE('\'', line[0]) << line;
    if (line[0] == '.') {
      // The request is the part up to the first blank. For one without arguments, such as .PP,
      // find returns npos and substr takes the whole line.
      EXPECT_EQ(1u, requests.count(line.substr(0, line.find(' ')))) << line;
    }
    for (char c : line)
      EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << "byte " << static_cast<int>(c) << " in " << line;
  }
  EXPECT_NE(std::string::npos, page.find("\n.SH NAME\nodd\\-tool \\- a tool with \\-dashes"));
  // The heading is a quoted argument of .SS, so a double quote inside it is written \(dq; a plain
  // one would end the argument early.
  EXPECT_NE(std::string::npos, page.find("\n.SS \"Group \\(dqone\\(dq\"\n"));
  // In the page the value's name follows both names of the option, while the --help text shows it
  // once, after the second.
  EXPECT_NE(std::string::npos, page.find("\n.TP\n\\fB\\-\\-colour\\fR \\fIWHAT\\fR, "
                                         "\\fB\\-\\-color\\fR \\fIWHAT\\fR\n"));
  EXPECT_NE(std::string::npos, page.find("\n.TH \"ODD\\-TOOL\" 1 "));
}

// The page read back by groff: no warning, and every text of the table comes out as written,
// none taken for a request or an escape.
TEST(ProgDoc, ManPageReadsBackAsWritten) {
  // Without groff the test fails and is not skipped, so a machine that lacks it cannot seem to
  // have checked the page.
  if (access("/usr/bin/groff", X_OK) != 0)
    FAIL() << "groff is not installed (scripts/bootstrap installs groff-base)";
  char path[] = "/tmp/test_progdoc_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string page = progdoc::ManPage(kDoc);
  ASSERT_EQ(static_cast<ssize_t>(page.size()), write(fd, page.data(), page.size()));
  close(fd);
  // The messages go to a file of their own, so that they can be required to be empty and do not
  // mix with the page text read from the pipe.
  const std::string errPath = std::string(path) + ".err";
  // -ww turns on all warnings. The -P options go to the output driver and switch off colour, bold,
  // overstriking and underlining, which would put control characters between the letters and make
  // the searches below miss.
  const std::string command =
      std::string("/usr/bin/groff -man -ww -Tascii -P-c -P-b -P-o -P-u ") + path + " 2>" + errPath;
  FILE *p = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string text;
  char buf[4096];
  // The pipe is read to its end before pclose, which waits for groff; if it were left full, groff
  // could block on writing.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
    text.append(buf, n);
  EXPECT_EQ(0, pclose(p));
  FILE *e = fopen(errPath.c_str(), "r");
  std::string err;
  if (e != nullptr) {
    for (size_t n; (n = fread(buf, 1, sizeof buf, e)) > 0;)
      err.append(buf, n);
    fclose(e);
  }
  unlink(path);
  unlink(errPath.c_str());
  EXPECT_EQ("", err);
  // Each text is searched for in one piece, so it must be short enough for groff to leave it on
  // one line.
  for (const char *shown :
       {"odd-tool - a tool with -dashes and a back\\slash in its summary", ".TH INJECTED 1",
        "'quoted paragraph start", ".SH FAKE section and \\e escape", "the port, C:\\dir\\new",
        "by \\fBsatellite\\fR or time", ".nf verbatim line with a period", "'verbatim quote",
        "odd-tool --port 7 back\\slash", "--colour WHAT, --color WHAT", ".ENV", "'QUOTE",
        "Group \"one\"", "odd-tool [OPTIONS] FILE..."})
    EXPECT_NE(std::string::npos, text.find(shown)) << shown << "\n" << text;
  // Had the .TH in the help of --flag been taken for a request, the page title would have become
  // INJECTED(1).
  EXPECT_EQ(std::string::npos, text.find("INJECTED(1)")) << text;
}

} // namespace
