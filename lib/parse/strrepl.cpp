// strrepl.cpp - "#" reference substitution in command text.
//
// Exports Tvstrrepl and lbrepl_. "##" stands for one "#"; "#UC(k)" for user-common word k
// (-101 .. 8192); "#SYS(n)" for system key n; "#NAME" for the string-table entry NAME,
// itself expanded, to a nesting depth of 6. The result is held in one buffer of this unit,
// reused by every call. Nothing here prints.
#include "tv/strrepl.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "fixedfield.h"
#include "report.h"
#include "tv/pathname.h"
#include "tv/shared.h"
#include "tv/usercommon.h"

namespace {

constexpr const char *kUnit = "strrepl";
constexpr int kMaxDepth = 6;
constexpr long kUcLowest = -101, kUcHighest = 8192;

// The expansion, created on first use and reused by every call until the process ends.
std::string &output() {
  static std::string *out = new std::string;
  return *out;
}

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The number of "UC(" / "SYS(" references: the text up to the next ")" (or the end),
// read as atoi would, without overflow. *rest is set after the ")".
long referenceNumber(std::string_view text, size_t from, size_t *rest) {
  size_t close = text.find(')', from);
  std::string digits(text.substr(from, close == std::string_view::npos ? close : close - from));
  *rest = close == std::string_view::npos ? text.size() : close + 1;
  errno = 0;
  long v = std::strtol(digits.c_str(), nullptr, 10);
  if (errno == ERANGE)
    return v < 0 ? kUcLowest - 1 : kUcHighest + 1;
  return v;
}

// Expands text at the given depth, appending to out: 0, -1 or -2.
int expand(std::string_view text, int depth, std::string &out) {
  if (depth >= kMaxDepth)
    return -2;
  size_t pos = 0;
  for (;;) {
    size_t hash = text.find('#', pos);
    if (hash == std::string_view::npos) {
      out.append(text.substr(pos));
      return 0;
    }
    out.append(text.substr(pos, hash - pos));
    size_t at = hash + 1; // first character of the name
    if (at < text.size() && text[at] == '#') {
      out.push_back('#');
      pos = at + 1;
      continue;
    }
    size_t end = at;
    if (end < text.size() && std::isgraph(static_cast<unsigned char>(text[end])))
      for (++end; end < text.size() && isNameChar(text[end]); ++end) {
      }
    std::string_view rest = text.substr(at);
    if (rest.substr(0, 3) == "UC(") {
      long k = referenceNumber(text, at + 3, &pos);
      if (k < kUcLowest || k > kUcHighest) {
        out.assign(text.substr(hash));
        return -1;
      }
      char num[24];
      std::snprintf(num, sizeof num, "%ld", static_cast<long>(Tvluc(static_cast<int>(k))));
      out.append(num);
    } else if (rest.substr(0, 4) == "SYS(") {
      long n = referenceNumber(text, at + 4, &pos);
      int32_t word = 0;
      if (n < 0 || n > INT32_MAX || T0GetSysKey(static_cast<int>(n), &word) != 0)
        return -1;
      char num[24];
      std::snprintf(num, sizeof num, "%d", static_cast<int>(word));
      out.append(num);
    } else {
      std::string_view name = text.substr(at, end - at);
      char value[kStrTableValue];
      if (lbget_(name.data(), value, static_cast<long>(name.size()), kStrTableValue) < 0) {
        out.assign(name);
        return -1;
      }
      std::string entry(T0fsview(value, kStrTableValue)); // a copy: lbget_ reuses nothing
      int rc = expand(entry, depth + 1, out);
      if (rc != 0)
        return rc;
      pos = end;
    }
  }
}

} // namespace

extern "C" int Tvstrrepl(const char *text, const char **out) {
  if (text == nullptr || out == nullptr) {
    T0_REPORT_PARAM(kUnit, "Tvstrrepl: null %s", text == nullptr ? "text" : "out");
    return kBadParameter;
  }
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0, [&] {
    std::string &buf = output();
    buf.clear();
    int rc = expand(text, 0, buf);
    *out = buf.c_str();
    return rc;
  });
}

extern "C" int lbrepl_(const char *marker, const char *text, char *dst, long lmarker, long ltext,
                       long ldst) {
  if (lmarker != 1 || marker == nullptr || marker[0] != '#')
    return -3;
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0, [&] {
    std::string s = T0fsstring(text, ltext);
    const char *out = nullptr;
    int rc = Tvstrrepl(s.c_str(), &out);
    if (out != nullptr)
      T0fsput(dst, ldst, out);
    return rc;
  });
}
