// argcnum.cpp - numeric conversion of argument texts: hexadecimal, integer and double.
//
// Exports Tvstrtohex, Tvstrtoint, Tvstrtodbl, T0decimal32 and the blank-padded twins. Each reads
// the first blank-delimited word of its text (leading blanks skipped, the word ends at the next
// blank) from a private copy, so no conversion reads past the word. No state. Results are
// built from a kind (10, 100, 200) and a fault digit; see tv/argconv.h.
#include "tv/argconv.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "argresult.h"
#include "argstore.h"
#include "fixedfield.h"
#include "report.h"

namespace {

constexpr const char *kUnit = "argcnum";

// Kinds of value of the result codes (argresult.h composes them).
constexpr int kKindHex = 10;
constexpr int kKindInt = 100;
constexpr int kKindDbl = 200;

// Hexadecimal word, "$" already removed or not: 10 with the value, or -11 / -13.
[[nodiscard]] int hexWord(std::string_view word, int *out) {
  if (!word.empty() && word.front() == '$')
    word.remove_prefix(1);
  const std::string copy(word);
  const char *begin = copy.c_str();
  char *end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(begin, &end, 16);
  if (end == begin || end != begin + copy.size())
    return T0argFailure(kKindHex, 0, kFaultInvalid);
  if (errno == ERANGE || v > UINT32_MAX)
    return T0argFailure(kKindHex, 0, kFaultRange);
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return kKindHex;
}

// Double word (not empty): 200/210 with the value, or a failure code of the kind 200.
[[nodiscard]] int dblWord(std::string_view word, double *out) {
  if (word.front() == '$') {
    int v = 0;
    const int rc = hexWord(word, &v);
    if (rc < 0)
      return rc - kKindDbl;
    *out = v;
    return rc + kKindDbl;
  }
  std::string copy(word);
  const size_t d = copy.find_first_of("Dd");
  if (d != std::string::npos)
    copy[d] = 'E'; // the exponent letter D of the old texts
  const char *begin = copy.c_str();
  char *end = nullptr;
  const double v = std::strtod(begin, &end);
  if (end == begin || end != begin + copy.size())
    return T0argFailure(kKindDbl, 0, kFaultInvalid);
  if (std::isinf(v))
    return T0argFailure(kKindDbl, 0, kFaultRange);
  *out = v;
  return kKindDbl;
}

// Integer word (not empty): 100/110 with the value, or a failure code of the kind 100.
[[nodiscard]] int intWord(std::string_view word, int *out) {
  const std::string copy(word);
  const char *begin = copy.c_str();
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end != begin && end == begin + copy.size()) {
    if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN)
      return T0argFailure(kKindInt, 0, kFaultRange);
    *out = static_cast<int>(v);
    return kKindInt;
  }
  double d = 0.0;
  const int rc = dblWord(word, &d);
  if (rc < 0)
    return rc <= -10000 ? rc : rc + kKindInt;
  const int kind = rc - kKindInt;
  if (std::isnan(d))
    return T0argFailure(kKindInt, 0, kFaultInvalid);
  if (d > 2147483647.0 || d < -2147483648.0)
    return T0argFailure(kind, 0, kFaultRange);
  const double r = std::trunc(d < 0.0 ? d - 0.5 : d + 0.5);
  *out = static_cast<int>(r);
  return r != d ? T0argFailure(kind, 0, kFaultFraction) : kind;
}

// The shape of every conversion: clears the value, then converts the first word of text
// (an empty word is the kind's empty fault); exhausted memory is reported for the caller's
// line and gives kOutOfMemory.
template <typename T, typename Convert>
int convertFirstWord(const char *text, T *value, int kind, int line, Convert convert) {
  *value = 0;
  return T0noMemGuard(kUnit, "malloc", line, 0, [&] {
    const std::string_view word = T0firstWord(text);
    return word.empty() ? T0argFailure(kind, 0, kFaultEmpty) : convert(word, value);
  });
}

} // namespace

extern "C" {

int Tvstrtohex(const char *text, int *value) {
  if (!value) {
    T0_REPORT_PARAM(kUnit, "missing int *value - can't get hex value for token = %s",
                    T0shown(text));
    return kBadParameter;
  }
  return convertFirstWord(text, value, kKindHex, __LINE__, hexWord);
}

int Tvstrtodbl(const char *text, double *value) {
  if (!value) {
    T0_REPORT_PARAM(kUnit, "missing double *value - can't get value for token = %s", T0shown(text));
    return kBadParameter;
  }
  return convertFirstWord(text, value, kKindDbl, __LINE__, dblWord);
}

int Tvstrtoint(const char *text, int *value) {
  if (!value) {
    T0_REPORT_PARAM(kUnit, "missing int *value - can't get value for token = %s", T0shown(text));
    return kBadParameter;
  }
  return convertFirstWord(text, value, kKindInt, __LINE__, intWord);
}

// ---- Blank-padded twins ----

int tvstrtoint_(const char *text, int *value, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len,
                [&](const char *t) { return Tvstrtoint(t, value); });
}

int tvstrtodbl_(const char *text, double *value, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len,
                [&](const char *t) { return Tvstrtodbl(t, value); });
}

int tvstrtohex_(const char *text, int *value, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len,
                [&](const char *t) { return Tvstrtohex(t, value); });
}

} // extern "C"

extern "C" int32_t T0decimal32(const char *text) {
  if (text == nullptr)
    return 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > std::numeric_limits<int32_t>::max())
    v = std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min())
    v = std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
