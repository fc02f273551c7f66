// progdoc.h - a program's documentation as data, and its two renderings: the text --help
// prints and the manual page. Every program (the servers and the tools) keeps one ProgramDoc:
// its name, manual section, summary, synopsis, description, options and further sections. The
// program's parser accepts only the options its table names (FindOption), --help prints
// HelpText and the build writes ManPage into the manual pages, so that the three cannot drift.
//
// The texts of a ProgramDoc are plain ASCII. A text is made of paragraphs parted by an empty
// line ("\n\n"); within a paragraph a single '\n' is a blank. A paragraph whose lines all start
// with two blanks is shown as it is (an example, a listing): not wrapped, and set apart in the
// manual page. Everything else is wrapped by the renderers.
//
// The tables are constant data (constexpr, no constructor runs); the renderers return new
// strings.
#ifndef SERVER_COMMON_PROGDOC_H
#define SERVER_COMMON_PROGDOC_H

#include <span>
#include <string>
#include <string_view>

namespace progdoc {

// One option of a program.
struct Option {
  const char *name;            // its name, e.g. "--port"
  const char *arg = nullptr;   // the placeholder of its value, e.g. "N"; nullptr: a flag
  const char *help = "";       // what it does
  const char *dflt = nullptr;  // its default as shown, e.g. "60"; nullptr: none to show
  const char *alias = nullptr; // a second name the parser takes too (e.g. "-h"); nullptr: none
  const char *group = nullptr; // a heading that opens a group of options here; nullptr: none
  bool optional = false;       // the value may be left out: the parser looks at the next argument
};

// A term and its text, e.g. an environment variable, a file, an exit status.
struct Item {
  const char *term;
  const char *text;
};

// A section after the options: ENVIRONMENT, FILES, EXIT STATUS, EXAMPLES, SEE ALSO, ...
struct Section {
  const char *title;             // upper case, e.g. "EXIT STATUS"
  const char *text = "";         // paragraphs before the items ("" none)
  std::span<const Item> items{}; // its terms
  bool inHelp = false;           // --help shows it too (the manual page always does)
};

struct ProgramDoc {
  const char *name;                      // the program's name, e.g. "orda-list"
  int section;                           // the manual section: 1 user commands, 8 administration
  const char *summary;                   // one line, lower case, no period: the NAME line's text
  std::span<const char *const> synopsis; // the forms of the command line, name first
  const char *description;
  std::span<const Option> options;
  std::span<const Section> sections;
};

// The options every program takes.
inline constexpr Option kHelpOption = {"--help", nullptr, "show this text and exit", nullptr, "-h"};
inline constexpr Option kVersionOption = {"--version", nullptr,
                                          "show the program's name and version and exit"};

// The option of doc whose name or alias arg is (the whole argument, "--port", never
// "--port=1"); nullptr when none is.
const Option *FindOption(const ProgramDoc &doc, std::string_view arg);

// "NAME (tv) VERSION": the line --version prints, without its newline.
std::string VersionLine(const ProgramDoc &doc);

// The --help text: usage lines, description, options (in groups), and the sections marked
// inHelp; every line at most 79 columns (80 with its newline) unless an example line of the
// table is longer. Ends with a newline.
std::string HelpText(const ProgramDoc &doc);

// The manual page in roff (man macros): .TH, NAME (for the whatis database), SYNOPSIS,
// DESCRIPTION, OPTIONS, the sections; every text escaped ('\' doubled, '-' as "\-", a line
// that would start with '.' or '\'' protected).
std::string ManPage(const ProgramDoc &doc);

// The manual page's file name, e.g. "orda-list.1".
std::string ManFileName(const ProgramDoc &doc);

// text escaped for a roff text line: '\' doubled, '-' as "\-", bytes outside printable ASCII
// dropped, and "\&" put before a '.' or '\'' that starts it.
std::string RoffText(std::string_view text);

} // namespace progdoc

#endif
