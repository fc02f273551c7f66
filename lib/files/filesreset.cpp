// filesreset.cpp - test builds: the reset of the named-file layer as in a fresh process
// (T0pathnameResetForTest of tv/pathname.h). It sits above the units it resets, so that no
// unit of the layer calls another's reset.
#include "tv/pathname.h"

#include "filesreset.h"

#ifdef TV_TEST_HOOKS
extern "C" void T0pathnameResetForTest(void) {
  T0pathnameStateResetForTest();
  T0strtableResetForTest(); // the string table is read through the resolution it resets
}
#endif
