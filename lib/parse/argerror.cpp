// argerror.cpp - the report that explains a failed argument fetch, and ordinal texts.
//
// Exports T0argerr, Tvitonth and the twin t0argerr_. The report is composed from the result
// code alone (thousands: source, hundreds: kind, tens: part, units: fault) plus what the
// caller passes, and written on the error stream. Tvitonth's text lives in one buffer that
// the next call overwrites.
#include "tv/argcmd.h"

#include "argresult.h"
#include "argstore.h"
#include "fixedfield.h"
#include "report.h"
#include "tv/argfetch.h"
#include "tv/message.h"

#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

// Turns one negative result code into a few lines of explanation for the user. report splits the
// code with T0argDecode, and the digits choose the fault phrase, the name of the failing part and
// the limits to quote. The same digits decide whether the untyped default, minimum and maximum are
// read as text, int or double, so code and pointers must come from the same fetch. Both
// argument-error entry points stop std::bad_alloc before it reaches a C caller, and the
// blank-padded twin converts its fields and then goes through T0argerr.
constexpr const char *kUnit = "argerror";

// The ordinal buffer of Tvitonth (process-wide, overwritten by every call).
struct OrdinalBuffer {
  char text[32] = {};
};

OrdinalBuffer &ordinal() {
  static OrdinalBuffer b;
  return b;
}

const char *faultText(int u) {
  switch (u) {
  // report replaces this text for fault 1 with a phrase that names the kind or the part, so the
  // wording here is not what the user sees.
  case 1:
    return "has invalid xxxxxxx form";
  case 2:
    return "can't have a fraction";
  case 3:
    return "exceeds system limits";
  case 4:
    return "is too small";
  case 5:
    return "is too big";
  default:
    return "";
  }
}

const char *kindName(int h) {
  switch (h) {
  case 0:
    return "char";
  case 1:
    return "integer";
  case 2:
    return "decimal";
  case 3:
    return "date";
  case 4:
    return "time";
  case 5:
    return "latlon";
  case 9:
    return "keyword";
  default:
    return "";
  }
}

// What the part of a kind is called, by hundreds * 10 + tens.
const char *describe(int index) {
  // For time and lat/lon, tens digits 5 to 9 repeat the parts of 0 to 4 in the decimal form, which
  // is why 42 and 47 share a name. report relies on the same split when it picks int or double.
  switch (index) {
  case 0:
    return "character string";
  case 1:
    return "quote field";
  case 10:
    return "integer value";
  case 11:
  case 21:
    return "hexadecimal";
  case 20:
    return "decimal value";
  case 30:
    return "date";
  case 31:
    return "current date";
  case 32:
    return "year";
  case 33:
  case 34:
    return "month";
  case 35:
  case 36:
    return "day";
  case 40:
  case 45:
    return "time";
  case 41:
  case 46:
    return "current time";
  case 42:
  case 47:
  case 52:
  case 57:
    return "hours";
  case 43:
  case 48:
  case 53:
  case 58:
    return "minutes";
  case 44:
  case 49:
  case 54:
  case 59:
    return "seconds";
  case 50:
  case 55:
    return "lat/lon";
  case 90:
    return "keyword";
  default:
    return "";
  }
}

// The maximum comes before the minimum, and the brace lists in systemLimits depend on that order.
struct Limits {
  bool known;
  double maximum;
  double minimum;
};

// The system limits of a part, by hundreds * 10 + tens.
Limits systemLimits(int index) {
  // An index without limits returns known = false, and report then keeps the range the caller
  // passed.
  switch (index) {
  case 10:
  case 11:
  case 21:
  case 40:
  case 50:
    return {true, 2147483647.0, -2147483648.0};
  case 20:
  case 45:
  case 55:
    return {true, DBL_MAX, -DBL_MAX};
  case 30:
    return {true, 2147483365.0, -2147483365.0};
  case 32:
    return {true, 2147483.0, -2147483.0};
  case 33:
  case 34:
    return {true, 12.0, 1.0};
  case 35:
    return {true, 31.0, 1.0};
  case 36:
    return {true, 365.0, 1.0};
  case 42:
  case 47:
  case 52:
  case 57:
    return {true, 214748.0, -214748.0};
  case 43:
  case 44:
  case 48:
  case 49:
  case 53:
  case 54:
  case 58:
  case 59:
    return {true, 59.0, 0.0};
  default:
    return {false, 0.0, 0.0};
  }
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Used for number texts only. The longest, a double in %.20g, needs under 30 characters, and a
// longer result would be cut at 127.
std::string format(const char *fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Splits a packed number into colon-separated parts without zero padding: -12345 gives "-1:23:45"
// and 10203 gives "1:2:3". The sign is taken off first so that it appears once, and long long
// keeps the negation of the smallest int in range.
std::string hmsText(long long v) {
  if (v < 0)
    return format("-%lld:%lld:%lld", -v / 10000, (-v / 100) % 100, -v % 100);
  return format("%lld:%lld:%lld", v / 10000, (v / 100) % 100, v % 100);
}

void report(int code, int handle, const char *keyword, int position, const char *description,
            const void *dflt, const void *minimum, const void *maximum, const char *value) {
  // Success codes, and codes that do not fit the four-digit layout, print nothing.
  if (code >= 0 || code < -9999)
    return;
  const T0ArgResult r = T0argDecode(code);
  // Code -1355 gives t = 1, h = 3, e = 5, u = 5 and index 35: a day that is too big.
  const int t = r.source / 1000, h = r.kind / 100, e = r.kind / 10 % 10, u = r.fault;
  const int index = r.kind / 10;
  const int kind = r.kind;

  // Room left on a 78-column line after the first value of group 0 is allowed for. The later
  // choices between long and short wording all measure against it.
  int width = 78;
  if (const TvArgList *list = T0argptr(handle); list != nullptr && list->ngroups > 0 &&
                                                list->groups[0].count > 0 &&
                                                list->groups[0].values[0] != nullptr)
    width = 78 - static_cast<int>(std::strlen(list->groups[0].values[0]));

  std::string fault = faultText(u);
  if (u == 1) {
    fault = "has invalid ";
    // Tens digit 0 means the value as a whole is malformed, and 450 and 550 are the same case for
    // decimal time and lat/lon. Thus -1101 reads "has invalid integer form", while -1331 reads
    // "has invalid month".
    if (e == 0 || kind == 450 || kind == 550)
      fault += std::string(kindName(h)) + " form";
    else
      fault += describe(index);
  }

  // The number texts.
  std::string defText, maxText, minText;
  // This test must agree with the type the failing fetch used, because it decides whether the void
  // pointers are read as double or as int.
  const bool decimal = h == 2 || (e >= 5 && (h == 4 || h == 5));
  const Limits sys = systemLimits(index);
  if (h == 0) {
    defText = dflt != nullptr ? static_cast<const char *>(dflt) : "";
    if (maximum != nullptr)
      maxText = format("%d", *static_cast<const int *>(maximum));
  } else if (decimal) {
    double mx = maximum ? *static_cast<const double *>(maximum) : 0.0;
    double mn = minimum ? *static_cast<const double *>(minimum) : 0.0;
    // A maximum below the minimum means the caller set no range, so the system limits are quoted
    // instead. They are also quoted for fault 3, whatever range was passed.
    if (sys.known && (u == 3 || mx < mn)) {
      mx = sys.maximum;
      mn = sys.minimum;
    }
    if (dflt != nullptr)
      defText = format("%.20g", *static_cast<const double *>(dflt));
    maxText = format("%.20g", mx);
    // An empty minText marks a symmetric range, which the last message prints as "+/-" with the
    // maximum alone.
    if (mn != -mx)
      minText = format("%.20g", mn);
  } else if (code == -1403) {
    if (maximum != nullptr)
      maxText = format("%d", *static_cast<const int *>(maximum));
    minText = "0";
    if (dflt != nullptr)
      defText = format("%d", *static_cast<const int *>(dflt));
  } else {
    // long long lets -mx below be computed even when the maximum is the smallest int.
    long long mx = maximum ? *static_cast<const int *>(maximum) : 0;
    long long mn = minimum ? *static_cast<const int *>(minimum) : 0;
    if (sys.known && (u == 3 || mx < mn)) {
      mx = static_cast<long long>(sys.maximum);
      mn = static_cast<long long>(sys.minimum);
    }
    if (dflt != nullptr)
      defText = format("%d", *static_cast<const int *>(dflt));
    maxText = format("%lld", mx);
    if (mn != -mx)
      minText = format("%lld", mn);
  }
  // Replaces the plain digits set above, so an int default of 12345 is shown as 1:23:45.
  if (!decimal && (h == 4 || h == 5) && dflt != nullptr)
    defText = hmsText(*static_cast<const int *>(dflt));

  // The value shown.
  std::string shown;
  // A zero source digit means the value came from the default, so the default is what failed and
  // what is shown.
  if (t == 0) {
    shown = defText;
  } else if (value != nullptr) {
    shown = value;
  } else {
    const char *got = nullptr;
    if (T0argget(handle, keyword, position, &got) >= 0 && got != nullptr)
      shown = got;
  }

  const std::string desc = description != nullptr ? description : "";
  Tveprintf("\n");
  // The 9 covers "Invalid " and the period. The clamp to 0 matters because printf ignores a
  // negative precision and would print the whole text.
  if (!desc.empty())
    Tveprintf("Invalid %.*s.\n", width - 9 > 0 ? width - 9 : 0, desc.c_str());

  const bool positional = keyword == nullptr || keyword[0] == '\0' || keyword[0] == ' ';
  // Tens digit 1 under kind 0 is the mark that the quote field fetch adds to its codes.
  if (h == 0 && e == 1) {
    Tveprintf("Quote field");
  } else if (positional) {
    const bool shortArg = width < static_cast<int>(shown.size() + fault.size()) + 30;
    Tveprintf("%s positional %s", Tvitonth(position), shortArg ? "arg" : "argument");
  } else {
    std::string name;
    const char *written = nullptr;
    // Position 0 of a keyword group holds the keyword itself, so the user's own spelling is
    // preferred. Otherwise the name is rebuilt from the pattern: "de.bug*" becomes "debug".
    if (T0argget(handle, keyword, 0, &written) > 0 && written != nullptr) {
      name = written;
    } else {
      name = keyword;
      while (!name.empty() && name.back() == ' ')
        name.pop_back();
      if (!name.empty() && name.back() == '*')
        name.pop_back();
      if (size_t p = name.find('.'); p != std::string::npos)
        name.erase(p, 1);
    }
    int cut = width - static_cast<int>(fault.size()) - 33;
    const bool shortArg = width < static_cast<int>(name.size() + shown.size() + fault.size()) + 21;
    std::string ord = Tvitonth(position);
    Tveprintf("%s %.*s= %s", ord.c_str(), cut > 0 ? cut : 0, name.c_str(),
              shortArg ? "arg" : "argument");
  }
  Tveprintf(" %s --> %s\n", fault.c_str(), shown.c_str());

  // A malformed value or an unwanted fraction is a matter of form, so the user is sent to the help
  // for the kind and no range is printed.
  if (u == 1 || u == 2) {
    std::string k = kindName(h);
    for (char &c : k)
      c = T0upper(c);
    Tveprintf("For more help, keyin:  ARGHELP %s\n\n", k.c_str());
    return;
  }
  // The last valid day depends on the month, so a fixed 1 to 31 range would mislead.
  if (h == 3 && e == 5) {
    Tveprintf("Must be valid day for given month.\n\n");
    return;
  }
  // A six-digit maximum such as 235959 becomes 23:59:59; other lengths stay as they are.
  if ((code == -1403 || code == -1404 || code == -1405) && maxText.size() == 6)
    maxText = maxText.substr(0, 2) + ":" + maxText.substr(2, 2) + ":" + maxText.substr(4, 2);
  const std::string kindDesc = describe(index);
  std::string subject = kindDesc;
  // The 38 is the fixed wording of the longest range message, including the quotes and the blank
  // around the description. If the line would overflow, the description is left out.
  if (!desc.empty() &&
      static_cast<int>(desc.size() + kindDesc.size() + maxText.size() + minText.size()) + 38 <=
          width)
    subject = "'" + desc + "' " + kindDesc;
  if (h == 0)
    Tveprintf("Must be %s of no more than %s chars.\n\n", subject.c_str(), maxText.c_str());
  else if (minText.empty())
    Tveprintf("Must be valid %s within range +/- %s.\n\n", subject.c_str(), maxText.c_str());
  else
    Tveprintf("Must be valid %s within range %s thru %s.\n\n", subject.c_str(), minText.c_str(),
              maxText.c_str());
}

} // namespace

extern "C" const char *Tvitonth(int n) {
  OrdinalBuffer &b = ordinal();
  // Only 1 and -1 are spelled out; other numbers get digits and a suffix, so 0 gives "0th" and 2
  // gives "2nd".
  if (n == 1 || n == -1) {
    std::snprintf(b.text, sizeof b.text, "%sfirst", n < 0 ? "-" : "");
    return b.text;
  }
  // Widened before negating, since the smallest int has no positive counterpart in int.
  long long a = n < 0 ? -static_cast<long long>(n) : n;
  const char *suffix = "th";
  // 11, 12 and 13 keep "th" in every hundred: 111 gives "111th", but 121 gives "121st".
  if (a % 100 < 11 || a % 100 > 13) {
    switch (a % 10) {
    case 1:
      suffix = "st";
      break;
    case 2:
      suffix = "nd";
      break;
    case 3:
      suffix = "rd";
      break;
    default:
      break;
    }
  }
  std::snprintf(b.text, sizeof b.text, "%d%s", n, suffix);
  return b.text;
}

extern "C" void T0argerr(int code, int handle, const char *keyword, int position,
                         const char *description, const void *dflt, const void *minimum,
                         const void *maximum, const char *value) {
  try {
    report(code, handle, keyword, position, description, dflt, minimum, maximum, value);
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "malloc", __LINE__, 0);
  }
}

extern "C" void t0argerr_(const int *code, const int *handle, const char *keyword,
                          const int *position, const char *description, const void *dflt,
                          const void *minimum, const void *maximum, const char *value,
                          long lkeyword, long ldescription, long lvalue) {
  // These three are dereferenced below; the other pointers may be null as far as this check goes.
  if (code == nullptr || handle == nullptr || position == nullptr)
    return;
  try {
    std::string k = T0fsstring(keyword, lkeyword);
    std::string d = T0fsstring(description, ldescription);
    std::string v = T0fsstring(value, lvalue);
    // A string code's default would be a text of unknown length here: none is shown.
    const int h = *code < 0 ? T0argDecode(*code).kind / 100 : 0;
    // A zero-length value is passed as null, which makes report look the argument up by keyword
    // and position.
    T0argerr(*code, *handle, k.c_str(), *position, d.c_str(), h == 0 ? nullptr : dflt, minimum,
             maximum, value != nullptr && lvalue > 0 ? v.c_str() : nullptr);
  } catch (const std::bad_alloc &) {
    T0reportNoMem(kUnit, "fsalloc", __LINE__, lkeyword + ldescription + lvalue);
  }
}
