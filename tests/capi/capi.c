/* A plain C caller of the whole public API: one operation of every family is taken by
 * address (so each header's declarations must have C linkage to link), and a few are called. */
#include "tv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
  return failures == 0 ? 0 : 1;
}
