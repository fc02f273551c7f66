/* base.h - what every family header of the library shares: the C linkage guard and the
 * library-wide failure codes. */
#ifndef TV_BASE_H
#define TV_BASE_H

#include <stdint.h>

#ifdef __cplusplus
#define TV_BEGIN_DECLS extern "C" {
#define TV_END_DECLS }
#else
#define TV_BEGIN_DECLS
#define TV_END_DECLS
#endif

/* Library failure codes: they pass through every layer unchanged. */
enum {
  kOutOfMemory = -11111, /* memory ran out */
  kBadParameter = -22222 /* a null or impossible argument */
};

/* The 32-bit pattern 0x80808080: a value that was not given. */
enum { kMissing = -2139062144 };

#endif
