// sitecheck.cpp - the checks of a site shared by orda-check and orda-launch --check
// (sitecheck.h): the dataset table, the redirection table and the directories the servers write
// into. Exports the functions of sitecheck.h; everything else is file-local. Findings own their
// texts.
#include "sitecheck.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "granule.h"
#include "scanindex.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/dataset.h"
#include "tv/filemask.h"
#include "tv/pathname.h"
#include "tv/service.h"
#include "tv/vec.h"

namespace sitecheck {

namespace {

// Files listed by name under a problem before the rest are only counted.
constexpr size_t kNamesShown = 5;

// The self-name granule recognition writes into trace lines (the trace is off here).
constexpr const char *kSelf = "ORDACHCK";

// The library's reader of LWPATH.NAM takes the first 80 characters of a line
// (lib/files/pathname.cpp).
constexpr size_t kRedirLineChars = 80;

// A path without a slash comes back whole, and one ending in a slash gives an empty name.
// "/usr/bin/korvanix" gives "korvanix", the form CheckDataset compares server names in.
std::string BaseName(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directories of a path before its last name ("" for a bare name).
std::string DirName(const std::string &path) {
  // A file right under the root, such as "/a.b", gives "" as well, because its slash is at
  // position 0. The result serves for comparing and searching text; Parent gives the form that can
  // be handed to a system call.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The directory a file of path lies in ("." for a bare name, "/" at the top).
std::string Parent(const std::string &path) {
  // The slash at position 0 needs its own case: cutting there would leave an empty path, which
  // lstat and stat reject.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Owns a file list (tv/vec.h).
struct FileList {
  // The destructor hands the list to VecOld, so the strings must be copied out before the object
  // goes. Copying is deleted because two owners would release the same list twice.
  char **vec = nullptr;
  FileList() = default;
  FileList(const FileList &) = delete;
  FileList &operator=(const FileList &) = delete;
  ~FileList() {
    if (vec != nullptr)
      VecOld(vec);
  }
};

// The findings about the lines of one table file.
class Report {
public:
  // Keeps a reference to the path and a bare pointer to the findings, so both must outlive the
  // report. A temporary string passed as path would leave path_ dangling.
  Report(const std::string &path, Findings *findings) : path_(path), findings_(findings) {}
  // An empty dataset drops the "dataset: " prefix, for lines whose dataset is not known.
  void Add(int line, const std::string &dataset, const std::string &what) {
    findings_->Problem(path_, line, (dataset.empty() ? "" : dataset + ": ") + what);
  }
  void Note(int line, const std::string &dataset, const std::string &what) {
    findings_->Note(path_, line, (dataset.empty() ? "" : dataset + ": ") + what);
  }

private:
  const std::string &path_;
  Findings *findings_;
};

// ENXIO gets its own words because the system's text for it would not tell the reader that the
// path names something other than a regular file.
std::string OpenError(int e) { return e == ENXIO ? "not a regular file" : std::strerror(e); }

// TVPATH as the servers read it: its value and the directories it names.
std::string TvpathValue() {
  // An unset variable and one set to an empty string give different texts: the first names the
  // working directory, the second shows as a pair of quotes.
  const char *v = std::getenv("TVPATH");
  return v == nullptr ? "(not set: the working directory)" : "\"" + tools::EscapeText(v) + "\"";
}

// Both a null list and an empty one give an empty vector, which Joined then shows as "none". The
// names are copied into strings of their own.
std::vector<std::string> TvpathDirectories() {
  std::vector<std::string> dirs;
  for (char **d = TVPATHvec(); d != nullptr && *d != nullptr; ++d)
    dirs.push_back(*d);
  return dirs;
}

std::string Joined(const std::vector<std::string> &items) {
  std::string out;
  for (const std::string &s : items)
    out += (out.empty() ? "" : ", ") + tools::EscapeText(s);
  return out.empty() ? "none" : out;
}

// A list of names for a problem line: the first few, then how many more.
std::string Names(const std::vector<std::string> &names) {
  // With seven names the result is the first five, separated by commas, then " and 2 more"; with
  // five or fewer nothing is added.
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
  // e.parsed is used as the offset in the text where parsing ended. The sign is tested before the
  // cast, since a negative value would turn into a huge offset. A tail without words is not
  // reported.
  if (e.parsed >= 0 && static_cast<size_t>(e.parsed) < text.size() &&
      tools::HasWords(text.substr(static_cast<size_t>(e.parsed))))
    report.Add(line, dataset,
               "';' ends the line for the servers: \"" +
                   text.substr(static_cast<size_t>(e.parsed)) + "\" is never read");
  // The parsed list is walked by position: group 0 holds words without a key, and in each later
  // group values[0] is the key, values[1] its value and anything from values[2] on is surplus.
  const TvArgList *list = T0argptr(e.handle);
  if (list == nullptr)
    return;
  const TvKwArg &positional = list->groups[0];
  for (int v = 0; v < positional.count; ++v)
    if (positional.values[v] != nullptr && tools::HasWords(positional.values[v]))
      report.Add(line, dataset,
                 std::string("text without a key is never read: \"") + positional.values[v] + "\"");
  // Holds the known keys met so far on this line. Keys rejected further up in the loop never get
  // in, so a misspelt or blank-led key does not make a later correct one count as a repeat.
  std::set<std::string> seen;
  for (int g = 1; g < list->ngroups; ++g) {
    const TvKwArg &group = list->groups[g];
    if (group.count < 1 || group.values[0] == nullptr)
      continue;
    const std::string key = group.values[0];
    // A group whose key is a lone quote character carries quoted or braced text, not a key, so it
    // is reported here before the key tests could call it unknown.
    if (key == "\"") {
      report.Add(line, dataset,
                 "quoted or braced text is never read as a value: \"" +
                     std::string(group.count > 1 && group.values[1] ? group.values[1] : "") + "\"");
      continue;
    }
    // Blanks are stripped from both ends only to find which key was meant. For "  MASK " lead is
    // 2, trimmed is "MASK " and name is "MASK". A key of blanks alone gives npos and an empty
    // name; substr must not be called with npos, which would throw.
    size_t lead = key.find_first_not_of(' ');
    const std::string trimmed = lead == std::string::npos ? "" : key.substr(lead);
    const std::string name = trimmed.substr(0, trimmed.find_last_not_of(' ') + 1);
    // A leading blank ends the checks of this group, since the servers see a different key. The
    // note about the unread value is added only when the stripped name is a known key; otherwise
    // the key would be of no use even without the blank.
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
    // insert reports false in second when the name was already there. The loop goes on after a
    // repeat, so the value of the repeated key is still checked for blanks and surplus words.
    if (!seen.insert(name).second)
      report.Add(line, dataset, "key " + name + " given twice: the servers read the first only");
    if (group.count > 1 && group.values[1] != nullptr) {
      const std::string value = group.values[1];
      const char *read = nullptr;
      // T0argget succeeding with a null result while the list holds a non-empty value means the
      // value counts as not given. This test comes first and the others are chained with else, so
      // one value brings at most one finding: one with blanks at both ends is reported for the
      // leading blank only.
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
    // Starts at 2 because values[0] is the key and values[1] the value checked above; each surplus
    // word gets its own finding.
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
  // The mask arrives with its date tokens already replaced, so this is the directory text that
  // real paths are compared with below.
  const std::string maskDir = DirName(mask);
  if (maskDir.find('.') != std::string::npos)
    report.Add(line, dataset,
               "a directory of the mask holds a period: korvanix splits the whole path at "
               "periods, so it reads no satellite, date or time from the names");
  if (const char *mark = GranuleResolutionMark(maskDir.c_str()))
    report.Add(line, dataset,
               std::string("a directory of the mask holds the resolution mark ") + mark +
                   ": korvanix reads it from every path below");

  // A set, so a directory holding hundreds of files is reported once. The mask's own directory is
  // left out because the tests above have already covered it; what remains are directories that
  // differ from it in text, such as those matched by a wildcard.
  std::set<std::string> dirs;
  std::vector<std::string> unknown, noResolution, changed;
  for (const std::string &path : files) {
    const std::string dir = DirName(path);
    if (dir != maskDir)
      dirs.insert(dir);
    GranuleInfo full{}, name{};
    // The whole path is recognised first, as the server does it. A file ends up in one of the
    // lists at most: the first two cases leave the loop body early, so changed holds only files
    // whose full path was recognised.
    const int rc = GranuleInfoFromName(kSelf, path.c_str(), &full);
    if (rc == kGranuleNoSatellite) {
      unknown.push_back(BaseName(path));
      continue;
    }
    if (rc != kGranuleRecognised) {
      noResolution.push_back(BaseName(path));
      continue;
    }
    // Recognising the bare name again shows what the directories contributed. If that fails, or
    // yields another satellite, resolution, day or time, the full path was read differently from
    // the name alone.
    if (GranuleInfoFromName(kSelf, BaseName(path).c_str(), &name) != kGranuleRecognised ||
        name.satellite != full.satellite || name.resFactor != full.resFactor ||
        name.cyd != full.cyd || name.hms != full.hms)
      changed.push_back(BaseName(path));
  }
  // The period is tested first and the mark only without one, so a directory with both is reported
  // once, for the period.
  for (const std::string &dir : dirs) {
    if (dir.find('.') != std::string::npos)
      report.Add(line, dataset, "the directory " + dir + " holds a period");
    else if (const char *mark = GranuleResolutionMark(dir.c_str()))
      report.Add(line, dataset,
                 "the directory " + dir + " holds the resolution mark " + std::string(mark));
  }
  // One finding covers all files of a kind: the count is exact, while Names limits how many are
  // spelled out.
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

Row CheckDataset(int line, const T0DsEntry &e, const std::string &dataset, const TableOptions &o,
                 Report &report) {
  // The file count starts at -1, meaning not counted. It keeps that value when the line has no
  // mask, which sets such a row apart from one whose mask was tried and matched 0 files.
  Row row{line, dataset, "", e.mask != nullptr ? e.mask : "", -1};
  const std::string group = e.group != nullptr ? e.group : "";
  // Only the last part of the chosen program's path is kept, so the comparisons with "korvanix"
  // below hold wherever the program is installed.
  row.server = BaseName(tools::ChooseProgram(o.routes, o.dflt, group));

  // Only all-capital or all-small tokens count; a mixed spelling such as "(Yyyy)" is treated as
  // plain text.
  const bool tokens = row.mask.find("(YYYY)") != std::string::npos ||
                      row.mask.find("(yyyy)") != std::string::npos ||
                      row.mask.find("(DDD)") != std::string::npos ||
                      row.mask.find("(ddd)") != std::string::npos;
  // An A anywhere in RT is enough, whatever other letters stand beside it.
  const bool replaced = e.rt != nullptr && std::strchr(e.rt, 'A') != nullptr;
  if (tokens && !replaced)
    report.Add(line, dataset,
               "date tokens in the mask, but RT holds no A: the servers leave them in the mask");
  if (replaced) // the day as a request's DAY would give it
    (void)T0CheckMaskReplace(o.cyd, kArgFromParse + 300, row.mask.data());
  // The replacement writes into the string's own buffer through a char pointer, so the string does
  // not notice a shorter result. Cutting at the first NUL brings size() back in step; without it,
  // old characters would stay behind the NUL and the test for an empty mask and later searches
  // would see them.
  row.mask.resize(std::strlen(row.mask.c_str()));

  // The row is still returned, with its server filled in, so the caller's table shows the dataset
  // although nothing was listed.
  if (row.mask.empty()) {
    report.Add(line, dataset, "no MASK: the dataset lists no file");
    return row;
  }
  FileList list;
  list.vec = T0GetMaskFileList(row.mask.c_str());
  std::vector<std::string> files;
  // For korvanix only files that GranuleListed accepts are kept, so row.files counts what that
  // server would list, which can be fewer than the mask matches.
  for (char **f = list.vec; f != nullptr && *f != nullptr; ++f)
    if (row.server != "korvanix" || GranuleListed(*f) != 0)
      files.push_back(*f);
  row.files = static_cast<long>(files.size());
  // All four conditions are needed for a mere note. With RT holding A, a mask with "(DDD)" and no
  // day given, an empty result sets needsDay; the same line checked with a given day is a problem,
  // since the user asked about that day.
  if (files.empty() && replaced && tokens && !o.dayGiven) {
    // A mask with date tokens reaches the files of the day a request names: none on the day
    // of the check is no fault.
    row.needsDay = true;
    report.Note(line, dataset,
                "needs DAY: the mask has date tokens (no file on day " + std::to_string(o.cyd) +
                    "; give --day to check another)");
  } else if (files.empty()) {
    report.Add(line, dataset,
               "the mask matches no file" +
                   (replaced && tokens ? " on day " + std::to_string(o.cyd) : std::string()));
  }
  // Runs even when no file matched, because the directory part of the mask can be judged without
  // files.
  if (row.server == "korvanix")
    CheckKorvanix(line, dataset, row.mask, files, report);
  return row;
}

// The table LWPATH.NAM the servers load (along TVPATH), empty when there is none.
std::string RedirTablePath() {
  const char *found = T0tvpath("LWPATH.NAM");
  return found != nullptr ? found : "";
}

// The line of LWPATH.NAM whose entry the library matched for name (0 when unknown): the n-th
// entry kept is the n-th line kept.
int RedirLineOf(const char *name, const std::vector<RedirLine> &lines) {
  // The match is found in the library's own list and turned into a position, which is then counted
  // off among the parsed lines. This holds only while ParseRedirLine keeps and drops the same
  // lines as the library.
  const T0RedirEntry *list = T0getredirects();
  const T0RedirEntry *hit = T0redirect_match(list, name);
  if (hit == nullptr)
    return 0;
  size_t index = 0;
  for (const T0RedirEntry *e = list; e != hit; e = T0getrednext(e))
    ++index;
  size_t kept = 0;
  for (const RedirLine &l : lines)
    if (!l.comment && l.ignored.empty() && kept++ == index)
      return l.line;
  return 0;
}

// Who may write into a directory besides its owner: a text naming the class, empty when
// nobody else (or the sticky bit keeps others from replacing each other's files).
std::string OthersWrite(const struct stat &st) {
  // The sticky bit is tested first, so mode 1777 gives an empty text while 0777 is reported. Write
  // access for everybody is named before that of the group, being the wider one.
  if ((st.st_mode & S_ISVTX) != 0)
    return "";
  if ((st.st_mode & S_IWOTH) != 0)
    return "writable by every account";
  if ((st.st_mode & S_IWGRP) != 0) {
    // A group id without an entry in the group database is shown as its number.
    const struct group *g = ::getgrgid(st.st_gid);
    return "writable by the group " +
           (g != nullptr ? tools::EscapeText(g->gr_name) : std::to_string(st.st_gid));
  }
  return "";
}

// The owner of a file for a message: "name (uid N)".
std::string OwnerText(uid_t uid) {
  // The entry belongs to the C library and a later lookup may overwrite it, so the name is copied
  // into the result at once. An id without an account shows as "?" with its number.
  const struct passwd *pw = ::getpwuid(uid);
  return (pw != nullptr ? tools::EscapeText(pw->pw_name) : std::string("?")) + " (uid " +
         std::to_string(uid) + ")";
}

// Checks the directory dir where the servers will keep the file name, and the file itself
// (file: its path). whereFile/whereLine: the source of the place, for the messages.
void CheckPlace(const char *name, const std::string &file, const std::string &how,
                const std::string &whereFile, int whereLine, Findings *findings) {
  const std::string dir = Parent(file);
  const std::string edir = tools::EscapeText(dir);
  const std::string lead = std::string(name) + " goes to " + edir + " (" + how + "): ";
  struct stat lst {
  }, st{};
  // lstat describes the name itself and stat what it leads to. A dangling link passes the first
  // and fails the second with ENOENT, so it is reported as a directory that does not exist.
  if (::lstat(dir.c_str(), &lst) != 0 || ::stat(dir.c_str(), &st) != 0) {
    findings->Problem(whereFile, whereLine,
                      lead + "the directory " +
                          (errno == ENOENT ? "does not exist" : std::string(std::strerror(errno))) +
                          ": the servers cannot write " + name);
    return;
  }
  // Only a note, and the checks go on: st already describes the link's target, so type, mode and
  // owner below are those of the real directory.
  if (S_ISLNK(lst.st_mode)) {
    char target[4096];
    // readlink does not end its text with a NUL, so one byte is held back for it. A failed call
    // returns -1 and the target is then shown as empty.
    const ssize_t n = ::readlink(dir.c_str(), target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    findings->Note(whereFile, whereLine,
                   lead + "the directory is a symbolic link to " + tools::EscapeText(target) +
                       " (checked there; whoever can change the link can move " + name + ")");
  }
  if (!S_ISDIR(st.st_mode)) {
    findings->Problem(whereFile, whereLine,
                      lead + "not a directory: the servers cannot write " + name);
    return;
  }
  // Creating a file takes both write and search permission on the directory. The mode is printed
  // as three octal digits, one for each group of three bits: 0750 gives 7, 5 and 0. The function
  // does not return here, so a directory that is also open to others gets a second finding.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    findings->Problem(whereFile, whereLine,
                      lead + "the directory is not writable by " + CurrentUser() + " (owner " +
                          OwnerText(st.st_uid) + ", mode " + std::to_string((st.st_mode >> 6) & 7) +
                          std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                          "): the servers cannot write " + name);
  if (const std::string others = OthersWrite(st); !others.empty())
    findings->Problem(whereFile, whereLine,
                      lead + "the directory is " + others +
                          " without the sticky bit: another account could replace " + name);
  // lstat again, so that a symbolic link in the file's place is seen as a link and fails the
  // regular-file test below, even when it points to a regular file.
  struct stat fst {};
  if (::lstat(file.c_str(), &fst) != 0)
    return; // made by the first server that writes it
  // The index is judged by ScanIndex::Distrust, whose non-empty text is the reason for refusing
  // it; other files get the plain type and write tests instead.
  if (std::strcmp(name, kScanIndexName) == 0) {
    if (const std::string why = ScanIndex::Distrust(file); !why.empty())
      findings->Problem(whereFile, whereLine,
                        lead + "the servers running as " + CurrentUser() +
                            " would not use the index: " + tools::EscapeText(why));
  } else if (!S_ISREG(fst.st_mode)) {
    findings->Problem(whereFile, whereLine,
                      lead + tools::EscapeText(file) + " is not a regular file");
  } else if (::access(file.c_str(), W_OK) != 0) {
    findings->Problem(whereFile, whereLine,
                      lead + tools::EscapeText(file) + " is not writable by " + CurrentUser() +
                          " (owner " + OwnerText(fst.st_uid) + ")");
  }
}

// Where the servers keep name: through LWPATH.NAM, else found along TVPATH, else in the first
// writable TVPATH directory; then the checks of CheckPlace.
void CheckNamedFile(const char *name, const std::string &redirPath,
                    const std::vector<RedirLine> &redirLines, Findings *findings) {
  // The order decides the place: a redirection wins over a file that already exists along TVPATH,
  // and only when neither applies is a new place chosen. Each case passes a different source to
  // CheckPlace, so the finding points at the table line, the file found or TVPATH.
  if (T0redirect(name) != nullptr) {
    const char *path = Tvpathname(name);
    CheckPlace(name, path != nullptr ? path : "", "redirected by LWPATH.NAM", redirPath,
               RedirLineOf(name, redirLines), findings);
    return;
  }
  const char *found = T0tvpath(name);
  if (found != nullptr) {
    const std::string path = found;
    CheckPlace(name, path, "found along TVPATH", path, 0, findings);
    return;
  }
  const char *path = Tvpathname(name);
  // With no redirection and no file found, a null path here means no directory can take the file.
  // There is then no place to check, so the finding shows the TVPATH value and its directories.
  if (path == nullptr) {
    findings->Problem("TVPATH", 0,
                      std::string(name) + " has no place: no TVPATH directory is writable by " +
                          CurrentUser() + " (TVPATH " + TvpathValue() + ": " +
                          Joined(TvpathDirectories()) + ")");
    return;
  }
  const std::string made = path;
  CheckPlace(name, made, "the first TVPATH directory writable by " + CurrentUser(), "TVPATH", 0,
             findings);
}

} // namespace

// Reads one line by the rules of the library's reader (lib/files/pathname.cpp): the first 80
// characters; blank lines and lines starting with '"' are comments; a pattern, then a
// directory of at most kRedirMaxDirectory characters; the pattern's base (before its first
// period) of 1 to kRedirMaxPattern characters, its extension cut after three characters.
RedirLine ParseRedirLine(int number, const std::string &whole) {
  // Of the result's texts, ignored means the library drops the line and cut means the line stays
  // in use but is read shortened. Callers depend on this: RedirLineOf and CheckRedirections count
  // a line with only cut set as a kept entry.
  RedirLine r;
  r.line = number;
  std::string line = whole;
  if (line.size() > kRedirLineChars) {
    r.cut = "longer than " + std::to_string(kRedirLineChars) +
            " characters: the servers read the first " + std::to_string(kRedirLineChars) + " only";
    // The cut comes before the splitting, so pattern and directory are taken from what the servers
    // see. In a line of 95 characters the last 15 play no part.
    line.resize(kRedirLineChars);
  }
  const size_t p0 = line.find_first_not_of(' ');
  if (p0 == std::string::npos || line[p0] == '"') {
    r.comment = true; // however long: nothing of it is read
    r.cut.clear();
    return r;
  }
  // Only the space character separates words; a tab would become part of one. For "SERVER.LOG
  // /logs x", p0 is 0, p1 is 10 and d0 is 12: the pattern is "SERVER.LOG", the directory "/logs",
  // and the "x" after it is dropped.
  const size_t p1 = line.find(' ', p0);
  r.pattern = line.substr(p0, p1 == std::string::npos ? p1 : p1 - p0);
  const size_t d0 = p1 == std::string::npos ? p1 : line.find_first_not_of(' ', p1);
  if (d0 == std::string::npos) {
    r.ignored = "names no directory after the pattern " + tools::EscapeText(r.pattern);
    return r;
  }
  const size_t d1 = line.find(' ', d0);
  r.directory = line.substr(d0, d1 == std::string::npos ? d1 : d1 - d0);
  // Without a period dot is npos and the whole pattern is the base. For "ABC.TEXT" dot is 3 and
  // the extension has 8 - 3 - 1 = 4 characters, so the message shows "ABC.TEX"; r.pattern itself
  // keeps the full text.
  const size_t dot = r.pattern.find('.');
  const std::string base = r.pattern.substr(0, dot);
  if (r.directory.size() > static_cast<size_t>(kRedirMaxDirectory))
    r.ignored = "the directory is " + std::to_string(r.directory.size()) +
                " characters long; the servers take at most " + std::to_string(kRedirMaxDirectory);
  else if (base.empty() || base.size() > static_cast<size_t>(kRedirMaxPattern))
    r.ignored = "the pattern " + tools::EscapeText(r.pattern) + " has a name of " +
                std::to_string(base.size()) +
                " characters before its period; the servers take 1 to " +
                std::to_string(kRedirMaxPattern);
  else if (dot != std::string::npos && r.pattern.size() - dot - 1 > 3)
    r.cut = "the extension of " + tools::EscapeText(r.pattern) +
            " is cut after three characters: the servers match " +
            tools::EscapeText(r.pattern.substr(0, dot + 4));
  return r;
}

// The lines of the redirection table at path as the library reads them (lines end at LF; a
// NUL byte is kept as a character). False with *why when it cannot be read.
bool ReadRedirLines(const std::string &path, std::vector<RedirLine> *lines, std::string *why) {
  // The pointer closes the file on every way out, including the early returns.
  std::unique_ptr<FILE, int (*)(FILE *)> in(tools::OpenRegularFile(path), std::fclose);
  if (!in) {
    *why = OpenError(errno);
    return false;
  }
  std::string line;
  int number = 0;
  // The second half of the condition lets a last line without LF through once: c is EOF, the line
  // is parsed, and the break ends the loop. A file ending in LF adds no empty line, while blank
  // lines in between are stored and keep the numbering right. c must be an int, or a byte of value
  // 255 could pass for EOF.
  for (int c; (c = std::fgetc(in.get())) != EOF || !line.empty();) {
    if (c != EOF && c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    lines->push_back(ParseRedirLine(++number, line));
    line.clear();
    if (c == EOF)
      break;
  }
  // fgetc returns EOF for a read error as well as at the end, so the two are told apart here.
  // Lines read before the error stay in *lines although the result is false.
  if (std::ferror(in.get())) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

// Notes are left out of the count, so a result of 0 can go with a list that is not empty.
size_t Findings::Problems() const {
  size_t n = 0;
  for (const Finding &f : list_)
    n += f.problem ? 1 : 0;
  return n;
}

std::string Format(const Finding &f) {
  return (f.problem ? "" : "note: ") + tools::EscapeText(f.file) +
         (f.line > 0 ? " line " + std::to_string(f.line) : std::string()) + ": " + f.what;
}

void Print(FILE *out, const Findings &findings, bool notes) {
  for (const Finding &f : findings.All())
    if (f.problem || notes)
      std::fprintf(out, "%s\n", Format(f).c_str());
}

// The caller must close the file returned. A null result comes with one problem added, which
// TableWarning uses; *path and *redirected are set by the lookup before either outcome.
FILE *OpenDatasetTable(std::string *path, bool *redirected, Findings *findings) {
  *path = tools::DatasetTablePath(redirected);
  if (path->empty()) {
    findings->Problem("TVPATH", 0,
                      "RESOLV.SRV is not found: TVPATH " + TvpathValue() + " (" +
                          Joined(TvpathDirectories()) +
                          ") holds none and no directory of it is writable");
    return nullptr;
  }
  FILE *f = tools::OpenRegularFile(*path);
  if (f != nullptr)
    return f;
  // errno is saved at once, because building the message calls functions that may change it.
  const int e = errno;
  // Only a missing file without a redirection is described as a failed search along TVPATH. A
  // missing file that LWPATH.NAM points to is reported under its own path, so the reader looks at
  // the redirection.
  if (e == ENOENT && !*redirected)
    findings->Problem(*path, 0,
                      "RESOLV.SRV is not found along TVPATH " + TvpathValue() + " (looked in " +
                          Joined(TvpathDirectories()) + "): every request fails");
  else
    findings->Problem(*path, 0,
                      std::string("the dataset table cannot be read") +
                          (*redirected ? " (redirected by LWPATH.NAM)" : "") + ": " + OpenError(e) +
                          ": every request fails");
  return nullptr;
}

std::vector<Row> CheckDatasetTable(FILE *table, const std::string &path, const TableOptions &o,
                                   Findings *findings) {
  Report report(path, findings);
  std::vector<Row> rows;
  // The key is the pair, not the joined text, so group "A B" without a descriptor and group "A"
  // with descriptor "B" stay distinct although both are shown as "A B".
  std::map<std::pair<std::string, std::string>, int> defined; // dataset -> its first line
  int stoppedAt = 0; // the line where the lookup stops, 0 when it reads the whole table
  // The callback runs once per table line and returns early for lines that can serve no request,
  // so only lines the lookup could use get a row. The shape check comes before those returns,
  // except for a line that did not parse.
  tools::ReadDatasetTable(table, [&](const tools::TableLine &t) {
    const int line = t.line;
    // Only the start of an overlong line is reported; the pieces that follow from it carry the
    // piece mark and would otherwise repeat the finding.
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
      if (stoppedAt == 0)
        stoppedAt = line;
      return;
    }
    const std::string group = e.group != nullptr ? e.group : "";
    const std::string descriptor = e.descriptor != nullptr ? e.descriptor : "";
    const std::string dataset = group + (descriptor.empty() ? "" : " " + descriptor);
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
    // emplace leaves an existing entry alone, so at->second is still the first line when fresh is
    // false. Lines after the stop never get this far and cannot count as a first definition.
    auto [at, fresh] = defined.emplace(std::make_pair(group, descriptor), line);
    if (!fresh) {
      report.Add(line, dataset,
                 "defined again (first on line " + std::to_string(at->second) +
                     "): this line is never used");
      return;
    }
    // These findings do not end the checks: the mask is still tried and the dataset still gets its
    // row.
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
  return rows;
}

void CheckRedirections(Findings *findings) {
  // The library passes over a name along TVPATH that is not a regular file (a FIFO is never
  // opened): the site's redirections are then silently not those written.
  for (const std::string &dir : TvpathDirectories()) {
    // stat follows links, so a link to a regular file passes. A directory without the table is the
    // normal case and gives no finding.
    const std::string planted = dir + "/LWPATH.NAM";
    struct stat st {};
    if (::stat(planted.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      findings->Problem(planted, 0,
                        "cannot be read (not a regular file): the servers run without "
                        "redirections");
  }
  const std::string path = RedirTablePath();
  if (path.empty())
    return;
  std::vector<RedirLine> lines;
  std::string why;
  if (!ReadRedirLines(path, &lines, &why)) {
    findings->Problem(path, 0,
                      "cannot be read (" + why + "): the servers run without redirections");
    return;
  }
  // Counts only lines the library would keep. Comments and ignored lines are passed over before
  // the count, so they do not use up any of the allowed entries.
  int kept = 0;
  for (const RedirLine &l : lines) {
    // Comes before the comment test without harm to comments, since ParseRedirLine clears cut for
    // them. A line can be reported here and again below for its directory.
    if (!l.cut.empty())
      findings->Problem(path, l.line, l.cut);
    if (l.comment)
      continue;
    if (!l.ignored.empty()) {
      findings->Problem(path, l.line, l.ignored + ": the servers ignore the line");
      continue;
    }
    if (++kept > kRedirMaxEntries) {
      findings->Problem(path, l.line,
                        "beyond the " + std::to_string(kRedirMaxEntries) +
                            " lines the servers keep: ignored");
      continue;
    }
    struct stat st {};
    const std::string edir = tools::EscapeText(l.directory);
    // front() needs a directory that is not empty; ParseRedirLine sets one on every line that is
    // neither a comment nor ignored, and the others have been skipped by now. A relative directory
    // is still looked up below, from the working directory of this process.
    if (l.directory.front() != '/')
      findings->Problem(path, l.line,
                        "the directory " + edir +
                            " is relative: it depends on the servers' working directory");
    if (::stat(l.directory.c_str(), &st) != 0)
      findings->Problem(path, l.line,
                        "the directory " + edir + " of " + tools::EscapeText(l.pattern) + ": " +
                            (errno == ENOENT ? "does not exist" : std::strerror(errno)));
    else if (!S_ISDIR(st.st_mode))
      findings->Problem(path, l.line, edir + " is not a directory");
  }
}

void CheckWriteDirectories(Findings *findings) {
  const std::string redirPath = RedirTablePath();
  std::vector<RedirLine> redirLines;
  std::string why;
  // A failed read is not reported here because CheckRedirections reports it. The lines serve only
  // to put a line number on a finding, and without them that number is 0.
  if (!redirPath.empty())
    (void)ReadRedirLines(redirPath, &redirLines, &why);
  CheckNamedFile("SERVER.LOG", redirPath, redirLines, findings);
  bool off = false;
  const char *named = std::getenv(kScanIndexVariable);
  // Where must run before off is tested, as it is what sets it. With the index on, a variable that
  // is set but empty counts as not set, and the index is then placed by the same steps as
  // SERVER.LOG.
  const std::string index = ScanIndex::Where(&off);
  if (off) {
    findings->Note(kScanIndexVariable, 0, "the scan index is off: every listing opens its files");
  } else if (named != nullptr && named[0] != '\0') {
    CheckPlace(kScanIndexName, index, std::string("named by ") + kScanIndexVariable,
               kScanIndexVariable, 0, findings);
  } else {
    CheckNamedFile(kScanIndexName, redirPath, redirLines, findings);
  }
}

void CheckSiteFiles(Findings *findings) {
  CheckRedirections(findings);
  CheckWriteDirectories(findings);
}

// Opens the table only to see whether it can be opened and closes it unread. An empty text means
// it could; otherwise the single finding of OpenDatasetTable becomes the warning.
std::string TableWarning() {
  std::string path;
  bool redirected = false;
  Findings findings;
  FILE *f = OpenDatasetTable(&path, &redirected, &findings);
  if (f != nullptr) {
    std::fclose(f);
    return "";
  }
  return findings.All().empty() ? "" : "warning: " + Format(findings.All().front());
}

// An empty result means the process now acts as the account; any other text is the reason it does
// not. After a failure the groups or the group id may already have changed, so the caller must not
// carry on as if nothing had happened.
std::string BecomeUser(const std::string &name) {
  const struct passwd *pw = ::getpwnam(name.c_str());
  if (pw == nullptr)
    return "no account " + tools::EscapeText(name);
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // Without root the only account accepted is the current one, and both ids must match: access()
  // in CheckPlace tests with the real id, while CurrentUser names the effective one.
  if (::geteuid() != 0) {
    if (uid == ::geteuid() && uid == ::getuid())
      return "";
    return "acting as " + tools::EscapeText(name) + " needs root (or run as " +
           tools::EscapeText(name) + ")";
  }
  // The user id has to change last, because setting the groups and the group id needs the root
  // rights that setuid gives away. The first failing call stops the chain, so errno belongs to it.
  if (::initgroups(pw->pw_name, gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
    return "cannot become " + tools::EscapeText(name) + ": " + std::strerror(errno);
  // Tries to get root back, which must fail once the change is complete. The test is skipped when
  // the account asked for is itself uid 0, where it would always succeed.
  if (uid != 0 && (::setuid(0) == 0 || ::geteuid() == 0))
    return "cannot give up root for " + tools::EscapeText(name);
  return "";
}

// Goes by the effective id, so after a successful BecomeUser the messages name the account that
// was taken on.
std::string CurrentUser() { return OwnerText(::geteuid()); }

} // namespace sitecheck
