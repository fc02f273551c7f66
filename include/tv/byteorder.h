/* byteorder.h - the word swap between host and big-endian order of four-byte words, the one
 * conversion of byte order the library makes (at the places the protocol names). */
#ifndef TV_BYTEORDER_H
#define TV_BYTEORDER_H

#include "tv/base.h"

TV_BEGIN_DECLS

/* Converts each of the first n four-byte words between host and big-endian order (bytes 0,3
 * and 1,2 exchanged). Returns -1 for a null array, else 0. */
int T0swbyt4(void *words, int n);

/* Word swap entry points: swbyt4_ converts *n words; fbyte4_ converts them and returns *n
 * (0 for a null array or count). */
void swbyt4_(void *words, const int *n);
int fbyte4_(void *words, const int *n);

TV_END_DECLS

#endif
