// shortxfer.h - the end of a server process whose client connection took or gave fewer bytes
// than asked (private to lib/).
#ifndef TV_LIB_SHORTXFER_H
#define TV_LIB_SHORTXFER_H

// Writes "<who>: <what>(<n>) = <got>" and a line end (numbers 12 wide, trailing blanks
// dropped) to descriptor 2, runs the hook set by T0setShortTransferHook (once), and ends the
// process at once with status 0: no completion, no exit handlers.
[[noreturn]] void T0shortTransfer(const char *who, const char *what, int n, int got);

// What runs before such an end. The service spine sets one at start-up that writes the
// request's accounting record; null sets none.
using T0ShortTransferHook = void (*)();
void T0setShortTransferHook(T0ShortTransferHook hook);

#endif
