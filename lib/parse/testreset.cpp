// testreset.cpp - test builds: the reset of the command-text parser as in a fresh process
// (T0argparseResetForTest of tv/argparse.h). It sits above every unit it resets, so that no
// unit of the parser calls another's reset.
#include "tv/argfetch.h"
#include "tv/argparse.h"

#include "argstore.h"

#ifdef TV_TEST_HOOKS
extern "C" void T0argparseResetForTest(void) {
  T0argfetchResetForTest(); // the string-table cache is a parse too
  for (int h = 1; h < 4096; ++h) {
    void *p = nullptr;
    if (T0handget(h - 1, &p) != 0)
      break;
    if (p != nullptr)
      (void)Tvargfree(h);
  }
  T0handResetForTest();
  T0cmdclear();
  T0tokenizerResetForTest();
}
#endif
