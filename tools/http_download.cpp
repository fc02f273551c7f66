// http_download.cpp - the testable pieces of orda-http's downloads (http_download.h).
#include "http_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "toolkit.h"

namespace httpdl {

namespace {

// A whole number of decimal digits only (no sign, no blanks), at most 18 digits.
std::optional<int64_t> Digits(std::string_view text) {
  // With at most 18 digits the value stays below 10^18, which fits int64_t, so the loop needs no
  // overflow check.
  if (text.empty() || text.size() > 18)
    return std::nullopt;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The real path of a directory or of an open descriptor; "" when it cannot be had.
std::string RealPath(const std::string &path) {
  // realpath given a null buffer allocates the result with malloc, so the pointer is released with
  // free rather than delete.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : std::string();
}

} // namespace

bool PlainName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..")
    return false;
  for (const char ch : name) {
    // Compared as unsigned, bytes from 0x80 up, as in UTF-8 names, count as large values and pass;
    // as a signed char they would be negative and fall under the 0x20 test.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c < 0x20 || c == 0x7f)
      return false;
  }
  return true;
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  // Without a slash the whole path is the name; a path ending in a slash gives an empty string,
  // which PlainName refuses.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// *range is written only when the result is kPart. Malformed text gives kWhole, so a bad header
// never turns into an error answer.
RangeAsk ParseRange(std::string_view value, int64_t size, ByteRange *range) {
  value = tools::TrimBlanks(value);
  constexpr std::string_view unit = "bytes=";
  // This length check also keeps value[i] within bounds in the prefix loop below.
  if (value.size() < unit.size())
    return RangeAsk::kWhole;
  for (size_t i = 0; i < unit.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))) != unit[i])
      return RangeAsk::kWhole;
  value.remove_prefix(unit.size());
  if (value.find(',') != std::string_view::npos)
    return RangeAsk::kWhole; // several ranges: the whole file
  value = tools::TrimBlanks(value);
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos)
    return RangeAsk::kWhole;
  const std::string_view a = tools::TrimBlanks(value.substr(0, dash)),
                         b = tools::TrimBlanks(value.substr(dash + 1));
  if (a.empty()) { // the last b bytes
    const auto suffix = Digits(b);
    if (!suffix)
      return RangeAsk::kWhole;
    // A suffix of zero bytes, or any suffix of an empty file, selects nothing.
    if (*suffix == 0 || size == 0)
      return RangeAsk::kUnsatisfiable;
    // For a file of 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" is longer than
    // the file and gives 0 to 999.
    range->first = *suffix >= size ? 0 : size - *suffix;
    range->last = size - 1;
    return RangeAsk::kPart;
  }
  const auto first = Digits(a);
  // An open end becomes the largest value and is cut to the last byte below: "bytes=500-" of 1000
  // bytes gives 500 to 999.
  const auto last = b.empty() ? std::optional<int64_t>(INT64_MAX) : Digits(b);
  if (!first || !last || *last < *first)
    return RangeAsk::kWhole;
  // An empty file ends here for any first position, so size - 1 below is never negative.
  if (*first >= size)
    return RangeAsk::kUnsatisfiable;
  range->first = *first;
  range->last = *last >= size ? size - 1 : *last;
  return RangeAsk::kPart;
}

std::string ETag(const struct stat &st) {
  // Five hex numbers of at most 16 digits each plus six punctuation characters make 86 bytes, so
  // the tag is never truncated.
  char buf[128];
  std::snprintf(
      buf, sizeof buf, "\"%llx-%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_dev),
      static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
      static_cast<unsigned long long>(st.st_mtim.tv_sec),
      static_cast<unsigned long>(st.st_mtim.tv_nsec));
  return buf;
}

std::string HttpDate(time_t seconds) {
  struct tm t {};
  if (::gmtime_r(&seconds, &t) == nullptr)
    return "";
  char buf[64];
  // The names come from the fixed English tables, so the text does not depend on the process's
  // locale.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday], t.tm_mday,
                kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::optional<time_t> ParseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes exactly.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  int month = -1;
  for (int m = 0; m < 12; ++m)
    if (text.substr(8, 3) == kMonths[m])
      month = m;
  // Digits refuses signs and blanks, so each field must be filled with digits, such as "06" and
  // not " 6".
  const auto day = Digits(text.substr(5, 2)), year = Digits(text.substr(12, 4));
  const auto hour = Digits(text.substr(17, 2)), minute = Digits(text.substr(20, 2));
  const auto second = Digits(text.substr(23, 2));
  // Second 60 admits a leap second, which timegm carries over: 23:59:60 becomes 00:00:00 of the
  // next day.
  if (month < 0 || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 ||
      *year < 1970 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  struct tm t {};
  t.tm_year = static_cast<int>(*year) - 1900;
  t.tm_mon = month;
  t.tm_mday = static_cast<int>(*day);
  t.tm_hour = static_cast<int>(*hour);
  t.tm_min = static_cast<int>(*minute);
  t.tm_sec = static_cast<int>(*second);
  // timegm reads the fields as UTC whatever the local time zone; mktime would shift the result.
  const time_t seconds = ::timegm(&t);
  if (seconds == static_cast<time_t>(-1))
    return std::nullopt;
  return seconds;
}

bool NotModified(const std::vector<std::string> &ifNoneMatch,
                 const std::optional<std::string> &ifModifiedSince, const struct stat &st) {
  // Once If-None-Match is present it decides alone: when no tag matches, the date is not
  // consulted.
  if (!ifNoneMatch.empty()) {
    const std::string tag = ETag(st);
    for (const std::string &line : ifNoneMatch) {
      std::string_view rest = line;
      while (!rest.empty()) {
        const size_t comma = rest.find(',');
        // Without a comma the count is npos, which takes the rest of the line. Splitting at commas
        // cannot cut a tag made by ETag, which holds only hex digits, dashes, a dot and its
        // quotes.
        std::string_view one = tools::TrimBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (one == "*")
          return true;
        if (one.substr(0, 2) == "W/") // weak comparison, as If-None-Match uses
          one.remove_prefix(2);
        if (one == tag)
          return true;
      }
    }
    return false;
  }
  if (ifModifiedSince) {
    const auto since = ParseHttpDate(tools::TrimBlanks(*ifModifiedSince));
    // An HTTP date has whole seconds, so the nanoseconds are left out of the comparison. A date
    // that does not parse gives false, and the file counts as changed.
    return since && st.st_mtim.tv_sec <= *since;
  }
  return false;
}

std::vector<std::string> StoresOfMask(const std::string &mask, const char *tvpath) {
  std::vector<std::string> out;
  if (mask.find('/') == std::string::npos) {
    if (tvpath == nullptr)
      return out;
    std::string_view rest = tvpath;
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      out.emplace_back(dir.empty() ? "/" : std::string(dir));
      // The end, or a trailing colon, ends the walk.
      if (colon == std::string_view::npos || colon + 1 == rest.size())
        break;
      rest = rest.substr(colon + 1);
    }
    return out;
  }
  // The directories before the first component with a pattern or a substitution.
  std::string dir;
  size_t at = 0;
  while (true) {
    const size_t slash = mask.find('/', at);
    if (slash == std::string::npos)
      break; // the last component names the files
    const std::string part = mask.substr(at, slash - at);
    if (part.find_first_of("*?[\\(") != std::string::npos)
      break;
    // The part before a leading slash is empty, so an absolute mask starts dir with "/".
    dir += part + "/";
    at = slash + 1;
  }
  if (dir.empty() || dir[0] != '/')
    return out; // a relative mask: no store it could be checked against
  // Trailing slashes go, but the root keeps its single one.
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  out.push_back(dir);
  return out;
}

bool Inside(const std::string &path, const std::string &dir) {
  // The directory itself does not count as inside: path must be longer than dir.
  if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0)
    return false;
  // The byte after the prefix must be a slash, or "/data/sat2/x" would pass for "/data/sat". The
  // root already ends in its slash and needs its own case.
  return dir == "/" || path[dir.size()] == '/';
}

std::string OpenInside(const std::string &path, const std::vector<std::string> &stores,
                       OpenedFile *out) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type is checked
  // afterwards on the descriptor, so replacing the name in between does not change what is
  // checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return std::string("cannot open: ") + std::strerror(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  // The real path of what was opened, whatever the directories on the way were at the time.
  const std::string real = RealPath("/proc/self/fd/" + std::to_string(fd));
  bool inside = false;
  for (const std::string &store : stores) {
    // The store is resolved as well, since a symbolic link in its own path would otherwise make
    // the prefix comparison fail.
    const std::string root = RealPath(store);
    inside = inside || (!real.empty() && !root.empty() && Inside(real, root));
  }
  // An empty store list, or a real path that could not be had, also ends in refusal.
  if (!inside) {
    ::close(fd);
    return "outside the dataset's store";
  }
  // *out is filled only after every check has passed; from here the descriptor belongs to the
  // caller.
  out->fd = fd;
  out->st = st;
  return "";
}

} // namespace httpdl
