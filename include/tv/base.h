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
  TV_OUT_OF_MEMORY = -11111, /* memory ran out */
  TV_BAD_PARAMETER = -22222  /* a null or impossible argument */
#ifdef __cplusplus           /* the unprefixed spellings, for C++ only */
  ,
  kOutOfMemory = TV_OUT_OF_MEMORY,
  kBadParameter = TV_BAD_PARAMETER
#endif
};

/* The 32-bit pattern 0x80808080: a value that was not given. */
enum {
  TV_MISSING = -2139062144
#ifdef __cplusplus /* the unprefixed spellings, for C++ only */
  ,
  kMissing = TV_MISSING
#endif
};

#endif
