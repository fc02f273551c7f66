// dataset.cpp - the dataset table "RESOLV.SRV" and the date tokens of file masks.
//
// Exports T0sxdatasetinfo, T0CheckMaskReplace, T0insertstring and T0isrtdataset; all else
// has file scope. No state survives a call. The texts T0sxdatasetinfo hands out are
// malloc'ed and belong to the caller.
//
// A table line is a comma-separated list of KEY=value entries, tokenised by the command-text
// parser with "," as the word separator and "=" as the only keyword marker. The first line
// whose N1 and N2 equal the request's first two words gives the dataset.
#include "tv/dataset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "argstore.h"
#include "owners.h"
#include "report.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"
#include "tv/pathname.h"
#include "tv/shared.h"
#include "tv/trace.h"

namespace {

constexpr const char *kUnit = "dataset";

// A line of the table is read up to this many characters; the rest is a further line.
constexpr int kLineChars = 999;

// Longest source T0insertstring accepts.
constexpr size_t kInsertMaxSource = 2048;

// The DAY counts as given when its fetch status is above this (a value from the request).
constexpr int kDayGivenAbove = 300;

// Syntax of a table line: entries separated by commas, "=" the only keyword marker.
const char *const kLineSyntax[kArgSyntaxSize] = {",",     "=",     nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, nullptr};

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

// Replaces an output text of ours with a copy of value. Returns false when memory ran out
// (the previous text then stays).
bool replaceText(char **out, const char *value) {
  char *c = copyText(value);
  if (!c)
    return false;
  std::free(*out);
  *out = c;
  return true;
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

// One step of the lookup: fetch a key of the table line into an output text.
[[nodiscard]] int fetchText(int handle, const char *key, const char *dflt, char **out,
                            int faultCode) {
  const char *value = nullptr;
  if (Tvargstr(handle, key, 1, dflt, &value) < 0)
    return faultCode;
  return replaceText(out, value) ? 0 : kDsNoMemory;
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
  {
    T0Parse req(T0cmdparse(request, nullptr));
    if (!req.ok())
      return req.handle() == kOutOfMemory ? static_cast<int>(kOutOfMemory)
                                          : static_cast<int>(kDsBadRequest);
    const char *word = nullptr;
    if (Tvargstr(req.handle(), "", 0, "", &word) < 0)
      return kDsNoGroup;
    if (!(*group = copyText(word)))
      return kDsNoMemory;
    if (Tvargstr(req.handle(), "", 1, "", &word) < 0)
      return kDsNoDescriptor;
    if (!(*descriptor = copyText(word)))
      return kDsNoMemory;
    // No range test: the minimum is above the maximum.
    dayStatus = Tvargiyd(req.handle(), "DAY", 1, kMissing, 1, 0, &dayCyd, nullptr);
  } // the request's parse is released before the table is opened

  const char *found = Tvpathname("RESOLV.SRV");
  if (!found)
    return kDsNoTable;
  const std::string path(found);
  // The table is opened before the lock is taken: the lock would create a missing table.
  T0File table(std::fopen(path.c_str(), "r"));
  if (!table.get())
    return kDsCannotOpen;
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
  char line[kLineChars + 1];
  while (std::fgets(line, sizeof line, table.get())) {
    // The line end is not part of the last value.
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
      line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r')
      line[--n] = '\0';

    T0Parse entry(Tvargparse(line, kLineSyntax, nullptr));
    if (!entry.ok()) {
      status = kDsBadLine;
      break;
    }
    const int h = entry.handle();
    const char *value = nullptr;
    if (Tvargstr(h, "N1", 1, "", &value) < 0) {
      status = kDsBadN1;
      break;
    }
    if (std::strcmp(value ? value : "", *group) != 0)
      continue;
    if (Tvargstr(h, "N2", 1, "", &value) < 0) {
      status = kDsBadN2;
      break;
    }
    if (std::strcmp(value ? value : "", *descriptor) != 0)
      continue;

    // The line matches: take its values in a fixed order, stopping at the first fault.
    if ((status = fetchText(h, "K", "", format, kDsBadK)) != 0 ||
        (status = fetchText(h, "TYPE", "", type, kDsBadType)) != 0 ||
        (status = fetchText(h, "C", "", comment, kDsBadC)) != 0 ||
        (status = fetchText(h, "Q", "", info, kDsBadQ)) != 0 ||
        (status = fetchText(h, "MASK", "", mask, kDsBadMask)) != 0)
      break;
    int limit = kMissing;
    if (Tvargint(h, "R1", 1, kMissing, 1, 0, &limit, nullptr) < 0) {
      status = kDsBadR1;
      break;
    }
    *first = limit;
    if (Tvargint(h, "R2", 1, kMissing, 1, 0, &limit, nullptr) < 0) {
      status = kDsBadR2;
      break;
    }
    *last = limit;
    if (Tvargstr(h, "RT", 1, "N", &value) < 0) {
      status = kDsBadRT;
      break;
    }
    rt = value ? value : "";
    *realtime = rt[0] == 'Y' ? 1 : 0;
    status = kDsFound;
    break;
  }

  (void)table.close(); // then the lock goes at scope end

  if (status == kDsFound && rt.find('A') != std::string::npos) {
    const int m = T0CheckMaskReplace(dayCyd, dayStatus, *mask);
    const int q = T0CheckMaskReplace(dayCyd, dayStatus, *info);
    if (m < 0 || q < 0)
      status = kDsNeedsDay;
  }
  return status;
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

int T0sxdatasetinfo(const char *request, char **group, char **descriptor, char **type,
                    char **format, char **mask, char **info, char **comment, int32_t *first,
                    int32_t *last, int *realtime) {
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0, [&] {
    return datasetInfo(request, group, descriptor, type, format, mask, info, comment, first, last,
                       realtime);
  });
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
