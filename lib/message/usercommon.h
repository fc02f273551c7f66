// usercommon.h - the process-wide user-common areas (private to lib/).
//
// Both pointers start null and are set by the first store into their area (lib/usercommon.cpp).
// The shared-attachment unit may put attached memory of at least kUcPosWords words in place of
// the positive area by assigning t0posuc; the negative area is always private.
#ifndef TV_LIB_USERCOMMON_H
#define TV_LIB_USERCOMMON_H

#include <cstdint>

// Positive area: word k (1 .. kUcPosWords - 1) at t0posuc[k].
extern int32_t *t0posuc;
// Negative area: word k (0 .. -(kUcNegWords - 1)) at t0neguc[-k].
extern int32_t *t0neguc;

#ifdef TV_TEST_HOOKS
// Test builds only: frees the private areas (not attached memory), clears both pointers and
// sets the return code back to 0.
void T0usercommonResetForTest();
#endif

#endif
