// argctime.cpp - conversion of argument texts into dates, times, decimal hours and
// coordinates, and the conversions between decimal hours and HMS.
//
// Exports Tvstrtoiyd, Tvisleap, Tvstrtohms, Tvstrtoihr, Tvstrtodhr, Tvstrtoill, Tvstrtodll,
// Tvdhrtohms, Tvdhrtoihr, Tvhmstoihr and the blank-padded twins. Each text conversion reads
// the first blank-delimited word of its text; fields are collected with bounds so that no
// value leaves 32 bits. The current date and time come from the library clock (UTC,
// Tvgetdaytime). No state.
#include "tv/argconv.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "argresult.h"
#include "argstore.h"
#include "fixedfield.h"
#include "report.h"
#include "tv/daytime.h"
#include "tv/message.h"

namespace {

constexpr const char *kUnit = "argctime";

// Kinds of value of the result codes.
constexpr int kKindDate = 300;
constexpr int kKindTime = 400;
constexpr int kKindHours = 450;
constexpr int kKindCoord = 500;
constexpr int kKindDegrees = 550;
constexpr int kCurrent = 10; // added to a success code for the current date or time

// Fault digits, and the tens that name the part of a date or time at fault.
constexpr int kPartYear = 20, kPartMonth = 30, kPartMonthValue = 40, kPartDay = 50;
constexpr int kPartDayOfYear = 60;
constexpr int kPartHours = 20, kPartMinutes = 30, kPartSeconds = 40; // stat of a time field

// Codes below this pass every adjustment unchanged (memory, parameter).
constexpr int kPassThrough = -9999;

// Shifts a result code by the difference of two kinds: successes up, failures down.
int shifted(int rc, int by) {
  if (rc < kPassThrough)
    return rc;
  return rc >= 0 ? rc + by : rc - by;
}

constexpr int kMaxYear = 2147483;      // largest year or date field value
constexpr int64_t kValMax = 214748364; // largest time field before the next digit
constexpr int kMaxMinSec = 59;

constexpr const char *kMonthNames[12] = {"january",   "february", "march",    "april",
                                         "may",       "june",     "july",     "august",
                                         "september", "october",  "november", "december"};
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The current date and time, read once per conversion.
struct Now {
  int year = 0;  // Y
  int month = 0; // 1-12
  int dayOfYear = 0;
  int hms = 0;
};

// False when the clock cannot be read.
bool readNow(Now *now) {
  int cyd = 0;
  int hms = 0;
  if (Tvgetdaytime(&cyd, &hms) != 0)
    return false;
  now->year = cyd / 1000;
  now->dayOfYear = cyd % 1000;
  now->hms = hms;
  int d = now->dayOfYear;
  int m = 0;
  for (; m < 11; ++m) {
    const int len = kDaysInMonth[m] + (m == 1 && Tvisleap(now->year) ? 1 : 0);
    if (d <= len)
      break;
    d -= len;
  }
  now->month = m + 1;
  return true;
}

// A two-digit year placed within 50 years of the current year: the first of the previous,
// the current and the next century that lies in Y - 50 ... Y + 49. -1 when none does (only
// possible for the negative forms).
int64_t windowYear(int64_t yy, int year) {
  const int64_t c = year / 100;
  for (int64_t k = c - 1; k <= c + 1; ++k) {
    const int64_t y = k * 100 + yy;
    if (y >= year - 50 && y <= year + 49)
      return y;
  }
  return -1;
}

// Day of year of a calendar date (month 1-12, day already within the month).
int dayOfYear(int64_t year, int month, int day) {
  return kDaysBefore[month - 1] + day + (month > 2 && Tvisleap(static_cast<int>(year)) ? 1 : 0);
}

int monthLength(int64_t year, int month) {
  return kDaysInMonth[month - 1] + (month == 2 && Tvisleap(static_cast<int>(year)) ? 1 : 0);
}

// One field of a date written with separators.
struct Field {
  bool invalid = false;
  bool tooLarge = false;
  int chars = 0;     // characters written
  int64_t value = 0; // digits collected (bounded by kMaxYear + 1)
  bool empty() const { return chars == 0; }
};

// Dates without a separator: yyyyddd, yyddd, yddd, ddd (with an optional sign already
// removed from rest). word is the whole word, sign included.
[[nodiscard]] int numericDate(std::string_view word, std::string_view rest, const Now &now,
                              int sign, int *out) {
  int n = 0;
  const std::string copy(word);
  if (Tvstrtoint(copy.c_str(), &n) != 100 || rest.size() >= 8)
    return T0argFailure(kKindDate, 0, kFaultInvalid);
  int64_t date = 0;
  switch (rest.size()) {
  case 7:
    date = n;
    break;
  case 4:
  case 5: {
    const int64_t year = windowYear(n / 1000, now.year);
    if (year < 0)
      return T0argFailure(kKindDate, kPartDayOfYear, kFaultRange);
    date = (year * 1000 + n % 1000) * sign;
    break;
  }
  case 1:
  case 2:
  case 3:
    date = static_cast<int64_t>(now.year) * 1000 + n % 1000;
    break;
  default: // six digits: no date
    break;
  }
  const int64_t d = date % 1000;
  const int64_t max = Tvisleap(static_cast<int>(date / 1000)) ? 366 : 365;
  if (d < 1 || d > max || date > INT32_MAX)
    return T0argFailure(kKindDate, kPartDayOfYear, kFaultRange);
  *out = static_cast<int>(date);
  return kKindDate;
}

// Month name of the second field: 1-12, or 0 when it is not one.
int monthByName(std::string_view name) {
  if (name.size() < 3 || name.size() > 9)
    return 0;
  for (int m = 0; m < 12; ++m) {
    const std::string_view full(kMonthNames[m]);
    if (name.size() > full.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = lower(name[i]) == full[i];
    if (same)
      return m + 1;
  }
  return 0;
}

// Dates with separators: year/month/day, day/monthname/year, month/day, day/.
[[nodiscard]] int separatedDate(std::string_view rest, char sep, const Now &now, int sign,
                                int *out) {
  Field fields[3];
  int nfields = 1;
  int separators = 0;
  bool named = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == sep) {
      if (++separators > 2)
        return T0argFailure(kKindDate, 0, kFaultInvalid);
      ++nfields;
      continue;
    }
    Field &f = fields[nfields - 1];
    if (nfields == 2 && f.empty() && isLetter(c)) {
      size_t end = rest.find(sep, i);
      if (end == std::string_view::npos)
        end = rest.size();
      const int m = monthByName(rest.substr(i, end - i));
      if (m == 0)
        return T0argFailure(kKindDate, kPartMonth, kFaultInvalid);
      f.value = m;
      f.chars = static_cast<int>(end - i);
      named = true;
      i = end - 1;
      continue;
    }
    ++f.chars;
    if (!isDigit(c)) {
      f.invalid = true;
      continue;
    }
    if (!f.tooLarge) {
      f.value = f.value * 10 + (c - '0');
      if (f.value > kMaxYear)
        f.tooLarge = true;
    }
  }

  // The roles of the fields.
  const Field none;
  const Field *year = &fields[0];
  const Field *month = &fields[1];
  const Field *day = &fields[2];
  if (named) {
    day = &fields[0];
    year = &fields[2];
  } else if (separators == 1 && !fields[1].empty()) {
    month = &fields[0];
    day = &fields[1];
    year = &none;
  } else if (fields[1].empty()) {
    if (!fields[2].empty())
      return T0argFailure(kKindDate, 0, kFaultInvalid);
    day = &fields[0];
    month = &none;
    year = &none;
  }

  int64_t m = now.month;
  if (!month->empty()) {
    if (month->invalid)
      return T0argFailure(kKindDate, kPartMonthValue, kFaultInvalid);
    if (month->tooLarge || month->value < 1 || month->value > 12)
      return T0argFailure(kKindDate, kPartMonthValue, kFaultRange);
    m = month->value;
  }
  int64_t y = now.year;
  if (!year->empty()) {
    if (year->invalid)
      return T0argFailure(kKindDate, kPartYear, kFaultInvalid);
    if (year->tooLarge)
      return T0argFailure(kKindDate, kPartYear, kFaultRange);
    y = year->chars <= 2 ? windowYear(year->value, now.year) : year->value;
  }
  if (day->empty() || day->invalid)
    return T0argFailure(kKindDate, kPartDay, kFaultInvalid);
  if (day->tooLarge || day->value < 1 || day->value > monthLength(y, static_cast<int>(m)))
    return T0argFailure(kKindDate, kPartDay, kFaultRange);

  const int doy = dayOfYear(y, static_cast<int>(m), static_cast<int>(day->value));
  Tvdprintf("tm_year3 %d\n", static_cast<int>(y - 1900));
  *out = static_cast<int>((y * 1000 + doy) * sign);
  return kKindDate;
}

// The parts of a time "h[:m[:s]]" (sign handled by the caller's text). See Tvstrtohms.
[[nodiscard]] int hmsWord(std::string_view word, int *h, int *m, int *s) {
  *h = *m = *s = 0;
  int sign = 1;
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
  } else if (!word.empty() && word.front() == '-') {
    word.remove_prefix(1);
    sign = -1;
  }
  if (word.empty())
    return T0argFailure(kKindTime, 0, kFaultEmpty);
  if (word == ":") {
    Now now;
    if (!readNow(&now))
      return T0argFailure(kKindTime, 0, kFaultInvalid);
    *h = now.hms / 10000 * sign;
    *m = now.hms / 100 % 100 * sign;
    *s = now.hms % 100 * sign;
    return kKindTime + kCurrent;
  }
  constexpr int kStat[3] = {kPartHours, kPartMinutes, kPartSeconds};
  const int lastDigit = sign < 0 ? 8 : 7;
  int64_t parts[3] = {0, 0, 0};
  int at = 0;
  for (const char c : word) {
    if (c == ':') {
      if (++at > 2)
        return T0argFailure(kKindTime, 0, kFaultInvalid);
      continue;
    }
    if (!isDigit(c))
      return T0argFailure(kKindTime, kStat[at], kFaultInvalid);
    const int digit = c - '0';
    if (parts[at] > kValMax || (parts[at] == kValMax && digit > lastDigit))
      return T0argFailure(kKindTime, kStat[at], kFaultRange);
    parts[at] = parts[at] * 10 + digit;
  }
  *h = static_cast<int>(parts[0] * sign);
  *m = static_cast<int>(parts[1] * sign);
  *s = static_cast<int>(parts[2] * sign);
  if (parts[1] > kMaxMinSec)
    return T0argFailure(kKindTime, kPartMinutes, kFaultRange);
  if (parts[2] > kMaxMinSec)
    return T0argFailure(kKindTime, kPartSeconds, kFaultRange);
  return kKindTime;
}

[[nodiscard]] int ihrWord(std::string_view word, int *out) {
  if (word.find(':') != std::string_view::npos) {
    int h = 0, m = 0, s = 0;
    const int rc = hmsWord(word, &h, &m, &s);
    if (Tvhmstoihr(h, m, s, out) != 0)
      return T0argFailure(kKindTime, 0, kFaultRange);
    return rc;
  }
  if (!word.empty() && word.front() == '$')
    return T0argFailure(kKindTime, 0, kFaultInvalid);
  double d = 0.0;
  const std::string copy(word);
  const int rc = Tvstrtodbl(copy.c_str(), &d);
  if (Tvdhrtoihr(d, out) != 0)
    return T0argFailure(kKindTime, 0, kFaultRange);
  return shifted(rc, kKindTime - 200);
}

[[nodiscard]] int dhrWord(std::string_view word, double *out) {
  if (word.find(':') != std::string_view::npos) {
    int h = 0, m = 0, s = 0;
    const int rc = hmsWord(word, &h, &m, &s);
    *out = h + (m * 60.0 + s) / 3600.0;
    return shifted(rc, kKindHours - kKindTime);
  }
  if (!word.empty() && word.front() == '$')
    return T0argFailure(kKindHours, 0, kFaultInvalid);
  const std::string copy(word);
  const int rc = Tvstrtodbl(copy.c_str(), out);
  return shifted(rc, kKindHours - 200);
}

// A date word: 300/310 with the CYD, or a failure code of the kind 300.
[[nodiscard]] int dateWord(std::string_view word, int *cyd) {
  std::string_view rest = word;
  int sign = 1;
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
  } else if (!rest.empty() && rest.front() == '-') {
    rest.remove_prefix(1);
    sign = -1;
  }
  if (rest.empty())
    return T0argFailure(kKindDate, 0, kFaultEmpty);
  Now now;
  if (!readNow(&now))
    return T0argFailure(kKindDate, 0, kFaultRange);
  const size_t at = rest.find_first_of("/-");
  if (at == std::string_view::npos)
    return numericDate(word, rest, now, sign, cyd);
  if (rest.size() == 1) {
    *cyd = (now.year * 1000 + now.dayOfYear) * sign;
    return kKindDate + kCurrent;
  }
  return separatedDate(rest, rest[at], now, sign, cyd);
}

} // namespace

extern "C" {

int Tvisleap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int Tvstrtoiyd(const char *text, int *cyd) {
  if (!cyd) {
    T0_REPORT_PARAM(kUnit, "missing int *iyd - can't get date for token = %s", T0shown(text));
    return kBadParameter;
  }
  *cyd = 0;
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0,
                      [&] { return dateWord(T0firstWord(text), cyd); });
}

int Tvstrtohms(const char *text, int *hours, int *minutes, int *seconds) {
  if (!hours || !minutes || !seconds) {
    T0_REPORT_PARAM(kUnit, "missing int* parm - can't get time for token = %s", T0shown(text));
    return kBadParameter;
  }
  return hmsWord(T0firstWord(text), hours, minutes, seconds);
}

int Tvstrtoihr(const char *text, int *hms) {
  if (!hms) {
    T0_REPORT_PARAM(kUnit, "missing int *ihr - can't get time for token = %s", T0shown(text));
    return kBadParameter;
  }
  *hms = 0;
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0,
                      [&] { return ihrWord(T0firstWord(text), hms); });
}

int Tvstrtodhr(const char *text, double *hours) {
  if (!hours) {
    T0_REPORT_PARAM(kUnit, "missing double* parm - can't get time for token = %s", T0shown(text));
    return kBadParameter;
  }
  *hours = 0.0;
  return T0noMemGuard(kUnit, "malloc", __LINE__, 0,
                      [&] { return dhrWord(T0firstWord(text), hours); });
}

int Tvstrtoill(const char *text, int *dms) {
  const int rc = Tvstrtoihr(text, dms);
  if (rc == kKindTime + kCurrent) {
    *dms = 0;
    return kKindCoord;
  }
  return shifted(rc, kKindCoord - kKindTime);
}

int Tvstrtodll(const char *text, double *degrees) {
  const int rc = Tvstrtodhr(text, degrees);
  if (rc == kKindHours + kCurrent) {
    *degrees = 0.0;
    return kKindDegrees;
  }
  return shifted(rc, kKindDegrees - kKindHours);
}

int Tvhmstoihr(int hours, int minutes, int seconds, int *hms) {
  if (!hms)
    return kBadParameter;
  *hms = 0;
  if (hours < -214748 || hours > 214748 || minutes < -59 || minutes > 59 || seconds < -59 ||
      seconds > 59)
    return -1;
  const bool negative = hours < 0 || minutes < 0 || seconds < 0;
  const bool positive = hours > 0 || minutes > 0 || seconds > 0;
  if (negative && positive)
    return -1;
  const int64_t v = std::abs(static_cast<int64_t>(hours)) * 10000 +
                    std::abs(static_cast<int64_t>(minutes)) * 100 +
                    std::abs(static_cast<int64_t>(seconds));
  if (v > (negative ? 2147483648LL : 2147483647LL))
    return -1; // beyond 214748 h 36:47 (36:48 negative) the HMS leaves 32 bits
  *hms = static_cast<int>(negative ? -v : v);
  return 0;
}

int Tvdhrtohms(double dhr, int *hours, int *minutes, int *seconds) {
  if (!hours || !minutes || !seconds)
    return kBadParameter;
  *hours = *minutes = *seconds = 0;
  // Written as a positive range test so that a NaN is refused as well.
  if (!(dhr >= -214748.61333333334 && dhr <= 214748.61305555556))
    return -1;
  const double mag = std::fabs(dhr) + 1.0 / 7200.0;
  const double h = std::floor(mag);
  double frac = (mag - h) * 60.0;
  double m = std::floor(frac);
  frac = (frac - m) * 60.0;
  double s = std::floor(frac);
  if (m > 59.0)
    m = 59.0;
  if (s > 59.0)
    s = 59.0;
  const int sign = dhr < 0.0 ? -1 : 1;
  *hours = static_cast<int>(h) * sign;
  *minutes = static_cast<int>(m) * sign;
  *seconds = static_cast<int>(s) * sign;
  return 0;
}

int Tvdhrtoihr(double dhr, int *hms) {
  if (!hms)
    return kBadParameter;
  *hms = 0;
  int h = 0, m = 0, s = 0;
  if (Tvdhrtohms(dhr, &h, &m, &s) != 0 || Tvhmstoihr(h, m, s, hms) != 0) {
    *hms = 0;
    return -1;
  }
  return 0;
}

// ---- Blank-padded twins ----

int tvstrtoiyd_(const char *text, int *cyd, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len, [&](const char *t) { return Tvstrtoiyd(t, cyd); });
}
int tvstrtohms_(const char *text, int *hours, int *minutes, int *seconds, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len,
                [&](const char *t) { return Tvstrtohms(t, hours, minutes, seconds); });
}
int tvstrtoihr_(const char *text, int *hms, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len, [&](const char *t) { return Tvstrtoihr(t, hms); });
}
int tvstrtodhr_(const char *text, double *hours, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len,
                [&](const char *t) { return Tvstrtodhr(t, hours); });
}
int tvstrtoill_(const char *text, int *dms, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len, [&](const char *t) { return Tvstrtoill(t, dms); });
}
int tvstrtodll_(const char *text, double *degrees, long text_len) {
  return T0fsin(kUnit, __LINE__, text, text_len,
                [&](const char *t) { return Tvstrtodll(t, degrees); });
}
int tvisleap_(const int *year) { return year ? Tvisleap(*year) : 0; }

} // extern "C"
