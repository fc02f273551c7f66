// dataset.cpp - the dataset table "RESOLV.SRV" and the date tokens of file masks.
//
// Exports T0sxdatasetinfo, T0CheckMaskReplace, T0insertstring, T0isrtdataset and the line
// reader T0dsentry / T0dsentryfree / T0dskey that the lookup and the site check share; all
// else has file scope. No state survives a call. The texts T0sxdatasetinfo and T0dsentry
// hand out are malloc'ed and belong to the caller.
//
// A table line is a comma-separated list of KEY=value entries, tokenised by the command-text
// parser with "," as the word separator and "=" as the only keyword marker. The first line
// whose N1 and N2 equal the request's first two words gives the dataset.
#include "tv/dataset.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "argstore.h"
#include "namedfile.h"
#include "nearest.h"
#include "owners.h"
#include "pathname.h"
#include "report.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/diag.h"
#include "tv/pathname.h"
#include "tv/pathvec.h"
#include "tv/shared.h"
#include "tv/trace.h"

namespace {

constexpr const char *kUnit = "dataset";

// The table's name, resolved like every named file (redirection, TVPATH, default directory).
constexpr const char kTableName[] = "RESOLV.SRV";

// Longest source T0insertstring accepts.
constexpr size_t kInsertMaxSource = 2048;

// The DAY counts as given when its fetch status is above this (a value from the request).
constexpr int kDayGivenAbove = 300;

// Syntax of a table line: entries separated by commas, "=" the only keyword marker.
const char *const kLineSyntax[kArgSyntaxSize] = {",",     "=",     nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr};

// The keys of a table line in the order the lookup reads them: texts (with their default)
// or numbers, each with the code of a failed fetch.
struct Key {
  const char *name;
  int fault;
  char *T0DsEntry::*text;     // null for a number
  int32_t T0DsEntry::*number; // null for a text
  const char *dflt;
};
const Key kKeys[] = {
    {"N1", kDsBadN1, &T0DsEntry::group, nullptr, ""},
    {"N2", kDsBadN2, &T0DsEntry::descriptor, nullptr, ""},
    {"K", kDsBadK, &T0DsEntry::format, nullptr, ""},
    {"TYPE", kDsBadType, &T0DsEntry::type, nullptr, ""},
    {"C", kDsBadC, &T0DsEntry::comment, nullptr, ""},
    {"Q", kDsBadQ, &T0DsEntry::info, nullptr, ""},
    {"MASK", kDsBadMask, &T0DsEntry::mask, nullptr, ""},
    {"R1", kDsBadR1, nullptr, &T0DsEntry::first, nullptr},
    {"R2", kDsBadR2, nullptr, &T0DsEntry::last, nullptr},
    {"RT", kDsBadRT, &T0DsEntry::rt, nullptr, "N"},
};

// Releases an entry when it goes.
struct EntryOwner {
  T0DsEntry entry{};
  EntryOwner() = default;
  EntryOwner(const EntryOwner &) = delete;
  EntryOwner &operator=(const EntryOwner &) = delete;
  ~EntryOwner() { T0dsentryfree(&entry); }
};

// Holds the exclusive record lock on a path while in scope (only when it was granted).
class TableLock {
public:
  explicit TableLock(const std::string &path) : path_(path), held_(T0lock(path_.c_str()) == 0) {}
  ~TableLock() {
    if (held_)
      (void)T0unlock(path_.c_str());
  }
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;

private:
  std::string path_;
  bool held_;
};

// A malloc'ed copy of text (empty for null), or null when memory ran out.
char *copyText(const char *text) {
  if (!text)
    text = "";
  size_t n = std::strlen(text) + 1;
  char *c = static_cast<char *>(std::malloc(n));
  if (c)
    std::memcpy(c, text, n);
  return c;
}

// Replaces the first occurrence of token in text (in place) by with, which is not longer
// than token. Returns 1 when one was replaced, 0 when the token is absent or the text is
// longer than T0insertstring accepts.
int replaceFirst(char *text, const char *token, const char *with) {
  if (!std::strstr(text, token))
    return 0;
  std::string work(std::strlen(text) + 1, '\0');
  if (T0insertstring(text, token, with, work.data()) != 0)
    return 0;
  std::strcpy(text, work.c_str()); // never longer than the text it replaces
  return 1;
}

// Says why the table could not be opened: found (at path, or null) or not, and with what fault
// (err, the failed open's errno).
// A cause is never worth the request: memory that runs out while one is said drops it.
void SayNoTable(const char *path, int err) {
  if (T0diagOn() == 0)
    return;
  try {
    const std::string where = T0resolutionText(kTableName);
    if (path == nullptr || (err == ENOENT && T0redirect(kTableName) == nullptr)) {
      (void)T0diag("table", "%s not found (%s)", kTableName, where.c_str());
      return;
    }
    (void)T0diag("table", "%s at %s cannot be opened: %s (%s)", kTableName, path,
                 err == ENXIO ? "not a regular file" : std::strerror(err), where.c_str());
  } catch (const std::bad_alloc &) {
  }
}

// Known names nearest to a wanted "GROUP DESCRIPTOR" said first when they share its group.
bool SameGroup(std::string_view name, std::string_view wanted) {
  const size_t a = name.find(' ');
  const size_t b = wanted.find(' ');
  return name.substr(0, a) == wanted.substr(0, b);
}

// Number of nearest names a cause lists.
constexpr size_t kNearestNames = 3;

// Says that the dataset (group, descriptor) is not in the table at path, with the nearest of the
// names it lists.
void SayNoDataset(const char *group, const char *descriptor, const std::string &path,
                  const std::vector<std::string> &listed) {
  try {
    const std::string wanted = std::string(group) + ' ' + descriptor;
    if (listed.empty()) {
      (void)T0diag("dataset", "dataset \"%s\" is not in %s; it lists no dataset", wanted.c_str(),
                   path.c_str());
      return;
    }
    std::string nearest;
    for (const std::string &name : T0nearestNames(wanted, listed, kNearestNames, SameGroup))
      nearest += (nearest.empty() ? "" : ", ") + name;
    (void)T0diag("dataset", "dataset \"%s\" is not in %s; nearest: %s", wanted.c_str(),
                 path.c_str(), nearest.c_str());
  } catch (const std::bad_alloc &) {
  }
}

// The key whose failed fetch gave code, or null.
const char *FaultKey(int code) {
  for (const Key &key : kKeys)
    if (key.fault == code)
      return key.name;
  return nullptr;
}

// Says that line number lineNo of the table at path ended the lookup with code.
void SayBadLine(int lineNo, const std::string &path, int code) {
  if (const char *key = FaultKey(code))
    (void)T0diag("dataset", "line %d of %s: its %s entry cannot be read (code %d)", lineNo,
                 path.c_str(), key, code);
  else
    (void)T0diag("dataset", "line %d of %s does not parse (code %d)", lineNo, path.c_str(), code);
}

// The lookup's code for a failed step: exhausted memory stays kOutOfMemory, any other
// failure is the step's own code.
int stepFault(int rc, int faultCode) { return rc == kOutOfMemory ? rc : faultCode; }

// Reads one table line into a cleared entry (see T0dsentry).
int readEntry(const char *line, T0DsEntry *entry) {
  *entry = T0DsEntry{};
  entry->first = kMissing;
  entry->last = kMissing;
  const int handle = Tvargparse(line, kLineSyntax, &entry->parsed);
  if (handle <= 0) {
    entry->parsed = 0;
    return stepFault(handle, kDsBadLine);
  }
  entry->handle = handle;
  for (const Key &key : kKeys) {
    if (key.text != nullptr) {
      const char *value = nullptr;
      if (const int rc = Tvargstr(handle, key.name, 1, key.dflt, &value); rc < 0)
        return stepFault(rc, key.fault);
      if (!(entry->*key.text = copyText(value)))
        return kDsNoMemory;
    } else {
      int number = kMissing;
      if (const int rc = Tvargint(handle, key.name, 1, kMissing, 1, 0, &number, nullptr); rc < 0)
        return stepFault(rc, key.fault);
      entry->*key.number = number;
    }
  }
  return 0;
}

// Moves a text read from the matching line into an output (nothing when it was not read).
void takeText(char **out, char **read) {
  if (*read == nullptr)
    return;
  std::free(*out);
  *out = *read;
  *read = nullptr;
}

int datasetInfo(const char *request, char **group, char **descriptor, char **type, char **format,
                char **mask, char **info, char **comment, int32_t *first, int32_t *last,
                int *realtime) {
  if (first)
    *first = kMissing;
  if (last)
    *last = kMissing;
  if (!group || !descriptor || !type || !format || !mask || !info || !comment || !first || !last ||
      !realtime) {
    T0_REPORT_PARAM(kUnit, "missing output - can't look up dataset for request = %s",
                    request ? request : "(null)");
    return kBadParameter;
  }
  if (!request || !*request)
    return kDsNoRequest;

  int dayCyd = kMissing;
  int dayStatus = 0;
  bool dayGiven = false;
  {
    T0Parse req(T0cmdparse(request, nullptr));
    if (!req.ok())
      return req.handle() == kOutOfMemory ? static_cast<int>(kOutOfMemory)
                                          : static_cast<int>(kDsBadRequest);
    const char *word = nullptr;
    int rc = Tvargstr(req.handle(), "", 0, "", &word);
    if (rc < 0)
      return stepFault(rc, kDsNoGroup);
    if (!(*group = copyText(word)))
      return kDsNoMemory;
    rc = Tvargstr(req.handle(), "", 1, "", &word);
    if (rc < 0)
      return stepFault(rc, kDsNoDescriptor);
    if (!(*descriptor = copyText(word)))
      return kDsNoMemory;
    // No range test: the minimum is above the maximum.
    dayStatus = Tvargiyd(req.handle(), "DAY", 1, kMissing, 1, 0, &dayCyd, nullptr);
    dayGiven = Tvargnum(req.handle(), "DAY") > 0;
    if (dayStatus == kOutOfMemory)
      return kOutOfMemory;
  } // the request's parse is released before the table is opened

  errno = 0;
  const char *found = Tvpathname(kTableName);
  if (!found) { // the resolution's join could not be made, or no table was found
    if (errno == ENOMEM)
      return kOutOfMemory;
    SayNoTable(nullptr, ENOENT);
    return kDsNoTable;
  }
  const std::string path(found);
  // The table is opened before the lock is taken: the lock would create a missing table. A
  // table that is not a regular file is not opened (it counts as one that cannot be).
  T0File table(T0fopenNamed(path.c_str(), "r"));
  if (!table.get()) {
    SayNoTable(path.c_str(), errno);
    return kDsCannotOpen;
  }
  TableLock lock(path);

  char *texts[5] = {copyText(""), copyText(""), copyText(""), copyText(""), copyText("")};
  *type = texts[0];
  *format = texts[1];
  *mask = texts[2];
  *info = texts[3];
  *comment = texts[4];
  for (char *t : texts)
    if (!t)
      return kDsNoMemory;

  int status = kDsNoMatch;
  std::string rt;
  char line[kDsLineChars + 1];
  // The names the table lists, gathered only when a cause would be said.
  bool saying = T0diagOn() != 0;
  std::vector<std::string> listed;
  int lineNo = 0;
  while (T0dsreadline(table.get(), line, nullptr) >= 0) {
    ++lineNo;
    // The line is read whole; its faults count only in the order the lookup meets them:
    // N1 on every line, N2 once N1 matches, the rest once both match.
    EntryOwner owner;
    T0DsEntry &e = owner.entry;
    const int rc = readEntry(line, &e);
    if (e.group == nullptr) { // not parsed, or N1 not read
      status = rc;
      if (rc != kOutOfMemory && rc != kDsNoMemory)
        SayBadLine(lineNo, path, rc);
      break;
    }
    if (saying && e.descriptor != nullptr) {
      try {
        listed.push_back(std::string(e.group) + ' ' + e.descriptor);
      } catch (const std::bad_alloc &) {
        saying = false; // the lookup goes on without its cause
      }
    }
    if (std::strcmp(e.group, *group) != 0)
      continue;
    if (e.descriptor == nullptr) {
      status = rc;
      if (rc != kOutOfMemory && rc != kDsNoMemory)
        SayBadLine(lineNo, path, rc);
      break;
    }
    if (std::strcmp(e.descriptor, *descriptor) != 0)
      continue;
    if (rc != 0 && rc != kOutOfMemory && rc != kDsNoMemory)
      SayBadLine(lineNo, path, rc);

    // The line matches: what was read until the first fault is handed over.
    takeText(format, &e.format);
    takeText(type, &e.type);
    takeText(comment, &e.comment);
    takeText(info, &e.info);
    takeText(mask, &e.mask);
    *first = e.first;
    *last = e.last;
    status = rc;
    if (rc == 0) {
      rt = e.rt;
      *realtime = rt[0] == 'Y' ? 1 : 0;
    }
    break;
  }

  (void)table.close(); // then the lock goes at scope end
  if (status == kDsNoMatch && saying)
    SayNoDataset(*group, *descriptor, path, listed);

  if (status == kDsFound && rt.find('A') != std::string::npos) {
    const int m = T0CheckMaskReplace(dayCyd, dayStatus, *mask);
    const int q = T0CheckMaskReplace(dayCyd, dayStatus, *info);
    if (m == kOutOfMemory || q == kOutOfMemory)
      return kOutOfMemory; // already reported
    if (m < 0 || q < 0) {
      status = kDsNeedsDay;
      (void)T0diag("mask", "the mask %s of dataset \"%s %s\" needs a day and the request %s", *mask,
                   *group, *descriptor,
                   dayGiven ? "gives a DAY that does not convert" : "gives no DAY");
    }
  }
  return status;
}

int checkMaskReplace(int cyd, int status, char *text) {
  if (!text) {
    T0_REPORT_PARAM(kUnit, "missing char *text - can't replace date tokens");
    return kBadParameter;
  }
  const bool given = status > kDayGivenAbove;
  if (!given)
    (void)T0sxtrce("return -- there is no non-default time entered!");

  const bool hasYear = std::strstr(text, "(YYYY)") || std::strstr(text, "(yyyy)");
  const bool hasDay = std::strstr(text, "(DDD)") || std::strstr(text, "(ddd)");
  if ((hasYear || hasDay) && !given)
    return kDsNeedsDay;

  // Year: at least four digits, cut to four; day: at least three digits, cut to three.
  const int day = cyd % 1000;
  const int year = (cyd - day) / 1000;
  char yearText[16];
  char dayText[16];
  std::snprintf(yearText, sizeof yearText, "%04d", year);
  std::snprintf(dayText, sizeof dayText, "%03d", day);
  yearText[4] = '\0';
  dayText[3] = '\0';

  int count = 0;
  if (hasYear) {
    if (std::strstr(text, "(YYYY)"))
      count += replaceFirst(text, "(YYYY)", yearText);
    else
      count += replaceFirst(text, "(yyyy)", yearText);
  }
  if (hasDay) {
    count += replaceFirst(text, "(DDD)", dayText);
    count += replaceFirst(text, "(ddd)", dayText);
  }
  return count;
}

} // namespace

extern "C" {

int T0insertstring(const char *source, const char *pattern, const char *replacement, char *out) {
  if (!source)
    return -1;
  if (!replacement)
    return -2;
  if (!pattern || !*pattern)
    return -1;
  const size_t n = std::strlen(source);
  if (n > kInsertMaxSource)
    return -3;
  const char *at = std::strstr(source, pattern);
  if (!at)
    return -2;
  if (!out) {
    T0_REPORT_PARAM(kUnit, "missing char *out - can't insert into %s", source);
    return kBadParameter;
  }
  const size_t head = static_cast<size_t>(at - source);
  const size_t plen = std::strlen(pattern);
  const size_t rlen = std::strlen(replacement);
  // Tail, head, then the replacement: this order also works in place (out == source).
  std::memmove(out + head + rlen, source + head + plen, n - head - plen + 1);
  std::memmove(out, source, head);
  std::memcpy(out + head, replacement, rlen);
  return 0;
}

int T0CheckMaskReplace(int cyd, int status, char *text) {
  // The token replacement works on a copy of the text.
  return T0noMemGuard(kUnit, "malloc", __LINE__, text ? static_cast<long>(std::strlen(text)) : 0,
                      [&] { return checkMaskReplace(cyd, status, text); });
}

int T0sxdatasetinfo(const char *request, char **group, char **descriptor, char **type,
                    char **format, char **mask, char **info, char **comment, int32_t *first,
                    int32_t *last, int *realtime) {
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0, [&] {
    return datasetInfo(request, group, descriptor, type, format, mask, info, comment, first, last,
                       realtime);
  });
}

int T0dsentry(const char *line, T0DsEntry *entry) {
  if (!line || !entry) {
    T0_REPORT_PARAM(kUnit, "missing line or entry - can't read a table line");
    return kBadParameter;
  }
  return readEntry(line, entry);
}

int T0dsreadline(FILE *table, char *line, int *whole) {
  if (!table || !line || !std::fgets(line, kDsLineChars + 1, table))
    return -1;
  // The line end is not part of the last value.
  size_t n = std::strlen(line);
  const bool ended = n > 0 && line[n - 1] == '\n';
  if (ended)
    line[--n] = '\0';
  if (n > 0 && line[n - 1] == '\r')
    line[--n] = '\0';
  if (whole) {
    // A line cut at the buffer's end ends there too when the table ends with it.
    int next = ended ? EOF : std::getc(table);
    if (next != EOF)
      (void)std::ungetc(next, table);
    *whole = ended || next == EOF ? 1 : 0;
  }
  return static_cast<int>(n);
}

void T0dsentryfree(T0DsEntry *entry) {
  if (!entry)
    return;
  for (const Key &key : kKeys)
    if (key.text != nullptr)
      std::free(entry->*key.text);
  if (entry->handle > 0)
    (void)Tvargfree(entry->handle);
  *entry = T0DsEntry{};
}

int T0dskey(const char *key) {
  if (!key)
    return 0;
  for (const Key &k : kKeys)
    if (std::strcmp(k.name, key) == 0)
      return 1;
  return 0;
}

int T0isrtdataset(const char *request) {
  char *texts[7] = {};
  int32_t first = 0;
  int32_t last = 0;
  int realtime = 0;
  const int rc = T0sxdatasetinfo(request, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4],
                                 &texts[5], &texts[6], &first, &last, &realtime);
  for (char *t : texts)
    std::free(t);
  return rc < 0 ? rc : realtime;
}

} // extern "C"
