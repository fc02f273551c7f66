// argresult.h - the composed result codes of the argument conversions, fetches and reports
// (private to the parse layer).
//
// A result code is built from four parts, each a decimal place of its magnitude:
//   source  thousands: where the value came from (0 default, 1000 parse, 2000 string table)
//   kind    hundreds and tens: the kind of value (10 hexadecimal, 100 integer, 200 decimal,
//           300 date, 400 time, 450 decimal hours, 500/550 coordinates) plus 10 when the
//           value was written in hexadecimal or as the current date or time
//   part    tens added to the kind of a failure: the part at fault (year, month, hours, ...)
//   fault   units of a failure: 1 invalid, 2 fraction, 3 too large, 4 below the minimum,
//           5 above the maximum, 9 empty
// A success is source + kind, a failure the negated sum of all four. kOutOfMemory and
// kBadParameter lie outside -9999..9999 and pass through unchanged.
#ifndef TV_LIB_ARGRESULT_H
#define TV_LIB_ARGRESULT_H

// Fault digits.
inline constexpr int kFaultInvalid = 1;  // not a value of the kind
inline constexpr int kFaultFraction = 2; // an integer with a fraction
inline constexpr int kFaultRange = 3;    // too large for the kind
inline constexpr int kFaultTooSmall = 4; // below the caller's minimum
inline constexpr int kFaultTooBig = 5;   // above the caller's maximum
inline constexpr int kFaultEmpty = 9;    // empty word

// A failure code of a conversion: the negated kind, part and fault.
constexpr int T0argFailure(int kind, int part, int fault) { return -(kind + part + fault); }

// The parts of a code in -9999..9999 (a success has part and fault 0). kind holds the
// hundreds and the tens together, as the kinds are named.
struct T0ArgResult {
  bool failed;
  int source; // 0, 1000, 2000, ...
  int kind;   // 0, 10, 100, 110, ..., 990
  int fault;  // 0 for a success
};

constexpr T0ArgResult T0argDecode(int code) {
  const int m = code < 0 ? -code : code;
  return T0ArgResult{code < 0, (m / 1000) * 1000, m % 1000 / 10 * 10, code < 0 ? m % 10 : 0};
}

#endif
