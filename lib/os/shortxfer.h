// shortxfer.h - the end of a server process whose client connection took or gave fewer bytes
// than asked (private to lib/).
#ifndef TV_LIB_SHORTXFER_H
#define TV_LIB_SHORTXFER_H

// Writes "<who>: <what>(<n>) = <got>\n" (numbers 12 wide, the line end as the two characters
// backslash and n, trailing blanks dropped) to descriptor 2 and ends the process at once with
// status 0: no completion, no exit handlers.
[[noreturn]] void T0shortTransfer(const char *who, const char *what, int n, int got);

#endif
