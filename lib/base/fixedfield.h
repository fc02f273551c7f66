// fixedfield.h - the fixed-field adapter every blank-padded twin goes through (private).
//
// A fixed field is a character array of a given length, padded on the right with blanks,
// with no terminator; a NUL inside it also ends its value. Twins read a field with
// T0fsview / T0fsstring, call the terminated-string operation, and write text results back
// with T0fsput (T0fsin of report.h wraps the input side). No twin converts by hand.
#ifndef TV_LIB_FIXEDFIELD_H
#define TV_LIB_FIXEDFIELD_H

#include <string>
#include <string_view>

// The value of a fixed field: up to the first NUL, trailing blanks removed. A null pointer
// or a length of 0 or less gives an empty view. Valid as long as the field.
std::string_view T0fsview(const char *field, long len);

// The same as an owned, terminated string (for operations that need a terminator).
std::string T0fsstring(const char *field, long len);

// Copies text into the field and blank-pads the rest; text longer than the field is cut.
// Returns 0, or -1 when the text was cut. Does nothing for a null field or len <= 0.
int T0fsput(char *field, long len, std::string_view text);

#endif
