// diag.h - the private side of the notes channel and its causes (tv/diag.h): the text encoder
// the lines use, the hook through which a higher layer hears every cause (the trace), and the
// test builds' reset.
#ifndef TV_LIB_DIAG_H
#define TV_LIB_DIAG_H

#include <string>
#include <string_view>

#include "tv/diag.h"

// text with every byte outside 0x20..0x7E and every '%' written as %XX (upper-case hex).
std::string T0diagEncode(std::string_view text);

// 1 when kind is a word of 1 to 32 characters of [a-z-], else 0.
int T0diagKindOk(const char *kind);

// The hook: called with the kind and the text (cut, not encoded) of every cause said while
// lines are left, with or without a channel. Null (the start) means none. Returns the
// previous hook.
using T0DiagHook = void (*)(const char *kind, const char *text);
T0DiagHook T0setDiagHook(T0DiagHook hook);

#ifdef TV_TEST_HOOKS
// Test builds: the channel looked at afresh, the line count 0, no hook.
void T0diagResetForTest();
#endif

#endif
