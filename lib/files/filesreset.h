// filesreset.h - the test-build resets of the named-file layer's units (private).
#ifndef TV_LIB_FILESRESET_H
#define TV_LIB_FILESRESET_H

#ifdef TV_TEST_HOOKS
// Forgets the kept redirection list and the default directory (pathname.cpp).
void T0pathnameStateResetForTest();
#endif

#endif
