// The umbrella header as a C++ caller sees it: compiled with the strict warning set and
// -pedantic-errors (tests/capi/CMakeLists.txt), so a public header that narrows, shadows or
// casts in the old style under C++ fails the build with TV_WERROR. Nothing here runs: the
// checks are the compilation and the assertions that the C++ spellings are the C codes.
#include "tv.h"

static_assert(kOutOfMemory == TV_OUT_OF_MEMORY);
static_assert(kBadParameter == TV_BAD_PARAMETER);
static_assert(kMissing == TV_MISSING);
static_assert(kBufStep == TV_BUF_STEP);
