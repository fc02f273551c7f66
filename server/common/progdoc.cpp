// progdoc.cpp - the renderings of a program's documentation (progdoc.h): the --help text
// (plain, wrapped to 79 columns) and the manual page (roff with the man macros). Exports the
// functions of progdoc.h; the text helpers stay file-local.
#include "progdoc.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "tv_version.h"

namespace progdoc {
namespace {

constexpr size_t kWidth = 79;        // columns of a --help line
constexpr size_t kOptionColumn = 25; // where an option's help starts, at most
constexpr size_t kIndent = 2;        // indent of option names and section items

// A paragraph of a text: its words, or its lines when it is shown as it is.
struct Paragraph {
  bool verbatim = false;
  std::vector<std::string> lines; // verbatim: the lines without their two blanks
  std::string text;               // else: the words joined by single blanks
};

// Splits text into its paragraphs (progdoc.h: parted by an empty line; all lines starting
// with two blanks make a verbatim one).
std::vector<Paragraph> Paragraphs(std::string_view text) {
  std::vector<Paragraph> out;
  while (!text.empty()) {
    size_t end = text.find("\n\n");
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    std::vector<std::string_view> lines;
    for (size_t at = 0; at <= part.size();) {
      size_t nl = part.find('\n', at);
      if (nl == std::string_view::npos)
        nl = part.size();
      lines.push_back(part.substr(at, nl - at));
      at = nl + 1;
    }
    Paragraph p;
    p.verbatim = std::all_of(lines.begin(), lines.end(),
                             [](std::string_view l) { return l.substr(0, 2) == "  "; });
    for (std::string_view l : lines) {
      if (p.verbatim) {
        p.lines.emplace_back(l.substr(2));
        continue;
      }
      for (size_t at = 0; at < l.size();) {
        const size_t blank = std::min(l.find(' ', at), l.size());
        if (blank > at)
          p.text += (p.text.empty() ? "" : " ") + std::string(l.substr(at, blank - at));
        at = blank + 1;
      }
    }
    if (p.verbatim || !p.text.empty())
      out.push_back(std::move(p));
  }
  return out;
}

// Appends text's words to out wrapped at kWidth: the first line goes on after column used
// (out's last line holds that many), the others start indent blanks in. A word longer than a
// line stands alone on its line.
void Wrap(std::string &out, std::string_view text, size_t used, size_t indent) {
  size_t column = used;
  bool first = true;
  for (size_t at = 0; at < text.size();) {
    const size_t blank = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, blank - at);
    at = blank + 1;
    if (word.empty())
      continue;
    if (!first && column + 1 + word.size() > kWidth) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  out += '\n';
}

// Appends the paragraphs of text, each line indent blanks in, parted by empty lines.
void HelpParagraphs(std::string &out, std::string_view text, size_t indent) {
  bool first = true;
  for (const Paragraph &p : Paragraphs(text)) {
    if (!first)
      out += '\n';
    first = false;
    if (p.verbatim) {
      for (const std::string &l : p.lines)
        out.append(indent + kIndent, ' ').append(l).append("\n");
      continue;
    }
    out.append(indent, ' ');
    Wrap(out, p.text, indent, indent);
  }
}

// An option's help with its default.
std::string HelpWithDefault(const Option &o) {
  std::string text = o.help;
  if (o.dflt != nullptr)
    text += std::string(text.empty() ? "" : " ") + "(default: " + o.dflt + ")";
  return text;
}

// "--port N", "--help, -h": an option's names as --help shows them.
std::string HelpNames(const Option &o) {
  std::string names = o.name;
  if (o.alias != nullptr)
    names += std::string(", ") + o.alias;
  if (o.arg != nullptr)
    names += std::string(" ") + o.arg;
  return names;
}

// Appends a term (an option's names, an item's term) and its text: the text starts at column
// (or on the next line when the term reaches it).
void HelpEntry(std::string &out, const std::string &term, std::string_view text, size_t column) {
  out.append(kIndent, ' ').append(term);
  std::string flat;
  for (const Paragraph &p : Paragraphs(text)) // an entry's text is wrapped as one paragraph
    for (const std::string &piece : p.verbatim ? p.lines : std::vector<std::string>{p.text})
      flat += (flat.empty() ? "" : " ") + piece;
  if (flat.empty()) {
    out += '\n';
    return;
  }
  size_t used = kIndent + term.size();
  if (used + 2 > column) {
    out += '\n';
    used = 0;
  }
  out.append(column - used, ' ');
  Wrap(out, flat, column, column);
}

// The column where the texts of terms start: two blanks after the longest term that fits.
size_t TermColumn(const std::vector<std::string> &terms) {
  size_t widest = 0;
  for (const std::string &t : terms)
    if (kIndent + t.size() + 2 <= kOptionColumn)
      widest = std::max(widest, t.size());
  return kIndent + widest + 2;
}

// "EXIT STATUS" as a heading of --help: "Exit status:".
std::string HelpHeading(std::string_view title) {
  std::string h(title);
  for (size_t i = 1; i < h.size(); ++i)
    h[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(h[i])));
  return h + ":";
}

// text for roff: backslash for each '\', "\-" for each '-', bytes outside printable ASCII
// dropped.
std::string Escape(std::string_view text, std::string_view backslash) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += backslash;
    else if (c == '-')
      out += "\\-";
    else if (c >= 0x20 && c <= 0x7e)
      out += c;
  }
  return out;
}

// text as a macro's argument in double quotes: '\' as "\e" (a macro's arguments are read
// twice), '"' as "\(dq", '-' as "\-".
std::string RoffArgument(std::string_view text) {
  std::string out = "\"";
  for (char c : Escape(text, "\\e"))
    out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return out + "\"";
}

// Appends the paragraphs of text as roff: each after the macro par (".PP" or ".IP"); a
// verbatim one without filling, indented.
void RoffParagraphs(std::string &out, std::string_view text, const char *par) {
  for (const Paragraph &p : Paragraphs(text)) {
    out.append(par).append("\n");
    if (!p.verbatim) {
      out += RoffText(p.text) + "\n";
      continue;
    }
    out += ".RS 4\n.nf\n";
    for (const std::string &l : p.lines)
      out += RoffText(l) + "\n";
    out += ".fi\n.RE\n";
  }
}

// Appends the body of a .TP entry: its first paragraph right after the tag, the others as .IP.
void RoffEntryBody(std::string &out, std::string_view text) {
  bool first = true;
  for (const Paragraph &p : Paragraphs(text)) {
    if (!first)
      out += ".IP\n";
    if (p.verbatim) {
      out += ".nf\n";
      for (const std::string &l : p.lines)
        out += RoffText(l) + "\n";
      out += ".fi\n";
    } else {
      out += RoffText(p.text) + "\n";
    }
    first = false;
  }
  if (first) // no text: the tag still needs a body line
    out += "\\&\n";
}

std::string Upper(std::string_view text) {
  std::string u(text);
  for (char &c : u)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

} // namespace

const Option *FindOption(const ProgramDoc &doc, std::string_view arg) {
  for (const Option &o : doc.options)
    if (arg == o.name || (o.alias != nullptr && arg == o.alias))
      return &o;
  return nullptr;
}

std::string VersionLine(const ProgramDoc &doc) {
  return std::string(doc.name) + " (" TV_PACKAGE ") " TV_VERSION;
}

std::string HelpText(const ProgramDoc &doc) {
  std::string out;
  bool first = true;
  for (const char *form : doc.synopsis) {
    out += first ? "usage: " : "       ";
    Wrap(out, form, 7, 7 + std::string_view(doc.name).size() + 1);
    first = false;
  }
  out += '\n';
  HelpParagraphs(out, doc.description, 0);

  std::vector<std::string> terms;
  for (const Option &o : doc.options)
    terms.push_back(HelpNames(o));
  const size_t column = TermColumn(terms);
  for (size_t i = 0; i < doc.options.size(); ++i) {
    const Option &o = doc.options[i];
    if (o.group != nullptr || i == 0)
      out += std::string(i == 0 ? "\n" : "") + (o.group != nullptr ? o.group : "Options") + ":\n";
    HelpEntry(out, terms[i], HelpWithDefault(o), column);
  }

  for (const Section &s : doc.sections) {
    if (!s.inHelp)
      continue;
    out += "\n" + HelpHeading(s.title) + "\n";
    HelpParagraphs(out, s.text, kIndent);
    std::vector<std::string> itemTerms;
    for (const Item &item : s.items)
      itemTerms.emplace_back(item.term);
    const size_t itemColumn = TermColumn(itemTerms);
    for (const Item &item : s.items)
      HelpEntry(out, item.term, item.text, itemColumn);
  }
  // Only printable ASCII and line ends reach the terminal.
  std::erase_if(out, [](char c) { return c != '\n' && (c < 0x20 || c > 0x7e); });
  return out;
}

std::string RoffText(std::string_view text) {
  const bool control = !text.empty() && (text.front() == '.' || text.front() == '\'');
  return (control ? "\\&" : "") + Escape(text, "\\\\");
}

std::string ManFileName(const ProgramDoc &doc) {
  return std::string(doc.name) + "." + std::to_string(doc.section);
}

std::string ManPage(const ProgramDoc &doc) {
  std::string out = ".\\\" " + RoffText(ManFileName(doc)) +
                    ": made from the program's option table at build time.\n";
  out += ".TH " + RoffArgument(Upper(doc.name)) + " " + std::to_string(doc.section) + " \"\" " +
         RoffArgument(TV_PACKAGE " " TV_VERSION) + " " +
         RoffArgument(doc.section == 8 ? "System Administration" : "User Commands") + "\n";
  out += ".SH NAME\n" + RoffText(doc.name) + " \\- " + RoffText(doc.summary) + "\n";

  out += ".SH SYNOPSIS\n.nf\n";
  for (std::string_view form : doc.synopsis) {
    const size_t blank = std::min(form.find(' '), form.size());
    out += "\\fB" + RoffText(form.substr(0, blank)) + "\\fR" + RoffText(form.substr(blank)) + "\n";
  }
  out += ".fi\n";

  out += ".SH DESCRIPTION\n";
  RoffParagraphs(out, doc.description, ".PP");

  if (!doc.options.empty())
    out += ".SH OPTIONS\n";
  for (const Option &o : doc.options) {
    if (o.group != nullptr)
      out += ".SS " + RoffArgument(o.group) + "\n";
    const std::string arg = o.arg != nullptr ? " \\fI" + RoffText(o.arg) + "\\fR" : "";
    out += ".TP\n\\fB" + RoffText(o.name) + "\\fR" + arg;
    if (o.alias != nullptr)
      out += ", \\fB" + RoffText(o.alias) + "\\fR" + arg;
    out += "\n";
    RoffEntryBody(out, HelpWithDefault(o));
  }

  for (const Section &s : doc.sections) {
    out += ".SH " + RoffArgument(Upper(s.title)) + "\n";
    RoffParagraphs(out, s.text, ".PP");
    for (const Item &item : s.items) {
      out += ".TP\n\\fB" + RoffText(item.term) + "\\fR\n";
      RoffEntryBody(out, item.text);
    }
  }
  return out;
}

} // namespace progdoc
