/* A plain C caller of the parser: the public headers must compile as C (their C linkage guard
 * included) and the operations must link from C. Exits non-zero at the first wrong result. */
#include "tv/argcmd.h"
#include "tv/argfetch.h"
#include "tv/argparse.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "wrong result: %s\n", what);
    ++failures;
  }
}

int main(void) {
  int offset = -1;
  int h = Tvargparse("CMD BAND=40 \"free", NULL, &offset);
  check(h > 0, "handle");
  check(offset == 17, "offset");
  int band = 0;
  const char *text = NULL;
  check(Tvargint(h, "BAN.D", 1, 1, 1, 38, &band, &text) == -1105, "range code");
  check(band == 40 && text != NULL && strcmp(text, "40") == 0, "value and text");
  check(Tvargquo(h, &text) == 1010 && strcmp(text, "free") == 0, "quote field");
  char *cmd = Tvargcmd(h);
  check(cmd != NULL && strcmp(cmd, "CMD BAND=40 \"free") == 0, "rebuilt text");
  free(cmd);
  check(strcmp(Tvitonth(22), "22nd") == 0, "ordinal");
  check(Tvargfree(h) == 0, "free");
  return failures == 0 ? 0 : 1;
}
