// byteorder.cpp - the word swap between host and big-endian order (see tv/byteorder.h).
//
// Exports T0swbyt4, swbyt4_ and fbyte4_. Each four-byte word has its bytes 0,3 and 1,2
// exchanged in place; the swap is its own inverse. No state.
#include "tv/byteorder.h"

int fbyte4_(void *words, const int *n) {
  if (words == nullptr || n == nullptr || *n <= 0)
    return 0;
  unsigned char *p = static_cast<unsigned char *>(words);
  for (int i = 0; i < *n; ++i, p += 4) {
    unsigned char b0 = p[0], b1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = b1;
    p[3] = b0;
  }
  return *n;
}

void swbyt4_(void *words, const int *n) { (void)fbyte4_(words, n); }

int T0swbyt4(void *words, int n) {
  if (words == nullptr)
    return -1;
  if (n > 0)
    swbyt4_(words, &n);
  return 0;
}
