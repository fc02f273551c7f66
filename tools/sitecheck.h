// sitecheck.h - the checks of a site that orda-check and orda-launch --check share: the
// dataset table RESOLV.SRV (every line as the servers read it, every dataset's mask), the
// redirection table LWPATH.NAM (every line against the library's limits, every directory it
// names), and the directories where the servers write the accounting log SERVER.LOG and the
// scan index SCANIDX.DB, resolved with the library's own named-file resolution.
//
// The checks run with the credentials of the process: to check a site as the service account
// sees it, the process first becomes that account (BecomeUser), so that the library's choice of
// the first writable TVPATH directory and every access test are the servers' own. No
// process-wide state here; the library's redirection table must be loaded first (initblok_).
#ifndef TV_TOOLS_SITECHECK_H
#define TV_TOOLS_SITECHECK_H

#include <cstdio>
#include <string>
#include <vector>

#include "toolkit.h"

namespace sitecheck {

// One finding: the file (or directory) it is about, the line (0: the file as a whole) and what
// was found. A note tells something worth knowing that is no fault (a mask that needs a day).
struct Finding {
  std::string file;
  int line = 0;
  std::string what;
  bool problem = true;
};

// The findings of a check, in the order found.
class Findings {
public:
  void Problem(const std::string &file, int line, const std::string &what) {
    list_.push_back({file, line, what, true});
  }
  void Note(const std::string &file, int line, const std::string &what) {
    list_.push_back({file, line, what, false});
  }
  size_t Problems() const;
  const std::vector<Finding> &All() const { return list_; }

private:
  std::vector<Finding> list_;
};

// "FILE line N: WHAT" (or "FILE: WHAT" for line 0), notes prefixed "note: "; the file name
// with control bytes and non-ASCII bytes escaped (tools::EscapeText), so that a planted name
// never reaches a terminal raw.
std::string Format(const Finding &f);

// Writes every finding (problems only when notes is false), one line each.
void Print(FILE *out, const Findings &findings, bool notes);

// What the checks of the dataset table need.
struct TableOptions {
  int cyd = 0;           // the day for the date tokens of masks
  bool dayGiven = false; // the day was asked for: a day mask without files on it is a fault
  std::vector<tools::Route> routes;
  std::string dflt;
};

// One dataset line the lookup can reach, for orda-check's table.
struct Row {
  int line = 0;
  std::string dataset, server, mask;
  long files = -1;       // -1: not counted
  bool needsDay = false; // a mask with date tokens that matched nothing on the day
};

// The dataset table as the servers find it. *path gets its path (empty when no rule gives one)
// and *redirected whether LWPATH.NAM named it. Returns an open stream (the caller closes it),
// or null with the finding that tells why (not found, not readable, not a regular file: a FIFO
// is never waited on) added to findings.
FILE *OpenDatasetTable(std::string *path, bool *redirected, Findings *findings);

// Checks every line of the open table at path (the servers' reading, keys, datasets defined
// twice) and every dataset's mask: a mask must reach a file, unless it has date tokens (then it
// needs a request's DAY, which is told as a note). Returns the datasets' rows.
std::vector<Row> CheckDatasetTable(FILE *table, const std::string &path, const TableOptions &o,
                                   Findings *findings);

// One line of LWPATH.NAM as the library's reader takes it (lib/files/pathname.cpp): the pattern
// and the directory as written, why the servers ignore the line (empty when they keep it), what
// they read differently from what is written (a line cut after 80 characters, an extension cut
// after three), whether it is a comment (blank, or starting with '"').
struct RedirLine {
  int line = 0;
  std::string pattern, directory;
  std::string ignored;
  std::string cut;
  bool comment = false;
};

// Reads line number (1-based) whole, by the rules of the library's reader: its first 80
// characters; a pattern, then a directory of at most kRedirMaxDirectory characters; the
// pattern's name before its period of 1 to kRedirMaxPattern characters.
RedirLine ParseRedirLine(int number, const std::string &whole);

// The lines of the redirection table at path (lines end at LF; a last line without one counts).
// False with *why when it cannot be read (a FIFO or device is refused, never waited on).
bool ReadRedirLines(const std::string &path, std::vector<RedirLine> *lines, std::string *why);

// Checks LWPATH.NAM (when TVPATH holds one): every line against the limits of the library's
// reader (line, pattern and directory lengths, entries kept) and that every directory it names
// exists and is a directory.
void CheckRedirections(Findings *findings);

// Checks the directories where SERVER.LOG and SCANIDX.DB (or TVSCANINDEX) will be: they exist,
// are directories this process can write into, and no other account can write into (group- or
// world-writable without the sticky bit); an existing index file must be one the servers trust.
void CheckWriteDirectories(Findings *findings);

// Everything above after the table: the redirections and the write directories.
void CheckSiteFiles(Findings *findings);

// One line for a front's log at start, empty when RESOLV.SRV is found and readable: that the
// table is missing or unreadable, with TVPATH's value and the places looked at.
std::string TableWarning();

// Makes the process the account name (its groups, group and user, as root gives them away for
// good). Returns an empty text on success; why it cannot otherwise (no such account; another
// account asked for by a process that is not root).
std::string BecomeUser(const std::string &name);

// The account the process runs as, for the report ("name (uid N)").
std::string CurrentUser();

} // namespace sitecheck

#endif
