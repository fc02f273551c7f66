// Every program against its documentation table (tools/manual/manuals.h): its parser takes
// every option of the table (and, from its source, knows no other), --help prints the table's
// rendering and exits 0, --version prints "NAME (tv) X.Y.Z", and the manual page the build
// wrote is the table's, reads without a warning and gives the whatis database its NAME line.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "manuals.h"
#include "tv_version.h"

namespace {

// The programs and the source files whose option names they parse.
struct Program {
  const char *name;
  std::vector<const char *> sources; // relative to the source tree
};
const Program kPrograms[] = {
    {"korvanix", {"server/korvanix/main.cpp"}},
    {"pelixond", {"server/pelixond/main.cpp"}},
    {"orda-dispatch", {"tools/orda_dispatch.cpp"}},
    {"orda-launch", {"tools/orda_launch.cpp"}},
    {"orda-http", {"tools/orda_http.cpp"}},
    {"orda-index", {"tools/orda_index.cpp"}},
    {"orda-list", {"tools/orda_list.cpp"}},
    {"orda-log", {"tools/orda_log.cpp"}},
    {"orda-check", {"tools/orda_check.cpp"}},
    {"make-sample-store", {"tools/make_sample_store.cpp"}},
};

const Program *ProgramOf(const std::string &name) {
  for (const Program &p : kPrograms)
    if (name == p.name)
      return &p;
  return nullptr;
}

e2e::RunResult RunProgram(const std::string &program, const std::vector<std::string> &args) {
  e2e::TempDir work; // whatever a run would write stays in here
  e2e::RunJob job;
  job.workdir = work.path();
  job.program = program.find('/') == std::string::npos ? e2e::BinPath(program) : program;
  job.argv = {program};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.env = e2e::BaseEnv();
  job.limit_seconds = 30;
  return e2e::RunServer(job);
}

std::string Out(const e2e::RunResult &r) { return std::string(r.bytes.begin(), r.bytes.end()); }

// The texts of the string literals of a C++ source (comments and character literals left
// out; a raw string without quotes inside reads as a plain one).
std::vector<std::string> StringLiterals(const std::string &src) {
  std::vector<std::string> out;
  for (size_t i = 0; i < src.size(); ++i) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos)
        break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos)
        break;
      ++i;
    } else if (src[i] == '"' || src[i] == '\'') {
      const char quote = src[i];
      std::string text;
      for (++i; i < src.size() && src[i] != quote; ++i) {
        if (src[i] == '\\' && i + 1 < src.size())
          text += src[i++];
        text += src[i];
      }
      if (quote == '"')
        out.push_back(text);
    }
  }
  return out;
}

// The option names the table has, aliases included.
std::set<std::string> TableNames(const progdoc::ProgramDoc &doc) {
  std::set<std::string> names;
  for (const progdoc::Option &o : doc.options) {
    names.insert(o.name);
    if (o.alias != nullptr)
      names.insert(o.alias);
  }
  return names;
}

TEST(Manuals, EveryProgramHasItsTable) {
  std::set<std::string> documented;
  for (const progdoc::ProgramDoc *doc : manuals::All()) {
    EXPECT_TRUE(documented.insert(doc->name).second) << doc->name << " twice";
    EXPECT_NE(nullptr, ProgramOf(doc->name)) << doc->name;
    EXPECT_TRUE(doc->section == 1 || doc->section == 8) << doc->name;
    EXPECT_FALSE(doc->synopsis.empty()) << doc->name;
    for (const char *form : doc->synopsis)
      EXPECT_EQ(0u, std::string(form).rfind(std::string(doc->name) + " ", 0)) << form;
    EXPECT_NE(nullptr, progdoc::FindOption(*doc, "--help")) << doc->name;
    EXPECT_NE(nullptr, progdoc::FindOption(*doc, "--version")) << doc->name;
  }
  for (const Program &p : kPrograms)
    EXPECT_EQ(1u, documented.count(p.name)) << p.name << " has no documentation table";
}

// --help prints the table's rendering, naming every option, in lines that fit 80 columns;
// --version the program's name, the project and its version.
TEST(Manuals, HelpAndVersion) {
  const std::regex version("^[a-z-]+ \\(tv\\) [0-9]+\\.[0-9]+\\.[0-9]+\n$");
  for (const progdoc::ProgramDoc *doc : manuals::All()) {
    if (!e2e::Built(doc->name))
      continue;
    SCOPED_TRACE(doc->name);
    for (const char *help : {"--help", "-h"}) {
      e2e::RunResult r = RunProgram(doc->name, {help});
      ASSERT_TRUE(r.exited) << r.Describe();
      EXPECT_EQ(0, r.exit_status) << help << ": " << r.err;
      EXPECT_EQ("", r.err);
      const std::string out = Out(r);
      EXPECT_EQ(progdoc::HelpText(*doc), out) << help;
      for (const std::string &name : TableNames(*doc))
        EXPECT_TRUE(out.find("  " + name) != std::string::npos ||
                    out.find(", " + name) != std::string::npos)
            << name << " not in --help";
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
    }
    e2e::RunResult v = RunProgram(doc->name, {"--version"});
    ASSERT_TRUE(v.exited) << v.Describe();
    EXPECT_EQ(0, v.exit_status) << v.err;
    EXPECT_EQ(std::string(doc->name) + " (tv) " TV_VERSION "\n", Out(v));
    EXPECT_TRUE(std::regex_match(Out(v), version)) << Out(v);
  }
}

// Every option of the table, by each of its names, is taken by the parser: with a value when
// it takes one, and --help after it so that nothing runs. A value the option refuses may end
// the run with status 2, but never as an option the parser does not know.
TEST(Manuals, ParserTakesEveryOptionOfTheTable) {
  for (const progdoc::ProgramDoc *doc : manuals::All()) {
    if (!e2e::Built(doc->name))
      continue;
    for (const progdoc::Option &o : doc->options) {
      for (const char *name : {o.name, o.alias}) {
        if (name == nullptr)
          continue;
        // With its value (a default that is one word, else "1"); an optional one also without.
        std::vector<std::vector<std::string>> runs;
        if (o.arg == nullptr || o.optional)
          runs.push_back({name, "--help"});
        if (o.arg != nullptr) {
          const std::string dflt = o.dflt != nullptr ? o.dflt : "";
          runs.push_back(
              {name, !dflt.empty() && dflt.find(' ') == std::string::npos ? dflt : "1", "--help"});
        }
        for (const std::vector<std::string> &args : runs) {
          SCOPED_TRACE(testing::Message()
                       << doc->name << " " << name << " (" << args.size() << " arguments)");
          e2e::RunResult r = RunProgram(doc->name, args);
          ASSERT_TRUE(r.exited) << r.Describe();
          EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 2) << r.exit_status << " " << r.err;
          EXPECT_EQ(std::string::npos, r.err.find("unknown option")) << r.err;
          EXPECT_EQ(std::string::npos, r.err.find("needs a value")) << r.err;
        }
      }
    }
  }
}

// An option name the parser does not know is refused as one, with status 2 (the servers: the
// usage of a server started by hand).
TEST(Manuals, ParserRefusesOptionsOutsideTheTable) {
  for (const progdoc::ProgramDoc *doc : manuals::All()) {
    if (!e2e::Built(doc->name))
      continue;
    SCOPED_TRACE(doc->name);
    for (const char *bogus : {"--no-such-option", "--help=1", "--HELP", "--versions"}) {
      e2e::RunResult r = RunProgram(doc->name, {bogus});
      ASSERT_TRUE(r.exited) << r.Describe();
      EXPECT_EQ(2, r.exit_status) << bogus << ": " << r.err;
      EXPECT_EQ("", Out(r)) << bogus;
    }
  }
}

// Every option name the program's source spells in a string literal is in its table: the
// parser cannot know an option the table lacks.
TEST(Manuals, SourceNamesOnlyOptionsOfTheTable) {
  const std::regex option("--[a-z][a-z0-9-]*");
  for (const progdoc::ProgramDoc *doc : manuals::All()) {
    const Program *p = ProgramOf(doc->name);
    ASSERT_NE(nullptr, p) << doc->name;
    const std::set<std::string> names = TableNames(*doc);
    for (const char *source : p->sources) {
      const std::string src = e2e::ReadFile(e2e::SourcePath(source));
      ASSERT_FALSE(src.empty()) << source;
      for (const std::string &literal : StringLiterals(src))
        for (std::sregex_iterator m(literal.begin(), literal.end(), option), end; m != end; ++m)
          EXPECT_EQ(1u, names.count(m->str()))
              << source << " names " << m->str() << ", which is not in the table of " << doc->name;
    }
  }
}

// The page the build wrote is the table's, formats without a warning (groff and man), and
// lexgrog finds its NAME line.
TEST(Manuals, PagesReadWithoutWarnings) {
  for (const char *tool : {"/usr/bin/groff", "/usr/bin/man", "/usr/bin/lexgrog"})
    if (!e2e::Exists(tool))
      FAIL() << tool << " is not installed (scripts/bootstrap installs groff-base and man-db)";
  for (const progdoc::ProgramDoc *doc : manuals::All()) {
    if (!e2e::Built(doc->name))
      continue;
    SCOPED_TRACE(doc->name);
    const std::string page = std::string(TV_BIN_DIR) + "/../man/man" +
                             std::to_string(doc->section) + "/" + progdoc::ManFileName(*doc);
    ASSERT_TRUE(e2e::Exists(page)) << page;
    EXPECT_EQ(progdoc::ManPage(*doc), e2e::ReadFile(page));

    e2e::RunResult g = RunProgram("/usr/bin/groff", {"-man", "-ww", "-z", page});
    ASSERT_TRUE(g.exited) << g.Describe();
    EXPECT_EQ(0, g.exit_status);
    EXPECT_EQ("", g.err);

    e2e::RunResult m = RunProgram("/usr/bin/man", {"--warnings", "-l", page});
    ASSERT_TRUE(m.exited) << m.Describe();
    EXPECT_EQ(0, m.exit_status) << m.err;
    EXPECT_EQ("", m.err);
    EXPECT_NE(std::string::npos, Out(m).find("SYNOPSIS")) << Out(m);

    e2e::RunResult l = RunProgram("/usr/bin/lexgrog", {page});
    ASSERT_TRUE(l.exited) << l.Describe();
    EXPECT_EQ(0, l.exit_status) << l.err;
    EXPECT_EQ(page + ": \"" + doc->name + " - " + doc->summary + "\"\n", Out(l));
  }
}

} // namespace
