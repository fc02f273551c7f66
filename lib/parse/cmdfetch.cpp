// cmdfetch.cpp - the fetches of the current command (handle 0), each followed by the report
// of T0argerr when it failed.
//
// Exports Tvcmd, Tvcmdnam, Tvcmdnum, Tvcmdquo, Tvcmdstr, Tvcmdint, Tvcmddbl, Tvcmdiyd,
// Tvcmdihr, Tvcmddhr, Tvcmdill, Tvcmddll and their twins. Texts are borrowed as in argfetch.
#include "tv/argcmd.h"

#include "argstore.h"
#include "fixedfield.h"
#include "report.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace {

// Reads the current command by calling the handle-based argument functions with handle 0, so the
// result depends on which parse T0cmdput last made current. The typed C entries run through
// fetchAndReport, which passes the outcome on to T0argerr; their twins get there through
// typedTwin, which first turns length-counted texts into terminated ones. The text twins also copy
// the result into the caller's field with putChecked before reporting, so a text that is too long
// is reported as well. Tvcmd, Tvcmdnam, Tvcmdnum and their twins only forward the call and report
// nothing here.
constexpr const char *kUnit = "cmdfetch";

using IntFetch = int (*)(int, const char *, int, int, int, int, int *, const char **);
using DblFetch = int (*)(int, const char *, int, double, double, double, double *, const char **);

// T is named by the caller or deduced from the value pointers, while Fetch is deduced from the
// function pointer, so one body serves both the int and the double fetches. The result code is
// returned exactly as the fetch gave it.
template <typename T, typename Fetch>
int fetchAndReport(Fetch fetch, const char *pattern, int position, const char *description, T dflt,
                   T minimum, T maximum, T *value) {
  // Starts as null so that the report gets a defined pointer even if the fetch returns without
  // setting it.
  const char *text = nullptr;
  int rc = fetch(0, pattern, position, dflt, minimum, maximum, value, &text);
  // Called whatever the code is: the decision whether there is anything to report is left to
  // T0argerr. The default and bounds go by address, which is enough because they are parameters
  // that live until this call returns.
  T0argerr(rc, 0, pattern, position, description, &dflt, &minimum, &maximum, text);
  return rc;
}

// Common body of the numeric twins, whose callers pass every number by address and give the
// lengths of the texts separately.
template <typename T, typename Fetch>
int typedTwin(Fetch fetch, const char *pattern, const int *position, const char *description,
              const T *dflt, const T *minimum, const T *maximum, T *value, long lpattern,
              long ldescription) {
  // These four are dereferenced below, so a null one ends the call before anything is fetched or
  // reported. The value pointer is not checked here and goes on to the fetch as it is.
  if (position == nullptr || dflt == nullptr || minimum == nullptr || maximum == nullptr)
    return kBadParameter;
  // Building the two strings can run out of memory; the guard keeps that inside this C entry and
  // is given the summed text lengths as the size to report.
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, lpattern + ldescription, [&] {
    std::string pat = T0fsstring(pattern, lpattern);
    std::string desc = T0fsstring(description, ldescription);
    // Both strings live until the lambda returns, so the pointers taken from them stay valid
    // through the fetch and the report.
    return fetchAndReport<T>(fetch, pat.c_str(), *position, desc.c_str(), *dflt, *minimum, *maximum,
                             value);
  });
}

// Copies text into the caller's field; a text that does not fit turns a code c >= 0 into
// -c-5.
int putChecked(int rc, char *field, long len, const char *text) {
  // A null text counts as empty, so it fits a field of any length.
  std::string_view v = text != nullptr ? std::string_view(text) : std::string_view();
  if (field != nullptr)
    (void)T0fsput(field, len, v);
  // A negative code is kept, so an earlier failure is not hidden by a misfit. With code 2, a field
  // of 4 and the text HELLO, 5 > 4 gives -2 - 5 = -7; code 0 would give -5. A negative length
  // counts as 0, and the test is made even when the field is null.
  if (rc >= 0 && static_cast<long>(v.size()) > (len > 0 ? len : 0))
    rc = -rc - 5;
  return rc;
}

} // namespace

extern "C" char *Tvcmd(void) { return Tvargcmd(0); }

extern "C" int Tvcmdnam(int n, char **names) { return Tvargnam(0, n, names); }

extern "C" int Tvcmdnum(const char *pattern) { return Tvargnum(0, pattern); }

extern "C" int Tvcmdquo(const char **value) {
  int rc = Tvargquo(0, value);
  // The group is fetched without a pattern or default from the caller, so the report is given the
  // group's fixed name, position 1 and an empty default. The caller's pointer is read only when it
  // is not null.
  T0argerr(rc, 0, kQuoteGroupName, 1, nullptr, "", nullptr, nullptr,
           value != nullptr ? *value : nullptr);
  return rc;
}

extern "C" int Tvcmdstr(const char *pattern, int position, const char *dflt, const char **value) {
  int rc = Tvargstr(0, pattern, position, dflt, value);
  // Text has no numeric bounds and this entry takes no description, so those arguments are null;
  // the caller's default is passed on for the report.
  T0argerr(rc, 0, pattern, position, nullptr, dflt, nullptr, nullptr,
           value != nullptr ? *value : nullptr);
  return rc;
}

extern "C" int Tvcmdint(const char *pattern, int position, const char *description, int dflt,
                        int minimum, int maximum, int *value) {
  // The cast fixes the function pointer type that Fetch is deduced as. The other numeric entries
  // differ from this one only in the fetch they name and in int or double.
  return fetchAndReport<int>(IntFetch(Tvargint), pattern, position, description, dflt, minimum,
                             maximum, value);
}

extern "C" int Tvcmddbl(const char *pattern, int position, const char *description, double dflt,
                        double minimum, double maximum, double *value) {
  return fetchAndReport<double>(DblFetch(Tvargdbl), pattern, position, description, dflt, minimum,
                                maximum, value);
}

extern "C" int Tvcmdiyd(const char *pattern, int position, const char *description, int dflt,
                        int minimum, int maximum, int *value) {
  return fetchAndReport<int>(IntFetch(Tvargiyd), pattern, position, description, dflt, minimum,
                             maximum, value);
}

extern "C" int Tvcmdihr(const char *pattern, int position, const char *description, int dflt,
                        int minimum, int maximum, int *value) {
  return fetchAndReport<int>(IntFetch(Tvargihr), pattern, position, description, dflt, minimum,
                             maximum, value);
}

extern "C" int Tvcmddhr(const char *pattern, int position, const char *description, double dflt,
                        double minimum, double maximum, double *value) {
  return fetchAndReport<double>(DblFetch(Tvargdhr), pattern, position, description, dflt, minimum,
                                maximum, value);
}

extern "C" int Tvcmdill(const char *pattern, int position, const char *description, int dflt,
                        int minimum, int maximum, int *value) {
  return fetchAndReport<int>(IntFetch(Tvargill), pattern, position, description, dflt, minimum,
                             maximum, value);
}

extern "C" int Tvcmddll(const char *pattern, int position, const char *description, double dflt,
                        double minimum, double maximum, double *value) {
  return fetchAndReport<double>(DblFetch(Tvargdll), pattern, position, description, dflt, minimum,
                                maximum, value);
}

// ---- Blank-padded twins ----

extern "C" int tvcmd_(char *text, long ltext) {
  // The twin called below takes its handle by address, so the 0 needs a variable to point to.
  const int current = 0;
  return tvargcmd_(&current, text, ltext);
}

extern "C" int tvcmdnam_(const int *n, char *names, long lname) {
  const int current = 0;
  return tvargnam_(&current, n, names, lname);
}

extern "C" int tvcmdnum_(const char *pattern, long lpattern) {
  const int current = 0;
  return tvargnum_(&current, pattern, lpattern);
}

extern "C" int tvcmdquo_(char *value, long lvalue) {
  const char *text = nullptr;
  // Calls the C fetch rather than Tvcmdquo, because the report has to wait until the fit in the
  // caller's field is known.
  int rc = Tvargquo(0, &text);
  // Codes below -9999 carry no quote adjustment to undo; they go back at once, with the field
  // untouched and no report.
  if (rc < -9999)
    return rc;
  // Undo the quote adjustment to test the fit, then apply it again.
  int base = rc < 0 ? rc + 10 : rc - 10;
  // Code 12 has become 2 here; if the text does not fit, putChecked makes it -7 and the next line
  // returns it to the shifted range as -17. Code -11 becomes -1, is left alone by putChecked and
  // ends as -11 again.
  base = putChecked(base, value, lvalue, text);
  rc = base < 0 ? base - 10 : base + 10;
  int maxlen = static_cast<int>(lvalue > 0 ? lvalue : 0);
  // The report gets the borrowed text in full, not the field's possibly shortened copy, and the
  // field length as the upper bound.
  T0argerr(rc, 0, kQuoteGroupName, 1, nullptr, "", nullptr, &maxlen, text);
  return rc;
}

extern "C" int tvcmdstr_(const char *pattern, const int *position, const char *dflt, char *value,
                         long lpattern, long ldflt, long lvalue) {
  if (position == nullptr)
    return kBadParameter;
  return T0noMemGuard(kUnit, "fsalloc", __LINE__, lpattern + ldflt, [&] {
    std::string pat = T0fsstring(pattern, lpattern);
    std::string def = T0fsstring(dflt, ldflt);
    const char *text = nullptr;
    int rc = Tvargstr(0, pat.c_str(), *position, def.c_str(), &text);
    // Must come before the report: a text that is too long changes the code only here, and
    // T0argerr has to see the changed code.
    rc = putChecked(rc, value, lvalue, text);
    // Clamped as in putChecked, so a negative length is reported as 0.
    int maxlen = static_cast<int>(lvalue > 0 ? lvalue : 0);
    T0argerr(rc, 0, pat.c_str(), *position, nullptr, def.c_str(), nullptr, &maxlen, text);
    return rc;
  });
}

extern "C" int tvcmdint_(const char *pattern, const int *position, const char *description,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         long lpattern, long ldescription) {
  // T is deduced as int from the default, bound and value pointers, which must therefore all have
  // the same type; the double twins work the same way.
  return typedTwin(IntFetch(Tvargint), pattern, position, description, dflt, minimum, maximum,
                   value, lpattern, ldescription);
}

extern "C" int tvcmddbl_(const char *pattern, const int *position, const char *description,
                         const double *dflt, const double *minimum, const double *maximum,
                         double *value, long lpattern, long ldescription) {
  return typedTwin(DblFetch(Tvargdbl), pattern, position, description, dflt, minimum, maximum,
                   value, lpattern, ldescription);
}

extern "C" int tvcmdiyd_(const char *pattern, const int *position, const char *description,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         long lpattern, long ldescription) {
  return typedTwin(IntFetch(Tvargiyd), pattern, position, description, dflt, minimum, maximum,
                   value, lpattern, ldescription);
}

extern "C" int tvcmdihr_(const char *pattern, const int *position, const char *description,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         long lpattern, long ldescription) {
  return typedTwin(IntFetch(Tvargihr), pattern, position, description, dflt, minimum, maximum,
                   value, lpattern, ldescription);
}

extern "C" int tvcmddhr_(const char *pattern, const int *position, const char *description,
                         const double *dflt, const double *minimum, const double *maximum,
                         double *value, long lpattern, long ldescription) {
  return typedTwin(DblFetch(Tvargdhr), pattern, position, description, dflt, minimum, maximum,
                   value, lpattern, ldescription);
}

extern "C" int tvcmdill_(const char *pattern, const int *position, const char *description,
                         const int *dflt, const int *minimum, const int *maximum, int *value,
                         long lpattern, long ldescription) {
  return typedTwin(IntFetch(Tvargill), pattern, position, description, dflt, minimum, maximum,
                   value, lpattern, ldescription);
}

// As in the other numeric twins, the two trailing lengths belong to the pattern and the
// description, in that order, and none is needed for the numbers.
extern "C" int tvcmddll_(const char *pattern, const int *position, const char *description,
                         const double *dflt, const double *minimum, const double *maximum,
                         double *value, long lpattern, long ldescription) {
  return typedTwin(DblFetch(Tvargdll), pattern, position, description, dflt, minimum, maximum,
                   value, lpattern, ldescription);
}
