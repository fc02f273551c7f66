/* A plain C caller of the whole public API: one operation of every family is taken by
 * address (so each header's declarations must have C linkage to link), a few are called, and
 * the constants are used by their C spellings (TV_...). The C++ spellings (kOutOfMemory, ...)
 * are not declared in C: a program of its own that defines one compiles. */
#include "tv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The unprefixed names are C++ only: in C they stay free for the caller. */
enum { kOutOfMemory = 1, kBadParameter = 2, kMissing = 3, kAcctStatus = 4, kOutLine = 5 };

typedef void (*AnyFn)(void);

int main(void) {
  /* One operation per family header; a missing C linkage guard leaves a mangled name that
   * this program cannot link against. */
  const AnyFn family[] = {
      (AnyFn)t0vserv_,          (AnyFn)T0argerr,        (AnyFn)Tvstrtohex,   (AnyFn)T0keycmp,
      (AnyFn)T0argsyntax,       (AnyFn)Tvatrget,        (AnyFn)T0bufalloc,   (AnyFn)T0cacheopen,
      (AnyFn)T0replydecode,     (AnyFn)T0sxdatasetinfo, (AnyFn)T0drvdecimal, (AnyFn)Tvcydok,
      (AnyFn)T0GetMaskFileList, (AnyFn)movb_,           (AnyFn)T0flistmake,  (AnyFn)fsalloc,
      (AnyFn)Tvprintf,          (AnyFn)Tvpathname,      (AnyFn)pathtok,      (AnyFn)AddCard,
      (AnyFn)T0InitLocalServer, (AnyFn)T0shmat,         (AnyFn)stralloc,     (AnyFn)Tvstrrepl,
      (AnyFn)T0IsTraceSet,      (AnyFn)T0ordawrite,     (AnyFn)Tvluc,        (AnyFn)VecNew,
  };
  int failures = 0;
  for (size_t i = 0; i < sizeof family / sizeof family[0]; ++i)
    if (family[i] == NULL) {
      fprintf(stderr, "family operation %u has no address\n", (unsigned)i);
      ++failures;
    }

  if (Tvstricmp("Abc", "aBC") != 0) {
    fprintf(stderr, "Tvstricmp from C\n");
    ++failures;
  }
  char *s = stralloc("ab", "cd", (char *)NULL);
  if (s == NULL || strcmp(s, "abcd") != 0) {
    fprintf(stderr, "stralloc from C\n");
    ++failures;
  }
  free(s);
  if (sizeof(ImageDirectory) != 256 || sizeof(AccountingBlock) != 256) {
    fprintf(stderr, "record sizes seen from C\n");
    ++failures;
  }
  /* The C spellings of the constants, one table of name and expected value per family. */
  const struct {
    const char *name;
    long got, want;
  } constants[] = {
      {"TV_OUT_OF_MEMORY", TV_OUT_OF_MEMORY, -11111},
      {"TV_BAD_PARAMETER", TV_BAD_PARAMETER, -22222},
      {"TV_MISSING", TV_MISSING, (long)(int32_t)0x80808080u},
      {"TV_ACCT_STATUS", TV_ACCT_STATUS, 42},
      {"TV_ACCT_TRAILER_BYTES", TV_ACCT_TRAILER_BYTES, 92},
      {"TV_OUT_LINE", TV_OUT_LINE, 2},
      {"TV_UC_POS_WORDS", TV_UC_POS_WORDS, 16384},
      {"TV_CACHE_MAX_FILES", TV_CACHE_MAX_FILES, 15},
      {"TV_REDIR_AREA_SIZE", TV_REDIR_AREA_SIZE, 30004},
      {"local kOutOfMemory", kOutOfMemory + kBadParameter + kMissing + kAcctStatus + kOutLine, 15},
  };
  for (size_t i = 0; i < sizeof constants / sizeof constants[0]; ++i)
    if (constants[i].got != constants[i].want) {
      fprintf(stderr, "%s is %ld, not %ld\n", constants[i].name, constants[i].got,
              constants[i].want);
      ++failures;
    }
  if (Tvstrtoint("1", NULL) != TV_BAD_PARAMETER) {
    fprintf(stderr, "Tvstrtoint with a null result from C\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
