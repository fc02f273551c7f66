// orda_check.cpp - orda-check, the check of a site's dataset table RESOLV.SRV: finds the
// table the way the servers do (LWPATH.NAM, then TVPATH), reads every line with the
// library's own table reader, and reports per dataset its mask and how many files it matches
// on a day, and the mistakes that make a dataset fail or list the wrong files: lines the
// lookup cannot parse, unknown keys, stray blanks, datasets defined twice, masks that match
// nothing, and for the MODIS server's datasets, directories and file names it cannot read.
//
// Exit status: 0 no problem found, 1 problems found, 2 usage error or the table cannot be
// read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "granule.h"
#include "manuals.h"
#include "toolkit.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/dataset.h"
#include "tv/daytime.h"
#include "tv/filemask.h"
#include "tv/pathname.h"
#include "tv/service.h"
#include "tv/vec.h"

namespace {

// Files listed by name under a problem before the rest are only counted.
constexpr size_t kNamesShown = 5;

// The self-name granule recognition writes into trace lines (the trace is off here).
constexpr const char *kSelf = "ORDACHCK";

// What the command line settles for the whole run. A cyd of 0 means that no --day was given, and
// ParseOptions then fills it from the clock. The routes and dflt together choose the server of
// each dataset in CheckDataset.
struct Options {
  int cyd = 0;
  std::vector<tools::Route> routes;
  std::string dflt;
  bool quiet = false;
};

int Usage(const std::string &what) { return tools::UsageError("orda-check", what); }

// Parses the command line into o. Returns -1 to go on, else the exit status.
int ParseOptions(int argc, char **argv, Options &o) {
  // Set by the first --route. The given routes replace the default set instead of adding to it, so
  // the defaults are filled in after the loop.
  bool routed = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A result of 0 or more is an exit status and ends the run; a negative one means the argument
    // is left for the table of options below.
    if (const int rc = tools::CommonOption(a, manuals::kOrdaCheck); rc >= 0)
      return rc;
    std::string v;
    const progdoc::Option *opt = tools::TakeOption(manuals::kOrdaCheck, argc, argv, &i, &v);
    if (opt == nullptr)
      return 2;
    const std::string_view name = opt->name;
    if (name == "--quiet") {
      o.quiet = true;
    } else if (name == "--day") {
      // The range alone would let through a number such as 2023400, whose day of the year is past
      // 366, so Tvcydok judges the date as well. A result of -1 from it is still accepted.
      std::optional<long> day = tools::ParseNumber(v, 1900001, 9999366);
      if (!day || Tvcydok(static_cast<int>(*day)) < -1)
        return Usage("--day needs a date YYYYDDD: " + v);
      o.cyd = static_cast<int>(*day);
    } else if (name == "--route") {
      tools::Route r;
      if (!tools::ParseRoute(v, &r))
        return Usage("--route needs GROUP=PROGRAM: " + v);
      o.routes.push_back(r);
      routed = true;
    } else if (name == "--default") {
      o.dflt = v;
    } else {
      return Usage("unknown option: " + a); // in the table, not handled here
    }
  }
  if (!routed)
    o.routes = tools::DefaultRoutes();
  // --day cannot leave 0 here, because its range starts at 1900001, so 0 safely stands for "not
  // given".
  if (o.cyd == 0 && Tvgetday(&o.cyd) != 0)
    return Usage("the clock cannot be read: give --day");
  return -1;
}

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/data/a.hdf" gives "/data". Both "a.hdf" and "/a.hdf" give an empty string, so a caller cannot
// tell the root from no directory at all.
std::string DirName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Owns a file list (tv/vec.h).
struct FileList {
  // Null means nothing to free. Copying is deleted because two owners would each release the same
  // list.
  char **vec = nullptr;
  FileList() = default;
  FileList(const FileList &) = delete;
  FileList &operator=(const FileList &) = delete;
  ~FileList() {
    if (vec != nullptr)
      VecOld(vec);
  }
};

// The problems found, in table order.
class Report {
public:
  void Add(int line, const std::string &dataset, const std::string &what) {
    problems_.push_back("line " + std::to_string(line) + (dataset.empty() ? "" : ": " + dataset) +
                        ": " + what);
  }
  size_t Count() const { return problems_.size(); }
  void Print() const {
    for (const std::string &p : problems_)
      std::printf("%s\n", p.c_str());
  }

private:
  std::vector<std::string> problems_;
};

// A list of names for a problem line: the first few, then how many more.
std::string Names(const std::vector<std::string> &names) {
  // With seven names the result is the first five, joined by commas, then " and 2 more".
  std::string out;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i)
    out += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > kNamesShown)
    out += " and " + std::to_string(names.size() - kNamesShown) + " more";
  return out;
}

// The words of a line the lookup does not read as the entries they look like: stray text,
// unknown or repeated keys, blanks around values, ';'.
void CheckLineShape(int line, const std::string &text, const T0DsEntry &e,
                    const std::string &dataset, Report &report) {
  // e.parsed serves as the offset in the text where parsing ended. A negative offset or one at the
  // end leaves nothing to report, and a rest without words passes silently.
  if (e.parsed >= 0 && static_cast<size_t>(e.parsed) < text.size() &&
      tools::HasWords(text.substr(static_cast<size_t>(e.parsed))))
    report.Add(line, dataset,
               "';' ends the line for the servers: \"" +
                   text.substr(static_cast<size_t>(e.parsed)) + "\" is never read");
  const TvArgList *list = T0argptr(e.handle);
  if (list == nullptr)
    return;
  // Group 0 holds the words that came without a key. From group 1 on, values[0] is the key and its
  // values start at values[1].
  const TvKwArg &positional = list->groups[0];
  for (int v = 0; v < positional.count; ++v)
    if (positional.values[v] != nullptr && tools::HasWords(positional.values[v]))
      report.Add(line, dataset,
                 std::string("text without a key is never read: \"") + positional.values[v] + "\"");
  // Holds just the keys that pass the checks below, so an unknown key written twice is reported as
  // unknown twice and not as repeated.
  std::set<std::string> seen;
  for (int g = 1; g < list->ngroups; ++g) {
    const TvKwArg &group = list->groups[g];
    if (group.count < 1 || group.values[0] == nullptr)
      continue;
    const std::string key = group.values[0];
    // A lone quote mark in the key's place marks quoted or braced text. It is no key, so the key
    // checks are skipped for it.
    if (key == "\"") {
      report.Add(line, dataset,
                 "quoted or braced text is never read as a value: \"" +
                     std::string(group.count > 1 && group.values[1] ? group.values[1] : "") + "\"");
      continue;
    }
    // For a key " MASK", lead is 1 and name becomes "MASK". For a key of blanks alone, lead is
    // npos and trimmed is empty; find_last_not_of then gives npos, npos + 1 wraps to 0, and name
    // is empty too.
    size_t lead = key.find_first_not_of(' ');
    const std::string trimmed = lead == std::string::npos ? "" : key.substr(lead);
    const std::string name = trimmed.substr(0, trimmed.find_last_not_of(' ') + 1);
    // A key of blanks alone is let through to the unknown-key check, since there is no name to
    // suggest for it.
    if (lead != 0 && lead != std::string::npos) {
      report.Add(line, dataset,
                 "a blank after a comma: the key is read as \"" + key + "\", not " + name +
                     (T0dskey(name.c_str()) ? " (its value is never read)" : ""));
      continue;
    }
    if (!T0dskey(name.c_str())) {
      report.Add(line, dataset, "unknown key " + name + " (its value is never read)");
      continue;
    }
    // insert reports false when the name is already there. The repeated key still goes on to the
    // value checks.
    if (!seen.insert(name).second)
      report.Add(line, dataset, "key " + name + " given twice: the servers read the first only");
    if (group.count > 1 && group.values[1] != nullptr) {
      const std::string value = group.values[1];
      const char *read = nullptr;
      // A lookup that succeeds but leaves read null, although the line holds text, shows that the
      // library takes this text as not given. The three branches exclude each other, so a value
      // with blanks at both ends is reported for the leading one alone.
      if (!value.empty() && T0argget(e.handle, name.c_str(), 1, &read) >= 0 && read == nullptr)
        report.Add(line, dataset,
                   "the value \"" + value + "\" of " + name +
                       " is the placeholder: the servers read it as not given");
      else if (!value.empty() && value.front() == ' ')
        report.Add(line, dataset,
                   "a blank after '=' of " + name + ": the value is read as \"" + value + "\"");
      else if (!value.empty() && value.back() == ' ')
        report.Add(line, dataset,
                   "a blank ends the value of " + name + ": it is read as \"" + value + "\"");
    }
    // Index 1 is the value the servers use. In "RT=A,B" the word B has no key of its own and lands
    // at index 2.
    for (int v = 2; v < group.count; ++v)
      if (group.values[v] != nullptr)
        report.Add(line, dataset,
                   std::string("\"") + group.values[v] +
                       "\" has no '=': it is read as a further "
                       "value of " +
                       name + " and never used");
  }
}

// The datasets served by korvanix: what the server reads from the directories of the mask
// and of the files, and the names it cannot recognise.
void CheckKorvanix(int line, const std::string &dataset, const std::string &mask,
                   const std::vector<std::string> &files, Report &report) {
  const std::string maskDir = DirName(mask);
  // Looks at the directory part alone, because periods in the file name itself are expected.
  if (maskDir.find('.') != std::string::npos)
    report.Add(line, dataset,
               "a directory of the mask holds a period: korvanix splits the whole path at "
               "periods, so it reads no satellite, date or time from the names");
  if (const char *mark = GranuleResolutionMark(maskDir.c_str()))
    report.Add(line, dataset,
               std::string("a directory of the mask holds the resolution mark ") + mark +
                   ": korvanix reads it from every path below");

  // A set, so a directory is reported once however many files it holds. The mask's own directory
  // is left out below because it has been checked above.
  std::set<std::string> dirs;
  std::vector<std::string> unknown, noResolution, changed;
  for (const std::string &path : files) {
    const std::string dir = DirName(path);
    if (dir != maskDir)
      dirs.insert(dir);
    // Each path is read twice, whole as the server sees it and by its base name alone. A
    // difference between the two results can come only from the directories.
    GranuleInfo full{}, name{};
    const int rc = GranuleInfoFromName(kSelf, path.c_str(), &full);
    if (rc == kGranuleNoSatellite) {
      unknown.push_back(BaseName(path));
      continue;
    }
    // Every failure other than a missing satellite is counted as a missing resolution.
    if (rc != kGranuleRecognised) {
      noResolution.push_back(BaseName(path));
      continue;
    }
    // A name that is recognised with its directories but not without them counts as changed too:
    // the directories then supply something the name lacks.
    if (GranuleInfoFromName(kSelf, BaseName(path).c_str(), &name) != kGranuleRecognised ||
        name.satellite != full.satellite || name.resFactor != full.resFactor ||
        name.cyd != full.cyd || name.hms != full.hms)
      changed.push_back(BaseName(path));
  }
  for (const std::string &dir : dirs) {
    // A directory with both a period and a resolution mark is reported for the period alone.
    if (dir.find('.') != std::string::npos)
      report.Add(line, dataset, "the directory " + dir + " holds a period");
    else if (const char *mark = GranuleResolutionMark(dir.c_str()))
      report.Add(line, dataset,
                 "the directory " + dir + " holds the resolution mark " + std::string(mark));
  }
  if (!unknown.empty())
    report.Add(line, dataset,
               std::to_string(unknown.size()) +
                   " file name(s) korvanix cannot recognise (no satellite; a listing that "
                   "reaches one ends with \"Invalid filename convention\"): " +
                   Names(unknown));
  if (!noResolution.empty())
    report.Add(line, dataset,
               std::to_string(noResolution.size()) +
                   " file name(s) without a resolution korvanix knows (a listing that reaches "
                   "one ends there): " +
                   Names(noResolution));
  if (!changed.empty())
    report.Add(line, dataset,
               std::to_string(changed.size()) +
                   " file(s) whose directories change what korvanix reads from the name: " +
                   Names(changed));
}

// One dataset line that the lookup can reach: mask, files and the checks of its server.
struct Row {
  int line;
  std::string dataset, server, mask;
  long files; // -1: not counted
};

// Works in a fixed order: choose the server, put the day into the mask, list the files, then run
// the server's own checks. Each step needs the result of the one before, and the row returned is
// printed even when problems were found.
Row CheckDataset(int line, const T0DsEntry &e, const std::string &dataset, const Options &o,
                 Report &report) {
  Row row{line, dataset, "", e.mask != nullptr ? e.mask : "", -1};
  const std::string group = e.group != nullptr ? e.group : "";
  // Just the program's base name is kept, so a route that gives a full path still compares equal
  // to "korvanix" below.
  row.server = BaseName(tools::ChooseProgram(o.routes, o.dflt, group));

  // Finds tokens written wholly in upper or wholly in lower case; a mixed form such as (Yyyy) does
  // not count as one.
  const bool tokens = row.mask.find("(YYYY)") != std::string::npos ||
                      row.mask.find("(yyyy)") != std::string::npos ||
                      row.mask.find("(DDD)") != std::string::npos ||
                      row.mask.find("(ddd)") != std::string::npos;
  // An A anywhere in RT is enough, alone or among other letters.
  const bool replaced = e.rt != nullptr && std::strchr(e.rt, 'A') != nullptr;
  if (tokens && !replaced)
    report.Add(line, dataset,
               "date tokens in the mask, but RT holds no A: the servers leave them in the mask");
  // The replacement writes into the string's own buffer, so size() does not follow a change of
  // length.
  if (replaced) // the day as a request's DAY would give it
    (void)T0CheckMaskReplace(o.cyd, kArgFromParse + 300, row.mask.data());
  // Cuts the string at its first null byte. Without this, a shortened mask would keep its old
  // size, and bytes after the terminator would count as part of it.
  row.mask.resize(std::strlen(row.mask.c_str()));

  // Returns with files still at -1, which the table prints as "-", and spares the dataset a second
  // report that nothing matches.
  if (row.mask.empty()) {
    report.Add(line, dataset, "no MASK: the dataset lists no file");
    return row;
  }
  FileList list;
  // The list belongs to FileList and is released on return; the loop below copies the names into
  // strings and accepts a null list as an empty one.
  list.vec = T0GetMaskFileList(row.mask.c_str());
  std::vector<std::string> files;
  // For korvanix, files that GranuleListed answers 0 for are dropped, so they neither count nor
  // get their names checked. Other servers keep every match.
  for (char **f = list.vec; f != nullptr && *f != nullptr; ++f)
    if (row.server != "korvanix" || GranuleListed(*f) != 0)
      files.push_back(*f);
  row.files = static_cast<long>(files.size());
  // The day is named only when it really went into the mask, since otherwise another --day would
  // give the same result.
  if (files.empty())
    report.Add(line, dataset,
               "the mask matches no file" +
                   (replaced && tokens ? " on day " + std::to_string(o.cyd) : std::string()));
  // Runs for an empty list as well, because the checks on the mask's directory need no files.
  if (row.server == "korvanix")
    CheckKorvanix(line, dataset, row.mask, files, report);
  return row;
}

// Reads the whole table before it prints rows or problems, so the rows come first and the problems
// follow in the order they were found.
int Main(int argc, char **argv) {
  Options o;
  const int rc = ParseOptions(argc, argv, o);
  if (rc >= 0)
    return rc;

  // Has to come before the path is asked for, since the redirection it loads can decide which
  // table that is.
  initblok_(nullptr); // the redirection table LWPATH.NAM, as the servers load it
  bool redirected = false;
  const std::string path = tools::DatasetTablePath(&redirected);
  if (path.empty()) {
    std::fprintf(stderr, "orda-check: RESOLV.SRV cannot be found (set TVPATH or LWPATH.NAM)\n");
    return 2;
  }
  // fclose runs on each way out of Main and is not called for a null pointer. The "e" in the mode
  // sets close-on-exec.
  std::unique_ptr<FILE, int (*)(FILE *)> table(std::fopen(path.c_str(), "re"), std::fclose);
  if (!table) {
    std::fprintf(stderr, "orda-check: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  if (!o.quiet)
    std::printf("table %s (%s), day %d\n", path.c_str(),
                redirected ? "redirected by LWPATH.NAM" : "found along TVPATH", o.cyd);

  Report report;
  std::vector<Row> rows;
  std::map<std::pair<std::string, std::string>, int> defined; // dataset -> its first line
  int stoppedAt = 0; // the line where the lookup stops, 0 when it reads the whole table
  // Called for each line read. A return in here ends the work on that line only, so lines after a
  // bad one are still checked. The order of the tests matters: shape first, then name,
  // reachability, duplicates, and the files last.
  tools::ReadDatasetTable(table.get(), [&](const tools::TableLine &t) {
    const int line = t.line;
    // Only the first part of an overlong line is reported; the later pieces have t.piece set and
    // would repeat the same problem.
    if (t.cut && !t.piece)
      report.Add(line, "",
                 "longer than " + std::to_string(kDsLineChars) +
                     " characters: the servers read the rest as a line of its own");
    const T0DsEntry &e = *t.entry;
    const int read = t.read;
    if (read == kDsBadLine) {
      report.Add(line, "",
                 "the line does not parse (an unbalanced quote): the lookup stops here, so "
                 "no dataset on a later line is ever found");
      // Keeps the first bad line, because the lookup gets no further than that one.
      if (stoppedAt == 0)
        stoppedAt = line;
      return;
    }
    const std::string group = e.group != nullptr ? e.group : "";
    const std::string descriptor = e.descriptor != nullptr ? e.descriptor : "";
    // Text for the messages only. Duplicates are compared as a pair, so group "A B" without a
    // descriptor stays apart from group "A" with descriptor "B".
    const std::string dataset = group + (descriptor.empty() ? "" : " " + descriptor);
    // Done before the returns below, so lines without a name or past the stopping point have their
    // shape checked too.
    CheckLineShape(line, t.text, e, dataset, report);
    if (group.empty()) {
      report.Add(line, "", "no N1: the line names no dataset");
      return;
    }
    if (stoppedAt != 0) {
      report.Add(line, dataset,
                 "never found: the lookup stops at line " + std::to_string(stoppedAt));
      return;
    }
    // emplace leaves an existing entry alone, so at->second is still the first line. Lines past
    // the stopping point returned above and never count as definitions.
    auto [at, fresh] = defined.emplace(std::make_pair(group, descriptor), line);
    if (!fresh) {
      report.Add(line, dataset,
                 "defined again (first on line " + std::to_string(at->second) +
                     "): this line is never used");
      return;
    }
    // A bad R1 or R2 does not end the work here: the mask and files are still checked, so one run
    // shows all the problems of the line.
    if (read == kDsBadR1 || read == kDsBadR2)
      report.Add(line, dataset,
                 std::string(read == kDsBadR1 ? "R1" : "R2") +
                     " is not an integer: every request for the dataset fails with status " +
                     std::to_string(read));
    else if (read != 0)
      report.Add(line, dataset,
                 "the line cannot be read whole (status " + std::to_string(read) + ")");
    rows.push_back(CheckDataset(line, e, dataset, o, report));
  });

  if (!o.quiet) {
    std::printf("%5s  %-20s %-10s %7s  %s\n", "LINE", "DATASET", "SERVER", "FILES", "MASK");
    for (const Row &r : rows)
      std::printf("%5d  %-20s %-10s %7s  %s\n", r.line, r.dataset.c_str(),
                  r.server.empty() ? "-" : r.server.c_str(),
                  r.files < 0 ? "-" : std::to_string(r.files).c_str(), r.mask.c_str());
  }
  // Printed under --quiet too, which drops the heading, the rows and the final count.
  report.Print();
  if (!o.quiet)
    std::printf("%zu problem(s)\n", report.Count());
  // Output is buffered, so a failed write may first show here. The status is then 2, because 0 or
  // 1 would vouch for a report that did not get out.
  if (std::fflush(stdout) != 0)
    return 2;
  return report.Count() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    // A plain literal through fputs, so the message needs no new string when memory has run out.
    std::fputs("orda-check: out of memory\n", stderr);
    return 2;
  }
}
